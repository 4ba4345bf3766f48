/*
 * Exercises the cache refresh cycle under QtTest, using a TestCache fed canned answer rows, a
 * Recorder that counts finished merges and the change batches they report, a DelayRefreshCache
 * that queues retries, and the vclock that the tests advance by hand before calling checkRefresh.
 * Each test builds its own cache, and cleanup frees the cache manager and resets the clock, so
 * every test starts from a fresh manager at clock zero. The early tests check one merge or one
 * piece of delay-queue arithmetic at a time. The last two run a producer or reader thread against
 * the update thread and judge the end state by replay or by per-read invariants.
 */
#include "cache/delayrefreshcache.h"
#include "cache/tupdatedatathrd.h"
#include "cachefixture.h"
#include "caches/fundcache.h"
#include "data/vclock.h"
#include "logcapture.h"

#include <QThread>
#include <QtTest>

#include <atomic>

// The refresh cycle: answers merged on the update thread, retries and delayed refreshes on the
// driven clock, the thread's restart, and what concurrent pushes and readers see.
class tst_Refresh : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void answersMergeOnTheUpdateThread();
    void refreshWhileBusy();
    void retriesGrowWithFailures();
    void delayedRefreshWidens_data();
    void delayedRefreshWidens();
    void delayedRefreshFollowsTheClock();
    void restartedThreadKeepsQueuedJobs();
    void pushesRacingFullRefreshesEndConsistent();
    void readersNeverSeeAHalfMergedCache();

private:
    // Created once in initTestCase and deleted in cleanupTestCase, so it outlives every test
    // function.
    FrameworkHome* m_home = nullptr;
};

void tst_Refresh::initTestCase()
{
    m_home = new FrameworkHome;
    // A null context fails initTestCase, and QtTest then runs none of the tests.
    QVERIFY(m_home->context());
}

void tst_Refresh::cleanupTestCase()
{
    delete m_home;
}

void tst_Refresh::cleanup()
{
    // Tests that call createCacheMgr get a new manager, and with it an empty delay queue, because
    // this runs after each test.
    VCacheMgr::freeCacheMgr();
    vclock::reset();
}

// Checks that a full answer, then an incremental one, are merged asynchronously, so each step
// waits on rec.finished before looking at the rows.
void tst_Refresh::answersMergeOnTheUpdateThread()
{
    TestCache cache;
    Recorder rec;
    rec.watch(&cache);
    for (int k = 1; k <= 3; ++k)
        cache.answerRow(k, QStringLiteral("v%1").arg(k), k);
    // A null parameter map marks the answer as a full refresh.
    cache.setRefreshParams(nullptr);
    cache.deliver();
    QTRY_COMPARE(rec.finished, 1);
    QCOMPARE(cache.keys(), (QVariantList{1, 2, 3}));
    QCOMPARE(cache.cacheState(), cacheNormal);
    // The update thread that did the merge is a child object of the cache.
    QVERIFY(cache.findChild<TUpdateDataThrd*>());

    // An incremental answer merges into what is there; parameters not given are reset.
    const QMap<QString, QVariant> params{{QStringLiteral("ids"), QStringLiteral("4")}};
    cache.setRefreshParams(&params);
    QCOMPARE(cache.refreshDataset()->paramValue(QStringLiteral("ids")).toString(), QStringLiteral("4"));
    cache.answerRow(4, QStringLiteral("v4"), 4);
    cache.deliver();
    QTRY_COMPARE(rec.finished, 2);
    QCOMPARE(cache.keys(), (QVariantList{1, 2, 3, 4}));
    QCOMPARE(rec.batches.size(), 2);
    // The second merge reports only row 4, while keys 1 to 3 stay from the first answer.
    QCOMPARE(rec.batches.at(1).size(), 1);
    cache.setRefreshParams(nullptr);
    QVERIFY(!cache.refreshDataset()->paramValue(QStringLiteral("ids")).isValid());
}

// While a refresh is running, refreshCache still returns true but queues the request instead. An
// incremental run leaves a delay-1 entry with the caller's parameters, and a full run queues
// nothing.
void tst_Refresh::refreshWhileBusy()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    DelayRefreshCache* delay = mgr->delayRefresh();
    delay->clear();
    // Named after a cache of the manager, so that the manager serves its delayed refresh.
    TestCache cache(QStringLiteral("@fund"), vd::dtInteger, mgr);
    const QMap<QString, QVariant> params{{QStringLiteral("ids"), QStringLiteral("9")}};

    cache.setRefreshParams(&params); // the running refresh is incremental
    // Forced by hand so refreshCache sees a refresh already in progress.
    cache.setCacheState(cacheUpdating);
    QVERIFY(cache.refreshCache(&params));
    QCOMPARE(delay->entries().size(), 1);
    QCOMPARE(delay->entries().first().delay, 1);
    QCOMPARE(delay->entries().first().params, params);

    delay->clear();
    cache.setRefreshParams(nullptr); // a full refresh covers any other
    QVERIFY(cache.refreshCache(&params));
    QVERIFY(delay->entries().isEmpty());
}

// Each failed answer queues one retry whose delay is failures × 2000 ms up to 30 failures, then
// stays at 60000. For example, 30 failures give 60000, and 31 still give 60000, not 62000.
void tst_Refresh::retriesGrowWithFailures()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    DelayRefreshCache* delay = mgr->delayRefresh();
    VCacheItem* fund = mgr->fundCache();
    VDataset* request = refreshDatasetOf(fund);
    QVERIFY(request);
    LogCapture log;
    for (int failures = 1; failures <= 40; ++failures) {
        // Clearing the queue does not reset the growth, so the failure count is kept outside the
        // queue.
        delay->clear();
        request->setReturn(-1, QStringLiteral("忙"));
        // A return code of -1 with a message, then finishOpen, stands for a failed answer.
        request->finishOpen();
        const QList<DelayRefreshCache::Entry> entries = delay->entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().cache.data(), fund);
        QCOMPARE(entries.first().delay, failures < 31 ? failures * 2000 : 60000);
    }
    QVERIFY(log.contains(QStringLiteral("查询缓存数据<产品信息>失败:[-1]忙")));

    // Served when its delay has passed on the shared clock; without a connection the retry
    // is tried again 3000 ms later.
    vclock::advance(59999);
    // After the 40th failure the entry's delay is 60000, so at 59999 ms it is not yet due.
    delay->checkRefresh();
    QCOMPARE(delay->entries().size(), 1);
    vclock::advance(1);
    delay->checkRefresh();
    QVERIFY(log.contains(QStringLiteral("延时刷新缓存<产品信息>")));
    QCOMPARE(delay->entries().size(), 1);
    // The entry left behind is a new one, with 3000 rather than the 60000 of the failure series.
    QCOMPARE(delay->entries().first().delay, 3000);
}

// Each row gives a cache name, the parameters already queued, the parameters added, and the single
// merged entry expected. An empty map means a full refresh.
void tst_Refresh::delayedRefreshWidens_data()
{
    QTest::addColumn<QString>("cache");
    QTest::addColumn<QVariantMap>("pending");
    QTest::addColumn<QVariantMap>("added");
    QTest::addColumn<QVariantMap>("expected");

    // Builds a QVariantMap of string values from Latin-1 pairs, keeping the rows short.
    auto m = [](std::initializer_list<std::pair<const char*, const char*>> items) {
        QVariantMap map;
        for (const auto& i : items)
            map.insert(QLatin1String(i.first), QString::fromLatin1(i.second));
        return map;
    };
    QTest::newRow("orders") << "@order" << m({{"ordersno", "5"}}) << m({{"ordersno", "7"}})
                            << m({{"ordersno", "5,7"}});
    QTest::newRow("order already pending")
        << "@order" << m({{"ordersno", "5,7"}}) << m({{"ordersno", "5"}}) << m({{"ordersno", "5,7"}});
    // Items are compared whole: pending "15" does not contain "5", so the list becomes "15,5".
    QTest::newRow("item, not substring")
        << "@order" << m({{"ordersno", "15"}}) << m({{"ordersno", "5"}}) << m({{"ordersno", "15,5"}});
    // Orders and matches are asked for by order number and batch: both lists widen.
    QTest::newRow("orders of two batches")
        << "@order" << m({{"ordersno", "5"}, {"ordergroup", "1"}})
        << m({{"ordersno", "7"}, {"ordergroup", "2"}}) << m({{"ordersno", "5,7"}, {"ordergroup", "1,2"}});
    QTest::newRow("matches") << "@match" << m({{"ordersno", "5"}, {"ordergroup", "1"}})
                             << m({{"ordersno", "7"}, {"ordergroup", "1"}})
                             << m({{"ordersno", "5,7"}, {"ordergroup", "1"}});
    // A filter only one request carries (or carries empty) limits nothing for the other.
    QTest::newRow("matches, one without batch") << "@match" << m({{"ordersno", "5"}, {"ordergroup", "1"}})
                                                << m({{"ordersno", "7"}}) << m({{"ordersno", "5,7"}});
    QTest::newRow("orders, empty filter")
        << "@order" << m({{"ordersno", "5"}, {"ordergroup", "1"}})
        << m({{"ordersno", "7"}, {"ordergroup", ""}}) << m({{"ordersno", "5,7"}});
    // An empty stkid pending means every security, so the merge drops stkid and keeps the account.
    QTest::newRow("holding, all securities pending")
        << "@stkhold" << m({{"acctids", "1"}, {"stkid", ""}}) << m({{"acctids", "1"}, {"stkid", "B"}})
        << m({{"acctids", "1"}});
    QTest::newRow("accounts") << "@acct" << m({{"acctids", "1"}}) << m({{"acctids", "2"}})
                              << m({{"acctids", "1,2"}});
    QTest::newRow("stock assets") << "@stkasset" << m({{"acctids", "1"}}) << m({{"acctids", "2"}})
                                  << m({{"acctids", "1,2"}});
    QTest::newRow("futures assets") << "@ftasset" << m({{"acctids", "1"}}) << m({{"acctids", "2"}})
                                    << m({{"acctids", "1,2"}});
    QTest::newRow("holding, new security")
        << "@stkhold" << m({{"acctids", "1"}, {"stkid", "A"}}) << m({{"acctids", "1"}, {"stkid", "B"}})
        << m({{"acctids", "1"}, {"stkid", "A,B"}});
    QTest::newRow("holding, new account")
        << "@fthold" << m({{"acctids", "1"}, {"stkid", "A"}}) << m({{"acctids", "2"}, {"stkid", "A"}})
        << m({{"acctids", "1,2"}, {"stkid", "A"}});
    QTest::newRow("holding, both new")
        << "@stkhold" << m({{"acctids", "1"}, {"stkid", "A"}}) << m({{"acctids", "2"}, {"stkid", "B"}})
        << m({{"acctids", "1,2"}, {"stkid", "A,B"}});
    QTest::newRow("holding, covered")
        << "@stkhold" << m({{"acctids", "1,2"}, {"stkid", "A,B"}}) << m({{"acctids", "2"}, {"stkid", "B"}})
        << m({{"acctids", "1,2"}, {"stkid", "A,B"}});
    QTest::newRow("full pending stays full")
        << "@order" << QVariantMap() << m({{"ordersno", "5"}}) << QVariantMap();
    // Either side being full makes the merged entry full.
    QTest::newRow("full request wins")
        << "@order" << m({{"ordersno", "5"}}) << QVariantMap() << QVariantMap();
    QTest::newRow("other cache, same")
        << "@fund" << m({{"fundids", "1"}}) << m({{"fundids", "1"}}) << m({{"fundids", "1"}});
    // For this cache, differing parameters are not joined; the merged entry becomes a full
    // refresh.
    QTest::newRow("other cache, different")
        << "@fund" << m({{"fundids", "1"}}) << m({{"fundids", "2"}}) << QVariantMap();
}

// Uses a standalone DelayRefreshCache. The two adds must collapse into one entry and leave its
// timer running.
void tst_Refresh::delayedRefreshWidens()
{
    QFETCH(QString, cache);
    QFETCH(QVariantMap, pending);
    QFETCH(QVariantMap, added);
    QFETCH(QVariantMap, expected);

    TestCache item(cache);
    DelayRefreshCache delay;
    delay.add(&item, &pending, 1);
    delay.add(&item, &added, 1);
    QCOMPARE(delay.entries().size(), 1);
    QCOMPARE(delay.entries().first().params, expected);
    QVERIFY(delay.isTimerActive());
}

// At t=2999, b (added at 1000 with delay 1) is due, while a (added at 0 with delay 3000) is not.
// At t=3000, a is served with its parameters, and the queue empties.
void tst_Refresh::delayedRefreshFollowsTheClock()
{
    class Counting : public TestCache
    {
    public:
        QList<QMap<QString, QVariant>> asked;
        bool refreshCache(const QMap<QString, QVariant>* params) override
        {
            // A null parameter pointer is recorded as an empty map.
            asked << (params ? *params : QMap<QString, QVariant>());
            return true;
        }
    } a, b;
    DelayRefreshCache delay;
    const QMap<QString, QVariant> params{{QStringLiteral("ids"), QStringLiteral("1")}};
    delay.add(&a, &params, 3000);
    vclock::advance(1000);
    delay.add(&b, nullptr, 1);
    vclock::advance(1999);
    delay.checkRefresh();
    QCOMPARE(a.asked.size(), 0);
    QCOMPARE(b.asked.size(), 1); // a delay of 1 ms is served on the next tick
    vclock::advance(1);
    delay.checkRefresh();
    QCOMPARE(a.asked.size(), 1);
    QCOMPARE(a.asked.first(), params);
    QVERIFY(delay.entries().isEmpty());
}

void tst_Refresh::restartedThreadKeepsQueuedJobs()
{
    TestCache cache;
    // The dataset is opened before any row is pushed through updateCache.
    cache.dataset()->open();
    auto row = [](int k) {
        return QMap<QString, QVariant>{{QStringLiteral("DataClass"), QStringLiteral("@test")},
                                       {QStringLiteral("k"), k},
                                       {QStringLiteral("v"), QStringLiteral("x")}};
    };
    const QMap<QString, QVariant> first = row(1);
    QVERIFY(cache.updateCache(&first));
    // Pushed rows are merged on the update thread, so the check waits for them.
    QTRY_COMPARE(cache.keys(), QVariantList{1});

    LogCapture log;
    TUpdateDataThrd* thread = cache.findChild<TUpdateDataThrd*>();
    QVERIFY(thread);
    // finished comes from the thread itself: counted here, on the test's thread.
    int ended = 0;
    // The lambda runs in the test thread's event loop because the receiver lives there; the QTRY
    // macros spin that loop.
    QObject here;
    connect(
        thread, &QThread::finished, &here, [&ended] { ++ended; }, Qt::QueuedConnection);
    thread->stoped(); // an end nobody asked for
    // Real time, not the driven clock, bounds the wait for the thread to end.
    QTRY_VERIFY_WITH_TIMEOUT(ended > 0, 10000);
    // The successor starts 1000 ms later on the shared clock; a row pushed meanwhile waits.
    QTRY_COMPARE(log.texts().filter(QStringLiteral("缓存<测试缓存>更新线程创建.")).size(), 1);
    const QMap<QString, QVariant> second = row(2);
    // Accepted while no thread is running; the row is merged only after the successor starts.
    QVERIFY(cache.updateCache(&second));
    vclock::advance(1000);
    QTRY_COMPARE(cache.keys(), (QVariantList{1, 2}));
    QVERIFY(log.contains(QStringLiteral("缓存<测试缓存>更新线程停止")));
    QVERIFY(log.contains(QStringLiteral("缓存<测试缓存>更新线程启动")));
}

// Twelve full answers alternate between the even and odd keys of 0..1999, so consecutive answers
// share no key. For example, answer 0 holds 0, 2, …, 1998, and answer 1 holds 1, 3, …, 1999, 1000
// keys each.
void tst_Refresh::pushesRacingFullRefreshesEndConsistent()
{
    TestCache cache;
    Recorder rec;
    rec.watch(&cache);
    const int refreshes = 12;
    const int pushesPerRound = 300;
    // Full answers: every other key of 0..1999, the value names the answer.
    QList<QMap<int, QString>> answers;
    for (int r = 0; r < refreshes; ++r) {
        QMap<int, QString> answer;
        for (int k = r % 2; k < 2000; k += 2)
            answer.insert(k, QStringLiteral("full%1").arg(r));
        answers << answer;
    }
    auto deliver = [&cache](const QMap<int, QString>& answer) {
        for (auto it = answer.constBegin(); it != answer.constEnd(); ++it)
            cache.answerRow(it.key(), it.value(), 0);
        cache.setRefreshParams(nullptr);
        cache.deliver();
    };
    deliver(answers.first());
    QTRY_COMPARE(rec.finished, 1);

    // Each round's pushes race with the round's answer for a place in the queue.
    std::atomic<int> round{0};
    QThread* producer = QThread::create([&cache, &round] {
        int i = 0;
        for (int r = 1; r < refreshes; ++r) {
            while (round.load() < r)
                QThread::yieldCurrentThread();
            for (int n = 0; n < pushesPerRound; ++n, ++i) {
                // Keys taken modulo 2500 fall in 0..2499, so some pushes land on keys no full
                // answer holds.
                const QMap<QString, QVariant> row{{QStringLiteral("DataClass"), QStringLiteral("@test")},
                                                  {QStringLiteral("Action"), int('U')},
                                                  {QStringLiteral("k"), (i * 7919) % 2500},
                                                  {QStringLiteral("v"), QStringLiteral("push%1").arg(i)}};
                cache.updateCache(&row);
                // Yielding every 16 pushes spreads the pushes across the merge instead of bunching
                // them.
                if (n % 16 == 0)
                    QThread::yieldCurrentThread();
            }
        }
    });
    producer->start();
    for (int r = 1; r < refreshes; ++r) {
        // Set before delivering, so the producer starts its round while this answer is being
        // queued.
        round = r;
        deliver(answers.at(r));
        QTRY_COMPARE(rec.finished, r + 1); // the answer dataset is reused only when merged
    }
    QVERIFY(producer->wait(60000));
    delete producer;
    // 11 rounds × 300 = 3300 pushes, so 12 + 3300 = 3312 batches are expected: one per full answer
    // and one per push.
    const int pushes = (refreshes - 1) * pushesPerRound;
    QTRY_COMPARE(rec.batches.size(), refreshes + pushes);

    // Replaying the batches in the order the cache reported them must give its rows exactly.
    QMap<int, QString> model;
    int full = 0;
    for (const ChangeList& batch : qAsConst(rec.batches)) {
        // The replay treats an empty batch as a full answer and takes the answers in delivery
        // order.
        if (batch.isEmpty()) {
            model = answers.at(full++);
            continue;
        }
        QCOMPARE(batch.size(), 1);
        model.insert(batch.first().value(QStringLiteral("DataKey")).toInt(),
                     batch.first().value(QStringLiteral("v")).toString());
    }
    QCOMPARE(full, refreshes);
    // The read lock keeps the update thread from merging while the rows are compared.
    cache.readLock(QStringLiteral("test"));
    QCOMPARE(cache.dataset()->recordCount(), model.size());
    int r = 0;
    for (auto it = model.constBegin(); it != model.constEnd(); ++it, ++r) {
        // QMap iterates in ascending key order, so the cache's rows must be sorted by key, with
        // the key in field 0 and the value in field 1.
        QCOMPARE(cache.dataset()->fieldValue(r, 0).toInt(), it.key());
        QCOMPARE(cache.dataset()->fieldValue(r, 1).toString(), it.value());
    }
    cache.unlock(QStringLiteral("test"));
}

// A reader holding the read lock must only ever see a complete answer: 0 or 5000 rows, one value
// in column 2 across all rows, and keys strictly rising. Any break counts as torn.
void tst_Refresh::readersNeverSeeAHalfMergedCache()
{
    TestCache cache;
    Recorder rec;
    rec.watch(&cache);
    const int rows = 5000;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    QThread* reader = QThread::create([&] {
        while (!stop) {
            cache.readLock(QStringLiteral("reader"));
            const VDataset* ds = cache.dataset();
            const int n = ds->recordCount();
            // Zero rows is allowed because the reader can run before the first merge.
            if (n != 0 && n != rows)
                ++torn;
            for (int i = 1; i < n; ++i) {
                if (ds->row(i).at(2) != ds->row(0).at(2) ||
                    ds->row(i).at(0).toInt() <= ds->row(i - 1).at(0).toInt()) {
                    ++torn;
                    break;
                }
            }
            cache.unlock(QStringLiteral("reader"));
            ++reads;
        }
    });
    reader->start();
    for (int version = 1; version <= 15; ++version) {
        for (int k = 0; k < rows; ++k)
            cache.answerRow(k, QString(), version);
        cache.setRefreshParams(nullptr);
        cache.deliver();
        QTRY_COMPARE(rec.finished, version);
    }
    // Makes sure the reader really ran during the merges before it is told to stop.
    QTRY_VERIFY(reads > 15);
    stop = true;
    QVERIFY(reader->wait(30000));
    delete reader;
    QCOMPARE(torn.load(), 0);
}

QTEST_MAIN(tst_Refresh)
#include "tst_refresh.moc"
