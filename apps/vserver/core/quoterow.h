#pragma once
// One security's quote as the store keeps it (table quotes) and the quote feed sends it.
#include <QSqlDatabase>
#include <QVariant>
#include <QVector>

class QRandomGenerator;
class QSqlQuery;

struct QuoteRow
{
    qint64 stkid = 0;
    QString market;
    QString code;
    QString stop = QStringLiteral("F");
    double preclose = 0;
    double open = 0;
    double last = 0;
    double high = 0;
    double low = 0;
    double avg = 0;
    double presettle = 0;
    double settle = 0;
    double uplimit = 0;
    double downlimit = 0;
    qint64 volume = 0;
    double amount = 0;
    double bid[5] = {0, 0, 0, 0, 0};
    int bidvol[5] = {0, 0, 0, 0, 0};
    double ask[5] = {0, 0, 0, 0, 0};
    int askvol[5] = {0, 0, 0, 0, 0};
    int time = 0;

    // The price a holding is valued at: last, else the previous close.
    double valuePrice() const { return last > 0 ? last : preclose; }
    // A record of the "quot" channel (see pushpayload.h).
    QVariantMap toPayload() const;
};

namespace vquote {

// The quotes of these securities, in stkid order; unknown ids are skipped.
QVector<QuoteRow> load(QSqlDatabase db, const QList<qint64>& stkids);
bool save(QSqlDatabase db, const QuoteRow& quote);
// For many quotes in a row: q prepared once with prepareSave(), then save(q, quote) for each.
bool prepareSave(QSqlQuery& q);
bool save(QSqlQuery& q, const QuoteRow& quote);
// Limit-up and limit-down of a previous close for a security of this code and type.
void limits(const QString& code, const QString& stktype, double close, double tick, double* up, double* down);
// Five levels around the last price, within the limits.
void fillBook(QuoteRow* quote, double tick, int lot, QRandomGenerator& rnd);

} // namespace vquote
