/*
 * Builds and owns the set of caches. Factories are registered by name in a process-wide registry
 * before the manager exists. createCacheMgr refuses to build the singleton until every built-in
 * name is present, and construction then creates the caches in registration order. Caches sit in a
 * list and a name map under a read-write lock. Refresh requests, pushed rows and change messages
 * are routed to them by name, either directly or through the delayed-refresh queue. The manager
 * also keeps exchange rates behind a mutex and an atomic maximum timestamp that is persisted in
 * the local database. A timestamp at or below zero wipes the locally stored server data.
 */
#include "cache/vcachemgr.h"
#include "cache/vcachemgr_p.h"

#include "cache/delayrefreshcache.h"
#include "cache/dynamiccache.h"
#include "caches/builtincaches.h"
#include "connections/vconnectionmgr.h"
#include "data/vdataset.h"
#include "data/vlocaldb.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "framework/vcorecontext.h"
#include "framework/vfunc.h"
#include "framework/vlogging.h"
#include "framework/vsingleton.h"
#include "msg/vmsgmgr.h"
#include "quot/vquotmgr.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QReadWriteLock>

#include <atomic>
#include <cmath>

using namespace vcachemgr;

namespace {

// notifyBusy decides whether the cache's refreshing and finished signals feed
// onCacheUpdateMsgChanged.
struct CacheType
{
    QString name;
    VCacheMgr::Factory factory;
    bool notifyBusy;
};

// All reads and writes of types go through mutex.
struct CacheRegistry
{
    QMutex mutex;
    QVector<CacheType> types;
};
Q_GLOBAL_STATIC(CacheRegistry, cacheRegistry)

} // namespace

// For example, if the built-in names are A, B and C but only A and B are registered, C is logged
// as missing. The call then returns nullptr and no singleton is created.
VCacheMgr* VCacheMgr::createCacheMgr()
{
    // The manager reaches the built-in caches from its first moment on: without their factories it
    // would reach for caches that do not exist.
    QStringList missing = vf::builtinCacheNames();
    {
        CacheRegistry* registry = cacheRegistry();
        QMutexLocker lock(&registry->mutex);
        for (const CacheType& type : qAsConst(registry->types))
            missing.removeAll(type.name);
    }
    if (!missing.isEmpty()) {
        qCCritical(lcCache).noquote()
            << QStringLiteral("缓存管理器未创建:缓存<%1>未注册(先调用vf::registerBuiltinCaches())")
                   .arg(missing.join(QLatin1Char(',')));
        return nullptr;
    }
    return VSingleton<VCacheMgr>::create();
}

VCacheMgr* VCacheMgr::instance()
{
    return VSingleton<VCacheMgr>::instance();
}

void VCacheMgr::freeCacheMgr()
{
    VSingleton<VCacheMgr>::destroy();
}

// The constructor order matters. The delayed-refresh queue must exist before readCacheParams. The
// caches must exist before connectMsgMgr hands their names to the message manager as row targets.
VCacheMgr::VCacheMgr() : QObject(nullptr), d(new VCacheMgrPrivate)
{
    // First: reading the switches may already ask for a delayed refresh.
    d->delayRefresh = new DelayRefreshCache(this);
    initCaches();
    readCacheParams();
    connectMsgMgr();
}

// The lists are emptied under the write lock, so find() returns nullptr from then on. The caches
// are deleted outside the lock.
VCacheMgr::~VCacheMgr()
{
    delete d->delayRefresh;
    d->delayRefresh = nullptr;
    // Threads of one cache reach others (holdings revaluation feeds the asset caches and reads the
    // security master; merges look up through this manager): every thread of every cache ends
    // while all caches still exist. All are told first, so none waits on one not yet told.
    stopThreads();
    QList<VCacheItem*> caches;
    {
        QWriteLocker lock(&d->listLock);
        caches.swap(d->caches);
        d->byName.clear();
        d->dynCaches.clear();
    }
    qDeleteAll(caches);
    delete d->rateDataset;
}

// Two passes: every cache's break flag is raised before any thread is waited on.
void VCacheMgr::stopThreads()
{
    const QList<VCacheItem*> running = d->cacheList();
    for (VCacheItem* cache : running)
        cache->setBreakRunFlag(true);
    for (VCacheItem* cache : running)
        cache->stopThreads();
}

// A second cache with the same name replaces the first in the name map, but both stay in the list.
void VCacheMgr::addCache(VCacheItem* cache, bool notifyBusy)
{
    {
        QWriteLocker lock(&d->listLock);
        d->caches.append(cache);
        d->byName.insert(cache->name(), cache);
    }
    if (auto* msg = qobject_cast<VMsgMgr*>(d->msgMgr.data()))
        msg->addRowTarget(cache->name());
    if (notifyBusy) {
        connect(cache, &VCacheItem::onRefreshingCache, this, &VCacheMgr::doRefreshCacheStateChanged);
        connect(cache, &VCacheItem::onRefreshCacheFinished, this, &VCacheMgr::doRefreshCacheStateChanged);
    }
}

// Re-registering a name replaces its factory and flag but keeps its first position. The creation
// order therefore follows first registration.
void VCacheMgr::registerCache(const QString& name, Factory factory, bool notifyBusy)
{
    CacheRegistry* registry = cacheRegistry();
    QMutexLocker lock(&registry->mutex);
    for (CacheType& type : registry->types) {
        if (type.name == name) {
            type.factory = factory;
            type.notifyBusy = notifyBusy;
            return;
        }
    }
    registry->types.append(CacheType{name, factory, notifyBusy});
}

// The registry is copied under the mutex, and the factories then run without it.
void VCacheMgr::initCaches()
{
    QVector<CacheType> types;
    {
        CacheRegistry* registry = cacheRegistry();
        QMutexLocker lock(&registry->mutex);
        types = registry->types;
    }
    // One by one: a factory may wire its cache to one made before it.
    for (const CacheType& type : qAsConst(types))
        addCache(type.factory(this), type.notifyBusy);
}

// Uses the core context's message manager, or the singleton when the context has none. If it is
// already the connected one, the call returns early, so calling it from both the constructor and
// loadCacheData makes no duplicate connections.
void VCacheMgr::connectMsgMgr()
{
    VCoreContext* context = vCore();
    VMsgMgr* msg = context ? context->msgMgr() : nullptr;
    if (!msg)
        msg = VMsgMgr::instance();
    if (!msg || d->msgMgr == msg)
        return;
    connect(msg, &VMsgMgr::onMessage, this, qOverload<const QString&>(&VCacheMgr::updateCache));
    connect(msg, &VMsgMgr::onRow, this, &VCacheMgr::doPushedRow);
    connect(msg, &VMsgMgr::onFeedGap, this, &VCacheMgr::doFeedGap);
    {
        QReadLocker lock(&d->listLock);
        msg->setRowTargets(d->byName.keys());
    }
    d->msgMgr = msg;
}

void VCacheMgr::doPushedRow(const QString& cacheName, const QMap<QString, QVariant>& row)
{
    updateCache(cacheName, &row);
}

void VCacheMgr::doFeedGap()
{
    const QList<VCacheItem*> caches = cacheList();
    qCWarning(lcCache).noquote() << QStringLiteral("推送消息有丢失,重新读取%1个缓存").arg(caches.size());
    for (VCacheItem* cache : caches) {
        // Through the delayed queue: a burst of gaps loads each cache once.
        if (cache->usingCache() && !cache->isClosed())
            refreshCache(cache->name(), nullptr, 1);
    }
}

// --- switches --------------------------------------------------------------------------

bool VCacheMgr::autoCalcProfitLoss() const
{
    return d->autoCalcProfitLoss;
}

int VCacheMgr::calcProfitLossInterval() const
{
    return d->calcProfitLossInterval;
}

void VCacheMgr::setUsing(VCacheItem* cache, bool on)
{
    cache->setUsingCache(on);
    // A cache that is switched on is loaded at once only while the application runs and the cache
    // is closed.
    if (appRunning() && on && cache->isClosed())
        cache->refreshCache(nullptr);
}

// --- access ----------------------------------------------------------------------------

QList<VCacheItem*> VCacheMgr::cacheList() const
{
    return d->cacheList();
}

int VCacheMgr::cacheCount() const
{
    QReadLocker lock(&d->listLock);
    return d->caches.size();
}

VCacheItem* VCacheMgr::caches(int index) const
{
    QReadLocker lock(&d->listLock);
    // An out-of-range index gives nullptr.
    return d->caches.value(index, nullptr);
}

VCacheItem* VCacheMgr::find(const QString& name) const
{
    QReadLocker lock(&d->listLock);
    return d->byName.value(name, nullptr);
}

DelayRefreshCache* VCacheMgr::delayRefresh() const
{
    return d->delayRefresh;
}

DynamicCache* VCacheMgr::dynCache(const QString& lbm, const QMap<QString, QVariant>* params,
                                  QObject* receiver, const char* slot)
{
    // Both "103202" and "@103202" map to the key "@103202". The number passed on drops the first
    // character when it contains '@'.
    const QString name = lbm.contains(QLatin1Char('@')) ? lbm : QStringLiteral("@%1").arg(lbm);
    DynamicCache* cache = d->dynCaches.value(name, nullptr);
    if (!cache) {
        QString number = lbm;
        if (number.contains(QLatin1Char('@')))
            number.remove(0, 1);
        cache = new DynamicCache(this, number, params);
        d->dynCaches.insert(name, cache);
        // Dynamic caches never feed the busy message.
        addCache(cache, false);
    }
    // Qt::UniqueConnection lets repeated calls with the same receiver and slot keep a single
    // connection.
    if (receiver && slot)
        connect(cache, SIGNAL(onCacheDataUpdated(QList<QMap<QString, QVariant>>)), receiver, slot,
                Qt::UniqueConnection);
    if (cache->isClosed())
        cache->refreshCache(nullptr);
    return cache;
}

// --- lifecycle -------------------------------------------------------------------------

void VCacheMgr::loadCacheData()
{
    // Connects again first in case a message manager has appeared since construction. The caches
    // then load one after another on the calling thread.
    connectMsgMgr();
    for (VCacheItem* cache : d->cacheList())
        cache->loadCacheData();
}

void VCacheMgr::refreshRates()
{
    VCoreContext* context = vCore();
    VConnectionMgr* connMgr = context ? context->connMgr() : nullptr;
    // The request dataset is built once and reused. A fieldCount of zero means it has not been
    // built yet.
    if (!d->rateDataset)
        d->rateDataset = new VDataset;
    VDataset* ds = d->rateDataset;
    if (ds->fieldCount() == 0) {
        ds->setLbm(QStringLiteral("600820"));
        ds->setDescribe(QStringLiteral("查询人民币汇率"));
        ds->setBusiness(true);
        ds->setExecMode(vd::emSync);
        ds->addField(QStringLiteral("market"), QStringLiteral("市场"), vd::dtString, 8, 9);
        ds->addField(QStringLiteral("buyprice"), QStringLiteral("买入汇率"), vd::dtFloat, 8, 9);
        ds->addField(QStringLiteral("sellprice"), QStringLiteral("卖出汇率"), vd::dtFloat, 8, 9);
    }
    {
        // Cleared before the query, so after a failed request every getRMBRate returns 1.0.
        QMutexLocker lock(&d->rateMutex);
        d->rates.clear();
    }
    ds->close();
    if (!connMgr || !connMgr->execBiz(*ds, false, false, vd::ctTrade))
        return;
    QHash<QString, RmbRate> rates;
    for (int r = 0; r < ds->recordCount(); ++r) {
        RmbRate rate;
        rate.buy = ds->fieldValue(r, QStringLiteral("buyprice")).toDouble();
        rate.sell = ds->fieldValue(r, QStringLiteral("sellprice")).toDouble();
        // A zero or near-zero rate becomes 1.0; for example, a buyprice of 0 is stored as 1.0.
        if (std::fabs(rate.buy) < 1e-8)
            rate.buy = 1.0;
        if (std::fabs(rate.sell) < 1e-8)
            rate.sell = 1.0;
        rates.insert(ds->fieldValue(r, QStringLiteral("market")).toString(), rate);
    }
    // The new table is built without the mutex and swapped in under it, so readers see either the
    // old set or the whole new one.
    QMutexLocker lock(&d->rateMutex);
    d->rates.swap(rates);
}

void VCacheMgr::refreshTradeTimes()
{
    VCoreContext* context = vCore();
    VConnectionMgr* connMgr = context ? context->connMgr() : nullptr;
    VDataset ds;
    ds.setLbm(QStringLiteral("846051"));
    ds.setDescribe(QStringLiteral("市场交易时间"));
    ds.setBusiness(true);
    ds.setExecMode(vd::emSync);
    ds.addParam(QStringLiteral("market"), QStringLiteral("市场"), vd::dtString, 16);
    ds.addParam(QStringLiteral("timeseg"), QStringLiteral("时间端"), vd::dtString, 16);
    ds.addField(QStringLiteral("market"), QStringLiteral("市场"), vd::dtString, 8, 9);
    ds.addField(QStringLiteral("timeseg"), QStringLiteral("类型"), vd::dtString, 8, 9);
    ds.addField(QStringLiteral("begintime"), QStringLiteral("起始时间"), vd::dtInteger, 8, 9);
    ds.addField(QStringLiteral("endtime"), QStringLiteral("结束时间"), vd::dtInteger, 8, 9);
    // On failure the quote manager keeps whatever trading times it had.
    if (!connMgr || !connMgr->execBiz(ds, false, false, vd::ctTrade))
        return;
    QHash<QString, MarketTradeTime> times;
    for (int r = 0; r < ds.recordCount(); ++r) {
        const QString market = ds.fieldValue(r, QStringLiteral("market")).toString();
        const QString segment = ds.fieldValue(r, QStringLiteral("timeseg")).toString();
        MarketTradeTime t;
        t.market = vf::strToChar(market);
        t.segment = vf::strToChar(segment);
        t.beginTime = ds.fieldValue(r, QStringLiteral("begintime")).toInt();
        t.endTime = ds.fieldValue(r, QStringLiteral("endtime")).toInt();
        // The key joins market and segment with an underscore; for example, market 1 with segment
        // A gives "1_A".
        times.insert(QStringLiteral("%1_%2").arg(market, segment), t);
    }
    if (VQuotMgr* quot = context->quotMgr())
        quot->initMarketTradeTimes(times);
}

void VCacheMgr::clearCacheData()
{
    // Zero means not yet read, so the next maxTimestamp() reads the stored value again.
    d->maxTimestamp = 0;
    const QList<VCacheItem*> caches = d->cacheList();
    for (VCacheItem* cache : caches)
        cache->setBreakRunFlag(true);
    for (VCacheItem* cache : caches) {
        QElapsedTimer clock;
        clock.start();
        cache->clearData();
        qCDebug(lcCache).noquote()
            << QStringLiteral("清除缓存<%1>完成,耗时：%2 ms").arg(cache->caption()).arg(clock.elapsed());
    }
}

void VCacheMgr::deleteCacheFileData()
{
    VLocalDb* db = localDb();
    if (!db)
        return;
    VCoreContext* context = vCore();
    const QList<VCacheItem*> caches = d->cacheList();
    const int n = caches.size();
    // All deletions run in one local transaction.
    db->beginTransaction();
    for (int i = 0; i < n; ++i) {
        VCacheItem* cache = caches.at(i);
        // Only copies of server data are dropped: the tasks and digests exist nowhere else.
        if (!cache->refreshDataset()->business())
            continue;
        if (context)
            context->sendProgressMsg((i * 100) / n,
                                     QStringLiteral("删除本地缓存数据<%1>...").arg(cache->caption()));
        cache->clearDbFile();
    }
    db->commitTransaction();
}

// --- refresh and pushed data -------------------------------------------------------------

bool VCacheMgr::refreshCache(const QString& name, const QMap<QString, QVariant>* params, int delayMs)
{
    VCacheItem* cache = find(name);
    // Returns false for an unknown name, a cache switched off, or one being stopped.
    if (!cache || !cache->usingCache() || cache->isBreakRunFlag())
        return false;
    if (delayMs < 1 && !cache->isUpdating())
        return cache->refreshCache(params);
    d->delayRefresh->add(cache, params, delayMs);
    return true;
}

bool VCacheMgr::updateCache(const QString& name, const QMap<QString, QVariant>* row)
{
    VCacheItem* cache = find(name);
    return cache ? cache->updateCache(row) : false;
}

qint64 VCacheMgr::maxTimestamp()
{
    // A stored 0 keeps the value at 0, so every call reads the database again until a timestamp is
    // set.
    if (d->maxTimestamp.load() == 0) {
        const qint64 stored = storedMaxTimestamp();
        d->maxTimestamp = stored;
        qCInfo(lcCache).noquote() << QStringLiteral("读取缓存更新时间戳:%1").arg(stored);
    }
    return d->maxTimestamp;
}

void VCacheMgr::setMaxTimestamp(qint64 timestamp)
{
    // exchange returns the previous value, so the database is written only when the value changes.
    if (d->maxTimestamp.exchange(timestamp) != timestamp) {
        VLocalDb* db = localDb();
        if (!db || !db->setGroupValue(kSysCaches, kMaxTimestamp, QString::number(timestamp)))
            qCDebug(lcCache).noquote() << QStringLiteral("保存最大版本号失败");
    }
    // Runs on every call with a value at or below zero, even when the value is unchanged.
    if (timestamp <= 0)
        deleteCacheFileData();
}

double VCacheMgr::getRMBRate(const QString& market, char side)
{
    QMutexLocker lock(&d->rateMutex);
    const auto it = d->rates.constFind(market);
    if (it == d->rates.constEnd())
        return 1.0;
    // Any side other than 'B' gets the sell rate.
    return side == 'B' ? it->buy : it->sell;
}

void VCacheMgr::setRMBRate(const QString& market, double buy, double sell)
{
    RmbRate rate;
    rate.buy = std::fabs(buy) < 1e-8 ? 1.0 : buy;
    rate.sell = std::fabs(sell) < 1e-8 ? 1.0 : sell;
    QMutexLocker lock(&d->rateMutex);
    d->rates.insert(market, rate);
}

qint64 VCacheMgr::generalOrderKey(int a, int b)
{
    // For example, a = 3 and b = 42 give 3000000042. Keys stay distinct only while 0 ≤ b <
    // 1000000000.
    return qint64(a) * 1000000000 + b;
}

// --- busy state --------------------------------------------------------------------------

QStringList VCacheMgr::getCacheUpdateMsg() const
{
    QStringList messages;
    for (VCacheItem* cache : d->cacheList()) {
        const CacheState state = cache->cacheState();
        // Any state other than normal or closed counts as busy.
        if (state != cacheNormal && state != cacheClosed)
            messages << QStringLiteral("正在更新[%1]缓存...").arg(cache->caption());
    }
    return messages;
}

void VCacheMgr::doRefreshCacheStateChanged()
{
    emit onCacheUpdateMsgChanged(getCacheUpdateMsg());
}

bool VCacheMgr::connectCacheUpdateSignal(const QString& name, QObject* receiver, const char* slot)
{
    VCacheItem* cache = find(name);
    if (!cache || !receiver || !slot)
        return false;
    // Removes all of receiver's connections to this signal first, so only the new slot remains
    // connected. That slot runs queued.
    disconnect(cache, SIGNAL(onCacheDataUpdated(QList<QMap<QString, QVariant>>)), receiver, nullptr);
    return bool(connect(cache, SIGNAL(onCacheDataUpdated(QList<QMap<QString, QVariant>>)), receiver, slot,
                        Qt::QueuedConnection));
}
