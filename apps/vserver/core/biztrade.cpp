// Trading functions: stock assets "600813", stock holdings "600814", futures assets "600815",
// orders "600817", matches "600818", futures holdings "600819", and for the trade module placing
// "600831" and cancelling "600832" an order, placing a futures order "600833" and the margin
// figures of a futures contract "600834". Answers cover the accounts the user has rights to
// (those named in "acctids" when given); orders and matches are those of the current trading day.
#include "bizfunctions.h"
#include "cacherows.h"
#include "servercore.h"
#include "serversession.h"
#include "servertable.h"
#include "storeutil.h"
#include "tradeengine.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString kUnit = QStringLiteral("biztrade");

QList<int> accounts(BizCall& call)
{
    return vstore::requestedAccounts(call.core.database(), call.session->userId,
                                     call.request.param(QStringLiteral("acctids")));
}

// Rows valued at the current quotes: build(db, accounts, &rows) for the accounts the call names.
template <typename Build> void valued(BizCall& call, const QVector<WireField>& fields, Build build)
{
    call.answer.table.fields = fields;
    if (!build(call.core.database(), accounts(call), &call.answer.table.rows))
        call.storeFailed(kUnit, __LINE__, call.core.database().lastError().text());
}

void stkAssets(BizCall& call)
{
    valued(call, vrows::stkAssetFields(), vrows::stkAssetRows);
}

void ftAssets(BizCall& call)
{
    valued(call, vrows::ftAssetFields(), vrows::ftAssetRows);
}

using HoldingRows = bool (*)(QSqlDatabase, const QList<int>&, const QList<qint64>&, QVector<vrows::Row>*);

// Holdings, limited to the securities named in "stkid" when it names any.
void holdings(BizCall& call, const QVector<WireField>& fields, HoldingRows build)
{
    const QList<qint64> stkids = vstore::idList(call.request.param(QStringLiteral("stkid")));
    valued(call, fields, [&](QSqlDatabase db, const QList<int>& accts, QVector<vrows::Row>* rows) {
        return build(db, accts, stkids, rows);
    });
}

void stkHoldings(BizCall& call)
{
    holdings(call, vrows::stkHoldFields(), vrows::stkHoldRows);
}

void ftHoldings(BizCall& call)
{
    holdings(call, vrows::ftHoldFields(), vrows::ftHoldRows);
}

// Orders or matches of the day, narrowed by "ordersno" and "ordergroup" (numbers or lists).
void ofTheDay(BizCall& call, const QVector<WireField>& fields, const QString& select,
              const QString& dateColumn, const QString& order)
{
    call.answer.table.fields = fields;
    const QList<int> accts = vstore::visibleAccounts(call.core.database(), call.session->userId);
    if (accts.isEmpty())
        return;
    const QList<qint64> snos = vstore::idList(call.request.param(QStringLiteral("ordersno")));
    const QList<qint64> groups = vstore::idList(call.request.param(QStringLiteral("ordergroup")));
    QString sql = select + QStringLiteral(" WHERE %1 = ? AND o.acctid IN (%2)")
                               .arg(dateColumn, vstore::placeholders(accts.size()));
    // A value of 0 names no order: the whole day is meant. Lists come from the request and may be
    // long: each is bound as one value.
    const bool bySno = !snos.isEmpty() && !snos.contains(0);
    const bool byGroup = !groups.isEmpty() && !groups.contains(0);
    if (bySno)
        sql += QStringLiteral(" AND o.ordersno IN %1").arg(vstore::boundList());
    if (byGroup)
        sql += QStringLiteral(" AND o.ordergroup IN %1").arg(vstore::boundList());
    QSqlQuery q(call.core.database());
    q.prepare(sql + QStringLiteral(" ORDER BY ") + order);
    q.addBindValue(vstore::tradeDate());
    for (int a : accts)
        q.addBindValue(a);
    if (bySno)
        q.addBindValue(vstore::listValue(snos));
    if (byGroup)
        q.addBindValue(vstore::listValue(groups));
    if (!q.exec())
        return call.storeFailed(kUnit, __LINE__, q.lastError().text());
    ServerTable(&call.answer.table).rows(q);
}

void orders(BizCall& call)
{
    ofTheDay(call, vrows::orderFields(), vrows::orderSelect(), QStringLiteral("o.orderdate"),
             QStringLiteral("o.ordersno"));
}

void matches(BizCall& call)
{
    ofTheDay(call, vrows::matchFields(), vrows::matchSelect(), QStringLiteral("m.matchdate"),
             QStringLiteral("m.matchsno"));
}

// Runs a change of the trade engine in one transaction and pushes its events once stored.
template <typename Change> int engineCall(BizCall& call, Change change, QString* message)
{
    QMutexLocker lock(call.core.writeMutex());
    QSqlDatabase db = call.core.database();
    if (!db.transaction()) {
        *message = QStringLiteral("服务器数据访问失败");
        return bizcode::StoreFailure;
    }
    TradeEngine engine(db);
    const int code = change(engine);
    if (code != 0 || !db.commit()) {
        db.rollback();
        if (code == 0) {
            *message = QStringLiteral("服务器数据访问失败");
            return bizcode::StoreFailure;
        }
        return code;
    }
    call.core.publish(engine.takeEvents());
    return 0;
}

// Whether the user may trade on the account; refuses the call when not.
bool mayTrade(BizCall& call, int acctid)
{
    if (vstore::visibleAccounts(call.core.database(), call.session->userId).contains(acctid))
        return true;
    call.fail(bizcode::NoRight, QStringLiteral("无权操作账户[%1]").arg(acctid));
    return false;
}

// Places an order through place(engine, &ordersno, &ordergroup, &message) and answers its number,
// batch, key and status.
template <typename Place> void placeAndAnswer(BizCall& call, Place place)
{
    qint64 sno = 0;
    int group = 0;
    QString message;
    const int code = engineCall(
        call, [&](TradeEngine& e) { return place(e, &sno, &group, &message); }, &message);
    if (code != 0) {
        call.fail(code, message);
        return;
    }
    ServerTable t(&call.answer.table);
    t.field(QStringLiteral("ordersno"), vwire::vtInteger, 8)
        .field(QStringLiteral("ordergroup"), vwire::vtInteger, 8)
        .field(QStringLiteral("orderkey"), vwire::vtInt64, 8)
        .field(QStringLiteral("orderstatus"), vwire::vtString, 8);
    t.row({int(sno), group, vrows::orderKey(group, sno), QString::fromLatin1(orderstatus::reported())});
    call.answer.msg = QStringLiteral("委托成功");
}

void placeOrder(BizCall& call)
{
    OrderRequest r;
    r.acctid = call.request.param(QStringLiteral("acctid")).toInt();
    r.combid = call.request.param(QStringLiteral("combid")).toInt();
    r.bsflag = call.text(QStringLiteral("bsflag")).toUpper();
    r.price = call.request.param(QStringLiteral("orderprice")).toDouble();
    r.qty = call.request.param(QStringLiteral("orderqty")).toDouble();
    r.ordergroup = call.request.param(QStringLiteral("ordergroup")).toInt();
    r.remark = call.text(QStringLiteral("remark")).left(256);
    if (!mayTrade(call, r.acctid))
        return;
    r.stkid = call.request.param(QStringLiteral("stkid")).toLongLong();
    if (r.stkid <= 0) {
        QSqlQuery q(call.core.database());
        q.prepare(
            QStringLiteral("SELECT stkid FROM securities WHERE market = ? AND stkcode = ? AND deleted = 0"));
        q.addBindValue(call.text(QStringLiteral("market")));
        q.addBindValue(call.text(QStringLiteral("stkcode")));
        if (!q.exec())
            return call.storeFailed(kUnit, __LINE__, q.lastError().text());
        if (!q.next()) {
            call.fail(bizcode::OrderRefused,
                      QStringLiteral("证券[%1]不存在").arg(call.text(QStringLiteral("stkcode")).left(32)));
            return;
        }
        r.stkid = q.value(0).toLongLong();
    }
    placeAndAnswer(call, [&r](TradeEngine& e, qint64* sno, int* group, QString* message) {
        return e.placeOrder(r, sno, group, message);
    });
}

// A futures order: "direction" B long or S short, "offsetflag" 0 opens, 1 closes that position.
void placeFuturesOrder(BizCall& call)
{
    FuturesOrderRequest r;
    r.acctid = call.request.param(QStringLiteral("acctid")).toInt();
    r.stkid = call.request.param(QStringLiteral("stkid")).toLongLong();
    r.direction = call.text(QStringLiteral("direction")).toUpper();
    const QString offset = call.text(QStringLiteral("offsetflag"));
    r.price = call.request.param(QStringLiteral("orderprice")).toDouble();
    r.qty = call.request.param(QStringLiteral("orderqty")).toDouble();
    if (!mayTrade(call, r.acctid))
        return;
    if (offset != QLatin1String("0") && offset != QLatin1String("1")) {
        call.fail(bizcode::OrderRefused, QStringLiteral("开平标志无效"));
        return;
    }
    r.open = offset == QLatin1String("0");
    placeAndAnswer(call, [&r](TradeEngine& e, qint64* sno, int* group, QString* message) {
        return e.placeFuturesOrder(r, sno, group, message);
    });
}

// The contract multiplier and margin rate of a futures contract ("stkid"), for the margin an
// order needs.
void contractInfo(BizCall& call)
{
    ServerTable t(&call.answer.table);
    t.field(QStringLiteral("stkid"), vwire::vtString, 32)
        .field(QStringLiteral("convertunit"), vwire::vtInteger, 8)
        .field(QStringLiteral("marginrate"), vwire::vtFloat, 8);
    QSqlQuery q(call.core.database());
    q.prepare(QStringLiteral("SELECT CAST(stkid AS TEXT), convertunit, marginrate FROM securities"
                             " WHERE stkid = ? AND stktype = '6' AND deleted = 0"));
    q.addBindValue(call.request.param(QStringLiteral("stkid")).toLongLong());
    if (!q.exec())
        return call.storeFailed(kUnit, __LINE__, q.lastError().text());
    t.rows(q);
}

void cancelOrder(BizCall& call)
{
    const qint64 sno = call.request.param(QStringLiteral("ordersno")).toLongLong();
    QSqlDatabase db = call.core.database();
    const int acct = TradeEngine(db).orderAccount(sno);
    if (acct == 0 || !vstore::visibleAccounts(db, call.session->userId).contains(acct)) {
        // The same answer for an order of another user as for none, so numbers cannot be probed.
        call.fail(bizcode::OrderNotLive, QStringLiteral("委托[%1]不存在").arg(sno));
        return;
    }
    QString message;
    const int code = engineCall(
        call, [&](TradeEngine& e) { return e.cancelOrder(sno, &message); }, &message);
    if (code != 0) {
        call.fail(code, message);
        return;
    }
    ServerTable t(&call.answer.table);
    t.field(QStringLiteral("ordersno"), vwire::vtInteger, 8);
    t.row({int(sno)});
    call.answer.msg = QStringLiteral("撤单成功");
}

} // namespace

void registerTradeFunctions(ServerCore* core)
{
    core->registerFunction(QStringLiteral("600813"), stkAssets);
    core->registerFunction(QStringLiteral("600814"), stkHoldings);
    core->registerFunction(QStringLiteral("600815"), ftAssets);
    core->registerFunction(QStringLiteral("600817"), orders);
    core->registerFunction(QStringLiteral("600818"), matches);
    core->registerFunction(QStringLiteral("600819"), ftHoldings);
    core->registerFunction(QStringLiteral("600831"), placeOrder);
    core->registerFunction(QStringLiteral("600832"), cancelOrder);
    core->registerFunction(QStringLiteral("600833"), placeFuturesOrder);
    core->registerFunction(QStringLiteral("600834"), contractInfo);
}
