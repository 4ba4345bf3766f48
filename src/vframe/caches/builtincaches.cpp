/*
 * Registers the thirteen built-in caches with VCacheMgr by name and factory, lists the same names,
 * and holds the manager members that reach particular caches. The typed getters find a cache by
 * name and static_cast it, so each name must be registered with its matching class, as
 * registerBuiltinCaches does. readCacheParams turns caches and profit/loss calculation on or off
 * from system switches. refreshAllCache then asks each cache that is switched on and idle to
 * reload, in a fixed order, with the stock master asking only for rows newer than the stored
 * timestamp.
 */
#include "caches/builtincaches.h"

#include "cache/vcachemgr_p.h"
#include "caches/acctcache.h"
#include "caches/acctsecucache.h"
#include "caches/combcache.h"
#include "caches/digestcache.h"
#include "caches/ftassetcache.h"
#include "caches/ftholdcache.h"
#include "caches/fundcache.h"
#include "caches/matchcache.h"
#include "caches/ordercache.h"
#include "caches/stkassetcache.h"
#include "caches/stkholdcache.h"
#include "caches/stockcache.h"
#include "caches/taskcache.h"
#include "session/vbusiness.h"

using namespace vcachemgr;

namespace vf {

// Each call pairs a name with a factory that builds the cache with the manager as its parent; only
// "@digest" passes a third argument, false.
void registerBuiltinCaches()
{
    // The order is the manager's order of creation, loading and clearing.
    VCacheMgr::registerCache(QStringLiteral("@stk"),
                             [](VCacheMgr* m) -> VCacheItem* { return new StockCache(m); });
    VCacheMgr::registerCache(QStringLiteral("@fund"),
                             [](VCacheMgr* m) -> VCacheItem* { return new FundCache(m); });
    VCacheMgr::registerCache(QStringLiteral("@acct"),
                             [](VCacheMgr* m) -> VCacheItem* { return new AcctCache(m); });
    VCacheMgr::registerCache(QStringLiteral("@comb"),
                             [](VCacheMgr* m) -> VCacheItem* { return new CombCache(m); });
    VCacheMgr::registerCache(QStringLiteral("@stkasset"),
                             [](VCacheMgr* m) -> VCacheItem* { return new StkAssetCache(m); });
    VCacheMgr::registerCache(QStringLiteral("@ftasset"),
                             [](VCacheMgr* m) -> VCacheItem* { return new FtAssetCache(m); });
    VCacheMgr::registerCache(QStringLiteral("@stkhold"),
                             [](VCacheMgr* m) -> VCacheItem* { return new StkHoldCache(m); });
    VCacheMgr::registerCache(QStringLiteral("@fthold"),
                             [](VCacheMgr* m) -> VCacheItem* { return new FtHoldCache(m); });
    VCacheMgr::registerCache(QStringLiteral("@order"),
                             [](VCacheMgr* m) -> VCacheItem* { return new OrderCache(m); });
    VCacheMgr::registerCache(QStringLiteral("@match"), [](VCacheMgr* m) -> VCacheItem* {
        // This factory calls m->orderCache(), so "@order" must be registered, and so created,
        // before "@match", as it is here.
        auto* matches = new MatchCache(m);
        // Fills and cancellations reach their orders.
        QObject::connect(matches, &VCacheItem::onCacheDataUpdated, m->orderCache(),
                         &OrderCache::doCacheDataUpdated);
        return matches;
    });
    VCacheMgr::registerCache(QStringLiteral("@acctsecu"),
                             [](VCacheMgr* m) -> VCacheItem* { return new AcctSecuCache(m); });
    VCacheMgr::registerCache(QStringLiteral("@task"),
                             [](VCacheMgr* m) -> VCacheItem* { return new TaskCache(m); });
    VCacheMgr::registerCache(
        QStringLiteral("@digest"), [](VCacheMgr* m) -> VCacheItem* { return new DigestCache(m); }, false);
}

QStringList builtinCacheNames()
{
    // Holds the same thirteen names, in the same order, as registerBuiltinCaches; the two must be
    // changed together.
    return {QStringLiteral("@stk"),     QStringLiteral("@fund"),     QStringLiteral("@acct"),
            QStringLiteral("@comb"),    QStringLiteral("@stkasset"), QStringLiteral("@ftasset"),
            QStringLiteral("@stkhold"), QStringLiteral("@fthold"),   QStringLiteral("@order"),
            QStringLiteral("@match"),   QStringLiteral("@acctsecu"), QStringLiteral("@task"),
            QStringLiteral("@digest")};
}

} // namespace vf

// The manager's members that speak to particular built-in caches live with those caches.

void VCacheMgr::readCacheParams()
{
    // The stored timestamp is read first so that a later refreshAllCache can ask the stock master
    // for newer rows only.
    d->maxTimestamp = storedMaxTimestamp();

    // Each switch is read with 1 as its second argument; any nonzero result turns the cache on.
    setUsingStkCache(sysCacheSwitch(QStringLiteral("UsingStkCache"), 1) != 0);
    setUsingFundCache(sysCacheSwitch(QStringLiteral("UsingFundCache"), 1) != 0);
    setUsingAcctCache(sysCacheSwitch(QStringLiteral("UsingAcctCache"), 1) != 0);
    setUsingCombCache(sysCacheSwitch(QStringLiteral("UsingCombCache"), 1) != 0);
    setUsingAcctSecuCache(sysCacheSwitch(QStringLiteral("UsingAcctSecuCache"), 1) != 0);
    // One switch drives both the stock and the futures caches, here and for holdings on the next
    // line.
    setUsingAssetCache(sysCacheSwitch(QStringLiteral("UsingAssetCache"), 1) != 0);
    setUsingHoldCache(sysCacheSwitch(QStringLiteral("UsingHoldCache"), 1) != 0);
    setUsingOrderCache(sysCacheSwitch(QStringLiteral("UsingOrderCache"), 1) != 0);
    setUsingMatchCache(sysCacheSwitch(QStringLiteral("UsingMatchCache"), 1) != 0);

    d->autoCalcProfitLoss = sysCacheSwitch(QStringLiteral("AutoCalcProfitLoss"), 1) != 0;
    // Switching this off drops both hold caches' quote subscriptions; switching it on subscribes
    // nothing, which is left to subscribeQuot.
    if (!d->autoCalcProfitLoss) {
        stkHoldCache()->unsubscribeQuot();
        ftHoldCache()->unsubscribeQuot();
    }
    const int interval = sysCacheSwitch(QStringLiteral("CalcProfitLossInterval"), 0);
    // The setting is in seconds and the hold caches take milliseconds, so 5 becomes 5000. An
    // unchanged value makes no calls to the hold caches.
    if (interval != d->calcProfitLossInterval) {
        d->calcProfitLossInterval = interval;
        stkHoldCache()->setCalcProfitLossInterval(interval * 1000);
        ftHoldCache()->setCalcProfitLossInterval(interval * 1000);
    }
}

void VCacheMgr::setUsingStkCache(bool on)
{
    setUsing(stockCache(), on);
}
void VCacheMgr::setUsingFundCache(bool on)
{
    setUsing(fundCache(), on);
}
void VCacheMgr::setUsingAcctCache(bool on)
{
    setUsing(acctCache(), on);
}
void VCacheMgr::setUsingCombCache(bool on)
{
    setUsing(combCache(), on);
}
void VCacheMgr::setUsingAcctSecuCache(bool on)
{
    setUsing(acctSecuCache(), on);
}
void VCacheMgr::setUsingOrderCache(bool on)
{
    setUsing(orderCache(), on);
}
void VCacheMgr::setUsingMatchCache(bool on)
{
    setUsing(matchCache(), on);
}

void VCacheMgr::setUsingAssetCache(bool on)
{
    setUsing(stkAssetCache(), on);
    setUsing(ftAssetCache(), on);
}

void VCacheMgr::setUsingHoldCache(bool on)
{
    setUsing(stkHoldCache(), on);
    setUsing(ftHoldCache(), on);
}

bool VCacheMgr::usingStkCache() const
{
    return stockCache()->usingCache();
}
bool VCacheMgr::usingFundCache() const
{
    return fundCache()->usingCache();
}
bool VCacheMgr::usingAcctCache() const
{
    return acctCache()->usingCache();
}
bool VCacheMgr::usingCombCache() const
{
    return combCache()->usingCache();
}
bool VCacheMgr::usingAcctSecuCache() const
{
    return acctSecuCache()->usingCache();
}
bool VCacheMgr::usingAssetCache() const
{
    // Reports the stock asset cache alone; setUsingAssetCache always sets the futures asset cache
    // with it, and usingHoldCache relies on the same pairing.
    return stkAssetCache()->usingCache();
}
bool VCacheMgr::usingHoldCache() const
{
    return stkHoldCache()->usingCache();
}
bool VCacheMgr::usingOrderCache() const
{
    return orderCache()->usingCache();
}
bool VCacheMgr::usingMatchCache() const
{
    return matchCache()->usingCache();
}

void VCacheMgr::setAutoCalcProfitLoss(bool on)
{
    // The flag gates subscribeQuot; clearing it also unsubscribes at once, just as readCacheParams
    // does.
    d->autoCalcProfitLoss = on;
    if (!on) {
        stkHoldCache()->unsubscribeQuot();
        ftHoldCache()->unsubscribeQuot();
    }
}

void VCacheMgr::setCalcProfitLossInterval(int seconds)
{
    if (seconds == d->calcProfitLossInterval)
        return;
    d->calcProfitLossInterval = seconds;
    // Seconds become milliseconds, as in readCacheParams.
    stkHoldCache()->setCalcProfitLossInterval(seconds * 1000);
    ftHoldCache()->setCalcProfitLossInterval(seconds * 1000);
}

void VCacheMgr::subscribeQuot()
{
    // With automatic profit/loss off, neither hold cache subscribes; otherwise futures holdings
    // subscribe before stock holdings.
    if (!d->autoCalcProfitLoss)
        return;
    ftHoldCache()->subscribeQuot();
    stkHoldCache()->subscribeQuot();
}

StockCache* VCacheMgr::stockCache() const
{
    // Each getter returns nullptr when its name is not registered, since find's result is cast
    // unchanged.
    return static_cast<StockCache*>(find(QStringLiteral("@stk")));
}
FundCache* VCacheMgr::fundCache() const
{
    return static_cast<FundCache*>(find(QStringLiteral("@fund")));
}
AcctCache* VCacheMgr::acctCache() const
{
    return static_cast<AcctCache*>(find(QStringLiteral("@acct")));
}
CombCache* VCacheMgr::combCache() const
{
    return static_cast<CombCache*>(find(QStringLiteral("@comb")));
}
StkAssetCache* VCacheMgr::stkAssetCache() const
{
    return static_cast<StkAssetCache*>(find(QStringLiteral("@stkasset")));
}
FtAssetCache* VCacheMgr::ftAssetCache() const
{
    return static_cast<FtAssetCache*>(find(QStringLiteral("@ftasset")));
}
StkHoldCache* VCacheMgr::stkHoldCache() const
{
    return static_cast<StkHoldCache*>(find(QStringLiteral("@stkhold")));
}
FtHoldCache* VCacheMgr::ftHoldCache() const
{
    return static_cast<FtHoldCache*>(find(QStringLiteral("@fthold")));
}
OrderCache* VCacheMgr::orderCache() const
{
    return static_cast<OrderCache*>(find(QStringLiteral("@order")));
}
MatchCache* VCacheMgr::matchCache() const
{
    return static_cast<MatchCache*>(find(QStringLiteral("@match")));
}
AcctSecuCache* VCacheMgr::acctSecuCache() const
{
    return static_cast<AcctSecuCache*>(find(QStringLiteral("@acctsecu")));
}
TaskCache* VCacheMgr::taskCache() const
{
    return static_cast<TaskCache*>(find(QStringLiteral("@task")));
}
DigestCache* VCacheMgr::digestCache() const
{
    return static_cast<DigestCache*>(find(QStringLiteral("@digest")));
}
void VCacheMgr::refreshAllCache()
{
    // Rates and trade times are refreshed ahead of every cache.
    connectMsgMgr();
    refreshRates();
    refreshTradeTimes();

    // A cache that is switched off or already updating is skipped, so calling this again while a
    // reload runs starts no second reload of that cache.
    auto ready = [](VCacheItem* cache) { return cache->usingCache() && !cache->isUpdating(); };
    if (ready(stockCache())) {
        QMap<QString, QVariant> params;
        // Rows newer than the stored timestamp only complete a master that is there: without
        // local rows (a new or rebuilt table) the whole master is asked for.
        const int rows = stockCache()->dataset()->recordCount();
        // For example, 5000 local stock rows send maxTimestamp(), while an empty table sends 0.
        params.insert(QStringLiteral("timestamp"), rows > 0 ? maxTimestamp() : qint64(0));
        stockCache()->refreshCache(&params);
    }
    for (VCacheItem* cache : {static_cast<VCacheItem*>(fundCache()), static_cast<VCacheItem*>(acctCache()),
                              static_cast<VCacheItem*>(combCache())}) {
        if (ready(cache))
            cache->refreshCache(nullptr);
    }
    if (ready(stkAssetCache())) {
        stkAssetCache()->refreshCache(nullptr);
        // Only the two asset caches also get startAotuRefresh after their first reload.
        stkAssetCache()->startAotuRefresh();
    }
    if (ready(ftAssetCache())) {
        ftAssetCache()->refreshCache(nullptr);
        ftAssetCache()->startAotuRefresh();
    }
    // Stock and futures holdings, then orders and matches, reload after the assets, with no
    // parameters.
    for (VCacheItem* cache :
         {static_cast<VCacheItem*>(stkHoldCache()), static_cast<VCacheItem*>(ftHoldCache()),
          static_cast<VCacheItem*>(orderCache()), static_cast<VCacheItem*>(matchCache())}) {
        if (ready(cache))
            cache->refreshCache(nullptr);
    }
    VBusiness* business = VBusiness::instance();
    // The shareholder cache reloads here only when a business instance exists and reports memory
    // trade mode.
    if (business && business->isMemoryTradeMode() && ready(acctSecuCache()))
        acctSecuCache()->refreshCache(nullptr);
}

QString VCacheMgr::stkCodeToStkId(const QString& market, const QString& code)
{
    // Gives an empty string when no stock cache is registered.
    return stockCache() ? stockCache()->stkCodeToStkId(market, code) : QString();
}
