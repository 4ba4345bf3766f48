#include "vcachemgr.h"

#include "acctcache.h"
#include "acctsecucache.h"
#include "combcache.h"
#include "delayrefreshcache.h"
#include "digestcache.h"
#include "dynamiccache.h"
#include "ftassetcache.h"
#include "ftholdcache.h"
#include "fundcache.h"
#include "matchcache.h"
#include "ordercache.h"
#include "stkassetcache.h"
#include "stkholdcache.h"
#include "stockcache.h"
#include "taskcache.h"
#include "vbusiness.h"
#include "vconfig.h"
#include "vconnectionmgr.h"
#include "vcontext.h"
#include "vdataset.h"
#include "vfunc.h"
#include "vlocaldb.h"
#include "vmsgmgr.h"
#include "voutput.h"
#include "vquotmgr.h"
#include "vsystemdb.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QReadWriteLock>

#include <atomic>
#include <cmath>

#define MLOG(level, text) vlog::output((level), QStringLiteral("vcachemgr"), __LINE__, (text))

namespace {

VCacheMgr* g_cacheMgr = nullptr;

const QString kSysCaches = QStringLiteral("SysCaches");
const QString kMaxTimestamp = QStringLiteral("CacheMaxTimestamp");

struct RmbRate
{
    double buy = 1.0;
    double sell = 1.0;
};

int sysCacheSwitch(const QString& key, int defaultValue)
{
    VContext* context = vContext();
    VSystemDb* db = context && context->config() ? context->config()->cfgSystemDb() : nullptr;
    if (!db)
        return defaultValue;
    const SysParamItem item = db->getGroupValue(kSysCaches, key);
    return item.found ? item.value.toInt() : defaultValue;
}

VLocalDb* localDb()
{
    VContext* context = vContext();
    return context && context->config() ? context->config()->cfgLocalDb() : nullptr;
}

qint64 storedMaxTimestamp()
{
    VLocalDb* db = localDb();
    return db ? db->getGroupValue(kSysCaches, kMaxTimestamp, QStringLiteral("0")).toLongLong() : 0;
}

bool appRunning()
{
    VContext* context = vContext();
    return context && context->appRunOk();
}

// The cache a pushed request number speaks of.
QString cacheOfRequest(QStringView number)
{
    if (number == QLatin1String("800501"))
        return QStringLiteral("@stk");
    if (number == QLatin1String("800513"))
        return QStringLiteral("@acct");
    if (number == QLatin1String("806101"))
        return QStringLiteral("@acctsecu");
    if (number == QLatin1String("103202"))
        return QStringLiteral("@103202");
    return QString();
}

} // namespace

class VCacheMgrPrivate
{
public:
    std::atomic<qint64> maxTimestamp{0};
    bool autoCalcProfitLoss = true;
    int calcProfitLossInterval = 0;
    StockCache* stockCache = nullptr;
    FundCache* fundCache = nullptr;
    AcctCache* acctCache = nullptr;
    CombCache* combCache = nullptr;
    FtAssetCache* ftAssetCache = nullptr;
    StkAssetCache* stkAssetCache = nullptr;
    FtHoldCache* ftHoldCache = nullptr;
    StkHoldCache* stkHoldCache = nullptr;
    OrderCache* orderCache = nullptr;
    MatchCache* matchCache = nullptr;
    AcctSecuCache* acctSecuCache = nullptr;
    TaskCache* taskCache = nullptr;
    DigestCache* digestCache = nullptr;
    VDataset* rateDataset = nullptr;
    mutable QMutex rateMutex;
    QHash<QString, RmbRate> rates;
    QHash<QString, DynamicCache*> dynCaches;
    // The list may grow (dynamic caches) while an update thread walks it.
    mutable QReadWriteLock listLock;
    QList<VCacheItem*> caches;
    QHash<QString, VCacheItem*> byName;
    DelayRefreshCache* delayRefresh = nullptr;
    QPointer<QObject> msgMgr;
    // Field names of pushed messages repeat: one shared copy each spares an allocation per item.
    QMutex namesMutex;
    QVector<QString> names;

    QString internName(QStringView name)
    {
        QMutexLocker lock(&namesMutex);
        for (const QString& n : qAsConst(names)) {
            if (n.size() == name.size() && QStringView(n) == name)
                return n;
        }
        QString copy = name.toString();
        if (names.size() < 256) // names from outside: the table stays small whatever arrives
            names.append(copy);
        return copy;
    }

    QList<VCacheItem*> cacheList() const
    {
        QReadLocker lock(&listLock);
        return caches;
    }
};

VCacheMgr* VCacheMgr::createCacheMgr()
{
    if (!g_cacheMgr)
        g_cacheMgr = new VCacheMgr;
    return g_cacheMgr;
}

VCacheMgr* VCacheMgr::instance()
{
    return g_cacheMgr;
}

void VCacheMgr::freeCacheMgr()
{
    VCacheMgr* mgr = g_cacheMgr;
    g_cacheMgr = nullptr;
    delete mgr;
}

VCacheMgr::VCacheMgr() : QObject(nullptr), d(new VCacheMgrPrivate)
{
    // First: reading the switches may already ask for a delayed refresh.
    d->delayRefresh = new DelayRefreshCache(this);
    initCaches();
    readCacheParams();
    connectMsgMgr();
}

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
    d->stockCache = nullptr;
    d->fundCache = nullptr;
    d->acctCache = nullptr;
    d->combCache = nullptr;
    d->ftAssetCache = nullptr;
    d->stkAssetCache = nullptr;
    d->ftHoldCache = nullptr;
    d->stkHoldCache = nullptr;
    d->orderCache = nullptr;
    d->matchCache = nullptr;
    d->acctSecuCache = nullptr;
    d->taskCache = nullptr;
    d->digestCache = nullptr;
    qDeleteAll(caches);
    delete d->rateDataset;
    delete d;
}

void VCacheMgr::stopThreads()
{
    const QList<VCacheItem*> running = d->cacheList();
    for (VCacheItem* cache : running)
        cache->setBreakRunFlag(true);
    for (VCacheItem* cache : running)
        cache->stopThreads();
}

void VCacheMgr::addCache(VCacheItem* cache, bool notifyBusy)
{
    {
        QWriteLocker lock(&d->listLock);
        d->caches.append(cache);
        d->byName.insert(cache->name(), cache);
    }
    if (notifyBusy) {
        connect(cache, &VCacheItem::onRefreshingCache, this, &VCacheMgr::doRefreshCacheStateChanged);
        connect(cache, &VCacheItem::onRefreshCacheFinished, this, &VCacheMgr::doRefreshCacheStateChanged);
    }
}

void VCacheMgr::initCaches()
{
    addCache(d->stockCache = new StockCache(this), true);
    addCache(d->fundCache = new FundCache(this), true);
    addCache(d->acctCache = new AcctCache(this), true);
    addCache(d->combCache = new CombCache(this), true);
    addCache(d->stkAssetCache = new StkAssetCache(this), true);
    addCache(d->ftAssetCache = new FtAssetCache(this), true);
    addCache(d->stkHoldCache = new StkHoldCache(this), true);
    addCache(d->ftHoldCache = new FtHoldCache(this), true);
    addCache(d->orderCache = new OrderCache(this), true);
    addCache(d->matchCache = new MatchCache(this), true);
    // Fills and cancellations reach their orders.
    connect(d->matchCache, &VCacheItem::onCacheDataUpdated, d->orderCache, &OrderCache::doCacheDataUpdated);
    addCache(d->acctSecuCache = new AcctSecuCache(this), true);
    addCache(d->taskCache = new TaskCache(this), true);
    addCache(d->digestCache = new DigestCache(this), false);
}

void VCacheMgr::connectMsgMgr()
{
    VContext* context = vContext();
    VMsgMgr* msg = context ? context->msgMgr() : nullptr;
    if (!msg)
        msg = VMsgMgr::instance();
    if (!msg || d->msgMgr == msg)
        return;
    connect(msg, &VMsgMgr::onMessage, this, qOverload<const QString&>(&VCacheMgr::updateCache));
    connect(msg, &VMsgMgr::onRow, this, &VCacheMgr::doPushedRow);
    d->msgMgr = msg;
}

void VCacheMgr::doPushedRow(const QString& cacheName, const QMap<QString, QVariant>& row)
{
    updateCache(cacheName, &row);
}

void VCacheMgr::readCacheParams()
{
    d->maxTimestamp = storedMaxTimestamp();

    setUsingStkCache(sysCacheSwitch(QStringLiteral("UsingStkCache"), 1) != 0);
    setUsingFundCache(sysCacheSwitch(QStringLiteral("UsingFundCache"), 1) != 0);
    setUsingAcctCache(sysCacheSwitch(QStringLiteral("UsingAcctCache"), 1) != 0);
    setUsingCombCache(sysCacheSwitch(QStringLiteral("UsingCombCache"), 1) != 0);
    setUsingAcctSecuCache(sysCacheSwitch(QStringLiteral("UsingAcctSecuCache"), 1) != 0);
    setUsingAssetCache(sysCacheSwitch(QStringLiteral("UsingAssetCache"), 1) != 0);
    setUsingHoldCache(sysCacheSwitch(QStringLiteral("UsingHoldCache"), 1) != 0);
    setUsingOrderCache(sysCacheSwitch(QStringLiteral("UsingOrderCache"), 1) != 0);
    setUsingMatchCache(sysCacheSwitch(QStringLiteral("UsingMatchCache"), 1) != 0);

    d->autoCalcProfitLoss = sysCacheSwitch(QStringLiteral("AutoCalcProfitLoss"), 1) != 0;
    if (!d->autoCalcProfitLoss) {
        d->stkHoldCache->unsubscribeQuot();
        d->ftHoldCache->unsubscribeQuot();
    }
    const int interval = sysCacheSwitch(QStringLiteral("CalcProfitLossInterval"), 0);
    if (interval != d->calcProfitLossInterval) {
        d->calcProfitLossInterval = interval;
        d->stkHoldCache->setCalcProfitLossInterval(interval * 1000);
        d->ftHoldCache->setCalcProfitLossInterval(interval * 1000);
    }
}


// --- switches --------------------------------------------------------------------------

void VCacheMgr::setUsing(VCacheItem* cache, bool on)
{
    cache->setUsingCache(on);
    if (appRunning() && on && cache->isClosed())
        cache->refreshCache(nullptr);
}

void VCacheMgr::setUsingStkCache(bool on) { setUsing(d->stockCache, on); }
void VCacheMgr::setUsingFundCache(bool on) { setUsing(d->fundCache, on); }
void VCacheMgr::setUsingAcctCache(bool on) { setUsing(d->acctCache, on); }
void VCacheMgr::setUsingCombCache(bool on) { setUsing(d->combCache, on); }
void VCacheMgr::setUsingAcctSecuCache(bool on) { setUsing(d->acctSecuCache, on); }
void VCacheMgr::setUsingOrderCache(bool on) { setUsing(d->orderCache, on); }
void VCacheMgr::setUsingMatchCache(bool on) { setUsing(d->matchCache, on); }

void VCacheMgr::setUsingAssetCache(bool on)
{
    setUsing(d->stkAssetCache, on);
    setUsing(d->ftAssetCache, on);
}

void VCacheMgr::setUsingHoldCache(bool on)
{
    setUsing(d->stkHoldCache, on);
    setUsing(d->ftHoldCache, on);
}

bool VCacheMgr::usingStkCache() const { return d->stockCache->usingCache(); }
bool VCacheMgr::usingFundCache() const { return d->fundCache->usingCache(); }
bool VCacheMgr::usingAcctCache() const { return d->acctCache->usingCache(); }
bool VCacheMgr::usingCombCache() const { return d->combCache->usingCache(); }
bool VCacheMgr::usingAcctSecuCache() const { return d->acctSecuCache->usingCache(); }
bool VCacheMgr::usingAssetCache() const { return d->stkAssetCache->usingCache(); }
bool VCacheMgr::usingHoldCache() const { return d->stkHoldCache->usingCache(); }
bool VCacheMgr::usingOrderCache() const { return d->orderCache->usingCache(); }
bool VCacheMgr::usingMatchCache() const { return d->matchCache->usingCache(); }

bool VCacheMgr::autoCalcProfitLoss() const
{
    return d->autoCalcProfitLoss;
}

void VCacheMgr::setAutoCalcProfitLoss(bool on)
{
    d->autoCalcProfitLoss = on;
    if (!on) {
        d->stkHoldCache->unsubscribeQuot();
        d->ftHoldCache->unsubscribeQuot();
    }
}

int VCacheMgr::calcProfitLossInterval() const
{
    return d->calcProfitLossInterval;
}

void VCacheMgr::setCalcProfitLossInterval(int seconds)
{
    if (seconds == d->calcProfitLossInterval)
        return;
    d->calcProfitLossInterval = seconds;
    d->stkHoldCache->setCalcProfitLossInterval(seconds * 1000);
    d->ftHoldCache->setCalcProfitLossInterval(seconds * 1000);
}

void VCacheMgr::subscribeQuot()
{
    if (!d->autoCalcProfitLoss)
        return;
    d->ftHoldCache->subscribeQuot();
    d->stkHoldCache->subscribeQuot();
}

// --- access ----------------------------------------------------------------------------

int VCacheMgr::cacheCount() const
{
    QReadLocker lock(&d->listLock);
    return d->caches.size();
}

VCacheItem* VCacheMgr::caches(int index) const
{
    QReadLocker lock(&d->listLock);
    return d->caches.value(index, nullptr);
}

VCacheItem* VCacheMgr::find(const QString& name) const
{
    QReadLocker lock(&d->listLock);
    return d->byName.value(name, nullptr);
}

StockCache* VCacheMgr::stockCache() const { return d->stockCache; }
FundCache* VCacheMgr::fundCache() const { return d->fundCache; }
AcctCache* VCacheMgr::acctCache() const { return d->acctCache; }
CombCache* VCacheMgr::combCache() const { return d->combCache; }
StkAssetCache* VCacheMgr::stkAssetCache() const { return d->stkAssetCache; }
FtAssetCache* VCacheMgr::ftAssetCache() const { return d->ftAssetCache; }
StkHoldCache* VCacheMgr::stkHoldCache() const { return d->stkHoldCache; }
FtHoldCache* VCacheMgr::ftHoldCache() const { return d->ftHoldCache; }
OrderCache* VCacheMgr::orderCache() const { return d->orderCache; }
MatchCache* VCacheMgr::matchCache() const { return d->matchCache; }
AcctSecuCache* VCacheMgr::acctSecuCache() const { return d->acctSecuCache; }
TaskCache* VCacheMgr::taskCache() const { return d->taskCache; }
DigestCache* VCacheMgr::digestCache() const { return d->digestCache; }
DelayRefreshCache* VCacheMgr::delayRefresh() const { return d->delayRefresh; }

DynamicCache* VCacheMgr::dynCache(const QString& lbm, const QMap<QString, QVariant>* params, QObject* receiver,
                                  const char* slot)
{
    const QString name = lbm.contains(QLatin1Char('@')) ? lbm : QStringLiteral("@%1").arg(lbm);
    DynamicCache* cache = d->dynCaches.value(name, nullptr);
    if (!cache) {
        QString number = lbm;
        if (number.contains(QLatin1Char('@')))
            number.remove(0, 1);
        cache = new DynamicCache(this, number, params);
        d->dynCaches.insert(name, cache);
        addCache(cache, false);
    }
    if (receiver && slot)
        connect(cache, SIGNAL(onCacheDataUpdated(QList<QMap<QString,QVariant>>)), receiver, slot,
                Qt::UniqueConnection);
    if (cache->isClosed())
        cache->refreshCache(nullptr);
    return cache;
}

// --- lifecycle -------------------------------------------------------------------------

void VCacheMgr::loadCacheData()
{
    connectMsgMgr();
    for (VCacheItem* cache : d->cacheList())
        cache->loadCacheData();
}

void VCacheMgr::refreshRates()
{
    VContext* context = vContext();
    VConnectionMgr* connMgr = context ? context->connMgr() : nullptr;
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
        if (std::fabs(rate.buy) < 1e-8)
            rate.buy = 1.0;
        if (std::fabs(rate.sell) < 1e-8)
            rate.sell = 1.0;
        rates.insert(ds->fieldValue(r, QStringLiteral("market")).toString(), rate);
    }
    QMutexLocker lock(&d->rateMutex);
    d->rates.swap(rates);
}

void VCacheMgr::refreshTradeTimes()
{
    VContext* context = vContext();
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
        times.insert(QStringLiteral("%1_%2").arg(market, segment), t);
    }
    if (VQuotMgr* quot = context->quotMgr())
        quot->initMarketTradeTimes(times);
}

void VCacheMgr::refreshAllCache()
{
    connectMsgMgr();
    refreshRates();
    refreshTradeTimes();

    auto ready = [](VCacheItem* cache) { return cache->usingCache() && !cache->isUpdating(); };
    if (ready(d->stockCache)) {
        QMap<QString, QVariant> params;
        // Rows newer than the stored timestamp only complete a master that is there: without
        // local rows (a new or rebuilt table) the whole master is asked for.
        const int rows = d->stockCache->dataset()->recordCount();
        params.insert(QStringLiteral("timestamp"), rows > 0 ? maxTimestamp() : qint64(0));
        d->stockCache->refreshCache(&params);
    }
    for (VCacheItem* cache : {static_cast<VCacheItem*>(d->fundCache), static_cast<VCacheItem*>(d->acctCache),
                              static_cast<VCacheItem*>(d->combCache)}) {
        if (ready(cache))
            cache->refreshCache(nullptr);
    }
    if (ready(d->stkAssetCache)) {
        d->stkAssetCache->refreshCache(nullptr);
        d->stkAssetCache->startAotuRefresh();
    }
    if (ready(d->ftAssetCache)) {
        d->ftAssetCache->refreshCache(nullptr);
        d->ftAssetCache->startAotuRefresh();
    }
    for (VCacheItem* cache : {static_cast<VCacheItem*>(d->stkHoldCache), static_cast<VCacheItem*>(d->ftHoldCache),
                              static_cast<VCacheItem*>(d->orderCache), static_cast<VCacheItem*>(d->matchCache)}) {
        if (ready(cache))
            cache->refreshCache(nullptr);
    }
    VBusiness* business = VBusiness::instance();
    if (business && business->isMemoryTradeMode() && ready(d->acctSecuCache))
        d->acctSecuCache->refreshCache(nullptr);
}

void VCacheMgr::clearCacheData()
{
    d->maxTimestamp = 0;
    const QList<VCacheItem*> caches = d->cacheList();
    for (VCacheItem* cache : caches)
        cache->setBreakRunFlag(true);
    for (VCacheItem* cache : caches) {
        QElapsedTimer clock;
        clock.start();
        cache->clearData();
        MLOG(0, QStringLiteral("清除缓存<%1>完成,耗时：%2 ms").arg(cache->caption()).arg(clock.elapsed()));
    }
}

void VCacheMgr::deleteCacheFileData()
{
    VLocalDb* db = localDb();
    if (!db)
        return;
    VContext* context = vContext();
    const QList<VCacheItem*> caches = d->cacheList();
    const int n = caches.size();
    db->beginTransaction();
    for (int i = 0; i < n; ++i) {
        VCacheItem* cache = caches.at(i);
        // Only copies of server data are dropped: the tasks and digests exist nowhere else.
        if (!cache->refreshDataset()->business())
            continue;
        if (context)
            context->sendProgressMsg((i * 100) / n, QStringLiteral("删除本地缓存数据<%1>...").arg(cache->caption()));
        cache->clearDbFile();
    }
    db->commitTransaction();
}

// --- refresh and pushed data -------------------------------------------------------------

bool VCacheMgr::refreshCache(const QString& name, const QMap<QString, QVariant>* params, int delayMs)
{
    VCacheItem* cache = find(name);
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

bool VCacheMgr::updateCache(const QString& message)
{
    bool result = true;
    const QStringView all(message);
    const QChar recordSep(0x05);
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf(recordSep, start);
        if (end < 0)
            end = all.size();
        const QStringView record = all.mid(start, end - start);
        start = end + 1;
        if (!record.isEmpty() && !updateRecord(record))
            result = false;
    }
    return result;
}

namespace {

// Splits at sep, dropping empty parts.
QVarLengthArray<QStringView, 16> splitView(QStringView text, QChar sep)
{
    QVarLengthArray<QStringView, 16> parts;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(sep, start);
        if (end < 0)
            end = text.size();
        if (end > start)
            parts.append(text.mid(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

bool VCacheMgr::updateRecord(QStringView record)
{
    const qsizetype header = record.indexOf(QChar(0x01));
    if (header >= 0)
        record = record.mid(header + 1);
    const qsizetype colon = record.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        // A request number alone: the cache reloads itself a little later.
        const QString name = cacheOfRequest(record);
        if (name.isEmpty() || !find(name))
            return false;
        refreshCache(name, nullptr, 3000);
        if (name == QLatin1String("@acct")) {
            refreshCache(QStringLiteral("@fund"), nullptr, 3000);
            refreshCache(QStringLiteral("@comb"), nullptr, 3000);
        }
        return true;
    }
    const QString name = cacheOfRequest(record.left(colon));
    VCacheItem* cache = name.isEmpty() ? nullptr : find(name);
    if (!cache)
        return false;
    const qsizetype second = record.indexOf(QLatin1Char(':'), colon + 1);
    if (second < 0 || second == colon + 1)
        return false; // no action character
    const QChar action = record.at(second - 1);
    const qsizetype keyEnd = record.indexOf(QChar(0x04), second + 1);
    if (keyEnd < 0)
        return false;
    const auto keyParts = splitView(record.mid(second + 1, keyEnd - second - 1), QChar(0x03));
    if (keyParts.size() != 1)
        return false;
    const qsizetype keySep = keyParts.at(0).indexOf(QChar(0x02));
    if (keySep <= 0)
        return false; // a key needs a name and a value
    const QString keyName = d->internName(keyParts.at(0).left(keySep));
    const QString keyValue = keyParts.at(0).mid(keySep + 1).toString();

    QMap<QString, QVariant> row;
    row.insert(QStringLiteral("Action"), int(action.unicode()));
    row.insert(QStringLiteral("DataClass"), name);
    row.insert(keyName, keyValue);
    row.insert(QStringLiteral("DataKey"), keyValue);
    for (const QStringView item : splitView(record.mid(keyEnd + 1), QChar(0x03))) {
        const qsizetype sep = item.indexOf(QChar(0x02));
        const QStringView field = sep < 0 ? item : item.left(sep);
        if (field.isEmpty())
            continue;
        row.insert(d->internName(field), sep < 0 ? QString() : item.mid(sep + 1).toString());
    }
    return cache->updateCache(&row);
}

qint64 VCacheMgr::maxTimestamp()
{
    if (d->maxTimestamp.load() == 0) {
        const qint64 stored = storedMaxTimestamp();
        d->maxTimestamp = stored;
        MLOG(1, QStringLiteral("读取缓存更新时间戳:%1").arg(stored));
    }
    return d->maxTimestamp;
}

void VCacheMgr::setMaxTimestamp(qint64 timestamp)
{
    if (d->maxTimestamp.exchange(timestamp) != timestamp) {
        VLocalDb* db = localDb();
        if (!db || !db->setGroupValue(kSysCaches, kMaxTimestamp, QString::number(timestamp)))
            MLOG(0, QStringLiteral("保存最大版本号失败"));
    }
    if (timestamp <= 0)
        deleteCacheFileData();
}

// --- look-ups --------------------------------------------------------------------------

QVariant VCacheMgr::lookupSingle(const QString& name, const QString& keyFields, const QVariant& keyValue,
                                 const QString& resultField, bool bisearch)
{
    VCacheItem* cache = find(name);
    if (!cache)
        return QVariant();
    // Rows move while a merge runs: the read lock keeps them still.
    const QString who = QStringLiteral("VCacheMgr.lookupSingle()");
    cache->readLock(who);
    const QVariant value = cache->dataset()->lookup(keyFields, {keyValue}, resultField, bisearch);
    cache->unlock(who);
    return value;
}

int VCacheMgr::locate(const QString& name, const QString& keyFields, const QList<QVariant>& keyValues, bool bisearch)
{
    VCacheItem* cache = find(name);
    if (!cache)
        return -1;
    const QString who = QStringLiteral("VCacheMgr.locate()");
    cache->readLock(who);
    const int row = cache->dataset()->locate(keyFields, keyValues, bisearch, -1, -1, Qt::CaseSensitive);
    cache->unlock(who);
    return row;
}

QString VCacheMgr::stkCodeToStkId(const QString& market, const QString& code)
{
    return d->stockCache ? d->stockCache->stkCodeToStkId(market, code) : QString();
}

double VCacheMgr::getRMBRate(const QString& market, char side)
{
    QMutexLocker lock(&d->rateMutex);
    const auto it = d->rates.constFind(market);
    if (it == d->rates.constEnd())
        return 1.0;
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
    return qint64(a) * 1000000000 + b;
}

VField* VCacheMgr::addLookupField(VDataset* ds, const QString& name, const QString& caption, int size,
                                  const QString& cacheName, const QString& keyFields, const QString& lookupKeyFields,
                                  const QString& lookupValueField, int displayWidth)
{
    VCacheItem* cache = find(cacheName);
    if (!cache) {
        MLOG(3, QStringLiteral("创建缓存查找字段时，没找到缓存项[%1]").arg(cacheName));
        return nullptr;
    }
    if (!ds)
        return nullptr;
    VField& f = ds->field(ds->addField(name, caption, vd::dtString, size, displayWidth));
    f.setKind(vd::fkLookup);
    f.setKeyFields(keyFields.isEmpty() ? cache->keyFields() : keyFields);
    const QString lookupKeys = lookupKeyFields.isEmpty() ? cache->lookupKeyField() : lookupKeyFields;
    f.setLookupKeyFields(lookupKeys);
    f.setLookupValueField(lookupValueField.isEmpty() ? cache->lookupValueField() : lookupValueField);
    f.setLookupDataset(cache->dataset());
    // Rows are sorted by the key field: a search by it may halve.
    f.setLookupBisearch(lookupKeys == cache->keyFields() && cache->supportBisearch());
    return &f;
}

VField* VCacheMgr::addLookupField(VDataset* ds, const QString& name, const QString& caption, int size,
                                  int displayWidth, const QString& keyFields, const QString& dictItem)
{
    if (!ds)
        return nullptr;
    VField& f = ds->field(ds->addField(name, caption, vd::dtString, size, displayWidth));
    f.setKind(vd::fkLookup);
    f.setKeyFields(keyFields);
    f.setDictItem(dictItem);
    return &f;
}

bool VCacheMgr::setLookupField(VField* field, const QString& source, const QString& keyFields,
                               const QString& lookupValueField)
{
    if (!field)
        return false;
    field->setKind(vd::fkLookup);
    if (!source.contains(QLatin1Char('@'))) {
        field->setDictItem(source);
        field->setLookupKeyFields(QStringLiteral("subname"));
        field->setLookupValueField(QStringLiteral("subvalue"));
        if (!keyFields.isEmpty())
            field->setKeyFields(keyFields);
        return true;
    }
    VCacheItem* cache = find(source);
    if (!cache)
        return false;
    field->setLookupDataset(cache->dataset());
    const QString keys =
        !keyFields.isEmpty() ? keyFields : (!field->keyFields().isEmpty() ? field->keyFields() : cache->keyFields());
    field->setKeyFields(keys);
    if (field->lookupKeyFields().isEmpty())
        field->setLookupKeyFields(!cache->lookupKeyField().isEmpty() ? cache->lookupKeyField() : keys);
    if (!lookupValueField.isEmpty())
        field->setLookupValueField(lookupValueField);
    else if (field->lookupValueField().isEmpty())
        field->setLookupValueField(cache->lookupValueField());
    if (field->caption().isEmpty())
        field->setCaption(cache->lookupDisplayName());
    if (cache->lookupKeyField() == cache->keyFields())
        field->setLookupBisearch(cache->supportBisearch());
    return true;
}

namespace {

VField* addNameField(VDataset* ds, VCacheItem* cache, const char* name, const QString& caption, int size, int width,
                     const char* key, const char* value)
{
    if (!ds || !cache)
        return nullptr;
    VField& f = ds->field(ds->addField(QLatin1String(name), caption, vd::dtString, size, width));
    f.setKind(vd::fkLookup);
    f.setKeyFields(QLatin1String(key));
    f.setLookup(cache->dataset(), QLatin1String(key), QLatin1String(key), QLatin1String(value),
                cache->supportBisearch());
    return &f;
}

} // namespace

VField* VCacheMgr::addAcctNameLookupField(VDataset* ds)
{
    return addNameField(ds, d->acctCache, "acctname", QStringLiteral("账户名称"), 64, 16, "acctid", "acctname");
}

VField* VCacheMgr::addFundNameLookupField(VDataset* ds)
{
    return addNameField(ds, d->fundCache, "fundname", QStringLiteral("产品名称"), 64, 16, "fundid", "fundname");
}

VField* VCacheMgr::addCombNameLookupField(VDataset* ds)
{
    return addNameField(ds, d->combCache, "combname", QStringLiteral("组合名称"), 64, 16, "combid", "combname");
}

VField* VCacheMgr::addStkNameLookupField(VDataset* ds)
{
    return addNameField(ds, d->stockCache, "stkname", QStringLiteral("证券名称"), 32, 8, "stkid", "stkname");
}

// --- busy state --------------------------------------------------------------------------

QStringList VCacheMgr::getCacheUpdateMsg() const
{
    QStringList messages;
    for (VCacheItem* cache : d->cacheList()) {
        const CacheState state = cache->cacheState();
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
    disconnect(cache, SIGNAL(onCacheDataUpdated(QList<QMap<QString,QVariant>>)), receiver, nullptr);
    return bool(connect(cache, SIGNAL(onCacheDataUpdated(QList<QMap<QString,QVariant>>)), receiver, slot,
                        Qt::QueuedConnection));
}
