// The security search over a master of 50,000 securities (framework loaded on a private home,
// the master merged from one refresh answer as the update thread does it). Measured:
// - one keystroke: building the page of 11 suggestions plus "more" for a code prefix, an
//   initials prefix, a miss and one letter; goal 100 us each and at most 20 times a bare
//   std::lower_bound over the same sorted keys (the baseline, same run);
// - the finder's full scan of the master for a name substring; goal 200 ms, printed beside a bare
//   loop testing the same names for the substring.
// Figures are medians over alternating batches with their spread; a page that offers less than
// a full page (or anything for the miss), or a finder that finds other rows than the bare loop,
// ends the program with an error.
#include "../common/benchhold.h"
#include "../common/benchstats.h"
#include "app/vframecore.h"
#include "cache/vcachemgr.h"
#include "caches/stockcache.h"
#include "components/vcontext.h"
#include "data/vdataset.h"
#include "data/vpyt.h"
#include "ui/stockfinder.h"
#include "ui/vstockhelper.h"
#include "widgets/vmsgdlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSecurities = 50000;

class LoginForm : public QObject
{
    Q_OBJECT
signals:
    void onLogin(const QString&, const QString&, bool, const QString&);
public slots:
    void doLoginCompleted(int, const QString&) {}
    void doShowProgressMsg(int, const QString&) {}
};

VDataset* refreshDatasetOf(VCacheItem* cache)
{
    for (VDataset* ds : cache->findChildren<VDataset*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (ds != cache->dataset())
            return ds;
    }
    return nullptr;
}

// Boards as the exchanges number them; names of four common characters, so initials repeat as
// they do in a real master.
void fillMaster(StockCache* cache)
{
    static const char16_t pool[] = u"中国平安招商银行浦发工商建设农业交通光大民生兴业华夏北京上海深圳"
                                   u"科技电子医药能源电力汽车钢铁煤炭化工有色地产证券保险基金债券石油"
                                   u"天然气长江黄河东方南方西部东北新材料信息通讯软件网络传媒文化旅游";
    const int poolSize = int(sizeof(pool) / sizeof(pool[0])) - 1;
    struct Board
    {
        const char* market;
        int first;
        const char* type;
    } boards[] = {{"0", 1, "A"},      {"1", 600000, "A"}, {"0", 300001, "A"}, {"1", 688001, "A"},
                  {"1", 510000, "E"}, {"0", 159001, "E"}, {"1", 110001, "Z"}, {"0", 120001, "Z"}};
    const int perBoard = kSecurities / int(sizeof(boards) / sizeof(boards[0]));
    QRandomGenerator rng(2026);
    VDataset* answer = refreshDatasetOf(cache);
    const int n = answer->fieldCount();
    const int cMarket = answer->fieldIndex(QStringLiteral("market"));
    const int cCode = answer->fieldIndex(QStringLiteral("stkcode"));
    const int cName = answer->fieldIndex(QStringLiteral("stkname"));
    const int cType = answer->fieldIndex(QStringLiteral("stktype"));
    const int cStop = answer->fieldIndex(QStringLiteral("stopflag"));
    const int cUnit = answer->fieldIndex(QStringLiteral("priceunit"));
    const int cBuy = answer->fieldIndex(QStringLiteral("buyunit"));
    const int cSale = answer->fieldIndex(QStringLiteral("saleunit"));
    const int cMin = answer->fieldIndex(QStringLiteral("minqty"));
    const int cMax = answer->fieldIndex(QStringLiteral("maxqty"));
    const int cTs = answer->fieldIndex(QStringLiteral("timestamp"));
    int id = 0;
    for (const Board& b : boards) {
        for (int i = 0; i < perBoard; ++i, ++id) {
            VDataset::Row row(n);
            row[0] = QStringLiteral("%1").arg(id + 1, 8, 10, QLatin1Char('0'));
            row[cMarket] = QString::fromLatin1(b.market);
            row[cCode] = QStringLiteral("%1").arg(b.first + i, 6, 10, QLatin1Char('0'));
            QString name;
            for (int k = 0; k < 4; ++k)
                name += QChar(pool[rng.bounded(poolSize)]);
            row[cName] = name;
            row[cType] = QString::fromLatin1(b.type);
            row[cStop] = (id % 50 == 0) ? QStringLiteral("T") : QStringLiteral("F");
            row[cUnit] = 0.01;
            row[cBuy] = 100;
            row[cSale] = 1;
            row[cMin] = 100;
            row[cMax] = 1000000;
            row[cTs] = qlonglong(id + 1);
            answer->append(row);
        }
    }
    QEventLoop loop;
    QObject::connect(cache, &VCacheItem::onRefreshCacheFinished, &loop, &QEventLoop::quit);
    answer->setReturn(0, QString());
    answer->finishOpen();
    loop.exec();
}

// Both measured in alternating batches on the thread's CPU clock: ns per call of each, and the
// ratio, per batch.
struct Batches
{
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> ratio;
};

Batches perBatch(const std::function<void()>& a, int aIterations, const std::function<void()>& b,
                 int bIterations)
{
    for (int i = 0; i < aIterations / 10; ++i)
        a();
    for (int i = 0; i < bIterations / 10; ++i)
        b();
    Batches out;
    for (int batch = 0; batch < 15; ++batch) {
        qint64 t0 = bench::threadNs();
        for (int i = 0; i < aIterations; ++i)
            a();
        const double na = double(bench::threadNs() - t0) / aIterations;
        t0 = bench::threadNs();
        for (int i = 0; i < bIterations; ++i)
            b();
        const double nb = double(bench::threadNs() - t0) / bIterations;
        out.a.push_back(na);
        out.b.push_back(nb);
        out.ratio.push_back(na / nb);
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    VMsgDlg::setNonInteractive(true);
    QTemporaryDir home;
    qputenv("VFRAME_HOME", home.path().toUtf8());
    VContext* context = vf::loadFramework();
    LoginForm form;
    vf::initFramework(nullptr, &form);
    VCacheMgr* mgr = context ? context->cacheMgr() : nullptr;
    if (!mgr || !mgr->stockCache()) {
        std::fprintf(stderr, "no security master\n");
        return 1;
    }
    mgr->loadCacheData();
    StockCache* cache = mgr->stockCache();
    fillMaster(cache);
    std::printf("security master: %d securities, state %d\n", cache->rowCount(), int(cache->cacheState()));

    cache->readLock(QStringLiteral("bench"));
    std::vector<QString> codeKeys, spellKeys;
    for (const auto& e : *cache->getCodeOrderList())
        codeKeys.push_back(e.first);
    for (const auto& e : *cache->getSpellIdList())
        spellKeys.push_back(e.first);
    cache->unlock(QStringLiteral("bench"));

    struct Case
    {
        const char* label;
        QString input;
        int offered; // a full page and "more", or nothing
    } cases[] = {{"code prefix 600", QStringLiteral("600"), 12},
                 {"initials prefix ZG", QStringLiteral("ZG"), 12},
                 {"miss 799", QStringLiteral("799"), 0},
                 {"one letter z", QStringLiteral("z"), 12}};
    bool ok = true;
    const VStockHelper::Filter filter;
    for (const Case& c : cases) {
        QVector<VStockInfo> page;
        const QString input = c.input;
        const std::vector<QString>& keys = VPYT::firstIsLetter(input) ? spellKeys : codeKeys;
        volatile qptrdiff sink = 0;
        const Batches m =
            perBatch([&] { VStockHelper::search(cache, input, filter, 11, &page); }, 2000,
                     [&] {
                         const QString key = input.toUpper();
                         sink = sink + (std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
                     },
                     20000);
        if (c.offered > 0) {
            bench::requireWork(page.size(), c.offered, c.label);
        } else if (!page.isEmpty()) {
            std::fprintf(stderr, "benchmark failed: %s: %d offered where nothing matches\n", c.label,
                         int(page.size()));
            return 1;
        }
        std::printf("%s, %d offered: page (us) ", c.label, int(page.size()));
        bench::Spread pageUs = bench::spreadOf(m.a);
        pageUs.median /= 1000;
        pageUs.min /= 1000;
        pageUs.max /= 1000;
        bench::printSpread(pageUs, 2);
        std::printf("; std::lower_bound (ns) ");
        bench::printSpread(bench::spreadOf(m.b), 1);
        std::printf("\n");
        ok = bench::goalLine("  page (us)", pageUs, 100) && ok;
        ok = bench::goalLine("  ratio to std::lower_bound", bench::spreadOf(m.ratio), 20, true, 1) && ok;
    }

    // The finder, as a user drives it: type a name part, click Find, wait for the count; beside a
    // bare loop testing the same names, run by run.
    const QString part = QStringLiteral("银行");
    std::vector<QString> names;
    {
        const QVariantList rows = cache->snapshot({QStringLiteral("stkname")});
        for (const QVariant& r : rows)
            names.push_back(r.toMap().value(QStringLiteral("stkname")).toString());
    }
    std::vector<double> finderMs, bareMs, finderRatio;
    for (int run = 0; run < 5; ++run) {
        StockFinder finder;
        finder.findChild<QLineEdit*>(QStringLiteral("etStkName"))->setText(part);
        QEventLoop loop;
        int found = -1;
        QObject::connect(&finder, &StockFinder::onSearchFinished, &loop, [&](int count) {
            found = count;
            loop.quit();
        });
        QElapsedTimer t;
        t.start();
        finder.findChild<QPushButton*>(QStringLiteral("btnFind"))->click();
        loop.exec();
        const double f = double(t.nsecsElapsed());
        int bare = 0;
        t.restart();
        for (const QString& name : names)
            bare += name.contains(part) ? 1 : 0;
        const double b = double(t.nsecsElapsed());
        bench::requireWork(bare, 1, "bare contains loop: names found");
        bench::requireWork(found == bare ? found : 0, bare,
                           "finder: securities found as the bare loop finds them");
        finderMs.push_back(f / 1e6);
        bareMs.push_back(b / 1e6);
        finderRatio.push_back(f / b);
    }
    std::printf("finder scan of %d by name \"银行\" (ms): ", int(names.size()));
    bench::printSpread(bench::spreadOf(finderMs), 2);
    std::printf("; bare contains loop ");
    bench::printSpread(bench::spreadOf(bareMs), 2);
    std::printf("; ratio ");
    bench::printSpread(bench::spreadOf(finderRatio), 1);
    std::printf("\n");
    ok = bench::goalLine("  finder scan (ms)", bench::spreadOf(finderMs), 200) && ok;
    vf::unloadFramework();
    return ok ? 0 : 2;
}

#include "bench_search.moc"
