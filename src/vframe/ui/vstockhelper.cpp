/*
 * Answers a VStockEdit's keystrokes with one page of matching securities from the stock cache.
 * connectStockEdit routes the edit's two request signals to doGetStockData and doGetMoreStock.
 * doGetStockData reads the edit's Filter and calls search; doGetMoreStock runs StockFinder
 * modally. search takes the cache's read lock, finds where the input's prefix run starts in the
 * code or spelling list by binary search, and walks only that run, applying the filter. It fills
 * the page until it is full, looking up each market's caption in the data dictionary once per
 * page.
 */
#include "ui/vstockhelper.h"

#include "cache/vcachemgr.h"
#include "caches/stockcache.h"
#include "components/vcontext.h"
#include "data/vdatadict.h"
#include "data/vdataset.h"
#include "data/vpyt.h"
#include "framework/vfunc.h"
#include "framework/vsingleton.h"
#include "ui/stockfinder.h"
#include "widgets/vmsgdlg.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QVarLengthArray>

#include <algorithm>

namespace {

// The dictionary item whose text for a market's code gives the caption shown in the page.
const char* const kMarketItem = "4";
// A pushed row holds the write lock for microseconds: that short a wait is not "busy".
constexpr qint64 kLockPatienceMs = 20;

// The entries whose text begins with key (literally) form one run in a list sorted by text; its
// first entry is where the key would be inserted. -1 when nothing begins with the key.
int locateBeginPos(const QVector<QPair<QString, int>>& list, const QString& key)
{
    // lower_bound needs the list sorted by QString's operator<. Example: for the list "600000",
    // "600036", "601318", key "6000" lands at 0. Key "602" lands at the end and answers -1.
    const auto it =
        std::lower_bound(list.cbegin(), list.cend(), key,
                         [](const QPair<QString, int>& e, const QString& k) { return e.first < k; });
    // Only the first candidate needs testing: if it does not begin with the key, no later entry
    // can.
    if (it == list.cend() || !it->first.startsWith(key))
        return -1;
    return int(it - list.cbegin());
}

// When the variant already holds a QString, a reference to it is returned without a copy;
// otherwise the conversion goes into scratch. The result lives only as long as both the variant
// and scratch, so each value kept at once needs its own scratch.
inline const QString& textOf(const QVariant& v, QString& scratch)
{
    if (v.userType() == QMetaType::QString)
        return *static_cast<const QString*>(v.constData());
    scratch = v.toString();
    return scratch;
}

// The master's columns, resolved once: its structure is fixed when it is made.
struct Columns
{
    // Each is the dataset's fieldIndex for the named field, looked up by the field names listed in
    // columnsOf.
    int market, code, name, type, stop, priceUnit, buyUnit, saleUnit, minQty, maxQty;
};

// The resolved columns are cached for the last dataset pointer seen, and recomputed only when a
// different dataset is passed.
const Columns& columnsOf(const VDataset* ds)
{
    static const VDataset* known = nullptr;
    static Columns columns{};
    if (known != ds) {
        auto at = [ds](const char* name) { return ds->fieldIndex(QLatin1String(name)); };
        columns = {at("market"),    at("stkcode"), at("stkname"),  at("stktype"), at("stopflag"),
                   at("priceunit"), at("buyunit"), at("saleunit"), at("minqty"),  at("maxqty")};
        known = ds;
    }
    return columns;
}

// One try at once, then a try every 200 microseconds until kLockPatienceMs (20 ms) has passed,
// about a hundred tries in all. False makes search report the cache busy instead of blocking the
// UI thread.
bool lockForSearch(StockCache* cache)
{
    const QString who = QStringLiteral("VStockHelper.search()");
    if (cache->tryReadLock(who))
        return true;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kLockPatienceMs) {
        QThread::usleep(200);
        if (cache->tryReadLock(who))
            return true;
    }
    return false;
}

} // namespace

VStockHelper* VStockHelper::createStockHelper()
{
    return VSingleton<VStockHelper>::create();
}

VStockHelper* VStockHelper::instance()
{
    return VSingleton<VStockHelper>::instance();
}

void VStockHelper::freeStockHelper()
{
    VSingleton<VStockHelper>::destroy();
}

VStockHelper::VStockHelper() = default;
VStockHelper::~VStockHelper() = default;

bool VStockHelper::connectStockEdit(VStockEdit* edit)
{
    if (!edit)
        return false;
    edit->setVisibleCount(12);
    // Connecting the same edit twice must not search twice per keystroke.
    disconnect(edit, nullptr, this, nullptr);
    // The function answers true only when both connections are made.
    const bool data = connect(edit, &VStockEdit::onGetStockData, this, &VStockHelper::doGetStockData);
    const bool more = connect(edit, &VStockEdit::onGetMoreStock, this, &VStockHelper::doGetMoreStock);
    return data && more;
}

VStockHelper::Filter VStockHelper::filterOf(const VStockEdit* edit)
{
    Filter f;
    f.enableMarkets = edit->filterEnableMarkets();
    f.enableTypes = edit->filterEnableStockType();
    f.disableTypes = edit->filterDisableStockType();
    f.conditions = edit->moreCondition();
    return f;
}

VStockHelper::SearchStatus VStockHelper::search(StockCache* cache, const QString& input, const Filter& filter,
                                                int pageSize, QVector<VStockInfo>* page)
{
    // Cleared first, so every early return leaves an empty page.
    page->clear();
    if (!cache)
        return SearchNoCache;
    // A cache that is not in its normal state is reported busy without touching its lock.
    if (cache->cacheState() != cacheNormal)
        return SearchCacheBusy;
    // Matching uses the upper-cased input, so "pfyh" and "PFYH" search alike.
    const QString key = input.toUpper();
    // Empty input or a page size below 1 gives SearchDone with an empty page, and the lock is
    // never taken.
    if (key.isEmpty() || pageSize < 1)
        return SearchDone;
    if (!lockForSearch(cache))
        return SearchCacheBusy;

    const VDataset* ds = cache->dataset();
    const Columns& col = columnsOf(ds);
    // Conditions on fields the cache does not have are dropped.
    QVector<QPair<int, QString>> conditions;
    // Condition field names are resolved to columns once per search, not once per row.
    for (auto it = filter.conditions.cbegin(); it != filter.conditions.cend(); ++it) {
        const int column = ds->fieldIndex(it.key());
        if (column >= 0)
            conditions.append({column, it.value()});
    }

    // Code entries pair a code with its dataset row. Spelling entries pair a spelling with an
    // index into the code list (see the row lookup below).
    const QVector<StockCache::CodeEntry>& codes = *cache->getCodeOrderList();
    const QVector<StockCache::SpellEntry>& spells = *cache->getSpellIdList();
    // The first character of the key chooses the list: a letter means the spelling list, anything
    // else the code list.
    const bool bySpelling = VPYT::firstIsLetter(key);
    const QVector<QPair<QString, int>>& list = bySpelling ? spells : codes;
    const int begin = locateBeginPos(list, key);

    // Captions looked up once per market in this page.
    VDataDict* dict = vContext() ? vContext()->dataDict() : nullptr;
    QVarLengthArray<QPair<char, QString>, 4> captions;

    const int rows = ds->recordCount();
    // A begin of -1 (no match) skips the loop entirely.
    for (int i = begin; i >= 0 && i < list.size(); ++i) {
        const QPair<QString, int>& entry = list.at(i);
        // The list is sorted, so the first entry without the prefix ends the matching run.
        if (!entry.first.startsWith(key))
            break; // the run ends
        // A spelling entry reaches the row through the code list. An index outside that list gives
        // -1 and the entry is skipped, as is a row past the dataset's end.
        const int row =
            bySpelling
                ? (entry.second >= 0 && entry.second < codes.size() ? codes.at(entry.second).second : -1)
                : entry.second;
        if (row < 0 || row >= rows)
            continue;
        const VDataset::Row& values = ds->row(row);
        QString s1, s2;
        const QString& market = textOf(values.at(col.market), s1);
        const QString& type = textOf(values.at(col.type), s2);
        // These tests use QString::contains, a substring test on the filter text. Example:
        // enableMarkets "12" passes the markets "1", "2" and "12".
        if (!filter.enableMarkets.isEmpty() && !filter.enableMarkets.contains(market))
            continue;
        if (!filter.enableTypes.isEmpty() && !filter.enableTypes.contains(type))
            continue;
        if (!filter.disableTypes.isEmpty() && filter.disableTypes.contains(type))
            continue;
        bool pass = true;
        // Each kept condition requires the row's text for that column to occur within the
        // condition's text. The first failure rejects the row.
        for (const auto& c : qAsConst(conditions)) {
            QString s3;
            if (!c.second.contains(textOf(values.at(c.first), s3))) {
                pass = false;
                break;
            }
        }
        if (!pass)
            continue;

        QString s4, s5, s6, s7;
        const char marketCode = vf::strToChar(market);
        // Built in place: the strings are shared with the cache's rows, not copied.
        page->append(VStockInfo{
            textOf(values.at(0), s4), textOf(values.at(col.code), s5), textOf(values.at(col.name), s6),
            QString(), marketCode, vf::strToChar(type), vf::strToChar(textOf(values.at(col.stop), s7)),
            values.at(col.priceUnit).toDouble(), values.at(col.buyUnit).toInt(),
            values.at(col.saleUnit).toInt(), values.at(col.minQty).toInt(), values.at(col.maxQty).toInt()});
        VStockInfo& info = page->last();
        // Captions are looked up by market character. The dictionary is asked only the first time
        // a market appears in this page, and an empty caption falls back to the market text
        // itself.
        auto known = std::find_if(captions.begin(), captions.end(),
                                  [&info](const QPair<char, QString>& c) { return c.first == info.market; });
        if (known == captions.end()) {
            QString caption = dict ? dict->text(QLatin1String(kMarketItem), market) : QString();
            captions.append({info.market, caption.isEmpty() ? market : caption});
            known = captions.end() - 1;
        }
        info.marketCaption = known->second;
        // When pageSize securities are in, the entry with only a name and caption is appended and
        // the walk stops. The page then holds pageSize + 1 items; with pageSize 11 that is 12.
        if (page->size() == pageSize) {
            page->append(VStockInfo());
            page->last().name = QStringLiteral("更多证券");
            page->last().marketCaption = QStringLiteral("...");
            break;
        }
    }
    // Reached only after lockForSearch succeeded, and released under the same tag it was taken
    // with.
    cache->unlock(QStringLiteral("VStockHelper.search()"));
    return SearchDone;
}

void VStockHelper::doGetStockData(const QString input)
{
    auto* edit = qobject_cast<VStockEdit*>(sender());
    if (!edit)
        return;
    // Cleared before searching, so a busy or missing cache leaves no stale suggestions in the
    // edit.
    edit->clearStock();
    VCacheMgr* mgr = vContext() ? vContext()->cacheMgr() : nullptr;
    StockCache* cache = mgr ? mgr->stockCache() : nullptr;
    QVector<VStockInfo> page;
    // One row is kept for the "more" entry. With the visible count of 12 set in connectStockEdit,
    // up to 11 securities plus that entry fill 12 rows.
    const SearchStatus status = search(cache, input, filterOf(edit), edit->visibleCount() - 1, &page);
    if (status == SearchNoCache) {
        VMsgDlg::msgBox(edit->window(), VMsgDlg::MsgInfo,
                        QStringLiteral("没有启用证券信息缓存，请与管理员联系"), QString(), Qt::WindowModal,
                        0);
        return;
    }
    if (status == SearchCacheBusy) {
        // Long enough to be read; the box closes by itself.
        VMsgDlg::msgBox(edit->window(), VMsgDlg::MsgInfo, QStringLiteral("正在更新证券信息，请稍后重试"),
                        QString(), Qt::WindowModal, 2000);
        return;
    }
    for (const VStockInfo& info : qAsConst(page))
        edit->addStock(info);
}

void VStockHelper::doGetMoreStock(const QString input)
{
    // exec below runs a nested event loop, so the edit can be deleted meanwhile; the QPointer
    // turns null if it is.
    QPointer<VStockEdit> edit = qobject_cast<VStockEdit*>(sender());
    if (!edit)
        return;
    QPointer<StockFinder> finder = new StockFinder(edit->window());
    // Kept alive after closing so its selection can be read after exec returns; it is deleted
    // explicitly once read.
    finder->setAttribute(Qt::WA_DeleteOnClose, false);
    finder->setInput(input);
    const bool accepted = finder->exec() == QDialog::Accepted;
    // The finder can still be destroyed during exec, for example with its parent window; then
    // nothing is read.
    if (!finder)
        return;
    const VStockInfo chosen = finder->selectedStock();
    delete finder;
    if (!accepted || !edit || !chosen.isValid())
        return;
    // The chosen security need not be among the suggestions: offer it, then pick it.
    edit->clearStock();
    edit->addStock(chosen);
    edit->selectStock(chosen.stkId);
}
