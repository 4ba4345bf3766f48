/*
 * Keeps the "@fthold" cache of futures positions and values them at market. Each dataset row has
 * an FtHoldItem record, indexed by row key and by "market|stkcode", alongside per-account sums of
 * margin, floating profit and close profit. Records and sums follow the rows by adding
 * differences. Pushed trades and whole merges update the rows, and a mark-to-market thread driven
 * through FtHoldCalcPolicy re-values positions as quotes arrive. Account sums are then pushed as
 * rows to the futures asset cache after recLock is released; while it is held, only the asset
 * cache's dynRight is read.
 */
#include "caches/ftholdcache.h"

#include "cache/vcachemgr.h"
#include "cache/vchangerecord.h"
#include "caches/ftassetcache.h"
#include "caches/stockcache.h"
#include "caches/tcalcprofitlossthrd.h"
#include "data/vdataset.h"
#include "data/vthread.h"
#include "framework/vcorecontext.h"
#include "framework/vlogging.h"
#include "quot/vquotmgr.h"

#include <QHash>
#include <QMultiMap>
#include <QReadWriteLock>
#include <QSet>
#include <QThread>
#include <QVector>

#include <atomic>
#include <cmath>

namespace {

// Prices within 0.00001 of each other, or of zero, count as equal; quantities use the looser
// 0.001.
constexpr double kPriceTolerance = 0.00001;
constexpr double kQtyTolerance = 0.001;
// Lower bound, in milliseconds, enforced by setCalcProfitLossInterval.
constexpr int kMinInterval = 5000;
// "Source" of the changes the mark-to-market computation reports.
constexpr int kSourceProfit = 8;
// "Source" of a merged holdings change when the pushed row names none.
constexpr int kSourceTrade = 7;

const QString kKey = QStringLiteral("key");
const QString kAcctId = QStringLiteral("acctid");
const QString kCombId = QStringLiteral("combid");
const QString kMarket = QStringLiteral("market");
const QString kStkCode = QStringLiteral("stkcode");
const QString kStkId = QStringLiteral("stkid");
const QString kStkType = QStringLiteral("stktype");
const QString kSecuId = QStringLiteral("secuid");
const QString kDirection = QStringLiteral("direction");
const QString kHedgeFlag = QStringLiteral("hedgeflag");
const QString kHoldPrice = QStringLiteral("holdprice");
const QString kHoldQty = QStringLiteral("holdqty");
const QString kAvlQty = QStringLiteral("avlqty");
const QString kTdAvlQty = QStringLiteral("tdavlqty");
const QString kLastPrice = QStringLiteral("lastprice");
const QString kMargin = QStringLiteral("margin");
const QString kMarginRate = QStringLiteral("marginrate");
const QString kFloatProfit = QStringLiteral("floatprofit");
const QString kFloatProfitRate = QStringLiteral("floatprofitrate");
const QString kCloseProfit = QStringLiteral("closeprofit");
const QString kMarketValue = QStringLiteral("marketvalue");
const QString kMarketValueRate = QStringLiteral("marketvaluerate");
const QString kConvertUnit = QStringLiteral("convertunit");

// For example, 0.000005 counts as zero and 0.0001 does not.
inline bool nonZero(double v)
{
    return std::fabs(v) > kPriceTolerance;
}

// Same layout for answer rows (getKey) and pushed rows; acctid 5, combid 0, stkid "A1", direction
// "B", hedgeflag "0", secuid "S9" gives "5_0_A1_B_0_S9".
QString holdKey(int acctid, int combid, const QString& stkid, const QString& direction,
                const QString& hedgeflag, const QString& secuid)
{
    return QStringLiteral("%1_%2_%3_%4_%5_%6")
        .arg(acctid)
        .arg(combid)
        .arg(stkid, direction, hedgeflag, secuid);
}

// What the mark-to-market arithmetic of one position works on.
struct FtHoldItem
{
    QString key;
    int convertUnit = 0;
    double holdQty = 0;
    double lastPrice = 0;
    double holdPrice = 0;
    double floatProfit = 0;
    double closeProfit = 0;
    double margin = 0;
    double marginRate = 0;
    QString side;
    int acctId = 0;
    int combid = 0;
    QString quoteCode; // "market|stkcode" it is listed under; empty when it has no quote

    // Log text of the record's amounts; side, margin rate and quote code are not included.
    QString toString() const
    {
        return QStringLiteral(
                   "key=%1;combid=%2;acctId=%3;holdQty=%4;lastPrice=%5;holdPrice=%6;floatProfit=%7;"
                   "closeProfit=%8;margin=%9")
            .arg(key)
            .arg(combid)
            .arg(acctId)
            .arg(holdQty)
            .arg(lastPrice)
            .arg(holdPrice)
            .arg(floatProfit)
            .arg(closeProfit)
            .arg(margin);
    }
};

// Pushed to the asset cache as an update of the account, tagged with the mark-to-market source.
// Margin and floating profit are sent as absolute values; close profit is not sent, and the asset
// cache reads it through getAcctHoldSum on a whole merge.
QMap<QString, QVariant> assetRow(const FtAcctHoldSum& sum)
{
    QMap<QString, QVariant> row = vchange::make('U', QStringLiteral("@ftasset"), sum.acctId, kSourceProfit);
    row.insert(kAcctId, sum.acctId);
    row.insert(kMargin, sum.margin);
    row.insert(kFloatProfit, sum.floatProfit);
    return row;
}

} // namespace

QString FtAcctHoldSum::toString() const
{
    return QStringLiteral("acctid=%1;margin=%2;floatProfit=%3;closeProfit=%4")
        .arg(acctId)
        .arg(margin)
        .arg(floatProfit)
        .arg(closeProfit);
}

// What the mark-to-market thread asks of the positions.
class FtHoldCalcPolicy : public VProfitLossPolicy
{
public:
    // Adapts the cache to the calculation thread; it holds a borrowed pointer and owns nothing.
    explicit FtHoldCalcPolicy(FtHoldCache* cache) : m_cache(cache) {}
    QString calcCaption() const override { return m_cache->caption(); }
    bool calcBroken() const override { return m_cache->isBreakRunFlag(); }
    // Rounds pause while the cache is being updated, so a merge and a valuation never interleave.
    bool calcPaused() const override { return m_cache->isUpdating(); }
    // Valuation only runs for a cache attached to a manager whose autoCalcProfitLoss is on.
    bool calcEnabled() const override
    {
        VCacheMgr* mgr = m_cache->cacheMgr();
        return mgr && mgr->autoCalcProfitLoss();
    }
    int calcInterval() const override { return m_cache->calcProfitLossInterval(); }
    QMultiMap<QString, char> calcQuoteCodes() const override { return m_cache->quoteCodes(); }
    void calcRound(const QList<VQuotData*>& quotes, const VThread* thread) override
    {
        m_cache->calcProfitLossRound(quotes, thread);
    }

private:
    FtHoldCache* m_cache;
};

class FtHoldCachePrivate
{
public:
    // policy is declared before calc, so it is built before calc's constructor receives its
    // address. The factory creates a new thread object per start. The finish callback goes through
    // invokeMethod, which with Qt's automatic connection is queued onto the cache's thread when
    // called from the worker thread.
    explicit FtHoldCachePrivate(FtHoldCache* cache)
        : policy(cache),
          calc(
              cache, &policy, [cache, this] { return new TFtCalcProfitLossThrd(cache, &policy); },
              [cache] { QMetaObject::invokeMethod(cache, "doCalcProfitLossThreadFinished"); })
    {
    }
    // The records are owned here; byQuote holds borrowed pointers into the same set.
    ~FtHoldCachePrivate() { qDeleteAll(items); }

    // Guards everything below it except the interval, the stop flag and the thread.
    QReadWriteLock recLock;
    QHash<QString, FtHoldItem*> items; // by row key; owns the items
    QHash<QString, QVector<FtHoldItem*>> byQuote;
    QMultiMap<QString, char> codes; // security code -> market character, for the quotes
    QHash<int, FtAcctHoldSum> sums;

    // Atomic, so the calculation thread can read it without recLock.
    std::atomic<int> interval{30000};
    FtHoldCalcPolicy policy;
    VProfitLossThreads calc;

    // Deletes the records before emptying the indexes that point at them; the next sync starts
    // every account sum from zero.
    void clear()
    {
        qDeleteAll(items);
        items.clear();
        byQuote.clear();
        codes.clear();
        sums.clear();
    }

    // operator[] creates a zero sum on first use, and the account id is stamped so a fresh entry
    // reports its account.
    FtAcctHoldSum& sum(int acctId)
    {
        FtAcctHoldSum& s = sums[acctId];
        s.acctId = acctId;
        return s;
    }

    // Brings the record of dataset row `row` up to date with it, the account sum by the differences.
    FtHoldItem* sync(const VDataset* ds, int row)
    {
        // Column 0 is the "key" field, the first one initCacheItem adds.
        const QString key = ds->fieldValue(row, 0).toString();
        FtHoldItem* item = items.value(key);
        if (!item) {
            item = new FtHoldItem;
            item->key = key;
            items.insert(key, item);
        }
        const QString market = ds->fieldValue(row, kMarket).toString();
        const QString code = ds->fieldValue(row, kStkCode).toString();
        const QString quoteCode =
            market.isEmpty() || code.isEmpty() ? QString() : market + QLatin1Char('|') + code;
        // Re-indexes only when the code changed. A row that loses its market or code is removed
        // from the old list and stays unlisted, so no quote ever values it.
        if (quoteCode != item->quoteCode) {
            if (!item->quoteCode.isEmpty())
                byQuote[item->quoteCode].removeOne(item);
            item->quoteCode = quoteCode;
            if (!quoteCode.isEmpty()) {
                byQuote[quoteCode].append(item);
                // The market's first character is what quotes carry. codes gets a pair only once,
                // however many positions share it.
                const char marketChar = market.at(0).toLatin1();
                if (!codes.contains(code, marketChar))
                    codes.insert(code, marketChar);
            }
        }
        item->acctId = ds->fieldValue(row, kAcctId).toInt();
        item->combid = ds->fieldValue(row, kCombId).toInt();
        item->side = ds->fieldValue(row, kDirection).toString();
        item->convertUnit = ds->fieldValue(row, kConvertUnit).toInt();
        item->holdQty = ds->fieldValue(row, kHoldQty).toDouble();
        item->lastPrice = ds->fieldValue(row, kLastPrice).toDouble();
        item->holdPrice = ds->fieldValue(row, kHoldPrice).toDouble();
        item->marginRate = ds->fieldValue(row, kMarginRate).toDouble();
        const double margin = ds->fieldValue(row, kMargin).toDouble();
        const double floatProfit = ds->fieldValue(row, kFloatProfit).toDouble();
        const double closeProfit = ds->fieldValue(row, kCloseProfit).toDouble();
        // Moves the sum by the differences only, so re-syncing an unchanged row adds nothing. For
        // example, a record margin of 100 and row margin of 150 adds 50; a new record starts at
        // zero and adds the full amounts.
        FtAcctHoldSum& s = sum(item->acctId);
        s.margin += margin - item->margin;
        s.floatProfit += floatProfit - item->floatProfit;
        s.closeProfit += closeProfit - item->closeProfit;
        item->margin = margin;
        item->floatProfit = floatProfit;
        item->closeProfit = closeProfit;
        return item;
    }

    void rebuild(const VDataset* ds)
    {
        // Starting from an empty set makes every record new, so the sums become the plain totals
        // of the rows.
        clear();
        for (int r = 0; r < ds->recordCount(); ++r)
            sync(ds, r);
    }

    // Marks one position at `price` with quantity `qty`: margin, floating profit, profit ratio,
    // contract value and its share of the account's equity, into the row and the record, with
    // the account sum moved by the differences. Returns the changed values. Long and short
    // positions only (the caller checks the side).
    QMap<QString, QVariant> mark(VDataset* ds, FtHoldItem* item, int pos, double price, double qty,
                                 double equity)
    {
        FtAcctHoldSum& s = sum(item->acctId);
        // Example: price 4000, qty 2, multiplier 300, rate 0.12 gives margin 288000.
        const double margin = price * qty * item->convertUnit * item->marginRate;
        const double marginDiff = margin - item->margin;
        item->margin = margin;
        s.margin += marginDiff;
        ds->setFieldValue(pos, kMargin, margin);
        // Last price and quantity are only rewritten when they moved beyond tolerance; the profit
        // below uses the stored values.
        if (std::fabs(price - item->lastPrice) > kPriceTolerance) {
            item->lastPrice = price;
            ds->setFieldValue(pos, kLastPrice, price);
        }
        if (std::fabs(qty - item->holdQty) > kQtyTolerance) {
            item->holdQty = qty;
            ds->setFieldValue(pos, kHoldQty, qty);
        }
        // A short position ("S") counts profit and contract value negatively.
        const double sign = item->side == QLatin1String("S") ? -1.0 : 1.0;
        const double value = sign * item->lastPrice * item->convertUnit * item->holdQty;
        // Long at holdprice 3900 marked at 4000 with qty 2 and multiplier 300 gives 60000, and
        // ratio 100/3900 ≈ 0.0256; the same short gives -60000 and -0.0256.
        const double floatProfit =
            sign * (item->lastPrice - item->holdPrice) * item->convertUnit * item->holdQty;
        double ratio = 0;
        // The ratio stays 0 when the holding price is zero or the profit is negligible.
        if (nonZero(item->holdPrice) && std::fabs(floatProfit) > kQtyTolerance)
            ratio = sign * (item->lastPrice - item->holdPrice) / item->holdPrice;
        // Share of equity is 0 when the account's equity is unknown or zero.
        const double share = nonZero(equity) ? value / equity : 0.0;
        const double floatDiff = floatProfit - item->floatProfit;
        item->floatProfit = floatProfit;
        s.floatProfit += floatDiff;
        ds->setFieldValue(pos, kFloatProfit, floatProfit);
        ds->setFieldValue(pos, kFloatProfitRate, ratio);
        ds->setFieldValue(pos, kMarketValue, value);
        ds->setFieldValue(pos, kMarketValueRate, share);

        QMap<QString, QVariant> changed;
        changed.insert(kMargin, margin);
        changed.insert(QStringLiteral("margindiff"), marginDiff);
        changed.insert(kLastPrice, item->lastPrice);
        changed.insert(kFloatProfit, floatProfit);
        changed.insert(QStringLiteral("floatprofitdiff"), floatDiff);
        changed.insert(kFloatProfitRate, ratio);
        changed.insert(kMarketValue, value);
        changed.insert(kMarketValueRate, share);
        return changed;
    }
};

FtHoldCache::FtHoldCache(QObject* parent)
    : VCacheItem(QStringLiteral("@fthold"), parent), d(new FtHoldCachePrivate(this))
{
    initCacheItem();
}

FtHoldCache::~FtHoldCache()
{
    // The quote subscription is dropped before the update thread stops, the same order stopThreads
    // keeps.
    d->calc.unsubscribe();
    stopUpdateThread();
}

void FtHoldCache::initCacheItem()
{
    setCaption(QStringLiteral("期货账户持仓信息"));
    setKeyFields(kKey);

    VDataset* ds = dataset();
    ds->setBusiness(false);
    ds->setDescribe(QStringLiteral("期货账户持仓信息"));
    auto real = [ds](const char* name, const QString& caption, int decimals) {
        ds->field(ds->addField(QLatin1String(name), caption, vd::dtFloat, 0, 12)).setDecimals(decimals);
    };
    // Hidden key column at index 0, which sync and the insert in updateWithRowMap address by
    // position.
    ds->field(ds->addField(kKey, QStringLiteral("主键"), vd::dtString, 64, 20)).setVisible(false);
    ds->addField(kAcctId, QStringLiteral("账户编号"), vd::dtInteger, 0, 8);
    ds->addField(kCombId, QStringLiteral("组合编号"), vd::dtInteger, 0, 8);
    ds->addField(kMarket, QStringLiteral("市场"), vd::dtString, 1, 8);
    ds->addField(kStkCode, QStringLiteral("证券代码"), vd::dtString, 32, 8);
    ds->addField(kStkId, QStringLiteral("证券内码"), vd::dtString, 32, 10);
    ds->addField(kStkType, QStringLiteral("证券类别"), vd::dtString, 1, 8);
    ds->addField(kSecuId, QStringLiteral("股东代码"), vd::dtString, 32, 12);
    ds->addField(kDirection, QStringLiteral("持仓标志"), vd::dtString, 1, 8);
    ds->addField(kHedgeFlag, QStringLiteral("投保标志"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("stopflag"), QStringLiteral("停牌标志"), vd::dtString, 1, 8);
    real("holdprice", QStringLiteral("持仓均价"), 4);
    real("holdqty", QStringLiteral("持仓数量"), 0);
    real("avlqty", QStringLiteral("可用数量"), 0);
    real("tdavlqty", QStringLiteral("今仓可用"), 0);
    real("lastprice", QStringLiteral("当前价"), 4);
    real("margin", QStringLiteral("保证金占用"), 2);
    real("marginrate", QStringLiteral("保证金率"), 4);
    real("floatprofit", QStringLiteral("盯市盈亏"), 2);
    real("floatprofitrate", QStringLiteral("盈亏比例"), 4);
    real("closeprofit", QStringLiteral("平仓盈亏"), 2);
    real("marketvalue", QStringLiteral("合约价值"), 2);
    real("marketvaluerate", QStringLiteral("动态权益占比"), 4);
    ds->addField(kConvertUnit, QStringLiteral("合约乘数"), vd::dtInteger, 0, 8);

    VDataset* rq = refreshDataset();
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600819"));
    rq->setTimeout(60);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询期货账户持仓信息"));
    rq->addParam(QStringLiteral("acctids"), QStringLiteral("账户编号"), vd::dtString, 1024);
    rq->addParam(kStkId, QStringLiteral("证券内码"), vd::dtString, 128);
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 9);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 18, 9);
}

QVariant FtHoldCache::getKey(int row)
{
    // Answer rows get the same holdKey layout as pushed rows, so both meet in one dataset row per
    // position.
    const VDataset* rq = refreshDataset();
    return holdKey(rq->fieldValue(row, kAcctId).toInt(), rq->fieldValue(row, kCombId).toInt(),
                   rq->fieldValue(row, kStkId).toString(), rq->fieldValue(row, kDirection).toString(),
                   rq->fieldValue(row, kHedgeFlag).toString(), rq->fieldValue(row, kSecuId).toString());
}

// --- sums and settings -------------------------------------------------------------------------

bool FtHoldCache::getAcctHoldSum(int acctid, FtAcctHoldSum& out)
{
    // Read lock only; returns false for an account with no position records since the last clear.
    QReadLocker lock(&d->recLock);
    const auto it = d->sums.constFind(acctid);
    if (it == d->sums.constEnd())
        return false;
    out = it.value();
    return true;
}

void FtHoldCache::setCalcProfitLossInterval(int ms)
{
    // A shorter round would only spin on the quotes (and 0 would never sleep).
    d->interval = qMax(ms, kMinInterval);
}

int FtHoldCache::calcProfitLossInterval() const
{
    return d->interval;
}

bool FtHoldCache::isCalcProfitLossRunning() const
{
    return d->calc.isRunning();
}

// --- the mark-to-market thread -----------------------------------------------------------------

void FtHoldCache::subscribeQuot()
{
    d->calc.subscribe();
}

void FtHoldCache::unsubscribeQuot()
{
    d->calc.unsubscribe();
}

void FtHoldCache::stopThreads()
{
    unsubscribeQuot();
    VCacheItem::stopThreads();
}

void FtHoldCache::recalculateProfit()
{
    d->calc.wake();
}

void FtHoldCache::doCalcProfitLossThreadFinished()
{
    d->calc.reap();
}

QMultiMap<QString, char> FtHoldCache::quoteCodes() const
{
    // Returns a copy so the caller can use it after the lock is gone.
    QReadLocker lock(&d->recLock);
    return d->codes;
}

void FtHoldCache::calcProfitLossRound(const QList<VQuotData*>& quotes, const VThread* thread)
{
    const QString who = QStringLiteral("期货持仓计算浮动盈亏");
    for (VQuotData* quot : quotes) {
        // Stop checks come before each quote, and the write lock is taken per quote, so other
        // writers can get in between quotes.
        if ((thread && thread->isStoped()) || isBreakRunFlag())
            break;
        writeLock(who);
        calcProfitLoss(quot);
        unlock(who);
    }
}

void FtHoldCache::calcProfitLoss(VQuotData* quot)
{
    if (!quot)
        return;
    VCacheMgr* mgr = cacheMgr();
    FtAssetCache* assets = mgr ? mgr->ftAssetCache() : nullptr;
    double quotePrice = 0;
    // The first price above tolerance wins, in this order. For example, settPrice 0 and lastPrice
    // 4010 gives 4010; with all three zero, each position falls back to its own holding price.
    for (double candidate : {quot->settPrice, quot->lastPrice, quot->preSettPrice}) {
        if (nonZero(candidate)) {
            quotePrice = candidate;
            break;
        }
    }
    // Same "market|stkcode" form that sync indexes positions under.
    const QString quoteCode = QString(QLatin1Char(quot->market)) + QLatin1Char('|') + quot->code;
    QList<QMap<QString, QVariant>> changes;
    QList<QMap<QString, QVariant>> pushes;
    {
        QWriteLocker lock(&d->recLock);
        const auto it = d->byQuote.constFind(quoteCode);
        // No position listed under this quote: nothing is reported or pushed.
        if (it == d->byQuote.constEnd())
            return;
        // Iterates a copy of the list of pointers.
        const QVector<FtHoldItem*> items = it.value();
        QSet<int> touched;
        for (FtHoldItem* item : items) {
            if (isBreakRunFlag())
                break;
            // A position with neither a quote price nor a holding price is skipped.
            const double price = nonZero(quotePrice) ? quotePrice : item->holdPrice;
            if (!nonZero(price))
                continue;
            // Same price, already valued: nothing changed.
            if (std::fabs(price - item->lastPrice) <= kPriceTolerance && nonZero(item->margin))
                continue;
            if (item->side != QLatin1String("B") && item->side != QLatin1String("S")) {
                qCWarning(lcCaches).noquote() << QStringLiteral("不支持的期货委托类型:%1").arg(item->side);
                continue;
            }
            int pos = 0;
            // The dataset row is looked up by key for each position, since rows move as positions
            // are inserted.
            if (!findPos(keyFields(), item->key, &pos)) {
                qCWarning(lcCaches).noquote() << QStringLiteral("获取期货持仓位置[%1]失败").arg(item->key);
                continue;
            }
            double equity = 0;
            // Left at 0 when the asset cache has no equity for the account, which gives a share of
            // 0.
            if (assets)
                assets->dynRight(item->acctId, &equity);
            QMap<QString, QVariant> record = d->mark(dataset(), item, pos, price, item->holdQty, equity);
            // Marked with the mark-to-market source and the position's key.
            vchange::setHeader(&record, 'U', name(), item->key, kSourceProfit);
            record.insert(kAcctId, item->acctId);
            record.insert(kCombId, item->combid);
            changes.append(record);
            touched.insert(item->acctId);
        }
        // One asset row per touched account, built after every position of this quote has moved
        // its sum.
        for (int acct : qAsConst(touched))
            pushes.append(assetRow(d->sums.value(acct)));
    }
    // Listeners and the asset cache are only called once recLock is released.
    if (!changes.isEmpty())
        doCacheDataChanged(changes);
    if (assets) {
        for (const QMap<QString, QVariant>& row : qAsConst(pushes))
            assets->updateCache(&row);
    }
}

// --- merges and lifecycle ---------------------------------------------------------------------------

void FtHoldCache::afterUpdateCache(int row, const QVariant& key, char action)
{
    VCacheItem::afterUpdateCache(row, key, action);
    // Nothing to do when the cache is not in use or nothing changed (-2).
    if (!usingCache() || row == -2)
        return;
    const VDataset* ds = dataset();
    if (row >= 0) {
        // A single row re-syncs only that record, and only if the index is inside the dataset.
        if (row < ds->recordCount()) {
            QWriteLocker lock(&d->recLock);
            d->sync(ds, row);
        }
        return;
    }
    // A whole answer was merged: every record and sum again, and the asset cache told.
    QList<QMap<QString, QVariant>> pushes;
    {
        QWriteLocker lock(&d->recLock);
        // After a whole merge, records and sums are rebuilt from scratch and every account's sum
        // is pushed.
        d->rebuild(ds);
        for (const FtAcctHoldSum& sum : qAsConst(d->sums))
            pushes.append(assetRow(sum));
    }
    VCacheMgr* mgr = cacheMgr();
    if (FtAssetCache* assets = mgr ? mgr->ftAssetCache() : nullptr) {
        for (const QMap<QString, QVariant>& push : qAsConst(pushes))
            assets->updateCache(&push);
    }
    // Queued, so the calculation is woken from the event loop after this call has returned.
    QMetaObject::invokeMethod(this, &FtHoldCache::recalculateProfit, Qt::QueuedConnection);
}

bool FtHoldCache::updateWithRowMap(const QMap<QString, QVariant>* row)
{
    if (isBreakRunFlag())
        return false;
    // Only DataClass is checked here; DataKey is merely logged.
    if (row->value(QStringLiteral("DataClass")).toString() != name()) {
        qCDebug(lcCaches).noquote() << QStringLiteral("检查到更新错误的缓存数据<%1>:%2")
                                           .arg(caption(), row->value(QStringLiteral("DataKey")).toString());
        return false;
    }
    try {
        beforeUpdateCache(false);
        VDataset* ds = dataset();
        // Opened on demand, so a push that arrives before the first refresh can still insert a
        // position.
        if (!ds->isOpen())
            ds->open();
        const int acctid = row->value(kAcctId).toInt();
        const int combid = row->value(kCombId).toInt();
        const QString stkid = row->value(kStkId).toString();
        const QString direction = row->value(kDirection).toString();
        const QString key = holdKey(acctid, combid, stkid, direction, row->value(kHedgeFlag).toString(),
                                    row->value(kSecuId).toString());
        const double matchPrice = row->value(QStringLiteral("matchprice")).toDouble();
        const double holdChange = row->value(QStringLiteral("holdqtychg")).toDouble();
        const double avlChange = row->value(QStringLiteral("avlqtychg")).toDouble();
        const double tdAvlChange = row->value(QStringLiteral("tdavlqtychg")).toDouble();
        const double closeChange = row->value(QStringLiteral("closeprofit_dchg")).toDouble();
        VCacheMgr* mgr = cacheMgr();
        FtAssetCache* assets = mgr ? mgr->ftAssetCache() : nullptr;
        const QString label = QStringLiteral("期货持仓缓存<%1>").arg(caption());

        int pos = 0;
        const bool found = findPos(kKey, key, &pos);
        // A push that does not open anything for an unknown position is logged, reported as
        // "nothing changed" and still accepted. For example, a close (holdqtychg -1) on a missing
        // key.
        if (!found && holdChange <= kQtyTolerance) {
            qCCritical(lcCaches).noquote() << QStringLiteral("未找到证券持仓信息：%1").arg(key);
            afterUpdateCache(-2, key, 'U');
            return true;
        }
        // A new position takes the security's own columns from the security master when the
        // row lacks them, and its contract multiplier from there (looked up before our own lock).
        QString market;
        QString stkcode;
        QString stktype;
        int convertUnit = row->value(kConvertUnit).toInt();
        if (!found) {
            StockCache* stocks = mgr ? mgr->stockCache() : nullptr;
            auto text = [&](const QString& field) {
                QString value = row->value(field).toString();
                QVariant master;
                if (value.isEmpty() && stocks && stocks->stkInfo(stkid, field, master))
                    value = master.toString();
                return value;
            };
            market = text(kMarket);
            stkcode = text(kStkCode);
            stktype = text(kStkType);
            QVariant master;
            // The master's multiplier overrides the row's only when it is positive.
            if (stocks && stocks->stkInfo(stkid, kConvertUnit, master) && master.toInt() > 0)
                convertUnit = master.toInt();
        }
        QMap<QString, QVariant> push;
        {
            QWriteLocker lock(&d->recLock);
            FtHoldItem* item = nullptr;
            double price = 0;
            double qty = 0;
            if (!found) {
                // Inserted at the position findPos reported for the missing key.
                ds->insert(pos);
                ds->setFieldValue(pos, 0, key);
                ds->setFieldValue(pos, kAcctId, acctid);
                ds->setFieldValue(pos, kCombId, combid);
                ds->setFieldValue(pos, kStkId, stkid);
                ds->setFieldValue(pos, kSecuId, row->value(kSecuId).toString());
                ds->setFieldValue(pos, kMarket, market);
                ds->setFieldValue(pos, kStkCode, stkcode);
                ds->setFieldValue(pos, kStkType, stktype);
                ds->setFieldValue(pos, kDirection, direction);
                ds->setFieldValue(pos, kHedgeFlag, row->value(kHedgeFlag).toString());
                ds->setFieldValue(pos, kMarginRate, row->value(kMarginRate).toDouble());
                ds->setFieldValue(pos, kHoldQty, holdChange);
                ds->setFieldValue(pos, kAvlQty, qMax(0.0, avlChange));
                ds->setFieldValue(pos, kTdAvlQty, qMax(0.0, tdAvlChange));
                ds->setFieldValue(pos, kCloseProfit, closeChange);
                ds->setFieldValue(pos, kHoldPrice, matchPrice);
                ds->setFieldValue(pos, kLastPrice, matchPrice);
                ds->setFieldValue(pos, kMargin, 0.0);
                ds->setFieldValue(pos, kFloatProfit, 0.0);
                ds->setFieldValue(pos, kFloatProfitRate, 0.0);
                ds->setFieldValue(pos, kConvertUnit, convertUnit);
                // With margin and floating profit written as 0, sync adds only the close profit to
                // the sum; mark below adds the rest.
                item = d->sync(ds, pos);
                price = matchPrice;
                qty = holdChange;
            } else {
                item = d->items.value(key);
                if (!item)
                    item = d->sync(ds, pos);
                const double oldQty = ds->fieldValue(pos, kHoldQty).toDouble();
                const double oldPrice = ds->fieldValue(pos, kHoldPrice).toDouble();
                // Quantities never go negative; for example, old 2 with change -3 gives 0.
                // Available quantities are clamped the same way.
                qty = qMax(0.0, oldQty + holdChange);
                ds->setFieldValue(pos, kAvlQty,
                                  qMax(0.0, ds->fieldValue(pos, kAvlQty).toDouble() + avlChange));
                ds->setFieldValue(pos, kTdAvlQty,
                                  qMax(0.0, ds->fieldValue(pos, kTdAvlQty).toDouble() + tdAvlChange));
                const double closeProfit = ds->fieldValue(pos, kCloseProfit).toDouble() + closeChange;
                ds->setFieldValue(pos, kCloseProfit, closeProfit);
                // Row, record and sum all take the close-profit change here, so the sync in
                // afterUpdateCache finds nothing left to add.
                item->closeProfit = closeProfit;
                d->sum(item->acctId).closeProfit += closeChange;
                // Only opening trades (bsflag "1U" or "1W") move the holding price, to the
                // quantity-weighted average. For example, 2 held at 3900 plus 1 opened at 4020
                // gives (4020 + 7800) / 3 = 3940.
                const QStringList opening = QStringLiteral("1U,1W").split(QLatin1Char(','));
                if (opening.contains(row->value(QStringLiteral("bsflag")).toString()) &&
                    qty > kQtyTolerance) {
                    const double holdPrice = (holdChange * matchPrice + oldPrice * oldQty) / qty;
                    ds->setFieldValue(pos, kHoldPrice, holdPrice);
                    item->holdPrice = holdPrice;
                }
                // Valued at its last price; a position never valued yet at the trade's price.
                price = nonZero(item->lastPrice) ? item->lastPrice
                                                 : (nonZero(matchPrice) ? matchPrice : item->holdPrice);
            }
            // Only long and short positions are valued; any other side only takes the new
            // quantity.
            if (item->side == QLatin1String("B") || item->side == QLatin1String("S")) {
                double equity = 0;
                if (assets)
                    assets->dynRight(acctid, &equity);
                d->mark(ds, item, pos, price, qty, equity);
            } else {
                qCWarning(lcCaches).noquote() << QStringLiteral("不支持的期货委托类型:%1").arg(item->side);
                // Unvalued, but the quantity stays that of the row.
                ds->setFieldValue(pos, kHoldQty, qty);
                item->holdQty = qty;
            }
            qCDebug(lcCaches).noquote()
                << label + (found ? QString() : QStringLiteral("(新增)")) + item->toString();
            // The account sum is copied while the lock is held and pushed after it is released.
            push = assetRow(d->sums.value(item->acctId));
        }
        // Reports the row with 'A' when inserted. Since row and record already agree, the sync
        // this triggers moves no sums.
        afterUpdateCache(pos, key, found ? 'U' : 'A');

        const auto source = row->constFind(vchange::sourceKey());
        QMap<QString, QVariant> record =
            vchange::make(found ? 'U' : 'A', name(), key,
                          source != row->constEnd() ? source.value().toInt() : kSourceTrade);
        QStringList fields{kAcctId,      kCombId,      kHoldQty,        kAvlQty,      kTdAvlQty,
                           kHoldPrice,   kLastPrice,   kMargin,         kFloatProfit, kFloatProfitRate,
                           kCloseProfit, kMarketValue, kMarketValueRate};
        // A new position also carries its identity columns, so listeners can add it without a
        // lookup.
        if (!found)
            fields << kMarket << kStkCode << kStkId << kStkType << kSecuId << kDirection << kHedgeFlag
                   << kMarginRate << kConvertUnit;
        for (const QString& field : qAsConst(fields))
            record.insert(field, ds->fieldValue(pos, field));
        doCacheDataChanged({record});
        if (assets)
            assets->updateCache(&push);
        return true;
    } catch (...) {
        // An exception is reported to the base as "nothing changed" and the row is refused.
        afterUpdateCache(-2, QVariant(), 'U');
        qCCritical(lcCaches).noquote()
            << QStringLiteral("更新缓存异常：updateCache(QMap<QString, QVariant>)");
        return false;
    }
}

void FtHoldCache::clearData()
{
    // The quote subscription goes first, then the dataset, then the records and sums under
    // recLock.
    d->calc.unsubscribe();
    VCacheItem::clearData();
    QWriteLocker lock(&d->recLock);
    d->clear();
}

bool FtHoldCache::loadCacheData()
{
    const bool ok = VCacheItem::loadCacheData();
    // Subscribes to quotes whether or not the load succeeded.
    subscribeQuot();
    return ok;
}

void FtHoldCache::afterLoadCacheData()
{
    QWriteLocker lock(&d->recLock);
    // Records and sums are rebuilt from the freshly loaded rows.
    d->rebuild(dataset());
}

void FtHoldCache::setBreakRunFlag(bool on)
{
    VCacheItem::setBreakRunFlag(on);
    // Only setting the flag stops the calculation thread; clearing it does not restart anything.
    if (on)
        d->calc.stopThread(false);
}
