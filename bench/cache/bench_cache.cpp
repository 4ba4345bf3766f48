// Hot paths of the caches, each beside its baseline in the same run:
//  - a full refresh of 100,000 securities merged into the security master and persisted to
//    "t_stock", against a raw insert of the same rows into the same table through SQLite's C
//    interface (one prepared statement, one transaction); once into an empty cache and table, once
//    replacing a full cache and table;
//  - pushed single-row change messages parsed and applied by the update thread, against a bare
//    key search over the same keys;
//  - findPos over 50,000 securities against std::lower_bound over the same keys, in alternating
//    blocks.
// Each run does both sides in alternating order and gives one ratio; the figures are medians over
// the runs with their spread. Every run checks its work (rows merged and stored, updates applied)
// and the program fails when a run did less than asked. The whole process runs on one core (set
// BENCH_ANY_CORE=1 to let it spread); times are CPU times, so that other work on the machine does
// not count.
#include "../common/benchhold.h"
#include "../common/benchstats.h"
#include "app/vframework.h"
#include "cache/vcachemgr.h"
#include "caches/stockcache.h"
#include "components/vcontext.h"
#include "data/vdataset.h"
#include "data/vlocaldb.h"
#include "data/vpyt.h"
#include "framework/vconfig.h"
#include "log/voutput.h"
#include "widgets/vmsgdlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sched.h>
#include <time.h>
#include <vector>

namespace {

constexpr int kSecurities = 100000;
constexpr int kPushes = 100000;
constexpr int kSearchKeys = 50000; // rows findPos searches

// The security master with its merge and search opened up for measuring.
class BenchStock : public StockCache
{
public:
    using StockCache::clearData;
    using StockCache::findPos;
    using StockCache::refreshDataset;
    using StockCache::setBreakRunFlag;
    using StockCache::updateWithDataset;
};

struct World
{
    QTemporaryDir home;
    VContext* context = nullptr;
    QVector<VDataset::Row> answer; // the server's answer: 18 fields, action, timestamp
    QVector<QString> keys;         // sorted stkids
    QStringList messages;          // pushed changes, one per key in random order

    VLocalDb* db() const { return context->config()->cfgLocalDb(); }
};

World* g_world = nullptr;

QString randomName(QRandomGenerator& rng)
{
    static const QString pool =
        QStringLiteral("中国平安银行招商证券浦发万科石化茅台华夏建设电力能源科技医药航空"
                       "钢铁汽车食品电子化工交通海运煤业有色水泥地产保险信托期货");
    QString name;
    const int n = 3 + int(rng.bounded(2));
    for (int i = 0; i < n; ++i)
        name += pool.at(int(rng.bounded(pool.size())));
    return name;
}

void buildWorld()
{
    QRandomGenerator rng(20260101);
    World& w = *g_world;
    w.answer.reserve(kSecurities);
    for (int i = 0; i < kSecurities; ++i) {
        const QString stkid = QStringLiteral("S%1").arg(i, 6, 10, QLatin1Char('0'));
        const QString name = randomName(rng);
        VDataset::Row row(20);
        row[0] = stkid;
        row[1] = QString::number(i % 2);
        row[2] = QString::number(600000 + i);
        row[3] = name;
        row[4] = QStringLiteral("A");
        row[5] = QStringLiteral("0");
        row[6] = VPYT::getStrPYIndex(name);
        row[7] = QStringLiteral("F");
        row[8] = 10.0 + (i % 1000) / 100.0;
        row[9] = 0.01;
        row[10] = 100;
        row[11] = 100;
        row[12] = 1000000;
        row[13] = 100;
        row[14] = 1;
        row[15] = 100.0;
        row[16] = QString();
        row[17] = QStringLiteral("0");
        row[18] = QString();
        row[19] = qint64(1000 + i);
        w.answer.append(row);
        w.keys.append(stkid);
    }
    QVector<int> order(kPushes);
    for (int i = 0; i < kPushes; ++i)
        order[i] = int(rng.bounded(kSecurities));
    for (int i : order) {
        w.messages << QStringLiteral("800501:U:stkid\u0002%1\u0004stopflag\u0002T\u0003fixprice\u0002%2")
                          .arg(w.keys.at(i))
                          .arg(12.5 + i % 7);
    }
}

// The answer as it comes off the wire: rows of its own, not shared with anything else.
void fillAnswer(BenchStock& cache)
{
    VDataset* rq = cache.refreshDataset();
    rq->close();
    rq->reserveRows(kSecurities);
    for (const VDataset::Row& row : qAsConst(g_world->answer)) {
        VDataset::Row own(row.size());
        for (int f = 0; f < row.size(); ++f) {
            const QVariant& v = row.at(f);
            own[f] = v.userType() == QMetaType::QString
                         ? QVariant(QString(v.toString().constData(), v.toString().size()))
                         : v;
        }
        rq->append(std::move(own));
    }
}

void clearTable()
{
    g_world->db()->execSQL(QStringLiteral("delete from t_stock"));
}

qint64 storedRows()
{
    QSqlQuery q(g_world->db()->database());
    return q.exec(QStringLiteral("select count(*) from t_stock")) && q.next() ? q.value(0).toLongLong() : -1;
}

qint64 processNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Keeps a value the optimiser must not drop.
volatile qptrdiff g_sink = 0;

int envInt(const char* name, int fallback)
{
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

// --- full refresh ---------------------------------------------------------------------------

struct Times
{
    double cpuNs = 0;
    double wallNs = 0;
};

template <typename F> Times timed(F&& f)
{
    QElapsedTimer wall;
    wall.start();
    const qint64 cpu = bench::threadNs();
    f();
    return {double(bench::threadNs() - cpu), double(wall.nsecsElapsed())};
}

// The raw baseline: the same rows into the emptied table, one prepared statement, one transaction.
Times rawInsert()
{
    clearTable();
    const QSqlDatabase qdb = g_world->db()->database();
    sqlite3* db = *static_cast<sqlite3* const*>(qdb.driver()->handle().constData());
    const char* sql =
        "insert into t_stock values(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)";
    qint64 inserted = 0;
    const Times t = timed([&] {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
        for (const VDataset::Row& row : qAsConst(g_world->answer)) {
            for (int f = 0; f < 18; ++f) {
                const QVariant& v = row.at(f);
                switch (v.userType()) {
                case QMetaType::Int:
                case QMetaType::LongLong:
                    sqlite3_bind_int64(stmt, f + 1, v.toLongLong());
                    break;
                case QMetaType::Double:
                    sqlite3_bind_double(stmt, f + 1, v.toDouble());
                    break;
                default: {
                    const QString& s = *static_cast<const QString*>(v.constData());
                    sqlite3_bind_text16(stmt, f + 1, s.utf16(), int(s.size() * 2), SQLITE_STATIC);
                }
                }
            }
            if (sqlite3_step(stmt) == SQLITE_DONE)
                ++inserted;
            sqlite3_reset(stmt);
        }
        sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
        sqlite3_finalize(stmt);
    });
    bench::requireWork(inserted, kSecurities, "raw sqlite3: rows inserted");
    bench::requireWork(storedRows(), kSecurities, "raw sqlite3: rows stored");
    return t;
}

// The merge of a full answer; replace: into the full cache and table the last merge left,
// else into an emptied cache and table (the emptying is outside the measurement).
Times cacheMerge(BenchStock& cache, bool replace)
{
    if (!replace) {
        clearTable();
        cache.clearData(); // rows and indexes
        cache.setBreakRunFlag(false);
    }
    fillAnswer(cache);
    bool ok = false;
    const Times t = timed([&] {
        cache.writeLock(QStringLiteral("bench"));
        ok = cache.updateWithDataset(true);
        cache.unlock(QStringLiteral("bench"));
    });
    const char* what = replace ? "merge replacing the master" : "merge into an empty master";
    bench::requireWork(ok ? cache.dataset()->recordCount() : 0, kSecurities, what);
    bench::requireWork(storedRows(), kSecurities, what);
    return t;
}

void benchFullRefresh(int runs)
{
    BenchStock cache;
    std::vector<double> raw, fresh, replace, freshRatio, replaceRatio, freshWall, replaceWall;
    cacheMerge(cache, false); // warms the table's pages and the allocator
    for (int run = 0; run < runs; ++run) {
        Times r, f, p;
        if (run % 2 == 0) {
            r = rawInsert();
            f = cacheMerge(cache, false);
            p = cacheMerge(cache, true);
        } else {
            f = cacheMerge(cache, false);
            p = cacheMerge(cache, true);
            r = rawInsert();
        }
        raw.push_back(r.cpuNs / 1e6);
        fresh.push_back(f.cpuNs / 1e6);
        replace.push_back(p.cpuNs / 1e6);
        freshRatio.push_back(f.cpuNs / r.cpuNs);
        replaceRatio.push_back(p.cpuNs / r.cpuNs);
        freshWall.push_back(f.wallNs / r.wallNs);
        replaceWall.push_back(p.wallNs / r.wallNs);
    }
    std::printf("full refresh of %d securities, %d runs (thread CPU time, ms)\n", kSecurities, runs);
    std::printf("  raw sqlite3 insert: ");
    bench::printSpread(bench::spreadOf(raw), 1);
    std::printf("\n  merge + persist into an empty master: ");
    bench::printSpread(bench::spreadOf(fresh), 1);
    std::printf("\n  merge + persist replacing the master: ");
    bench::printSpread(bench::spreadOf(replace), 1);
    std::printf("\n  wall clock ratios: empty ");
    bench::printSpread(bench::spreadOf(freshWall), 2);
    std::printf(", replacing ");
    bench::printSpread(bench::spreadOf(replaceWall), 2);
    std::printf("\n");
    bench::goalLine("merge + persist 100k securities vs raw SQLite, ratio", bench::spreadOf(freshRatio), 1.5);
    bench::goalLine("  the same, replacing 100k cached rows, ratio", bench::spreadOf(replaceRatio), 1.5);
}

// --- pushed updates -------------------------------------------------------------------------

void benchPushedUpdates(int runs)
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    auto* stock = static_cast<BenchStock*>(mgr->stockCache());
    fillAnswer(*stock);
    stock->writeLock(QStringLiteral("bench"));
    stock->updateWithDataset(true);
    stock->unlock(QStringLiteral("bench"));
    // The last applied row wakes the producer: waiting costs no CPU time of its own.
    std::atomic<int> applied{0};
    QSemaphore done;
    QObject::connect(
        stock, &VCacheItem::onCacheDataUpdated, stock,
        [&applied, &done](const QList<QMap<QString, QVariant>>& rows) {
            if ((applied += rows.size()) >= kPushes)
                done.release();
        },
        Qt::DirectConnection);

    QVector<QString> probes;
    probes.reserve(kPushes);
    for (const QString& m : qAsConst(g_world->messages))
        probes << m.mid(15, 7);
    const QVector<QString>& keys = g_world->keys;

    std::vector<double> perSecond, ratios, applyMs, searchMs;
    for (int run = 0; run < runs; ++run) {
        applied = 0;
        // The parsing thread and the update thread together.
        const qint64 t0 = processNs();
        for (const QString& m : qAsConst(g_world->messages))
            mgr->updateCache(m);
        const bool finished = done.tryAcquire(1, 120000);
        const double applyNs = double(processNs() - t0);
        bench::requireWork(finished ? applied.load() : 0, kPushes, "pushed updates applied");

        const qint64 s0 = bench::threadNs();
        qptrdiff found = 0;
        for (const QString& p : qAsConst(probes))
            found += std::lower_bound(keys.cbegin(), keys.cend(), p) != keys.cend();
        const double searchNs = double(bench::threadNs() - s0);
        g_sink = g_sink + found;
        bench::requireWork(found, kPushes, "bare key search: keys found");

        applyMs.push_back(applyNs / 1e6);
        searchMs.push_back(searchNs / 1e6);
        ratios.push_back(applyNs / searchNs);
        perSecond.push_back(kPushes / (applyNs / 1e9));
    }
    std::printf("%d pushed updates, %d runs (process CPU time, ms): parsed and applied ", kPushes, runs);
    bench::printSpread(bench::spreadOf(applyMs), 1);
    std::printf("; bare key search ");
    bench::printSpread(bench::spreadOf(searchMs), 2);
    std::printf("; ratio ");
    bench::printSpread(bench::spreadOf(ratios), 1);
    std::printf("\n");
    bench::goalLine("pushed updates parsed and applied per second", bench::spreadOf(perSecond), 300000, false,
                    0);
    VCacheMgr::freeCacheMgr();
}

// --- findPos --------------------------------------------------------------------------------

// The first kSearchKeys securities, as rows of the master and as a sorted key list.
BenchStock* searchCache()
{
    static BenchStock* cache = nullptr;
    if (!cache) {
        cache = new BenchStock;
        for (int i = 0; i < kSearchKeys; ++i)
            cache->dataset()->append(g_world->answer.at(i));
    }
    return cache;
}

const QVector<QString>& searchKeys()
{
    static const QVector<QString> keys = g_world->keys.mid(0, kSearchKeys);
    return keys;
}

// The keys searched, in the order searched: striding over the list so that successive searches
// land far apart; made before measuring, as the callers' keys are (findPos takes a QVariant).
struct Probes
{
    QVector<QString> texts;
    QVector<QVariant> values;
};

const Probes& probes()
{
    static const Probes p = [] {
        Probes made;
        for (qint64 n = 0; n < kSearchKeys; ++n) {
            made.texts << searchKeys().at(int((n * 7919) % kSearchKeys));
            made.values << QVariant(made.texts.last());
        }
        return made;
    }();
    return p;
}

// findPos and std::lower_bound in alternating blocks over the same keys, each block timed in the
// thread's CPU time: a burst of other work on the machine lands on a pair, not on one side of the
// ratio. Every search must find its key.
void benchFindPos(int pairs, int blockSize)
{
    BenchStock* cache = searchCache();
    const QVector<QString>& keys = searchKeys();
    const QString field = QStringLiteral("stkid");
    const Probes& keysSearched = probes();
    auto runFindPos = [&](qint64 start, qint64* hits) {
        const qint64 t0 = bench::threadNs();
        for (int k = 0; k < blockSize; ++k) {
            int pos = 0;
            const QVariant& key = keysSearched.values.at(int((start + k) % kSearchKeys));
            *hits += cache->findPos(field, key, &pos) ? 1 : 0;
        }
        return double(bench::threadNs() - t0);
    };
    auto runLowerBound = [&](qint64 start, qint64* hits) {
        const qint64 t0 = bench::threadNs();
        for (int k = 0; k < blockSize; ++k) {
            const QString& key = keysSearched.texts.at(int((start + k) % kSearchKeys));
            const auto it = std::lower_bound(keys.cbegin(), keys.cend(), key);
            *hits += it != keys.cend() && *it == key ? 1 : 0;
        }
        return double(bench::threadNs() - t0);
    };
    std::vector<double> ratios, findPosNs, lowerBoundNs;
    for (int p = 0; p < pairs; ++p) {
        const qint64 start = qint64(p) * blockSize;
        qint64 fHits = 0;
        qint64 lHits = 0;
        double f = 0;
        double l = 0;
        if (p % 2 == 0) {
            f = runFindPos(start, &fHits);
            l = runLowerBound(start, &lHits);
        } else {
            l = runLowerBound(start, &lHits);
            f = runFindPos(start, &fHits);
        }
        bench::requireWork(fHits, blockSize, "findPos: keys found");
        bench::requireWork(lHits, blockSize, "std::lower_bound: keys found");
        ratios.push_back(f / l);
        findPosNs.push_back(f / blockSize);
        lowerBoundNs.push_back(l / blockSize);
    }
    std::printf("findPos over %d keys, %d blocks of %d searches (ns a search): findPos ", kSearchKeys, pairs,
                blockSize);
    bench::printSpread(bench::spreadOf(findPosNs), 1);
    std::printf("; std::lower_bound ");
    bench::printSpread(bench::spreadOf(lowerBoundNs), 1);
    std::printf("\n");
    bench::goalLine("findPos vs std::lower_bound, ratio", bench::spreadOf(ratios), 1.5);
}

} // namespace

// Arguments name the parts to run ("refresh", "push", "findpos"); none runs them all.
// BENCH_RUNS sets the runs of the first two (default 7), BENCH_PAIRS and BENCH_BLOCK the blocks
// of the third.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("BENCH_ANY_CORE")) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one); // threads made later inherit it
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    vlog::setThreshold(3);
    QApplication app(argc, argv);
    QStringList parts = app.arguments().mid(1);
    if (parts.isEmpty())
        parts = QStringList{QStringLiteral("refresh"), QStringLiteral("push"), QStringLiteral("findpos")};
    World world;
    g_world = &world;
    qputenv("VFRAME_HOME", world.home.path().toUtf8());
    VMsgDlg::setNonInteractive(true);
    world.context = LoadFrameWork();
    if (!world.context)
        return 1;
    VCacheMgr::createCacheMgr(); // makes "t_stock"
    VCacheMgr::freeCacheMgr();
    buildWorld();

    const int runs = envInt("BENCH_RUNS", 7);
    if (parts.contains(QStringLiteral("refresh")))
        benchFullRefresh(runs);
    if (parts.contains(QStringLiteral("push")))
        benchPushedUpdates(runs);
    if (parts.contains(QStringLiteral("findpos")))
        benchFindPos(envInt("BENCH_PAIRS", 101), envInt("BENCH_BLOCK", 10000));

    UnloadFrameWork();
    g_world = nullptr;
    return 0;
}
