/*
 * Keeps the "@ftasset" cache of futures account funds. Server refreshes and pushed rows supply
 * margin, profits and fees. deriveRow then computes available funds, dynamic equity and risk
 * degree, and copies the equity into a separately locked map that the futures holdings cache reads
 * while valuing positions. After a whole merge, each row's margin and profits are overwritten from
 * the holdings cache's per-account sums. An optional timer repeats the refresh at an interval read
 * from the system database.
 */
#include "caches/ftassetcache.h"

#include "cache/vcachemgr.h"
#include "cache/vchangerecord.h"
#include "caches/ftholdcache.h"
#include "data/vdataset.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "framework/vcorecontext.h"
#include "framework/vlogging.h"

#include <QHash>
#include <QMutex>
#include <QTimer>

#include <cmath>

namespace {

// Name of a dynamic property on the timer holding the refresh interval in milliseconds; 0, set by
// the constructor, means no automatic refresh.
const char* const kRefreshInterval = "RefreshInterval";

const QString kAcctId = QStringLiteral("acctid");
const QString kMargin = QStringLiteral("margin");
const QString kFloatProfit = QStringLiteral("floatprofit");
const QString kCloseProfit = QStringLiteral("closeprofit");
const QString kPreMargin = QStringLiteral("premargin");
const QString kT1Avl = QStringLiteral("t1_avl");
const QString kDynRight = QStringLiteral("dynright");
const QString kRiskDegree = QStringLiteral("riskdegree");

// Joins a row as "key=value" pairs separated by ';' for the log, in the map's key order.
QString rowText(const QMap<QString, QVariant>& row)
{
    QStringList items;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it)
        items << QStringLiteral("%1=%2").arg(it.key(), it.value().toString());
    return items.join(QLatin1Char(';'));
}

} // namespace

class FtAssetCachePrivate
{
public:
    // Created with the cache as its parent, so Qt deletes it together with the cache.
    QTimer* timer = nullptr;
    // acctid -> dynamic equity; a leaf lock, taken with no other lock acquired inside it.
    mutable QMutex rightsMutex;
    QHash<int, double> rights;
};

FtAssetCache::FtAssetCache(QObject* parent)
    : VCacheItem(QStringLiteral("@ftasset"), parent), d(new FtAssetCachePrivate)
{
    d->timer = new QTimer(this);
    d->timer->setProperty(kRefreshInterval, 0);
    initCacheItem();
}

FtAssetCache::~FtAssetCache()
{
    stopUpdateThread();
}

void FtAssetCache::initCacheItem()
{
    setCaption(QStringLiteral("期货账户资产信息"));
    setKeyFields(kAcctId);

    VDataset* ds = dataset();
    ds->setBusiness(false);
    ds->setDescribe(QStringLiteral("期货账户资产信息缓存"));
    ds->addField(kAcctId, QStringLiteral("账户编号"), vd::dtInteger, 0, 8);
    const char* const names[] = {"lastmargin", "margin",     "premargin", "closeprofit", "floatprofit",
                                 "dynright",   "riskdegree", "fee",       "t1_avl"};
    const QString captions[] = {
        QStringLiteral("期初权益"),  QStringLiteral("保证金占用"), QStringLiteral("挂单保证金"),
        QStringLiteral("平仓盈亏"),  QStringLiteral("浮动盈亏"),   QStringLiteral("动态权益"),
        QStringLiteral("风险度(%)"), QStringLiteral("期货费用"),   QStringLiteral("可用金额")};
    // The loop pairs the nine names with the nine captions by index; every money column is a float
    // shown with 2 decimals and defaulting to 0.
    for (int i = 0; i < 9; ++i) {
        VField& f = ds->field(ds->addField(QLatin1String(names[i]), captions[i], vd::dtFloat, 0, 15));
        f.setDecimals(2);
        f.setDefaultValue(0.0);
    }

    VDataset* rq = refreshDataset();
    // The query answers with the stored columns, plus the update action and version columns added
    // below, and takes the account ids as one string parameter.
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600815"));
    rq->setTimeout(60);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询期货账户资产信息"));
    rq->addParam(QStringLiteral("acctids"), QStringLiteral("账户编号"), vd::dtString, 1024);
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 9);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 0, 18);
}

// --- derived values -------------------------------------------------------------------------

void FtAssetCache::deriveRow(int row)
{
    VDataset* ds = dataset();
    const double lastMargin = ds->fieldValue(row, QStringLiteral("lastmargin")).toDouble();
    const double closeProfit = ds->fieldValue(row, kCloseProfit).toDouble();
    const double floatProfit = ds->fieldValue(row, kFloatProfit).toDouble();
    const double preMargin = ds->fieldValue(row, kPreMargin).toDouble();
    const double margin = ds->fieldValue(row, kMargin).toDouble();
    const double fee = ds->fieldValue(row, QStringLiteral("fee")).toDouble();
    // A floating gain is not available yet; a floating loss already is not.
    const double available = lastMargin + closeProfit + qMin(floatProfit, 0.0) - preMargin - margin - fee;
    const double right = lastMargin + closeProfit + floatProfit - fee;
    // Equity within 0.00001 of zero gives a risk of 0 instead of a huge or infinite ratio. For
    // example, 20000 margin on 101400 equity gives 19.72.
    const double risk = std::fabs(right) <= 0.00001 ? 0.0 : margin / right * 100;
    ds->setFieldValue(row, kT1Avl, available);
    ds->setFieldValue(row, kDynRight, right);
    ds->setFieldValue(row, kRiskDegree, risk);
    // The equity is copied under its own leaf mutex so dynRight can hand it out to a caller
    // holding other locks, without touching this cache's lock.
    QMutexLocker lock(&d->rightsMutex);
    d->rights.insert(ds->fieldValue(row, kAcctId).toInt(), right);
}

bool FtAssetCache::dynRight(int acctid, double* value) const
{
    QMutexLocker lock(&d->rightsMutex);
    const auto it = d->rights.constFind(acctid);
    if (it == d->rights.constEnd())
        return false;
    if (value)
        *value = it.value();
    return true;
}

void FtAssetCache::resetProfitsLocked()
{
    // Falls back to the global manager when this cache was created without one; with neither, rows
    // are only re-derived from their stored values.
    VCacheMgr* mgr = cacheMgr() ? cacheMgr() : VCacheMgr::instance();
    FtHoldCache* holds = mgr ? mgr->ftHoldCache() : nullptr;
    VDataset* ds = dataset();
    // Rows of accounts with no holdings sum keep their stored margin and profits but are still
    // derived. A set break flag stops the pass part-way.
    for (int r = 0; r < ds->recordCount() && !isBreakRunFlag(); ++r) {
        FtAcctHoldSum sum;
        if (holds && holds->getAcctHoldSum(ds->fieldValue(r, kAcctId).toInt(), sum)) {
            ds->setFieldValue(r, kFloatProfit, sum.floatProfit);
            ds->setFieldValue(r, kCloseProfit, sum.closeProfit);
            ds->setFieldValue(r, kMargin, sum.margin);
        }
        deriveRow(r);
    }
}

void FtAssetCache::resetProfits()
{
    const QString who = QStringLiteral("FtAssetCache.resetProfits()");
    // The write lock is held across the whole pass; the holdings cache's read lock is then taken
    // inside it, once per account.
    writeLock(who);
    resetProfitsLocked();
    unlock(who);
}

void FtAssetCache::afterUpdateCache(int row, const QVariant& key, char action)
{
    VCacheItem::afterUpdateCache(row, key, action);
    // -1: a whole answer was merged; -2 reports that nothing changed.
    if (row == -1)
        resetProfitsLocked();
}

void FtAssetCache::clearData()
{
    // The equity map is emptied too, so dynRight reports false for every account until rows are
    // derived again.
    VCacheItem::clearData();
    QMutexLocker lock(&d->rightsMutex);
    d->rights.clear();
}

// --- pushed rows --------------------------------------------------------------------------------

bool FtAssetCache::updateWithRowMap(const QMap<QString, QVariant>* row)
{
    if (isBreakRunFlag())
        return false;
    const QVariant dataKey = row->value(QStringLiteral("DataKey"));
    const auto acctIt = row->constFind(kAcctId);
    bool keyOk = false;
    // The account comes from "acctid", or from DataKey when that field is absent, and must equal
    // DataKey. For example, DataKey "12" with no acctid gives 12, while acctid 13 with DataKey 12
    // is rejected and logged.
    const int acctid = (acctIt != row->constEnd() ? acctIt.value() : dataKey).toString().toInt(&keyOk);
    if (row->value(QStringLiteral("DataClass")).toString() != name() || !dataKey.isValid() || !keyOk ||
        dataKey.toString().toInt() != acctid) {
        qCDebug(lcCaches).noquote()
            << QStringLiteral("检查到更新错误的缓存数据<%1>:%2").arg(caption(), rowText(*row));
        return false;
    }
    try {
        beforeUpdateCache(false);
        VDataset* ds = dataset();
        int pos = 0;
        // findPos also sets pos to the account's row, which every field write below uses.
        if (!ds->isOpen() || !findPos(kAcctId, acctid, &pos)) {
            // Not refreshed yet: the refresh brings the account and takes the holdings' sums then.
            afterUpdateCache(-2, acctid, 'U');
            return true;
        }
        const auto source = row->constFind(vchange::sourceKey());
        QMap<QString, QVariant> change =
            vchange::make('U', name(), acctid, source != row->constEnd() ? source.value().toInt() : 1);
        change.insert(kAcctId, acctid);
        QString text = QStringLiteral("设置期货账户资产：acctid=%1;").arg(acctid);
        // Overwrites a stored amount with the pushed one and records it in both the change and the
        // log text; a field absent from the row is left as it is.
        auto replace = [&](const QString& field) {
            const auto it = row->constFind(field);
            if (it == row->constEnd())
                return;
            const double value = it.value().toDouble();
            ds->setFieldValue(pos, field, value);
            change.insert(field, value);
            text += QStringLiteral("%1=%2;").arg(field).arg(value);
        };
        // Adds a pushed difference to a stored amount; for example, premargin 1000 with
        // premarginchg -300 becomes 700.
        auto add = [&](const QString& increment, const QString& field) {
            const auto it = row->constFind(increment);
            if (it == row->constEnd())
                return;
            const double value = ds->fieldValue(pos, field).toDouble() + it.value().toDouble();
            ds->setFieldValue(pos, field, value);
            change.insert(field, value);
            text += QStringLiteral("%1=%2;").arg(field).arg(value);
        };
        // Margin and floating profit arrive as absolute values, which is how the holdings cache
        // pushes its account sums. Pending margin and close profit arrive as changes.
        replace(kMargin);
        replace(kFloatProfit);
        add(QStringLiteral("premarginchg"), kPreMargin);
        add(QStringLiteral("closeprofit_dchg"), kCloseProfit);
        // Derived only after all inputs are in, which also refreshes the equity that dynRight
        // serves.
        deriveRow(pos);
        const double available = ds->fieldValue(pos, kT1Avl).toDouble();
        const double right = ds->fieldValue(pos, kDynRight).toDouble();
        text += QStringLiteral("t1_avl=%1;").arg(available);
        text += QStringLiteral("dynright=%1").arg(right);
        change.insert(kT1Avl, available);
        change.insert(kDynRight, right);
        change.insert(kRiskDegree, ds->fieldValue(pos, kRiskDegree).toDouble());
        qCDebug(lcCaches).noquote() << text;
        // A row index of 0 or more goes through the base's single-row handling and does not run
        // resetProfitsLocked, which only a whole merge (-1) does.
        afterUpdateCache(pos, acctid, 'U');
        // One change record carries the replaced inputs and the three derived values to listeners.
        doCacheDataChanged({change});
        return true;
    } catch (...) {
        // An exception is reported to the base as "nothing changed" (-2) and the row is refused
        // with false.
        afterUpdateCache(-2, QVariant(), 'U');
        qCCritical(lcCaches).noquote()
            << QStringLiteral("更新缓存异常：updateCache(QMap<QString, QVariant>)");
        return false;
    }
}

// --- automatic refresh ----------------------------------------------------------------------------

void FtAssetCache::startAotuRefresh()
{
    VCoreContext* context = vCore();
    VSystemDb* db = context && context->config() ? context->config()->cfgSystemDb() : nullptr;
    // Without a configured system database no timer is started, and refreshInterval stays 0.
    if (!db)
        return;
    const SysParamItem item =
        db->getGroupValue(QStringLiteral("SysCaches"), QStringLiteral("RefreshFtAcctAssetInterval"));
    const int seconds = item.found ? item.value.toInt() : 0;
    // A missing or non-positive setting leaves automatic refresh off.
    if (seconds <= 0)
        return;
    d->timer->setProperty(kRefreshInterval, seconds * 1000);
    // UniqueConnection keeps a second call from connecting the slot again, which would refresh
    // twice per timeout.
    connect(d->timer, &QTimer::timeout, this, &FtAssetCache::doAotuRefreshTimerTimeOut, Qt::UniqueConnection);
    d->timer->start(seconds * 1000);
}

void FtAssetCache::doAotuRefreshTimerTimeOut()
{
    if (isBreakRunFlag())
        return;
    // The timer is stopped and restarted so the next interval is measured from when refreshCache
    // returns rather than from the previous timeout.
    d->timer->stop();
    refreshCache(nullptr);
    const int interval = d->timer->property(kRefreshInterval).toInt();
    // Restarts only while an interval is set; with 0 the timer stays stopped after this round.
    if (interval >= 1)
        d->timer->start(interval);
}

int FtAssetCache::refreshInterval() const
{
    return d->timer->property(kRefreshInterval).toInt();
}

bool FtAssetCache::isAutoRefreshing() const
{
    return d->timer->isActive();
}
