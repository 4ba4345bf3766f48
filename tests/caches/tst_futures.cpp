/*
 * Tests the futures holdings and asset caches: how a position is valued from a quote, how account
 * assets follow pushed rows, how trades keep per-account sums, and how the background
 * mark-to-market thread carries quotes through holdings into assets. TestFtHold and TestFtAsset
 * run refresh merges, pushed rows and valuation in the test's own thread under the write lock, so
 * results can be read right after each call. Rows are built by field name and appended to a
 * cache's refresh dataset before merge. The last two tests use the shared framework home created
 * in initTestCase, and drive its thread by advancing vclock instead of waiting.
 */
#include "../cache/cachefixture.h"
#include "caches/ftassetcache.h"
#include "caches/ftholdcache.h"
#include "data/vclock.h"
#include "quot/vquotmgr.h"

#include <QRegularExpression>
#include <QtTest>

#include <cmath>

using Row = QMap<QString, QVariant>;

namespace {

// A futures holdings cache of its own, its merges and valuation run in the test's thread.
class TestFtHold : public FtHoldCache
{
public:
    using FtHoldCache::refreshDataset;
    // Merges whatever answerRow put into refreshDataset into the cache's rows, without going
    // through the update thread.
    void merge()
    {
        writeLock(QStringLiteral("test"));
        updateWithDataset(true);
        unlock(QStringLiteral("test"));
    }
    // Returns what updateWithRowMap reports; assetDerivation relies on it being false for rows of
    // another account or class.
    bool push(const Row& row)
    {
        writeLock(QStringLiteral("test"));
        const bool ok = updateWithRowMap(&row);
        unlock(QStringLiteral("test"));
        return ok;
    }
    // quot is taken by value, so calcProfitLoss is handed the address of this local copy.
    void mark(VQuotData quot)
    {
        writeLock(QStringLiteral("test"));
        calcProfitLoss(&quot);
        unlock(QStringLiteral("test"));
    }
};

// The asset counterpart of TestFtHold, with the same lock discipline for merges and pushes.
class TestFtAsset : public FtAssetCache
{
public:
    using FtAssetCache::refreshDataset;
    void merge()
    {
        writeLock(QStringLiteral("test"));
        updateWithDataset(true);
        unlock(QStringLiteral("test"));
    }
    bool push(const Row& row)
    {
        writeLock(QStringLiteral("test"));
        const bool ok = updateWithRowMap(&row);
        unlock(QStringLiteral("test"));
        return ok;
    }
};

// One answer row by field name.
void answerRow(VDataset* request, const Row& values)
{
    // The row starts with one empty QVariant per field. Names the request has no column for are
    // skipped (fieldIndex below 0), so a Row may carry extra fields.
    VDataset::Row row(request->fieldCount());
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const int column = request->fieldIndex(it.key());
        if (column >= 0)
            row[column] = it.value();
    }
    request->append(row);
}

// The key joins acctid, 0, code, side, 0 and "F" plus acctid: position(101, "B", ...) gives
// "101_0_IF2406_B_0_F101". lastprice starts at the holding price; margin and profit start at 0
// until a quote is applied.
Row position(int acctid, const QString& side, double qty, double holdPrice,
             const QString& code = QStringLiteral("IF2406"))
{
    return Row{{"key", QStringLiteral("%1_0_%2_%3_0_F%1").arg(acctid).arg(code, side)},
               {"acctid", acctid},
               {"combid", 0},
               {"market", "5"},
               {"stkcode", code},
               {"stkid", code},
               {"stktype", "F"},
               {"secuid", QStringLiteral("F%1").arg(acctid)},
               {"direction", side},
               {"hedgeflag", "0"},
               {"holdprice", holdPrice},
               {"holdqty", qty},
               {"avlqty", qty},
               {"lastprice", holdPrice},
               {"margin", 0.0},
               {"marginrate", 0.1},
               {"floatprofit", 0.0},
               {"closeprofit", 0.0},
               {"convertunit", 10}};
}

// margin and floatprofit start at 0 so that the cache derives them.
Row account(int acctid, double lastMargin, double closeProfit, double preMargin, double fee)
{
    return Row{{"acctid", acctid},
               {"lastmargin", lastMargin},
               {"closeprofit", closeProfit},
               {"premargin", preMargin},
               {"fee", fee},
               {"margin", 0.0},
               {"floatprofit", 0.0}};
}

// Market '5' matches the "5" of the rows built by position, so the quote applies to them.
VQuotData quote(const QString& code, double settle, double last, double preSettle)
{
    VQuotData q;
    q.market = '5';
    q.code = code;
    q.settPrice = settle;
    q.lastPrice = last;
    q.preSettPrice = preSettle;
    return q;
}

// Reads one field by row index under the read lock and returns it after unlocking.
QVariant field(VCacheItem* cache, int row, const QString& name)
{
    cache->readLock(QStringLiteral("test"));
    const QVariant value = cache->dataset()->fieldValue(row, name);
    cache->unlock(QStringLiteral("test"));
    return value;
}

} // namespace

// Futures positions marked to market and the assets derived from them.
class tst_Futures : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void valuation_data();
    void valuation();
    void assetDerivation_data();
    void assetDerivation();
    void tradesKeepTheSums();
    void markToMarketThread();
    void automaticAssetRefresh();

private:
    // Created in initTestCase and deleted in cleanupTestCase; shared by markToMarketThread and
    // automaticAssetRefresh.
    FrameworkHome* m_home = nullptr;
};

void tst_Futures::initTestCase()
{
    m_home = new FrameworkHome;
    QVERIFY(m_home->context());
    // The quote service and the cache manager of a framework set up without login windows.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("QObject::connect.*")));
    // Each ignoreMessage swallows one warning, so two connect warnings are expected from the load
    // below.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("QObject::connect.*")));
    m_home->context()->load(nullptr);
    QVERIFY(m_home->context()->quotMgr());
    QVERIFY(m_home->context()->quotMgr()->startQuotServer(QStringLiteral("0"), QString()));
}

void tst_Futures::cleanupTestCase()
{
    // Puts the shared clock back after markToMarketThread advanced it, before the home is
    // destroyed.
    vclock::reset();
    delete m_home;
}

// Price choice runs settlement, then last, then previous settlement, then the holding price. For
// example, long 2 lots at settle 3510: margin 3510*2*10*0.1 = 7020, profit (3510-3500)*20 = 200,
// value 70200, ratio 10/3500.
void tst_Futures::valuation_data()
{
    QTest::addColumn<QString>("side");
    QTest::addColumn<double>("settle");
    QTest::addColumn<double>("last");
    QTest::addColumn<double>("preSettle");
    QTest::addColumn<double>("price");
    QTest::addColumn<double>("margin");
    QTest::addColumn<double>("floatProfit");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("ratio");
    // 2 lots, multiplier 10, holding price 3500, margin rate 0.1.
    QTest::newRow("long at the settlement price")
        << "B" << 3510.0 << 3505.0 << 3490.0 << 3510.0 << 7020.0 << 200.0 << 70200.0 << 10 / 3500.0;
    // A short inverts the profit and the value: (3500-3510)*20 = -200, value -70200. The margin
    // stays positive.
    QTest::newRow("short at the settlement price")
        << "S" << 3510.0 << 3505.0 << 3490.0 << 3510.0 << 7020.0 << -200.0 << -70200.0 << -10 / 3500.0;
    // With no settlement price 3505 is used: margin 7010, profit 5*20 = 100.
    QTest::newRow("no settlement price: last price")
        << "B" << 0.0 << 3505.0 << 3490.0 << 3505.0 << 7010.0 << 100.0 << 70100.0 << 5 / 3500.0;
    // A short valued at 3490 gains (3500-3490)*20 = 200, with value -3490*20 = -69800.
    QTest::newRow("only the previous settlement price")
        << "S" << 0.0 << 0.0 << 3490.0 << 3490.0 << 6980.0 << 200.0 << -69800.0 << 10 / 3500.0;
    // Valued at its own cost, the position has zero profit and zero ratio.
    QTest::newRow("no price at all: the holding price")
        << "B" << 0.0 << 0.0 << 0.0 << 3500.0 << 7000.0 << 0.0 << 70000.0 << 0.0;
}

void tst_Futures::valuation()
{
    QFETCH(QString, side);
    QFETCH(double, settle);
    QFETCH(double, last);
    QFETCH(double, preSettle);
    TestFtHold cache;
    answerRow(cache.refreshDataset(), position(101, side, 2, 3500));
    cache.merge();
    // The spy is attached after the merge, so only signals from the marks below are counted.
    QSignalSpy changes(&cache, &VCacheItem::onCacheDataUpdated);
    cache.mark(quote(QStringLiteral("IF2406"), settle, last, preSettle));

    QTEST(field(&cache, 0, QStringLiteral("lastprice")).toDouble(), "price");
    QTEST(field(&cache, 0, QStringLiteral("margin")).toDouble(), "margin");
    QTEST(field(&cache, 0, QStringLiteral("floatprofit")).toDouble(), "floatProfit");
    QTEST(field(&cache, 0, QStringLiteral("marketvalue")).toDouble(), "value");
    QTEST(field(&cache, 0, QStringLiteral("floatprofitrate")).toDouble(), "ratio");
    FtAcctHoldSum sum;
    QVERIFY(cache.getAcctHoldSum(101, sum));
    QTEST(sum.margin, "margin");
    QTEST(sum.floatProfit, "floatProfit");
    QCOMPARE(changes.count(), 1);
    // The first argument of the first signal is a ChangeList. Its first record's floatprofitdiff
    // equals the whole floating profit, because the row started at 0.0.
    const Row record = changes.first().first().value<ChangeList>().first();
    QTEST(record.value(QStringLiteral("floatprofitdiff")).toDouble(), "floatProfit");

    // The same price again changes nothing and reports nothing.
    cache.mark(quote(QStringLiteral("IF2406"), settle, last, preSettle));
    // No second signal, since the second mark leaves every value as it was.
    QCOMPARE(changes.count(), 1);
}

void tst_Futures::assetDerivation_data()
{
    // After the refresh, dynright = 100000 + 500 - 50 = 100450, since floatprofit is still 0.
    QTest::addColumn<Row>("push");
    QTest::addColumn<double>("available");
    QTest::addColumn<double>("dynRight");
    // risk is margin over dynright in percent: 20000/100150 gives 19.97.
    QTest::addColumn<double>("risk");
    // Opening equity 100000, closing profit 500, fee 50, pending margin 1000.
    QTest::newRow("floating loss counts against the funds")
        << Row{{"margin", 20000.0}, {"floatprofit", -300.0}} << 79150.0 << 100150.0 << 19.97;
    // Equity takes the gain: 100000 + 500 + 300 - 50 = 100750. Available stays 100000 + 500 - 1000
    // - 20000 - 50 = 79450, and only a loss is taken off it.
    QTest::newRow("floating gain is not available")
        << Row{{"margin", 20000.0}, {"floatprofit", 300.0}} << 79450.0 << 100750.0 << 19.85;
    // The changes are added to the stored values: premargin 1000 + 500 = 1500 and closeprofit 500
    // - 100 = 400. Then dynright = 100000 + 400 - 300 - 50 = 100050 and available = 78550.
    QTest::newRow("pending margin and closing profit are added up") << Row{{"margin", 20000.0},
                                                                           {"floatprofit", -300.0},
                                                                           {"premarginchg", 500.0},
                                                                           {"closeprofit_dchg", -100.0}}
                                                                    << 78550.0 << 100050.0 << 19.99;
}

void tst_Futures::assetDerivation()
{
    QFETCH(Row, push);
    TestFtAsset cache;
    answerRow(cache.refreshDataset(), account(201, 100000, 500, 1000, 50));
    cache.merge();
    QCOMPARE(field(&cache, 0, QStringLiteral("dynright")).toDouble(), 100450.0); // derived by the refresh

    QSignalSpy changes(&cache, &VCacheItem::onCacheDataUpdated);
    // DataClass and DataKey route the row. The rejected pushes below change exactly one of them.
    Row row = push;
    row.insert(QStringLiteral("DataClass"), QStringLiteral("@ftasset"));
    row.insert(QStringLiteral("DataKey"), 201);
    row.insert(QStringLiteral("acctid"), 201);
    QVERIFY(cache.push(row));
    QTEST(field(&cache, 0, QStringLiteral("t1_avl")).toDouble(), "available");
    QTEST(field(&cache, 0, QStringLiteral("dynright")).toDouble(), "dynRight");
    QFETCH(double, risk);
    // Compared within 0.005, because the data gives the risk rounded to two decimals.
    QVERIFY(std::fabs(field(&cache, 0, QStringLiteral("riskdegree")).toDouble() - risk) < 0.005);
    double right = 0;
    QVERIFY(cache.dynRight(201, &right));
    QTEST(right, "dynRight");
    // One signal for the accepted push. Its first record already carries the new t1_avl.
    QCOMPARE(changes.count(), 1);
    QTEST(changes.first().first().value<ChangeList>().first().value(QStringLiteral("t1_avl")).toDouble(),
          "available");

    // A row of another account, or for another cache, changes nothing.
    row.insert(QStringLiteral("DataKey"), 202);
    QVERIFY(!cache.push(row));
    row.insert(QStringLiteral("DataKey"), 201);
    row.insert(QStringLiteral("DataClass"), QStringLiteral("@stkasset"));
    QVERIFY(!cache.push(row));
    // Neither rejected push emitted a signal.
    QCOMPARE(changes.count(), 1);
}

void tst_Futures::tradesKeepTheSums()
{
    TestFtHold cache;
    answerRow(cache.refreshDataset(), position(301, QStringLiteral("B"), 2, 3500));
    cache.merge();
    // Values the opening 2 lots at settle 3510, so floatprofit is 200 before the first trade.
    cache.mark(quote(QStringLiteral("IF2406"), 3510, 0, 0));
    auto trade = [](const QString& side, double qty, double price, const QString& bsflag,
                    double closeProfit) {
        return Row{{"DataClass", "@fthold"},
                   {"acctid", 301},
                   {"combid", 0},
                   {"stkid", "IF2406"},
                   {"market", "5"},
                   {"stkcode", "IF2406"},
                   {"stktype", "F"},
                   {"secuid", "F301"},
                   {"direction", side},
                   {"hedgeflag", "0"},
                   {"marginrate", 0.1},
                   {"convertunit", 10},
                   {"bsflag", bsflag},
                   {"matchprice", price},
                   {"holdqtychg", qty},
                   {"avlqtychg", qty},
                   {"closeprofit_dchg", closeProfit}};
    };
    // The key that position would give for account 301's long IF2406 row.
    const QString longKey = QStringLiteral("301_0_IF2406_B_0_F301");
    // Returns the row position that locate finds for the key under the read lock.
    auto row = [&cache](const QString& key) {
        int pos = 0;
        cache.readLock(QStringLiteral("test"));
        pos = cache.dataset()->locate(QStringLiteral("key"), {key}, true, -1, -1, Qt::CaseSensitive);
        cache.unlock(QStringLiteral("test"));
        return pos;
    };
    // Sums of the rows must equal the account's sum after every trade.
    auto checkSums = [&cache]() {
        double margin = 0;
        double floatProfit = 0;
        double closeProfit = 0;
        cache.readLock(QStringLiteral("test"));
        for (int r = 0; r < cache.dataset()->recordCount(); ++r) {
            margin += cache.dataset()->fieldValue(r, QStringLiteral("margin")).toDouble();
            floatProfit += cache.dataset()->fieldValue(r, QStringLiteral("floatprofit")).toDouble();
            closeProfit += cache.dataset()->fieldValue(r, QStringLiteral("closeprofit")).toDouble();
        }
        cache.unlock(QStringLiteral("test"));
        FtAcctHoldSum sum;
        QVERIFY(cache.getAcctHoldSum(301, sum));
        QCOMPARE(sum.margin, margin);
        QCOMPARE(sum.floatProfit, floatProfit);
        QCOMPARE(sum.closeProfit, closeProfit);
    };

    // Opening 2 more lots at 3530: average cost 3515, valued at the last price 3510.
    QVERIFY(cache.push(trade(QStringLiteral("B"), 2, 3530, QStringLiteral("1U"), 0)));
    QCOMPARE(field(&cache, row(longKey), QStringLiteral("holdqty")).toDouble(), 4.0);
    // The average cost is (2*3500 + 2*3530)/4 = 3515.
    QCOMPARE(field(&cache, row(longKey), QStringLiteral("holdprice")).toDouble(), 3515.0);
    // margin = 3510*4*10*0.1 = 14040 and profit = (3510-3515)*40 = -200, both at the last mark's
    // price.
    QCOMPARE(field(&cache, row(longKey), QStringLiteral("margin")).toDouble(), 14040.0);
    QCOMPARE(field(&cache, row(longKey), QStringLiteral("floatprofit")).toDouble(), -200.0);
    checkSums();

    // A new short position, inserted in key order and valued at its trade price.
    QVERIFY(cache.push(trade(QStringLiteral("S"), 1, 3520, QStringLiteral("1W"), 0)));
    const int shortRow = row(QStringLiteral("301_0_IF2406_S_0_F301"));
    // The S key sorts after the B key, so the new row lands at position 1.
    QCOMPARE(shortRow, 1);
    QCOMPARE(field(&cache, shortRow, QStringLiteral("holdprice")).toDouble(), 3520.0);
    // 1 lot at 3520: margin 3520*10*0.1 = 3520 and value -3520*10 = -35200.
    QCOMPARE(field(&cache, shortRow, QStringLiteral("margin")).toDouble(), 3520.0);
    QCOMPARE(field(&cache, shortRow, QStringLiteral("marketvalue")).toDouble(), -35200.0);
    checkSums();

    // Closing more than is held: the position ends at 0, not below; the closing profit is kept.
    QVERIFY(cache.push(trade(QStringLiteral("B"), -5, 3510, QStringLiteral("2U"), 120)));
    // 4 lots held minus 5 closed stops at 0, and avlqty and margin follow.
    QCOMPARE(field(&cache, row(longKey), QStringLiteral("holdqty")).toDouble(), 0.0);
    QCOMPARE(field(&cache, row(longKey), QStringLiteral("avlqty")).toDouble(), 0.0);
    QCOMPARE(field(&cache, row(longKey), QStringLiteral("margin")).toDouble(), 0.0);
    QCOMPARE(field(&cache, row(longKey), QStringLiteral("closeprofit")).toDouble(), 120.0);
    checkSums();

    // Closing a position that does not exist opens nothing.
    Row unknown = trade(QStringLiteral("B"), -1, 3510, QStringLiteral("2U"), 10);
    unknown.insert(QStringLiteral("stkid"), QStringLiteral("IF2412"));
    // The push is still accepted, but the row count below shows no IF2412 row was added.
    QVERIFY(cache.push(unknown));
    QCOMPARE(cache.dataset()->recordCount(), 2);
    checkSums();
}

void tst_Futures::markToMarketThread()
{
    VCacheMgr* mgr = m_home->context()->cacheMgr();
    QVERIFY(mgr && mgr->autoCalcProfitLoss());
    FtHoldCache* holds = mgr->ftHoldCache();
    FtAssetCache* assets = mgr->ftAssetCache();
    holds->setCalcProfitLossInterval(3000);
    // Reads back as 5000 rather than the 3000 asked for.
    QCOMPARE(holds->calcProfitLossInterval(), 5000);

    Recorder assetRec;
    assetRec.watch(assets);
    // Assets are answered first, so the account row exists when the holdings' sums reach it.
    VDataset* request = refreshDatasetOf(assets);
    answerRow(request, account(401, 100000, 500, 1000, 50));
    request->setReturn(0, QString());
    request->finishOpen();
    QTRY_COMPARE(assetRec.finished, 1);

    Recorder holdRec;
    holdRec.watch(holds);
    request = refreshDatasetOf(holds);
    answerRow(request, position(401, QStringLiteral("B"), 2, 3500, QStringLiteral("IF2409")));
    request->setReturn(0, QString());
    request->finishOpen();
    QTRY_COMPARE(holdRec.finished, 1);

    VQuotMgr* quotes = m_home->context()->quotMgr();
    // Subscribing starts the valuation thread that the next line checks.
    holds->subscribeQuot();
    QVERIFY(holds->isCalcProfitLossRunning());
    quotes->updateQuot(quote(QStringLiteral("IF2409"), 3510, 3505, 3490));
    // Each look moves the shared clock one interval on: the thread wakes for its next round.
    auto after = [holds](auto condition) {
        vclock::advance(holds->calcProfitLossInterval());
        return condition();
    };
    QTRY_VERIFY(
        after([&] { return std::fabs(field(holds, 0, QStringLiteral("margin")).toDouble() - 7020) < 1e-6; }));
    QCOMPARE(field(holds, 0, QStringLiteral("floatprofit")).toDouble(), 200.0);
    // The account's sums reach the assets: equity 100000 + 500 + 200 - 50.
    QTRY_COMPARE(field(assets, 0, QStringLiteral("dynright")).toDouble(), 100650.0);
    QCOMPARE(field(assets, 0, QStringLiteral("margin")).toDouble(), 7020.0);
    // This is 92430. The floating gain of 200 is in dynright but not in t1_avl.
    QCOMPARE(field(assets, 0, QStringLiteral("t1_avl")).toDouble(), 100000 + 500 - 1000 - 7020 - 50.0);

    // At settle 3520 the new values are profit (3520-3500)*20 = 400 and margin 3520*2 = 7040.
    quotes->updateQuot(quote(QStringLiteral("IF2409"), 3520, 3520, 3490));
    QTRY_VERIFY(after(
        [&] { return std::fabs(field(holds, 0, QStringLiteral("floatprofit")).toDouble() - 400) < 1e-6; }));
    // Valued against the equity the assets derived in the round before.
    QCOMPARE(field(holds, 0, QStringLiteral("marketvaluerate")).toDouble(), 70400 / 100650.0);
    FtAcctHoldSum sum;
    QVERIFY(holds->getAcctHoldSum(401, sum));
    QCOMPARE(sum.floatProfit, 400.0);
    QCOMPARE(sum.margin, 7040.0);
    QTRY_COMPARE(field(assets, 0, QStringLiteral("floatprofit")).toDouble(), 400.0);

    // Unsubscribing stops the thread again.
    holds->unsubscribeQuot();
    QVERIFY(!holds->isCalcProfitLossRunning());
    QCOMPARE(quotes->outstandingQuots(), 0); // every round gave its quotes back
}

void tst_Futures::automaticAssetRefresh()
{
    VCacheMgr* mgr = m_home->context()->cacheMgr();
    FtAssetCache* assets = mgr->ftAssetCache();
    // Out of use, the refresh a timeout asks for is refused at once (no server here).
    mgr->setUsingAssetCache(false);
    // With the interval parameter removed, startAotuRefresh finds nothing to run with.
    QVERIFY(m_home->systemDb()->execSQL(QStringLiteral("delete from sysparam where groupname = 'SysCaches' "
                                                       "and paramname = 'RefreshFtAcctAssetInterval'")) >= 0);
    assets->startAotuRefresh();
    QVERIFY(!assets->isAutoRefreshing()); // not configured
    QVERIFY(m_home->systemDb()->execSQL(QStringLiteral(
                "insert into sysparam values ('SysCaches', 'RefreshFtAcctAssetInterval', '60', '')")) >= 0);
    assets->startAotuRefresh();
    QCOMPARE(assets->refreshInterval(), 60000);
    QVERIFY(assets->isAutoRefreshing());
    // Runs the timeout handler directly. The refresh it asks for is refused, and the timer keeps
    // running.
    assets->doAotuRefreshTimerTimeOut();
    QVERIFY(assets->isAutoRefreshing()); // restarted after the refresh it asked for
    // Puts asset cache use back on, which was turned off at the start of this test.
    mgr->setUsingAssetCache(true);
}

QTEST_MAIN(tst_Futures)
#include "tst_futures.moc"
