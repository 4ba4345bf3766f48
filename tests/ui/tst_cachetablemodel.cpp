/*
 * Checks that a table model attached to a cache keeps the same rows as the cache while merges and
 * pushes run on other threads. Each change is expected to arrive as row-level signals
 * (dataChanged, rowsInserted, rowsRemoved) rather than a model reset. Each test fills a TestCache
 * with answerRow, merges it, attaches a VCacheTableModel with setCache and listens through
 * QSignalSpy. The merge or push runs on a thread that is joined before the checks. The QTRY_
 * macros then process events until the model has caught up, because its update arrives after the
 * worker thread has returned. compareWithCache is the final check that the two agree cell by cell.
 */
#include "cachefixture.h"
#include "style/vstylemgr.h"
#include "ui/vcachetablemodel.h"

#include <QSignalSpy>
#include <QTest>

#include <future>
#include <thread>

// Runs a merge on a thread of its own, as the cache's update thread does.
static bool mergeOnThread(TestCache& cache, bool refreshAll)
{
    // The lambda captures ok by reference, which is only safe because the thread is joined before
    // ok is read.
    bool ok = false;
    std::thread t([&] { ok = cache.merge(refreshAll); });
    t.join();
    return ok;
}

// Same pattern as mergeOnThread, for a single pushed row instead of a whole answer.
static bool pushOnThread(TestCache& cache, const QMap<QString, QVariant>& row)
{
    bool ok = false;
    std::thread t([&] { ok = cache.push(row); });
    t.join();
    return ok;
}

// The model shows exactly the cache's rows, in the cache's order.
static void compareWithCache(VCacheTableModel& model, TestCache& cache)
{
    // The empty argument asks for every row; fields k, v and n are the three columns that
    // answerRow fills in.
    const QVariantList rows = cache.snapshot({});
    QCOMPARE(model.rowCount(), rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        const QVariantMap row = rows.at(r).toMap();
        for (const QString& field : {QStringLiteral("k"), QStringLiteral("v"), QStringLiteral("n")})
            QCOMPARE(model.dataset()->fieldValue(r, field), row.value(field));
    }
}

class tst_CacheTableModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void refreshBatchesInBlocks();
    void pushedRows();
    void fullRefreshWithoutReset();
    void namesAndStyleColours();
    void clearedCacheFollowedWithColumnsKept();
    void busyLookupDrawnAgain();

private:
    // One framework home is shared by every test in this class; it is made once before the first
    // test and deleted after the last.
    FrameworkHome* m_home = nullptr;
};

void tst_CacheTableModel::initTestCase()
{
    m_home = new FrameworkHome;
}

void tst_CacheTableModel::cleanupTestCase()
{
    delete m_home;
}

void tst_CacheTableModel::refreshBatchesInBlocks()
{
    TestCache cache;
    cache.setSupportDelete(true);
    for (int k = 1; k <= 20; ++k)
        cache.answerRow(k, QStringLiteral("r%1").arg(k), k);
    QVERIFY(cache.merge(true));

    VCacheTableModel model;
    // A null cache is refused, and the attach that follows still succeeds.
    QVERIFY(!model.setCache(nullptr));
    QVERIFY(model.setCache(&cache));
    QCOMPARE(model.rowCount(), 20);
    QCOMPARE(model.keyField(), QStringLiteral("k"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // The spies start only after setCache, so the initial load is not counted.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // Rows 3-5 and 10 change, 15 and 16 go, 21 and 22 come: one incremental answer.
    for (int k : {3, 4, 5})
        cache.answerRow(k, QStringLiteral("new%1").arg(k), k);
    // Only n changes for key 10 (10 becomes 100), and the row still counts as changed.
    cache.answerRow(10, QStringLiteral("r10"), 100);
    // The trailing "D" marks key 15 as deleted in this answer; setSupportDelete(true) above lets
    // the cache act on it.
    cache.answerRow(15, QString(), 0, QStringLiteral("D"));
    cache.answerRow(16, QString(), 0, QStringLiteral("D"));
    cache.answerRow(21, QStringLiteral("r21"), 21);
    cache.answerRow(22, QStringLiteral("r22"), 22);
    QVERIFY(mergeOnThread(cache, false));
    // Neighbouring rows are grouped into one block per signal. Keys 3-5 are rows 2-4, giving one
    // dataChanged, and key 10 is row 9, giving a second. Keys 15 and 16 are rows 14-15, giving one
    // rowsRemoved. That leaves 18 rows, so keys 21 and 22 are appended as rows 18-19 in one
    // rowsInserted.
    QTRY_COMPARE(inserted.count(), 1);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 2);
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 4);
    QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 9);
    QCOMPARE(removed.at(0).at(1).toInt(), 14);
    QCOMPARE(removed.at(0).at(2).toInt(), 15);
    QCOMPARE(inserted.at(0).at(1).toInt(), 18);
    QCOMPARE(inserted.at(0).at(2).toInt(), 19);
    compareWithCache(model, cache);
    // Column 1 is v, so this checks that the displayed cell, not just the dataset, carries the new
    // text.
    QCOMPARE(model.data(model.index(2, 1)).toString(), QStringLiteral("new3"));
}

void tst_CacheTableModel::pushedRows()
{
    TestCache cache;
    cache.setSupportDelete(true);
    for (int k = 1; k <= 5; ++k)
        cache.answerRow(k, QStringLiteral("r%1").arg(k), k);
    QVERIFY(cache.merge(true));
    VCacheTableModel model;
    model.setCache(&cache);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    // A pushed row carries the cache's DataClass and its key k together with whatever fields are
    // being changed.
    auto row = [](int k, const QVariantMap& values) {
        QMap<QString, QVariant> r = values;
        r.insert(QStringLiteral("DataClass"), QStringLiteral("@test"));
        r.insert(QStringLiteral("k"), k);
        return r;
    };
    // Key 3 already exists at row 2, so the push is an update and gives one dataChanged on that
    // row.
    QVERIFY(pushOnThread(cache, row(3, {{"v", "pushed"}})));
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 2);
    QCOMPARE(model.dataset()->fieldValue(2, QStringLiteral("v")).toString(), QStringLiteral("pushed"));

    // A pushed add of a few fields: the model takes the cache's whole row.
    QVERIFY(pushOnThread(cache, row(9, {{"n", 90}})));
    QTRY_COMPARE(inserted.count(), 1);
    // Key 9 is new and follows the five existing rows, so it lands at row 5, with n holding the
    // pushed 90.
    QCOMPARE(model.dataset()->fieldValue(5, QStringLiteral("n")).toInt(), 90);

    // An Action field of 'D' on a pushed row deletes key 1.
    QVERIFY(pushOnThread(cache, row(1, {{"Action", int('D')}})));
    QTRY_COMPARE(removed.count(), 1);
    compareWithCache(model, cache);
}

void tst_CacheTableModel::fullRefreshWithoutReset()
{
    TestCache cache;
    // No setSupportDelete here: the full answer alone decides which keys stay.
    for (int k = 1; k <= 10; ++k)
        cache.answerRow(k, QStringLiteral("r%1").arg(k), k);
    QVERIFY(cache.merge(true));
    VCacheTableModel model;
    model.setCache(&cache);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // A full answer reports no row changes; the model still follows it: 1-3 gone, 5 changed,
    // 11 new, the rest as before.
    for (int k = 4; k <= 11; ++k)
        cache.answerRow(k, k == 5 ? QStringLiteral("five") : QStringLiteral("r%1").arg(k), k);
    QVERIFY(mergeOnThread(cache, true));
    // Keys 4-11 remain, which is 8 rows. Keys 1-3 go as one rowsRemoved on rows 0-2, and key 5
    // (row 1 after the removal) gives the single dataChanged.
    QTRY_COMPARE(model.rowCount(), 8);
    compareWithCache(model, cache);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(changed.count(), 1);
}

void tst_CacheTableModel::namesAndStyleColours()
{
    // The core framework runs without the widget part: the style manager is the test's own.
    VStyleMgr* style = VStyleMgr::createStyleMgr(QString());
    // The ForegroundRole checks below compare against these two colours exactly.
    style->setColorRes(QStringLiteral("up"), QColor(0xe0, 0x10, 0x10));
    style->setColorRes(QStringLiteral("down"), QColor(0x10, 0x90, 0x10));
    struct FreeStyle
    {
        // The guard frees the style manager even when a failing QCOMPARE returns from the test
        // early.
        ~FreeStyle() { VStyleMgr::freeStyleMgr(); }
    } freeStyle;

    TestCache names(QStringLiteral("@names"));
    names.answerRow(1, QStringLiteral("浦发银行"), 0);
    names.answerRow(2, QStringLiteral("平安银行"), 0);
    QVERIFY(names.merge(true));

    // Holdings whose field n is a security id; "stkname" reads the names cache.
    TestCache holds(QStringLiteral("@holds"));
    VField& name = holds.dataset()->field(
        holds.dataset()->addField(QStringLiteral("stkname"), QStringLiteral("名称"), vd::dtString, 32));
    name.setKind(vd::fkLookup);
    // The lookup matches holds' n against names' k and shows names' v.
    name.setLookup(names.dataset(), QStringLiteral("n"), QStringLiteral("k"), QStringLiteral("v"), true);
    holds.answerRow(10, QStringLiteral("a"), 2);
    // An n of -1 matches no key in names, so its name cell is expected to be empty.
    holds.answerRow(11, QStringLiteral("b"), -1);
    QVERIFY(holds.merge(true));

    VCacheTableModel model;
    model.addLookupCache(&names);
    QVERIFY(model.setCache(&holds, QStringLiteral("n;stkname")));
    // The key field k leads the view, even though the column list passed in names only n and
    // stkname.
    QCOMPARE(model.viewColumns(), QStringList({"k", "n", "stkname"}));
    QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("平安银行"));
    QCOMPARE(model.data(model.index(1, 2)).toString(), QString());

    QCOMPARE(model.upColor(), QColor(0xe0, 0x10, 0x10));
    model.setColorRule(QStringLiteral("n"));
    // With the colour rule on n, a positive value (2) takes the up colour and a negative one (-1)
    // the down colour.
    QCOMPARE(model.data(model.index(0, 1), Qt::ForegroundRole).value<QColor>(), QColor(0xe0, 0x10, 0x10));
    QCOMPARE(model.data(model.index(1, 1), Qt::ForegroundRole).value<QColor>(), QColor(0x10, 0x90, 0x10));
}

// A cleared cache reports no change batch: the model drops its rows when the next refresh
// starts and takes the new ones when it ends, keeping what its owner set up.
void tst_CacheTableModel::clearedCacheFollowedWithColumnsKept()
{
    TestCache cache;
    for (int k = 1; k <= 5; ++k)
        cache.answerRow(k, QStringLiteral("r%1").arg(k), k - 3);
    QVERIFY(cache.merge(true));
    VCacheTableModel model;
    QVERIFY(model.setCache(&cache));
    // The columns, colour rule and dictionary item set up from here are what must survive the
    // clear and the refill.
    model.clearColumns();
    model.addViewColumn(QStringLiteral("n"));
    model.addViewColumn(QStringLiteral("v"));
    model.setColorRule(QStringLiteral("n"));
    model.setDictItem(QStringLiteral("v"), QStringLiteral("none"));
    QCOMPARE(model.rowCount(), 5);

    cache.clearData();
    // The signal is raised by hand because clearData itself produces no change batch for the model
    // to follow.
    emit cache.onRefreshingCache();
    QTRY_COMPARE(model.rowCount(), 0);
    QCOMPARE(model.viewColumns(), QStringList({"n", "v"}));

    for (int k = 7; k <= 9; ++k)
        cache.answerRow(k, QStringLiteral("r%1").arg(k), 8 - k);
    // As the next refresh does: the cache runs again.
    cache.setBreakRunFlag(false);
    QVERIFY(mergeOnThread(cache, true));
    QCOMPARE(cache.rowCount(), 3);
    QTRY_COMPARE(model.rowCount(), 3);
    compareWithCache(model, cache);
    QCOMPARE(model.viewColumns(), QStringList({"n", "v"}));
    QCOMPARE(model.data(model.index(0, 0), Qt::ForegroundRole).value<QColor>(), model.upColor());
    QCOMPARE(model.data(model.index(2, 0), Qt::ForegroundRole).value<QColor>(), model.downColor());
    QCOMPARE(model.dataset()->field(model.dataset()->fieldIndex(QStringLiteral("v"))).dictItem(),
             QStringLiteral("none"));

    // Copying again by hand keeps them too.
    model.reload();
    QCOMPARE(model.viewColumns(), QStringList({"n", "v"}));
    QCOMPARE(model.data(model.index(2, 0), Qt::ForegroundRole).value<QColor>(), model.downColor());
}

// A name whose cache was merging when the cell was drawn is drawn again once the cache is free,
// without waiting for a change of the row.
void tst_CacheTableModel::busyLookupDrawnAgain()
{
    TestCache names(QStringLiteral("@names"));
    names.answerRow(1, QStringLiteral("浦发银行"), 0);
    QVERIFY(names.merge(true));
    TestCache holds(QStringLiteral("@holds"));
    VField& name = holds.dataset()->field(
        holds.dataset()->addField(QStringLiteral("stkname"), QStringLiteral("名称"), vd::dtString, 32));
    name.setKind(vd::fkLookup);
    name.setLookup(names.dataset(), QStringLiteral("n"), QStringLiteral("k"), QStringLiteral("v"), true);
    holds.answerRow(10, QStringLiteral("a"), 1);
    // The single holding has n = 1, which matches the only entry in names.
    QVERIFY(holds.merge(true));
    VCacheTableModel model;
    model.addLookupCache(&names);
    QVERIFY(model.setCache(&holds, QStringLiteral("n;stkname")));

    std::promise<void> locked;
    std::promise<void> release;
    // The worker takes the names cache's write lock and keeps it until release is set. Waiting on
    // locked below makes sure the cell is read while the lock is held.
    std::thread merger([&] {
        names.writeLock(QStringLiteral("test"));
        locked.set_value();
        release.get_future().wait();
        names.unlock(QStringLiteral("test"));
    });
    locked.get_future().wait();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // While names is locked the lookup yields an empty string instead of waiting for the lock.
    QCOMPARE(model.data(model.index(0, 2)).toString(), QString());
    release.set_value();
    merger.join();
    // After the unlock the model signals the lookup cell (row 0, column 2) by itself, and the name
    // then reads through.
    QTRY_VERIFY(!changed.isEmpty());
    QCOMPARE(changed.first().at(0).value<QModelIndex>(), model.index(0, 2));
    QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("浦发银行"));
}

QTEST_MAIN(tst_CacheTableModel)
#include "tst_cachetablemodel.moc"
