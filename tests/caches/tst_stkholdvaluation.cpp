/*
 * Calls the stkvalue valuation functions directly, with no caches or threads. applyChange folds a
 * pushed HoldingChange into a known Holding, given its old cost price and a currency rate.
 * newHolding builds a Holding from a change for a holding the cache lacked, using a given price.
 * costPrice gives buyCost / hold / rate, and 0 when nothing is held. valuationPrice picks the last
 * price, else the previous close (both passed through quotePrice), else the cost.
 */
#include "caches/stkholdvaluation.h"
#include "quot/vquotmgr.h"

#include <QtTest>

#include <limits>

using namespace stkvalue;

// Registering both structs lets them be used as QTest data columns.
Q_DECLARE_METATYPE(stkvalue::Holding)
Q_DECLARE_METATYPE(stkvalue::HoldingChange)

// The valuation arithmetic of stock holdings on its own: the cases where a slip books money
// wrongly (full sales, unseen holdings, replacements, foreign currencies, missing prices).
class tst_StkHoldValuation : public QObject
{
    Q_OBJECT

private slots:
    void pushedChange_data();
    void pushedChange();
    void prices_data();
    void prices();
};

namespace {

// realised defaults to 0, so most rows state only quantities and costs.
Holding holding(double hold, double avl, double buyCost, double profitCost, double realised = 0)
{
    Holding h;
    h.hold = hold;
    h.avl = avl;
    h.buyCost = buyCost;
    h.profitCost = profitCost;
    h.realised = realised;
    return h;
}

// updateflag 0 adds the amounts and 1 replaces them; with no match the matched quantity and amount
// stay 0.
HoldingChange change(int flag, double qty, double cost, double avl, double matchQty = 0, double matchAmt = 0)
{
    HoldingChange c;
    c.updateflag = flag;
    c.qty = qty;
    c.cost = cost;
    c.avl = avl;
    c.matchQty = matchQty;
    c.matchAmt = matchAmt;
    return c;
}

} // namespace

void tst_StkHoldValuation::pushedChange_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<Holding>("old");
    QTest::addColumn<double>("oldCostPrice");
    QTest::addColumn<HoldingChange>("change");
    QTest::addColumn<double>("price"); // for a holding the cache did not have
    QTest::addColumn<double>("rate");
    QTest::addColumn<Holding>("expected");
    QTest::addColumn<double>("costPrice");

    QTest::newRow("buy adds to quantity and costs")
        << true << holding(1000, 1000, 10000, 10000) << 10.0 << change(0, 500, 6000, 0) << 0.0 << 1.0
        << holding(1500, 1000, 16000, 16000) << 16000.0 / 1500;
    // The sold shares leave at the cost price they had, not at the new (zero) one.
    QTest::newRow("full sale books only the gain")
        << true << holding(1000, 1000, 10000, 10000) << 10.0 << change(0, -1000, -10000, -1000, 1000, 12000)
        << 0.0 << 1.0 << holding(0, 0, 0, 0, 2000) << 0.0;
    // Selling 300 of 100 stops at 0 shares; the cost goes to 1000 − 3000 = −2000, and the gain is
    // 3300 − 300 × 10 = 300.
    QTest::newRow("sale of more than held stops at zero")
        << true << holding(100, 100, 1000, 1000) << 10.0 << change(0, -300, -3000, -300, 300, 3300) << 0.0
        << 1.0 << holding(0, 0, -2000, -2000, 300) << 0.0;
    // With nothing held, 100 shares matched for 900 are charged at the old cost price 8: 900 − 800
    // = 100, which adds to the 50 already realised to make 150.
    QTest::newRow("sale without held shares uses the cost price")
        << true << holding(0, 0, 0, 0, 50) << 8.0 << change(0, 0, 0, 0, 100, 900) << 0.0 << 1.0
        << holding(0, 0, 0, 0, 150) << 0.0;
    // 1,000 Hong Kong shares bought for 9,180 RMB at 0.918: cost price 10 in the security's money.
    QTest::newRow("foreign sale at the converted cost price")
        << true << holding(1000, 1000, 9180, 9180) << 10.0 << change(0, -400, -3672, -400, 400, 4400) << 0.0
        << 0.918 << holding(600, 600, 5508, 5508, 400) << 10.0;
    // The gap of 10000 − 9000 = 1000 is kept, giving 8500 − 1000 = 7500; available 900 is cut to
    // the new 800 held, and realised 70 stays.
    QTest::newRow("replacement keeps the profit cost's distance")
        << true << holding(1000, 1000, 10000, 9000, 70) << 10.0 << change(1, 800, 8500, 900) << 0.0 << 1.0
        << holding(800, 800, 8500, 7500, 70) << 8500.0 / 800;
    // A price of 9.18 at rate 0.918 gives a cost price of 10.
    QTest::newRow("unseen holding bought") << false << Holding() << 0.0 << change(0, 1000, 9180, 1000) << 9.18
                                           << 0.918 << holding(1000, 1000, 9180, 9180) << 10.0;
    // 1200 − 100 × 11 = 100, using the given price.
    QTest::newRow("unseen shares sold at the match price")
        << false << Holding() << 0.0 << change(0, 0, 0, 0, 100, 1200) << 11.0 << 1.0
        << holding(0, 0, 0, 0, 100) << 0.0;
    // Available 500 is cut to the 200 held, and the match of 100 for 1200 books nothing.
    QTest::newRow("unseen holding replaced realises nothing")
        << false << Holding() << 0.0 << change(1, 200, 2000, 500, 100, 1200) << 10.0 << 1.0
        << holding(200, 200, 2000, 2000, 0) << 10.0;
}

void tst_StkHoldValuation::pushedChange()
{
    QFETCH(bool, known);
    QFETCH(Holding, old);
    QFETCH(double, oldCostPrice);
    QFETCH(HoldingChange, change);
    QFETCH(double, price);
    QFETCH(double, rate);
    QFETCH(Holding, expected);
    QFETCH(double, costPrice);

    const Holding next =
        known ? applyChange(old, oldCostPrice, change, rate) : newHolding(change, price, rate);
    QCOMPARE(next.hold, expected.hold);
    QCOMPARE(next.avl, expected.avl);
    QCOMPARE(next.buyCost, expected.buyCost);
    QCOMPARE(next.profitCost, expected.profitCost);
    QCOMPARE(next.realised + 1.0, expected.realised + 1.0); // near zero, as money is compared
    // Computed from the new quantity and cost with the row's rate, with the same shift by 1.
    QCOMPARE(stkvalue::costPrice(next.buyCost, next.hold, rate) + 1.0, costPrice + 1.0);
}

void tst_StkHoldValuation::prices_data()
{
    QTest::addColumn<double>("last");
    QTest::addColumn<double>("preClose");
    QTest::addColumn<double>("cost");
    QTest::addColumn<double>("expected");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("last price") << 10.5 << 10.0 << 8.0 << 10.5;
    QTest::newRow("no trade yet: previous close") << 0.0 << 10.0 << 8.0 << 10.0;
    QTest::newRow("no quote: cost price") << 0.0 << 0.0 << 8.0 << 8.0;
    QTest::newRow("nothing") << 0.0 << 0.0 << 0.0 << 0.0;
    // The no-price mark is treated as a missing last price, so the previous close is used.
    QTest::newRow("no-price mark") << kNoPrice << 10.0 << 8.0 << 10.0;
    // NaN for both quote values falls back to the cost.
    QTest::newRow("not a number") << nan << nan << 8.0 << 8.0;
}

void tst_StkHoldValuation::prices()
{
    QFETCH(double, last);
    QFETCH(double, preClose);
    QFETCH(double, cost);
    QFETCH(double, expected);
    QCOMPARE(valuationPrice(quotePrice(last), quotePrice(preClose), cost), expected);
}

QTEST_GUILESS_MAIN(tst_StkHoldValuation)
#include "tst_stkholdvaluation.moc"
