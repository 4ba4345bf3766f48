/*
 * Tests the cache manager made by VCacheMgr::createCacheMgr over the built-in caches: parsing of
 * pushed text messages, rows pushed by cache name, the switches and intervals read from the system
 * database, the stored timestamp, busy announcements, look-up fields and dynamic caches defined in
 * the system database. One FrameworkHome serves the whole case. After each test, cleanup frees the
 * manager and empties t_stock, so every test creates its own manager and starts with no
 * securities. Results of pushes are awaited with QTRY_* macros and read through stockIds under the
 * security cache's read lock. Pushed texts are written with printable separators, which msg turns
 * into the control characters the format uses.
 */
#include "cache/delayrefreshcache.h"
#include "cache/dynamiccache.h"
#include "cachefixture.h"
#include "caches/acctcache.h"
#include "caches/ftholdcache.h"
#include "caches/fundcache.h"
#include "caches/stkholdcache.h"
#include "caches/stockcache.h"
#include "caches/taskcache.h"
#include "logcapture.h"
#include "msg/vmsgmgr.h"

#include <QtTest>

// A receiver connected by signature, as business modules connect.
class Listener : public QObject
{
    Q_OBJECT
public:
    // This counts calls, one per delivered batch, however many rows each batch carries.
    int batches = 0;
public slots:
    // The signature must match the SLOT strings the tests pass, QList<QMap<QString, QVariant>>,
    // for the by-name connection to be made.
    void doCacheDataUpdated(const QList<QMap<QString, QVariant>>&) { ++batches; }
};

// The cache manager: pushed messages, switches, the stored timestamp, busy state, look-up fields
// and dynamic caches.
class tst_CacheMgr : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void pushedMessages_data();
    void pushedMessages();
    void pushedRowRecords();
    void pushedIntegerKeyMustBeANumber();
    void fuzzInputsReplay();
    void requestNumbersAloneRefreshLater();
    void switchesFromTheSystemDatabase();
    void maxTimestampIsStored();
    void busyCachesAreAnnounced();
    void updateSignalConnectsOnce();
    void lookupFields();
    void dynamicCacheFromTheSystemDatabase_data();
    void dynamicCacheFromTheSystemDatabase();
    void dynamicCacheIsSharedAndConnectedOnce();
    void messageServiceFeedsTheCaches();
    void ratesAndOrderKeys();

private:
    static QStringList stockIds(VCacheMgr* mgr);
    // Owned here. It is created once the refusal in initTestCase has been checked, and deleted
    // after the last test.
    FrameworkHome* m_home = nullptr;
};

void tst_CacheMgr::initTestCase()
{
    // Before the built-in caches are registered no manager is made (its members reach those
    // caches at once): refused with a line in the log that tells what to call first.
    {
        LogCapture log;
        // Both the returned pointer and instance() stay null, so no partly built manager is left
        // behind.
        QCOMPARE(VCacheMgr::createCacheMgr(), nullptr);
        QCOMPARE(VCacheMgr::instance(), nullptr);
        // Exactly one log line mentions registerBuiltinCaches.
        QCOMPARE(log.texts().filter(QStringLiteral("registerBuiltinCaches")).size(), 1);
    }
    m_home = new FrameworkHome;
    QVERIFY(m_home->context());
}

void tst_CacheMgr::cleanupTestCase()
{
    delete m_home;
}

void tst_CacheMgr::cleanup()
{
    // This runs after each test. Freeing the manager lets the next createCacheMgr build a new one,
    // and deleting t_stock keeps securities pushed in one test out of the next.
    VCacheMgr::freeCacheMgr();
    m_home->localDb()->execSQL(QStringLiteral("delete from t_stock"));
}

// Reads column 0 of the security cache under its read lock, so the read does not overlap a merge.
// The ids come out in the cache's row order.
QStringList tst_CacheMgr::stockIds(VCacheMgr* mgr)
{
    QStringList ids;
    VCacheItem* stock = mgr->stockCache();
    stock->readLock(QStringLiteral("test"));
    for (int r = 0; r < stock->dataset()->recordCount(); ++r)
        ids << stock->dataset()->fieldValue(r, 0).toString();
    stock->unlock(QStringLiteral("test"));
    return ids;
}

namespace {

// Control characters of the pushed message format.
QString msg(QString text)
{
    // Each printable separator maps to one control character from 0x01 to 0x05. None of the
    // targets is a source character, so the order of the replacements does not matter, but message
    // texts cannot use these five characters as data.
    text.replace(QLatin1Char('|'), QChar(0x05)); // records
    text.replace(QLatin1Char('~'), QChar(0x04)); // end of key
    text.replace(QLatin1Char(';'), QChar(0x03)); // items
    text.replace(QLatin1Char('='), QChar(0x02)); // name and value
    text.replace(QLatin1Char('^'), QChar(0x01)); // header
    return text;
}

} // namespace

void tst_CacheMgr::pushedMessages_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("applied");

    // Every message ends in a good record for S9: once S9 is there, all before it was handled.
    const QString s9 = QStringLiteral("|800501:U:stkid=S9~stkname=九");
    // A record reads request:action:key~items. Records are split by '|', items by ';', and a name
    // is separated from its value by '='.
    QTest::newRow("good") << msg("800501:U:stkid=S1~stkname=甲;market=1" + s9) << true
                          << QStringList{"S1", "S9"};
    // Text before '^' is a header and is dropped.
    QTest::newRow("header dropped") << msg("hdr^800501:A:stkid=S1~" + s9) << true << QStringList{"S1", "S9"};
    QTest::newRow("empty records") << msg("||800501:U:stkid=S1~|" + s9) << true << QStringList{"S1", "S9"};
    // An item without '=' is tolerated, and the record is still applied.
    QTest::newRow("value missing") << msg("800501:U:stkid=S1~stkname" + s9) << true
                                   << QStringList{"S1", "S9"};
    // Two key items before '~' reject only the second record. S1, in the record before it, is
    // applied, and the message returns false.
    QTest::newRow("two key items") << msg("800501:U:stkid=S1~|800501:U:stkid=S2;x=y~" + s9) << false
                                   << QStringList{"S1", "S9"};
    // A request number that no cache serves is rejected.
    QTest::newRow("unknown request") << msg("999999:U:stkid=S2~" + s9) << false << QStringList{"S9"};
    QTest::newRow("no second colon") << msg("800501:stkid=S2~" + s9) << false << QStringList{"S9"};
    QTest::newRow("no action") << msg("800501::stkid=S2~" + s9) << false << QStringList{"S9"};
    QTest::newRow("no key end") << msg("800501:U:stkid=S2;stkname=x" + s9) << false << QStringList{"S9"};
    QTest::newRow("key without value") << msg("800501:U:stkid~" + s9) << false << QStringList{"S9"};
    QTest::newRow("no key") << msg("800501:U:~stkname=x" + s9) << false << QStringList{"S9"};
    QTest::newRow("unknown action") << msg("800501:Q:stkid=S2~stkname=x" + s9) << false << QStringList{"S9"};
    QTest::newRow("wrong key name") << msg("800501:U:stkcode=S2~stkname=x" + s9) << false
                                    << QStringList{"S9"};
    QTest::newRow("non-numeric value")
        << msg("800501:U:stkid=S2~buyunit=12abc" + s9) << false << QStringList{"S9"};
    QTest::newRow("non-numeric price")
        << msg("800501:U:stkid=S2~priceunit=0.01x" + s9) << false << QStringList{"S9"};
    QTest::newRow("numeric values") << msg("800501:U:stkid=S1~buyunit=100;priceunit=0.01;saleunit=" + s9)
                                    << true << QStringList{"S1", "S9"};
}

void tst_CacheMgr::pushedMessages()
{
    QFETCH(QString, message);
    QFETCH(bool, result);
    QFETCH(QStringList, applied);

    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    LogCapture log;
    // The result is false if any record was rejected, even though the good records around it are
    // applied.
    QCOMPARE(mgr->updateCache(message), result);
    QTRY_VERIFY(stockIds(mgr).contains(QStringLiteral("S9")));
    // The list must match exactly, in the cache's key order, so a rejected S2 cannot have slipped
    // in.
    QCOMPARE(stockIds(mgr), applied);
    // A rejected record says why in the log.
    QCOMPARE(log.contains(QStringLiteral("推送消息记录无效")), !result);
}

void tst_CacheMgr::pushedIntegerKeyMustBeANumber()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    // The account cache is switched on before it is used.
    mgr->setUsingAcctCache(true);
    VCacheItem* accounts = mgr->acctCache();
    QVERIFY(mgr->updateCache(msg("800513:U:acctid=7~acctname=七")));
    QTRY_COMPARE(accounts->rowCount(), 1);
    // Taken as a number, "x7" would be key 0: a row of its own, or the overwritten row 0.
    QVERIFY(!mgr->updateCache(msg("800513:U:acctid=x7~acctname=坏")));
    // An empty key is refused as well.
    QVERIFY(!mgr->updateCache(msg("800513:U:acctid=~acctname=坏")));
    QVERIFY(mgr->updateCache(msg("800513:U:acctid=8~acctname=八")));
    QTRY_COMPARE(accounts->rowCount(), 2);
    // Key 7 still has its first name, so neither bad message touched it.
    QCOMPARE(accounts->slookup(QStringLiteral("acctid"), {7}, QStringLiteral("acctname"), true).toString(),
             QStringLiteral("七"));
}

// What the parser's fuzzer found (and its seeds) goes through the parser again on every run.
void tst_CacheMgr::fuzzInputsReplay()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    int replayed = 0;
    for (const char* folder : {"../../fuzz/seeds/push", "../../fuzz/regressions/push"}) {
        const QString dir = QFINDTESTDATA(folder);
        // QFINDTESTDATA returns an empty string when it cannot find the folder, and the failure
        // then names that folder.
        QVERIFY2(!dir.isEmpty(), folder);
        for (const QFileInfo& file : QDir(dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
            QFile f(file.filePath());
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Return values are ignored because many of these inputs are malformed; the parser
            // only has to get through each one.
            mgr->updateCache(QString::fromUtf8(f.readAll()));
            ++replayed;
        }
    }
    QVERIFY(replayed > 0);
    // One of the replayed inputs carries a good record for S1. Waiting for it shows the manager
    // still applies records after every file was fed.
    QTRY_VERIFY(stockIds(mgr).contains(QStringLiteral("S1")));
}

void tst_CacheMgr::pushedRowRecords()
{
    // What a listener receives for each pushed row: the header, the key and exactly the fields
    // the row brought, whatever action the message named for a key the cache lacks.
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    QList<QMap<QString, QVariant>> records;
    QObject sink;
    connect(mgr->stockCache(), &VCacheItem::onCacheDataUpdated, &sink,
            [&records](const QList<QMap<QString, QVariant>>& list) { records += list; });
    QVERIFY(mgr->updateCache(msg("800501:A:stkid=S1~stkname=甲;market=1|800501:U:stkid=S1~stkname=乙|"
                                 "800501:U:stkid=S2~|800501:D:stkid=S1~")));
    QTRY_COMPARE(records.size(), 4);
    auto header = [](char action, const QString& key) {
        return QMap<QString, QVariant>{{QStringLiteral("Action"), int(action)},
                                       {QStringLiteral("DataClass"), QStringLiteral("@stk")},
                                       {QStringLiteral("DataKey"), key},
                                       {QStringLiteral("Source"), 1},
                                       {QStringLiteral("stkid"), key}};
    };
    QMap<QString, QVariant> added = header('A', QStringLiteral("S1"));
    added.insert(QStringLiteral("stkname"), QStringLiteral("甲"));
    // Values stay as the message's text: market is '1', not 1.
    added.insert(QStringLiteral("market"), QStringLiteral("1"));
    QMap<QString, QVariant> changed = header('U', QStringLiteral("S1"));
    changed.insert(QStringLiteral("stkname"), QStringLiteral("乙"));
    const QList<QMap<QString, QVariant>> expected{added, changed, header('A', QStringLiteral("S2")),
                                                  header('D', QStringLiteral("S1"))};
    QCOMPARE(records, expected);
    for (const QMap<QString, QVariant>& r : qAsConst(records)) {
        QCOMPARE(r.value(QStringLiteral("Action")).userType(), int(QMetaType::Int));
        // In every record, Action is an int and DataKey a string.
        QCOMPARE(r.value(QStringLiteral("DataKey")).userType(), int(QMetaType::QString));
    }
}

void tst_CacheMgr::requestNumbersAloneRefreshLater()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    DelayRefreshCache* delay = mgr->delayRefresh();
    // The delay queue is emptied before each message, so pending() shows only what that message
    // scheduled.
    delay->clear();
    auto pending = [delay] {
        QMap<QString, int> out;
        for (const DelayRefreshCache::Entry& e : delay->entries())
            out.insert(e.cache->name(), e.delay);
        return out;
    };
    // A message that is only a request number, with no records, schedules a refresh of each cache
    // that number serves, each with delay 3000.
    QVERIFY(mgr->updateCache(QStringLiteral("800501")));
    QCOMPARE(pending(), (QMap<QString, int>{{"@stk", 3000}}));
    delay->clear();
    QVERIFY(mgr->updateCache(QStringLiteral("800513")));
    // 800513 serves three caches, and each is scheduled once.
    QCOMPARE(pending(), (QMap<QString, int>{{"@acct", 3000}, {"@fund", 3000}, {"@comb", 3000}}));
    delay->clear();
    QVERIFY(!mgr->updateCache(QStringLiteral("103202"))); // no such dynamic cache yet
    QVERIFY(!mgr->updateCache(QStringLiteral("123456")));
    // Creating the dynamic cache for 103202 registers it as '@103202'; after that, the bare number
    // schedules it.
    mgr->dynCache(QStringLiteral("103202"), nullptr, nullptr, nullptr);
    delay->clear();
    QVERIFY(mgr->updateCache(QStringLiteral("103202")));
    QCOMPARE(pending(), (QMap<QString, int>{{"@103202", 3000}}));
}

void tst_CacheMgr::switchesFromTheSystemDatabase()
{
    VSystemDb* sys = m_home->systemDb();
    // UsingHoldCache is turned off and the other two settings are removed before the manager is
    // made, because the manager reads them when it is created.
    QVERIFY(sys->execSQL(QStringLiteral("update sysparam set paramvalue = '0' where groupname = 'SysCaches' "
                                        "and paramname = 'UsingHoldCache'")) > 0);
    QVERIFY(sys->execSQL(QStringLiteral("delete from sysparam where groupname = 'SysCaches' "
                                        "and paramname in ('CalcProfitLossInterval', 'UsingOrderCache')")) >
            0);
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    const bool hold = mgr->usingHoldCache();
    const bool ftHold = mgr->ftHoldCache()->usingCache();
    const bool order = mgr->usingOrderCache();
    const int interval = mgr->calcProfitLossInterval();
    const int holdInterval = mgr->stkHoldCache()->calcProfitLossInterval();
    // The settings are restored before any check, so a failing check cannot leave them changed for
    // later tests. The values being checked were captured beforehand.
    sys->execSQL(QStringLiteral("update sysparam set paramvalue = '1' where groupname = 'SysCaches' "
                                "and paramname = 'UsingHoldCache'"));
    sys->execSQL(
        QStringLiteral("insert into sysparam values ('SysCaches', 'CalcProfitLossInterval', '5', '')"));
    sys->execSQL(QStringLiteral("insert into sysparam values ('SysCaches', 'UsingOrderCache', '1', '')"));

    QVERIFY(!hold);
    QVERIFY(!ftHold);
    QVERIFY(order);                // a missing switch is on
    QCOMPARE(interval, 0);         // a missing interval stays 0 ...
    QCOMPARE(holdInterval, 30000); // ... and is not passed on
    // The switches for the security and asset caches keep the home's settings and are on.
    QVERIFY(mgr->usingStkCache());
    QVERIFY(mgr->usingAssetCache());

    const QMap<QString, QVariant> row{{QStringLiteral("DataClass"), QStringLiteral("@stkhold")},
                                      {QStringLiteral("key"), QStringLiteral("k")}};
    // The hold cache is off, so a row for it is refused, and so is a refresh. The setting was
    // switched back on above, but the running manager does not read it again.
    QVERIFY(!mgr->updateCache(QStringLiteral("@stkhold"), &row)); // an unused cache takes nothing
    QVERIFY(!mgr->refreshCache(QStringLiteral("@stkhold"), nullptr));

    VCacheMgr::freeCacheMgr();
    // A new manager reads the restored settings: interval 5 reaches the stock hold cache as 5000.
    mgr = VCacheMgr::createCacheMgr();
    QVERIFY(mgr->usingHoldCache());
    QCOMPARE(mgr->stkHoldCache()->calcProfitLossInterval(), 5000);
}

void tst_CacheMgr::maxTimestampIsStored()
{
    VLocalDb* db = m_home->localDb();
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    // setMaxTimestamp writes the value to the local database under the SysCaches group.
    mgr->setMaxTimestamp(42);
    QCOMPARE(db->getGroupValue(QStringLiteral("SysCaches"), QStringLiteral("CacheMaxTimestamp")),
             QStringLiteral("42"));
    VCacheMgr::freeCacheMgr();
    // The new manager reads the stored 42 back when it is created and logs it.
    mgr = VCacheMgr::createCacheMgr();
    LogCapture log;
    mgr->clearCacheData(); // forgets the value in memory only
    QCOMPARE(mgr->maxTimestamp(), qint64(42));
    QVERIFY(log.contains(QStringLiteral("读取缓存更新时间戳:42")));

    // A timestamp of 0 drops the local copies of server data, not the user's own tasks.
    QVERIFY(db->execSQL(QStringLiteral("insert into t_stock(stkid, market, stkcode, stkname, stktype) "
                                       "values('S1', '1', '600000', 'x', 'A')")) > 0);
    QVERIFY(
        db->execSQL(QStringLiteral("insert into t_task(taskid, taskname, createdate, createtime, execstatus, "
                                   "userid) values(1, 't', 1, 1, 0, 0)")) > 0);
    mgr->setMaxTimestamp(0);
    QCOMPARE(m_home->count(QStringLiteral("select count(*) from t_stock")), 0);
    QCOMPARE(m_home->count(QStringLiteral("select count(*) from t_task")), 1);
    QCOMPARE(db->getGroupValue(QStringLiteral("SysCaches"), QStringLiteral("CacheMaxTimestamp")),
             QStringLiteral("0"));
    // Removing the task row leaves the table as the test found it, since the home outlives this
    // test.
    db->execSQL(QStringLiteral("delete from t_task"));
}

void tst_CacheMgr::busyCachesAreAnnounced()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    QList<QStringList> announced;
    connect(mgr, &VCacheMgr::onCacheUpdateMsgChanged, this,
            [&announced](const QStringList& m) { announced << m; });

    // Another connection holds the write lock of the local database: the security master's
    // merge waits inside, "updating".
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("blocker"));
    other.setDatabaseName(m_home->localDb()->filePath());
    QVERIFY(other.open());
    {
        QSqlQuery lock(other);
        // BEGIN IMMEDIATE takes SQLite's reserved lock at once, so writes from the cache's own
        // connection must wait until COMMIT.
        QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
        VCacheItem* stock = mgr->stockCache();
        VDataset* request = refreshDatasetOf(stock);
        // Five values with the key S1 first, in the order of the security answer's columns, as in
        // t_stock.
        request->append(VDataset::Row{QStringLiteral("S1"), QStringLiteral("1"), QStringLiteral("600000"),
                                      QStringLiteral("浦发银行"), QStringLiteral("A")});
        // A return code of 0 and finishOpen deliver the answer as the connection's thread does.
        // This starts the merge, which then waits on the lock.
        request->setReturn(0, QString());
        request->finishOpen();
        QTRY_COMPARE(stock->cacheState(), cacheUpdating);
        QCOMPARE(mgr->getCacheUpdateMsg(), QStringList{QStringLiteral("正在更新[证券信息]缓存...")});

        VDataset* fund = refreshDatasetOf(mgr->fundCache());
        // A refused fund refresh finishes at once. Its completion triggers the first announcement,
        // which still names the blocked security cache.
        fund->setReturn(-1, QString());
        fund->finishOpen(); // a finished refresh announces who is still busy
        QTRY_COMPARE(announced.size(), 1);
        QCOMPARE(announced.last(), QStringList{QStringLiteral("正在更新[证券信息]缓存...")});
        QVERIFY(lock.exec(QStringLiteral("COMMIT")));
    }
    // After COMMIT the merge completes, and a second announcement with an empty list says that
    // nothing is busy.
    QTRY_COMPARE(announced.size(), 2);
    QVERIFY(announced.last().isEmpty());
    QCOMPARE(stockIds(mgr), QStringList{"S1"});
    // The handle is closed and released before removeDatabase, which otherwise warns that the
    // connection is still in use.
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("blocker"));
}

void tst_CacheMgr::updateSignalConnectsOnce()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    Listener listener;
    // Connecting the same receiver and slot twice succeeds, but no second connection is made: each
    // push below raises batches by exactly one.
    QVERIFY(mgr->connectCacheUpdateSignal(QStringLiteral("@fund"), &listener,
                                          SLOT(doCacheDataUpdated(QList<QMap<QString, QVariant>>))));
    QVERIFY(mgr->connectCacheUpdateSignal(QStringLiteral("@fund"), &listener,
                                          SLOT(doCacheDataUpdated(QList<QMap<QString, QVariant>>))));
    // An unknown cache name is refused.
    QVERIFY(!mgr->connectCacheUpdateSignal(QStringLiteral("@nosuch"), &listener,
                                           SLOT(doCacheDataUpdated(QList<QMap<QString, QVariant>>))));
    const QMap<QString, QVariant> row{{QStringLiteral("DataClass"), QStringLiteral("@fund")},
                                      {QStringLiteral("fundid"), 7},
                                      {QStringLiteral("fundname"), QStringLiteral("七号")}};
    QVERIFY(mgr->updateCache(QStringLiteral("@fund"), &row));
    QTRY_COMPARE(listener.batches, 1);
    QVERIFY(mgr->updateCache(QStringLiteral("@fund"), &row));
    QTRY_COMPARE(listener.batches, 2);
    QVERIFY(!mgr->updateCache(QStringLiteral("@nosuch"), &row));
}

void tst_CacheMgr::lookupFields()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    QVERIFY(mgr->updateCache(msg("800501:U:stkid=S1~stkname=浦发银行;stkcode=600000;market=1")));
    QTRY_COMPARE(stockIds(mgr), QStringList{"S1"});
    QCOMPARE(mgr->lookupSingle(QStringLiteral("@stk"), QStringLiteral("stkid"), QStringLiteral("S1"),
                               QStringLiteral("stkcode"), true)
                 .toString(),
             QStringLiteral("600000"));
    // locate returns the row index, 0 for the only row, and -1 for an unknown cache.
    QCOMPARE(mgr->locate(QStringLiteral("@stk"), QStringLiteral("stkid"), {QStringLiteral("S1")}, true), 0);
    QCOMPARE(mgr->locate(QStringLiteral("@nosuch"), QStringLiteral("stkid"), {QStringLiteral("S1")}, true),
             -1);

    VDataset orders;
    orders.addField(QStringLiteral("stkid"), QString(), vd::dtString, 32);
    // The added field is named stkname and looks its value up by binary search in the security
    // cache.
    VField* name = mgr->addStkNameLookupField(&orders);
    QVERIFY(name);
    QCOMPARE(name->caption(), QStringLiteral("证券名称"));
    QVERIFY(name->lookupBisearch());
    // With the key and value names left empty, the test expects the look-up field 'code' to yield
    // the security's stkcode.
    VField* code = mgr->addLookupField(&orders, QStringLiteral("code"), QString(), 8, QStringLiteral("@stk"),
                                       QString(), QString(), QString(), 8);
    QVERIFY(code);
    orders.append(VDataset::Row{QStringLiteral("S1")});
    QCOMPARE(orders.lookupFieldValue(0, orders.fieldIndex(QStringLiteral("stkname"))).toString(),
             QStringLiteral("浦发银行"));
    QCOMPARE(orders.lookupFieldValue(0, orders.fieldIndex(QStringLiteral("code"))).toString(),
             QStringLiteral("600000"));

    VField plain(QStringLiteral("status"), QString(), vd::dtString, 1);
    // A name without '@' is a dictionary item, so the field becomes a look-up keyed on subname
    // that returns subvalue.
    QVERIFY(mgr->setLookupField(&plain, QStringLiteral("order_status"), QStringLiteral("status"), QString()));
    QCOMPARE(plain.kind(), int(vd::fkLookup));
    QCOMPARE(plain.dictItem(), QStringLiteral("order_status"));
    QCOMPARE(plain.lookupKeyFields(), QStringLiteral("subname"));
    QCOMPARE(plain.lookupValueField(), QStringLiteral("subvalue"));
    VField viaCache(QStringLiteral("name"), QString(), vd::dtString, 32);
    // A cache name sets the field's key fields from that cache, stkid here, and sets the caption
    // shown.
    QVERIFY(mgr->setLookupField(&viaCache, QStringLiteral("@stk"), QString(), QStringLiteral("stkname")));
    QCOMPARE(viaCache.keyFields(), QStringLiteral("stkid"));
    QCOMPARE(viaCache.caption(), QStringLiteral("证券代码"));
    QVERIFY(!mgr->setLookupField(&viaCache, QStringLiteral("@nosuch"), QString(), QString()));

    LogCapture log;
    // An unknown cache yields no field and a log line naming it.
    QVERIFY(!mgr->addLookupField(&orders, QStringLiteral("x"), QString(), 8, QStringLiteral("@nosuch"),
                                 QString(), QString(), QString(), 8));
    QVERIFY(log.contains(QStringLiteral("创建缓存查找字段时，没找到缓存项[@nosuch]")));
}

void tst_CacheMgr::dynamicCacheFromTheSystemDatabase_data()
{
    // Each row names one column of the dynamic cache 777001 and the type, size, decimals and
    // default of the field it must become.
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QVariant>("defaultValue");

    QTest::newRow("64-bit key") << "id" << int(vd::dtInt64) << 0 << 0 << QVariant();
    QTest::newRow("float with decimals") << "px" << int(vd::dtFloat) << 0 << 3 << QVariant();
    QTest::newRow("string of S") << "name" << int(vd::dtString) << 20 << 0 << QVariant();
    QTest::newRow("string of C with default") << "flag" << int(vd::dtString) << 1 << 0 << QVariant("N");
    QTest::newRow("string of an empty type") << "memo" << int(vd::dtString) << 5 << 0 << QVariant();
    QTest::newRow("integer") << "qty" << int(vd::dtInteger) << 0 << 0 << QVariant();
}

void tst_CacheMgr::dynamicCacheFromTheSystemDatabase()
{
    QFETCH(QString, column);
    QFETCH(int, type);
    QFETCH(int, size);
    QFETCH(int, decimals);
    QFETCH(QVariant, defaultValue);

    VSystemDb* sys = m_home->systemDb();
    // Both tables are cleared of 777001 first, so each data row can insert the same definitions
    // again.
    sys->execSQL(QStringLiteral("delete from sys_dyn_cache where lbm = '777001'"));
    sys->execSQL(QStringLiteral("delete from sys_dyn_cache_column where lbm = '777001'"));
    QVERIFY(sys->execSQL(QStringLiteral("insert into sys_dyn_cache values ('777001', '测试明细', 'id', 'id', "
                                        "'name', '名称', 30)")) > 0);
    const QStringList columns{
        "('777001', 'id', '编号', 'L', 0, 0, 8, '', '', 0, 1)",
        "('777001', 'px', '价格', 'F', 0, 0, 9, '0.000', '', 3, 2)",
        "('777001', 'name', '名称', 'S', 20, 0, 12, '', '', 0, 3)",
        "('777001', 'flag', '标志', 'C', 1, 0, 4, '', 'N', 0, 4)",
        "('777001', 'memo', '备注', '', 5, 0, 4, '', '', 0, 5)",
        "('777001', 'qty', '数量', 'I', 9, 0, 4, '', '', 0, 6)",
        "('777001', 'qid', '编号', 'I', 0, 1, 0, '', '', 0, 0)",
    };
    for (const QString& c : columns)
        QVERIFY(sys->execSQL(QStringLiteral("insert into sys_dyn_cache_column values ") + c) > 0);
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    // The qid row has 1 as its sixth value and becomes the request's single parameter instead of a
    // field, so 7 column rows give 6 fields. 'other' is not declared and is ignored, while qid
    // takes 12.
    const QMap<QString, QVariant> params{{QStringLiteral("qid"), 12}, {QStringLiteral("other"), 1}};
    DynamicCache* cache = mgr->dynCache(QStringLiteral("777001"), &params, nullptr, nullptr);
    QVERIFY(cache);
    // The cache's name is the request number with '@' in front.
    QCOMPARE(cache->name(), QStringLiteral("@777001"));
    QCOMPARE(cache->keyFields(), QStringLiteral("id"));
    QCOMPARE(cache->lookupDisplayName(), QStringLiteral("名称"));
    const VDataset* ds = cache->dataset();
    QCOMPARE(ds->fieldCount(), 6);
    // The cached rows are not a business dataset. The request is one, and it carries the number
    // and the timeout 30 from the definition.
    QVERIFY(!ds->business());
    const VField& f = ds->field(ds->fieldIndex(column));
    QCOMPARE(f.dataType(), type);
    QCOMPARE(f.dataSize(), size);
    if (type == vd::dtFloat)
        QCOMPARE(f.decimals(), decimals);
    QCOMPARE(f.defaultValue(), defaultValue);

    const VDataset* request = refreshDatasetOf(cache);
    QVERIFY(request->business());
    QCOMPARE(request->lbm(), QStringLiteral("777001"));
    QCOMPARE(request->timeout(), 30);
    QCOMPARE(request->paramCount(), 1);
    QCOMPARE(request->paramValue(QStringLiteral("qid")).toInt(), 12);
}

void tst_CacheMgr::dynamicCacheIsSharedAndConnectedOnce()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    Listener listener;
    const char* slot = SLOT(doCacheDataUpdated(QList<QMap<QString, QVariant>>));
    const QMap<QString, QVariant> params{{QStringLiteral("orgid"), QStringLiteral("01")}};
    // The first call creates the cache. Asking again by '@103202' returns the same object and does
    // not connect the listener a second time, as the single batch below shows.
    DynamicCache* first = mgr->dynCache(QStringLiteral("103202"), &params, &listener, slot);
    QVERIFY(first);
    QCOMPARE(mgr->dynCache(QStringLiteral("@103202"), nullptr, &listener, slot), first);
    QCOMPARE(mgr->find(QStringLiteral("@103202")), static_cast<VCacheItem*>(first));
    // The test expects the key traderid to be the first field, typed integer.
    QCOMPARE(first->dataset()->fieldIndex(QStringLiteral("traderid")), 0);
    QCOMPARE(first->dataset()->field(0).dataType(), int(vd::dtInteger));
    // A full refresh repeats the creation request.
    QCOMPARE(refreshDatasetOf(first)->paramValue(QStringLiteral("orgid")).toString(), QStringLiteral("01"));

    // A push for 103202 reaches the dynamic cache as it would reach a built-in one.
    QVERIFY(mgr->updateCache(msg("103202:U:traderid=5~tradername=张三")));
    QTRY_COMPARE(listener.batches, 1);
    QCOMPARE(first->slookup(QStringLiteral("traderid"), {5}, QStringLiteral("tradername"), true).toString(),
             QStringLiteral("张三"));
}

void tst_CacheMgr::messageServiceFeedsTheCaches()
{
    VMsgMgr* messages = VMsgMgr::createMsgMgr();
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    // One pushed text and one row by cache name go through the message service, and both must
    // reach the caches.
    messages->deliverMessage(msg("800501:U:stkid=S5~stkname=五"));
    messages->deliverRow(QStringLiteral("@fund"), {{QStringLiteral("DataClass"), QStringLiteral("@fund")},
                                                   {QStringLiteral("fundid"), 3},
                                                   {QStringLiteral("fundname"), QStringLiteral("三号")}});
    QTRY_COMPARE(stockIds(mgr), QStringList{"S5"});
    QTRY_COMPARE(
        mgr->fundCache()->slookup(QStringLiteral("fundid"), {3}, QStringLiteral("fundname"), true).toString(),
        QStringLiteral("三号"));
    // A row for a cache the client does not have is not counted as applied.
    const QVariantMap row{{"fundid", 4}};
    QCOMPARE(
        messages->applyFeed(QVariantList{QVariantMap{{"kind", "row"}, {"cache", "@fund"}, {"row", row}},
                                         QVariantMap{{"kind", "row"}, {"cache", "@nosuch"}, {"row", row}}}),
        1);
    // Both managers are freed here, the cache manager first.
    VCacheMgr::freeCacheMgr();
    VMsgMgr::freeMsgMgr();
}

void tst_CacheMgr::ratesAndOrderKeys()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    // An unknown currency converts at 1.0.
    QCOMPARE(mgr->getRMBRate(QStringLiteral("X"), 'B'), 1.0);
    // 12 * 1000000000 + 345 = 12000000345.
    QCOMPARE(VCacheMgr::generalOrderKey(12, 345), qint64(12000000345LL));
    // With t_stock emptied by cleanup and a fresh manager, no stock id is found, so the result is
    // empty.
    QCOMPARE(mgr->stkCodeToStkId(QStringLiteral("1"), QStringLiteral("600000")), QString());
}

QTEST_MAIN(tst_CacheMgr)
#include "tst_cachemgr.moc"
