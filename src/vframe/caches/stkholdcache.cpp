/*
 * Keeps stock holdings as rows keyed by a text built from account, combination, security,
 * direction, shareholder code and scheme. Each indexed row is mirrored in a heap item grouped by
 * market and security code, with a running market value and floating profit per account. A
 * revaluation thread, driven through StkHoldCalcPolicy, hands each round's quotes to
 * calcProfitLossRound. That method takes the item write lock and then holdLock per quote, rewrites
 * prices and valuations in place and moves the account totals by each holding's difference. At the
 * end of a round, change records (built only when someone listens) are emitted and each moved
 * account total is queued to the asset cache as a Source 8 row.
 */
#include "caches/stkholdcache.h"

#include "cache/vcachemgr.h"
#include "caches/stkassetcache.h"
#include "caches/stkholdrecord.h"
#include "caches/stkholdvaluation.h"
#include "caches/stockcache.h"
#include "caches/tcalcprofitlossthrd.h"
#include "data/vdataset.h"
#include "framework/vcorecontext.h"
#include "framework/vlogging.h"
#include "quot/vquotmgr.h"

#include <QHash>
#include <QMetaMethod>
#include <QMultiMap>
#include <QMutex>
#include <QReadWriteLock>
#include <QVector>

#include <atomic>
#include <cmath>
#include <unordered_map>

using namespace stkvalue;

namespace {

// Floor for the revaluation interval in milliseconds; shorter requests are raised to it.
constexpr int kMinInterval = 5000;

using ChangeRecord = QMap<QString, QVariant>;

// The running total of an account and the round that last changed it (one push per round).
struct AcctSumEntry
{
    StkAcctHoldSum sum;
    // Round serials start at 1, so the initial 0 never matches a round.
    quint64 changedInRound = 0;
};

// A held security as quotes name it: market character and security code.
struct QuoteKey
{
    // The first character of the row's market column.
    char market = 0;
    QString code;
    bool operator==(const QuoteKey& other) const { return market == other.market && code == other.code; }
};

inline uint qHash(const QuoteKey& key, uint seed = 0)
{
    return ::qHash(key.code, seed) ^ uint(uchar(key.market));
}

// One cached holding as the revaluation sees it; owned by the index.
struct StkHoldItem
{
    // Same text as the row's column 0, which lets sameKey compare buffers first.
    QString key;
    int acctId = 0;
    int combid = 0;
    double holdQty = 0;
    double lastPrice = 0;
    double costPrice = 0;
    double profitCostPrice = 0;
    double marketValue = 0;
    double buyCost = 0;
    double floatProfit = 0;
    double profitCost = 0;
    double lastSurplus = 0;
    // Taken from the manager when the item is created and kept through later re-indexes of the
    // same row.
    double rmbRate = 1.0;
    // The row's quote columns and suspension flag as last written, so that a round compares
    // against these instead of reading the row (every writer of those columns re-indexes or
    // goes through the valuation).
    double bid1 = 0;
    double ask1 = 0;
    double upLimit = 0;
    double downLimit = 0;
    double preClose = 0;
    // Null when the row's flag is not exactly one character.
    QChar stop;
    // The account's total; entries live as long as the index that owns this item.
    AcctSumEntry* sum = nullptr;
    // Where the row was last seen: rows only move when holdings are added, so this is
    // nearly always right and spares the key search.
    int row = -1;
    // The last revaluation record of this holding. Once its listeners have let go of it, the
    // next round writes the new values into it instead of allocating a new one.
    stkhold::RevaluationRecord record;

    QString toString() const
    {
        return QStringLiteral("acctId=%1;combid=%2;holdQty=%3;lastPrice=%4;costPrice=%5;profitCostPrice=%6;")
                   .arg(acctId)
                   .arg(combid)
                   .arg(holdQty)
                   .arg(lastPrice)
                   .arg(costPrice)
                   .arg(profitCostPrice) +
               QStringLiteral(
                   "buyCost=%1;floatProfit=%2;profitCost=%3;lastSurplus=%4;marketValue=%5;rmbRate=%6")
                   .arg(buyCost)
                   .arg(floatProfit)
                   .arg(profitCost)
                   .arg(lastSurplus)
                   .arg(marketValue)
                   .arg(rmbRate);
    }
};

inline bool sameKey(const QVariant& cached, const QString& key)
{
    // A value of another type is converted to text; a string is compared first by buffer address
    // and only then by text.
    if (cached.userType() != QMetaType::QString)
        return cached.toString() == key;
    const QString& text = *static_cast<const QString*>(cached.constData());
    // An item's key shares the text of its row's key: the same buffer is the same key.
    return text.constData() == key.constData() || text == key;
}

inline double asDouble(const QVariant& v)
{
    // Reads a double variant directly and converts anything else.
    if (v.userType() == QMetaType::Double)
        return *static_cast<const double*>(v.constData());
    return v.toDouble();
}

inline double num(const QMap<QString, QVariant>& row, const QString& name)
{
    // A missing column reads as 0.
    return row.value(name).toDouble();
}

// An account's total as the asset cache takes it.
ChangeRecord assetRow(const StkAcctHoldSum& sum)
{
    // StkAssetCache::updateWithRowMap takes Source 8 rows by replacing the account's floating
    // profit with this row's floatprofit.
    ChangeRecord row = vchange::make('U', QStringLiteral("@stkasset"), sum.acctId, 8);
    row.insert(QStringLiteral("acctid"), sum.acctId);
    row.insert(QStringLiteral("floatprofit"), sum.floatProfit);
    row.insert(QStringLiteral("marketvalue"), sum.marketValue);
    return row;
}

} // namespace

QString StkAcctHoldSum::toString() const
{
    return QStringLiteral("acctId=%1;marketValue=%2;floatProfit=%3")
        .arg(acctId)
        .arg(marketValue)
        .arg(floatProfit);
}

// What the revaluation thread asks of the holdings.
class StkHoldCalcPolicy : public VProfitLossPolicy
{
public:
    explicit StkHoldCalcPolicy(StkHoldCache* cache) : m_cache(cache) {}
    QString calcCaption() const override { return m_cache->caption(); }
    bool calcBroken() const override { return m_cache->isBreakRunFlag(); }
    bool calcPaused() const override { return m_cache->isUpdating(); }
    bool calcEnabled() const override { return m_cache->autoCalc(); }
    int calcInterval() const override { return m_cache->calcProfitLossInterval(); }
    QMultiMap<QString, char> calcQuoteCodes() const override { return m_cache->quoteCodes(); }
    void calcRound(const QList<VQuotData*>& quotes, const VThread* thread) override
    {
        m_cache->calcProfitLossRound(quotes, thread);
    }

private:
    StkHoldCache* m_cache;
};

class StkHoldCachePrivate
{
public:
    explicit StkHoldCachePrivate(StkHoldCache* cache)
        : policy(cache),
          calc(
              cache, &policy, [cache, this] { return new TStkCalcProfitLossThrd(cache, &policy); },
              [cache] { QMetaObject::invokeMethod(cache, "doCalcProfitLossThreadFinished"); })
    {
    }

    // Guards the quote codes, the index and the account sums (taken after the item lock).
    mutable QReadWriteLock holdLock;
    // Security code -> market character of every held security; codes are only added.
    QMultiMap<QString, char> quotCodes;
    // Market and security code -> the holdings of that security.
    QHash<QuoteKey, QVector<StkHoldItem*>> index;
    // Node based: entries stay where they are while others are added.
    std::unordered_map<int, AcctSumEntry> sums;
    // Counts rounds; each round and each single-quote valuation takes the next value.
    quint64 roundSerial = 0;
    stkhold::RecordLayouts records;   // used under the holding lock
    QList<ChangeRecord> spareChanges; // the last round's change list, under the holding lock

    // The asset cache the totals go to. The manager ends every cache's threads before it frees
    // any cache, so no round or merge reaches it once it is gone.
    StkAssetCache* assets = nullptr;

    mutable QMutex intervalMutex;
    int interval = 30000;

    // Declared before calc, so it is constructed first and the pointer handed to calc in the
    // constructor is valid.
    StkHoldCalcPolicy policy;
    VProfitLossThreads calc;

    // Columns, fixed by initCacheItem.
    int cAcct = -1, cComb = -1, cMarket = -1, cCode = -1, cStkid = -1, cStktype = -1, cSecuid = -1, cDir = -1,
        cStop = -1, cBuycost = -1, cCostprice = -1, cHold = -1, cAvl = -1, cLast = -1, cBuy1 = -1,
        cSale1 = -1, cRise = -1, cDown = -1, cClose = -1, cMv = -1, cFp = -1, cFpr = -1, cPcp = -1, cPc = -1,
        cLs = -1, cUpf = -1, cScheme = -1;

    // Copies the row's quote columns into the item, so later rounds compare against the item
    // without reading the row.
    void takeQuoteColumns(StkHoldItem* item, const VDataset::Row& r) const
    {
        item->bid1 = asDouble(r.value(cBuy1));
        item->ask1 = asDouble(r.value(cSale1));
        item->upLimit = asDouble(r.value(cRise));
        item->downLimit = asDouble(r.value(cDown));
        item->preClose = asDouble(r.value(cClose));
        const QString flag = r.value(cStop).toString();
        item->stop = flag.size() == 1 ? flag.at(0) : QChar();
    }

    // Caller holds holdLock for writing.
    void clearIndex()
    {
        // Items are freed before the sums they point into are cleared, so no item outlives its
        // account entry.
        for (auto it = index.begin(); it != index.end(); ++it)
            qDeleteAll(it.value());
        index.clear();
        sums.clear();
    }
};

// What one revaluation round collects: the change records (only when someone listens) and the
// accounts whose totals moved.
struct StkHoldCache::Round
{
    quint64 serial = 0;
    bool wantRecords = false;
    QList<ChangeRecord> changes;
    int used = 0; // entries of changes that belong to this round
    QVector<int> changedAccts;

    // The list of an earlier round that nobody holds any more is written over: its entries
    // need no allocation each.
    void add(const ChangeRecord& record)
    {
        // Example: a reused list of 10 entries and a round of 4 records overwrites entries 0 to 3,
        // and trim then drops the other 6.
        if (used < changes.size())
            changes[used] = record;
        else
            changes.append(record);
        ++used;
    }
    void takeSpare(QList<ChangeRecord>* spare)
    {
        // A list still shared with a listener through implicit sharing is left alone, and the
        // round builds its own.
        if (!spare->isDetached())
            return;
        changes.swap(*spare);
        // Letting go of last round's records lets the holdings write into them again.
        for (ChangeRecord& record : changes)
            record = ChangeRecord();
    }
    void trim()
    {
        // Drops entries left from the reused list beyond this round's records before the list is
        // emitted.
        if (used < changes.size())
            changes.erase(changes.begin() + used, changes.end());
    }
};

StkHoldCache::StkHoldCache(QObject* parent)
    : VCacheItem(QStringLiteral("@stkhold"), parent), d(new StkHoldCachePrivate(this))
{
    initCacheItem();
    // The manager creates the asset cache before this one.
    if (VCacheMgr* mgr = cacheMgr())
        d->assets = mgr->stkAssetCache();
}

StkHoldCache::~StkHoldCache()
{
    // Quotes are unsubscribed and the update thread stopped before the items are freed, so nothing
    // revalues a freed item.
    d->calc.unsubscribe();
    stopUpdateThread();
    {
        QWriteLocker lock(&d->holdLock);
        d->clearIndex();
    }
}

void StkHoldCache::initCacheItem()
{
    setCaption(QStringLiteral("证券账户持仓信息"));
    setKeyFields(QStringLiteral("key"));

    VDataset* ds = dataset();
    ds->setBusiness(false);
    ds->setDescribe(QStringLiteral("股票账户持仓信息"));
    auto real = [ds](const char* name, const QString& caption, int width, int decimals, bool zero) {
        VField& f = ds->field(ds->addField(QLatin1String(name), caption, vd::dtFloat, 0, width));
        f.setDecimals(decimals);
        if (zero)
            f.setDefaultValue(0.0);
    };
    // Added first, so the key is column 0: indexRow, calcQuote and updateWithRowMap read or write
    // it at that position.
    ds->field(ds->addField(QStringLiteral("key"), QStringLiteral("主键"), vd::dtString, 64, 20))
        .setVisible(false);
    ds->addField(QStringLiteral("acctid"), QStringLiteral("账户编号"), vd::dtInteger, 0, 8);
    ds->addField(QStringLiteral("combid"), QStringLiteral("组合编号"), vd::dtInteger, 0, 8);
    ds->addField(QStringLiteral("market"), QStringLiteral("市场"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("stkcode"), QStringLiteral("证券代码"), vd::dtString, 32, 8);
    ds->addField(QStringLiteral("stkid"), QStringLiteral("证券内码"), vd::dtString, 32, 10);
    ds->addField(QStringLiteral("stktype"), QStringLiteral("证券类别"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("secuid"), QStringLiteral("股东代码"), vd::dtString, 32, 12);
    ds->addField(QStringLiteral("direction"), QStringLiteral("持仓标志"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("stopflag"), QStringLiteral("停牌标志"), vd::dtString, 1, 8);
    real("buycost", QStringLiteral("成本"), 9, 2, false);
    real("costprice", QStringLiteral("成本价"), 9, 4, false);
    real("holdqty", QStringLiteral("持仓数量"), 9, 0, false);
    real("avlqty", QStringLiteral("可用数量"), 9, 0, false);
    real("lastprice", QStringLiteral("当前价"), 9, 4, false);
    real("buyprice1", QStringLiteral("买一价"), 9, 4, false);
    real("saleprice1", QStringLiteral("卖一价"), 9, 4, false);
    real("maxrisevalue", QStringLiteral("涨停价"), 9, 4, false);
    real("maxdownvalue", QStringLiteral("跌停价"), 9, 4, false);
    real("closeprice", QStringLiteral("昨收盘"), 9, 4, false);
    real("marketvalue", QStringLiteral("最新市值"), 15, 2, true);
    real("floatprofit", QStringLiteral("浮动盈亏"), 15, 2, true);
    real("floatprofitrate", QStringLiteral("盈亏比例"), 9, 2, true);
    real("profitcostprice", QStringLiteral("盈亏成本价"), 15, 4, true);
    real("profitcost", QStringLiteral("盈亏成本"), 15, 2, true);
    real("lastsurplus", QStringLiteral("实时盈亏"), 15, 2, true);
    real("upfsurplus", QStringLiteral("实现盈亏"), 15, 2, true);
    ds->field(ds->addField(QStringLiteral("schemeid"), QStringLiteral("方案编号"), vd::dtInteger, 0, 9))
        .setDefaultValue(0);

    // The field order above is fixed, so these positions stay valid for the cache's life.
    auto col = [ds](const char* name) { return ds->fieldIndex(QLatin1String(name)); };
    d->cAcct = col("acctid");
    d->cComb = col("combid");
    d->cMarket = col("market");
    d->cCode = col("stkcode");
    d->cStkid = col("stkid");
    d->cStktype = col("stktype");
    d->cSecuid = col("secuid");
    d->cDir = col("direction");
    d->cStop = col("stopflag");
    d->cBuycost = col("buycost");
    d->cCostprice = col("costprice");
    d->cHold = col("holdqty");
    d->cAvl = col("avlqty");
    d->cLast = col("lastprice");
    d->cBuy1 = col("buyprice1");
    d->cSale1 = col("saleprice1");
    d->cRise = col("maxrisevalue");
    d->cDown = col("maxdownvalue");
    d->cClose = col("closeprice");
    d->cMv = col("marketvalue");
    d->cFp = col("floatprofit");
    d->cFpr = col("floatprofitrate");
    d->cPcp = col("profitcostprice");
    d->cPc = col("profitcost");
    d->cLs = col("lastsurplus");
    d->cUpf = col("upfsurplus");
    d->cScheme = col("schemeid");

    VDataset* rq = refreshDataset();
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600814"));
    rq->setTimeout(60);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询股票账户持仓信息"));
    rq->addParam(QStringLiteral("acctids"), QStringLiteral("账户编号"), vd::dtString, 1024);
    rq->addParam(QStringLiteral("stkid"), QStringLiteral("证券内码"), vd::dtString, 128);
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 9);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 18, 9);
}

// --- keys ------------------------------------------------------------------------------------

QString StkHoldCache::getKey(int acctid, int combid, const QString& stkid, const QString& direction,
                             const QString& secuid, int schemeid)
{
    const QLatin1Char sep('_');
    // Account and combination are padded to nine digits and all parts joined by '_': acctid 12,
    // combid 3, stkid S, direction D, secuid U and scheme 0 give 000000012_000000003_S_D_U_0.
    return QStringLiteral("%1").arg(acctid, 9, 10, QLatin1Char('0')) + sep +
           QStringLiteral("%1").arg(combid, 9, 10, QLatin1Char('0')) + sep + stkid + sep + direction + sep +
           secuid + sep + QString::number(schemeid);
}

QVariant StkHoldCache::getKey(int row)
{
    const VDataset* rq = refreshDataset();
    // Builds an answer row's key from the same six columns, so answers and pushed rows name a
    // holding alike.
    return getKey(rq->fieldValue(row, QStringLiteral("acctid")).toInt(),
                  rq->fieldValue(row, QStringLiteral("combid")).toInt(),
                  rq->fieldValue(row, QStringLiteral("stkid")).toString(),
                  rq->fieldValue(row, QStringLiteral("direction")).toString(),
                  rq->fieldValue(row, QStringLiteral("secuid")).toString(),
                  rq->fieldValue(row, QStringLiteral("schemeid")).toInt());
}

// --- settings and totals ---------------------------------------------------------------------

void StkHoldCache::setCalcProfitLossInterval(int ms)
{
    QMutexLocker lock(&d->intervalMutex);
    // Example: a request for 1000 ms sets 5000.
    const int value = qMax(ms, kMinInterval);
    if (value != d->interval)
        d->interval = value;
}

int StkHoldCache::calcProfitLossInterval() const
{
    QMutexLocker lock(&d->intervalMutex);
    return d->interval;
}

bool StkHoldCache::getAcctHoldSum(int acctId, StkAcctHoldSum* out)
{
    // Read lock only. The asset cache calls this from resetProfits while holding its own write
    // lock, which this method does not take.
    QReadLocker lock(&d->holdLock);
    const auto it = d->sums.find(acctId);
    if (it == d->sums.end())
        return false;
    // A null out makes this an existence test.
    if (out)
        *out = it->second.sum;
    return true;
}

QMultiMap<QString, char> StkHoldCache::quoteCodes() const
{
    QReadLocker lock(&d->holdLock);
    // Returns a copy taken under the read lock, so the caller iterates without holding the lock.
    return d->quotCodes;
}

bool StkHoldCache::autoCalc() const
{
    // A cache outside the manager (tools, measurements) always values its holdings.
    VCacheMgr* mgr = cacheMgr();
    return !mgr || mgr->autoCalcProfitLoss();
}

double StkHoldCache::rmbRate(const QString& market) const
{
    VCacheMgr* mgr = cacheMgr();
    // Without a manager, holdings are valued at rate 1.0.
    return mgr ? mgr->getRMBRate(market, 'S') : 1.0;
}

// --- the revaluation thread ------------------------------------------------------------------

void StkHoldCache::subscribeQuot()
{
    d->calc.subscribe();
}

void StkHoldCache::unsubscribeQuot()
{
    d->calc.unsubscribe();
}

void StkHoldCache::recalculateProfit()
{
    // Asks the revaluation thread for a round now.
    d->calc.wake();
}

void StkHoldCache::doCalcProfitLossThreadFinished()
{
    // Runs in the cache's thread once the revaluation thread has finished.
    d->calc.reap();
}

void StkHoldCache::setBreakRunFlag(bool on)
{
    VCacheItem::setBreakRunFlag(on);
    // Setting the flag also asks the revaluation thread to stop; clearing it does not start the
    // thread again.
    if (on)
        d->calc.stopThread(false);
}

void StkHoldCache::stopThreads()
{
    // Quotes stop before the base class stops the threads.
    unsubscribeQuot();
    VCacheItem::stopThreads();
}

// --- lifecycle -------------------------------------------------------------------------------

void StkHoldCache::clearData()
{
    VCacheItem::clearData();
    // Unsubscribed after the base clear and before the index is freed; loadCacheData subscribes
    // again.
    d->calc.unsubscribe();
    clearIndex();
}

bool StkHoldCache::loadCacheData()
{
    const bool ok = VCacheItem::loadCacheData();
    // Subscribed whether or not the load succeeded.
    subscribeQuot();
    return ok;
}

void StkHoldCache::clearIndex()
{
    QWriteLocker lock(&d->holdLock);
    d->clearIndex();
}

// --- the holding index -----------------------------------------------------------------------

// Caller holds the item write lock and the holding lock.
bool StkHoldCache::indexRow(int row, bool rebuild)
{
    VDataset* ds = dataset();
    const VDataset::Row& r = ds->row(row);
    const QString market = r.value(d->cMarket).toString();
    const QString stkcode = r.value(d->cCode).toString();
    // A row without market or code is not indexed, so no quote revalues it and its account total
    // leaves it out.
    if (market.isEmpty() || stkcode.isEmpty())
        return false;
    const char marketChar = char(market.at(0).unicode());
    const QuoteKey code{marketChar, stkcode};
    const QString key = r.value(0).toString();
    const int acctid = r.value(d->cAcct).toInt();
    const double holdqty = r.value(d->cHold).toDouble();
    const double floatprofit = r.value(d->cFp).toDouble();
    const double costprice = r.value(d->cCostprice).toDouble();
    const double lastprice = r.value(d->cLast).toDouble();
    const double buycost = r.value(d->cBuycost).toDouble();
    const double profitcostprice = r.value(d->cPcp).toDouble();
    const double profitcost = r.value(d->cPc).toDouble();

    // An account gets its total entry with its first indexed row.
    auto found = d->sums.find(acctid);
    if (found == d->sums.end()) {
        AcctSumEntry entry;
        entry.sum.acctId = acctid;
        found = d->sums.emplace(acctid, entry).first;
    }
    AcctSumEntry* entry = &found->second;
    StkAcctHoldSum& sum = entry->sum;
    QVector<StkHoldItem*>& items = d->index[code];

    // A rebuild starts from an empty index, so the search for the key is skipped.
    if (!rebuild) {
        for (StkHoldItem* item : qAsConst(items)) {
            if (item->key != key)
                continue;
            // The item keeps the rate it was created with. Example: last price 10.5, 100 held and
            // rate 1.0 give 1050, and a previous 1000 moves the account's market value by 50.
            const double mv = lastprice * holdqty * item->rmbRate;
            sum.marketValue += mv - item->marketValue;
            sum.floatProfit += floatprofit - item->floatProfit;
            item->holdQty = holdqty;
            item->costPrice = costprice;
            item->lastPrice = lastprice;
            item->floatProfit = floatprofit;
            item->buyCost = buycost;
            item->profitCostPrice = profitcostprice;
            item->profitCost = profitcost;
            item->marketValue = mv;
            item->lastSurplus = mv - profitcost;
            item->row = row;
            d->takeQuoteColumns(item, r);
            // The row's market value and surplus are rewritten from the item, so row and item
            // agree after a re-index.
            ds->setFieldValue(row, d->cMv, mv);
            ds->setFieldValue(row, d->cLs, item->lastSurplus);
            qCDebug(lcCaches).noquote() << QStringLiteral("股票持仓：%1").arg(item->toString());
            qCDebug(lcCaches).noquote() << QStringLiteral("账户持仓：%1").arg(sum.toString());
            return true;
        }
    }

    auto* item = new StkHoldItem;
    item->key = key;
    item->acctId = acctid;
    item->combid = r.value(d->cComb).toInt();
    item->holdQty = holdqty;
    item->lastPrice = lastprice;
    item->floatProfit = floatprofit;
    item->buyCost = buycost;
    item->rmbRate = rmbRate(market);
    item->marketValue = lastprice * holdqty * item->rmbRate;
    // Rows carry cost prices in the security's own currency already (the server's answer and
    // the pushed-change arithmetic convert them); converting here again would compound the rate
    // on every re-index.
    item->costPrice = costprice;
    item->profitCostPrice = profitcostprice;
    item->profitCost = profitcost;
    item->lastSurplus = item->marketValue - profitcost;
    item->row = row;
    item->sum = entry;
    items.append(item);
    ds->setFieldValue(row, d->cLs, item->lastSurplus);
    ds->setFieldValue(row, d->cMv, item->marketValue);

    // The stock cache's stop flag replaces the row's, and "F" is written when the stock cache has
    // none.
    QVariant stopflag;
    VCacheMgr* mgr = cacheMgr();
    StockCache* stock = mgr ? mgr->stockCache() : nullptr;
    const QString stkid = ds->row(row).value(d->cStkid).toString();
    if (stock && stock->stkInfo(stkid, QStringLiteral("stopflag"), stopflag))
        ds->setFieldValue(row, d->cStop, stopflag.toString());
    else
        ds->setFieldValue(row, d->cStop, QStringLiteral("F"));

    // Read after the stop flag is written, so the item starts with the row's new flag.
    d->takeQuoteColumns(item, ds->row(row));
    // A new item adds its full values to the account total.
    sum.marketValue += item->marketValue;
    sum.floatProfit += floatprofit;
    // QMultiMap::contains with key and value keeps one entry per code and market.
    if (!d->quotCodes.contains(stkcode, marketChar))
        d->quotCodes.insert(stkcode, marketChar);
    return true;
}

void StkHoldCache::beforeUpdateCache(bool refreshAll)
{
    VCacheItem::beforeUpdateCache(refreshAll);
    // The index is emptied before a whole merge changes the rows, and afterUpdateCache rebuilds
    // it.
    if (refreshAll)
        clearIndex();
}

void StkHoldCache::afterUpdateCache(int row, const QVariant& key, char action)
{
    VCacheItem::afterUpdateCache(row, key, action);
    // -2 means nothing was merged. With the cache unused or automatic valuation off, the index is
    // not maintained.
    if (!usingCache() || !autoCalc() || row == -2)
        return;
    // A whole-set update rebuilds every item under the holding lock. A break stops it partway,
    // leaving later rows unindexed until the next rebuild.
    if (row < 0) {
        {
            QWriteLocker lock(&d->holdLock);
            d->clearIndex();
            const int n = dataset()->recordCount();
            for (int i = 0; i < n && !isBreakRunFlag(); ++i)
                indexRow(i, true);
        }
        // Called after the holding lock is released.
        recalculateProfit();
        return;
    }
    // Re-indexing one row keeps its item and its account total in step with the row just changed.
    if (row < dataset()->recordCount()) {
        QWriteLocker lock(&d->holdLock);
        indexRow(row, false);
    }
}

// --- revaluation -----------------------------------------------------------------------------

void StkHoldCache::calcProfitLoss(VQuotData* quote)
{
    if (!quote)
        return;
    Round round;
    round.serial = ++d->roundSerial;
    round.wantRecords = true;
    calcQuote(quote, &round);
    // finishRound is told the holding lock is held, so the caller must already hold it, along with
    // the item write lock calcQuote needs. Records are built here whether or not anyone listens.
    finishRound(&round, true);
}

void StkHoldCache::calcProfitLossRound(const QList<VQuotData*>& quotes, const VThread* thread)
{
    Round round;
    // Records nobody receives are not built: they are most of the cost of a round.
    static const QMetaMethod changed = QMetaMethod::fromSignal(&VCacheItem::onCacheDataUpdated);
    round.wantRecords = isSignalConnected(changed);
    {
        QWriteLocker lock(&d->holdLock);
        // The serial and the spare list change under the holding lock, as at the end of the round.
        round.serial = ++d->roundSerial;
        if (round.wantRecords)
            round.takeSpare(&d->spareChanges);
    }
    const QString who = QStringLiteral("股票持仓计算浮动盈亏");
    for (VQuotData* quote : quotes) {
        if ((thread && thread->isStoped()) || isBreakRunFlag())
            break;
        if (!quote)
            continue;
        // Each quote under both locks, so that merges and readers get their turn between quotes.
        writeLock(who);
        d->holdLock.lockForWrite();
        try {
            calcQuote(quote, &round);
        } catch (...) {
            d->holdLock.unlock();
            unlock(who);
            throw;
        }
        d->holdLock.unlock();
        unlock(who);
    }
    finishRound(&round, false);
    if (round.wantRecords) {
        QWriteLocker lock(&d->holdLock);
        // The list goes back as spare for the next round; takeSpare reuses it only if no listener
        // still shares it.
        d->spareChanges.swap(round.changes);
    }
}

// Caller holds the item write lock and the holding lock.
void StkHoldCache::calcQuote(const VQuotData* quote, Round* round)
{
    // A quote for a security with no indexed holding changes nothing.
    const auto found = d->index.constFind(QuoteKey{quote->market, quote->code});
    if (found == d->index.constEnd())
        return;
    VDataset* ds = dataset();
    const QString& cacheName = name();
    const double bid1 = quotePrice(quote->bid1());
    const double ask1 = quotePrice(quote->ask1());
    const double upLimit = quotePrice(quote->upLimit);
    const double downLimit = quotePrice(quote->downLimit);
    const double preClose = quotePrice(quote->preClose);
    const double lastPrice = quotePrice(quote->lastPrice);
    const int rows = ds->recordCount();

    // Each holding of the security is revalued on its own, and its account entry absorbs its
    // differences.
    for (StkHoldItem* item : found.value()) {
        if (isBreakRunFlag())
            break;
        int row = item->row;
        // The remembered row is checked by range and key before use; on a mismatch findPos
        // searches by key and the item remembers the new row.
        if (row < 0 || row >= rows || !sameKey(ds->row(row).at(0), item->key)) {
            if (!findPos(keyFields(), item->key, &row)) {
                qCWarning(lcCaches).noquote() << QStringLiteral("获取股票持仓位置[%1]失败").arg(item->key);
                // A holding whose row cannot be found is skipped for this quote.
                continue;
            }
            item->row = row;
        }
        // The entry lives in the node-based sums, so this pointer stays valid while the index
        // holds the item.
        AcctSumEntry& entry = *item->sum;

        // The row's quote columns as the item last saw them; cells of the same type are
        // updated in place.
        VDataset::Row& w = *ds->editRow(row);

        stkhold::RevaluedValues values;
        if (std::fabs(bid1 - item->bid1) >= kPriceTolerance ||
            std::fabs(ask1 - item->ask1) >= kPriceTolerance) {
            values.parts |= stkhold::RevaluedValues::QuoteColumns;
            w[d->cBuy1].setValue(bid1);
            w[d->cSale1].setValue(ask1);
            item->bid1 = bid1;
            item->ask1 = ask1;
            // Limits and previous close hardly move within a day: written only when they do.
            if (upLimit != item->upLimit) {
                w[d->cRise].setValue(upLimit);
                item->upLimit = upLimit;
            }
            if (downLimit != item->downLimit) {
                w[d->cDown].setValue(downLimit);
                item->downLimit = downLimit;
            }
            if (preClose != item->preClose) {
                w[d->cClose].setValue(preClose);
                item->preClose = preClose;
            }
            values.bid1 = bid1;
            values.ask1 = ask1;
            values.upLimit = upLimit;
            values.downLimit = downLimit;
            values.preClose = preClose;
        }
        if (round->wantRecords) {
            values.acctId = item->acctId;
            values.combid = item->combid;
            values.key = item->key;
        }

        // valuationPrice picks the price from last price, previous close and cost price; zero
        // means no price.
        const double price = valuationPrice(lastPrice, preClose, item->costPrice);
        const bool noPrice = price == 0.0;
        // A holding is skipped when its price moved less than the tolerance, unless its market
        // value or floating profit is still zero. For example, a row loaded with floatprofit 0 is
        // revalued on its first quote even at an unchanged price.
        const bool unchanged = std::fabs(price - item->lastPrice) < kPriceTolerance &&
                               std::fabs(item->marketValue) >= kPriceTolerance &&
                               std::fabs(item->floatProfit) >= kProfitTolerance;
        if (noPrice || unchanged) {
            // Quote columns that moved still produce a record when listeners want one.
            if (values.parts != 0 && round->wantRecords)
                round->add(d->records.build(values, cacheName, &item->record));
            continue;
        }

        // The suspension flag is compared only for holdings being revalued here.
        if (quote->suspend != 0 && item->stop != QLatin1Char(quote->suspend)) {
            const QString stop(QLatin1Char(quote->suspend));
            ds->setFieldValue(row, d->cStop, stop);
            item->stop = QLatin1Char(quote->suspend);
            values.parts |= stkhold::RevaluedValues::StopFlag;
            values.stopflag = stop;
        }

        StkAcctHoldSum& sum = entry.sum;
        const double qty = item->holdQty;
        // The new market value replaces the old one, and the account moves by the difference dmv.
        const double mv = marketValue(price, qty, item->rmbRate);
        const double dmv = mv - item->marketValue;
        w[d->cMv].setValue(mv);
        item->marketValue = mv;
        sum.marketValue += dmv;
        // lastPrice moves only beyond the tolerance, and the floating profit and surplus below use
        // the item's price after that test.
        if (std::fabs(price - item->lastPrice) >= kPriceTolerance) {
            item->lastPrice = price;
            w[d->cLast].setValue(price);
        }
        // Only market value and floating profit differences enter the account total; surplus and
        // rate stay per holding.
        const double fp = profitOver(item->holdQty, item->lastPrice, item->buyCost);
        const double dfp = fp - item->floatProfit;
        w[d->cFp].setValue(fp);
        item->floatProfit = fp;
        sum.floatProfit += dfp;
        const double ls = profitOver(item->holdQty, item->lastPrice, item->profitCost);
        const double dls = ls - item->lastSurplus;
        w[d->cLs].setValue(ls);
        item->lastSurplus = ls;
        const double rate = profitRate(ls, item->profitCost);
        w[d->cFpr].setValue(rate);

        if (round->wantRecords) {
            values.parts |= stkhold::RevaluedValues::Values;
            values.mv = mv;
            values.dmv = dmv;
            values.last = item->lastPrice;
            values.fp = fp;
            values.dfp = dfp;
            values.rate = rate;
            values.ls = ls;
            values.dls = dls;
            round->add(d->records.build(values, cacheName, &item->record));
        }
        // The account's total goes to the asset cache once per round, with its final value.
        if (entry.changedInRound != round->serial) {
            entry.changedInRound = round->serial;
            round->changedAccts.append(item->acctId);
        }
    }
}

void StkHoldCache::finishRound(Round* round, bool holdingLocked)
{
    // Trimmed first, so no entry left from the reused list is emitted.
    round->trim();
    // Holding records go out before account totals.
    if (!round->changes.isEmpty())
        doCacheDataChanged(round->changes);
    if (round->changedAccts.isEmpty())
        return;
    QList<ChangeRecord> totals;
    // The read lock is taken here only when the caller does not already hold the holding lock.
    if (!holdingLocked)
        d->holdLock.lockForRead();
    for (int acctId : qAsConst(round->changedAccts)) {
        const auto it = d->sums.find(acctId);
        if (it != d->sums.end()) // else the index was rebuilt meanwhile
            totals.append(assetRow(it->second.sum));
    }
    if (!holdingLocked)
        d->holdLock.unlock();
    // On the round path, totals are pushed after the lock is released.
    pushTotals(totals);
}

void StkHoldCache::pushTotals(const QList<QMap<QString, QVariant>>& rows)
{
    // updateCache only queues the row: no lock of either cache is held across both.
    if (!d->assets || !d->assets->usingCache())
        return;
    for (const ChangeRecord& row : rows)
        d->assets->updateCache(&row);
}

void StkHoldCache::pushAcctTotal(int acctId)
{
    // The total is copied under the read lock and pushed after it is released.
    StkAcctHoldSum sum;
    if (getAcctHoldSum(acctId, &sum))
        pushTotals({assetRow(sum)});
}

// --- pushed holdings changes -----------------------------------------------------------------

// The valuation of a row from its own columns, so that a pushed change leaves market value,
// floating profit, surplus and rate consistent with the new quantity and cost at once.
void StkHoldCache::revalueRow(int pos, double rate)
{
    // Writes to lastprice whatever price valuationPrice chose, so a row without a last price shows
    // the previous close or cost used. The rate enters only the market value.
    VDataset* ds = dataset();
    const VDataset::Row& r = ds->row(pos);
    const double hold = r.at(d->cHold).toDouble();
    const double buycost = r.at(d->cBuycost).toDouble();
    const double profitcost = r.at(d->cPc).toDouble();
    const double price =
        valuationPrice(r.at(d->cLast).toDouble(), r.at(d->cClose).toDouble(), r.at(d->cCostprice).toDouble());
    // A row with no price keeps its earlier valuation.
    if (price == 0.0)
        return; // no price, no valuation
    const double ls = profitOver(hold, price, profitcost);
    ds->setFieldValue(pos, d->cLast, price);
    ds->setFieldValue(pos, d->cMv, marketValue(price, hold, rate));
    ds->setFieldValue(pos, d->cFp, profitOver(hold, price, buycost));
    ds->setFieldValue(pos, d->cLs, ls);
    ds->setFieldValue(pos, d->cFpr, profitRate(ls, profitcost));
}

bool StkHoldCache::updateWithRowMap(const QMap<QString, QVariant>* row)
{
    if (isBreakRunFlag())
        return false;
    if (!beginPushedRow(*row, lcCaches))
        return false;
    try {
        const QMap<QString, QVariant>& m = *row;
        const int acctid = m.value(QStringLiteral("acctid")).toInt();
        const int combid = m.value(QStringLiteral("combid")).toInt();
        const int schemeid = m.value(QStringLiteral("schemeid")).toInt();
        const QString stkid = m.value(QStringLiteral("stkid")).toString();
        const QString direction = m.value(QStringLiteral("direction")).toString();
        const QString secuid = m.value(QStringLiteral("secuid")).toString();
        const QString market = m.value(QStringLiteral("market")).toString();
        HoldingChange change;
        change.updateflag = m.value(QStringLiteral("updateflag")).toInt();
        change.qty = num(m, QStringLiteral("holdqtychg"));
        change.cost = num(m, QStringLiteral("costchg"));
        // A replacing row may carry the available quantity itself instead of a change.
        change.avl = (change.updateflag != 0 && !m.contains(QStringLiteral("avlqtychg")))
                         ? num(m, QStringLiteral("avlqty"))
                         : num(m, QStringLiteral("avlqtychg"));
        change.matchQty = num(m, QStringLiteral("matchqty"));
        change.matchAmt = num(m, QStringLiteral("matchamt"));
        const double rate = rmbRate(market);
        // Built as getKey(int row) builds keys for answers, so a push finds a holding that an
        // answer added.
        const QString key = getKey(acctid, combid, stkid, direction, secuid, schemeid);

        VDataset* ds = dataset();
        int pos = 0;
        // When the key is not found, pos is where the new row goes; a negative pos rejects the
        // row.
        const bool found = findPos(keyFields(), key, &pos);
        if (pos < 0) {
            afterUpdateCache(-2, QVariant(), 'U');
            return false;
        }
        const bool added = !found;

        if (found) {
            const VDataset::Row& r = ds->row(pos);
            Holding old;
            old.hold = r.at(d->cHold).toDouble();
            old.avl = r.at(d->cAvl).toDouble();
            old.buyCost = r.at(d->cBuycost).toDouble();
            old.profitCost = r.at(d->cPc).toDouble();
            old.realised = r.at(d->cUpf).toDouble();
            // applyChange works from the old quantity, available quantity, costs and realised
            // profit. The cost prices are then derived from the new costs and quantity.
            const Holding next = applyChange(old, r.at(d->cCostprice).toDouble(), change, rate);
            ds->setFieldValue(pos, d->cHold, next.hold);
            ds->setFieldValue(pos, d->cAvl, next.avl);
            ds->setFieldValue(pos, d->cBuycost, next.buyCost);
            ds->setFieldValue(pos, d->cCostprice, costPrice(next.buyCost, next.hold, rate));
            ds->setFieldValue(pos, d->cPc, next.profitCost);
            ds->setFieldValue(pos, d->cPcp, costPrice(next.profitCost, next.hold, rate));
            ds->setFieldValue(pos, d->cUpf, next.realised);
        } else {
            // A holding the cache did not have: the change applied to an empty holding.
            const double price = changePrice(change, m.contains(QStringLiteral("matchprice")),
                                             num(m, QStringLiteral("matchprice")), rate);
            const Holding next = newHolding(change, price, rate);
            const double costprice = costPrice(next.buyCost, next.hold, rate);

            QString stkcode = m.value(QStringLiteral("stkcode")).toString();
            QString stktype = m.value(QStringLiteral("stktype")).toString();
            QVariant stopflag(QStringLiteral("F"));
            VCacheMgr* mgr = cacheMgr();
            if (StockCache* stock = mgr ? mgr->stockCache() : nullptr) {
                // The stock cache's non-empty code and type replace the row's, and its stop flag
                // replaces "F".
                QVariant v;
                if (stock->stkInfo(stkid, QStringLiteral("stkcode"), v) && !v.toString().isEmpty())
                    stkcode = v.toString();
                if (stock->stkInfo(stkid, QStringLiteral("stktype"), v) && !v.toString().isEmpty())
                    stktype = v.toString();
                if (stock->stkInfo(stkid, QStringLiteral("stopflag"), v))
                    stopflag = v.toString();
            }

            // Inserting shifts later rows, so other items' remembered rows go stale; calcQuote
            // finds them again by key.
            ds->insert(pos);
            ds->setFieldValue(pos, 0, key);
            ds->setFieldValue(pos, d->cAcct, acctid);
            ds->setFieldValue(pos, d->cComb, combid);
            ds->setFieldValue(pos, d->cMarket, market);
            ds->setFieldValue(pos, d->cCode, stkcode);
            ds->setFieldValue(pos, d->cStkid, stkid);
            ds->setFieldValue(pos, d->cStktype, stktype);
            ds->setFieldValue(pos, d->cSecuid, secuid);
            ds->setFieldValue(pos, d->cDir, direction);
            ds->setFieldValue(pos, d->cStop, stopflag);
            ds->setFieldValue(pos, d->cScheme, schemeid);
            ds->setFieldValue(pos, d->cHold, next.hold);
            ds->setFieldValue(pos, d->cAvl, next.avl);
            ds->setFieldValue(pos, d->cBuycost, next.buyCost);
            ds->setFieldValue(pos, d->cCostprice, costprice);
            ds->setFieldValue(pos, d->cPc, next.profitCost);
            ds->setFieldValue(pos, d->cPcp, costprice);
            ds->setFieldValue(pos, d->cUpf, next.realised);
            // Without a quote, the last price is the change price divided by the rate. A quote's
            // last price, or else its previous close, replaces it when at least the tolerance.
            double last = price / rate;
            VQuotData quote;
            VCoreContext* context = vCore();
            if (!market.isEmpty() && context &&
                context->getQuot(char(market.at(0).unicode()), stkcode, &quote)) {
                ds->setFieldValue(pos, d->cBuy1, quotePrice(quote.bid1()));
                ds->setFieldValue(pos, d->cSale1, quotePrice(quote.ask1()));
                ds->setFieldValue(pos, d->cRise, quotePrice(quote.upLimit));
                ds->setFieldValue(pos, d->cDown, quotePrice(quote.downLimit));
                ds->setFieldValue(pos, d->cClose, quotePrice(quote.preClose));
                if (quotePrice(quote.lastPrice) >= kPriceTolerance)
                    last = quotePrice(quote.lastPrice);
                else if (quotePrice(quote.preClose) >= kPriceTolerance)
                    last = quotePrice(quote.preClose);
                if (quote.suspend != 0)
                    ds->setFieldValue(pos, d->cStop, QString(QLatin1Char(quote.suspend)));
            }
            ds->setFieldValue(pos, d->cLast, last);
        }
        // Revalued at once, so market value, profit, surplus and rate fit the new quantity and
        // cost.
        revalueRow(pos, rate);

        // Re-indexes the row through afterUpdateCache when valuation is on.
        afterUpdateCache(pos, key, added ? 'A' : 'U');

        const VDataset::Row& r = ds->row(pos);
        // Such a row is not indexed, so it takes no part in revaluation.
        if (r.at(d->cMarket).toString().isEmpty() || r.at(d->cCode).toString().isEmpty())
            qCCritical(lcCaches).noquote() << QStringLiteral("未找到证券持仓信息：%1").arg(key);

        // Every pushed holding record carries Source 7.
        ChangeRecord record = vchange::make(added ? 'A' : 'U', name(), key, 7);
        record.insert(QStringLiteral("acctid"), acctid);
        record.insert(QStringLiteral("combid"), combid);
        record.insert(QStringLiteral("schemeid"), schemeid);
        record.insert(QStringLiteral("stkid"), stkid);
        record.insert(QStringLiteral("direction"), direction);
        record.insert(QStringLiteral("secuid"), secuid);
        // Only a new holding's record carries its market, code and type.
        if (added) {
            record.insert(QStringLiteral("market"), r.at(d->cMarket));
            record.insert(QStringLiteral("stkcode"), r.at(d->cCode));
            record.insert(QStringLiteral("stktype"), r.at(d->cStktype));
        }
        for (int column : {d->cHold, d->cAvl, d->cCostprice, d->cLast, d->cMv, d->cFp, d->cFpr, d->cPcp,
                           d->cPc, d->cLs, d->cUpf, d->cBuy1, d->cSale1, d->cRise, d->cDown, d->cClose})
            record.insert(ds->field(column).name(), r.at(column));
        doCacheDataChanged({record});
        // The account total is pushed after the holding's record.
        pushAcctTotal(acctid);
        return true;
    } catch (...) {
        // An exception in any step is reported as a merge of no row, after whatever columns were
        // already written.
        afterUpdateCache(-2, QVariant(), 'U');
        qCCritical(lcCaches).noquote()
            << QStringLiteral("更新缓存异常：updateCache(QMap<QString, QVariant>)");
        return false;
    }
}
