/*
 * Builds the "@comb" cache of account portfolios. The constructor lays out the stored dataset and
 * the asynchronous server query that refreshes it. After each whole merge, the rows are scanned
 * and an atomic flag records whether any account owns more than one portfolio, so the flag can be
 * read without taking the cache's lock.
 */
#include "caches/combcache.h"

#include "data/vdataset.h"

#include <atomic>

// Holds only the flag, as an atomic, so haveMultiCombAcct may be called from any thread while a
// merge is rewriting it.
class CombCachePrivate
{
public:
    std::atomic<bool> haveMultiCombAcct{false};
};

CombCache::CombCache(QObject* parent) : VCacheItem(QStringLiteral("@comb"), parent), d(new CombCachePrivate)
{
    initCacheItem();
}

CombCache::~CombCache()
{
    stopUpdateThread();
}

void CombCache::initCacheItem()
{
    setCaption(QStringLiteral("账户组合信息"));
    setKeyFields(QStringLiteral("combid"));
    setLookupKeyField(QStringLiteral("combid"));
    setLookupValueField(QStringLiteral("combname"));
    setLookupDisplayName(QStringLiteral("组合名称"));
    setSupportBisearch(false);

    VDataset* ds = dataset();
    ds->setDescribe(QStringLiteral("账户组合信息缓存"));
    ds->addField(QStringLiteral("combid"), QStringLiteral("组合编号"), vd::dtInteger, 0, 8);
    ds->addField(QStringLiteral("combname"), QStringLiteral("组合名称"), vd::dtString, 32, 16);
    ds->addField(QStringLiteral("combtype"), QStringLiteral("组合类型"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("acctid"), QStringLiteral("账户编号"), vd::dtInteger, 0, 8);
    ds->addField(QStringLiteral("defaultflag"), QStringLiteral("默认组合标识"), vd::dtInteger, 0, 12);

    VDataset* rq = refreshDataset();
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600810"));
    rq->setTimeout(30);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询账户组合信息"));
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 8);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 0, 18);
}

bool CombCache::haveMultiCombAcct() const
{
    return d->haveMultiCombAcct;
}

void CombCache::afterUpdateCache(int row, const QVariant& key, char action)
{
    VCacheItem::afterUpdateCache(row, key, action);
    // Single-row changes (row 0 or more) and the "nothing changed" report (-2) keep the last flag;
    // only a whole merge recomputes it.
    if (row >= 0 || row == -2)
        return;
    const VDataset* ds = dataset();
    const int column = ds->fieldIndex(QStringLiteral("acctid"));
    bool multi = false;
    // Only neighbouring rows are compared, so the result relies on each account's rows arriving
    // together. For example, acctid 7,7,9 sets the flag but 7,9,7 would not. Without an "acctid"
    // column (index -1) the loop never runs and the flag is cleared.
    for (int r = 1; r < ds->recordCount() && column >= 0; ++r) {
        if (ds->row(r).at(column) == ds->row(r - 1).at(column)) {
            multi = true;
            break;
        }
    }
    d->haveMultiCombAcct = multi;
}
