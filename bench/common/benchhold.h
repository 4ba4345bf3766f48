// What the benchmarks share: the thread's CPU clock, and a holdings book of 10,000 positions
// (100 accounts over 2,000 securities, 5 accounts a security) loaded into the holdings cache.
#pragma once

#include "caches/stkholdcache.h"
#include "data/vdataset.h"

#include <QString>

#include <time.h>

namespace bench {

// CPU time of the calling thread in ns: other work on a shared machine does not count.
inline qint64 threadNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

constexpr int kAccounts = 100;
constexpr int kSecurities = 2000;
constexpr int kPerSecurity = 5; // accounts holding each security
constexpr int kPositions = kSecurities * kPerSecurity;

// The holdings cache with its merge and a revaluation round opened up for measuring.
class BenchHold : public StkHoldCache
{
public:
    using StkHoldCache::calcProfitLossRound;
    using StkHoldCache::refreshDataset;
    using StkHoldCache::updateWithDataset;
};

inline QString code(int security)
{
    return QStringLiteral("%1").arg(600000 + security);
}

// The price a security's positions were valued at when the book was loaded.
inline double basePrice(int security)
{
    return 5.0 + (security % 300) * 0.1;
}

// Loads the book as one full refresh answer, in key order (account, then security).
inline void fill(BenchHold* hold)
{
    VDataset* rq = hold->refreshDataset();
    const int n = rq->fieldCount();
    auto col = [rq](const char* name) { return rq->fieldIndex(QLatin1String(name)); };
    rq->reserveRows(kPositions);
    for (int a = 1; a <= kAccounts; ++a) {
        for (int s = 0; s < kSecurities; ++s) {
            if ((s + a) % (kAccounts / kPerSecurity) != 0)
                continue;
            VDataset::Row row(n);
            const QString stkid = QStringLiteral("S%1").arg(s, 5, 10, QLatin1Char('0'));
            const QString secuid = QStringLiteral("A%1").arg(a);
            row[0] = hold->getKey(a, 0, stkid, QStringLiteral("B"), secuid, 0);
            row[col("acctid")] = a;
            row[col("combid")] = 0;
            row[col("market")] = QStringLiteral("1");
            row[col("stkcode")] = code(s);
            row[col("stkid")] = stkid;
            row[col("stktype")] = QStringLiteral("A");
            row[col("secuid")] = secuid;
            row[col("direction")] = QStringLiteral("B");
            row[col("stopflag")] = QStringLiteral("F");
            const double price = basePrice(s);
            const double qty = 100.0 * (1 + (a + s) % 50);
            row[col("holdqty")] = qty;
            row[col("avlqty")] = qty;
            row[col("buycost")] = qty * price * 0.95;
            row[col("costprice")] = price * 0.95;
            row[col("profitcost")] = qty * price * 0.97;
            row[col("profitcostprice")] = price * 0.97;
            row[col("lastprice")] = price;
            row[col("marketvalue")] = qty * price;
            row[col("floatprofit")] = qty * price * 0.05;
            row[col("schemeid")] = 0;
            rq->append(std::move(row));
        }
    }
    hold->writeLock(QStringLiteral("bench"));
    hold->updateWithDataset(true);
    hold->unlock(QStringLiteral("bench"));
}

} // namespace bench
