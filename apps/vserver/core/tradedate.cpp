/*
 * Weekday arithmetic on QDate: days with dayOfWeek 1 to 5 (Monday to Friday) count as trading
 * days. The stepping functions walk one calendar day at a time until they land on one.
 */
#include "tradedate.h"

namespace vtradedate {

bool isTradeDay(const QDate& date)
{
    return date.isValid() && date.dayOfWeek() <= 5;
}

QDate tradeDateOf(const QDate& date)
{
    QDate d = date;
    while (!isTradeDay(d))
        d = d.addDays(1);
    return d;
}

QDate previousTradeDay(const QDate& date)
{
    QDate d = date.addDays(-1);
    while (!isTradeDay(d))
        d = d.addDays(-1);
    return d;
}

QDate nextTradeDay(const QDate& date)
{
    QDate d = date.addDays(1);
    while (!isTradeDay(d))
        d = d.addDays(1);
    return d;
}

int toInt(const QDate& date)
{
    // An invalid date gives 0.
    return date.isValid() ? date.year() * 10000 + date.month() * 100 + date.day() : 0;
}

} // namespace vtradedate
