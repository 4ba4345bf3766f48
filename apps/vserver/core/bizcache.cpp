// Cache functions of the reference data: securities "600811", funds "600809", portfolios
// "600810", accounts "600812", shareholder codes "600830", and "103202" (the traders of an
// organisation, a dynamic cache of the delivered system database). Everything but the security
// master is limited to the accounts the user has rights to.
#include "bizfunctions.h"
#include "cacherows.h"
#include "servercore.h"
#include "serversession.h"
#include "servertable.h"
#include "storeutil.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString kUnit = QStringLiteral("bizcache");

// Runs sql with its %1 the list of accts. False when there is nothing to answer: no accounts, or
// a store failure, which is then answered.
bool selectForAccounts(BizCall& call, QSqlQuery& q, const QList<int>& accts, const QString& sql)
{
    if (accts.isEmpty())
        return false;
    if (vstore::execIn(q, sql, accts))
        return true;
    call.storeFailed(kUnit, __LINE__, q.lastError().text());
    return false;
}

// timestamp 0 (or none): every live security in key order, for a cache that appends a full
// answer as it comes. Otherwise every row changed after it, deleted ones with action "D"; a row
// both made and deleted after it is left out, since the client never had it and would add it.
void securities(BizCall& call)
{
    const qint64 since = qMax<qint64>(0, call.request.param(QStringLiteral("timestamp")).toLongLong());
    call.answer.table.fields = vrows::securityFields();
    const QString sql = QStringLiteral(
        "SELECT CAST(stkid AS TEXT), market, stkcode, stkname, stktype, '', '', stopflag, closeprice,"
        " priceunit, tradeunit, tradeunit, CASE stktype WHEN '6' THEN 500 ELSE 1000000 END, tradeunit, "
        "convertunit,"
        " CASE stktype WHEN 'Z' THEN 100.0 WHEN '6' THEN 0.0 ELSE 1.0 END, '', '0',"
        " CASE deleted WHEN 0 THEN '' ELSE 'D' END, timestamp FROM securities");
    if (since == 0) {
        // The whole master is the same for everyone until a security changes, and every change
        // moves the newest timestamp: it is built and encoded once per version and shared.
        QSqlQuery v(call.core.database());
        if (!v.exec(QStringLiteral("SELECT max(timestamp), count(*) FROM securities")) || !v.next())
            return call.storeFailed(kUnit, __LINE__, v.lastError().text());
        const qint64 version = v.value(0).toLongLong() * 1000003 + v.value(1).toLongLong();
        v.finish();
        WireAnswer failed;
        call.sharedBody = call.core.sharedAnswer(
            QStringLiteral("600811"), version,
            [&]() {
                WireAnswer a;
                a.table.fields = vrows::securityFields();
                QSqlQuery q(call.core.database());
                q.prepare(sql + QStringLiteral(" WHERE deleted = 0 ORDER BY CAST(stkid AS TEXT)"));
                if (!q.exec()) {
                    vlog::output(3, kUnit, __LINE__,
                                 QStringLiteral("store failure: %1").arg(q.lastError().text()));
                    a.code = bizcode::StoreFailure;
                    a.msg = QStringLiteral("服务器数据访问失败");
                    return a;
                }
                ServerTable(&a.table).rows(q);
                return a;
            },
            &call.sharedEntries, &call.sharedRows, &failed);
        if (call.sharedBody.isEmpty())
            call.fail(failed.code, failed.msg);
        return;
    }
    QSqlQuery q(call.core.database());
    q.prepare(sql +
              QStringLiteral(" WHERE timestamp > ? AND (deleted = 0 OR createdts <= ?) ORDER BY timestamp"));
    q.addBindValue(since);
    q.addBindValue(since);
    if (!q.exec())
        return call.storeFailed(kUnit, __LINE__, q.lastError().text());
    ServerTable(&call.answer.table).rows(q);
}

void funds(BizCall& call)
{
    call.answer.table.fields = vrows::fundFields();
    const QList<qint64> wanted = vstore::idList(call.request.param(QStringLiteral("fundids")));
    QString sql = QStringLiteral("SELECT f.fundid, f.fundname, f.status FROM funds f JOIN userfunds u"
                                 " ON u.fundid = f.fundid WHERE u.userid = ?");
    if (!wanted.isEmpty())
        sql += QStringLiteral(" AND f.fundid IN %1").arg(vstore::boundList());
    QSqlQuery q(call.core.database());
    q.prepare(sql + QStringLiteral(" ORDER BY f.fundid"));
    q.addBindValue(call.session->userId);
    if (!wanted.isEmpty())
        q.addBindValue(vstore::listValue(wanted));
    if (!q.exec())
        return call.storeFailed(kUnit, __LINE__, q.lastError().text());
    ServerTable(&call.answer.table).rows(q);
}

void accounts(BizCall& call)
{
    call.answer.table.fields = vrows::accountFields();
    const QList<int> accts = vstore::requestedAccounts(call.core.database(), call.session->userId,
                                                       call.request.param(QStringLiteral("acctids")));
    QSqlQuery q(call.core.database());
    if (selectForAccounts(
            call, q, accts,
            QStringLiteral(
                "SELECT a.acctid, a.acctname, a.parentacctid, a.accttype, a.fundaccttype, a.status,"
                " a.fundid, f.fundname, 1, '', a.timestamp FROM accounts a JOIN funds f"
                " ON f.fundid = a.fundid WHERE a.acctid IN (%1) ORDER BY a.acctid")))
        ServerTable(&call.answer.table).rows(q);
}

// Ordered by account, so that the portfolio cache sees an account's portfolios side by side.
void portfolios(BizCall& call)
{
    call.answer.table.fields = vrows::portfolioFields();
    QSqlQuery q(call.core.database());
    if (selectForAccounts(call, q, vstore::visibleAccounts(call.core.database(), call.session->userId),
                          QStringLiteral("SELECT portid, portname, combtype, acctid, defaultflag, '', 0"
                                         " FROM portfolios WHERE acctid IN (%1) ORDER BY acctid, portid")))
        ServerTable(&call.answer.table).rows(q);
}

void shareholders(BizCall& call)
{
    call.answer.table.fields = vrows::acctSecuFields();
    QSqlQuery q(call.core.database());
    if (!selectForAccounts(
            call, q, vstore::visibleAccounts(call.core.database(), call.session->userId),
            QStringLiteral("SELECT a.fundid, h.acctid, h.market, h.secuid, h.seat, CAST(a.fundid AS TEXT),"
                           " h.hedgeflag, a.fundaccttype, a.timestamp FROM shareholders h JOIN accounts a"
                           " ON a.acctid = h.acctid WHERE h.acctid IN (%1)")))
        return;
    QVector<vrows::Row>& rows = call.answer.table.rows;
    while (q.next()) {
        const QString key = vrows::acctSecuKey(q.value(1).toInt(), q.value(2).toString(),
                                               q.value(6).toString(), q.value(7).toString());
        rows.append({key, q.value(0).toInt(), q.value(1).toInt(), q.value(2).toString(),
                     q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                     q.value(6).toString(), q.value(7).toString(), QString(), q.value(8).toLongLong()});
    }
    vrows::sortByKey(rows.begin(), rows.end());
}

// The traders of the user's own organisation; naming another one is refused, since users see
// no organisation but their own.
void traders(BizCall& call)
{
    call.answer.table.fields = vrows::traderFields();
    const QString org = call.session->orgId;
    const QString asked = call.text(QStringLiteral("orgid"));
    if (!asked.isEmpty() && asked != org) {
        call.fail(bizcode::NoRight, QStringLiteral("无权查询其他机构的交易员"));
        return;
    }
    QSqlQuery q(call.core.database());
    q.prepare(QStringLiteral("SELECT traderid, tradername, orgid, status FROM traders WHERE orgid = ?"
                             " ORDER BY traderid"));
    q.addBindValue(org);
    if (!q.exec())
        return call.storeFailed(kUnit, __LINE__, q.lastError().text());
    ServerTable(&call.answer.table).rows(q);
}

} // namespace

void registerCacheFunctions(ServerCore* core)
{
    core->registerFunction(QStringLiteral("600811"), securities);
    core->registerFunction(QStringLiteral("600809"), funds);
    core->registerFunction(QStringLiteral("600810"), portfolios);
    core->registerFunction(QStringLiteral("600812"), accounts);
    core->registerFunction(QStringLiteral("600830"), shareholders);
    core->registerFunction(QStringLiteral("103202"), traders);
}
