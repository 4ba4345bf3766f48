/*
 * Tests one cache item on its own through TestCache, the fixture's three-field cache with its
 * protected members opened up. One FrameworkHome is created in initTestCase and deleted in
 * cleanupTestCase, so every test shares one private local database and may build its own tables in
 * it. Each test makes fresh TestCache objects, fills the cached rows or the answer dataset by
 * hand, and then calls the member under test. Signals are watched with Recorder over queued
 * connections, so batch counts are checked with QTRY_COMPARE, which spins the event loop until the
 * queued calls arrive.
 */
#include "cachefixture.h"
#include "logcapture.h"

#include <QtTest>

#include <algorithm>

// The cache item on its own: key search, statements, local load and clear, states, merges and
// look-ups. Merges run here as the update thread runs them (under the write lock).
class tst_CacheItem : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void findPos_data();
    void findPos();
    void findPosEdges();
    void findPosFollowsChanges_data();
    void findPosFollowsChanges();
    void statements_data();
    void statements();
    void loadAndClearLocalRows();
    void stateTransitions_data();
    void stateTransitions();
    void incrementalMergeIsOneBatch_data();
    void incrementalMergeIsOneBatch();
    void fullMergeReplacesRows();
    void answerColumnsMatchByName();
    void fullRefreshRowsInEitherLayout();
    void pushedRows();
    void lookups();
    void copyCacheData();

private:
    // Owned here. It is created before any test and deleted after the last one, so the core and
    // the local database outlive every TestCache the tests build.
    FrameworkHome* m_home = nullptr;
};

void tst_CacheItem::initTestCase()
{
    m_home = new FrameworkHome;
    QVERIFY(m_home->context());
}

void tst_CacheItem::cleanupTestCase()
{
    // FrameworkHome's destructor frees the cache manager before deleting the core and unsetting
    // it.
    delete m_home;
}

// Each row gives the key field's type, whether binary search is on, the keys appended in that
// order, the probe, whether it is found, and the expected position. On a hit the position is the
// hit's index; on a miss it is the index the key would be inserted at, and for the unsorted case
// that is the row count.
void tst_CacheItem::findPos_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("sorted");
    QTest::addColumn<QVariantList>("keys");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("pos");

    const QVariantList text{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("e")};
    QTest::newRow("string hit") << int(vd::dtString) << true << text << QVariant(QStringLiteral("c")) << true
                                << 1;
    // 'b' falls between 'a' and 'c', so the miss reports insertion index 1.
    QTest::newRow("string between") << int(vd::dtString) << true << text << QVariant(QStringLiteral("b"))
                                    << false << 1;
    QTest::newRow("string after last")
        << int(vd::dtString) << true << text << QVariant(QStringLiteral("f")) << false << 3;
    // Comparison is by code unit, so 'C' sorts before 'a': it misses and would go first.
    QTest::newRow("string case-sensitive")
        << int(vd::dtString) << true << text << QVariant(QStringLiteral("C")) << false << 0;
    const QVariantList prefixes{QStringLiteral("ab"), QStringLiteral("abc"), QStringLiteral("abd")};
    QTest::newRow("string prefix hit")
        << int(vd::dtString) << true << prefixes << QVariant(QStringLiteral("abc")) << true << 1;
    // 'abcd' sorts after 'abc' and before 'abd', so the insertion index is 2 and not the index of
    // the matching prefix.
    QTest::newRow("string longer than a key")
        << int(vd::dtString) << true << prefixes << QVariant(QStringLiteral("abcd")) << false << 2;
    QTest::newRow("string shorter than every key")
        << int(vd::dtString) << true << prefixes << QVariant(QStringLiteral("a")) << false << 0;
    const QVariantList wide{QStringLiteral("a"), QStringLiteral("z"), QStringLiteral("中")};
    // '中' has a code unit far above 'z', so the list a, z, 中 is already ascending and the probe is
    // found at 2.
    QTest::newRow("string by code unit")
        << int(vd::dtString) << true << wide << QVariant(QStringLiteral("中")) << true << 2;
    // A number probed against a text column, and text probed against numbers stored in a text
    // column, must match by value: 2 finds '2' at 1, and '3' finds 3 at 2.
    QTest::newRow("string searched by number")
        << int(vd::dtString) << true
        << QVariantList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")} << QVariant(2) << true
        << 1;
    QTest::newRow("string column holding numbers")
        << int(vd::dtString) << true << QVariantList{1, 2, 3} << QVariant(QStringLiteral("3")) << true << 2;
    const QVariantList ints{10, 20, 30};
    QTest::newRow("int hit") << int(vd::dtInteger) << true << ints << QVariant(20) << true << 1;
    // The text '30' is found in an integer column at index 2.
    QTest::newRow("int as text") << int(vd::dtInteger) << true << ints << QVariant(QStringLiteral("30"))
                                 << true << 2;
    QTest::newRow("int before first") << int(vd::dtInteger) << true << ints << QVariant(5) << false << 0;
    QTest::newRow("int between") << int(vd::dtInteger) << true << ints << QVariant(25) << false << 2;
    const QVariantList reals{1.0, 2.0, 3.0};
    // 2.000005 differs from 2.0 by 5e-6 and matches, while 2.00002 differs by 2e-5 and misses,
    // landing after 2.0 at index 2. The allowed gap therefore lies between those two values.
    QTest::newRow("float within tolerance")
        << int(vd::dtFloat) << true << reals << QVariant(2.000005) << true << 1;
    QTest::newRow("float beyond tolerance")
        << int(vd::dtFloat) << true << reals << QVariant(2.00002) << false << 2;
    // 1.99998 is 2e-5 below 2.0, too far to match, so it would be inserted before 2.0 at index 1.
    QTest::newRow("float below") << int(vd::dtFloat) << true << reals << QVariant(1.99998) << false << 1;
    const QVariantList bigs{qint64(5000000000LL), qint64(6000000000LL), qint64(7000000000LL)};
    QTest::newRow("int64 hit") << int(vd::dtInt64) << true << bigs << QVariant(qint64(6000000000LL)) << true
                               << 1;
    // Keys above the 32-bit range must compare exactly: one more than 6000000000 goes after it at
    // index 2.
    QTest::newRow("int64 off by one")
        << int(vd::dtInt64) << true << bigs << QVariant(qint64(6000000001LL)) << false << 2;
    const QVariantList chars{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    QTest::newRow("char by code") << int(vd::dtChar) << true << chars << QVariant(QStringLiteral("B")) << true
                                  << 1;
    const QVariantList unsorted{30, 10, 20};
    // With binary search off, the keys 30, 10, 20 are scanned in order. 10 is found at 1, and a
    // miss reports 3, the row count, which means an append.
    QTest::newRow("unsorted hit") << int(vd::dtInteger) << false << unsorted << QVariant(10) << true << 1;
    QTest::newRow("unsorted miss goes last")
        << int(vd::dtInteger) << false << unsorted << QVariant(15) << false << 3;
}

// at starts at -2, a value no row expects, so the second check also proves that findPos writes the
// position on every call.
void tst_CacheItem::findPos()
{
    QFETCH(int, type);
    QFETCH(bool, sorted);
    QFETCH(QVariantList, keys);
    QFETCH(QVariant, value);
    QFETCH(bool, found);
    QFETCH(int, pos);

    TestCache cache(QStringLiteral("@test"), type);
    cache.setSupportBisearch(sorted);
    // Each row carries three values with the key first, matching the fixture's fields k, v and n.
    for (const QVariant& k : keys)
        cache.dataset()->append(VDataset::Row{k, QString(), 0});
    int at = -2;
    QCOMPARE(cache.findPos(QStringLiteral("k"), value, &at), found);
    QCOMPARE(at, pos);
}

void tst_CacheItem::findPosEdges()
{
    TestCache cache;
    int pos = -2;
    QVERIFY(!cache.findPos(QStringLiteral("k"), 1, &pos));
    QCOMPARE(pos, 0); // empty
    cache.dataset()->append(VDataset::Row{1, QString(), 0});
    // Once a row exists, an unknown field name makes findPos fail and report position -1 instead
    // of an insertion index.
    QVERIFY(!cache.findPos(QStringLiteral("nosuch"), 1, &pos));
    QCOMPARE(pos, -1);

    // Every insertion position keeps the order, for a large cache too.
    TestCache big;
    // The keys are 0, 2, ..., 1998. A probe p hits only when it is even and below 2000. On a miss
    // the expected index is (p + 1) / 2: 5 goes at 3 after 0, 2 and 4, 2000 goes at 1000, the end,
    // and -1 goes at 0.
    for (int i = 0; i < 1000; ++i)
        big.dataset()->append(VDataset::Row{i * 2, QString(), 0});
    for (int probe = -1; probe < 2001; ++probe) {
        const bool hit = big.findPos(QStringLiteral("k"), probe, &pos);
        QCOMPARE(hit, probe >= 0 && probe < 2000 && probe % 2 == 0);
        QCOMPARE(pos, probe < 0 ? 0 : qMin((probe + 1) / 2, 1000));
    }

    // Text keys: every hit and every insertion position agree with a plain ordered search.
    TestCache words(QStringLiteral("@test"), vd::dtString);
    QStringList sorted;
    // Keys are zero-padded to four digits so that text order matches numeric order, for example
    // k0010 sorts after k0008.
    for (int i = 0; i < 1000; ++i)
        sorted << QStringLiteral("k%1").arg(i * 2, 4, 10, QLatin1Char('0'));
    for (const QString& k : qAsConst(sorted))
        words.dataset()->append(VDataset::Row{k, QString(), 0});
    for (int probe = -1; probe < 2001; ++probe) {
        // Probe -1 is the bare 'k'. It is a prefix of every key and must sort before all of them.
        const QString key =
            probe < 0 ? QStringLiteral("k") : QStringLiteral("k%1").arg(probe, 4, 10, QLatin1Char('0'));
        // std::lower_bound over the same sorted list gives both the expected insertion index and
        // the expected hit.
        const auto at = std::lower_bound(sorted.cbegin(), sorted.cend(), key);
        QCOMPARE(words.findPos(QStringLiteral("k"), key, &pos), at != sorted.cend() && *at == key);
        QCOMPARE(pos, int(at - sorted.cbegin()));
    }
}

void tst_CacheItem::findPosFollowsChanges_data()
{
    // How the rows change after many searches met the same rows (so that searching has
    // switched to a copy of the keys): each must be seen by the next search.
    QTest::addColumn<int>("change");
    QTest::newRow("row inserted") << 0;
    QTest::newRow("row appended") << 1;
    QTest::newRow("row removed") << 2;
    QTest::newRow("key set in place") << 3;
    QTest::newRow("key written through editRow") << 4;
    QTest::newRow("rows cleared and refilled") << 5;
    // This case leaves every key as it was, so searching must still agree after a write that does
    // not touch the key column.
    QTest::newRow("another column written") << 6;
}

void tst_CacheItem::findPosFollowsChanges()
{
    QFETCH(int, change);
    TestCache cache(QStringLiteral("@test"), vd::dtString);
    VDataset* ds = cache.dataset();
    auto key = [](int i) { return QStringLiteral("k%1").arg(i, 4, 10, QLatin1Char('0')); };
    // The 200 even keys k0000 to k0398 are each searched three times before the change is made.
    for (int i = 0; i < 400; i += 2)
        ds->append(VDataset::Row{key(i), QString(), 0});
    int pos = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 400; i += 2)
            QVERIFY(cache.findPos(QStringLiteral("k"), key(i), &pos));
    }
    switch (change) {
    case 0:
        // Row 5 holds k0010 and row 6 holds k0012, so inserting k0011 at 6 keeps the rows sorted.
        // Every change below keeps the rows sorted, and the expected scan relies on that.
        ds->insert(6, VDataset::Row{key(11), QString(), 0});
        break;
    case 1:
        ds->append(VDataset::Row{key(999), QString(), 0});
        break;
    case 2:
        ds->remove(10);
        break;
    case 3:
        // Row 10 holds k0020. The new key k0021 still lies between k0018 and k0022, so the order
        // holds while the key itself changes.
        ds->setFieldValue(10, 0, key(21));
        break;
    case 4:
        (*ds->editRow(10))[0] = key(21);
        break;
    case 5:
        // After clearing, the odd keys k0001 to k0399 replace the even ones, so every earlier hit
        // becomes a miss.
        ds->clearRows();
        for (int i = 1; i < 400; i += 2)
            ds->append(VDataset::Row{key(i), QString(), 0});
        break;
    case 6:
        ds->setFieldValue(10, 1, QStringLiteral("x"));
        break;
    }
    // Every hit and insertion position agree with a plain scan of the rows as they are now.
    for (int i = -1; i <= 1000; ++i) {
        const QString probe = i < 0 ? QStringLiteral("k") : key(i);
        int expected = 0;
        while (expected < ds->recordCount() && ds->fieldValue(expected, 0).toString() < probe)
            ++expected;
        const bool hit = expected < ds->recordCount() && ds->fieldValue(expected, 0).toString() == probe;
        QCOMPARE(cache.findPos(QStringLiteral("k"), probe, &pos), hit);
        QCOMPARE(pos, expected);
    }
}

void tst_CacheItem::statements_data()
{
    QTest::addColumn<bool>("byUser");
    QTest::addColumn<QString>("select");
    QTest::addColumn<QString>("insert");
    QTest::addColumn<QString>("update");
    QTest::addColumn<QString>("remove");
    // The user is 0: no session in these tests.
    QTest::newRow("per user") << true << "select k,v,n from T  where userid = 0 order by k"
                              << "insert into T values(:0,:1,:2,0)"
                              << "update T set v = :v,n = :n  where userid = 0 and k = :k"
                              << "delete from T  where userid = 0 and k = :k";
    QTest::newRow("shared") << false << "select k,v,n from T  order by k"
                            << "insert into T values(:0,:1,:2)"
                            << "update T set v = :v,n = :n  where k = :k"
                            << "delete from T  where k = :k";
}

// QTEST compares each generated statement with the data column of the given name.
void tst_CacheItem::statements()
{
    QFETCH(bool, byUser);
    TestCache cache;
    cache.setTableName(QStringLiteral("T"));
    cache.setSaveByUser(byUser);
    QTEST(cache.getSelectSQL(), "select");
    QTEST(cache.getInsertSQL(), "insert");
    QTEST(cache.getUpdateSQL(), "update");
    QTEST(cache.getDeleteSQL(), "remove");
}

void tst_CacheItem::loadAndClearLocalRows()
{
    VLocalDb* db = m_home->localDb();
    // The table is dropped and rebuilt so the test starts from a known table, whatever earlier
    // tests left in the shared database.
    QVERIFY(db->execSQL(QStringLiteral("drop table if exists t_item")) >= 0);
    QVERIFY(db->execSQL(QStringLiteral(
                "create table t_item(k integer, v varchar(32), n integer, userid integer)")) >= 0);
    // Two users share the table; rows arrive out of order.
    const QList<QVariantList> rows{{3, QStringLiteral("c"), 30, 0},
                                   {1, QStringLiteral("a"), 10, 0},
                                   {2, QStringLiteral("other"), 20, 5},
                                   {2, QStringLiteral("b"), 20, 0}};
    for (const QVariantList& r : rows)
        QVERIFY(db->execSQL(QStringLiteral("insert into t_item values(?, ?, ?, ?)"), r) > 0);

    TestCache cache;
    cache.setTableName(QStringLiteral("t_item"));
    LogCapture log;
    // Loading reads only user 0's rows, in key order: keys 1, 2 and 3. Row 1 holds 'b', not user
    // 5's 'other' with the same key, and the load logs the row count, 3.
    QVERIFY(cache.loadCacheData());
    QCOMPARE(cache.cacheState(), cacheNormal);
    QCOMPARE(cache.keys(), (QVariantList{1, 2, 3}));
    QCOMPARE(cache.dataset()->fieldValue(1, QStringLiteral("v")).toString(), QStringLiteral("b"));
    QVERIFY(log.contains(QStringLiteral("读取缓存数据<测试缓存>完成,共3行")));

    // The generated insert and update statements run against that table.
    QSqlQuery insert(db->database());
    // The insert statement binds by position, :0 to :2, and supplies userid 0 itself, so after it
    // runs user 0 has 4 rows.
    QVERIFY(insert.prepare(cache.getInsertSQL()));
    insert.bindValue(0, 4);
    insert.bindValue(1, QStringLiteral("d"));
    insert.bindValue(2, 40);
    QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
    QCOMPARE(m_home->count(QStringLiteral("select count(*) from t_item where userid = 0")), 4);

    // clearDbFile deletes only the current user's rows, so user 5's row stays.
    QVERIFY(cache.clearDbFile());
    QCOMPARE(m_home->count(QStringLiteral("select count(*) from t_item where userid = 0")), 0);
    QCOMPARE(m_home->count(QStringLiteral("select count(*) from t_item where userid = 5")), 1);

    cache.clearData();
    QCOMPARE(cache.cacheState(), cacheClosed);
    QCOMPARE(cache.dataset()->recordCount(), 0);

    // Without a table there is nothing to clear and nothing to read.
    TestCache memoryOnly;
    QVERIFY(memoryOnly.clearDbFile());
    QVERIFY(memoryOnly.loadCacheData());
    QCOMPARE(memoryOnly.cacheState(), cacheNormal);
}

// Each row gives the state set first, whether the rows are open, the event, the state seen inside
// a merge (-1 where no merge runs) and the state after the event.
void tst_CacheItem::stateTransitions_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("during");
    QTest::addColumn<int>("to");

    QTest::newRow("load") << int(cacheClosed) << false << "load" << -1 << int(cacheNormal);
    // A refused answer (code -1) received while querying ends in normal only if the rows are open;
    // otherwise the cache returns to closed.
    QTest::newRow("failed answer, open rows")
        << int(cacheQuerying) << true << "fail" << -1 << int(cacheNormal);
    QTest::newRow("failed answer, closed rows")
        << int(cacheQuerying) << false << "fail" << -1 << int(cacheClosed);
    QTest::newRow("merge from querying")
        << int(cacheQuerying) << true << "merge" << int(cacheUpdating) << int(cacheNormal);
    QTest::newRow("merge from normal")
        << int(cacheNormal) << true << "merge" << int(cacheUpdating) << int(cacheNormal);
    QTest::newRow("clear") << int(cacheNormal) << true << "clear" << -1 << int(cacheClosed);
}

void tst_CacheItem::stateTransitions()
{
    QFETCH(int, from);
    QFETCH(bool, open);
    QFETCH(QString, event);
    QFETCH(int, during);
    QFETCH(int, to);

    // Records the state a merge runs in.
    class Probe : public TestCache
    {
    public:
        int seen = -1;
        int countSeen = -1;

    protected:
        // The state is read after the base hook has run. The appended row 99 shows that
        // recordCount1 hides rows while the merge is in progress.
        void beforeUpdateCache(bool refreshAll) override
        {
            TestCache::beforeUpdateCache(refreshAll);
            seen = cacheState();
            dataset()->append(VDataset::Row{99, QString(), 0});
            countSeen = recordCount1();
        }
    } cache;
    if (open)
        cache.dataset()->open();
    // setCacheState forces the starting state directly, however the cache would normally reach it.
    cache.setCacheState(CacheState(from));
    if (event == QLatin1String("load")) {
        QVERIFY(cache.loadCacheData());
    } else if (event == QLatin1String("fail")) {
        // deliver(-1) finishes the answer with a refusal, as the connection's thread would.
        cache.deliver(-1);
    } else if (event == QLatin1String("merge")) {
        cache.answerRow(1, QStringLiteral("a"), 1);
        QVERIFY(cache.merge(false));
        QCOMPARE(cache.seen, during);
        QCOMPARE(cache.countSeen, 0); // rows exist, but the cache is not normal
    } else {
        cache.clearData();
    }
    QCOMPARE(int(cache.cacheState()), to);
}

void tst_CacheItem::incrementalMergeIsOneBatch_data()
{
    QTest::addColumn<bool>("supportDelete");
    QTest::addColumn<QVariantList>("keys");
    QTest::addColumn<QString>("actions"); // one record's action per letter, in answer order

    // Cached before: 1 "a", 3 "c", 5 "e". Answer: 2 new, 3 changed, 5 unchanged, 1 "D", 7 "D".
    QTest::newRow("deletions honoured") << true << QVariantList{2, 3, 5} << "AUD";
    // In the first row, 1 'D' is removed and 7 'Del' names an absent key, so neither is kept. That
    // batch reads A for 2, U for 3 and D for 1, and omits the unchanged 5. Without delete support,
    // both delete rows are applied as data: key 1 changes n from 1 to 10 (U) and key 7 is added
    // (A).
    QTest::newRow("deletions merged as updates") << false << QVariantList{1, 2, 3, 5, 7} << "AUUA";
}

void tst_CacheItem::incrementalMergeIsOneBatch()
{
    QFETCH(bool, supportDelete);
    QFETCH(QVariantList, keys);
    QFETCH(QString, actions);

    TestCache cache;
    cache.setSupportDelete(supportDelete);
    cache.dataset()->open();
    for (int k : {1, 3, 5})
        cache.dataset()->append(VDataset::Row{k, QString(QChar('a' + k - 1)), k});
    Recorder rec;
    // Recorder's connections are queued, so batches arrive only once the event loop runs; this is
    // why QTRY_COMPARE is used below.
    rec.watch(&cache);

    cache.answerRow(2, QStringLiteral("b"), 2);
    cache.answerRow(3, QStringLiteral("C"), 33);
    cache.answerRow(5, QStringLiteral("e"), 5);
    cache.answerRow(1, QStringLiteral("a"), 10, QStringLiteral("D"));
    cache.answerRow(7, QStringLiteral("g"), 7, QStringLiteral("Del"));
    QVERIFY(cache.merge(false));

    QCOMPARE(cache.keys(), keys);
    QTRY_COMPARE(rec.batches.size(), 1);
    QCOMPARE(rec.finished, 1);
    const ChangeList batch = rec.batches.first();
    QCOMPARE(batch.size(), actions.size());
    for (int i = 0; i < batch.size(); ++i) {
        // Action holds the character code of its letter, for example 65 for 'A'. Source 0 marks a
        // merge, whereas pushed rows carry 1 (see pushedRows).
        QCOMPARE(batch.at(i).value(QStringLiteral("Action")).toInt(), int(actions.at(i).toLatin1()));
        QCOMPARE(batch.at(i).value(QStringLiteral("Source")).toInt(), 0);
        QCOMPARE(batch.at(i).value(QStringLiteral("DataClass")).toString(), QStringLiteral("@test"));
    }
    // The second entry, for key 3, carries the answer's new value 'C'.
    QCOMPARE(batch.at(1).value(QStringLiteral("v")).toString(), QStringLiteral("C"));
    QCOMPARE(cache.refreshDataset()->recordCount(), 0); // the answer is consumed
    QCOMPARE(cache.cacheState(), cacheNormal);
}

void tst_CacheItem::fullMergeReplacesRows()
{
    TestCache cache;
    cache.dataset()->open();
    cache.dataset()->append(VDataset::Row{9, QStringLiteral("old"), 9});
    Recorder rec;
    rec.watch(&cache);
    QSignalSpy rowSignals(cache.dataset(), &VDataset::onAfterOpen);
    for (int k = 1; k <= 3; ++k)
        cache.answerRow(k, QStringLiteral("v%1").arg(k), k);
    // merge(true) discards the old key 9 and takes the three answer rows as the whole cache.
    QVERIFY(cache.merge(true));
    QCOMPARE(cache.keys(), (QVariantList{1, 2, 3}));
    QTRY_COMPARE(rec.batches.size(), 1);
    QVERIFY(rec.batches.first().isEmpty()); // a full reload reports no single rows
    QCOMPARE(rowSignals.count(), 0);        // the rows' signals stay quiet during a merge
}

void tst_CacheItem::answerColumnsMatchByName()
{
    // The connection lays the answer out in the server's order, with fields the cache lacks.
    TestCache cache;
    VDataset* answer = cache.refreshDataset();
    // clearFields drops the fixture's layout, including the action column, so the answer holds
    // only n, extra and k, in that order.
    answer->clearFields();
    answer->addField(QStringLiteral("n"), QString(), vd::dtInteger, 0);
    answer->addField(QStringLiteral("extra"), QString(), vd::dtString, 8);
    answer->addField(QStringLiteral("k"), QString(), vd::dtInteger, 0);
    // Read by position, the first row is n 7, extra 'x', k 2, and the second is n 5, extra 'y', k
    // 1. Matched by name, they sort to keys 1 and 2, with n 5 in row 0 and no v.
    answer->append(VDataset::Row{7, QStringLiteral("x"), 2});
    answer->append(VDataset::Row{5, QStringLiteral("y"), 1});
    QVERIFY(cache.merge(false));
    QCOMPARE(cache.keys(), (QVariantList{1, 2}));
    QCOMPARE(cache.dataset()->fieldValue(0, QStringLiteral("n")).toInt(), 5);
    QVERIFY(!cache.dataset()->fieldValue(0, QStringLiteral("v")).isValid());
}

void tst_CacheItem::fullRefreshRowsInEitherLayout()
{
    // In the cache's own order (the answer's extra columns behind) a full refresh takes the
    // answer's rows over; in the server's order it copies them by name. The rows come out the
    // same: the cached fields only, the key in its column's type, into an empty cache and again
    // replacing a full one.
    for (const bool ownOrder : {true, false}) {
        // One cache per layout is refilled twice: round 0 fills an empty cache and round 1
        // replaces the rows round 0 left.
        TestCache cache;
        for (int round = 0; round < 2; ++round) {
            VDataset* answer = cache.refreshDataset();
            // The answer is closed and its fields cleared so each round rebuilds it from no
            // fields.
            answer->close();
            answer->clearFields();
            const QStringList names = ownOrder ? QStringList{"k", "v", "n", "action", "extra"}
                                               : QStringList{"n", "extra", "v", "action", "k"};
            for (const QString& name : names)
                answer->addField(name, QString(), name == QLatin1String("n") ? vd::dtInteger : vd::dtString,
                                 8);
            for (int k = 1; k <= 3; ++k) {
                // Every cell is text except n, so the key arrives as '1', '2' or '3' and must be
                // converted to the cache's integer key type.
                QHash<QString, QVariant> cells{{"k", QString::number(k)},
                                               {"v", QStringLiteral("v%1-%2").arg(k).arg(round)},
                                               {"n", k * 10 + round},
                                               {"action", QString()},
                                               {"extra", QStringLiteral("x")}};
                VDataset::Row row;
                for (const QString& name : names)
                    row << cells.value(name);
                answer->append(std::move(row));
            }
            QVERIFY(cache.merge(true));
            QCOMPARE(cache.keys(), (QVariantList{1, 2, 3}));
            for (int r = 0; r < 3; ++r) {
                const VDataset::Row& row = cache.dataset()->row(r);
                // Each row has exactly three values, because the answer's action and extra columns
                // are dropped.
                QCOMPARE(row.size(), 3);
                QCOMPARE(row.at(0).userType(), int(QMetaType::Int));
                QCOMPARE(row.at(1), QVariant(QStringLiteral("v%1-%2").arg(r + 1).arg(round)));
                // n is k * 10 + round, for example 21 for key 2 in round 1, which proves that
                // round 1 replaced round 0.
                QCOMPARE(row.at(2).toInt(), (r + 1) * 10 + round);
            }
        }
    }
}

void tst_CacheItem::pushedRows()
{
    TestCache cache;
    cache.setSupportDelete(true);
    cache.dataset()->open();
    for (int k : {10, 30})
        cache.dataset()->append(VDataset::Row{k, QStringLiteral("x"), k});
    Recorder rec;
    rec.watch(&cache);
    LogCapture log;

    // The key '20' is text, and the pushed row also carries extra, a field the cache lacks.
    QMap<QString, QVariant> row{{QStringLiteral("DataClass"), QStringLiteral("@test")},
                                {QStringLiteral("Action"), int('A')},
                                {QStringLiteral("k"), QStringLiteral("20")},
                                {QStringLiteral("v"), QStringLiteral("new")},
                                {QStringLiteral("extra"), 1}};
    QVERIFY(cache.push(row));
    // 20 is inserted between 10 and 30 and stored as an integer.
    QCOMPARE(cache.keys(), (QVariantList{10, 20, 30}));
    QCOMPARE(cache.dataset()->fieldValue(1, QStringLiteral("k")).userType(), int(QMetaType::Int));

    row.insert(QStringLiteral("v"), QStringLiteral("changed"));
    // Pushing the same key again, with Action still 'A', changes the row in place, and its batch
    // reports 'U'.
    QVERIFY(cache.push(row));
    QCOMPARE(cache.dataset()->fieldValue(1, QStringLiteral("v")).toString(), QStringLiteral("changed"));

    QMap<QString, QVariant> gone{{QStringLiteral("DataClass"), QStringLiteral("@test")},
                                 {QStringLiteral("Action"), int('D')},
                                 {QStringLiteral("k"), 10}};
    QVERIFY(cache.push(gone));
    gone.insert(QStringLiteral("k"), 11); // deleting an unknown key adds nothing
    // Deleting 11, which is absent, succeeds but emits no batch, which is why only three batches
    // arrive.
    QVERIFY(cache.push(gone));
    QCOMPARE(cache.keys(), (QVariantList{20, 30}));

    QMap<QString, QVariant> foreign = row;
    foreign.insert(QStringLiteral("DataClass"), QStringLiteral("@other"));
    foreign.insert(QStringLiteral("DataKey"), 20);
    // A row whose DataClass names another cache is refused, and the log line names the cache's
    // caption and DataKey 20.
    QVERIFY(!cache.push(foreign));
    QVERIFY(log.contains(QStringLiteral("检查到更新错误的缓存数据<测试缓存>:20")));

    QTRY_COMPARE(rec.batches.size(), 3); // one batch per applied row
    const QMap<QString, QVariant> added = rec.batches.at(0).value(0);
    // 65, 85 and 68 are the character codes of 'A', 'U' and 'D'. Source 1 marks a pushed row, and
    // DataKey carries the row's key.
    QCOMPARE(added.value(QStringLiteral("Action")).toInt(), 65);
    QCOMPARE(added.value(QStringLiteral("Source")).toInt(), 1);
    QCOMPARE(added.value(QStringLiteral("DataKey")).toInt(), 20);
    QCOMPARE(added.value(QStringLiteral("extra")).toInt(), 1); // exactly the pushed fields
    QCOMPARE(rec.batches.at(1).value(0).value(QStringLiteral("Action")).toInt(), 85);
    QCOMPARE(rec.batches.at(2).value(0).value(QStringLiteral("Action")).toInt(), 68);
}

void tst_CacheItem::lookups()
{
    TestCache cache;
    // Loading with no table puts the cache into the normal state. recordCount1 and fieldValue1
    // answer from the rows only in that state, as the end of the test shows.
    QVERIFY(cache.loadCacheData());
    for (int k : {1, 2, 3})
        cache.dataset()->append(VDataset::Row{k, QStringLiteral("v%1").arg(k), k * 10});
    const QString key = QStringLiteral("k");
    QVERIFY(cache.isExist(key, {2}, true));
    QVERIFY(!cache.isExist(key, {4}, true));
    QCOMPARE(cache.slookup(key, {3}, QStringLiteral("v"), true).toString(), QStringLiteral("v3"));
    QVERIFY(!cache.slookup(key, {4}, QStringLiteral("v"), true).isValid());

    // The field list is split on ';'. The QMap result orders its keys, so n comes before v.
    const QMap<QString, QVariant> two = cache.mlookup(key, {2}, QStringLiteral("v;n"), true);
    QCOMPARE(two.keys(), (QStringList{QStringLiteral("n"), QStringLiteral("v")}));
    QCOMPARE(two.value(QStringLiteral("n")).toInt(), 20);
    // An empty field list returns every field, 3 here, and a missing key returns an empty map.
    QCOMPARE(cache.mlookup(key, {2}, QString(), true).size(), 3);
    QVERIFY(cache.mlookup(key, {4}, QString(), true).isEmpty());

    LogCapture log;
    QCOMPARE(cache.recordCount1(), 3);
    // Row 3 is past the end, so the value is invalid and the log line names the cache, the row and
    // the field.
    QVERIFY(!cache.fieldValue1(3, QStringLiteral("v")).isValid());
    QVERIFY(log.contains(QStringLiteral("读取缓存<@test>数据时正在更新[3/v]")));
    cache.setCacheState(cacheQuerying);
    QCOMPARE(cache.recordCount1(), 0);
    QVERIFY(cache.isNormal()); // querying with open rows still counts as normal
}

void tst_CacheItem::copyCacheData()
{
    TestCache cache;
    VDataset dest;
    QVERIFY(cache.copyCacheData(&dest, QString())); // nothing cached: nothing to do
    for (int k : {1, 2})
        cache.dataset()->append(VDataset::Row{k, QStringLiteral("v%1").arg(k), k});
    // The destination's fields are in the other order, v then k, and it lacks n, so copying
    // matches fields by name.
    dest.addField(QStringLiteral("v"), QString(), vd::dtString, 32);
    dest.addField(QStringLiteral("k"), QString(), vd::dtInteger, 0);
    QVERIFY(cache.copyCacheData(&dest, QString()));
    QCOMPARE(dest.recordCount(), 2);
    QCOMPARE(dest.fieldValue(1, QStringLiteral("v")).toString(), QStringLiteral("v2"));
    // The field list keeps only k and ignores the empty items around it. The two new rows are
    // appended after the first two, with v left invalid.
    QVERIFY(cache.copyCacheData(&dest, QStringLiteral(";k;")));
    QCOMPARE(dest.recordCount(), 4);
    QVERIFY(!dest.fieldValue(3, QStringLiteral("v")).isValid());

    LogCapture log;
    // Naming a field that does not exist refuses the whole copy and logs the list.
    QVERIFY(!cache.copyCacheData(&dest, QStringLiteral("n;nosuch")));
    QVERIFY(log.contains(QStringLiteral("复制动态缓存[@test]数据时,字段列表无效:n;nosuch")));
}

QTEST_MAIN(tst_CacheItem)
#include "tst_cacheitem.moc"
