/*
 * Exercises the stock asset cache held by a TradeHome. Pushed @stkasset rows from different
 * sources change the floating profit or available balances of known accounts. A refresh answer
 * takes an account's floating profit from the holdings cache when it has holdings, and the
 * auto-refresh timer reads its interval from the sysparam table. init and cleanup build and delete
 * a fresh TradeHome around each test, so every test starts from its own cache state, and
 * pushedRows waits on a marker row because pushes are merged later.
 */
#include "data/vsystemdb.h"
#include "tradefixture.h"

#include <QTimer>
#include <QtTest>

// The stock asset cache: pushed floating profit and cash movements, the holdings' totals taking
// over after a refresh, and the periodic refresh it configures.
class tst_StkAssetCache : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void pushedRows_data();
    void pushedRows();
    void refreshTakesTheHoldingsProfit();
    void periodicRefresh_data();
    void periodicRefresh();

private:
    double field(int acctid, const char* name) const
    {
        return TradeHome::value(m_home->asset(), acctid, QLatin1String(name)).toDouble();
    }

    TradeHome* m_home = nullptr;
};

void tst_StkAssetCache::init()
{
    m_home = new TradeHome;
    QVERIFY(m_home->asset());
}

void tst_StkAssetCache::cleanup()
{
    delete m_home;
    m_home = nullptr;
}

void tst_StkAssetCache::pushedRows_data()
{
    QTest::addColumn<QVariantMap>("row");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<double>("floatprofit");
    QTest::addColumn<double>("t1");
    QTest::addColumn<double>("t2");

    // Every data row starts from this header; with() adds fields on top of it or overwrites them.
    const QVariantMap header{{"DataClass", "@stkasset"}, {"DataKey", 5}, {"Action", int('U')}};
    auto with = [&header](const QVariantMap& values) {
        QVariantMap row = header;
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            row.insert(it.key(), it.value());
        return row;
    };
    // Account 5 starts with floating profit 1, 1000 available and 200 available for Hong Kong.
    QTest::newRow("holdings total") << with({{"Source", 8}, {"acctid", 5}, {"floatprofit", 12.5}}) << true
                                    << 12.5 << 1000.0 << 200.0;
    // avlbalchg is applied as a change: 1000 - 100 = 900 on t1_avl, and a t2 change of 0 leaves
    // 200.
    QTest::newRow("trading cash")
        << with({{"Source", 2}, {"acctid", 5}, {"avlbalchg", -100.0}, {"t2avlbalchg", 0.0}}) << true << 1.0
        << 900.0 << 200.0;
    // 1000 + 50 = 1050 and 200 + 20 = 220.
    QTest::newRow("deposits")
        << with({{"Source", 4}, {"acctid", 5}, {"avlbalchg", 50.0}, {"t2avlbalchg", 20.0}}) << true << 1.0
        << 1050.0 << 220.0;
    // Counted as applied because a change record is reported, though no value moves.
    QTest::newRow("other source changes nothing")
        << with({{"Source", 3}, {"acctid", 5}, {"floatprofit", 99.0}, {"avlbalchg", 99.0}}) << true << 1.0
        << 1000.0 << 200.0;
    // Account 9 has no row, and none is created, so the dataset stays at two rows.
    QTest::newRow("unknown account is not added")
        << with({{"Source", 8}, {"acctid", 9}, {"floatprofit", 12.5}}) << false << 1.0 << 1000.0 << 200.0;
    QTest::newRow("another cache's row") << QVariantMap{{"DataClass", "@fthold"},
                                                        {"DataKey", 5},
                                                        {"Source", 8},
                                                        {"acctid", 5},
                                                        {"floatprofit", 3.0}}
                                         << false << 1.0 << 1000.0 << 200.0;
    // Without an acctid the row is not applied.
    QTest::newRow("header only") << with({{"Source", 8}}) << false << 1.0 << 1000.0 << 200.0;
}

void tst_StkAssetCache::pushedRows()
{
    QFETCH(QVariantMap, row);
    QFETCH(bool, applied);
    QFETCH(double, floatprofit);
    QFETCH(double, t1);
    QFETCH(double, t2);

    // Every data row starts from these two accounts; account 6 has no t2_avl.
    m_home->answer(m_home->asset(),
                   {{{"acctid", 5}, {"t1_avl", 1000.0}, {"t2_avl", 200.0}, {"floatprofit", 1.0}},
                    {{"acctid", 6}, {"t1_avl", 10.0}, {"floatprofit", 2.0}}});
    const int before = m_home->assetRec.batches.size();
    QVERIFY(m_home->mgr()->updateCache(QStringLiteral("@stkasset"), &row));
    // A marker pushed behind it tells when the row has been handled.
    const QVariantMap marker{
        {"DataClass", "@stkasset"}, {"DataKey", 6}, {"Source", 8}, {"acctid", 6}, {"floatprofit", 7.0}};
    QVERIFY(m_home->mgr()->updateCache(QStringLiteral("@stkasset"), &marker));
    QTRY_COMPARE(field(6, "floatprofit"), 7.0);
    // An applied row adds its own batch before the marker's, so two new batches are expected,
    // otherwise one.
    QTRY_COMPARE(m_home->assetRec.batches.size(), before + (applied ? 2 : 1));

    QCOMPARE(m_home->asset()->dataset()->recordCount(), 2);
    QCOMPARE(field(5, "floatprofit"), floatprofit);
    QCOMPARE(field(5, "t1_avl"), t1);
    QCOMPARE(field(5, "t2_avl"), t2);
    if (applied) {
        // The first record of the first new batch belongs to the tested row.
        const QVariantMap record = m_home->assetRec.batches.at(before).value(0);
        QCOMPARE(record.value(QStringLiteral("Action")).toInt(), int('U'));
        QCOMPARE(record.value(QStringLiteral("DataKey")).toInt(), 5);
        // The record is expected to report Source 1 whatever source the pushed row carried.
        QCOMPARE(record.value(QStringLiteral("Source")).toInt(), 1);
        // A source 3 row yields a record of at most four fields, while the other sources add their
        // changed values beyond them.
        QCOMPARE(record.size() > 4, row.value(QStringLiteral("Source")).toInt() != 3);
    }
}

void tst_StkAssetCache::refreshTakesTheHoldingsProfit()
{
    // No quotes: the holdings keep their merged values, account 5's floating profit is 300.
    m_home->answer(m_home->hold(), {{{"key", TradeHome::holdKey(5, QStringLiteral("S1"))},
                                     {"acctid", 5},
                                     {"market", "1"},
                                     {"stkcode", "600001"},
                                     {"stkid", "S1"},
                                     {"secuid", "A5"},
                                     {"direction", "B"},
                                     {"holdqty", 100.0},
                                     {"buycost", 700.0},
                                     {"lastprice", 10.0},
                                     {"floatprofit", 300.0}}});
    // The holdings sum for account 5 is checked first, so the 300 that should replace the server's
    // value is known.
    StkAcctHoldSum sum;
    QVERIFY(m_home->hold()->getAcctHoldSum(5, &sum));
    QCOMPARE(sum.floatProfit, 300.0);
    // The holdings are loaded before this answer, and account 5's floating profit comes from them
    // as 300 in place of the 999 sent.
    m_home->answer(m_home->asset(),
                   {{{"acctid", 5}, {"floatprofit", 999.0}}, {{"acctid", 6}, {"floatprofit", 50.0}}});
    QCOMPARE(field(5, "floatprofit"), 300.0);
    QCOMPARE(field(6, "floatprofit"), 50.0); // no holdings: the server's value stays
}

void tst_StkAssetCache::periodicRefresh_data()
{
    QTest::addColumn<QString>("value"); // empty: no such item
    QTest::addColumn<int>("interval");

    QTest::newRow("configured") << QStringLiteral("7") << 7000;
    QTest::newRow("missing") << QString() << 60000;
    QTest::newRow("switched off") << QStringLiteral("0") << 0;
}

void tst_StkAssetCache::periodicRefresh()
{
    QFETCH(QString, value);
    QFETCH(int, interval);

    VSystemDb* sys = m_home->context()->config()->cfgSystemDb();
    // Deleting zero rows is acceptable, hence >= 0, whereas the insert must add one row.
    QVERIFY(sys->execSQL(QStringLiteral("delete from sysparam where groupname = 'SysCaches' "
                                        "and paramname = 'RefreshStkAcctAssetInterval'")) >= 0);
    // An empty value leaves the item out, which is expected to give the 60000 default.
    if (!value.isEmpty())
        QVERIFY(sys->execSQL(QStringLiteral("insert into sysparam values ('SysCaches', "
                                            "'RefreshStkAcctAssetInterval', '%1', '')")
                                 .arg(value.toInt())) > 0);
    StkAssetCache* asset = m_home->asset();
    // The setting is expected in seconds and turned into milliseconds: 7 gives 7000, while 0
    // leaves the timer stopped.
    asset->startAotuRefresh();
    // findChild returns the first QTimer child of the cache, which is expected to exist even when
    // refresh is switched off.
    auto* timer = asset->findChild<QTimer*>();
    QVERIFY(timer);
    QCOMPARE(timer->isActive(), interval > 0);
    // The interval in force is also exposed as the RefreshInterval property, 0 when switched off.
    QCOMPARE(asset->property("RefreshInterval").toInt(), interval);
    if (interval > 0)
        QCOMPARE(timer->interval(), interval);
}

QTEST_MAIN(tst_StkAssetCache)
#include "tst_stkassetcache.moc"
