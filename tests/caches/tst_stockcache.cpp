/*
 * Checks the security cache against a fresh local database per case: init builds a FrameworkHome
 * and cleanup deletes it, so no rows or stored timestamp carry over between tests. A server answer
 * goes through answer(), which fills the cache's refresh dataset as a reply would and blocks until
 * the Recorder's finished count rises. Pushed rows go through updateCache and are awaited by
 * counting the Recorder's batches. The checks compare the dataset, the t_stock table, the stored
 * maximum timestamp and the code, spell and stkid indexes, which are read only between readLock
 * and unlock.
 */
#include "../cache/cachefixture.h"
#include "caches/stockcache.h"
#include "data/vpyt.h"
#include "logcapture.h"
#include "stockviews.h"

#include <QtTest>

// The security master: persisted in "t_stock", reloaded, refreshed by timestamp with deletions,
// and its three indexes kept right through all of it.
class tst_StockCache : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void damagedTableIsRebuilt();
    void fullRefreshIsStoredAndReloaded();
    void incrementalRefreshWithDeletions();
    void emptyMasterAsksForEverything();
    void pushedRowsKeepTheIndexes();
    void manyPushedRowsKeepTheStkidIndex();

private:
    // One security as an answer carries it: action stays empty for a plain row and is "D" for a
    // deletion, and timestamp feeds the cache's maximum timestamp even for deletions.
    struct Security
    {
        QString stkid;
        QString market;
        QString code;
        QString name;
        QString spell;
        qint64 timestamp;
        QString action;
    };
    static void answer(VCacheMgr* mgr, const QList<Security>& rows, Recorder& rec);
    static Security security(int i, qint64 timestamp = 1);
    // The where text is appended straight after the table name, so it must start with a space; a
    // failed query gives -1 through FrameworkHome::count.
    int stored(const QString& where = QString()) const
    {
        return m_home->count(QStringLiteral("select count(*) from t_stock") + where);
    }

    FrameworkHome* m_home = nullptr;
};

void tst_StockCache::init()
{
    m_home = new FrameworkHome;
    QVERIFY(m_home->context());
}

void tst_StockCache::cleanup()
{
    delete m_home;
    m_home = nullptr;
}

// Every field comes from i: for example, i = 3 gives stkid "S0003", market "1", code "600003" and
// the fourth name. The spell stays empty, so the cache has to derive it from the name.
tst_StockCache::Security tst_StockCache::security(int i, qint64 timestamp)
{
    static const QStringList names{QStringLiteral("浦发银行"), QStringLiteral("平安银行"),
                                   QStringLiteral("万科Ａ"), QStringLiteral("中国石化"),
                                   QStringLiteral("贵州茅台")};
    const QString id = QStringLiteral("S%1").arg(i, 4, 10, QLatin1Char('0'));
    return {id,
            QString::number(i % 2),
            QStringLiteral("%1").arg(600000 + i),
            names.at(i % names.size()),
            QString(),
            timestamp,
            QString()};
}

// Delivers an answer as the connection does and waits until the update thread has merged it.
void tst_StockCache::answer(VCacheMgr* mgr, const QList<Security>& rows, Recorder& rec)
{
    VDataset* request = refreshDatasetOf(mgr->stockCache());
    // Columns are filled at fixed positions, and the action and timestamp always go into the last
    // two fields, whatever the field count; columns not set keep their default value.
    const int n = request->fieldCount();
    for (const Security& s : rows) {
        VDataset::Row row(n);
        row[0] = s.stkid;
        row[1] = s.market;
        row[2] = s.code;
        row[3] = s.name;
        row[4] = QStringLiteral("A");
        row[6] = s.spell;
        row[8] = 10.5;
        row[10] = 100;
        row[n - 2] = s.action;
        row[n - 1] = s.timestamp;
        request->append(row);
    }
    // The count is taken before finishing, so the wait covers this answer's merge and not one
    // already counted.
    const int before = rec.finished;
    // A zero return with an empty message is delivered, and finishOpen hands the rows to the
    // update thread as a completed request.
    request->setReturn(0, QString());
    request->finishOpen();
    QTRY_COMPARE(rec.finished, before + 1);
}

void tst_StockCache::damagedTableIsRebuilt()
{
    VLocalDb* db = m_home->localDb();
    QVERIFY(db->execSQL(QStringLiteral("drop table if exists t_stock")) >= 0);
    // A two-column t_stock already exists when StockCache is constructed, so the constructor has
    // to replace it with the full schema.
    QVERIFY(db->execSQL(QStringLiteral("create table t_stock(stkid varchar(32), stkname varchar(32))")) >= 0);
    StockCache cache;
    QSqlQuery q(db->database());
    QVERIFY(q.exec(QStringLiteral("select sql from sqlite_master where name = 't_stock'")) && q.next());
    const QString sql = q.value(0).toString();
    // SQLite keeps the statement as given, with the first words in upper case.
    QVERIFY2(sql.startsWith(
                 QStringLiteral("create table t_stock(stkid varchar(32) not null,market char(1) not null,"),
                 Qt::CaseInsensitive),
             qPrintable(sql));
    // Unlike the check on the start, this one is case sensitive and compares the spacing exactly.
    QVERIFY(sql.endsWith(
        QStringLiteral("stkstatus char(1) default '',constraint    pk_t_stock primary key ( stkid ))")));
}

// The stamps run 100 + (i*37) % 300. Because 37 and 300 share no factor, they cover 100 to 399
// once each (i = 8 gives 396). The deleted row's 999 is therefore the only way to reach the
// maximum checked below.
void tst_StockCache::fullRefreshIsStoredAndReloaded()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    mgr->loadCacheData();
    Recorder rec;
    rec.watch(mgr->stockCache());
    QList<Security> rows;
    for (int i = 0; i < 300; ++i)
        rows << security(i, 100 + (i * 37) % 300);
    // With an empty spell the name itself is expected in the spell list ("ABC" at 7), while a
    // given spell is expected in upper case ("ZSYH" at 8).
    rows[7].name = QStringLiteral("ABC");
    rows[8].spell = QStringLiteral("zsyh");
    // Codes alike in their first eight characters, and codes that begin others, sort by the whole code.
    rows[10].code = QStringLiteral("923456789B");
    rows[11].code = QStringLiteral("923456789A");
    rows[12].code = QStringLiteral("92345678");
    rows[13].code = QStringLiteral("9234567");
    Security gone = security(400, 999);
    gone.action = QStringLiteral("D"); // a deleted security is no part of a full answer
    rows << gone;
    answer(mgr, rows, rec);

    // Runs once on the merged answer and once after a restart, so both the merge and the reload
    // from t_stock must build the same indexes.
    auto check = [&](StockCache* stock) {
        QCOMPARE(stock->dataset()->recordCount(), 300);
        QCOMPARE(stock->stkCodeToStkId(QStringLiteral("1"), QStringLiteral("600001")),
                 QStringLiteral("S0001"));
        QVariant name;
        QVERIFY(stock->stkInfo(QStringLiteral("S0003"), QStringLiteral("stkname"), name));
        QCOMPARE(name.toString(), QStringLiteral("中国石化"));
        // The index contents are copied while the read lock is held, since the update thread may
        // change them after unlock.
        stock->readLock(QStringLiteral("test"));
        const QVector<StockCache::SpellEntry> spells = *stock->getSpellIdList();
        // Records stay in stkid order, so S0299 is record 299.
        QCOMPARE(stock->getStkIdToRecNoMap()->value(QStringLiteral("S0299")), 299);
        stock->unlock(QStringLiteral("test"));
        QCOMPARE(spells.size(), 300);
        for (int i = 1; i < spells.size(); ++i)
            QVERIFY(spells.at(i - 1).first <= spells.at(i).first);
        QVERIFY(spells.contains({QStringLiteral("ABC"), 7}));
        QVERIFY(spells.contains({QStringLiteral("ZSYH"), 8}));
        QVERIFY(spells.contains({VPYT::getStrPYIndex(QStringLiteral("浦发银行")), 0}));
        VERIFY_STOCK_VIEWS(stock);
    };
    check(mgr->stockCache());
    QCOMPARE(stored(), 300);
    QCOMPARE(mgr->maxTimestamp(), qint64(999)); // the deleted row's stamp counts
    QCOMPARE(
        m_home->localDb()->getGroupValue(QStringLiteral("SysCaches"), QStringLiteral("CacheMaxTimestamp")),
        QStringLiteral("999"));

    // The next start reads the rows back and asks only for newer ones.
    VCacheMgr::freeCacheMgr();
    // After freeCacheMgr the new manager gets no answer, so the 300 rows and their indexes can
    // only come from t_stock.
    mgr = VCacheMgr::createCacheMgr();
    mgr->loadCacheData();
    check(mgr->stockCache());
    mgr->refreshAllCache();
    QCOMPARE(refreshDatasetOf(mgr->stockCache())->paramValue(QStringLiteral("timestamp")).toLongLong(),
             qint64(999));
}

void tst_StockCache::incrementalRefreshWithDeletions()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    mgr->loadCacheData();
    StockCache* stock = mgr->stockCache();
    Recorder rec;
    rec.watch(stock);
    QList<Security> rows;
    for (int i = 0; i < 10; i += 2)
        rows << security(i, 3); // S0000, S0002 ... S0008
    answer(mgr, rows, rec);

    const QMap<QString, QVariant> params{{QStringLiteral("timestamp"), 3}};
    // This sets up the refresh dataset with timestamp 3, which the following answer() then fills.
    QVERIFY(mgr->refreshCache(QStringLiteral("@stk"), &params)); // sent nowhere: no connection
    Security changed = security(2, 5);
    changed.name = QStringLiteral("ABC");
    changed.code = QStringLiteral("900002");
    Security removed = security(4, 9);
    removed.action = QStringLiteral("D");
    Security added = security(5, 7);
    Security neverHad = security(7, 8);
    neverHad.action = QStringLiteral("D");
    // Four cases in one answer: S0002 changes code and name (stamp 5), S0004 is deleted (9), S0005
    // is new (7), and S0007 is deleted without ever being stored (8). The maximum becomes 9, from
    // the deletion.
    answer(mgr, {changed, removed, added, neverHad}, rec);

    QStringList ids;
    for (int r = 0; r < stock->dataset()->recordCount(); ++r)
        ids << stock->dataset()->fieldValue(r, 0).toString();
    QCOMPARE(ids, (QStringList{"S0000", "S0002", "S0005", "S0006", "S0008"}));
    QCOMPARE(stored(), 5);
    QCOMPARE(stored(QStringLiteral(" where stkid in ('S0004', 'S0007')")), 0);
    QCOMPARE(stored(QStringLiteral(" where stkid = 'S0002' and stkname = 'ABC'")), 1);
    QCOMPARE(stored(QStringLiteral(" where stkid = 'S0005'")), 1);
    QCOMPARE(mgr->maxTimestamp(), qint64(9));

    // Every index follows the rows that moved, changed and went.
    stock->readLock(QStringLiteral("test"));
    const QHash<QString, int> rowsOf = *stock->getStkIdToRecNoMap();
    const QVector<StockCache::SpellEntry> spells = *stock->getSpellIdList();
    stock->unlock(QStringLiteral("test"));
    // S0004 leaves and S0005 enters before S0006, so S0006 ends up at record 3 again.
    QCOMPARE(rowsOf.value(QStringLiteral("S0006")), 3);
    QVERIFY(!rowsOf.contains(QStringLiteral("S0004")));
    // A spell entry holds a position in the code order list: the codes sort 600000, 600005,
    // 600006, 600008, 900002, so S0002's new code puts it at 4.
    QVERIFY(spells.contains({QStringLiteral("ABC"), 4})); // its new code 900002 sorts last
    QCOMPARE(spells.size(), 5);
    VERIFY_STOCK_VIEWS(stock);
    QVariant name;
    QVERIFY(stock->stkInfo(QStringLiteral("S0008"), QStringLiteral("stkname"), name));
    QCOMPARE(name.toString(), security(8).name);
    QCOMPARE(stock->stkCodeToStkId(QStringLiteral("0"), QStringLiteral("900002")), QStringLiteral("S0002"));
    // Created before the misses so that their log records are captured.
    LogCapture log;
    // The code S0002 had before the change no longer resolves.
    QCOMPARE(stock->stkCodeToStkId(QStringLiteral("0"), QStringLiteral("600002")), QString());
    QCOMPARE(stock->stkCodeToStkId(QStringLiteral("0"), QStringLiteral("600004")), QString());
    QVERIFY(log.contains(QStringLiteral("未找到证券[0|600004]的内码")));
    QVERIFY(!stock->stkInfo(QStringLiteral("S0004"), QStringLiteral("stkname"), name));
    // Name still held S0008's name, so a miss must clear the output value, not just return false.
    QVERIFY(!name.isValid());
    QVERIFY(log.contains(QStringLiteral("未找到证券[S0004]的[stkname]信息")));
}

void tst_StockCache::emptyMasterAsksForEverything()
{
    // A stored timestamp without stored rows (a rebuilt table) must not narrow the request.
    m_home->localDb()->setGroupValue(QStringLiteral("SysCaches"), QStringLiteral("CacheMaxTimestamp"), 42);
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    mgr->loadCacheData();
    // The stored stamp is reported as it is, but because there are no rows the request below
    // carries 0 instead of 42, and it carries the parameter at all.
    QCOMPARE(mgr->maxTimestamp(), qint64(42));
    mgr->refreshAllCache();
    const QVariant ts = refreshDatasetOf(mgr->stockCache())->paramValue(QStringLiteral("timestamp"));
    QVERIFY(ts.isValid());
    QCOMPARE(ts.toLongLong(), qint64(0));
}

void tst_StockCache::pushedRowsKeepTheIndexes()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    mgr->loadCacheData();
    StockCache* stock = mgr->stockCache();
    Recorder rec;
    rec.watch(stock);
    // The answer's merge is the first batch, so each pushed row below adds exactly one.
    answer(mgr, {security(1), security(3)}, rec);
    const QMap<QString, QVariant> row{{QStringLiteral("DataClass"), QStringLiteral("@stk")},
                                      {QStringLiteral("stkid"), QStringLiteral("S0002")},
                                      {QStringLiteral("market"), QStringLiteral("1")},
                                      {QStringLiteral("stkcode"), QStringLiteral("600002")},
                                      {QStringLiteral("stkname"), QStringLiteral("新股")}};
    QVERIFY(mgr->updateCache(QStringLiteral("@stk"), &row));
    QTRY_COMPARE(rec.batches.size(), 2);
    QVariant name;
    // S0002 is inserted before it, so S0003 moves from record 1 to record 2.
    QVERIFY(stock->stkInfo(QStringLiteral("S0003"), QStringLiteral("stkname"), name)); // moved down one row
    QCOMPARE(name.toString(), security(3).name);
    QCOMPARE(stock->stkCodeToStkId(QStringLiteral("1"), QStringLiteral("600002")), QStringLiteral("S0002"));
    VERIFY_STOCK_VIEWS(stock);
    // A new code and name move the row's entries to the front of both lists.
    const QMap<QString, QVariant> moved{{QStringLiteral("DataClass"), QStringLiteral("@stk")},
                                        {QStringLiteral("stkid"), QStringLiteral("S0003")},
                                        {QStringLiteral("stkcode"), QStringLiteral("000003")},
                                        {QStringLiteral("stkname"), QStringLiteral("ABC")}};
    QVERIFY(mgr->updateCache(QStringLiteral("@stk"), &moved));
    QTRY_COMPARE(rec.batches.size(), 3);
    VERIFY_STOCK_VIEWS(stock);
    stock->readLock(QStringLiteral("test"));
    const StockCache::CodeEntry first = stock->getCodeOrderList()->first();
    const StockCache::SpellEntry abc = stock->getSpellIdList()->first();
    stock->unlock(QStringLiteral("test"));
    // A code entry pairs a code with a record number: S0003 is record 2.
    QCOMPARE(first, StockCache::CodeEntry(QStringLiteral("000003"), 2));
    // The spell entry points at position 0 of the code list, where "000003" now sorts first.
    QCOMPARE(abc, StockCache::SpellEntry(QStringLiteral("ABC"), 0));

    // Action is given as the character's integer value, and the deletion needs only the stkid.
    QMap<QString, QVariant> gone{{QStringLiteral("DataClass"), QStringLiteral("@stk")},
                                 {QStringLiteral("Action"), int('D')},
                                 {QStringLiteral("stkid"), QStringLiteral("S0001")}};
    QVERIFY(mgr->updateCache(QStringLiteral("@stk"), &gone));
    QTRY_COMPARE(rec.batches.size(), 4);
    QCOMPARE(stock->dataset()->recordCount(), 2);
    QVERIFY(stock->stkInfo(QStringLiteral("S0003"), QStringLiteral("stkname"), name));
    // After the deletion the code lookup fails, so the code index has dropped the deleted row's
    // entry.
    QCOMPARE(stock->stkCodeToStkId(QStringLiteral("1"), QStringLiteral("600001")), QString());
    VERIFY_STOCK_VIEWS(stock);
}

void tst_StockCache::manyPushedRowsKeepTheStkidIndex()
{
    // Enough stkids to share probe runs and to outgrow the index: a deletion inside a run must not
    // hide the keys after it, and ids too long for the index still resolve.
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    mgr->loadCacheData();
    StockCache* stock = mgr->stockCache();
    Recorder rec;
    rec.watch(stock);
    QList<Security> rows;
    for (int i = 0; i < 400; ++i)
        rows << security(i);
    Security longId = security(400);
    longId.stkid = QStringLiteral("LONG-STKID-000400");
    rows << longId;
    answer(mgr, rows, rec);
    // The market and code come from i, for example 700000 + 1300 = 701300 for the last push. For
    // deletions only the stkid matters.
    auto push = [mgr](const QString& stkid, int action, int i) {
        const QMap<QString, QVariant> row{{QStringLiteral("DataClass"), QStringLiteral("@stk")},
                                          {QStringLiteral("Action"), action},
                                          {QStringLiteral("stkid"), stkid},
                                          {QStringLiteral("market"), QString::number(i % 2)},
                                          {QStringLiteral("stkcode"), QString::number(700000 + i)},
                                          {QStringLiteral("stkname"), QStringLiteral("新股%1").arg(i)}};
        QVERIFY(mgr->updateCache(QStringLiteral("@stk"), &row));
    };
    for (int i = 0; i < 400; i += 3)
        push(security(i).stkid, 'D', i);
    push(longId.stkid, 'D', 400);
    // The 300 ids from S1000 to S1299 are new, and security() needs no padding for them.
    for (int i = 1000; i < 1300; ++i)
        push(security(i).stkid, 'A', i);
    const QString lastId = QStringLiteral("LONG-STKID-001300");
    push(lastId, 'A', 1300);
    QVariant code;
    // Only the last push is awaited; the count and checks that follow rely on the earlier pushes
    // having been merged by then.
    QTRY_VERIFY(stock->stkInfo(lastId, QStringLiteral("stkcode"), code));
    QCOMPARE(code.toString(), QStringLiteral("701300"));
    // 401 rows answered, minus 134 and one long-id deletion, plus 301 pushes, gives 567.
    QCOMPARE(stock->dataset()->recordCount(), 401 - 134 - 1 + 301);
    VERIFY_STOCK_VIEWS(stock);
    for (int i = 0; i < 400; i += 3)
        QVERIFY(!stock->stkInfo(security(i).stkid, QStringLiteral("stkcode"), code));
    QVERIFY(!stock->stkInfo(longId.stkid, QStringLiteral("stkcode"), code));
}

QTEST_MAIN(tst_StockCache)
#include "tst_stockcache.moc"
