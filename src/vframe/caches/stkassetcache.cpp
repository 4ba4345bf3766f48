/*
 * Keeps one row of assets per stock account, keyed by account id, filled by a server query that a
 * timer repeats at a configured interval. Pushed rows for an account already held replace its
 * floating profit (Source 8) or add changes of available cash (Sources 2 and 4). After each whole
 * answer is merged, the answer time is recorded and each account's floating profit is replaced by
 * the holdings cache's total where one exists and differs. The timer restarts only after its
 * refresh call returns.
 */
#include "caches/stkassetcache.h"

#include "cache/vcachemgr.h"
#include "cache/vchangerecord.h"
#include "caches/stkholdcache.h"
#include "data/vdataset.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "framework/vcorecontext.h"
#include "framework/vlogging.h"

#include <QTimer>

#include <atomic>
#include <cmath>

namespace {

// Differences below this are not written, so a resetProfits pass over unchanged accounts writes
// nothing.
constexpr double kProfitTolerance = 0.00001;
constexpr int kDefaultRefreshSeconds = 60;

} // namespace

class StkAssetCachePrivate
{
public:
    // Created in the constructor as a child of this cache, so Qt frees it with the cache.
    QTimer* timer = nullptr;
    // Milliseconds since the epoch of the last merged answer; written on the update thread.
    std::atomic<qint64> answeredAt{0};
};

StkAssetCache::StkAssetCache(QObject* parent)
    : VCacheItem(QStringLiteral("@stkasset"), parent), d(new StkAssetCachePrivate)
{
    d->timer = new QTimer(this);
    initCacheItem();
}

StkAssetCache::~StkAssetCache()
{
    stopUpdateThread();
}

void StkAssetCache::initCacheItem()
{
    setCaption(QStringLiteral("证券账户资产信息"));
    setKeyFields(QStringLiteral("acctid"));

    VDataset* ds = dataset();
    ds->setBusiness(false);
    ds->setDescribe(QStringLiteral("股票账户资产信息缓存"));
    // Every float column gets two decimals; zero marks the columns that start at 0.0 in a new row.
    auto real = [ds](const char* name, const QString& caption, int width, bool zero) {
        VField& f = ds->field(ds->addField(QLatin1String(name), caption, vd::dtFloat, 0, width));
        f.setDecimals(2);
        if (zero)
            f.setDefaultValue(0.0);
    };
    // The column set as key by setKeyFields; findPos searches it for pushed rows.
    ds->addField(QStringLiteral("acctid"), QStringLiteral("账户编号"), vd::dtInteger, 0, 8);
    real("totalasset", QStringLiteral("总资产"), 17, false);
    real("netasset", QStringLiteral(" 净资产"), 17, false);
    real("t1_avl", QStringLiteral("可用金额"), 15, true);
    real("t2_avl", QStringLiteral("港股可用金额"), 15, true);
    real("floatprofit", QStringLiteral("浮动盈亏"), 15, true);
    real("sumprofit", QStringLiteral("累计盈亏"), 15, true);
    real("cashasset", QStringLiteral("现金资产"), 15, false);
    real("stkasset", QStringLiteral("股票资产"), 15, false);
    real("bondasset", QStringLiteral("债券资产"), 15, false);
    real("fundasset", QStringLiteral("基金资产"), 15, false);
    real("bb_buyasset", QStringLiteral("融资资产"), 15, false);
    real("bb_saleasset", QStringLiteral("融券资产"), 15, false);

    VDataset* rq = refreshDataset();
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600813"));
    rq->setTimeout(60);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询股票账户资产信息"));
    // One text parameter naming the accounts to query.
    rq->addParam(QStringLiteral("acctids"), QStringLiteral("账户编号"), vd::dtString, 1024);
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 9);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 0, 18);
}

// --- periodic refresh ------------------------------------------------------------------------

void StkAssetCache::startAotuRefresh()
{
    int seconds = kDefaultRefreshSeconds;
    VCoreContext* context = vCore();
    VSystemDb* db = context && context->config() ? context->config()->cfgSystemDb() : nullptr;
    if (db) {
        const SysParamItem item =
            db->getGroupValue(QStringLiteral("SysCaches"), QStringLiteral("RefreshStkAcctAssetInterval"));
        // A value that is not a number converts to 0 and so turns the refresh off below.
        if (item.found)
            seconds = item.value.toInt();
    }
    if (seconds < 1)
        return;
    // Example: the default 60 seconds gives 60000 ms.
    const int ms = seconds * 1000;
    // Kept in a property because the timeout slot reads it back to restart the timer.
    setProperty("RefreshInterval", ms);
    // UniqueConnection keeps a second call from connecting the slot twice, which would refresh
    // twice per timeout.
    connect(d->timer, &QTimer::timeout, this, &StkAssetCache::doAotuRefreshTimerTimeOut,
            Qt::UniqueConnection);
    d->timer->start(ms);
}

void StkAssetCache::doAotuRefreshTimerTimeOut()
{
    if (isBreakRunFlag())
        return;
    // The timer is stopped during refreshCache and started again afterwards, so refreshes never
    // overlap. A RefreshInterval of 0 or below stops it after the current tick.
    d->timer->stop();
    refreshCache(nullptr);
    const int ms = property("RefreshInterval").toInt();
    if (ms > 0)
        d->timer->start(ms);
}

// --- merges ----------------------------------------------------------------------------------

void StkAssetCache::afterUpdateCache(int row, const QVariant& key, char action)
{
    // The base handling comes first, so resetProfits sees the answer just merged.
    VCacheItem::afterUpdateCache(row, key, action);
    // -1: a whole answer was merged (-2 marks a merge that did not happen).
    if (row == -1) {
        d->answeredAt.store(QDateTime::currentMSecsSinceEpoch());
        resetProfits();
    }
}

QDateTime StkAssetCache::answeredAt() const
{
    // 0 means no answer yet and gives an invalid QDateTime.
    const qint64 ms = d->answeredAt.load();
    return ms > 0 ? QDateTime::fromMSecsSinceEpoch(ms) : QDateTime();
}

// Runs on the update thread under this cache's write lock; takes only the holdings cache's
// holding lock (read), never its item lock.
void StkAssetCache::resetProfits()
{
    // Without a cache manager or holdings cache, the answer's profits stay.
    VCacheMgr* mgr = cacheMgr();
    StkHoldCache* holds = mgr ? mgr->stkHoldCache() : nullptr;
    if (!holds)
        return;
    VDataset* ds = dataset();
    // Column positions are looked up once for the whole loop.
    const int acctColumn = ds->fieldIndex(QStringLiteral("acctid"));
    const int profitColumn = ds->fieldIndex(QStringLiteral("floatprofit"));
    const int n = ds->recordCount();
    for (int i = 0; i < n && !isBreakRunFlag(); ++i) {
        StkAcctHoldSum sum;
        // An account without a holdings total keeps the profit it has.
        if (!holds->getAcctHoldSum(ds->fieldValue(i, acctColumn).toInt(), &sum))
            continue;
        // Example: 1520.37 in the row against a holdings total of 1520.370004 is left alone.
        if (std::fabs(ds->fieldValue(i, profitColumn).toDouble() - sum.floatProfit) >= kProfitTolerance)
            ds->setFieldValue(i, profitColumn, sum.floatProfit);
    }
}

// The checks before beforeUpdateCache return false without afterUpdateCache; after it, both paths
// call it.
bool StkAssetCache::updateWithRowMap(const QMap<QString, QVariant>* row)
{
    if (isBreakRunFlag()) {
        qCWarning(lcCaches).noquote() << QStringLiteral("更新缓存<%1>被中断").arg(caption());
        return false;
    }
    if (row->value(QStringLiteral("DataClass")).toString() != name()) {
        qCDebug(lcCaches).noquote() << QStringLiteral("检查到更新错误的缓存数据<%1>:%2")
                                           .arg(caption(), row->value(QStringLiteral("DataKey")).toString());
        return false;
    }
    // Only the header keys: nothing to apply.
    if (row->size() <= 4)
        return false;
    const int acct = row->value(QStringLiteral("acctid")).toInt();
    if (acct <= 0)
        return false;

    beforeUpdateCache(false);
    int pos = 0;
    if (!findPos(QStringLiteral("acctid"), acct, &pos)) {
        // Pushed rows never add accounts.
        afterUpdateCache(-2, QVariant(), 'U');
        return false;
    }
    VDataset* ds = dataset();
    // The change record carries Source 1, whatever Source the pushed row had.
    QMap<QString, QVariant> record = vchange::make('U', name(), acct, 1);
    switch (row->value(QStringLiteral("Source")).toInt()) {
    case 8: {
        const double floatprofit = row->value(QStringLiteral("floatprofit")).toDouble();
        ds->setFieldValue(pos, QStringLiteral("floatprofit"), floatprofit);
        record.insert(QStringLiteral("floatprofit"), floatprofit);
        break;
    }
    case 2:
    case 4: {
        // Cash changes add to the held values: t1_avl 5000 with avlbalchg -1200 becomes 3800. A
        // missing change field counts as 0.
        const double t1 = ds->fieldValue(pos, QStringLiteral("t1_avl")).toDouble() +
                          row->value(QStringLiteral("avlbalchg")).toDouble();
        const double t2 = ds->fieldValue(pos, QStringLiteral("t2_avl")).toDouble() +
                          row->value(QStringLiteral("t2avlbalchg")).toDouble();
        ds->setFieldValue(pos, QStringLiteral("t1_avl"), t1);
        ds->setFieldValue(pos, QStringLiteral("t2_avl"), t2);
        record.insert(QStringLiteral("t1_avl"), t1);
        record.insert(QStringLiteral("t2_avl"), t2);
        break;
    }
    // Any other Source changes no column but still reports an update and emits a record without
    // asset fields.
    default:
        break;
    }
    afterUpdateCache(pos, acct, 'U');
    doCacheDataChanged({record});
    return true;
}
