/*
 * Checks a logged-in client against a simulating server: each case gets a fresh ClientFixture from
 * init, which starts the server, loads the core on its port and logs in as `1001`. The first case
 * places a buy, runs ticks, waits until the `@order`, `@match`, `@stkhold` and `@stkasset` caches
 * have no pending jobs, and then compares them row by row with what business calls to the server
 * answer, pairing rows through byKey. The second case floods the holdings cache with pushed
 * updates and wakes the revaluation rounds, then unloads the core while that work is queued, so an
 * address-sanitizer build reports any thread that reaches freed memory.
 */
#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "caches/ftholdcache.h"
#include "caches/stkassetcache.h"
#include "caches/stkholdcache.h"
#include "clientfixture.h"
#include "data/vdataset.h"
#include "quot/vquotmgr.h"

#include <QtTest>

// A logged-in client against a simulating back-end: orders are placed and matched, and afterwards
// every trading cache agrees with what the server answers afresh.
class tst_TradeFlow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void placedOrderIsMatchedAndCachesAgree();
    void unloadWhileCachesAreBusy();

private:
    // Each parameter goes in as a string field of size 1024, and the call runs on vCore() in the
    // trade channel. When the call or its return code fails, it logs the business number with the
    // server's message and answers an empty list, so the callers' size and emptiness checks fail.
    // Otherwise each record becomes a map from field name to value.
    QVariantList serverRows(const QString& lbm, const QMap<QString, QVariant>& params = {});
    // An unknown cache name yields an empty list, so the waits on row counts time out instead of
    // dereferencing null.
    static QVariantList cacheRows(const QString& name);
    // Keys by the key fields' values joined with '|', e.g. acctid 1 and stkcode 600036 give
    // "1|600036". A missing field adds an empty part, and a later row with the same key replaces
    // an earlier one.
    static QMap<QString, QVariantMap> byKey(const QVariantList& rows, const QStringList& keyFields);
    // Made by init and deleted by cleanup, so every case gets its own server and core;
    // unloadWhileCachesAreBusy unloads the core itself before cleanup runs.
    ClientFixture* m_fixture = nullptr;
};

void tst_TradeFlow::init()
{
    m_fixture = new ClientFixture;
}

void tst_TradeFlow::cleanup()
{
    delete m_fixture;
    m_fixture = nullptr;
}

QVariantList tst_TradeFlow::serverRows(const QString& lbm, const QMap<QString, QVariant>& params)
{
    VDataset ds;
    ds.setBusiness(true);
    ds.setLbm(lbm);
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        ds.addParam(it.key(), QString(), vd::dtString, 1024);
        ds.setParamValue(it.key(), it.value());
    }
    if (!vCore()->execBiz(ds, false, false, vd::ctTrade) || ds.returnCode() != 0) {
        qWarning("%s: %s", qPrintable(lbm), qPrintable(ds.returnMsg()));
        return {};
    }
    QVariantList rows;
    for (int r = 0; r < ds.recordCount(); ++r) {
        QVariantMap row;
        for (int c = 0; c < ds.fieldCount(); ++c)
            row.insert(ds.field(c).name(), ds.fieldValue(r, c));
        rows << row;
    }
    return rows;
}

QVariantList tst_TradeFlow::cacheRows(const QString& name)
{
    VCacheItem* cache = vCore()->cacheMgr()->find(name);
    return cache ? cache->snapshot({}) : QVariantList();
}

QMap<QString, QVariantMap> tst_TradeFlow::byKey(const QVariantList& rows, const QStringList& keyFields)
{
    QMap<QString, QVariantMap> map;
    for (const QVariant& r : rows) {
        const QVariantMap row = r.toMap();
        QStringList key;
        for (const QString& f : keyFields)
            key << row.value(f).toString();
        map.insert(key.join(QLatin1Char('|')), row);
    }
    return map;
}

void tst_TradeFlow::placedOrderIsMatchedAndCachesAgree()
{
    QVERIFY(m_fixture->startServer(2000));
    VSystemCore* context = m_fixture->loadCore(m_fixture->port());
    QCOMPARE(m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()), 0);
    m_fixture->core()->run();
    VCacheMgr* caches = context->cacheMgr();
    const QStringList trading{QStringLiteral("@stkhold"), QStringLiteral("@stkasset"),
                              QStringLiteral("@order"), QStringLiteral("@match")};
    // Each trading cache must both exist and read cacheNormal before any order is placed.
    for (const QString& name : trading)
        QTRY_VERIFY_WITH_TIMEOUT(caches->find(name) && caches->find(name)->cacheState() == cacheNormal,
                                 20000);

    // Buy at the limit-up price: the next tick fills it.
    VQuotData quot;
    QVERIFY(context->getQuot('1', QStringLiteral("600036"), &quot));
    // The placing call answers one row; its ordersno is the key later used to find the order in
    // `@order`.
    const QVariantList placed = serverRows(QStringLiteral("600831"), {{"acctid", 1},
                                                                      {"market", "1"},
                                                                      {"stkcode", "600036"},
                                                                      {"bsflag", "B"},
                                                                      {"orderprice", quot.upLimit},
                                                                      {"orderqty", 300},
                                                                      {"remark", "测试委托"}});
    QCOMPARE(placed.size(), 1);
    const qint64 ordersno = placed.first().toMap().value(QStringLiteral("ordersno")).toLongLong();
    QVERIFY(ordersno > 0);

    for (int tick = 0; tick < 3; ++tick)
        m_fixture->server().simulateTick();

    // The pushed rows reach the caches; then each cache holds what the server answers now.
    const QStringList orderKey{QStringLiteral("ordersno")};
    // A row not yet in the cache reads as an empty map and thus matchqty 0, so this waits until
    // the order is there with all 300 filled.
    QTRY_VERIFY_WITH_TIMEOUT(byKey(cacheRows(QStringLiteral("@order")), orderKey)
                                     .value(QString::number(ordersno))
                                     .value(QStringLiteral("matchqty"))
                                     .toDouble() == 300,
                             20000);
    // Let every pushed row be merged before comparing.
    QTRY_VERIFY_WITH_TIMEOUT(caches->find(QStringLiteral("@order"))->pendingJobs() == 0 &&
                                 caches->find(QStringLiteral("@match"))->pendingJobs() == 0 &&
                                 caches->find(QStringLiteral("@stkhold"))->pendingJobs() == 0 &&
                                 caches->find(QStringLiteral("@stkasset"))->pendingJobs() == 0,
                             20000);
    // Read once, after every cache's queue has drained; the waits below compare the caches against
    // these fixed answers.
    const QVariantList serverOrders =
        serverRows(QStringLiteral("600817"), {{"ordersno", 0}, {"ordergroup", 0}});
    const QVariantList serverMatches =
        serverRows(QStringLiteral("600818"), {{"ordersno", 0}, {"ordergroup", 0}});
    const QVariantList serverHolds = serverRows(QStringLiteral("600814"));
    const QVariantList serverAssets = serverRows(QStringLiteral("600813"));
    QVERIFY(!serverOrders.isEmpty() && !serverMatches.isEmpty() && !serverHolds.isEmpty());

    // Row counts must agree first; the field checks below look up only the server's rows, so an
    // extra cached row would pass them unnoticed.
    QTRY_COMPARE_WITH_TIMEOUT(cacheRows(QStringLiteral("@order")).size(), serverOrders.size(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(cacheRows(QStringLiteral("@match")).size(), serverMatches.size(), 20000);
    // Pushed rows may still be on their way: wait until every order reads as the server has it.
    const auto orderMismatch = [&]() {
        const auto cached = byKey(cacheRows(QStringLiteral("@order")), orderKey);
        for (const QVariant& r : serverOrders) {
            const QVariantMap s = r.toMap();
            const QVariantMap c = cached.value(s.value(QStringLiteral("ordersno")).toString());
            const QString sno = s.value(QStringLiteral("ordersno")).toString();
            if (c.value(QStringLiteral("orderstatus")).toString() !=
                s.value(QStringLiteral("orderstatus")).toString())
                return QStringLiteral("order %1 status").arg(sno);
            for (const char* field : {"matchqty", "cancelqty"}) {
                if (c.value(QLatin1String(field)).toDouble() != s.value(QLatin1String(field)).toDouble())
                    return QStringLiteral("order %1 %2").arg(sno, QLatin1String(field));
            }
        }
        return QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(orderMismatch(), QString(), 20000);
    const auto orders = byKey(cacheRows(QStringLiteral("@order")), orderKey);
    // Order sums equal their matches.
    QMap<QString, double> filled;
    for (const QVariant& r : cacheRows(QStringLiteral("@match"))) {
        const QVariantMap m = r.toMap();
        // Only match rows with matchtype "0" count toward an order's fill. For example, rows of
        // 100 and 200 for order 5 give filled["5"] = 300, which must equal that order's matchqty.
        // An order with no such rows is compared with 0.
        if (m.value(QStringLiteral("matchtype")).toString() == QLatin1String("0"))
            filled[m.value(QStringLiteral("ordersno")).toString()] +=
                m.value(QStringLiteral("matchqty")).toDouble();
    }
    for (auto it = orders.cbegin(); it != orders.cend(); ++it)
        QCOMPARE(it->value(QStringLiteral("matchqty")).toDouble(), filled.value(it.key()));

    // Holdings quantities and available cash as the server has them.
    const QStringList holdKey{QStringLiteral("key")};
    QTRY_COMPARE_WITH_TIMEOUT(cacheRows(QStringLiteral("@stkhold")).size(), serverHolds.size(), 20000);
    const auto holdMismatch = [&]() {
        const auto holds = byKey(cacheRows(QStringLiteral("@stkhold")), holdKey);
        for (const QVariant& r : serverHolds) {
            const QVariantMap s = r.toMap();
            const QString key = s.value(QStringLiteral("key")).toString();
            const QVariantMap c = holds.value(key);
            if (c.isEmpty())
                return QStringLiteral("hold %1 missing").arg(key);
            // Quantities must match exactly, while buycost may differ by less than 0.01, e.g.
            // 1234.561 against 1234.555 passes.
            if (c.value(QStringLiteral("holdqty")).toDouble() !=
                    s.value(QStringLiteral("holdqty")).toDouble() ||
                c.value(QStringLiteral("avlqty")).toDouble() !=
                    s.value(QStringLiteral("avlqty")).toDouble() ||
                qAbs(c.value(QStringLiteral("buycost")).toDouble() -
                     s.value(QStringLiteral("buycost")).toDouble()) >= 0.01)
                return QStringLiteral("hold %1 differs").arg(key);
        }
        return QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(holdMismatch(), QString(), 20000);
    // Asset rows are paired by acctid, and only t1_avl is compared, within 0.01; an account
    // missing from the cache reads as 0.
    const auto assetMismatch = [&]() {
        const auto assets = byKey(cacheRows(QStringLiteral("@stkasset")), {QStringLiteral("acctid")});
        for (const QVariant& r : serverAssets) {
            const QVariantMap s = r.toMap();
            const QVariantMap c = assets.value(s.value(QStringLiteral("acctid")).toString());
            if (qAbs(c.value(QStringLiteral("t1_avl")).toDouble() -
                     s.value(QStringLiteral("t1_avl")).toDouble()) >= 0.01)
                return QStringLiteral("asset %1 differs").arg(s.value(QStringLiteral("acctid")).toString());
        }
        return QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(assetMismatch(), QString(), 20000);
}

// A host that unloads without stopping first: the holdings caches' revaluation threads and every
// update thread are still at work (pushed changes queued, rounds woken) when the caches are freed.
// The address-sanitizer build tells a thread that reaches a freed cache or configuration.
void tst_TradeFlow::unloadWhileCachesAreBusy()
{
    QVERIFY(m_fixture->startServer(2000));
    VSystemCore* context = m_fixture->loadCore(m_fixture->port());
    QCOMPARE(m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()), 0);
    m_fixture->core()->run();
    VCacheMgr* caches = context->cacheMgr();
    // The flood below re-sends the rows of this cache, so it must hold rows before they are
    // snapshotted.
    QTRY_VERIFY_WITH_TIMEOUT(
        caches->stkHoldCache()->cacheState() == cacheNormal && caches->stkHoldCache()->rowCount() > 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(caches->stkAssetCache()->cacheState() == cacheNormal, 20000);
    for (int round = 0; round < 5; ++round) {
        m_fixture->server().simulateTick();
        caches->stkHoldCache()->recalculateProfit();
        caches->ftHoldCache()->recalculateProfit();
        // Lets queued signals from the ticks and revaluations run between rounds, so the update
        // threads are mid-work rather than idle.
        QCoreApplication::processEvents();
    }
    // Far more pushed holdings changes than the update thread merges before the unload: each
    // merge writes the local database and hands the account's total to the asset cache.
    const QVariantList holds = caches->stkHoldCache()->snapshot({});
    for (int round = 0; round < 40; ++round) {
        for (const QVariant& h : holds) {
            QVariantMap row = h.toMap();
            row.insert(QStringLiteral("updateflag"), 0);
            row.insert(QStringLiteral("holdqtychg"), 100.0);
            row.insert(QStringLiteral("costchg"), 1000.0);
            row.insert(QStringLiteral("avlqtychg"), 0.0);
            row.insert(QStringLiteral("DataClass"), QStringLiteral("@stkhold"));
            row.insert(QStringLiteral("DataKey"), row.value(QStringLiteral("key")));
            row.insert(QStringLiteral("Source"), 7);
            row.insert(QStringLiteral("Action"), int('U'));
            // Every pushed change must be accepted into the queue; the Action field carries 'U' as
            // an int.
            QVERIFY(caches->updateCache(QStringLiteral("@stkhold"), &row));
        }
    }
    // A refresh and both revaluations are started right before unloadCore, without any stop, so
    // those threads still have work when the caches are freed; afterwards vCore() must be null.
    caches->refreshAllCache();
    caches->stkHoldCache()->recalculateProfit();
    caches->ftHoldCache()->recalculateProfit();
    m_fixture->unloadCore();
    QVERIFY(!vCore());
}

QTEST_MAIN(tst_TradeFlow)
#include "tst_tradeflow.moc"
