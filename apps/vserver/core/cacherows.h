#pragma once
// The answer layouts of the cache functions and the rows behind them. Field names, types and
// order are those the client caches declare (their refresh datasets copy field i of an answer
// row into field i of the cache), so a layout here changes only together with its cache.
#include "wire/wiremessage.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariantMap>

namespace vrows {

using Row = QVector<QVariant>;

QVector<WireField> securityFields();  // "600811" @stk
QVector<WireField> fundFields();      // "600809" @fund
QVector<WireField> portfolioFields(); // "600810" @comb
QVector<WireField> accountFields();   // "600812" @acct
QVector<WireField> acctSecuFields();  // "600830" @acctsecu
QVector<WireField> stkAssetFields();  // "600813" @stkasset
QVector<WireField> stkHoldFields();   // "600814" @stkhold
QVector<WireField> ftAssetFields();   // "600815" @ftasset
QVector<WireField> orderFields();     // "600817" @order
QVector<WireField> matchFields();     // "600818" @match
QVector<WireField> ftHoldFields();    // "600819" @fthold
QVector<WireField> traderFields();    // "103202" @103202

// Keys as the caches build them.
QString stkHoldKey(int acctid, int combid, const QString& stkid, const QString& direction,
                   const QString& secuid, int schemeid);
QString ftHoldKey(int acctid, int combid, const QString& stkid, const QString& direction,
                  const QString& hedgeflag, const QString& secuid);
QString acctSecuKey(int acctid, const QString& market, const QString& hedgeflag, const QString& fundaccttype);
qint64 orderKey(qint64 ordergroup, qint64 ordersno);

// Orders and matches: a SELECT giving the columns of orderFields()/matchFields() in order, to be
// completed by a WHERE clause on o.* (orders) and m.* (matches).
QString orderSelect();
QString matchSelect();

// The current row of a query, each value converted to its field's type.
Row read(const QVector<WireField>& fields, const QSqlQuery& query);
// Rows whose first value is their key text, put in key order: a cache appends a full answer as it
// comes and searches it by halving on the key.
void sortByKey(QVector<Row>::iterator begin, QVector<Row>::iterator end);
QVariantMap toMap(const QVector<WireField>& fields, const Row& row);

// Holdings and assets of the given accounts valued at the current quotes, in key order.
// stkids, when not empty, limits the holdings to those securities. False on a store failure.
bool stkHoldRows(QSqlDatabase db, const QList<int>& accounts, const QList<qint64>& stkids,
                 QVector<Row>* rows);
bool stkAssetRows(QSqlDatabase db, const QList<int>& accounts, QVector<Row>* rows);
bool ftHoldRows(QSqlDatabase db, const QList<int>& accounts, const QList<qint64>& stkids, QVector<Row>* rows);
bool ftAssetRows(QSqlDatabase db, const QList<int>& accounts, QVector<Row>* rows);

} // namespace vrows
