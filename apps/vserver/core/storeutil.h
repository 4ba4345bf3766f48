#pragma once
// Store helpers shared by the business functions, the trade engine, the simulator and the admin
// path: counters, the trading day, parameter lists and account rights.
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace vstore {

// Next value of a counter kept in the meta table (a missing counter starts at 1).
qint64 nextCounter(QSqlDatabase db, const QString& key);
qint64 counter(QSqlDatabase db, const QString& key);
bool setCounter(QSqlDatabase db, const QString& key, qint64 value);

// The current trading day as yyyymmdd, and the time of day as HHMMSSmmm.
int tradeDate();
int timeNow();

// A request parameter that names several ids: "5,7", a single number, or nothing (empty list).
// Items that are not numbers are dropped, repeated ones kept once (in linear time: lists may be long).
QList<qint64> idList(const QVariant& value);
// A list of any length as one bound value: "(SELECT value FROM json_each(?))" for an IN clause,
// with listValue(ids) bound to it. SQLite limits the placeholders of a statement; this has one.
QString boundList();
QString listValue(const QList<qint64>& ids);
// "?,?,?" for a statement with n bound values.
QString placeholders(int n);
// Runs sql with its %1 made a placeholder for each id, the ids bound in order.
template <typename Id> bool execIn(QSqlQuery& q, const QString& sql, const QList<Id>& ids)
{
    q.prepare(sql.arg(placeholders(ids.size())));
    for (Id id : ids)
        q.addBindValue(id);
    return q.exec();
}

// Prices travel rounded to the security's tick; amounts to the cent.
double roundTo(double value, int decimals);
double roundToTick(double price, double tick);

// Accounts the user has rights to (not deleted), ascending.
QList<int> visibleAccounts(QSqlDatabase db, int userId);
// Users with rights to the account.
QList<int> usersOfAccount(QSqlDatabase db, int acctid);
// The accounts a request names (acctids), restricted to the visible ones; all visible ones when
// it names none.
QList<int> requestedAccounts(QSqlDatabase db, int userId, const QVariant& acctids);

// RMB rate of a market for selling ('S') or buying ('B'); 1.0 for a market without a rate.
double rmbRate(QSqlDatabase db, const QString& market, char side);

} // namespace vstore
