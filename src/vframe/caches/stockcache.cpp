/*
 * Keeps the securities master ("@stk") in the item's dataset, mirrored in the local table t_stock,
 * and maintains indexes over it: stkid to row number, "market|code" to stkid, rows in upper-cased
 * code order, and spellings pointing at positions in that order. Full loads and full refreshes
 * build a fresh index set and swap it in under indexLock; incremental answers and pushed rows
 * either move single entries or rebuild the whole set. Refresh answers are stored in the local
 * table inside one transaction, while pushed rows change memory only.
 */
#include "caches/stockcache.h"

#include "cache/cachestatement.h"
#include "cache/vcachemgr.h"
#include "cache/vchangerecord.h"
#include "data/vdataset.h"
#include "data/vlocaldb.h"
#include "data/vpyt.h"
#include "framework/vlogging.h"
#include "framework/vnotifier.h"

#include <QElapsedTimer>
#include <QReadWriteLock>
#include <QSignalBlocker>
#include <QSqlQuery>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Answers with more rows than this rebuild the indexes instead of moving entries one by one.
constexpr int kMoveLimit = 64;

// Each entry is one column definition ending in a comma; the same list gives the names checked
// against an existing table and the text of the create statement.
const char* const kColumns[] = {
    "stkid varchar(32) not null,",      "market char(1) not null,",         "stkcode varchar(32) not null,",
    "stkname varchar(32) not null,",    "stktype char(1) not null,",        "trdid char(1) default '',",
    "spellid varchar(32) default '',",  "stopflag char(1) default 't',",    "fixprice double default 0.00,",
    "priceunit double default 0.00,",   "buyunit integer default 0,",       "saleunit integer default 0,",
    "maxqty bigint default 0,",         "minqty bigint default 0,",         "convertunit integer default 0,",
    "ticketprice double default 0.00,", "transfertype char(1) default '',", "stkstatus char(1) default '',"};

QStringList columnNames()
{
    QStringList names;
    // The name is the text before the first space, e.g. "stkid" from "stkid varchar(32) not
    // null,".
    for (const char* c : kColumns)
        names << QString::fromLatin1(c).section(QLatin1Char(' '), 0, 0);
    return names;
}

QString createSql(const QString& table)
{
    QString sql = QStringLiteral("create table %1(").arg(table);
    for (const char* c : kColumns)
        sql += QLatin1String(c);
    // The trailing comma of the last column definition lets the primary-key constraint follow
    // directly; the key is stkid alone.
    sql += QStringLiteral("constraint    pk_%1 primary key ( stkid ));").arg(table);
    return sql;
}

// The spelling code of a security: the given one, else the name itself when it is made of
// letters, else the initials of the name; upper case. Empty when there is nothing to index.
QString spellingOf(const QString& name, const QString& spell)
{
    // An empty name gives no spelling even when a spelling code is given, so such rows stay out of
    // the spelling list.
    if (name.isEmpty())
        return QString();
    QString s = spell;
    if (s.isEmpty())
        s = VPYT::isLetter(name) ? name : VPYT::getStrPYIndex(name);
    return s.toUpper();
}

// Both comparators look at the text only, so equal_range and upper_bound treat all entries of one
// text as equal; sortEntries orders those ties by number, which stays consistent with them.
bool spellLess(const StockCache::SpellEntry& a, const StockCache::SpellEntry& b)
{
    return a.first < b.first;
}

bool codeLess(const StockCache::CodeEntry& a, const StockCache::CodeEntry& b)
{
    return a.first < b.first;
}

// Sorts pairs of (text, number) by text, ties by number. The first eight characters, packed
// into two numbers, decide most comparisons (a whole security code) without touching the strings.
template <typename Entry> void sortEntries(QVector<Entry>& list)
{
    struct Key
    {
        quint64 head;
        quint64 next;
        int index;
    };
    std::vector<Key> keys(size_t(list.size()));
    for (int i = 0; i < list.size(); ++i) {
        const QString& s = list.at(i).first;
        quint64 packed[2] = {0, 0};
        // Each 64-bit word takes four UTF-16 units of 16 bits, the first character highest, with
        // missing characters as 0; "600000" puts '6','0','0','0' in head and '0','0',0,0 in next,
        // so comparing the words matches comparing the first eight characters.
        for (int k = 0; k < 8; ++k)
            packed[k / 4] = (packed[k / 4] << 16) | (k < s.size() ? s.at(k).unicode() : 0);
        keys[size_t(i)] = {packed[0], packed[1], i};
    }
    std::sort(keys.begin(), keys.end(), [&list](const Key& a, const Key& b) {
        if (a.head != b.head)
            return a.head < b.head;
        if (a.next != b.next)
            return a.next < b.next;
        // Only texts sharing their first eight characters reach the full string comparison, and
        // equal texts fall back to the number.
        const Entry& x = list.at(a.index);
        const Entry& y = list.at(b.index);
        const int c = QString::compare(x.first, y.first, Qt::CaseSensitive);
        return c < 0 || (c == 0 && x.second < y.second);
    });
    // Only the small keys are swapped while sorting; the entries are then moved once into their
    // final order.
    QVector<Entry> sorted;
    sorted.reserve(list.size());
    for (const Key& k : keys)
        sorted.append(std::move(list[k.index]));
    list.swap(sorted);
}

// Returns the variant's own string without a copy when it holds one; otherwise the converted text
// lives in scratch, which must outlive the returned reference.
inline const QString& textOf(const QVariant& v, QString& scratch)
{
    if (v.userType() == QMetaType::QString)
        return *static_cast<const QString*>(v.constData());
    scratch = v.toString();
    return scratch;
}

// stkid -> row number in one flat open-addressed table: a lookup touches one slot holding the
// hash, the row and the key itself. Longer keys than fit a slot are left to the QHash beside it.
class FlatRowIndex
{
public:
    // Keys of up to 11 UTF-16 units are stored inside the slot; longer stkids are found only
    // through the QHash passed to value().
    static constexpr int kInline = 11;

    void clear()
    {
        table.clear();
        count = 0;
        mask = 0;
    }
    void reserve(int n)
    {
        // The table is kept at most half full, which also means every probe reaches an empty slot
        // and ends.
        if (size_t(n) * 2 > table.size())
            rehash(capacityFor(n));
    }
    static bool fits(const QString& key) { return key.size() <= kInline; }

    // The row of key, or -1; `fallback` answers keys too long for a slot.
    int value(const QString& key, const QHash<QString, int>& fallback) const
    {
        if (!fits(key))
            return fallback.value(key, -1);
        // An empty vector has mask 0 and no slot 0, so it is caught before probing.
        if (table.empty())
            return -1;
        // Linear probing from the hash's home slot; meeting an empty slot ends the run, meaning
        // the key is absent.
        const uint h = qHash(key);
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = table[i];
            if (s.row < 0)
                return -1;
            if (s.hash == h && s.matches(key))
                return s.row;
        }
    }

    void insert(const QString& key, int row)
    {
        if (!fits(key))
            return;
        // The table grows before the new entry would pass half the capacity: with 8 keys in 16
        // slots, the ninth grows it to 32.
        if (size_t(count + 1) * 2 > table.size())
            rehash(capacityFor(count + 1));
        const uint h = qHash(key);
        size_t i = h & mask;
        // A key already present only gets its row replaced; count grows for new keys alone.
        for (; table[i].row >= 0; i = (i + 1) & mask) {
            if (table[i].hash == h && table[i].matches(key)) {
                table[i].row = row;
                return;
            }
        }
        place(table[i], h, key, row);
        ++count;
    }

    void remove(const QString& key)
    {
        if (!fits(key) || table.empty())
            return;
        const uint h = qHash(key);
        size_t i = h & mask;
        for (;; i = (i + 1) & mask) {
            if (table[i].row < 0)
                return;
            if (table[i].hash == h && table[i].matches(key))
                break;
        }
        // Backward shift: later entries of the same run move up so no probe meets a hole early.
        for (size_t j = i;;) {
            j = (j + 1) & mask;
            if (table[j].row < 0)
                break;
            const size_t home = table[j].hash & mask;
            // An entry may stay when its home lies cyclically in (i, j], as it is still reachable
            // from home without crossing the hole. With 16 slots and the hole at 3, an entry at 5
            // with home 3 moves into 3 and the hole moves to 5; an entry at 4 with home 4 stays.
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (stays)
                continue;
            table[i] = table[j];
            i = j;
        }
        // The last hole of the run becomes empty, and count drops by the removed key.
        table[i].row = -1;
        --count;
    }

    // Row numbers from `from` on moved by delta.
    void shiftRows(int from, int delta)
    {
        // Every slot is visited, as the table is ordered by hash rather than by row.
        for (Slot& s : table) {
            if (s.row >= from)
                s.row += delta;
        }
    }

    void swap(FlatRowIndex& other) noexcept
    {
        table.swap(other.table);
        std::swap(count, other.count);
        std::swap(mask, other.mask);
    }

private:
    struct Slot
    {
        uint hash = 0;
        int row = -1; // -1: empty
        ushort len = 0;
        ushort key[kInline] = {};

        bool matches(const QString& k) const
        {
            return len == k.size() && std::memcmp(key, k.utf16(), size_t(len) * sizeof(ushort)) == 0;
        }
    };

    // Capacity is a power of two so that hash & mask picks a slot; 20 keys give 64 slots, the
    // first power of two from 16 up reaching 40.
    static size_t capacityFor(int n)
    {
        size_t cap = 16;
        while (cap < size_t(n) * 2)
            cap *= 2;
        return cap;
    }
    static void place(Slot& s, uint h, const QString& key, int row)
    {
        s.hash = h;
        s.row = row;
        s.len = ushort(key.size());
        std::memcpy(s.key, key.utf16(), size_t(s.len) * sizeof(ushort));
    }
    void rehash(size_t cap)
    {
        // The new vector is swapped in first and the old slots re-placed from their stored hashes;
        // keys are distinct, so no key comparison is needed.
        std::vector<Slot> old(cap);
        old.swap(table);
        mask = cap - 1;
        for (const Slot& s : old) {
            if (s.row < 0)
                continue;
            size_t i = s.hash & mask;
            while (table[i].row >= 0)
                i = (i + 1) & mask;
            table[i] = s;
        }
    }

    std::vector<Slot> table;
    int count = 0;
    size_t mask = 0;
};

} // namespace

// Holds every index over the dataset's rows and the column numbers they read; the row-number
// lookups and the code and spelling views must all change together whenever rows move.
class StockCachePrivate
{
public:
    // Guards the indexes for readers that do not hold the item lock (stkCodeToStkId); writers
    // hold the item write lock and this one.
    QReadWriteLock indexLock;
    // Holds every stkid; rowIndex holds only those that fit a slot and defers the rest to this
    // hash.
    QHash<QString, int> stkIdToRow;
    FlatRowIndex rowIndex; // the same map for the hot lookups
    // Keyed "market|code" exactly as stored, not upper-cased.
    QHash<QString, QString> codeToStkId;
    // Rows in code order, and the spellings pointing at positions in that order.
    QVector<StockCache::CodeEntry> codeOrder;
    QVector<StockCache::SpellEntry> spellList;
    // False when the local table could not be checked or created; merges then write nothing to the
    // database.
    bool tableUsable = false;
    // Set in initCacheItem from the dataset's fields; every index helper reads rows through these.
    int colMarket = -1;
    int colCode = -1;
    int colName = -1;
    int colSpell = -1;

    QString spellOf(const VDataset::Row& row) const
    {
        return spellingOf(row.at(colName).toString().trimmed(), row.at(colSpell).toString().trimmed());
    }
    int rowOf(const QString& stkid) const { return rowIndex.value(stkid, stkIdToRow); }
    // The code order compares upper-cased codes, so "ab1" and "AB1" fall at the same place.
    static QString codeKeyOf(const QString& code) { return code.toUpper(); }
    QString codeMapKey(const VDataset::Row& row) const
    {
        return row.at(colMarket).toString() + QLatin1Char('|') + row.at(colCode).toString();
    }

    struct Indexes
    {
        QHash<QString, int> stkIdToRow;
        FlatRowIndex rowIndex;
        QHash<QString, QString> codeToStkId;
        QVector<StockCache::CodeEntry> codeOrder;
        QVector<StockCache::SpellEntry> spellList; // rows until finish() turns them into positions

        void reserve(int n)
        {
            stkIdToRow.reserve(n);
            rowIndex.reserve(n);
            codeToStkId.reserve(n);
            codeOrder.reserve(n);
            spellList.reserve(n);
        }

        // The scratch strings keep converted values alive while textOf's references are used; a
        // string-typed column is read without a copy. Spelling entries hold row numbers here, as
        // code positions are known only once codeOrder is sorted.
        void add(const VDataset::Row& row, int rowNo, const StockCachePrivate& p)
        {
            QString a, b;
            const QString& stkid = textOf(row.at(0), a);
            stkIdToRow.insert(stkid, rowNo);
            rowIndex.insert(stkid, rowNo);
            const QString& market = textOf(row.at(p.colMarket), b);
            QString c;
            const QString& code = textOf(row.at(p.colCode), c);
            codeToStkId.insert(market + QLatin1Char('|') + code, stkid);
            codeOrder.append({codeKeyOf(code), rowNo});
            QString e, f;
            const QString spell =
                spellingOf(textOf(row.at(p.colName), e).trimmed(), textOf(row.at(p.colSpell), f).trimmed());
            if (!spell.isEmpty())
                spellList.append({spell, rowNo});
        }

        void finish()
        {
            sortEntries(codeOrder);
            // posOfRow maps each row number to its place in the sorted code order; it grows if a
            // row number reaches past the entry count.
            std::vector<int> posOfRow(size_t(codeOrder.size()), -1);
            for (int k = 0; k < codeOrder.size(); ++k) {
                const int row = codeOrder.at(k).second;
                if (row >= int(posOfRow.size()))
                    posOfRow.resize(size_t(row) + 1, -1);
                posOfRow[size_t(row)] = k;
            }
            // Each spelling's row number becomes that row's code position, and then the spellings
            // are sorted by text.
            for (StockCache::SpellEntry& e : spellList)
                e.second = posOfRow[size_t(e.second)];
            sortEntries(spellList);
        }
    };

    void swapIn(Indexes& fresh)
    {
        // Only the swap runs under the write lock, so readers never wait for the building; the old
        // containers leave with fresh.
        QWriteLocker lock(&indexLock);
        stkIdToRow.swap(fresh.stkIdToRow);
        rowIndex.swap(fresh.rowIndex);
        codeToStkId.swap(fresh.codeToStkId);
        codeOrder.swap(fresh.codeOrder);
        spellList.swap(fresh.spellList);
    }

    void rebuild(const VDataset* ds)
    {
        // Builds the whole set outside the lock and swaps it in; swapIn takes indexLock itself, so
        // the caller must not hold it.
        Indexes fresh;
        const int n = ds->recordCount();
        fresh.reserve(n);
        for (int r = 0; r < n; ++r)
            fresh.add(ds->row(r), r, *this);
        fresh.finish();
        swapIn(fresh);
    }

    // The code-order position of a row, found through its code; -1 when the view lacks it.
    int codePosOf(const QString& code, int rowNo) const
    {
        // Entries of the same code sit together; the row number picks this row's entry among them.
        const StockCache::CodeEntry probe{codeKeyOf(code), 0};
        auto range = std::equal_range(codeOrder.begin(), codeOrder.end(), probe, codeLess);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == rowNo)
                return int(it - codeOrder.begin());
        }
        return -1;
    }

    // Spelling entries point at code positions: they follow an entry leaving or joining the view.
    void shiftSpellPositions(int from, int delta)
    {
        for (StockCache::SpellEntry& e : spellList) {
            if (e.second >= from)
                e.second += delta;
        }
    }
    // Only the entry of that spelling pointing at codePos goes; other securities with the same
    // spelling keep theirs.
    void removeSpell(const QString& spell, int codePos)
    {
        if (spell.isEmpty())
            return;
        auto range =
            std::equal_range(spellList.begin(), spellList.end(), StockCache::SpellEntry{spell, 0}, spellLess);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == codePos) {
                spellList.erase(it);
                return;
            }
        }
    }
    void insertSpell(const QString& spell, int codePos)
    {
        if (spell.isEmpty())
            return;
        const StockCache::SpellEntry entry{spell, codePos};
        // upper_bound places the new entry after every entry of the same spelling.
        spellList.insert(std::upper_bound(spellList.begin(), spellList.end(), entry, spellLess), entry);
    }

    // Takes a row out of the code view and the spelling list (its row number stays valid).
    void unlinkRow(const VDataset::Row& row, int rowNo)
    {
        // The position is found before anything moves; the spelling is removed while k still names
        // this entry, and then the positions behind it close up.
        const int k = codePosOf(row.at(colCode).toString(), rowNo);
        if (k < 0)
            return;
        removeSpell(spellOf(row), k);
        codeOrder.remove(k);
        shiftSpellPositions(k + 1, -1);
    }
    // Puts a row into the code view and the spelling list at their ordered places.
    void linkRow(const VDataset::Row& row, int rowNo)
    {
        const StockCache::CodeEntry entry{codeKeyOf(row.at(colCode).toString()), rowNo};
        const auto it = std::upper_bound(codeOrder.begin(), codeOrder.end(), entry, codeLess);
        const int k = int(it - codeOrder.begin());
        codeOrder.insert(k, entry);
        // Positions from k on move up before the new spelling is inserted, so the new entry's own
        // position k is not shifted.
        shiftSpellPositions(k, 1);
        insertSpell(spellOf(row), k);
    }
    // Row numbers from `from` on moved by delta (a row inserted or removed before them).
    void shiftRows(int from, int delta)
    {
        // spellList holds code positions, not rows, so it is left as it is.
        for (auto it = stkIdToRow.begin(); it != stkIdToRow.end(); ++it) {
            if (it.value() >= from)
                it.value() += delta;
        }
        rowIndex.shiftRows(from, delta);
        for (StockCache::CodeEntry& e : codeOrder) {
            if (e.second >= from)
                e.second += delta;
        }
    }

    // A pushed new row now at rowNo (rows after it moved down one).
    void rowInserted(const VDataset::Row& row, int rowNo)
    {
        QWriteLocker lock(&indexLock);
        // Later rows are shifted before the new row is entered, so its own number is not moved.
        shiftRows(rowNo, 1);
        const QString stkid = row.at(0).toString();
        stkIdToRow.insert(stkid, rowNo);
        rowIndex.insert(stkid, rowNo);
        codeToStkId.insert(codeMapKey(row), stkid);
        linkRow(row, rowNo);
    }
    // A row that was at rowNo and is gone (rows after it moved up one).
    void rowRemoved(const VDataset::Row& row, int rowNo)
    {
        QWriteLocker lock(&indexLock);
        // The row is unlinked while its number is still the one the code view holds.
        unlinkRow(row, rowNo);
        const QString stkid = row.at(0).toString();
        stkIdToRow.remove(stkid);
        rowIndex.remove(stkid);
        const QString mapKey = codeMapKey(row);
        // The market|code entry goes only while it names this stkid, so another security stored
        // under the same key keeps it.
        if (codeToStkId.value(mapKey) == stkid)
            codeToStkId.remove(mapKey);
        shiftRows(rowNo + 1, -1);
    }
    // A row whose market, code, name or spelling changed in place: its own entries move.
    void rowChanged(const VDataset::Row& before, const VDataset::Row& after, int rowNo)
    {
        QWriteLocker lock(&indexLock);
        applyRowChange(before, after, rowNo);
    }
    // The same with indexLock already held for writing.
    void applyRowChange(const VDataset::Row& before, const VDataset::Row& after, int rowNo)
    {
        const QString stkid = after.at(0).toString();
        const QString oldKey = codeMapKey(before);
        const QString newKey = codeMapKey(after);
        // A row whose market|code key is unchanged keeps its map entry.
        if (oldKey != newKey) {
            if (codeToStkId.value(oldKey) == stkid)
                codeToStkId.remove(oldKey);
            codeToStkId.insert(newKey, stkid);
        }
        const QString oldCode = before.at(colCode).toString();
        const QString newCode = after.at(colCode).toString();
        // A changed code moves the row within the code view, and its spelling moves with it
        // through unlinkRow and linkRow; an unchanged code keeps position k, and only the spelling
        // entry is replaced.
        if (codeKeyOf(oldCode) != codeKeyOf(newCode)) {
            unlinkRow(before, rowNo);
            linkRow(after, rowNo);
            return;
        }
        const QString oldSpell = spellOf(before);
        const QString newSpell = spellOf(after);
        if (oldSpell == newSpell)
            return;
        const int k = codePosOf(newCode, rowNo);
        removeSpell(oldSpell, k);
        insertSpell(newSpell, k);
    }

    void clear()
    {
        QWriteLocker lock(&indexLock);
        stkIdToRow.clear();
        rowIndex.clear();
        codeToStkId.clear();
        codeOrder.clear();
        spellList.clear();
    }
};

StockCache::StockCache(QObject* parent) : VCacheItem(QStringLiteral("@stk"), parent), d(new StockCachePrivate)
{
    // The table, fields and refresh query are set up at construction, so the dataset's structure
    // exists before any load.
    initCacheItem();
}

StockCache::~StockCache()
{
    // The update thread may still merge into the indexes: stop it before they go.
    stopUpdateThread();
}

void StockCache::initCacheItem()
{
    const QString table = QStringLiteral("t_stock");
    setTableName(table);
    VLocalDb* db = localDb();
    // A table whose columns differ from kColumns is dropped and created again, then checked once
    // more; failures are logged and leave tableUsable false.
    bool usable = db && db->checkTableExist(table, columnNames(), true);
    if (db && !usable) {
        if (db->execSQL(QStringLiteral("drop table if exists %1;").arg(table)) < 0)
            qCCritical(lcCaches).noquote() << QStringLiteral("删除证券表失败:%1").arg(db->lastError());
        if (db->execSQL(createSql(table)) < 0)
            qCCritical(lcCaches).noquote() << QStringLiteral("创建证券表失败:%1").arg(db->lastError());
        usable = db->checkTableExist(table, columnNames(), true);
    }
    d->tableUsable = usable;
    if (!usable)
        VNotifier::warning(QStringLiteral("创建本地表失败，证券数据无法保存，请与管理员联系。"));

    setCaption(QStringLiteral("证券信息"));
    setKeyFields(QStringLiteral("stkid"));
    setLookupKeyField(QStringLiteral("stkid"));
    setLookupValueField(QStringLiteral("stkcode"));
    setLookupDisplayName(QStringLiteral("证券代码"));
    setSaveByUser(false);

    VDataset* ds = dataset();
    ds->setDescribe(QStringLiteral("证券信息"));
    ds->addField(QStringLiteral("stkid"), QStringLiteral("证券内码"), vd::dtString, 32, 10);
    ds->addField(QStringLiteral("market"), QStringLiteral("交易市场"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("stkcode"), QStringLiteral("证券代码"), vd::dtString, 32, 8);
    ds->addField(QStringLiteral("stkname"), QStringLiteral("证券名称"), vd::dtString, 32, 9);
    ds->addField(QStringLiteral("stktype"), QStringLiteral("证券类别"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("trdid"), QStringLiteral("交易类型"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("spellid"), QStringLiteral("拼音编码"), vd::dtString, 16, 8);
    ds->addField(QStringLiteral("stopflag"), QStringLiteral("停牌标志"), vd::dtString, 1, 8);
    ds->field(ds->addField(QStringLiteral("fixprice"), QStringLiteral("系统定价"), vd::dtFloat, 0, 9))
        .setDecimals(4);
    ds->field(ds->addField(QStringLiteral("priceunit"), QStringLiteral("价位"), vd::dtFloat, 0, 4))
        .setDecimals(4);
    ds->addField(QStringLiteral("buyunit"), QStringLiteral("买入单位"), vd::dtInteger, 0, 8);
    ds->addField(QStringLiteral("saleunit"), QStringLiteral("卖出单位"), vd::dtInteger, 0, 8);
    ds->addField(QStringLiteral("maxqty"), QStringLiteral("交易最高数量"), vd::dtInteger, 0, 12);
    ds->addField(QStringLiteral("minqty"), QStringLiteral("交易最低数量"), vd::dtInteger, 0, 12);
    ds->addField(QStringLiteral("convertunit"), QStringLiteral("合约乘数"), vd::dtInteger, 0, 8);
    ds->field(ds->addField(QStringLiteral("ticketprice"), QStringLiteral("面值"), vd::dtFloat, 0, 8))
        .setDecimals(4);
    ds->addField(QStringLiteral("transfertype"), QStringLiteral("转让类别"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("stkstatus"), QStringLiteral("证券状态"), vd::dtString, 1, 8);
    // Column numbers are read after the fields exist; the index helpers use them for every row.
    d->colMarket = ds->fieldIndex(QStringLiteral("market"));
    d->colCode = ds->fieldIndex(QStringLiteral("stkcode"));
    d->colName = ds->fieldIndex(QStringLiteral("stkname"));
    d->colSpell = ds->fieldIndex(QStringLiteral("spellid"));

    // The refresh query has the dataset's columns plus action and timestamp, takes a timestamp
    // parameter, and runs asynchronously with a timeout of 120.
    VDataset* rq = refreshDataset();
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600811"));
    rq->setTimeout(120);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询证券信息"));
    rq->addParam(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 8);
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 8);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 0, 18);
}

// Reads under indexLock only, without the item lock; the key must match market and code exactly as
// stored, and a miss is logged and returns an empty string.
QString StockCache::stkCodeToStkId(const QString& market, const QString& code)
{
    {
        QReadLocker lock(&d->indexLock);
        const auto it = d->codeToStkId.constFind(market + QLatin1Char('|') + code);
        if (it != d->codeToStkId.constEnd())
            return it.value();
    }
    qCWarning(lcCaches).noquote() << QStringLiteral("未找到证券[%1|%2]的内码").arg(market, code);
    return QString();
}

bool StockCache::stkInfo(const QString& stkid, const QString& field, QVariant& value)
{
    const QString who = QStringLiteral("%1.stkInfo()").arg(QLatin1String(metaObject()->className()));
    // Row numbers move with merges: the index is read under the same lock as the row.
    readLock(who);
    const int row = d->rowOf(stkid);
    const int column = dataset()->fieldIndex(field);
    // The row is also checked against the record count, and an unknown field counts as not found;
    // a miss is logged after the lock is released.
    const bool found = row >= 0 && row < dataset()->recordCount() && column >= 0;
    if (found)
        value = dataset()->fieldValue(row, column);
    unlock(who);
    if (found)
        return true;
    qCWarning(lcCaches).noquote() << QStringLiteral("未找到证券[%1]的[%2]信息").arg(stkid, field);
    value = QVariant();
    return false;
}

// The pointer is to the live container: it stays valid for the cache's life, but merges swap and
// edit its contents, and no lock is taken here.
const QHash<QString, int>* StockCache::getStkIdToRecNoMap() const
{
    return &d->stkIdToRow;
}

const QVector<StockCache::SpellEntry>* StockCache::getSpellIdList() const
{
    return &d->spellList;
}

const QVector<StockCache::CodeEntry>* StockCache::getCodeOrderList() const
{
    return &d->codeOrder;
}

void StockCache::clearData()
{
    QElapsedTimer clock;
    clock.start();
    // The dataset is cleared first, then the indexes under their write lock; the time taken is
    // logged.
    VCacheItem::clearData();
    d->clear();
    qCDebug(lcCaches).noquote() << QStringLiteral("关闭证券缓存项耗时：%1 ms").arg(clock.elapsed());
}

bool StockCache::loadCacheData()
{
    // The indexes are emptied before the load; afterLoadCacheData builds them once from the whole
    // loaded dataset.
    d->clear();
    return VCacheItem::loadCacheData();
}

bool StockCache::initRecord(QSqlQuery* query)
{
    // The indexes are built once the whole table is read: ordered insertion row by row would
    // move the sorted lists for every row.
    return VCacheItem::initRecord(query);
}

void StockCache::afterLoadCacheData()
{
    d->rebuild(dataset());
}

// With refreshAll, the dataset and local table are emptied and each answer row appended, with its
// index entries collected into a fresh set that is swapped in at the end. Otherwise each row is
// matched by key and inserted, deleted or updated. Stored rows go through prepared statements in
// one transaction, and the highest timestamp seen becomes the manager's stored one only when
// everything was stored.
bool StockCache::updateWithDataset(bool refreshAll)
{
    if (isBreakRunFlag())
        return false;
    QElapsedTimer clock;
    clock.start();
    VDataset* ds = dataset();
    VDataset* answer = refreshDataset();
    VCacheMgr* mgr = cacheMgr();
    const int answerRows = answer->recordCount();
    QStringList errors;
    bool clearFailed = false;
    VLocalDb* db = d->tableUsable ? localDb() : nullptr;
    // This thread's own connection: every write of the merge goes through it.
    const QSqlDatabase sdb = db ? db->database() : QSqlDatabase();
    // Without a usable table or an open connection nothing is written and no statements are made.
    const bool persist = sdb.isOpen();
    bool inTransaction = false;
    bool indexLocked = false;
    try {
        mapAnswerColumns();
        beforeUpdateCache(refreshAll);
        // Starts from the stored timestamp, so the stored value never goes back.
        qint64 maxTs = mgr ? mgr->maxTimestamp() : 0;
        // The clearing runs inside the transaction, so that an interrupted merge leaves the
        // table as it was.
        if (persist)
            inTransaction = db->beginTransaction();
        if (refreshAll) {
            ds->close();
            // Reopening empties the dataset; rows are reserved for the whole answer.
            ds->open();
            ds->reserveRows(answerRows);
            if (persist && !clearDbFile()) {
                qCCritical(lcCaches).noquote()
                    << QStringLiteral("清除本地数据<%1>失败,配置文件可能损坏.").arg(caption());
                // A failed clear lets the merge go on but later stores timestamp 0, so the next
                // start reloads everything.
                clearFailed = true;
            }
        } else if (!ds->isOpen()) {
            ds->open();
        }

        // Row signals stay off for the merge and are restored when the blockers leave scope.
        const QSignalBlocker blockRows(ds);
        const QSignalBlocker blockAnswer(answer);
        std::unique_ptr<CacheStatement> ins, upd, del;
        if (persist) {
            ins.reset(new CacheStatement(sdb, getInsertSQL()));
            upd.reset(new CacheStatement(sdb, getUpdateSQL()));
            del.reset(new CacheStatement(sdb, getDeleteSQL()));
        }
        const int n = ds->fieldCount();
        // The update statement's parameter positions are looked up once per merge, not once per
        // row.
        QVector<int> updIndex(n, -1);
        if (upd) {
            for (int f = 0; f < n; ++f)
                updIndex[f] = upd->parameterIndex(QLatin1Char(':') + ds->field(f).name());
        }
        const int tsColumn = answer->fieldIndex(QStringLiteral("timestamp"));
        const int actionColumn = answer->fieldIndex(QStringLiteral("action"));
        const QString keyField = keyFields();
        // The key of an answer row as getKey() makes it, with the columns looked up once.
        const int keyColumn = ds->fieldIndex(keyField);
        const int answerKeyColumn = answer->fieldIndex(keyField);
        const int keyType = keyColumn >= 0 ? ds->field(keyColumn).dataType() : 0;
        // The answer key is converted to the dataset's key type so that findPos compares like with
        // like.
        auto keyOf = [&](int row) {
            const QVariant value =
                answerKeyColumn >= 0 ? answer->row(row).value(answerKeyColumn) : QVariant();
            return keyColumn < 0 ? value : vd::convertValue(value, keyType);
        };

        auto execInsert = [&](int row) {
            // The row stays as it is until the statement has run: no copies are held.
            const VDataset::Row& values = ds->row(row);
            for (int f = 0; f < n; ++f)
                ins->bindStatic(f, values.at(f));
            if (ins->exec(false))
                return true;
            logSqlError(ins->sql(), ins->lastError());
            return false;
        };

        StockCachePrivate::Indexes fresh;
        if (refreshAll) {
            fresh.reserve(answerRows);
        } else {
            // For an incremental merge indexLock stays write-locked through the loop, so
            // stkCodeToStkId never sees entries half moved; every exit below releases it.
            d->indexLock.lockForWrite();
            indexLocked = true;
        }
        bool rebuild = false;
        for (int i = 0; i < answerRows; ++i) {
            if (isBreakRunFlag()) {
                if (indexLocked)
                    d->indexLock.unlock();
                // The statements go before the rollback, which undoes everything this merge wrote,
                // the clearing included.
                ins.reset();
                upd.reset();
                del.reset();
                if (inTransaction)
                    db->rollbackTransaction();
                // After a failed clear, timestamp 0 forces a full reload next time.
                if (clearFailed && mgr)
                    mgr->setMaxTimestamp(0);
                answer->close();
                setCacheNormalCloseState();
                emit onRefreshCacheFinished();
                return false;
            }
            const QVariant key = keyOf(i);
            if (tsColumn >= 0) {
                const QVariant& t = answer->row(i).at(tsColumn);
                // A LongLong variant is read in place without conversion.
                const qint64 ts = t.userType() == QMetaType::LongLong
                                      ? *static_cast<const qlonglong*>(t.constData())
                                      : t.toLongLong();
                if (ts > maxTs)
                    maxTs = ts;
            }
            const bool deletion =
                actionColumn >= 0 && answer->row(i).at(actionColumn).toString().startsWith(QLatin1Char('D'));
            if (refreshAll) {
                if (deletion)
                    continue; // a deleted security is no part of the master
                // Appended at the end (position -1), so its row number is the last one and the
                // fresh set can take it as it is.
                insertRecord(i, -1, key, nullptr);
                const int row = ds->recordCount() - 1;
                fresh.add(ds->row(row), row, *d);
                if (ins && !execInsert(row))
                    errors << QStringLiteral("添加[%1行]:%2").arg(i).arg(key.toString());
                continue;
            }
            int pos = 0;
            // When the key is not found, pos is where it belongs, and insertRecord places the row
            // there.
            const bool found = findPos(keyField, key, &pos);
            if (!found) {
                if (deletion)
                    continue; // deleting what the cache never had must not add it
                insertRecord(i, pos, key, nullptr);
                // Rows after pos move: the indexes are rebuilt at the end.
                rebuild = true;
                if (ins && !execInsert(pos))
                    errors << QStringLiteral("添加[%1行]:%2").arg(i).arg(key.toString());
            } else if (deletion) {
                deleteRecord(pos, key, nullptr);
                // Removing a row shifts the later ones, so the indexes are rebuilt after the loop.
                rebuild = true;
                if (del) {
                    del->bind(QLatin1Char(':') + keyField, key);
                    if (!del->exec()) {
                        logSqlError(del->sql(), del->lastError());
                        errors << QStringLiteral("删除[%1行]:%2").arg(i).arg(key.toString());
                    }
                }
            } else {
                bool changed = false;
                // Copied before the update changes the row in place, so that both versions can be
                // compared.
                const VDataset::Row before = ds->row(pos);
                updateRecord(i, pos, &changed, key, nullptr);
                if (changed) {
                    const VDataset::Row& after = ds->row(pos);
                    // Only a change to market, code, name or spelling touches the indexes; with 10
                    // answer rows and nothing inserted or removed yet, the entries move at once,
                    // while with 100 rows the whole set is rebuilt once after the loop.
                    if (d->codeMapKey(before) != d->codeMapKey(after) ||
                        d->spellOf(before) != d->spellOf(after)) {
                        // A few moved entries are cheaper to move than to rebuild everything.
                        if (!rebuild && answerRows <= kMoveLimit)
                            d->applyRowChange(before, after, pos);
                        else
                            rebuild = true;
                    }
                    if (upd) {
                        const VDataset::Row& values = ds->row(pos);
                        for (int f = 0; f < n; ++f)
                            upd->bind(updIndex.at(f), f == 0 ? key : values.at(f));
                        if (!upd->exec()) {
                            logSqlError(upd->sql(), upd->lastError());
                            errors << QStringLiteral("更新[%1行]:%2").arg(i).arg(key.toString());
                        }
                    }
                }
            }
        }
        // The statements are released before the commit.
        ins.reset();
        upd.reset();
        del.reset();
        bool committed = true;
        if (inTransaction) {
            committed = db->commitTransaction();
            inTransaction = false;
            // A failed commit is rolled back and counted as not stored, which sets the stored
            // timestamp to 0.
            if (!committed) {
                qCCritical(lcCaches).noquote()
                    << QStringLiteral("执行SQL<%1>失败:\n%2").arg(QStringLiteral("commit"), db->lastError());
                db->rollbackTransaction();
            }
        }
        if (refreshAll) {
            fresh.finish();
            d->swapIn(fresh);
        } else {
            if (indexLocked) {
                // indexLock is released before rebuild(), whose swapIn takes it for writing again.
                d->indexLock.unlock();
                indexLocked = false;
            }
            if (rebuild)
                d->rebuild(ds);
        }
        // Only rows that are really stored may advance the stored timestamp; a value of 0
        // makes the next start reload everything.
        if (mgr)
            mgr->setMaxTimestamp((clearFailed || !committed) ? 0 : maxTs);
        answer->close();
        // Logs the dataset's row count against the answer's and the time taken.
        endMerge(QList<QMap<QString, QVariant>>(), lcCaches,
                 QStringLiteral("缓存<%1>更新完毕,共更新:%2/%3, 耗时:%4")
                     .arg(caption())
                     .arg(ds->recordCount())
                     .arg(answerRows)
                     .arg(clock.elapsed()));
    } catch (...) {
        // Any exception releases the index lock and rolls back, and then the merge is reported as
        // aborted.
        if (indexLocked)
            d->indexLock.unlock();
        if (inTransaction)
            db->rollbackTransaction();
        abortMerge(answer, lcCaches, clock.elapsed());
        return false;
    }
    // The result reflects the statement errors collected row by row above.
    return mergeResult(errors, lcCaches);
}

// Applies one pushed row, which must name this cache in DataClass and carry the key field;
// otherwise it is rejected with false. 'D' removes a known row, while any other action inserts or
// updates the columns the dataset has, and the indexes and listeners follow.
bool StockCache::updateWithRowMap(const QMap<QString, QVariant>* row)
{
    // A pushed row changes rows in memory only (the next refresh by timestamp stores the
    // server's version); the indexes follow the rows. One pass over the row finds its header.
    const QString keyField = keyFields();
    bool ownClass = false;
    int action = 0;
    QVariant dataKey;
    const QVariant* keyValue = nullptr;
    for (auto it = row->constBegin(); it != row->constEnd(); ++it) {
        const QString& k = it.key();
        if (k == QLatin1String("DataClass"))
            ownClass = it.value().toString() == name();
        else if (k == QLatin1String("DataKey"))
            dataKey = it.value();
        else if (k == QLatin1String("Action"))
            action = it.value().toInt();
        else if (k == keyField)
            keyValue = &it.value();
    }
    if (!ownClass || !keyValue) {
        qCDebug(lcCaches).noquote()
            << QStringLiteral("检查到更新错误的缓存数据<%1>:%2").arg(caption(), dataKey.toString());
        return false;
    }
    try {
        VDataset* ds = dataset();
        beforeUpdateCache(false);
        const QString key = keyValue->toString();
        // The stkid index is current under the write lock: a known security needs no search.
        int pos = d->rowOf(key);
        bool found = pos >= 0;
        // findPos covers keys the index lacks and, when the key is absent, gives the position a
        // new row takes.
        if (!found)
            found = findPos(keyField, key, &pos);
        // Action holds the character code, compared with 'D'; a deletion of an unknown key reports
        // position -2 and sends no change.
        if (action == 'D') {
            // The master always honours deletions; deleting what it never had adds nothing.
            if (found) {
                const VDataset::Row gone = ds->row(pos);
                ds->remove(pos);
                d->rowRemoved(gone, pos);
            }
            afterUpdateCache(found ? pos : -2, key, 'D');
            if (found)
                doCacheDataChanged({vchange::fromRow(*row, 'D', name(), key, 1)});
            return true;
        }
        const bool added = !found;
        // Most pushes change prices and flags: only a change to a column the indexes read needs
        // the row as it was (copying it would also make the row copy itself on the first write).
        QVarLengthArray<QPair<int, const QVariant*>, 24> changes;
        bool indexedColumn = false;
        for (auto it = row->constBegin(); it != row->constEnd(); ++it) {
            if (vchange::isHeaderKey(it.key()))
                continue;
            const int column = ds->fieldIndex(it.key());
            if (column < 0)
                continue;
            changes.append({column, &it.value()});
            indexedColumn = indexedColumn || column == d->colMarket || column == d->colCode ||
                            column == d->colName || column == d->colSpell;
        }
        // A new row is inserted empty at its position and then filled by the same column loop.
        if (added)
            ds->insert(pos);
        const VDataset::Row before = (!added && indexedColumn) ? ds->row(pos) : VDataset::Row();
        for (const auto& change : qAsConst(changes))
            ds->setFieldValue(pos, change.first,
                              vd::convertValue(*change.second, ds->field(change.first).dataType()));
        const VDataset::Row& after = ds->row(pos);
        // A new row shifts the later row numbers in rowInserted; an existing row touches the
        // indexes only when its market|code key or spelling really changed.
        if (added)
            d->rowInserted(after, pos);
        else if (indexedColumn &&
                 (d->codeMapKey(before) != d->codeMapKey(after) || d->spellOf(before) != d->spellOf(after)))
            d->rowChanged(before, after, pos);
        afterUpdateCache(pos, key, added ? 'A' : 'U');
        doCacheDataChanged({vchange::fromRow(*row, added ? 'A' : 'U', name(), key, 1)});
        return true;
    } catch (...) {
        // On an exception the listeners get position -2 and no key, and the push reports false.
        afterUpdateCache(-2, QVariant(), 'U');
        qCCritical(lcCaches).noquote()
            << QStringLiteral("更新缓存异常：updateCache(QMap<QString, QVariant>)");
        return false;
    }
}
