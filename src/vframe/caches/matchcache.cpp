/*
 * Keeps the day's fill and cancellation rows append-only, with an index from matchsno to row and a
 * running MatchSumItem per order and stkid. Rows arrive either by a full or partial merge through
 * mergeAppendOnly's callbacks or one pushed row at a time; both paths add the index entry and the
 * sum together under sumLock. Loading rebuilds index and sums from the rows held, and clearing
 * drops them after the base clear. Other caches read sums through getSumMatchData or the exported
 * lock calls.
 */
#include "caches/matchcache.h"

#include "cache/vchangerecord.h"

#include "data/vdataset.h"
#include "framework/vlogging.h"

#include <QElapsedTimer>
#include <QHash>
#include <QReadWriteLock>
#include <QSignalBlocker>

#include <cmath>

namespace {

const QString kFill = QStringLiteral("0");
const QString kCancelTypes = QStringLiteral("123");

bool isFill(const QString& type)
{
    return type == kFill;
}

bool isCancel(const QString& type)
{
    // The size check matters: without it a two-character type such as "12" or "23" would also
    // count as a cancellation, being a substring of kCancelTypes.
    return type.size() == 1 && kCancelTypes.contains(type);
}

// Order 5 in stkid "A1" gives "5_A1"; one sum per pair, so the same order split over securities
// keeps separate sums.
QString sumKey(int orderSno, const QString& stkid)
{
    return QStringLiteral("%1_%2").arg(orderSno).arg(stkid);
}

} // namespace

// Quantities print with no decimals, the amount with 2 and the average price with 4, matching the
// dataset's field decimals.
QString MatchSumItem::toString() const
{
    return QStringLiteral(
               "orderSno=%1;cancelQty=%2;matchQty=%3;matchAmt=%4;matchPrice=%5;status=%6;remark=%7")
        .arg(orderSno)
        .arg(cancelQty, 0, 'f', 0)
        .arg(matchQty, 0, 'f', 0)
        .arg(matchAmt, 0, 'f', 2)
        .arg(matchPrice, 0, 'f', 4)
        .arg(status, remark);
}

class MatchCachePrivate
{
public:
    // Guards sums and index alike; the exported lock calls lock this same lock.
    QReadWriteLock sumLock;
    QHash<QString, MatchSumItem> sums;
    // matchsno -> row; rows are only ever appended, so a row number stays valid.
    QHash<int, int> index;
};

MatchCache::MatchCache(QObject* parent)
    : VCacheItem(QStringLiteral("@match"), parent), d(new MatchCachePrivate)
{
    initCacheItem();
}

MatchCache::~MatchCache()
{
    // Stops the update thread before d is destroyed, so no merge callback can reach the freed
    // index or sums.
    stopUpdateThread();
}

void MatchCache::initCacheItem()
{
    setCaption(QStringLiteral("成交信息"));
    setKeyFields(QStringLiteral("matchsno"));
    // Rows stay in arrival order, not sorted by matchsno; key lookups go through d->index instead.
    setSupportBisearch(false);

    VDataset* ds = dataset();
    ds->setBusiness(false);
    ds->setDescribe(QStringLiteral("成交明细信息"));
    ds->addField(QStringLiteral("matchsno"), QStringLiteral("成交编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("ordersno"), QStringLiteral("委托编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("ordergroup"), QStringLiteral("委托批号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("acctid"), QStringLiteral("账户编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("combid"), QStringLiteral("组合编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("market"), QStringLiteral("证券市场"), vd::dtChar, 1, 8);
    ds->addField(QStringLiteral("stkcode"), QStringLiteral("证券代码"), vd::dtString, 32, 8);
    ds->addField(QStringLiteral("stkid"), QStringLiteral("证券内码"), vd::dtString, 32, 10);
    ds->addField(QStringLiteral("bsflag"), QStringLiteral("买卖标识"), vd::dtString, 2, 8);
    ds->addField(QStringLiteral("matchtime"), QStringLiteral("成交时间"), vd::dtTime, 8, 10);
    ds->addField(QStringLiteral("matchtype"), QStringLiteral("成交类型"), vd::dtString, 1, 8);
    ds->field(ds->addField(QStringLiteral("matchprice"), QStringLiteral("成交价格"), vd::dtFloat, 8, 9))
        .setDecimals(4);
    ds->addField(QStringLiteral("matchqty"), QStringLiteral("成交数量"), vd::dtFloat, 8, 9);
    ds->field(ds->addField(QStringLiteral("matchamt"), QStringLiteral("成交金额"), vd::dtFloat, 8, 14))
        .setDecimals(2);
    ds->addField(QStringLiteral("remark"), QStringLiteral("备注"), vd::dtString, 256, 20);

    VDataset* rq = refreshDataset();
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600818"));
    rq->setTimeout(60);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询成交信息"));
    // Text, not integer: a delayed refresh widens them to lists such as "5,7".
    rq->addParam(QStringLiteral("ordersno"), QStringLiteral("委托号"), vd::dtString, 0);
    rq->addParam(QStringLiteral("ordergroup"), QStringLiteral("委托批号"), vd::dtString, 0);
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 9);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 18, 9);
}

// --- sums --------------------------------------------------------------------------------

bool MatchCache::getSumMatchData(int orderSno, const QString& stkid, MatchSumItem* out)
{
    // Several readers may hold this at once; passing a null out just tests whether the sum exists.
    QReadLocker lock(&d->sumLock);
    const auto it = d->sums.constFind(sumKey(orderSno, stkid));
    if (it == d->sums.constEnd())
        return false;
    if (out)
        *out = it.value();
    return true;
}

bool MatchCache::readLockSum()
{
    // Blocks until acquired and always returns true; every call must be paired with unlockSum.
    d->sumLock.lockForRead();
    return true;
}

bool MatchCache::writeLockSum()
{
    d->sumLock.lockForWrite();
    return true;
}

void MatchCache::unlockSum()
{
    d->sumLock.unlock();
}

// Worked example: a fill of 100 at 10.0 then a fill of 100 at 10.5 gives (10.0*100 + 100*10.5) /
// 200 = 10.25 with matchQty 200. If a cancellation came first, matchPrice is 0 and the first fill
// sets it to its own price.
void MatchCache::addToSum(int row)
{
    const VDataset* ds = dataset();
    const int orderSno = ds->fieldValue(row, QStringLiteral("ordersno")).toInt();
    const QString stkid = ds->fieldValue(row, QStringLiteral("stkid")).toString();
    const QString type = ds->fieldValue(row, QStringLiteral("matchtype")).toString();
    const double qty = ds->fieldValue(row, QStringLiteral("matchqty")).toDouble();
    const double price = ds->fieldValue(row, QStringLiteral("matchprice")).toDouble();
    const double amount = ds->fieldValue(row, QStringLiteral("matchamt")).toDouble();
    const QString remark = ds->fieldValue(row, QStringLiteral("remark")).toString();
    if (!isFill(type) && !isCancel(type))
        return; // neither a fill nor a cancellation: no sum, not even the remark

    const QString key = sumKey(orderSno, stkid);
    auto it = d->sums.find(key);
    if (it == d->sums.end()) {
        MatchSumItem sum;
        sum.orderSno = orderSno;
        sum.firstRow = row;
        sum.status = type;
        sum.remark = remark;
        if (isFill(type)) {
            sum.matchQty = qty;
            sum.matchPrice = price;
            sum.matchAmt = amount;
        } else {
            sum.cancelQty = qty;
        }
        d->sums.insert(key, sum);
        return;
    }
    MatchSumItem& sum = it.value();
    if (!remark.isEmpty())
        sum.remark = sum.remark.isEmpty() ? remark : sum.remark + QLatin1Char(';') + remark;
    if (isFill(type)) {
        // A price equal to the average leaves it unchanged, and the quantity test keeps the
        // division away from zero.
        if (std::fabs(price - sum.matchPrice) >= 0.00001 && sum.matchQty + qty > 0.001)
            sum.matchPrice = (sum.matchPrice * sum.matchQty + qty * price) / (sum.matchQty + qty);
        sum.matchQty += qty;
        sum.matchAmt += amount;
    } else {
        sum.cancelQty += qty;
        // Only cancellations replace the status after the first row, so a later fill never hides
        // an earlier cancellation.
        sum.status = type;
    }
}

QMap<QString, QVariant> MatchCache::changeRecord(int row, int key, int source) const
{
    const VDataset* ds = dataset();
    QMap<QString, QVariant> record = vchange::make('A', name(), key, source);
    // Starts at 1 to skip column 0, the matchsno key, which travels as the record's key instead.
    for (int f = 1; f < ds->fieldCount(); ++f)
        record.insert(ds->field(f).name(), ds->fieldValue(row, f));
    return record;
}

// --- lifecycle ----------------------------------------------------------------------------

void MatchCache::clearData()
{
    // The update thread stops first: a merge it is running may wait for the sums' lock.
    VCacheItem::clearData();
    // Taken after the base clear, so readers on other threads never see the hashes half emptied.
    QWriteLocker lock(&d->sumLock);
    d->sums.clear();
    d->index.clear();
}

void MatchCache::afterLoadCacheData()
{
    // Runs under the item's write lock. Rows still held are indexed and summed again, so that
    // none of them can be appended or counted a second time.
    QWriteLocker lock(&d->sumLock);
    d->sums.clear();
    d->index.clear();
    const VDataset* ds = dataset();
    for (int r = 0; r < ds->recordCount(); ++r) {
        const int key = ds->fieldValue(r, 0).toInt();
        // A duplicate matchsno keeps only its first row in the index and sums; the later row stays
        // in the dataset uncounted.
        if (d->index.contains(key))
            continue;
        d->index.insert(key, r);
        addToSum(r);
    }
}

// --- merges --------------------------------------------------------------------------------

bool MatchCache::updateWithDataset(bool refreshAll)
{
    // Hands mergeAppendOnly the match-specific parts: how to key an answer row, whether a key is
    // already held, what to do with an appended row and how to drop index and sums.
    AppendOnlyRows rows;
    // Converted to int so the key compares like the int keys of d->index.
    rows.key = [this](int answerRow) { return QVariant(getKey(answerRow).toInt()); };
    // The update thread is the only writer of the index: reading it here needs no lock.
    rows.known = [this](const QVariant& key) { return d->index.contains(key.toInt()); };
    // The lock is taken per row, so readers of the sums can run between appended rows.
    rows.added = [this](int row, const QVariant& key) {
        QWriteLocker lock(&d->sumLock);
        d->index.insert(key.toInt(), row);
        addToSum(row);
    };
    rows.forget = [this] {
        QWriteLocker lock(&d->sumLock);
        d->sums.clear();
        d->index.clear();
    };
    // The same source value that updateWithRowMap passes to changeRecord for pushed rows.
    rows.source = 6;
    rows.unit = lcCaches;
    return mergeAppendOnly(refreshAll, rows);
}

bool MatchCache::updateWithRowMap(const QMap<QString, QVariant>* row)
{
    // A stopping cache rejects pushed rows without touching the dataset.
    if (isBreakRunFlag())
        return false;
    if (!row->contains(QStringLiteral("matchsno"))) {
        qCDebug(lcCaches).noquote() << QStringLiteral("检查到更新错误的缓存数据<%1>:%2")
                                           .arg(caption(), row->value(QStringLiteral("DataKey")).toString());
        return false;
    }
    try {
        if (!beginPushedRow(*row, lcCaches))
            return false;
        const int key = row->value(QStringLiteral("matchsno")).toInt();
        // A duplicate push appends nothing and is reported with row -2 but counts as handled,
        // returning true.
        if (d->index.contains(key)) {
            qCDebug(lcCaches).noquote() << QStringLiteral("成交缓存重复更新:[%1]%2").arg(-1).arg(key);
            afterUpdateCache(-2, key, 'A');
            return true;
        }
        VDataset* ds = dataset();
        const int pos = ds->append();
        applyRowFields(pos, *row);
        // Column 0 is set explicitly to the int key so it matches the index entry.
        ds->setFieldValue(pos, 0, key);
        {
            // Index and sum change together under the lock, so a reader never finds one without
            // the other.
            QWriteLocker lock(&d->sumLock);
            d->index.insert(key, pos);
            addToSum(pos);
        }
        afterUpdateCache(pos, key, 'A');
        const QString type = ds->fieldValue(pos, QStringLiteral("matchtype")).toString();
        // Only fills and cancellations are announced, mirroring addToSum; other match types are
        // stored silently.
        if (isFill(type) || isCancel(type))
            doCacheDataChanged({changeRecord(pos, key, 6)});
        return true;
    } catch (...) {
        // Any exception is reported as an 'U' update with row -2 and a null key, and the push
        // returns false.
        afterUpdateCache(-2, QVariant(), 'U');
        qCCritical(lcCaches).noquote()
            << QStringLiteral("更新缓存异常：updateCache(QMap<QString, QVariant>)");
        return false;
    }
}
