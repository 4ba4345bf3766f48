// Hot paths of the caches, each beside its baseline in the same run:
//  - a full refresh of 100,000 securities merged into the security master and persisted to
//    "t_stock", against a raw insert of the same rows into the same table through SQLite's C
//    interface (one prepared statement, one transaction);
//  - pushed single-row change messages parsed and applied by the update thread, against a bare
//    key search over the same keys;
//  - findPos over 50,000 securities against std::lower_bound over the same keys, measured alone and
//    in alternating blocks.
// The whole process runs on one core (set BENCH_ANY_CORE=1 to let it spread); figures are CPU
// times, so that other work on the machine does not count.
#include "../common/benchhold.h"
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
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <sched.h>
#include <string>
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

void fillAnswer(BenchStock& cache)
{
    VDataset* rq = cache.refreshDataset();
    rq->close();
    rq->reserveRows(kSecurities);
    for (const VDataset::Row& row : qAsConst(g_world->answer))
        rq->append(row);
}

void clearTable()
{
    g_world->db()->execSQL(QStringLiteral("delete from t_stock"));
}

// --- full refresh ---------------------------------------------------------------------------

// Arg 0: the table and the cache start empty, as the raw insert's table does (the emptying is
// outside the measurement for both). Arg 1: the merge replaces a full cache and table itself.
void BM_FullRefresh_Cache(benchmark::State& state)
{
    BenchStock cache;
    const bool replace = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!replace) {
            clearTable();
            cache.clearData(); // rows and indexes
            cache.setBreakRunFlag(false);
        }
        fillAnswer(cache);
        state.ResumeTiming();
        cache.writeLock(QStringLiteral("bench"));
        const bool ok = cache.updateWithDataset(true);
        cache.unlock(QStringLiteral("bench"));
        if (!ok || cache.dataset()->recordCount() != kSecurities)
            state.SkipWithError("merge failed");
    }
    state.SetItemsProcessed(state.iterations() * kSecurities);
}

void BM_FullRefresh_RawSqlite(benchmark::State& state)
{
    const QSqlDatabase qdb = g_world->db()->database();
    sqlite3* db = *static_cast<sqlite3* const*>(qdb.driver()->handle().constData());
    const char* sql =
        "insert into t_stock values(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)";
    for (auto _ : state) {
        state.PauseTiming();
        clearTable();
        state.ResumeTiming();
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
            if (sqlite3_step(stmt) != SQLITE_DONE)
                state.SkipWithError(sqlite3_errmsg(db));
            sqlite3_reset(stmt);
        }
        sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
        sqlite3_finalize(stmt);
    }
    state.SetItemsProcessed(state.iterations() * kSecurities);
}

// --- pushed updates -------------------------------------------------------------------------

void BM_PushedUpdates_ParseAndApply(benchmark::State& state)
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
        [&applied, &done](const QList<QMap<QString, QVariant>>&) {
            if (++applied == kPushes)
                done.release();
        },
        Qt::DirectConnection);
    for (auto _ : state) {
        applied = 0;
        for (const QString& m : qAsConst(g_world->messages))
            mgr->updateCache(m);
        done.acquire();
    }
    state.SetItemsProcessed(state.iterations() * kPushes);
    VCacheMgr::freeCacheMgr();
}

void BM_PushedUpdates_BareKeySearch(benchmark::State& state)
{
    const QVector<QString>& keys = g_world->keys;
    QVector<QString> probes;
    probes.reserve(kPushes);
    for (const QString& m : qAsConst(g_world->messages))
        probes << m.mid(15, 7);
    for (auto _ : state) {
        int found = 0;
        for (const QString& p : qAsConst(probes))
            found += std::lower_bound(keys.cbegin(), keys.cend(), p) != keys.cend();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kPushes);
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

void BM_FindPos(benchmark::State& state)
{
    BenchStock* cache = searchCache();
    const QVector<QVariant>& keys = probes().values;
    int n = 0;
    const QString field = QStringLiteral("stkid");
    for (auto _ : state) {
        int pos = 0;
        benchmark::DoNotOptimize(cache->findPos(field, keys.at(n), &pos));
        n = n + 1 < kSearchKeys ? n + 1 : 0;
    }
}

void BM_StdLowerBound(benchmark::State& state)
{
    const QVector<QString>& sorted = searchKeys();
    const QVector<QString>& keys = probes().texts;
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::lower_bound(sorted.cbegin(), sorted.cend(), keys.at(n)));
        n = n + 1 < kSearchKeys ? n + 1 : 0;
    }
}

// findPos and std::lower_bound in alternating blocks over the same keys, each block timed in the
// thread's CPU time: a burst of other work on the machine lands on a pair, not on one side of the
// ratio, and the median pair shows the ratio.
struct PairedSearch
{
    double findPosNs = 0;
    double lowerBoundNs = 0;
    double ratio = 0;
};

PairedSearch pairedSearch(int pairs, int blockSize)
{
    BenchStock* cache = searchCache();
    const QVector<QString>& keys = searchKeys();
    const QString field = QStringLiteral("stkid");
    const Probes& keysSearched = probes();
    auto runFindPos = [&](qint64 start) {
        const double t0 = double(bench::threadNs());
        for (int k = 0; k < blockSize; ++k) {
            int pos = 0;
            const QVariant& key = keysSearched.values.at(int((start + k) % kSearchKeys));
            benchmark::DoNotOptimize(cache->findPos(field, key, &pos));
        }
        return double(bench::threadNs()) - t0;
    };
    auto runLowerBound = [&](qint64 start) {
        const double t0 = double(bench::threadNs());
        for (int k = 0; k < blockSize; ++k) {
            const QString& key = keysSearched.texts.at(int((start + k) % kSearchKeys));
            benchmark::DoNotOptimize(std::lower_bound(keys.cbegin(), keys.cend(), key));
        }
        return double(bench::threadNs()) - t0;
    };
    std::vector<double> ratios;
    std::vector<double> findPosTimes;
    std::vector<double> lowerBoundTimes;
    for (int p = 0; p < pairs; ++p) {
        const qint64 start = qint64(p) * blockSize;
        double f = 0;
        double l = 0;
        if (p % 2 == 0) {
            f = runFindPos(start);
            l = runLowerBound(start);
        } else {
            l = runLowerBound(start);
            f = runFindPos(start);
        }
        ratios.push_back(f / l);
        findPosTimes.push_back(f / blockSize);
        lowerBoundTimes.push_back(l / blockSize);
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    return {median(findPosTimes), median(lowerBoundTimes), median(ratios)};
}

// Other processes share the machine: each figure is the CPU time of the best of several
// repetitions.
double minimum(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_FullRefresh_Cache)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FullRefresh_RawSqlite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PushedUpdates_ParseAndApply)
    ->MeasureProcessCPUTime() // the parsing thread and the update thread together
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PushedUpdates_BareKeySearch)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FindPos)
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_StdLowerBound)
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);

// Keeps each benchmark's CPU time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> perIteration; // CPU time
    std::map<std::string, double> wallPerIteration;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min" && !r.error_occurred) {
                const std::string name =
                    r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
                perIteration[name] = r.GetAdjustedCPUTime();
                wallPerIteration[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void ratio(const char* what, const std::string& measured, const std::string& baseline) const
    {
        const auto m = perIteration.find(measured);
        const auto b = perIteration.find(baseline);
        if (m == perIteration.end() || b == perIteration.end() || b->second <= 0)
            return;
        const double wallRatio = wallPerIteration.at(measured) / wallPerIteration.at(baseline);
        std::printf("%-44s %10.3f vs %10.3f  ratio %.2fx (wall clock %.2fx)\n", what, m->second, b->second,
                    m->second / b->second, wallRatio);
    }
};

} // namespace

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

    // The repetitions of a measurement and its baseline are interleaved, so that a change of load
    // on the machine weighs on both alike.
    // The paired search runs unless a filter leaves findPos out.
    bool paired = true;
    for (int i = 1; i < argc; ++i) {
        if (qstrncmp(argv[i], "--benchmark_filter", 18) == 0)
            paired = QByteArray(argv[i]).contains("FindPos");
    }
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int argCount = int(args.size());
    benchmark::Initialize(&argCount, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.ratio("full refresh 100k (ms): cache vs raw sqlite3", "BM_FullRefresh_Cache/0",
                   "BM_FullRefresh_RawSqlite");
    reporter.ratio("  the same, replacing 100k cached rows", "BM_FullRefresh_Cache/1",
                   "BM_FullRefresh_RawSqlite");
    reporter.ratio("100k pushed updates (ms): vs bare key search", "BM_PushedUpdates_ParseAndApply",
                   "BM_PushedUpdates_BareKeySearch");
    const auto pushes = reporter.perIteration.find("BM_PushedUpdates_ParseAndApply");
    if (pushes != reporter.perIteration.end() && pushes->second > 0) {
        const double perSecond = kPushes / (pushes->second / 1000.0);
        std::printf("pushed updates parsed and applied: %.0f per second (goal >= 300000: %s)\n", perSecond,
                    perSecond >= 300000 ? "met" : "not met");
    }
    reporter.ratio("findPos (ns): vs std::lower_bound", "BM_FindPos", "BM_StdLowerBound");
    if (paired) {
        const int pairs = qEnvironmentVariableIntValue("BENCH_PAIRS") > 0
                              ? qEnvironmentVariableIntValue("BENCH_PAIRS")
                              : 101;
        const int block = qEnvironmentVariableIntValue("BENCH_BLOCK") > 0
                              ? qEnvironmentVariableIntValue("BENCH_BLOCK")
                              : 10000;
        const PairedSearch search = pairedSearch(pairs, block);
        std::printf("%-44s %10.3f vs %10.3f  ratio %.2fx (median of %d paired blocks; goal <= 1.5: %s)\n",
                    "findPos (ns), paired: vs std::lower_bound", search.findPosNs, search.lowerBoundNs,
                    search.ratio, pairs, search.ratio <= 1.5 ? "met" : "not met");
    }

    benchmark::Shutdown();
    UnloadFrameWork();
    g_world = nullptr;
    return 0;
}
