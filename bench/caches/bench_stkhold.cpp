// Revaluation of 10,000 positions (100 accounts) over 2,000 securities from one round of quotes,
// every price moved, against a baseline loop that only reads the same quotes. Measured twice: as
// the revaluation thread runs with nobody listening for change records, and with a listener
// connected (one record per revalued position). Figures are the thread's CPU time, so that other
// work on the machine does not count: medians over the rounds with their spread. Every round must
// revalue every position (and, with the listener, deliver one record for each), else the program
// fails. Goals: <= 5 ms per round with the listener, and the no-listener figure no worse than
// before (about 1 ms).
#include "../common/benchhold.h"
#include "../common/benchstats.h"
#include "quot/vquotmgr.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sched.h>
#include <vector>

namespace {

using namespace bench;

constexpr int kRounds = 201;

double stepOf(int round);

// Every price moves each round, so every position is revalued.
void moveQuotes(std::vector<VQuotData>& quotes, int round)
{
    const double step = stepOf(round);
    for (int s = 0; s < kSecurities; ++s) {
        VQuotData& q = quotes[size_t(s)];
        const double base = basePrice(s);
        q.lastPrice = base + step;
        q.bidPrice[0] = q.lastPrice - 0.01;
        q.askPrice[0] = q.lastPrice + 0.01;
    }
}

double stepOf(int round)
{
    return (round % 2) ? 0.01 : 0.02;
}

// Positions whose last price is the one the round set.
int revalued(BenchHold& hold, int round)
{
    VDataset* ds = hold.dataset();
    const int cCode = ds->fieldIndex(QStringLiteral("stkcode"));
    const int cLast = ds->fieldIndex(QStringLiteral("lastprice"));
    int n = 0;
    for (int r = 0; r < ds->recordCount(); ++r) {
        const VDataset::Row& row = ds->row(r);
        const int s = row.at(cCode).toInt() - 600000;
        n += qAbs(row.at(cLast).toDouble() - (basePrice(s) + stepOf(round))) < 1e-9 ? 1 : 0;
    }
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("VFRAME_HOME", home.path().toUtf8());
    if (!qEnvironmentVariableIsSet("BENCH_ANY_CORE")) {
        cpu_set_t set;
        CPU_ZERO(&set);
        // The processor it starts on, not a fixed one: one of a virtual machine's processors can
        // run much slower than another for a while.
        CPU_SET(sched_getcpu(), &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    QCoreApplication app(argc, argv);

    BenchHold hold;
    fill(&hold);
    if (hold.dataset()->recordCount() != kPositions) {
        std::printf("setup failed: %d positions\n", hold.dataset()->recordCount());
        return 1;
    }
    std::vector<VQuotData> quotes(kSecurities);
    QList<VQuotData*> round;
    for (int s = 0; s < kSecurities; ++s) {
        VQuotData& q = quotes[size_t(s)];
        q.market = '1';
        q.code = code(s);
        q.preClose = basePrice(s);
        q.upLimit = q.preClose * 1.1;
        q.downLimit = q.preClose * 0.9;
        round.append(&q);
    }

    // Baseline: read the prices of the same quotes, as any consumer of a round must.
    std::vector<double> base;
    volatile double sink = 0;
    for (int r = 0; r < kRounds; ++r) {
        moveQuotes(quotes, r);
        const double t = double(threadNs());
        double acc = 0;
        for (const VQuotData* q : qAsConst(round))
            acc += q->lastPrice + q->preClose + q->bid1() + q->ask1() + q->upLimit + q->downLimit +
                   q->code.size();
        base.push_back(double(threadNs()) - t);
        sink = sink + acc;
    }

    int records = 0;
    auto measure = [&](int first) {
        std::vector<double> out;
        for (int r = first; r < first + kRounds; ++r) {
            moveQuotes(quotes, r);
            const double t = double(threadNs());
            hold.calcProfitLossRound(round);
            out.push_back(double(threadNs()) - t);
            QCoreApplication::processEvents(); // hands the records to the listener, if any
            requireWork(revalued(hold, r), kPositions, "positions revalued in a round");
        }
        return out;
    };
    const std::vector<double> bare = measure(0);
    StkAcctHoldSum check;
    if (!hold.getAcctHoldSum(1, &check) || check.marketValue <= 0) {
        std::printf("revaluation produced no totals\n");
        return 1;
    }

    QObject listener;
    QObject::connect(&hold, &VCacheItem::onCacheDataUpdated, &listener,
                     [&records](const QList<QMap<QString, QVariant>>& list) { records += list.size(); });
    const std::vector<double> listened = measure(kRounds);

    std::printf("positions %d, securities %d, accounts %d, rounds %d (thread CPU time, ms a round)\n",
                kPositions, kSecurities, kAccounts, kRounds);
    auto ms = [](const std::vector<double>& v) {
        Spread s = spreadOf(v);
        s.median /= 1e6;
        s.min /= 1e6;
        s.max /= 1e6;
        return s;
    };
    std::printf("baseline (read the quotes): ");
    printSpread(ms(base), 3);
    std::printf("\nrevaluation, no listener: ");
    printSpread(ms(bare), 3);
    std::printf(" (ratio of medians to the baseline %.1f)\n",
                spreadOf(bare).median / std::max(spreadOf(base).median, 1.0));
    std::printf("records delivered %d (%d per round)\n", records, records / kRounds);
    requireWork(records, qint64(kPositions) * kRounds, "change records delivered to the listener");
    goalLine("revaluation, records to listener (ms a round)", ms(listened), 5.0, true, 3);
    return 0;
}
