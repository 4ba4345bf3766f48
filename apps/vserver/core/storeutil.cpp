/*
 * Implements the vstore helpers on a QSqlDatabase handed in by the caller: counters kept as text
 * in the meta table, the trading day and time of day as integers, id lists parsed from request
 * values and bound either as one JSON array or as placeholders, price rounding, and account-rights
 * queries joining accounts with userfunds. The functions keep no state of their own; every query
 * runs on the connection it is given.
 */
#include "storeutil.h"

#include "tradedate.h"

#include <QDateTime>
#include <QSet>
#include <QSqlQuery>

#include <cmath>

namespace vstore {

qint64 counter(QSqlDatabase db, const QString& key)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT value FROM meta WHERE key = ?"));
    q.addBindValue(key);
    // A missing key or a failed query reads as 0, so the first nextCounter() of a new key gives 1.
    return q.exec() && q.next() ? q.value(0).toLongLong() : 0;
}

bool setCounter(QSqlDatabase db, const QString& key, qint64 value)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)"));
    q.addBindValue(key);
    // The value is stored as text; counter() turns it back with toLongLong.
    q.addBindValue(QString::number(value));
    return q.exec();
}

qint64 nextCounter(QSqlDatabase db, const QString& key)
{
    // Reading and writing are two separate statements; on a failed write the result is 0, not the
    // new value.
    const qint64 next = counter(db, key) + 1;
    return setCounter(db, key, next) ? next : 0;
}

int tradeDate()
{
    return vtradedate::toInt(vtradedate::tradeDateOf(QDate::currentDate()));
}

int timeNow()
{
    const QTime t = QTime::currentTime();
    // For 09:30:05.120 this gives ((9*100+30)*100+5)*1000+120 = 93005120.
    return ((t.hour() * 100 + t.minute()) * 100 + t.second()) * 1000 + t.msec();
}

QList<qint64> idList(const QVariant& value)
{
    QList<qint64> out;
    // An invalid or null value gives an empty list, which requestedAccounts takes as "all visible
    // accounts".
    if (!value.isValid() || value.isNull())
        return out;
    const QStringList parts = value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    QSet<qint64> seen;
    seen.reserve(parts.size());
    for (const QString& part : parts) {
        bool ok = false;
        const qint64 id = part.trimmed().toLongLong(&ok);
        // The set keeps each duplicate check constant time, while out keeps first-seen order: "
        // 7,x,5,7" gives [7,5], since "x" fails toLongLong and the second 7 is skipped.
        if (ok && !seen.contains(id)) {
            seen.insert(id);
            out.append(id);
        }
    }
    return out;
}

QString boundList()
{
    return QStringLiteral("(SELECT value FROM json_each(?))");
}

QString listValue(const QList<qint64>& ids)
{
    QString out;
    // Reserves roughly eight characters per id plus the brackets; the string still grows past that
    // when needed. The result looks like [5,7], which json_each expands into one row per id.
    out.reserve(ids.size() * 8 + 2);
    out += QLatin1Char('[');
    for (int i = 0; i < ids.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        out += QString::number(ids.at(i));
    }
    out += QLatin1Char(']');
    return out;
}

QString placeholders(int n)
{
    QString out;
    for (int i = 0; i < n; ++i)
        out += i ? QStringLiteral(",?") : QStringLiteral("?");
    return out;
}

double roundTo(double value, int decimals)
{
    const double f = std::pow(10.0, decimals);
    // The value is scaled, rounded half away from zero and scaled back: roundTo(1.2345, 2) goes
    // 123.45 → 123 → 1.23.
    return std::round(value * f) / f;
}

double roundToTick(double price, double tick)
{
    // A non-positive tick only rounds to three decimals.
    if (tick <= 0)
        return roundTo(price, 3);
    // Price 10.027 with tick 0.01 gives 1002.7 → 1003 → 10.03; the final three-decimal rounding
    // removes the float residue of the multiplication.
    return roundTo(std::round(price / tick) * tick, 3);
}

namespace {

// The first column of a one-parameter query; empty when it fails.
QList<int> intColumn(QSqlDatabase db, const QString& sql, int param)
{
    QList<int> out;
    QSqlQuery q(db);
    q.prepare(sql);
    q.addBindValue(param);
    if (q.exec()) {
        while (q.next())
            out.append(q.value(0).toInt());
    }
    return out;
}

} // namespace

QList<int> visibleAccounts(QSqlDatabase db, int userId)
{
    return intColumn(db,
                     QStringLiteral("SELECT a.acctid FROM accounts a JOIN userfunds u ON u.fundid = a.fundid"
                                    " WHERE u.userid = ? AND a.deleted = 0 ORDER BY a.acctid"),
                     userId);
}

QList<int> usersOfAccount(QSqlDatabase db, int acctid)
{
    return intColumn(db,
                     QStringLiteral("SELECT u.userid FROM userfunds u JOIN accounts a ON a.fundid = u.fundid"
                                    " WHERE a.acctid = ? ORDER BY u.userid"),
                     acctid);
}

QList<int> requestedAccounts(QSqlDatabase db, int userId, const QVariant& acctids)
{
    const QList<int> visible = visibleAccounts(db, userId);
    const QList<qint64> wanted = idList(acctids);
    if (wanted.isEmpty())
        return visible;
    // Visible ids are ints and are promoted for the lookup in the qint64 set. The result follows
    // the ascending order of visible, not the order of the request, and drops requested ids the
    // user cannot see.
    const QSet<qint64> set(wanted.cbegin(), wanted.cend());
    QList<int> out;
    for (int acct : visible) {
        if (set.contains(acct))
            out.append(acct);
    }
    return out;
}

double rmbRate(QSqlDatabase db, const QString& market, char side)
{
    QSqlQuery q(db);
    q.prepare(side == 'B' ? QStringLiteral("SELECT buyprice FROM rates WHERE market = ?")
                          : QStringLiteral("SELECT sellprice FROM rates WHERE market = ?"));
    q.addBindValue(market);
    // A market without a row, or a failed query, gives 1.0.
    if (!q.exec() || !q.next())
        return 1.0;
    const double rate = q.value(0).toDouble();
    // A stored rate of zero also gives 1.0, which keeps the division by the rate in
    // TradeEngine::fill finite.
    return std::fabs(rate) < 1e-8 ? 1.0 : rate;
}

} // namespace vstore
