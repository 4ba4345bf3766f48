/*
 * Reads the framework's caches for the trade components. Every reader takes a cache's read lock
 * under the owner name kWho, copies what it needs into plain values and unlocks before returning,
 * so no lock outlives the call. Securities come from "@stk" through stockAt, accounts from
 * "@acct", and funds and holdings from the named asset and holdings caches; market captions are
 * added after the lock is dropped. Quotes come from the quote service at once, or from a
 * one-thread pool that posts the answer back to the receiver's thread, and waitForQuotes drains
 * that pool. The price helpers check a typed price against the day's limits and the price step.
 */
#include "tradedata.h"

#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "caches/stockcache.h"
#include "components/vcontext.h"
#include "data/vdatadict.h"
#include "data/vdataset.h"
#include "style/vstylemgr.h"

#include "quot/vquotmgr.h"

#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <cmath>

namespace vtrade {

namespace {

// The owner name passed to every readLock and to its matching unlock; each pair in this file uses
// this same name.
const QString kWho = QStringLiteral("vtrade");

// One look-up at a time is plenty for a person clicking; more would only queue on the server.
QThreadPool* quotPool()
{
    // Built once on first use and never deleted. With one thread, look-ups run one after another
    // in the order they were started.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

// The accounts of one type ("0" stock, "1" futures), in account order.
QList<QPair<int, QString>> accountsOfType(const QString& type)
{
    QList<QPair<int, QString>> out;
    VCacheItem* acct = cache(QStringLiteral("@acct"));
    // A missing cache or a refused lock gives an empty list. Nothing is unlocked on that path
    // because no lock was taken.
    if (!acct || !acct->readLock(kWho))
        return out;
    const VDataset* ds = acct->dataset();
    for (int r = 0; r < ds->recordCount(); ++r) {
        if (ds->fieldValue(r, QStringLiteral("accttype")).toString() != type)
            continue;
        out.append({ds->fieldValue(r, QStringLiteral("acctid")).toInt(),
                    ds->fieldValue(r, QStringLiteral("acctname")).toString()});
    }
    acct->unlock(kWho);
    // Pairs compare by id first and then by name, so the list is in id order whatever the cache's
    // row order; duplicate rows are kept.
    std::sort(out.begin(), out.end());
    return out;
}

// The available funds of an account in an asset cache.
double cashIn(const QString& cacheName, int acctid)
{
    VCacheItem* asset = cache(cacheName);
    if (!asset || !asset->readLock(kWho))
        return 0;
    const VDataset* ds = asset->dataset();
    // Field positions are looked up once. When either field is missing, the loop below never runs
    // and the result is 0.
    const int acct = ds->fieldIndex(QStringLiteral("acctid"));
    const int avl = ds->fieldIndex(QStringLiteral("t1_avl"));
    double cash = 0;
    for (int r = 0; acct >= 0 && avl >= 0 && r < ds->recordCount(); ++r) {
        const VDataset::Row& row = ds->row(r);
        // The first row of the account wins; a later row for the same account is not read.
        if (row.at(acct).toInt() == acctid) {
            cash = row.at(avl).toDouble();
            break;
        }
    }
    asset->unlock(kWho);
    return cash;
}

// The available quantity an account holds of a security in a holdings cache, of one direction
// when one is given.
double heldIn(const QString& cacheName, int acctid, const QString& stkid, const QString& direction)
{
    VCacheItem* hold = cache(cacheName);
    if (!hold || stkid.isEmpty() || !hold->readLock(kWho))
        return 0;
    const VDataset* ds = hold->dataset();
    const int acct = ds->fieldIndex(QStringLiteral("acctid"));
    const int stk = ds->fieldIndex(QStringLiteral("stkid"));
    // The direction field is only looked up when a direction is asked for. If a direction is asked
    // for but the field is absent, the whole read gives 0.
    const int dir = direction.isEmpty() ? -1 : ds->fieldIndex(QStringLiteral("direction"));
    const int avl = ds->fieldIndex(QStringLiteral("avlqty"));
    double qty = 0;
    if (acct >= 0 && stk >= 0 && (direction.isEmpty() || dir >= 0) && avl >= 0) {
        for (int r = 0; r < ds->recordCount(); ++r) {
            const VDataset::Row& row = ds->row(r);
            if (row.at(acct).toInt() == acctid && row.at(stk).toString() == stkid &&
                (direction.isEmpty() || row.at(dir).toString() == direction))
                qty += row.at(avl).toDouble();
        }
    }
    hold->unlock(kWho);
    return qty;
}

char firstChar(const QVariant& v)
{
    const QString s = v.toString();
    // Empty text gives 0, and a first character outside Latin-1 also gives 0 through toLatin1.
    return s.isEmpty() ? 0 : s.at(0).toLatin1();
}

VStockInfo stockAt(const VDataset* ds, int row)
{
    // Each field is read by name; a field the cache lacks converts to an empty string or 0.
    VStockInfo info;
    info.stkId = ds->fieldValue(row, QStringLiteral("stkid")).toString();
    info.code = ds->fieldValue(row, QStringLiteral("stkcode")).toString();
    info.name = ds->fieldValue(row, QStringLiteral("stkname")).toString();
    info.market = firstChar(ds->fieldValue(row, QStringLiteral("market")));
    info.stkType = firstChar(ds->fieldValue(row, QStringLiteral("stktype")));
    info.stopFlag = firstChar(ds->fieldValue(row, QStringLiteral("stopflag")));
    info.priceUnit = ds->fieldValue(row, QStringLiteral("priceunit")).toDouble();
    info.buyUnit = ds->fieldValue(row, QStringLiteral("buyunit")).toInt();
    info.saleUnit = ds->fieldValue(row, QStringLiteral("saleunit")).toInt();
    info.minQty = ds->fieldValue(row, QStringLiteral("minqty")).toInt();
    info.maxQty = ds->fieldValue(row, QStringLiteral("maxqty")).toInt();
    return info;
}

} // namespace

VCacheItem* cache(const QString& name)
{
    VContext* context = vContext();
    VCacheMgr* mgr = context ? context->cacheMgr() : nullptr;
    // Null when there is no context, no cache manager or no cache of that name; every caller
    // checks for null before locking.
    return mgr ? mgr->find(name) : nullptr;
}

VStockInfo stock(const QString& stkid)
{
    VStockInfo info;
    VCacheItem* stk = cache(QStringLiteral("@stk"));
    if (!stk || stkid.isEmpty() || !stk->readLock(kWho))
        return info;
    const VDataset* ds = stk->dataset();
    // The security cache keeps an index of its ids; rows are not in the ids' text order.
    const auto* index = static_cast<StockCache*>(stk)->getStkIdToRecNoMap();
    // With the cache's id-to-row map, the row is found directly; without it, locate searches the
    // stkid field. -1 means not found.
    const int row = index ? index->value(stkid, -1) : ds->locate(QStringLiteral("stkid"), {stkid});
    // The row is bounds-checked, so -1 or an entry outside the dataset leaves info default, which
    // the caller sees as invalid.
    if (row >= 0 && row < ds->recordCount())
        info = stockAt(ds, row);
    stk->unlock(kWho);
    // The caption is filled only for a found security, and only after the unlock, so the
    // dictionary read does not hold the cache lock.
    if (info.isValid())
        info.marketCaption = marketCaption(info.market);
    return info;
}

QList<VStockInfo> searchStocks(const QString& text, int limit)
{
    QList<VStockInfo> byCode;
    QList<VStockInfo> bySpelling;
    // Upper-cased once. Codes are compared as stored against this text, while spellings are
    // upper-cased before comparing.
    const QString wanted = text.trimmed().toUpper();
    VCacheItem* stk = cache(QStringLiteral("@stk"));
    if (wanted.isEmpty() || !stk || !stk->readLock(kWho))
        return byCode;
    const VDataset* ds = stk->dataset();
    const int code = ds->fieldIndex(QStringLiteral("stkcode"));
    const int spell = ds->fieldIndex(QStringLiteral("spellid"));
    // The scan stops once limit codes are found. Spelling hits are capped at limit on their own,
    // and a row whose code matches is never also counted as a spelling hit.
    for (int r = 0; r < ds->recordCount() && byCode.size() < limit; ++r) {
        const VDataset::Row& row = ds->row(r);
        if (code >= 0 && row.at(code).toString().startsWith(wanted))
            byCode.append(stockAt(ds, r));
        else if (spell >= 0 && bySpelling.size() < limit &&
                 row.at(spell).toString().toUpper().startsWith(wanted))
            bySpelling.append(stockAt(ds, r));
    }
    stk->unlock(kWho);
    // Codes come first, then spellings, and the result is cut to limit: with limit 10, 3 code hits
    // and 10 spelling hits give the 3 codes and the first 7 spellings.
    byCode += bySpelling;
    if (byCode.size() > limit)
        byCode.erase(byCode.begin() + limit, byCode.end());
    for (VStockInfo& info : byCode)
        info.marketCaption = marketCaption(info.market);
    return byCode;
}

QList<QPair<int, QString>> stockAccounts()
{
    return accountsOfType(QStringLiteral("0"));
}

QString accountName(int acctid)
{
    VCacheItem* acct = cache(QStringLiteral("@acct"));
    if (!acct)
        return QString();
    // Binary search is asked for only when the cache says it supports it.
    return acct
        ->slookup(QStringLiteral("acctid"), {acctid}, QStringLiteral("acctname"), acct->supportBisearch())
        .toString();
}

double availableQty(int acctid, const QString& stkid)
{
    return heldIn(QStringLiteral("@stkhold"), acctid, stkid, QString());
}

QString marketCaption(char market)
{
    VContext* context = vContext();
    VDataDict* dict = context ? context->dataDict() : nullptr;
    // The one-character code doubles as the caption when there is no dictionary, or when the
    // dictionary has no text for that code.
    const QString code = QString(QLatin1Char(market));
    const QString text = dict ? dict->text(QStringLiteral("4"), code) : QString();
    return text.isEmpty() ? code : text;
}

QColor upColor()
{
    VStyleMgr* style = VStyleMgr::instance();
    const QColor c = style ? style->colorRes(QStringLiteral("up")) : QColor();
    // Uses the style's colour when it defines a valid one, else a fixed default; the three colour
    // functions below follow the same rule.
    return c.isValid() ? c : QColor(0xd0, 0x21, 0x21);
}

QColor downColor()
{
    VStyleMgr* style = VStyleMgr::instance();
    const QColor c = style ? style->colorRes(QStringLiteral("down")) : QColor();
    return c.isValid() ? c : QColor(0x0b, 0x8a, 0x3c);
}

QColor errorColor()
{
    VStyleMgr* style = VStyleMgr::instance();
    const QColor c = style ? style->colorRes(QStringLiteral("error")) : QColor();
    return c.isValid() ? c : QColor(0xc6, 0x28, 0x28);
}

QColor noticeColor()
{
    VStyleMgr* style = VStyleMgr::instance();
    const QColor c = style ? style->colorRes(QStringLiteral("notice")) : QColor();
    return c.isValid() ? c : QColor(0x4a, 0x55, 0x60);
}

QString money(double value, int decimals)
{
    // The Chinese locale groups thousands with commas: 1234567.5 with 2 decimals becomes
    // 1,234,567.50.
    return QLocale(QLocale::Chinese, QLocale::China).toString(value, 'f', decimals);
}

VDataset* asyncRequest(QObject* parent, const QString& lbm, const QString& describe)
{
    // The request is only configured here, not executed; the caller starts it, and as a child of
    // parent it goes with parent.
    auto* request = new VDataset(parent);
    request->setBusiness(true);
    request->setLbm(lbm);
    request->setDescribe(describe);
    request->setExecMode(vd::emAsync);
    return request;
}

void fetchQuot(QObject* receiver, char market, const QString& code,
               const std::function<void(bool found, const VQuotData& quot)>& done)
{
    VContext* context = vContext();
    if (!context || !receiver)
        return;
    VQuotData quot;
    if (VQuotMgr* service = context->quotMgr()) {
        if (service->getQuot(market, code, &quot)) {
            // A cached quote calls done synchronously, on the caller's thread, before fetchQuot
            // returns.
            done(true, quot);
            return;
        }
    }
    // The guard turns null if the receiver is destroyed while the look-up is still waiting in the
    // pool.
    QPointer<QObject> guard(receiver);
    quotPool()->start([context, market, code, done, guard] {
        VQuotData answer;
        // Runs on the pool thread and may block there without holding the caller's thread.
        const bool found = context->getQuot(market, code, &answer);
        if (!guard)
            return;
        // Queued with the receiver as context, so done runs on the receiver's thread and never on
        // the pool thread.
        QMetaObject::invokeMethod(
            guard, [done, found, answer] { done(found, answer); }, Qt::QueuedConnection);
    });
}

void waitForQuotes()
{
    // Blocks until every queued and running look-up has finished; the module's destructor calls it
    // before unregistering.
    quotPool()->waitForDone();
}

} // namespace vtrade

namespace vtrade {

double availableCash(int acctid)
{
    return cashIn(QStringLiteral("@stkasset"), acctid);
}

bool onPriceStep(double price, double step)
{
    // A step of 0 or less accepts any price.
    if (step <= 0)
        return true;
    const double steps = price / step;
    // The tolerance absorbs floating-point error: 10.25 / 0.05 may come out as 204.9999999 yet
    // counts as 205 steps, while 10.26 gives 205.2 and fails.
    return std::fabs(steps - std::round(steps)) < 1e-6;
}

int priceDecimals(double step)
{
    int decimals = 0;
    // Counts the decimals needed to make the step whole, up to 4: a step of 0.01 becomes whole at
    // 2, 0.0005 at 4, and 0.00001 stops at 4.
    while (decimals < 4 &&
           std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    // At least 2, so a step of 1 or 0.5 still shows 2 decimals.
    return qMax(decimals, 2);
}

} // namespace vtrade

namespace vtrade {

QString priceProblem(const QString& text, double upLimit, double downLimit, double step, double* price)
{
    const QString typed = text.trimmed();
    bool ok = false;
    const double value = typed.toDouble(&ok);
    *price = ok ? value : 0;
    if (typed.isEmpty())
        return QString();
    // An unknown step formats the limits with the decimals of 0.01, that is 2.
    const int decimals = priceDecimals(step > 0 ? step : 0.01);
    if (!ok || value <= 0)
        return QStringLiteral("委托价格必须大于0");
    // Limits apply only when known (above 0), and the 1e-9 margin keeps a price equal to a limit
    // from failing on rounding. With an upper limit of 11, typing 11.01 reports the limit as
    // 11.00.
    if (upLimit > 0 && value > upLimit + 1e-9)
        return QStringLiteral("价格高于涨停价 %1").arg(QString::number(upLimit, 'f', decimals));
    if (downLimit > 0 && value < downLimit - 1e-9)
        return QStringLiteral("价格低于跌停价 %1").arg(QString::number(downLimit, 'f', decimals));
    // The step is checked last, so a price beyond a limit reports the limit even when it is also
    // off the step.
    if (!onPriceStep(value, step))
        return QStringLiteral("价格须为最小变动价位 %1 的整数倍").arg(QString::number(step, 'f', decimals));
    return QString();
}

QList<QPair<int, QString>> futuresAccounts()
{
    return accountsOfType(QStringLiteral("1"));
}

double futuresCash(int acctid)
{
    return cashIn(QStringLiteral("@ftasset"), acctid);
}

double closableQty(int acctid, const QString& stkid, const QString& direction)
{
    return heldIn(QStringLiteral("@fthold"), acctid, stkid, direction);
}

QList<VStockInfo> searchContracts(const QString& text, int limit)
{
    QList<VStockInfo> out;
    // Not upper-cased, because the comparison below ignores case.
    const QString wanted = text.trimmed();
    VCacheItem* stk = cache(QStringLiteral("@stk"));
    if (wanted.isEmpty() || !stk || !stk->readLock(kWho))
        return out;
    const VDataset* ds = stk->dataset();
    const int code = ds->fieldIndex(QStringLiteral("stkcode"));
    const int type = ds->fieldIndex(QStringLiteral("stktype"));
    for (int r = 0; code >= 0 && type >= 0 && r < ds->recordCount() && out.size() < limit; ++r) {
        const VDataset::Row& row = ds->row(r);
        // Only rows whose stktype is "6" are taken, matched by code alone; a missing stkcode or
        // stktype field gives an empty list.
        if (row.at(type).toString() == QLatin1String("6") &&
            row.at(code).toString().startsWith(wanted, Qt::CaseInsensitive))
            out.append(stockAt(ds, r));
    }
    stk->unlock(kWho);
    for (VStockInfo& info : out)
        info.marketCaption = marketCaption(info.market);
    return out;
}

} // namespace vtrade
