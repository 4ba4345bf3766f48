#pragma once
// One security's quote as the store keeps it (table quotes) and the quote feed sends it.
#include "wire/wirequote.h"

#include <QSqlDatabase>
#include <QVariant>
#include <QVector>

class QRandomGenerator;
class QSqlQuery;

// The record's fields are the quote record of the wire library; the store adds the security id.
struct QuoteRow : WireQuote
{
    qint64 stkid = 0;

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
