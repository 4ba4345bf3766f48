/*
 * Drives the order and match caches of a fresh cache manager with rows built by orderRow,
 * statusRow and matchRow, then checks the merged dataset rows, the change records each Recorder
 * collects and the per-group and per-order sums. updateCache queues a row rather than merging it
 * at once. Each test therefore either waits with QTRY for a change record, or calls settleOrders
 * or settleMatches, which push a marker in group 99 and wait for it before any field is read. One
 * FrameworkHome serves every test, while init and cleanup build and free the manager and both
 * recorders around each test function.
 */
#include "../cache/cachefixture.h"
#include "cache/delayrefreshcache.h"
#include "caches/matchcache.h"
#include "caches/ordercache.h"
#include "logcapture.h"

#include <QtTest>

using Row = QMap<QString, QVariant>;

// Orders and matches of the day: the status precedence of pushed orders, the match sums, the
// folding of fills and cancellations into their orders and the batch sums.
class tst_OrderMatch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void statusPrecedence_data();
    void statusPrecedence();
    void matchSums_data();
    void matchSums();
    void fillFoldsIntoItsOrder();
    void duplicateMatchesAreIgnored();
    void orderFirstSeenAsStatus();
    void matchBeforeItsOrder();

private:
    static Row orderRow(int group, int sno, const QString& status, double qty = 1000, double price = 10,
                        double matched = 0);
    static Row statusRow(int group, int sno, const QString& status, const QString& matchType = QString());
    static Row matchRow(int matchsno, int sno, int group, const QString& type, double qty, double price,
                        const QString& remark = QString());
    // The last change record the order cache reported for key, or an empty map.
    static Row lastRecord(const Recorder& rec, const QVariant& key);
    // Pushes a marker row behind the work already queued and waits for it: everything before it
    // has then been merged.
    void settleOrders();
    // Same as settleOrders for the match cache: the marker is a one-share fill at price 1 in group
    // 99 whose matchsno and ordersno both equal 900000 plus the marker count.
    void settleMatches();
    // Reads one field of the merged order row; an invalid QVariant means no row has that orderkey.
    QVariant orderField(qint64 key, const QString& field);

    // Created once in initTestCase and deleted in cleanupTestCase, so it outlives every per-test
    // cache manager.
    FrameworkHome* m_home = nullptr;
    // Made by init and released by cleanup through VCacheMgr::freeCacheMgr, so each test function
    // works on a new manager; cleanup only resets the pointer.
    VCacheMgr* m_mgr = nullptr;
    // These collect every change batch the order and match caches report during one test;
    // lastRecord searches them, and tests compare batch counts to tell when work is done.
    Recorder* m_orders = nullptr;
    Recorder* m_matches = nullptr;
    // Never reset between tests, so each marker gets a new ordersno (900001, 900002, ...) and is
    // always a new row, never a change to an earlier one.
    int m_marker = 0;
};

void tst_OrderMatch::initTestCase()
{
    m_home = new FrameworkHome;
    QVERIFY(m_home->context());
}

void tst_OrderMatch::cleanupTestCase()
{
    delete m_home;
}

void tst_OrderMatch::init()
{
    m_mgr = VCacheMgr::createCacheMgr();
    m_orders = new Recorder;
    m_orders->watch(m_mgr->orderCache());
    m_matches = new Recorder;
    m_matches->watch(m_mgr->matchCache());
}

void tst_OrderMatch::cleanup()
{
    delete m_orders;
    delete m_matches;
    VCacheMgr::freeCacheMgr();
    m_mgr = nullptr;
}

// Builds a complete order row with Action 'A' and Source 1. orderamt is qty × price (1000 × 10 =
// 10000 by default), and matchprice is set to price only when matched is above 0, so orderRow(5,
// 41, "7", 1000, 10, 100) shows 100 filled at 10.
Row tst_OrderMatch::orderRow(int group, int sno, const QString& status, double qty, double price,
                             double matched)
{
    const qint64 key = VCacheMgr::generalOrderKey(group, sno);
    return Row{{"DataClass", "@order"},
               {"DataKey", key},
               {"Action", int('A')},
               {"Source", 1},
               {"orderkey", key},
               {"ordergroup", group},
               {"ordersno", sno},
               {"ordertime", 93000},
               {"acctid", 5},
               {"combid", 0},
               {"market", "1"},
               {"stkcode", "600000"},
               {"stkid", "600000"},
               {"stktype", "A"},
               {"bsflag", "1B"},
               {"pricetype", "0"},
               {"orderprice", price},
               {"orderqty", qty},
               {"orderamt", qty * price},
               {"orderstatus", status},
               {"cancelqty", 0.0},
               {"matchprice", matched > 0 ? price : 0.0},
               {"matchqty", matched},
               {"remark", QString()}};
}

Row tst_OrderMatch::statusRow(int group, int sno, const QString& status, const QString& matchType)
{
    // A partial update with Action 'U' and Source 3 that carries only identifiers, status and
    // account; having no orderqty or price is why an order first seen this way sums to orderQty 0.
    Row row{{"DataClass", "@order"}, {"DataKey", VCacheMgr::generalOrderKey(group, sno)},
            {"Action", int('U')},    {"Source", 3},
            {"ordersno", sno},       {"ordergroup", group},
            {"orderstatus", status}, {"acctid", 5}};
    // An empty matchType leaves the matchtype field out entirely rather than sending an empty
    // value.
    if (!matchType.isEmpty())
        row.insert(QStringLiteral("matchtype"), matchType);
    return row;
}

Row tst_OrderMatch::matchRow(int matchsno, int sno, int group, const QString& type, double qty, double price,
                             const QString& remark)
{
    // DataKey is the matchsno, which keys the match row, while ordersno and ordergroup link the
    // fill to its order; matchamt is qty × price, so 0 for a cancellation priced at 0.
    return Row{
        {"DataClass", "@match"}, {"DataKey", matchsno},     {"Action", int('A')},  {"Source", 1},
        {"matchsno", matchsno},  {"ordersno", sno},         {"ordergroup", group}, {"acctid", 5},
        {"combid", 0},           {"market", "1"},           {"stkcode", "600000"}, {"stkid", "600000"},
        {"bsflag", "1B"},        {"matchtime", 93100},      {"matchtype", type},   {"matchprice", price},
        {"matchqty", qty},       {"matchamt", qty * price}, {"remark", remark}};
}

// Walks the batches, and the records inside each batch, from the end, so the newest record for key
// wins; keys compare as QVariant, an int matchsno for matches and a qint64 order key for orders.
Row tst_OrderMatch::lastRecord(const Recorder& rec, const QVariant& key)
{
    for (int b = rec.batches.size() - 1; b >= 0; --b) {
        const ChangeList& batch = rec.batches.at(b);
        for (int i = batch.size() - 1; i >= 0; --i) {
            if (batch.at(i).value(QStringLiteral("DataKey")) == key)
                return batch.at(i);
        }
    }
    return Row();
}

void tst_OrderMatch::settleOrders()
{
    // Group 99 keeps the marker out of every group a test sums, and the fresh sno makes it a new
    // row whose record can only appear after the queued work ahead of it.
    const int sno = 900000 + ++m_marker;
    const Row marker = orderRow(99, sno, QStringLiteral("2"));
    QVERIFY(m_mgr->updateCache(QStringLiteral("@order"), &marker));
    QTRY_VERIFY(!lastRecord(*m_orders, VCacheMgr::generalOrderKey(99, sno)).isEmpty());
}

void tst_OrderMatch::settleMatches()
{
    const int sno = 900000 + ++m_marker;
    const Row marker = matchRow(sno, sno, 99, QStringLiteral("0"), 1, 1);
    QVERIFY(m_mgr->updateCache(QStringLiteral("@match"), &marker));
    QTRY_VERIFY(!lastRecord(*m_matches, sno).isEmpty());
}

QVariant tst_OrderMatch::orderField(qint64 key, const QString& field)
{
    OrderCache* cache = m_mgr->orderCache();
    // The read lock is held across both locate and fieldValue, and it is taken and released under
    // the same tag.
    cache->readLock(QStringLiteral("test"));
    // locate returns a negative row when no order has this key, which matchBeforeItsOrder uses to
    // show that no row was created.
    const int row =
        cache->dataset()->locate(QStringLiteral("orderkey"), {key}, false, -1, -1, Qt::CaseSensitive);
    const QVariant value = row < 0 ? QVariant() : cache->dataset()->fieldValue(row, field);
    cache->unlock(QStringLiteral("test"));
    return value;
}

void tst_OrderMatch::statusPrecedence_data()
{
    // Each row pushes a full order with status current, then a status update with next and the
    // optional matchtype, and names the status expected to survive.
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("matchType");
    QTest::addColumn<QString>("expected");
    QTest::newRow("reported to part-cancelled") << "2"
                                                << "5"
                                                << ""
                                                << "5";
    QTest::newRow("part-cancelled stays against reported") << "5"
                                                           << "2"
                                                           << ""
                                                           << "5";
    QTest::newRow("filled to rejected: the new one is final") << "8"
                                                              << "9"
                                                              << ""
                                                              << "9";
    QTest::newRow("final stays against a higher one") << "6"
                                                      << "7"
                                                      << ""
                                                      << "6";
    QTest::newRow("forward") << "2"
                             << "7"
                             << ""
                             << "7";
    QTest::newRow("backward is ignored") << "3"
                                         << "2"
                                         << ""
                                         << "3";
    QTest::newRow("backward from 7") << "7"
                                     << "2"
                                     << ""
                                     << "2";
    QTest::newRow("backward from A") << "A"
                                     << "2"
                                     << ""
                                     << "2";
    QTest::newRow("7 over 4") << "4"
                              << "7"
                              << ""
                              << "7";
    // The same 4 to 7 step as the row above is expected to be refused once the update carries
    // matchtype 4 or R.
    QTest::newRow("7 over 4 refused for match type 4") << "4"
                                                       << "7"
                                                       << "4"
                                                       << "4";
    QTest::newRow("7 over 4 refused for match type R") << "4"
                                                       << "7"
                                                       << "R"
                                                       << "4";
    // An empty next goes out as an empty orderstatus field, and the current status must stay.
    QTest::newRow("empty status is ignored") << "2"
                                             << ""
                                             << ""
                                             << "2";
}

void tst_OrderMatch::statusPrecedence()
{
    QFETCH(QString, current);
    QFETCH(QString, next);
    QFETCH(QString, matchType);
    QFETCH(QString, expected);
    // Both pushes use group 1, sno 10, so the update targets the row the first push creates; they
    // are queued in this order, and settleOrders waits behind both.
    const Row order = orderRow(1, 10, current);
    const Row update = statusRow(1, 10, next, matchType);
    QVERIFY(m_mgr->updateCache(QStringLiteral("@order"), &order));
    QVERIFY(m_mgr->updateCache(QStringLiteral("@order"), &update));
    settleOrders();
    QCOMPARE(orderField(VCacheMgr::generalOrderKey(1, 10), QStringLiteral("orderstatus")).toString(),
             expected);
    // Applied or not, the status never touches the batch.
    OrderSumItem sum;
    // count 1 with orderQty 1000 is exactly the single order built from orderRow's default
    // quantity.
    QVERIFY(m_mgr->orderCache()->getSumOrderData(1, &sum));
    QCOMPARE(sum.count, 1);
    QCOMPARE(sum.orderQty, 1000.0);
}

void tst_OrderMatch::matchSums_data()
{
    QTest::addColumn<QList<Row>>("matches");
    QTest::addColumn<bool>("hasSum");
    QTest::addColumn<double>("matchQty");
    QTest::addColumn<double>("matchAmt");
    QTest::addColumn<double>("matchPrice");
    QTest::addColumn<double>("cancelQty");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("remark");
    const QString cancelled = QStringLiteral("撤单");
    // Weighted price: 100 × 10.00 + 300 × 10.40 = 1000 + 3120 = 4120 over 400 shares gives 10.30.
    QTest::newRow("two fills: weighted price")
        << QList<Row>{matchRow(1, 7, 1, "0", 100, 10.00), matchRow(2, 7, 1, "0", 300, 10.40)} << true << 400.0
        << 4120.0 << 10.30 << 0.0 << "0"
        << "";
    QTest::newRow("fill at the average price")
        << QList<Row>{matchRow(1, 7, 1, "0", 100, 10.00), matchRow(2, 7, 1, "0", 300, 10.00)} << true << 400.0
        << 4000.0 << 10.00 << 0.0 << "0"
        << "";
    // The type 2 row adds its 900 only to cancelQty; quantity, amount and price come from the one
    // fill, while status and remark take the cancellation's values.
    QTest::newRow("fill then cancellation of the rest")
        << QList<Row>{matchRow(1, 7, 1, "0", 100, 10.00), matchRow(2, 7, 1, "2", 900, 0, cancelled)} << true
        << 100.0 << 1000.0 << 10.00 << 900.0 << "2" << cancelled;
    // With the cancellation first, status keeps its type 1, and the later fill's remark is
    // appended after a semicolon.
    QTest::newRow("cancellation first keeps its status")
        << QList<Row>{matchRow(1, 7, 1, "1", 500, 0, cancelled), matchRow(2, 7, 1, "0", 100, 10.00, "a")}
        << true << 100.0 << 1000.0 << 10.00 << 500.0 << "1" << QStringLiteral("撤单;a");
    // Match type 5 is stored as a row but is expected to give no sum and no change record.
    QTest::newRow("other match type: no sum")
        << QList<Row>{matchRow(1, 7, 1, "5", 100, 10.00, "x")} << false << 0.0 << 0.0 << 0.0 << 0.0 << ""
        << "";
}

void tst_OrderMatch::matchSums()
{
    QFETCH(QList<Row>, matches);
    QFETCH(bool, hasSum);
    for (const Row& m : matches)
        QVERIFY(m_mgr->updateCache(QStringLiteral("@match"), &m));
    settleMatches();
    MatchCache* cache = m_mgr->matchCache();
    // The +1 is the marker row settleMatches pushed in group 99.
    QCOMPARE(cache->dataset()->recordCount(), matches.size() + 1); // every match is a row
    MatchSumItem sum;
    // Sums are looked up by ordersno 7 and stock code 600000, which every matchRow in the table
    // uses.
    QCOMPARE(cache->getSumMatchData(7, QStringLiteral("600000"), &sum), hasSum);
    if (!hasSum) {
        // Key 1 is the matchsno of the only pushed row; the marker's record has a different key.
        QVERIFY(lastRecord(*m_matches, 1).isEmpty()); // and reported to nobody
        return;
    }
    QTEST(sum.matchQty, "matchQty");
    QTEST(sum.matchAmt, "matchAmt");
    QTEST(sum.matchPrice, "matchPrice");
    QTEST(sum.cancelQty, "cancelQty");
    QTEST(sum.status, "status");
    QTEST(sum.remark, "remark");
    // The first pushed match is expected at row 0, since the marker is pushed last.
    QCOMPARE(sum.firstRow, 0);
}

void tst_OrderMatch::fillFoldsIntoItsOrder()
{
    const qint64 key = VCacheMgr::generalOrderKey(3, 11);
    // The order is awaited before any match is pushed; a match arriving with no order row changes
    // nothing, as matchBeforeItsOrder shows.
    const Row order = orderRow(3, 11, QStringLiteral("2"), 1000, 10);
    QVERIFY(m_mgr->updateCache(QStringLiteral("@order"), &order));
    QTRY_VERIFY(!lastRecord(*m_orders, key).isEmpty());

    // Expected running totals on the order after each match, next to the amount that match alone
    // adds.
    struct Step
    {
        Row match;
        double matchQty;
        double cancelQty;
        double matchInc;
        double cancelInc;
    };
    // Filled 100, then 100 + 200 = 300; the cancellation of 700 adds only to cancelqty, and 300 +
    // 700 covers the 1000 ordered.
    const QList<Step> steps{
        {matchRow(1, 11, 3, "0", 100, 10.00), 100, 0, 100, 0},
        {matchRow(2, 11, 3, "0", 200, 10.30), 300, 0, 200, 0},
        {matchRow(3, 11, 3, "2", 700, 0, QStringLiteral("撤单")), 300, 700, 0, 700},
    };
    for (const Step& step : steps) {
        // Each match is awaited through a new order-cache batch, because the fill is reported as a
        // change of its order row.
        const int before = m_orders->batches.size();
        QVERIFY(m_mgr->updateCache(QStringLiteral("@match"), &step.match));
        QTRY_VERIFY(m_orders->batches.size() > before);
        const Row record = lastRecord(*m_orders, key);
        QCOMPARE(record.value(QStringLiteral("Action")).toInt(), int('U'));
        QCOMPARE(record.value(QStringLiteral("matchqty")).toDouble(), step.matchQty);
        QCOMPARE(record.value(QStringLiteral("cancelqty")).toDouble(), step.cancelQty);
        QCOMPARE(record.value(QStringLiteral("matchincqty")).toDouble(), step.matchInc);
        QCOMPARE(record.value(QStringLiteral("cancelincqty")).toDouble(), step.cancelInc);
        // Besides the changed quantities, the update record also carries orderprice and the
        // original ordertime.
        QVERIFY(record.contains(QStringLiteral("orderprice")));
        QCOMPARE(record.value(QStringLiteral("ordertime")).toInt(), 93000);
    }
    // (100 × 10.00 + 200 × 10.30) / 300 = 3060 / 300 = 10.20; the cancellation at price 0 leaves
    // the average alone.
    QCOMPARE(orderField(key, QStringLiteral("matchprice")).toDouble(), 10.20);
    // The order takes the remark of the cancellation that closed it.
    QCOMPARE(orderField(key, QStringLiteral("remark")).toString(), QStringLiteral("撤单"));
    OrderSumItem sum;
    // Group 3's batch: orderAmt is 1000 × 10 = 10000 and holds the folded fill and cancel
    // quantities, while its matchAmt is expected to stay 0.0.
    QVERIFY(m_mgr->orderCache()->getSumOrderData(3, &sum));
    QCOMPARE(sum.count, 1);
    QCOMPARE(sum.orderQty, 1000.0);
    QCOMPARE(sum.orderAmt, 10000.0);
    QCOMPARE(sum.matchQty, 300.0);
    QCOMPARE(sum.cancelQty, 700.0);
    QCOMPARE(sum.matchAmt, 0.0);
}

void tst_OrderMatch::duplicateMatchesAreIgnored()
{
    const qint64 key = VCacheMgr::generalOrderKey(2, 21);
    const Row order = orderRow(2, 21, QStringLiteral("2"));
    QVERIFY(m_mgr->updateCache(QStringLiteral("@order"), &order));
    // The same fill row is pushed twice; the LogCapture is created between the pushes, so only
    // what the second push logs is captured.
    const Row fill = matchRow(1, 21, 2, QStringLiteral("0"), 100, 10);
    QVERIFY(m_mgr->updateCache(QStringLiteral("@match"), &fill));
    LogCapture log;
    QVERIFY(m_mgr->updateCache(QStringLiteral("@match"), &fill));
    settleMatches();
    // 100, not 200, shows the repeated fill was not folded into the order a second time.
    QTRY_COMPARE(orderField(key, QStringLiteral("matchqty")).toDouble(), 100.0);
    QVERIFY(log.texts(QStringLiteral("vframe.caches"), 0).contains(QStringLiteral("成交缓存重复更新:[-1]1")));

    // An incremental answer that brings the same match again and a new one: only the new one
    // counts, and it reaches its order like a pushed one.
    MatchCache* matches = m_mgr->matchCache();
    const Row params{{"ordersno", "21"}};
    matches->refreshCache(&params); // no connection here: only the request turns incremental
    // The delayed-refresh queue is emptied, and the request created by refreshCache is answered by
    // hand below.
    m_mgr->delayRefresh()->clear();
    VDataset* request = refreshDatasetOf(matches);
    // The answer repeats matchsno 1 and adds matchsno 2 for 50 shares, so 100 + 50 = 150 is
    // expected rather than 250.
    for (const Row& m : {fill, matchRow(2, 21, 2, QStringLiteral("0"), 50, 10)}) {
        VDataset::Row answer(request->fieldCount());
        // Row keys with no column in the request dataset are dropped, because fieldIndex gives
        // them a negative index.
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            const int column = request->fieldIndex(it.key());
            if (column >= 0)
                answer[column] = it.value();
        }
        request->append(answer);
    }
    // A zero return with an empty message, followed by finishOpen, completes the request, which
    // the Recorder counts as one finished refresh.
    request->setReturn(0, QString());
    request->finishOpen();
    QTRY_COMPARE(m_matches->finished, 1);
    MatchSumItem sum;
    QVERIFY(matches->getSumMatchData(21, QStringLiteral("600000"), &sum));
    QCOMPARE(sum.matchQty, 150.0);
    QTRY_COMPARE(orderField(key, QStringLiteral("matchqty")).toDouble(), 150.0);
    OrderSumItem batch;
    QVERIFY(m_mgr->orderCache()->getSumOrderData(2, &batch));
    QCOMPARE(batch.matchQty, 150.0);
}

void tst_OrderMatch::orderFirstSeenAsStatus()
{
    const qint64 key = VCacheMgr::generalOrderKey(4, 31);
    // Status 7 arrives for group 4, sno 41's neighbour sno 31, before the cache has seen any full
    // row for it.
    const Row status = statusRow(4, 31, QStringLiteral("7"));
    QVERIFY(m_mgr->updateCache(QStringLiteral("@order"), &status));
    QTRY_VERIFY(!lastRecord(*m_orders, key).isEmpty());
    // A new row, reported as one.
    QCOMPARE(lastRecord(*m_orders, key).value(QStringLiteral("Action")).toInt(), int('A'));
    OrderSumItem sum;
    QVERIFY(m_mgr->orderCache()->getSumOrderData(4, &sum));
    QCOMPARE(sum.count, 1);
    // The status row carries no quantity, so the batch counts one order of 0.
    QCOMPARE(sum.orderQty, 0.0);

    // The full row fills in the order (its older status does not win) and counts no second order.
    const Row full = orderRow(4, 31, QStringLiteral("2"), 500, 8);
    QVERIFY(m_mgr->updateCache(QStringLiteral("@order"), &full));
    // A second full row with a different quantity and price must neither replace 500 × 8 nor count
    // as another order.
    const Row again = orderRow(4, 31, QStringLiteral("2"), 900, 9);
    QVERIFY(m_mgr->updateCache(QStringLiteral("@order"), &again));
    settleOrders();
    QCOMPARE(orderField(key, QStringLiteral("stkcode")).toString(), QStringLiteral("600000"));
    QCOMPARE(orderField(key, QStringLiteral("orderqty")).toDouble(), 500.0);
    QCOMPARE(orderField(key, QStringLiteral("orderstatus")).toString(), QStringLiteral("7"));
    QVERIFY(m_mgr->orderCache()->getSumOrderData(4, &sum));
    QCOMPARE(sum.count, 1);
    QCOMPARE(sum.orderQty, 500.0);
    // 500 × 8 = 4000; toString prints amounts with two decimals and quantities without any.
    QCOMPARE(sum.orderAmt, 4000.0);
    QCOMPARE(sum.toString(),
             QStringLiteral(
                 "orderGroup=4;count=1;orderQty=500;orderAmt=4000.00;cancelQty=0;matchQty=0;matchAmt=0.00"));

    // Group 0 is no batch: an order first seen there by its status counts into no sum.
    const Row loose = statusRow(0, 32, QStringLiteral("7"));
    QVERIFY(m_mgr->updateCache(QStringLiteral("@order"), &loose));
    settleOrders();
    QCOMPARE(orderField(VCacheMgr::generalOrderKey(0, 32), QStringLiteral("orderstatus")).toString(),
             QStringLiteral("7"));
    QVERIFY(!m_mgr->orderCache()->getSumOrderData(0, &sum));

    LogCapture log;
    // An unknown group returns false and leaves a log line naming the group number under
    // vframe.caches.
    QVERIFY(!m_mgr->orderCache()->getSumOrderData(12345, &sum));
    QVERIFY(log.texts(QStringLiteral("vframe.caches"), 2)
                .contains(QStringLiteral("委托缓存查找委托汇总数据失败:12345")));
}

void tst_OrderMatch::matchBeforeItsOrder()
{
    const qint64 key = VCacheMgr::generalOrderKey(5, 41);
    const Row fill = matchRow(1, 41, 5, QStringLiteral("0"), 100, 10);
    // The fill for group 5, sno 41 arrives before any order row with that key exists.
    QVERIFY(m_mgr->updateCache(QStringLiteral("@match"), &fill));
    settleMatches();
    // Both queues are settled, so any row the fill might have created would be visible by now.
    settleOrders();
    QVERIFY(!orderField(key, QStringLiteral("orderkey")).isValid()); // the notification changed nothing

    // The order row already shows the fill the server knows of: the batch counts it once.
    const Row order = orderRow(5, 41, QStringLiteral("7"), 1000, 10, 100);
    QVERIFY(m_mgr->updateCache(QStringLiteral("@order"), &order));
    QTRY_VERIFY(!lastRecord(*m_orders, key).isEmpty());
    const Row record = lastRecord(*m_orders, key);
    QCOMPARE(record.value(QStringLiteral("Action")).toInt(), int('A'));
    QCOMPARE(record.value(QStringLiteral("matchqty")).toDouble(), 100.0);
    OrderSumItem sum;
    QVERIFY(m_mgr->orderCache()->getSumOrderData(5, &sum));
    // 100, not 100 + 100, so the earlier fill is not added on top of the order row's own matchqty.
    QCOMPARE(sum.matchQty, 100.0);
}

QTEST_MAIN(tst_OrderMatch)
#include "tst_ordermatch.moc"
