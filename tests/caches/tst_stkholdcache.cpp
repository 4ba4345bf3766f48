/*
 * Tests the stock holdings cache through a TradeHome fixture. Each test builds a fresh home in
 * init and deletes it in cleanup. Data goes in through answered queries (answer), quotes put into
 * the quote manager (putQuote) and change records fed to the manager's updateCache. Results are
 * read back from the hold cache's rows, its per-account sums, the asset cache's floatprofit and
 * the change records collected in holdRec. Revaluation runs on its own thread, so any check that
 * depends on a round uses a QTRY_ macro, which polls until the value appears; a plain QCOMPARE
 * follows only after a QTRY has seen that round.
 */
#include "caches/tcalcprofitlossthrd.h"
#include "data/vclock.h"
#include "tradefixture.h"

#include <QPointer>
#include <QtTest>

// The stock holdings cache valued at market: its revaluation thread driven by quotes put into
// the quote manager and by the clock, the per-account totals handed to the asset cache, and the
// arithmetic of pushed holdings changes.
class tst_StkHoldCache : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void valuation_data();
    void valuation();
    void accountsKeepTheirOwnTotals();
    void suspensionFlag();
    void intervalFollowsTheClock();
    void threadRestartsAndStops();
    void pushedChanges_data();
    void pushedChanges();
    void foreignCostPriceIsConvertedOnce_data();
    void foreignCostPriceIsConvertedOnce();

private:
    // An answer row of account acctid holding stkid ("1"/code) with the given values.
    static QVariantMap holdRow(int acctid, const QString& stkid, const QString& code,
                               const QVariantMap& values);
    // An asset answer row with a fixed t1_avl of 1000 and a chosen starting floatprofit, so a test
    // can see the hold cache overwrite that figure.
    static QVariantMap assetRow(int acctid, double floatprofit);
    QVariant held(int acctid, const QString& stkid, const char* field) const
    {
        // Reads the cached row keyed by holdKey(acctid, stkid) at the moment of the call; it does
        // not wait, so a value written by the revaluation thread needs a QTRY around the first
        // read.
        return TradeHome::value(m_home->hold(), TradeHome::holdKey(acctid, stkid), QLatin1String(field));
    }
    // The newest change record of a holding from the given source (7 pushed, 8 revalued).
    QVariantMap lastRecord(const QString& key, int source) const
    {
        // Every batch is walked in order and each match overwrites found, so the newest record
        // wins; an empty map means nothing matched, which tests use to show a row was never
        // reported.
        QVariantMap found;
        for (const ChangeList& batch : qAsConst(m_home->holdRec.batches)) {
            for (const QVariantMap& r : batch) {
                if (r.value(QStringLiteral("Source")).toInt() == source &&
                    r.value(QStringLiteral("DataKey")) == key)
                    found = r;
            }
        }
        return found;
    }
    double assetProfit(int acctid) const
    {
        // The account's floatprofit in the asset cache, which is where the hold cache's
        // per-account totals end up.
        return TradeHome::value(m_home->asset(), acctid, QStringLiteral("floatprofit")).toDouble();
    }

    // Owned by the test and rebuilt for every test function and data row, so no cache state
    // carries over.
    TradeHome* m_home = nullptr;
};

void tst_StkHoldCache::init()
{
    m_home = new TradeHome;
    // Every test dereferences the hold cache, so a missing one fails here rather than crashing
    // later.
    QVERIFY(m_home->hold());
}

void tst_StkHoldCache::cleanup()
{
    delete m_home;
    m_home = nullptr;
    // The virtual clock is reset after the home is gone, so the advances made in
    // intervalFollowsTheClock do not shift later tests.
    vclock::reset();
}

QVariantMap tst_StkHoldCache::holdRow(int acctid, const QString& stkid, const QString& code,
                                      const QVariantMap& values)
{
    // avlqty defaults to holdqty, so a row without its own avlqty is fully available; key and
    // stopflag "F" are always set.
    QVariantMap row = TradeHome::holding(acctid, stkid, QStringLiteral("1"), code, values);
    row.insert(QStringLiteral("key"), TradeHome::holdKey(acctid, stkid));
    row.insert(QStringLiteral("stopflag"), QStringLiteral("F"));
    if (!row.contains(QStringLiteral("avlqty")))
        row.insert(QStringLiteral("avlqty"), row.value(QStringLiteral("holdqty")));
    return row;
}

QVariantMap tst_StkHoldCache::assetRow(int acctid, double floatprofit)
{
    return {{QStringLiteral("acctid"), acctid},
            {QStringLiteral("t1_avl"), 1000.0},
            {QStringLiteral("floatprofit"), floatprofit}};
}

// Each row holds 1000 shares bought for 9000. In the revalued rows marketvalue is 1000 times the
// price used, floatprofit is marketvalue − buycost, lastsurplus is marketvalue − profitcost and
// rate is lastsurplus / profitcost; in the first row that gives 10000, 10000 − 9000 = 1000, 10000
// − 9500 = 500 and 500 / 9500.
void tst_StkHoldCache::valuation_data()
{
    QTest::addColumn<double>("profitcost");
    QTest::addColumn<double>("costprice");
    QTest::addColumn<double>("last");
    QTest::addColumn<double>("preClose");
    QTest::addColumn<double>("marketvalue");
    QTest::addColumn<double>("floatprofit");
    QTest::addColumn<double>("lastsurplus");
    QTest::addColumn<double>("rate");
    // False only for the row without any price, where neither lastprice nor the asset total is
    // checked.
    QTest::addColumn<bool>("revalued");

    // 1000 shares bought for 9000.
    QTest::newRow("last price") << 9500.0 << 9.0 << 10.0 << 9.5 << 10000.0 << 1000.0 << 500.0
                                << 500.0 / 9500.0 << true;
    // With profitcost 0 the whole market value is surplus (10000 − 0), and the rate is 0 instead
    // of a division by zero.
    QTest::newRow("no profit cost, no rate")
        << 0.0 << 9.0 << 10.0 << 9.5 << 10000.0 << 1000.0 << 10000.0 << 0.0 << true;
    // A last price of 0 falls back to the previous close: 1000 × 9.8 = 9800, profit 9800 − 9000 =
    // 800, surplus 9800 − 9500 = 300.
    QTest::newRow("previous close without a last price")
        << 9500.0 << 9.0 << 0.0 << 9.8 << 9800.0 << 800.0 << 300.0 << 300.0 / 9500.0 << true;
    // With no quote price at all the cost price values the row: 1000 × 9.0 = 9000, profit 0,
    // surplus 9000 − 9500 = −500.
    QTest::newRow("cost price without any quote price")
        << 9500.0 << 9.0 << 0.0 << 0.0 << 9000.0 << 0.0 << -500.0 << -500.0 / 9500.0 << true;
    // Zero prices never value anything: the merge's figures stay.
    QTest::newRow("no price at all") << 9500.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << -9500.0 << 0.0 << false;
}

void tst_StkHoldCache::valuation()
{
    QFETCH(double, profitcost);
    QFETCH(double, costprice);
    QFETCH(double, last);
    QFETCH(double, preClose);
    QFETCH(double, marketvalue);
    QFETCH(double, floatprofit);
    QFETCH(double, lastsurplus);
    QFETCH(double, rate);
    QFETCH(bool, revalued);

    // The account's asset row starts at 0, so the QTRY on assetProfit below sees the cache's total
    // arrive.
    m_home->answer(m_home->asset(), {assetRow(5, 0)});
    // The bid marks the round: the quote columns are written whether or not a price is there.
    m_home->putQuote(TradeHome::quote('1', QStringLiteral("600001"), last, preClose, 7.77, 7.78));
    // The quote is already in place when this answer is merged; lastprice 0 in the row lets the
    // lastprice check tell a revalued row from a merged one.
    m_home->answer(m_home->hold(), {holdRow(5, QStringLiteral("S1"), QStringLiteral("600001"),
                                            {{QStringLiteral("holdqty"), 1000.0},
                                             {QStringLiteral("buycost"), 9000.0},
                                             {QStringLiteral("costprice"), costprice},
                                             {QStringLiteral("profitcost"), profitcost},
                                             {QStringLiteral("lastprice"), 0.0}})});
    // Polls until a round has written the bid; the plain comparisons after it do not wait and
    // depend on that round having finished.
    QTRY_COMPARE(held(5, QStringLiteral("S1"), "buyprice1").toDouble(), 7.77);
    QCOMPARE(held(5, QStringLiteral("S1"), "saleprice1").toDouble(), 7.78);
    QCOMPARE(held(5, QStringLiteral("S1"), "closeprice").toDouble(), preClose);

    QCOMPARE(held(5, QStringLiteral("S1"), "marketvalue").toDouble(), marketvalue);
    QCOMPARE(held(5, QStringLiteral("S1"), "floatprofit").toDouble(), floatprofit);
    QCOMPARE(held(5, QStringLiteral("S1"), "lastsurplus").toDouble(), lastsurplus);
    QCOMPARE(held(5, QStringLiteral("S1"), "floatprofitrate").toDouble(), rate);
    StkAcctHoldSum sum;
    // The sum is found for account 5, which has a holding, and not for account 6, which has none.
    QVERIFY(m_home->hold()->getAcctHoldSum(5, &sum));
    QCOMPARE(sum.acctId, 5);
    QCOMPARE(sum.marketValue, marketvalue);
    QCOMPARE(sum.floatProfit, floatprofit);
    QVERIFY(!m_home->hold()->getAcctHoldSum(6, &sum));
    if (revalued) {
        // lastprice is the price that was actually used: 10000 / 1000 = 10 for the last price, 9.8
        // for the previous close, 9.0 for the cost price.
        QCOMPARE(held(5, QStringLiteral("S1"), "lastprice").toDouble(), marketvalue / 1000.0);
        // The total reaches the asset cache asynchronously, hence the polling compare.
        QTRY_COMPARE(assetProfit(5), floatprofit);
    }
}

// Account 5: S1 is 1000 × 10 = 10000 with profit 10000 − 9000 = 1000, and S2 stays at its merged
// 100 × 20 = 2000 and profit 100, giving 12000 and 1100. Account 6: 200 × 10 = 2000 with profit
// 2000 − 1900 = 100.
void tst_StkHoldCache::accountsKeepTheirOwnTotals()
{
    m_home->answer(m_home->asset(), {assetRow(5, 0), assetRow(6, 0)});
    m_home->putQuote(TradeHome::quote('1', QStringLiteral("600001"), 10, 9));
    // Account 5 also holds a security without a quote: its part of the total stays as merged.
    m_home->answer(m_home->hold(), {holdRow(5, QStringLiteral("S1"), QStringLiteral("600001"),
                                            {{QStringLiteral("holdqty"), 1000.0},
                                             {QStringLiteral("buycost"), 9000.0},
                                             {QStringLiteral("profitcost"), 9000.0},
                                             {QStringLiteral("lastprice"), 9.0}}),
                                    holdRow(5, QStringLiteral("S2"), QStringLiteral("600002"),
                                            {{QStringLiteral("holdqty"), 100.0},
                                             {QStringLiteral("buycost"), 1900.0},
                                             {QStringLiteral("lastprice"), 20.0},
                                             {QStringLiteral("floatprofit"), 100.0}}),
                                    holdRow(6, QStringLiteral("S1"), QStringLiteral("600001"),
                                            {{QStringLiteral("holdqty"), 200.0},
                                             {QStringLiteral("buycost"), 1900.0},
                                             {QStringLiteral("profitcost"), 1900.0},
                                             {QStringLiteral("lastprice"), 9.0}})});
    QTRY_COMPARE(assetProfit(5), 1100.0);
    QTRY_COMPARE(assetProfit(6), 100.0);
    StkAcctHoldSum a5, a6;
    QVERIFY(m_home->hold()->getAcctHoldSum(5, &a5));
    QVERIFY(m_home->hold()->getAcctHoldSum(6, &a6));
    QCOMPARE(a5.marketValue, 12000.0);
    QCOMPARE(a5.floatProfit, 1100.0);
    QCOMPARE(a6.marketValue, 2000.0);
    QCOMPARE(a6.floatProfit, 100.0);
    QCOMPARE(held(6, QStringLiteral("S1"), "lastprice").toDouble(), 10.0);

    // A record a listener still holds keeps its values when the next round reports the row.
    const QString key6 = TradeHome::holdKey(6, QStringLiteral("S1"));
    // Waits for the report showing lastprice 10 before copying it, so held6 holds the first
    // round's values for the check at the end.
    QTRY_COMPARE(lastRecord(key6, 8).value(QStringLiteral("lastprice")).toDouble(), 10.0);
    const QVariantMap held6 = lastRecord(key6, 8);

    // The next quote moves each account by its own difference.
    m_home->putQuote(TradeHome::quote('1', QStringLiteral("600001"), 11, 9));
    // Wakes the thread for a round now, instead of leaving the new quote to the interval.
    m_home->hold()->recalculateProfit();
    // Moving from 10 to 11 adds 1000 × 1 to account 5 (1100 → 2100, market 11000 + 2000 = 13000)
    // and 200 × 1 to account 6 (100 → 300, market 2200).
    QTRY_COMPARE(assetProfit(5), 2100.0);
    QTRY_COMPARE(assetProfit(6), 300.0);
    QVERIFY(m_home->hold()->getAcctHoldSum(5, &a5));
    QVERIFY(m_home->hold()->getAcctHoldSum(6, &a6));
    QCOMPARE(a5.marketValue, 13000.0);
    QCOMPARE(a6.marketValue, 2200.0);

    // Every revalued row was reported with its differences; the holding without a quote was not.
    QTRY_COMPARE(lastRecord(key6, 8).value(QStringLiteral("lastsurplus")).toDouble(), 300.0);
    const QVariantMap r6 = lastRecord(key6, 8);
    // A revaluation report is an update 'U' of class @stkhold that carries the account id.
    QCOMPARE(r6.value(QStringLiteral("Action")).toInt(), int('U'));
    QCOMPARE(r6.value(QStringLiteral("DataClass")).toString(), QStringLiteral("@stkhold"));
    QCOMPARE(r6.value(QStringLiteral("acctid")).toInt(), 6);
    QCOMPARE(r6.value(QStringLiteral("lastprice")).toDouble(), 11.0);
    QCOMPARE(r6.value(QStringLiteral("marketvaluediff")).toDouble(), 200.0);
    QCOMPARE(r6.value(QStringLiteral("floatprofitdiff")).toDouble(), 200.0);
    QCOMPARE(r6.value(QStringLiteral("lastsurplusdiff")).toDouble(), 200.0);
    // S2 has no quote, so no revaluation record exists for it at all.
    QVERIFY(lastRecord(TradeHome::holdKey(5, QStringLiteral("S2")), 8).isEmpty());
    QCOMPARE(held6.value(QStringLiteral("lastprice")).toDouble(), 10.0);
    QCOMPARE(held6.value(QStringLiteral("marketvalue")).toDouble(), 2000.0);
}

void tst_StkHoldCache::suspensionFlag()
{
    // A security master row; stopflag carries the suspension flag under test.
    auto security = [](const QString& stkid, const QString& code, const QString& stop) {
        return QVariantMap{{QStringLiteral("stkid"), stkid},
                           {QStringLiteral("market"), QStringLiteral("1")},
                           {QStringLiteral("stkcode"), code},
                           {QStringLiteral("stkname"), code},
                           {QStringLiteral("stktype"), QStringLiteral("A")},
                           {QStringLiteral("stopflag"), stop},
                           {QStringLiteral("timestamp"), 1}};
    };
    // Only S1 is in the security master, so S9 below is a security it does not know.
    m_home->answer(m_home->mgr()->stockCache(),
                   {security(QStringLiteral("S1"), QStringLiteral("600001"), QStringLiteral("T"))});
    // The back-end's own flags are replaced by the security master's, "F" for what it does not know.
    QVariantMap unknown = holdRow(5, QStringLiteral("S9"), QStringLiteral("600009"), {{"holdqty", 100.0}});
    // The back-end's own "T" for S9 overrides the "F" that holdRow set, so the "F" read below can
    // only come from the merge.
    unknown.insert(QStringLiteral("stopflag"), QStringLiteral("T"));
    m_home->answer(m_home->hold(), {holdRow(5, QStringLiteral("S1"), QStringLiteral("600001"),
                                            {{"holdqty", 100.0}, {"buycost", 900.0}, {"lastprice", 9.0}}),
                                    unknown});
    QCOMPARE(held(5, QStringLiteral("S1"), "stopflag").toString(), QStringLiteral("T"));
    QCOMPARE(held(5, QStringLiteral("S9"), "stopflag").toString(), QStringLiteral("F"));

    // A revaluing quote carries the flag as the quote service has it.
    VQuotData q = TradeHome::quote('1', QStringLiteral("600001"), 10, 9);
    // The quote says 'F' while the master says "T", so a change in stopflag shows the value came
    // from the quote.
    q.suspend = 'F';
    m_home->putQuote(q);
    m_home->hold()->recalculateProfit();
    QTRY_COMPARE(held(5, QStringLiteral("S1"), "stopflag").toString(), QStringLiteral("F"));
    // 100 shares × 10 = 1000.
    QCOMPARE(held(5, QStringLiteral("S1"), "marketvalue").toDouble(), 1000.0);
    QTRY_COMPARE(lastRecord(TradeHome::holdKey(5, QStringLiteral("S1")), 8).value(QStringLiteral("stopflag")),
                 QVariant(QStringLiteral("F")));
}

// The interval starts at 5000; 3000 is not taken and leaves it at 5000, while 60000 is taken.
void tst_StkHoldCache::intervalFollowsTheClock()
{
    StkHoldCache* hold = m_home->hold();
    QCOMPARE(hold->calcProfitLossInterval(), 5000); // the delivered "CalcProfitLossInterval"
    hold->setCalcProfitLossInterval(3000);
    QCOMPARE(hold->calcProfitLossInterval(), 5000);
    hold->setCalcProfitLossInterval(60000);
    QCOMPARE(hold->calcProfitLossInterval(), 60000);

    m_home->putQuote(TradeHome::quote('1', QStringLiteral("600001"), 10, 9));
    m_home->answer(hold, {holdRow(5, QStringLiteral("S1"), QStringLiteral("600001"),
                                  {{"holdqty", 100.0}, {"buycost", 900.0}, {"lastprice", 9.0}})});
    QTRY_COMPARE(held(5, QStringLiteral("S1"), "lastprice").toDouble(), 10.0); // the merge wakes the thread

    // Nobody wakes it now: the next round comes when the clock has run the interval.
    m_home->putQuote(TradeHome::quote('1', QStringLiteral("600001"), 12, 9));
    // Each poll advances the virtual clock by 10000 before it reads, so the 60000 interval has run
    // after six polls; the QTRY timeout ends the loop if no round comes.
    QTRY_VERIFY((vclock::advance(10000), held(5, QStringLiteral("S1"), "lastprice").toDouble() == 12.0));
    // 100 × 12 − 900 = 300.
    QCOMPARE(held(5, QStringLiteral("S1"), "floatprofit").toDouble(), 300.0);
}

void tst_StkHoldCache::threadRestartsAndStops()
{
    StkHoldCache* hold = m_home->hold();
    // The thread is a child of the hold cache; the QPointer becomes null when that object is
    // destroyed, which the next check relies on.
    QPointer<TStkCalcProfitLossThrd> first = hold->findChild<TStkCalcProfitLossThrd*>();
    QVERIFY(first);
    QTRY_VERIFY(first->isRunning());

    // An end nobody asked for: a new thread takes over.
    first->stoped();
    // First the old thread object must be gone, then a new child must be found and running.
    QTRY_VERIFY(!first);
    QTRY_VERIFY(hold->findChild<TStkCalcProfitLossThrd*>() &&
                hold->findChild<TStkCalcProfitLossThrd*>()->isRunning());
    m_home->putQuote(TradeHome::quote('1', QStringLiteral("600001"), 10, 9));
    m_home->answer(hold, {holdRow(5, QStringLiteral("S1"), QStringLiteral("600001"),
                                  {{"holdqty", 100.0}, {"buycost", 900.0}, {"lastprice", 9.0}})});
    QTRY_COMPARE(held(5, QStringLiteral("S1"), "lastprice").toDouble(), 10.0);

    // Asked to stop, it stays stopped.
    hold->unsubscribeQuot();
    // Unsubscribing removes the thread at once; processEvents gives any queued restart a chance to
    // run, and the second check shows none came.
    QVERIFY(!hold->findChild<TStkCalcProfitLossThrd*>());
    QCoreApplication::processEvents();
    QVERIFY(!hold->findChild<TStkCalcProfitLossThrd*>());
    hold->subscribeQuot();
    QVERIFY(hold->findChild<TStkCalcProfitLossThrd*>());

    // Without automatic profit/loss nothing subscribes.
    m_home->mgr()->setAutoCalcProfitLoss(false);
    QVERIFY(!hold->findChild<TStkCalcProfitLossThrd*>());
    hold->subscribeQuot();
    QVERIFY(!hold->findChild<TStkCalcProfitLossThrd*>());
    m_home->mgr()->setAutoCalcProfitLoss(true);
    m_home->mgr()->subscribeQuot();
    QVERIFY(hold->findChild<TStkCalcProfitLossThrd*>());

    // Clearing the caches stops it for good.
    m_home->mgr()->clearCacheData();
    QVERIFY(!hold->findChild<TStkCalcProfitLossThrd*>());
    QCoreApplication::processEvents();
    QVERIFY(!hold->findChild<TStkCalcProfitLossThrd*>());
    StkAcctHoldSum sum;
    QVERIFY(!hold->getAcctHoldSum(5, &sum));
}

void tst_StkHoldCache::pushedChanges_data()
{
    QTest::addColumn<QList<QVariantMap>>("pushes");
    QTest::addColumn<QVariantMap>("expected");

    // updateflag 0 adds the *chg values to the holding; matchprice is matchamt / matchqty, or 10
    // when nothing matched, which avoids a division by zero.
    auto change = [](double q, double c, double a, double mq = 0, double ma = 0) {
        return QVariantMap{{"updateflag", 0},
                           {"holdqtychg", q},
                           {"costchg", c},
                           {"avlqtychg", a},
                           {"matchqty", mq},
                           {"matchamt", ma},
                           {"matchprice", mq > 0 ? ma / mq : 10.0}};
    };
    const QVariantMap buy = change(1000, 10000, 0);
    const QVariantMap settled = change(1000, 10000, 1000); // bought and available

    // Cost price 10000 / 1000 = 10; nothing is available yet, since avlqtychg is 0.
    QTest::newRow("buy opens a holding")
        << QList<QVariantMap>{buy}
        << QVariantMap{{"holdqty", 1000.0}, {"avlqty", 0.0},         {"buycost", 10000.0},
                       {"costprice", 10.0}, {"profitcost", 10000.0}, {"profitcostprice", 10.0},
                       {"upfsurplus", 0.0}};
    // (10000 + 12000) / 2000 = 11.
    QTest::newRow("second buy averages the cost")
        << QList<QVariantMap>{buy, change(1000, 12000, 0)}
        << QVariantMap{{"holdqty", 2000.0}, {"buycost", 22000.0}, {"costprice", 11.0}, {"upfsurplus", 0.0}};
    // 400 of the settled 1000 are frozen (avl −400) and then sold for 4800: 600 shares and a cost
    // of 6000 remain, and the gain is 4800 − 400 × 10 = 800.
    QTest::newRow("partial sale keeps the cost price")
        << QList<QVariantMap>{settled, change(0, 0, -400), change(-400, -4000, 0, 400, 4800)}
        << QVariantMap{{"holdqty", 600.0},  {"avlqty", 600.0},      {"buycost", 6000.0},
                       {"costprice", 10.0}, {"profitcost", 6000.0}, {"upfsurplus", 800.0}};
    // Realised profit is the proceeds less the cost the sold shares had, also for the last ones.
    QTest::newRow("full sale books only the gain")
        << QList<QVariantMap>{settled, change(0, 0, -1000), change(-1000, -10000, 0, 1000, 12000)}
        << QVariantMap{{"holdqty", 0.0},       {"avlqty", 0.0},     {"buycost", 0.0},
                       {"costprice", 0.0},     {"profitcost", 0.0}, {"profitcostprice", 0.0},
                       {"upfsurplus", 2000.0}, {"marketvalue", 0.0}};
    // 1000 are frozen, 300 sell for 3300 (a gain of 3300 − 3000 = 300) and the 700 left unsold are
    // made available again.
    QTest::newRow("cancel releases the rest")
        << QList<QVariantMap>{settled, change(0, 0, -1000), change(-300, -3000, 0, 300, 3300),
                              change(0, 0, 700)}
        << QVariantMap{{"holdqty", 700.0}, {"avlqty", 700.0}, {"buycost", 7000.0}, {"upfsurplus", 300.0}};
    // Selling 1500 of 1000 shares leaves 0 shares and 0 available, not negative amounts.
    QTest::newRow("quantities never go below 0")
        << QList<QVariantMap>{settled, change(0, 0, -1500), change(-1500, -15000, 0, 1500, 18000)}
        << QVariantMap{{"holdqty", 0.0}, {"avlqty", 0.0}, {"costprice", 0.0}, {"marketvalue", 0.0}};
    // updateflag 1 sets the values outright, replacing the 1000 shares the first push bought: cost
    // price 5500 / 500 = 11.
    QVariantMap replace{{"updateflag", 1}, {"holdqtychg", 500.0}, {"costchg", 5500.0}, {"avlqtychg", 300.0}};
    QTest::newRow("replacing values")
        << QList<QVariantMap>{buy, replace}
        << QVariantMap{{"holdqty", 500.0},  {"avlqty", 300.0},      {"buycost", 5500.0},
                       {"costprice", 11.0}, {"profitcost", 5500.0}, {"profitcostprice", 11.0},
                       {"upfsurplus", 0.0}};
    // The change arrives for a holding the cache does not have, so the row is created from the
    // pushed record alone.
    QTest::newRow("sale of a holding the cache never had")
        << QList<QVariantMap>{change(-200, -2000, 0, 200, 2400)}
        << QVariantMap{{"holdqty", 0.0},
                       {"avlqty", 0.0},
                       {"buycost", 0.0},
                       {"costprice", 0.0},
                       {"upfsurplus", 400.0}};
}

// Each push goes through the manager's updateCache as a Source 7 'U' record; the cache echoes one
// record per push, and the first of them is an 'A' because the row did not exist yet.
void tst_StkHoldCache::pushedChanges()
{
    QFETCH(QList<QVariantMap>, pushes);
    QFETCH(QVariantMap, expected);

    // A starting floatprofit of −1 makes the final assetProfit check show that the cache wrote its
    // own total.
    m_home->answer(m_home->asset(), {assetRow(5, -1)});
    // A last price of 12 values every row at 12 whatever the pushes did.
    m_home->putQuote(TradeHome::quote('1', QStringLiteral("600001"), 12, 11.5, 11.99, 12.01));
    const QString key = TradeHome::holdKey(5, QStringLiteral("S1"));
    // The row is taken by value, so the data rows stay as they are while each one is wrapped.
    for (QVariantMap row : qAsConst(pushes)) {
        row = TradeHome::holding(5, QStringLiteral("S1"), QStringLiteral("1"), QStringLiteral("600001"), row);
        row.insert(QStringLiteral("DataClass"), QStringLiteral("@stkhold"));
        row.insert(QStringLiteral("DataKey"), key);
        row.insert(QStringLiteral("Source"), 7);
        row.insert(QStringLiteral("Action"), int('U'));
        QVERIFY(m_home->mgr()->updateCache(QStringLiteral("@stkhold"), &row));
    }
    auto pushedRecords = [this] {
        QList<QVariantMap> out;
        for (const ChangeList& batch : qAsConst(m_home->holdRec.batches)) {
            for (const QVariantMap& r : batch) {
                if (r.value(QStringLiteral("Source")).toInt() == 7)
                    out << r;
            }
        }
        return out;
    };
    // Waits until every push has been echoed, one record each.
    QTRY_COMPARE(pushedRecords().size(), pushes.size());
    const QList<QVariantMap> records = pushedRecords();
    QCOMPARE(records.first().value(QStringLiteral("Action")).toInt(), int('A'));
    QCOMPARE(records.first().value(QStringLiteral("DataKey")).toString(), key);
    QCOMPARE(records.first().value(QStringLiteral("stkcode")).toString(), QStringLiteral("600001"));
    if (records.size() > 1)
        QCOMPARE(records.last().value(QStringLiteral("Action")).toInt(), int('U'));

    // Each expected field must match within 1e-6; when the newest echoed record carries that
    // field, it must equal the cached value.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        QVERIFY2(qAbs(TradeHome::value(m_home->hold(), key, it.key()).toDouble() - it.value().toDouble()) <
                     1e-6,
                 qPrintable(QStringLiteral("%1 = %2, expected %3")
                                .arg(it.key())
                                .arg(TradeHome::value(m_home->hold(), key, it.key()).toDouble())
                                .arg(it.value().toDouble())));
        if (records.last().contains(it.key()))
            QCOMPARE(records.last().value(it.key()).toDouble(),
                     TradeHome::value(m_home->hold(), key, it.key()).toDouble());
    }
    // Whatever the change, the row is valued at the quote and the totals follow it.
    const double hold = TradeHome::value(m_home->hold(), key, QStringLiteral("holdqty")).toDouble();
    const double buycost = TradeHome::value(m_home->hold(), key, QStringLiteral("buycost")).toDouble();
    const double floatprofit =
        TradeHome::value(m_home->hold(), key, QStringLiteral("floatprofit")).toDouble();
    // Even a fully sold row has lastprice 12; its market value is 0 × 12 = 0.
    QCOMPARE(TradeHome::value(m_home->hold(), key, QStringLiteral("lastprice")).toDouble(), 12.0);
    QCOMPARE(TradeHome::value(m_home->hold(), key, QStringLiteral("marketvalue")).toDouble(), hold * 12);
    // For the second buy: 2000 × 12 − 22000 = 2000.
    QVERIFY(qAbs(floatprofit - (hold * 12 - buycost)) < 1e-6);
    StkAcctHoldSum sum;
    QVERIFY(m_home->hold()->getAcctHoldSum(5, &sum));
    QCOMPARE(sum.floatProfit, floatprofit);
    QCOMPARE(sum.marketValue, hold * 12);
    QTRY_COMPARE(assetProfit(5), floatprofit);
}

void tst_StkHoldCache::foreignCostPriceIsConvertedOnce_data()
{
    // How the Hong Kong holding (market "2", 1,000 shares, buy cost 9,180 RMB at rate 0.918)
    // reaches the cache: answer rows carry cost prices in the security's currency, pushed changes
    // carry RMB amounts.
    QTest::addColumn<QList<QVariantMap>>("answers"); // merged before the pushes
    QTest::addColumn<bool>("incremental");           // the answers merged as an incremental refresh
    QTest::addColumn<QList<QVariantMap>>("pushes");

    // Cost price 10 in Hong Kong money follows from 9180 / 1000 / 0.918.
    const QVariantMap full{{"holdqty", 1000.0}, {"avlqty", 1000.0},     {"buycost", 9180.0},
                           {"costprice", 10.0}, {"profitcost", 9180.0}, {"profitcostprice", 10.0},
                           {"lastprice", 0.0}};
    const QVariantMap half{{"holdqty", 500.0},  {"avlqty", 500.0},      {"buycost", 4590.0},
                           {"costprice", 10.0}, {"profitcost", 4590.0}, {"profitcostprice", 10.0},
                           {"lastprice", 0.0}};
    // The available quantity changes by the same amount as the held one.
    auto push = [](int updateflag, double q, double c) {
        return QVariantMap{{"updateflag", updateflag}, {"holdqtychg", q}, {"costchg", c}, {"avlqtychg", q}};
    };
    QTest::newRow("full answer") << QList<QVariantMap>{full} << false << QList<QVariantMap>{};
    QTest::newRow("incremental answer") << QList<QVariantMap>{full} << true << QList<QVariantMap>{};
    QTest::newRow("pushed new holding")
        << QList<QVariantMap>{} << false << QList<QVariantMap>{push(0, 1000, 9180)};
    // Half the holding is answered and the other 500 shares for 4590 are pushed on top, reaching
    // 1000 shares for 9180.
    QTest::newRow("pushed increment")
        << QList<QVariantMap>{half} << false << QList<QVariantMap>{push(0, 500, 4590)};
    // updateflag 1 sets 1000 and 9180 outright over the answered half.
    QTest::newRow("pushed replacement")
        << QList<QVariantMap>{half} << false << QList<QVariantMap>{push(1, 1000, 9180)};
}

void tst_StkHoldCache::foreignCostPriceIsConvertedOnce()
{
    QFETCH(QList<QVariantMap>, answers);
    QFETCH(bool, incremental);
    QFETCH(QList<QVariantMap>, pushes);

    // The expected cost price of 10 is 9180 / 1000 / 0.918, so 0.918 is the rate these conversions
    // use.
    m_home->mgr()->setRMBRate(QStringLiteral("2"), 0.912, 0.918);
    const QString key = TradeHome::holdKey(5, QStringLiteral("H1"));
    auto hkRow = [&key](const QVariantMap& values) {
        QVariantMap row =
            TradeHome::holding(5, QStringLiteral("H1"), QStringLiteral("2"), QStringLiteral("00700"), values);
        row.insert(QStringLiteral("key"), key);
        row.insert(QStringLiteral("stopflag"), QStringLiteral("F"));
        return row;
    };
    // An incremental refresh: the request carries parameters (it is sent nowhere here).
    auto turnIncremental = [this] {
        const QMap<QString, QVariant> params{{QStringLiteral("acctids"), QStringLiteral("6")}};
        // Refreshing with an acctids parameter marks the next hold answer as an incremental one.
        m_home->hold()->refreshCache(&params);
    };

    m_home->answer(m_home->asset(), {assetRow(5, 0), assetRow(6, 0)});
    QList<QVariantMap> rows;
    for (const QVariantMap& values : qAsConst(answers))
        rows << hkRow(values);
    // The refresh has to come before the answer, so that the answer is merged as incremental.
    if (incremental)
        turnIncremental();
    m_home->answer(m_home->hold(), rows);
    for (QVariantMap row : qAsConst(pushes)) {
        row = hkRow(row);
        row.insert(QStringLiteral("DataClass"), QStringLiteral("@stkhold"));
        row.insert(QStringLiteral("DataKey"), key);
        row.insert(QStringLiteral("Source"), 7);
        row.insert(QStringLiteral("Action"), int('U'));
        QVERIFY(m_home->mgr()->updateCache(QStringLiteral("@stkhold"), &row));
    }
    // Every data row ends at 1000 shares, whether they came from answers, pushes or both.
    QTRY_COMPARE(TradeHome::value(m_home->hold(), key, QStringLiteral("holdqty")).toDouble(), 1000.0);

    auto near = [](double a, double b) { return qAbs(a - b) < 1e-6; };
    // Later incremental refreshes for another account re-index every row; none may move the price.
    for (int round = 0; round < 4; ++round) {
        if (round > 0) {
            turnIncremental();
            m_home->answer(m_home->hold(), {holdRow(6, QStringLiteral("S1"), QStringLiteral("600001"),
                                                    {{QStringLiteral("holdqty"), 100.0 * round},
                                                     {QStringLiteral("buycost"), 1000.0 * round},
                                                     {QStringLiteral("costprice"), 10.0}})});
        }
        const double costprice =
            TradeHome::value(m_home->hold(), key, QStringLiteral("costprice")).toDouble();
        const double pcp =
            TradeHome::value(m_home->hold(), key, QStringLiteral("profitcostprice")).toDouble();
        QVERIFY2(near(costprice, 10.0),
                 qPrintable(QStringLiteral("round %1: costprice %2").arg(round).arg(costprice)));
        QVERIFY2(near(pcp, 10.0),
                 qPrintable(QStringLiteral("round %1: profitcostprice %2").arg(round).arg(pcp)));
        // The RMB buy cost stays 9180 through every round.
        QCOMPARE(TradeHome::value(m_home->hold(), key, QStringLiteral("buycost")).toDouble(), 9180.0);
    }
}

QTEST_MAIN(tst_StkHoldCache)
#include "tst_stkholdcache.moc"
