/*
 * Keeps the trading day's orders as dataset rows keyed by an order key built from batch and order
 * number. Alongside the rows it holds a running total per batch and a key-to-row index, both
 * guarded by one read-write lock. Server answers merge through mergeAppendOnly, whose callbacks
 * skip keys already indexed and count and index each appended row. Pushed rows go through
 * updateWithRowMap, which appends unknown orders, replaces a status, fills a full row or folds the
 * match cache's sums into an order, moving the batch totals by the difference each time. Loading
 * rebuilds index and totals from the rows held, and clearing empties them after the base clear.
 */
#include "caches/ordercache.h"

#include "cache/vcachemgr.h"
#include "cache/vchangerecord.h"
#include "caches/matchcache.h"
#include "data/vdataset.h"
#include "framework/vlogging.h"

#include <QHash>
#include <QReadWriteLock>

namespace {

// Membership is tested with QString::contains, so each single character here is a final status.
// Callers test for an empty status first, because an empty string is found inside any string.
const QString kFinalStatuses = QStringLiteral("5689");
// DataClass of a pushed row that reports a match for an order rather than the order itself.
const QString kMatchClass = QStringLiteral("@match");

const QString kOrderKey = QStringLiteral("orderkey");
const QString kOrderSno = QStringLiteral("ordersno");
const QString kOrderGroup = QStringLiteral("ordergroup");
const QString kOrderStatus = QStringLiteral("orderstatus");
const QString kOrderQty = QStringLiteral("orderqty");
const QString kOrderAmt = QStringLiteral("orderamt");
const QString kMatchQty = QStringLiteral("matchqty");
const QString kCancelQty = QStringLiteral("cancelqty");
const QString kMatchPrice = QStringLiteral("matchprice");

// Whether a status update may replace the order's status: a final status (5, 6, 8, 9) always wins
// and then stays; 7 over 4 is refused when the update comes with match type 4 or R; otherwise a
// status does not go back in string order, except from A and 7.
bool acceptStatus(const QString& next, const QString& current, const QMap<QString, QVariant>& row)
{
    // An empty update never replaces a status, and it must not reach the contains tests below.
    if (next.isEmpty())
        return false;
    if (kFinalStatuses.contains(next))
        return true;
    // An order without a status yet has no final one either.
    if (!current.isEmpty() && kFinalStatuses.contains(current))
        return false;
    // Example: current "4" and next "7" with matchtype "R" is refused; with no matchtype, or an
    // empty one, it is accepted.
    if (next.contains(QLatin1Char('7')) && current.contains(QLatin1Char('4'))) {
        const auto it = row.constFind(QStringLiteral("matchtype"));
        if (it != row.constEnd()) {
            const QString type = it.value().toString();
            // The emptiness test is needed because "4R" contains an empty string and would refuse
            // every update.
            if (!type.isEmpty() && QStringLiteral("4R").contains(type))
                return false;
        }
        return true;
    }
    // Example: current "7" and next "2" is accepted, as is any status for an order that has none
    // yet.
    if (current.isEmpty() || QStringLiteral("A7").contains(current))
        return true;
    // Plain string order: "3" over "2" is accepted and "2" over "3" refused; an equal status is
    // accepted, so a repeated update passes.
    return !(next < current);
}

} // namespace

QString OrderSumItem::toString() const
{
    // Quantities print without decimals and amounts with two: orderQty 1000 and orderAmt 10250.5
    // print as "1000" and "10250.50".
    return QStringLiteral(
               "orderGroup=%1;count=%2;orderQty=%3;orderAmt=%4;cancelQty=%5;matchQty=%6;matchAmt=%7")
        .arg(orderGroup)
        .arg(count)
        .arg(orderQty, 0, 'f', 0)
        .arg(orderAmt, 0, 'f', 2)
        .arg(cancelQty, 0, 'f', 0)
        .arg(matchQty, 0, 'f', 0)
        .arg(matchAmt, 0, 'f', 2);
}

class OrderCachePrivate
{
public:
    // Taken for writing by every change of sums or index and for reading by getSumOrderData. It is
    // non-recursive, so none of those methods may be called while readLockSum or writeLockSum is
    // held.
    QReadWriteLock sumLock;
    // Keyed by order group. An entry appears the first time updateOrderSum sees its group and
    // stays until clearData, afterLoadCacheData or a forgetting merge empties the hash.
    QHash<int, OrderSumItem> sums;
    // orderkey -> row; rows are only ever appended, so a row number stays valid.
    QHash<qint64, int> index;
};

OrderCache::OrderCache(QObject* parent)
    : VCacheItem(QStringLiteral("@order"), parent), d(new OrderCachePrivate)
{
    // The dataset layout must exist before any load or merge, because both read columns by name
    // and the key by position.
    initCacheItem();
}

OrderCache::~OrderCache()
{
    // The update thread is stopped before d is freed with the members, so no merge can touch the
    // sums or the index during destruction.
    stopUpdateThread();
}

void OrderCache::initCacheItem()
{
    setCaption(QStringLiteral("委托信息"));
    setKeyFields(kOrderKey);
    setSupportBisearch(false);

    VDataset* ds = dataset();
    ds->setBusiness(false);
    ds->setDescribe(QStringLiteral("委托信息缓存"));
    // Adds an 8-byte float column. A negative decimals value keeps the field's default precision,
    // and zero gives the column a default of 0.0, so a new row starts with zero order, cancelled
    // and matched quantities for the sum arithmetic to read.
    auto real = [ds](const char* name, const QString& caption, int width, int decimals, bool zero) {
        VField& f = ds->field(ds->addField(QLatin1String(name), caption, vd::dtFloat, 8, width));
        if (decimals >= 0)
            f.setDecimals(decimals);
        if (zero)
            f.setDefaultValue(0.0);
    };
    // Added first, so the key is column 0: afterLoadCacheData reads it and updateWithRowMap writes
    // it at that position.
    ds->field(ds->addField(kOrderKey, QStringLiteral("委托主键"), vd::dtInt64, 8, 18)).setVisible(false);
    ds->addField(kOrderGroup, QStringLiteral("委托批号"), vd::dtInteger, 8, 8);
    ds->addField(kOrderSno, QStringLiteral("委托编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("ordertime"), QStringLiteral("委托时间"), vd::dtTime, 8, 12);
    ds->addField(QStringLiteral("acctid"), QStringLiteral("账户编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("combid"), QStringLiteral("组合编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("market"), QStringLiteral("证券市场"), vd::dtChar, 1, 8);
    ds->addField(QStringLiteral("stkcode"), QStringLiteral("证券代码"), vd::dtString, 32, 8);
    ds->addField(QStringLiteral("stkid"), QStringLiteral("证券内码"), vd::dtString, 32, 10);
    ds->addField(QStringLiteral("stktype"), QStringLiteral("证券类别"), vd::dtString, 2, 8);
    ds->addField(QStringLiteral("bsflag"), QStringLiteral("买卖标识"), vd::dtString, 2, 8);
    ds->addField(QStringLiteral("hedgeflag"), QStringLiteral("投保标志"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("pricetype"), QStringLiteral("报价方式"), vd::dtChar, 1, 8);
    real("orderprice", QStringLiteral("委托价格"), 9, 4, false);
    real("orderqty", QStringLiteral("委托数量"), 9, -1, true);
    real("orderamt", QStringLiteral("委托金额"), 14, -1, false);
    ds->addField(kOrderStatus, QStringLiteral("委托状态"), vd::dtString, 8, 8);
    real("cancelqty", QStringLiteral("撤单数量"), 9, -1, true);
    real("matchprice", QStringLiteral("成交价格"), 9, 4, false);
    real("matchqty", QStringLiteral("成交数量"), 9, -1, true);
    ds->addField(QStringLiteral("remark"), QStringLiteral("备注"), vd::dtString, 256, 20);

    VDataset* rq = refreshDataset();
    // The answer dataset shares the cache's columns so answer rows map field by field. It adds the
    // query parameters, plus the action and timestamp of each answer row.
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600817"));
    rq->setTimeout(60);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询委托信息"));
    // Text, not integer: a delayed refresh widens them to lists such as "5,7".
    rq->addParam(kOrderSno, QStringLiteral("委托号"), vd::dtString, 0);
    rq->addParam(kOrderGroup, QStringLiteral("委托批号"), vd::dtString, 0);
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 9);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 18, 9);
}

// Builds the key from the answer row's batch and order number through the same generalOrderKey
// that updateWithRowMap uses for pushed rows, so both paths meet in one index entry.
QVariant OrderCache::getKey(int row)
{
    const VDataset* rq = refreshDataset();
    return VCacheMgr::generalOrderKey(rq->fieldValue(row, kOrderGroup).toInt(),
                                      rq->fieldValue(row, kOrderSno).toInt());
}

// --- sums --------------------------------------------------------------------------------

bool OrderCache::getSumOrderData(int orderGroup, OrderSumItem* out)
{
    {
        // The lookup runs under the read lock in its own scope, so the miss warning is logged
        // after the lock is released.
        QReadLocker lock(&d->sumLock);
        const auto it = d->sums.constFind(orderGroup);
        if (it != d->sums.constEnd()) {
            // A null out makes this a pure existence test.
            if (out)
                *out = it.value();
            return true;
        }
    }
    qCWarning(lcCaches).noquote() << QStringLiteral("委托缓存查找委托汇总数据失败:%1").arg(orderGroup);
    return false;
}

// Always returns true. The caller must pair it with unlockSum and must not call getSumOrderData or
// updateOrderSum before then, since both take the same lock.
bool OrderCache::readLockSum()
{
    d->sumLock.lockForRead();
    return true;
}

// Same pairing rule as readLockSum, but it excludes all readers until unlockSum.
bool OrderCache::writeLockSum()
{
    d->sumLock.lockForWrite();
    return true;
}

void OrderCache::unlockSum()
{
    d->sumLock.unlock();
}

// Adds deltas, not values. A new order passes count 1 and its full quantities; a later change
// passes 0 and differences that may be negative. A group first seen starts from zero totals, and
// matchAmt is left as it is.
void OrderCache::updateOrderSum(int orderGroup, int count, double orderQty, double orderAmt, double matchQty,
                                double cancelQty)
{
    QWriteLocker lock(&d->sumLock);
    auto it = d->sums.find(orderGroup);
    if (it == d->sums.end()) {
        OrderSumItem sum;
        sum.orderGroup = orderGroup;
        it = d->sums.insert(orderGroup, sum);
    }
    OrderSumItem& sum = it.value();
    // Example: a batch holding orderQty 1000 gets an order amended from 200 to 300, so 100 is
    // passed and the total becomes 1100.
    sum.count += count;
    sum.orderQty += orderQty;
    sum.orderAmt += orderAmt;
    sum.matchQty += matchQty;
    sum.cancelQty += cancelQty;
}

// A key indexed again points at the later row.
void OrderCache::indexRow(int row, qint64 key)
{
    QWriteLocker lock(&d->sumLock);
    d->index.insert(key, row);
}

// Looks the order up in the match cache by order number and security id, using this item's cache
// manager or else the global one. Without a match cache or a match sum the row is left untouched
// and found stays false.
OrderCache::Fold OrderCache::foldMatchSums(int row)
{
    Fold fold;
    VCacheMgr* mgr = cacheMgr() ? cacheMgr() : VCacheMgr::instance();
    MatchCache* matches = mgr ? mgr->matchCache() : nullptr;
    VDataset* ds = dataset();
    MatchSumItem sum;
    if (!matches || !matches->getSumMatchData(ds->fieldValue(row, kOrderSno).toInt(),
                                              ds->fieldValue(row, QStringLiteral("stkid")).toString(), &sum))
        return fold;
    // The old values are read before being overwritten so the increments can be returned: 100
    // matched before and 300 in the match sum give matchInc 200.
    const double oldMatch = ds->fieldValue(row, kMatchQty).toDouble();
    const double oldCancel = ds->fieldValue(row, kCancelQty).toDouble();
    ds->setFieldValue(row, kMatchQty, sum.matchQty);
    ds->setFieldValue(row, kCancelQty, sum.cancelQty);
    ds->setFieldValue(row, kMatchPrice, sum.matchPrice);
    // An empty remark in the match sum keeps the row's own remark.
    if (!sum.remark.isEmpty())
        ds->setFieldValue(row, QStringLiteral("remark"), sum.remark);
    fold.found = true;
    fold.matchInc = sum.matchQty - oldMatch;
    fold.cancelInc = sum.cancelQty - oldCancel;
    return fold;
}

void OrderCache::updateMatchCancelQty()
{
    const VDataset* ds = dataset();
    // Stops early when the break flag is set, leaving later rows unfolded. Each fold moves only
    // the matched and cancelled totals of the row's batch, with count 0.
    for (int r = 0; r < ds->recordCount() && !isBreakRunFlag(); ++r) {
        const Fold fold = foldMatchSums(r);
        if (fold.found)
            updateOrderSum(ds->fieldValue(r, kOrderGroup).toInt(), 0, 0, 0, fold.matchInc, fold.cancelInc);
    }
}

// --- lifecycle ----------------------------------------------------------------------------

void OrderCache::clearData()
{
    // The update thread stops first: a merge it is running may wait for the sums' lock.
    VCacheItem::clearData();
    // Index and sums are cleared together, so no indexed key is left without its counted totals.
    QWriteLocker lock(&d->sumLock);
    d->sums.clear();
    d->index.clear();
}

void OrderCache::afterLoadCacheData()
{
    // Runs under the item's write lock. Rows still held are indexed and summed again, so that
    // none of them can be appended or counted a second time.
    {
        QWriteLocker lock(&d->sumLock);
        d->sums.clear();
        d->index.clear();
    }
    const VDataset* ds = dataset();
    for (int r = 0; r < ds->recordCount(); ++r) {
        // Column 0 is the order key, the first field added in initCacheItem.
        const qint64 key = ds->fieldValue(r, 0).toLongLong();
        // A key held twice is indexed at its first row and counted once.
        if (d->index.contains(key))
            continue;
        indexRow(r, key);
        updateOrderSum(ds->fieldValue(r, kOrderGroup).toInt(), 1, ds->fieldValue(r, kOrderQty).toDouble(),
                       ds->fieldValue(r, kOrderAmt).toDouble(), ds->fieldValue(r, kMatchQty).toDouble(),
                       ds->fieldValue(r, kCancelQty).toDouble());
    }
}

void OrderCache::doCacheDataUpdated(const QList<QMap<QString, QVariant>>& records)
{
    // An empty list becomes one map holding only DataClass. That is fewer than the four entries
    // updateWithRowMap needs to name an order, so every order catches up with the match sums.
    if (records.isEmpty()) {
        const QMap<QString, QVariant> all{{QStringLiteral("DataClass"), name()}};
        updateCache(&all);
        return;
    }
    for (const QMap<QString, QVariant>& record : records) {
        // A break stops the loop, and the remaining records are not applied.
        if (isBreakRunFlag())
            break;
        updateCache(&record);
    }
}

// --- merges --------------------------------------------------------------------------------

bool OrderCache::updateWithDataset(bool refreshAll)
{
    AppendOnlyRows rows;
    // Keys of answer rows are taken as 64-bit integers so they compare with the index's keys.
    rows.key = [this](int answerRow) { return QVariant(getKey(answerRow).toLongLong()); };
    // The update thread is the only writer of the index: reading it here needs no lock.
    rows.known = [this](const QVariant& key) { return d->index.contains(key.toLongLong()); };
    // Each appended answer row counts once into its batch, with the matched and cancelled
    // quantities the row already carries. It is then indexed so a later push of the same order
    // finds it.
    rows.added = [this](int row, const QVariant& key) {
        const VDataset* ds = dataset();
        updateOrderSum(ds->fieldValue(row, kOrderGroup).toInt(), 1, ds->fieldValue(row, kOrderQty).toDouble(),
                       ds->fieldValue(row, kOrderAmt).toDouble(), ds->fieldValue(row, kMatchQty).toDouble(),
                       ds->fieldValue(row, kCancelQty).toDouble());
        indexRow(row, key.toLongLong());
    };
    // Empties both together, so a full reload starts with no key counted twice.
    rows.forget = [this] {
        QWriteLocker lock(&d->sumLock);
        d->sums.clear();
        d->index.clear();
    };
    rows.source = 5;
    rows.unit = lcCaches;
    return mergeAppendOnly(refreshAll, rows);
}

bool OrderCache::updateWithRowMap(const QMap<QString, QVariant>* row)
{
    // A break returns before beforeUpdateCache; from there on, every return goes through
    // afterUpdateCache, with -2 when nothing was merged.
    if (isBreakRunFlag())
        return false;
    try {
        beforeUpdateCache(false);
        VDataset* ds = dataset();
        // A closed dataset is opened before rows are read or appended.
        if (!ds->isOpen())
            ds->open();
        // Too small to name an order: bring every order up to date with the matches.
        if (row->size() < 4) {
            updateMatchCancelQty();
            // Row -1 reports an update of the whole set rather than of one row.
            afterUpdateCache(-1, QVariant(), 'U');
            doCacheDataChanged({});
            return true;
        }
        const QString dataClass = row->value(QStringLiteral("DataClass")).toString();
        const bool fromMatch = dataClass == kMatchClass;
        if (!fromMatch && dataClass != name()) {
            qCDebug(lcCaches).noquote()
                << QStringLiteral("检查到更新错误的缓存数据<%1>:%2")
                       .arg(caption(), row->value(QStringLiteral("DataKey")).toString());
            afterUpdateCache(-2, QVariant(), 'U');
            return false;
        }
        const int sno = row->value(kOrderSno).toInt();
        const int group = row->value(kOrderGroup).toInt();
        const qint64 key = VCacheMgr::generalOrderKey(group, sno);
        // -1 marks an order not yet indexed, which makes isNew true.
        int pos = d->index.value(key, -1);
        const bool isNew = pos < 0;
        const int source = row->value(QStringLiteral("Source")).toInt();

        double matchInc = 0;
        double cancelInc = 0;
        if (fromMatch) {
            if (isNew) {
                afterUpdateCache(-2, key, 'A'); // the order has not arrived yet; it folds then
                return true;
            }
            // A match moves only the matched and cancelled totals; the order count and quantities
            // stay.
            const Fold fold = foldMatchSums(pos);
            matchInc = fold.matchInc;
            cancelInc = fold.cancelInc;
            updateOrderSum(group, 0, 0, 0, matchInc, cancelInc);
        } else {
            if (isNew) {
                // The new row gets its key, number and batch at once and is indexed right away, so
                // a later push of the same order takes the known-order path.
                pos = ds->append();
                ds->setFieldValue(pos, 0, key);
                ds->setFieldValue(pos, kOrderSno, sno);
                ds->setFieldValue(pos, kOrderGroup, group);
                indexRow(pos, key);
            } else if (source != 3) {
                // The full row of a known order came earlier; a status-only row has no code.
                if (!ds->fieldValue(pos, QStringLiteral("stkcode")).toString().isEmpty()) {
                    afterUpdateCache(-2, key, 'A');
                    return true;
                }
            } else if (!acceptStatus(row->value(kOrderStatus).toString(),
                                     ds->fieldValue(pos, kOrderStatus).toString(), *row)) {
                afterUpdateCache(-2, key, 'U');
                return true;
            }

            // A status row changes only the status column. A new order's batch sum takes the
            // quantities its fresh row holds, and a later full row adds the difference.
            if (source == 3) {
                const QString status = row->value(kOrderStatus).toString();
                ds->setFieldValue(pos, kOrderStatus, status);
                // Group 0 is no batch: an order outside one is not counted into a batch sum.
                if (isNew && group > 0)
                    updateOrderSum(group, 1, ds->fieldValue(pos, kOrderQty).toDouble(),
                                   ds->fieldValue(pos, kOrderAmt).toDouble(), 0, 0);
                const char action = isNew ? 'A' : 'U';
                afterUpdateCache(pos, key, action);
                // The record carries only number, batch and status, the fields this path changed.
                VChangeRecord record = vchange::make(action, name(), key, source);
                record.insert(kOrderSno, sno);
                record.insert(kOrderGroup, group);
                record.insert(kOrderStatus, status);
                doCacheDataChanged({record});
                return true;
            }

            // What the batch sums already hold of this order (nothing for a new one).
            const double oldQty = ds->fieldValue(pos, kOrderQty).toDouble();
            const double oldAmt = ds->fieldValue(pos, kOrderAmt).toDouble();
            const double oldMatch = ds->fieldValue(pos, kMatchQty).toDouble();
            const double oldCancel = ds->fieldValue(pos, kCancelQty).toDouble();
            // The key columns stay as indexed; a known order keeps its (newer) status.
            QStringList skip{kOrderKey, kOrderSno, kOrderGroup};
            if (!isNew)
                skip << kOrderStatus;
            // The row's remaining fields overwrite the order's columns.
            applyRowFields(pos, *row, skip);
            // Folding after applying lets the match cache's sums replace the matched and cancelled
            // quantities the row brought, whenever the match cache has them.
            foldMatchSums(pos);
            matchInc = ds->fieldValue(pos, kMatchQty).toDouble() - oldMatch;
            cancelInc = ds->fieldValue(pos, kCancelQty).toDouble() - oldCancel;
            // Example: a new order of 1000 arriving with 0 matched, while the match sum already
            // holds 400, adds count 1, orderQty 1000 and matchQty 400 to its batch.
            updateOrderSum(group, isNew ? 1 : 0, ds->fieldValue(pos, kOrderQty).toDouble() - oldQty,
                           ds->fieldValue(pos, kOrderAmt).toDouble() - oldAmt, matchInc, cancelInc);
        }

        const char action = isNew ? 'A' : 'U';
        afterUpdateCache(pos, key, action);
        VChangeRecord record = vchange::make(action, name(), key, source);
        // A row that named no cause passes none on.
        if (!row->contains(vchange::sourceKey()))
            record.remove(vchange::sourceKey());
        // The record reports the order's values as they stand in the row after this merge.
        record.insert(kOrderQty, ds->fieldValue(pos, kOrderQty));
        record.insert(kOrderAmt, ds->fieldValue(pos, kOrderAmt));
        record.insert(kOrderStatus, ds->fieldValue(pos, kOrderStatus));
        // The row's values: the match sums once folded, else what the order row brought.
        record.insert(kMatchQty, ds->fieldValue(pos, kMatchQty).toDouble());
        record.insert(kCancelQty, ds->fieldValue(pos, kCancelQty).toDouble());
        record.insert(kMatchPrice, ds->fieldValue(pos, kMatchPrice).toDouble());
        // The increments tell listeners how much this one merge moved the quantities, next to
        // their new totals.
        record.insert(QStringLiteral("matchincqty"), matchInc);
        record.insert(QStringLiteral("cancelincqty"), cancelInc);
        // Only a record caused by a match carries the order's price, price type and time, read
        // from the order's row.
        if (fromMatch) {
            record.insert(QStringLiteral("orderprice"), ds->fieldValue(pos, QStringLiteral("orderprice")));
            record.insert(QStringLiteral("pricetype"), ds->fieldValue(pos, QStringLiteral("pricetype")));
            record.insert(QStringLiteral("ordertime"),
                          ds->fieldValue(pos, QStringLiteral("ordertime")).toInt());
        }
        doCacheDataChanged({record});
        return true;
    } catch (...) {
        // An exception in any step is reported as a merge of no row.
        afterUpdateCache(-2, QVariant(), 'U');
        qCCritical(lcCaches).noquote()
            << QStringLiteral("更新缓存异常：updateCache(QMap<QString, QVariant>)");
        return false;
    }
}
