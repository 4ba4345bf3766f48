/*
 * Adapts a VDataset to Qt's table model: view columns map onto dataset fields, and data() turns
 * cells into text, sort values, alignment, check states and up/down colours. applyChanges and
 * applyRowUpdates merge live batches keyed by one field, finding rows by a halving search for
 * sorted floating-point keys or else through an open-addressing hash table that is rebuilt after
 * rows move. Only cells whose value differs are written, and unknown keys become new rows,
 * appended or inserted at their sorted position. Views tell setWatch which rows, fields and
 * columns they show; while every watcher is selective, changes on shown rows to fields no view
 * follows are collected in pendingRows and signalled once a frame by flushChanges, which runs
 * first before any insert or removal. Per-field tables (column spans, followed fields, key index)
 * are marked dirty and rebuilt lazily, before a batch or a field refresh.
 */
#include "datawidgets/vtablemodel.h"

#include "data/vbisect.h"
#include "data/vdatadict.h"
#include "data/vdataset.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLocale>
#include <QMap>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Profits are compared with this tolerance: a rounding residue is neither up nor down.
constexpr double kSignTolerance = 0.00000001;
// How many changes ahead of the one being written its row is fetched into the cache.
constexpr int kPrefetchAhead = 4;

// Touches the range once per 64-byte step with a write hint; a 200-byte range gets prefetches at
// offsets 0, 64, 128 and 192. On other compilers the call does nothing.
inline void prefetchBytes(const void* p, size_t bytes)
{
#if defined(__GNUC__) || defined(__clang__)
    const char* c = static_cast<const char*>(p);
    for (size_t off = 0; off < bytes; off += 64)
        __builtin_prefetch(c + off, 1);
#else
    Q_UNUSED(p);
    Q_UNUSED(bytes);
#endif
}

// A view column: the dataset field it shows and an optional fixed width, where an invalid QVariant
// means no width was set.
struct Column
{
    int field = -1;
    QVariant width;
};

// What writing one row changed: the span of view columns to draw again, whether a field a
// view follows changed, whether any cell did.
struct Touch
{
    // Start at the extremes so that the first std::min/std::max widening takes the column as it
    // is; right below zero means no drawn column changed.
    int left = std::numeric_limits<int>::max();
    int right = -1;
    bool followed = false;
    bool changed = false;
};

// Changes on screen are signalled at most once a frame (60 Hz): at once when the last signals
// are a frame old, else when the frame is over.
constexpr int kFrameMs = 16;

// A row for a key not yet in the dataset, built up during a batch so that several changes to one
// new key become a single inserted row.
struct PendingRow
{
    QVariant key;
    VDataset::Row values;
};

// Roles named by cell-change signals; ForegroundRole is included because the up/down colour
// follows the values.
const QVector<int> kChangedRoles = {Qt::DisplayRole, Qt::EditRole, Qt::ForegroundRole};

// Dates and times are stored as integers but are not counted here, so they align left and sort by
// their formatted text.
bool isNumericType(int type)
{
    return type == vd::dtInteger || type == vd::dtFloat || type == vd::dtInt64;
}

// The type and payload of a QVariant without a call into QtCore per cell: a batch compares and
// writes tens of thousands of cells. Same results as userType() and constData().
inline int typeOf(const QVariant& v)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return int(v.data_ptr().type);
#else
    return v.userType();
#endif
}

inline const void* payloadOf(const QVariant& v)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    const QVariant::Private& p = v.data_ptr();
    // Large payloads sit behind a shared pointer, small ones inline in the private union.
    return p.is_shared ? p.data.shared->ptr : &p.data;
#else
    return v.constData();
#endif
}

// Equality without QVariant's generic comparison for the types cells hold; a change of type
// counts as a change.
bool sameValue(const QVariant& a, const QVariant& b)
{
    const int type = typeOf(a);
    if (type != typeOf(b))
        return false;
    switch (type) {
    case QMetaType::Double:
        return *static_cast<const double*>(payloadOf(a)) == *static_cast<const double*>(payloadOf(b));
    case QMetaType::Int:
        return *static_cast<const int*>(payloadOf(a)) == *static_cast<const int*>(payloadOf(b));
    case QMetaType::LongLong:
        return *static_cast<const qlonglong*>(payloadOf(a)) == *static_cast<const qlonglong*>(payloadOf(b));
    case QMetaType::QString: {
        auto* x = const_cast<QString*>(static_cast<const QString*>(payloadOf(a)));
        auto* y = const_cast<QString*>(static_cast<const QString*>(payloadOf(b)));
        // Copies of one text share their data: equal without reading the characters.
        return x->data_ptr() == y->data_ptr() || *x == *y;
    }
    default:
        // Any other type falls back to QVariant's own comparison.
        return a == b;
    }
}

// cell = value; numbers of the cell's own type are written in place.
inline void assignValue(QVariant& cell, const QVariant& value)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Raw payload copy only when both are unshared, non-null and of the same numeric type; texts,
    // nulls and any mismatch go through normal assignment so reference counts are kept.
    QVariant::Private& c = cell.data_ptr();
    const QVariant::Private& v = value.data_ptr();
    if (c.type == v.type && !c.is_shared && !v.is_shared && !c.is_null && !v.is_null &&
        (c.type == QMetaType::Double || c.type == QMetaType::Int || c.type == QMetaType::LongLong)) {
        c.data = v.data;
        return;
    }
#endif
    cell = value;
}

// The shared data of a text value, or null for other values.
const void* textData(const QVariant& v)
{
    // Equal pointers from two texts mean the same shared buffer, which findByIndex uses to match
    // keys without reading characters.
    if (typeOf(v) != QMetaType::QString)
        return nullptr;
    return const_cast<QString*>(static_cast<const QString*>(payloadOf(v)))->data_ptr();
}

// Example: 93015 pads to "093015" and gives "09:30:15"; 93015123 has eight digits, pads to
// "093015123" and also gives "09:30:15", the milliseconds being dropped.
QString formatTimeValue(qlonglong value)
{
    QString s = QString::number(value);
    // Six digits are HHMMSS, longer values HHMMSSmmm; the hour may have lost its leading zero.
    s = s.rightJustified(s.size() <= 6 ? 6 : 9, QLatin1Char('0'));
    return s.left(2) + QLatin1Char(':') + s.mid(2, 2) + QLatin1Char(':') + s.mid(4, 2);
}

// An eight-digit value splits 4-2-2, so 12345678 gives "1234-56-78"; any other length, zero
// included, is returned as plain digits.
QString formatDateValue(qlonglong value)
{
    const QString s = QString::number(value);
    if (s.size() != 8)
        return s;
    return s.left(4) + QLatin1Char('-') + s.mid(4, 2) + QLatin1Char('-') + s.mid(6, 2);
}

} // namespace

// One change of a batch as the apply loop sees it: either named values or resolved cells.
struct VTableModelChange
{
    // Pointers into the caller's vectors, valid only while applyChanges or applyRowUpdates runs;
    // those two set exactly one of values and cells.
    char action;
    const QVariant* key;
    const QVariantMap* values;
    const QVector<VTableModel::CellValue>* cells;
};
// Lets QVector copy and move the change records as raw memory.
Q_DECLARE_TYPEINFO(VTableModelChange, Q_PRIMITIVE_TYPE);

class VTableModelPrivate
{
public:
    // Deleted by the model only when owned is set.
    VDataset* ds = nullptr;
    bool owned = false;
    VDataDict* dict = nullptr;
    QVector<Column> columns;
    QColor up = QColor(255, 0, 0);
    QColor down = QColor(0, 128, 0);
    QHash<int, int> colorBase; // coloured field -> base field (-1: zero)
    QSet<int> checkFields;
    QSet<int> editFields;
    QString keyField;
    // -1 when no key field is set or its name is not in the dataset; applyBatch and findRow then
    // do nothing.
    int keyColumn = -1;
    // When set, rows are taken to be ordered by key: new keys are inserted at their position and
    // floating-point keys are found by halving search.
    bool sorted = true;
    QHash<QString, int> fieldIndex;
    // Key -> row: an open-addressing table of (hash, row), rebuilt after rows move. Flat, so
    // that a batch of scattered keys does not chase a node per look-up.
    struct KeyEntry
    {
        uint hash;
        int row;
    };
    // The size is a power of two, at least 16 and at least twice the row count, so the table is at
    // most half full and every probe reaches an empty slot (row -1).
    mutable QVector<KeyEntry> keyTable;
    // Text keys by the address of their shared data: a change record's key is normally a copy
    // of the cached row's key, and so of this model's, which finds it without reading the text.
    struct AddressEntry
    {
        const void* address;
        int row;
    };
    // Always the same size as keyTable, so one mask serves both tables.
    mutable QVector<AddressEntry> keyAddressTable;
    // Set whenever rows are added, removed or a key is edited; cleared by the next findByIndex.
    mutable bool keyIndexDirty = true;
    // Per field: its data type, the QVariant type its cells hold, and the span of view columns
    // whose text or colour follows it (-1 when none).
    QVector<int> fieldTypes;
    // The QVariant type id a field's cells hold, letting writeCell skip conversion when a given
    // value already has it.
    QVector<int> cellTypes;
    QVector<int> spanLeft;
    QVector<int> spanRight;
    // Field of each record key during one batch. Records of one source share their key strings
    // and list them in the same order, so most keys are matched by address at their position;
    // addresses stay valid while the batch holds the records.
    struct KeySlot
    {
        const void* key;
        int field;
    };
    // Slot i remembers the key address last seen at position i of a record and its field.
    QVector<KeySlot> keySlots;
    // Fallback from key address to field for keys met out of position; unknown names are cached as
    // -1 as well.
    QHash<const void*, int> fieldOfKey;
    // Set when columns, colour rules or display settings change; buildDependents recomputes the
    // spans and clears it.
    bool dependentsDirty = true;
    // Display settings by field name (they outlive a change of dataset) and by field index.
    QHash<QString, QHash<QString, QColor>> rowColorNames;
    QHash<QString, QHash<QString, QString>> valueTextNames;
    QHash<QString, QPair<double, int>> percentNames;
    QHash<QString, QString> captions;
    QHash<QString, QString> toolTips;
    struct Calc
    {
        VTableModel::CalcFunction fn;
        QStringList dependsOn;
    };
    QHash<QString, Calc> calcNames;
    // Resolved from rowColorNames; in data() the first rule whose field text matches a value gives
    // the row colour.
    QVector<QPair<int, QHash<QString, QColor>>> rowColors;
    QHash<int, QHash<QString, QString>> valueTexts;
    QHash<int, QPair<double, int>> percents;
    QHash<int, VTableModel::CalcFunction> calcs;
    // Fixed so that the decimal point and separators do not follow the system locale.
    QLocale numbers = QLocale(QLocale::English, QLocale::UnitedStates);

    // Views that said what they show (see VTableModel::Watch).
    struct Watcher
    {
        const QObject* view;
        VTableModel::Watch watch;
        // Link to the view's destroyed signal, dropped when the watch is removed or the model is
        // destroyed.
        QMetaObject::Connection gone;
    };
    QVector<Watcher> watchers;
    // Per field: a watching view follows its changes in every row.
    QVector<char> followedFields;
    bool followDirty = true;
    // Rows on screen whose cells changed, with the span of view columns, until the next frame.
    QMap<int, QPair<int, int>> pendingRows;
    // Single shot; its timeout runs flushChanges.
    QTimer frame;
    // Invalid until the first flush, which makes the first scheduled flush start with no delay.
    QElapsedTimer lastFlush;

    // Delay is one frame minus the time since the last flush, never below zero: a flush 10 ms ago
    // arms the timer for 6 ms, one 30 ms ago (or none yet) for 0 ms, the next event-loop pass.
    void scheduleFlush()
    {
        // An armed timer already covers rows added since it started.
        if (pendingRows.isEmpty() || frame.isActive())
            return;
        const qint64 since = lastFlush.isValid() ? lastFlush.elapsed() : kFrameMs;
        frame.start(int(std::max<qint64>(0, kFrameMs - since)));
    }

    // Changes are filtered and coalesced only while views watch and none wants everything.
    bool watching() const
    {
        if (watchers.isEmpty())
            return false;
        for (const Watcher& w : watchers) {
            // One view asking for everything makes every change signalled at once, for all views.
            if (w.watch.everything)
                return false;
        }
        return true;
    }

    // Ranges are inclusive at both ends; all watchers' ranges are scanned in turn.
    bool rowShown(int row) const
    {
        for (const Watcher& w : watchers) {
            for (const auto& range : w.watch.rows) {
                if (row >= range.first && row <= range.second)
                    return true;
            }
        }
        return false;
    }

    // After buildDependents: a followed column follows every field drawn in it.
    void buildFollowed()
    {
        // Cheap when no watch, column or dependency changed since the last build.
        if (!followDirty)
            return;
        followedFields = QVector<char>(fieldCount(), 0);
        for (const Watcher& w : qAsConst(watchers)) {
            for (const QString& name : w.watch.fields) {
                const int f = fieldIndex.value(name, -1);
                if (f >= 0)
                    followedFields[f] = 1;
            }
            // A watched column marks every field whose span covers it: a field drawn in columns 2
            // and 5 has span 2–5, so watching column 3 also marks it.
            for (int column : w.watch.columns) {
                for (int f = 0; f < followedFields.size(); ++f) {
                    if (spanLeft.at(f) >= 0 && spanLeft.at(f) <= column && column <= spanRight.at(f))
                        followedFields[f] = 1;
                }
            }
        }
        followDirty = false;
    }

    // Zero without a dataset, so loops over fields then do nothing.
    int fieldCount() const { return ds ? ds->fieldCount() : 0; }

    // Dates and times are held as Int cells; unlisted data types are held as text.
    static int cellType(int dataType)
    {
        switch (dataType) {
        case vd::dtInteger:
        case vd::dtDate:
        case vd::dtTime:
            return QMetaType::Int;
        case vd::dtFloat:
            return QMetaType::Double;
        case vd::dtInt64:
            return QMetaType::LongLong;
        case vd::dtBlob:
            return QMetaType::QByteArray;
        default:
            return QMetaType::QString;
        }
    }

    // Callers convert keys to the key field's type before looking them up, so a stored key and a
    // sought key hash through the same branch.
    static uint keyHash(const QVariant& key)
    {
        switch (typeOf(key)) {
        case QMetaType::QString:
            return qHash(*static_cast<const QString*>(payloadOf(key)));
        case QMetaType::Int:
            return qHash(*static_cast<const int*>(payloadOf(key)));
        case QMetaType::LongLong:
            return qHash(*static_cast<const qlonglong*>(payloadOf(key)));
        default:
            return qHash(key.toString());
        }
    }

    // Falls back to text when the types differ, so Int 5 and the text "5" match.
    static bool sameKey(const QVariant& a, const QVariant& b)
    {
        if (typeOf(a) == typeOf(b))
            return sameValue(a, b);
        return a.toString() == b.toString();
    }
    // Needs a dataset and a resolved key column.
    int keyType() const { return ds->field(keyColumn).dataType(); }

    // Rebuilds the name and type tables from the current dataset, then re-resolves the key column
    // and the name-keyed display settings; the key index and spans are marked stale because field
    // indices may have moved.
    void indexFields()
    {
        fieldIndex.clear();
        fieldTypes.clear();
        cellTypes.clear();
        for (int i = 0; i < fieldCount(); ++i) {
            fieldIndex.insert(ds->field(i).name(), i);
            const int type = ds->field(i).dataType();
            fieldTypes.append(type);
            cellTypes.append(cellType(type));
        }
        keyColumn = keyField.isEmpty() ? -1 : fieldIndex.value(keyField, -1);
        keyIndexDirty = true;
        dependentsDirty = true;
        indexDisplay();
    }

    // Display settings are kept by name so they survive a new dataset; this maps them to the
    // current field indices and drops names the dataset lacks.
    void indexDisplay()
    {
        rowColors.clear();
        valueTexts.clear();
        percents.clear();
        calcs.clear();
        for (auto it = rowColorNames.cbegin(); it != rowColorNames.cend(); ++it) {
            const int f = fieldIndex.value(it.key(), -1);
            // A field whose value map was emptied is left out, so data() does not scan it.
            if (f >= 0 && !it.value().isEmpty())
                rowColors.append(qMakePair(f, it.value()));
        }
        for (auto it = valueTextNames.cbegin(); it != valueTextNames.cend(); ++it) {
            const int f = fieldIndex.value(it.key(), -1);
            if (f >= 0)
                valueTexts.insert(f, it.value());
        }
        for (auto it = percentNames.cbegin(); it != percentNames.cend(); ++it) {
            const int f = fieldIndex.value(it.key(), -1);
            if (f >= 0)
                percents.insert(f, it.value());
        }
        for (auto it = calcNames.cbegin(); it != calcNames.cend(); ++it) {
            const int f = fieldIndex.value(it.key(), -1);
            if (f >= 0)
                calcs.insert(f, it.value().fn);
        }
        dependentsDirty = true;
    }

    // One column per field in dataset order, skipping hidden fields when visibleOnly; no widths
    // are set.
    void defaultColumns(bool visibleOnly)
    {
        columns.clear();
        for (int i = 0; i < fieldCount(); ++i) {
            if (!visibleOnly || ds->field(i).visible())
                columns.append(Column{i, QVariant()});
        }
        dependentsDirty = true;
    }

    // For each field, the leftmost and rightmost view columns whose text or colour depend on it:
    // its own column, a coloured column for its base field, a calculated column for each dependsOn
    // name, and a lookup column for each key field split on ';'. Example: with columns [price,
    // change] and change coloured against an unshown field base, base gets span 1–1.
    void buildDependents()
    {
        if (!dependentsDirty)
            return;
        followDirty = true;
        spanLeft = QVector<int>(fieldCount(), -1);
        spanRight = QVector<int>(fieldCount(), -1);
        auto mark = [this](int field, int column) {
            // Skips -1 from names that did not resolve and the -1 base meaning zero.
            if (field < 0 || field >= spanLeft.size())
                return;
            spanLeft[field] = spanLeft.at(field) < 0 ? column : std::min(spanLeft.at(field), column);
            spanRight[field] = std::max(spanRight.at(field), column);
        };
        for (int c = 0; c < columns.size(); ++c) {
            const int f = columns.at(c).field;
            mark(f, c);
            const int base = colorBase.value(f, -1);
            if (colorBase.contains(f))
                mark(base, c);
            const VField& field = ds->field(f);
            const auto calc = calcNames.constFind(field.name());
            if (calc != calcNames.constEnd()) {
                for (const QString& k : calc->dependsOn)
                    mark(fieldIndex.value(k, -1), c);
            } else if (field.kind() == vd::fkLookup) {
                const QStringList keys = field.keyFields().split(QLatin1Char(';'), Qt::SkipEmptyParts);
                for (const QString& k : keys)
                    mark(fieldIndex.value(k, -1), c);
            }
        }
        // A field that colours whole rows changes every column of its row.
        if (!columns.isEmpty()) {
            // Marking the first and last column gives the rule field a span over the whole row.
            for (const auto& rule : qAsConst(rowColors)) {
                mark(rule.first, 0);
                mark(rule.first, columns.size() - 1);
            }
        }
        dependentsDirty = false;
    }

    // Sorted rows: halving search; pos receives the insertion position when not found.
    int findSorted(const QVariant& key, int* pos) const
    {
        const int type = keyType();
        // Searches rows 0 to recordCount-1; an empty dataset gives an empty range.
        return vd::bisect(
            0, ds->recordCount() - 1,
            [&](int mid) {
                // The row compared with the key: turned round to the key compared with the row.
                const int c = vd::compareValues(ds->row(mid).at(keyColumn), key, type);
                // So 1 means the sought key is greater than the row at mid, -1 smaller, 0 equal.
                return c < 0 ? 1 : (c > 0 ? -1 : 0);
            },
            pos);
    }

    // Builds both tables lazily when dirty. A text key is tried first in the address table, where
    // a hit means the same shared buffer; then the hash table is probed linearly, comparing the
    // stored hash before reading the row. Returns -1 at the first empty slot.
    int findByIndex(const QVariant& key) const
    {
        if (keyIndexDirty) {
            const int rows = ds->recordCount();
            int size = 16;
            // Example: 1000 rows double 16 up to 2048 slots.
            while (size < 2 * rows)
                size *= 2;
            keyTable.fill(KeyEntry{0, -1}, size);
            keyAddressTable.fill(AddressEntry{nullptr, -1}, size);
            const uint mask = uint(size - 1);
            for (int r = 0; r < rows; ++r) {
                const QVariant& k = ds->row(r).at(keyColumn);
                const uint h = keyHash(k);
                uint i = h & mask;
                // Linear probing; a free slot always exists because the table is at most half
                // full.
                while (keyTable.at(int(i)).row >= 0)
                    i = (i + 1) & mask;
                keyTable[int(i)] = KeyEntry{h, r};
                // Only text keys get an address entry; numeric keys are found through the hash
                // table alone.
                if (const void* text = textData(k)) {
                    i = qHash(quintptr(text)) & mask;
                    while (keyAddressTable.at(int(i)).row >= 0)
                        i = (i + 1) & mask;
                    keyAddressTable[int(i)] = AddressEntry{text, r};
                }
            }
            keyIndexDirty = false;
        }
        const uint mask = uint(keyTable.size() - 1);
        // The row holds a reference to its key's text, so while the table is current an equal
        // address is that row's key: no need to read the row.
        if (const void* text = textData(key)) {
            for (uint i = qHash(quintptr(text)) & mask;; i = (i + 1) & mask) {
                const AddressEntry& e = keyAddressTable.at(int(i));
                // An empty slot ends the address probe, and the hash probe follows, since an equal
                // text in another buffer still matches by value.
                if (e.row < 0)
                    break;
                if (e.address == text)
                    return e.row;
            }
        }
        const uint h = keyHash(key);
        for (uint i = h & mask;; i = (i + 1) & mask) {
            const KeyEntry& e = keyTable.at(int(i));
            if (e.row < 0)
                return -1;
            // The stored hash filters most collisions before the row's key is read.
            if (e.hash == h && sameKey(ds->row(e.row).at(keyColumn), key))
                return e.row;
        }
    }

    // Floating-point keys match within a tolerance, which only the halving search honours.
    int find(const QVariant& key) const
    {
        if (sorted && keyType() == vd::dtFloat)
            return findSorted(key, nullptr);
        return findByIndex(key);
    }

    // Three steps: the slot at this position with the same address, then the address map, then the
    // name table; the answer is stored back into the slot. Example: records {ask, bid, last} from
    // one source fill slots 0–2 by name, and later records hit each slot by address.
    int fieldOf(const QString& name, int position)
    {
        const void* address = name.constData();
        if (position < keySlots.size() && keySlots.at(position).key == address)
            return keySlots.at(position).field;
        auto it = fieldOfKey.constFind(address);
        const int field = it != fieldOfKey.constEnd() ? it.value() : fieldIndex.value(name, -1);
        // Names not in the dataset are cached as -1 too, so their name look-up is not repeated.
        if (it == fieldOfKey.constEnd())
            fieldOfKey.insert(address, field);
        if (position >= keySlots.size())
            keySlots.resize(position + 1);
        keySlots[position] = KeySlot{address, field};
        return field;
    }

    // Addresses from one batch's records may be freed and reused afterwards, so these caches are
    // cleared at the start and end of each batch.
    void forgetKeys()
    {
        keySlots.clear();
        fieldOfKey.clear();
    }

    // Writes a value into a cell unless it holds it already; widens the span of changed view
    // columns. given is of the field's type or converted here.
    void writeCell(VDataset::Row& row, int f, const QVariant& given, Touch* touch)
    {
        // An equal value returns before touch is updated, so an unchanged cell produces no signal.
        QVariant& cell = row[f];
        if (typeOf(given) == cellTypes.at(f)) {
            if (sameValue(cell, given))
                return;
            assignValue(cell, given);
        } else {
            // Values of another type are converted to the field's data type first and then
            // compared.
            QVariant value = vd::convertValue(given, fieldTypes.at(f));
            if (sameValue(cell, value))
                return;
            cell = std::move(value);
        }
        // Rows not yet in the model pass a null touch and are never signalled.
        if (!touch)
            return;
        touch->changed = true;
        // A field drawn in no column changed data but needs no repaint.
        if (spanLeft.at(f) >= 0) {
            touch->left = std::min(touch->left, spanLeft.at(f));
            touch->right = std::max(touch->right, spanRight.at(f));
        }
        if (f < followedFields.size() && followedFields.at(f))
            touch->followed = true;
    }

    // The index slot of a text key a few look-ups ahead (the table is far larger than a cache).
    void prefetchKey(const QVariant& key) const
    {
        if (keyIndexDirty || keyAddressTable.isEmpty())
            return;
        if (const void* text = textData(key))
            prefetchBytes(&keyAddressTable.at(int(qHash(quintptr(text)) & uint(keyAddressTable.size() - 1))),
                          sizeof(AddressEntry));
    }

    // Brings the target row's cell array and the change's cell list into cache; -1 (a new key)
    // skips the row.
    void prefetch(int row, const VTableModelChange& change) const
    {
        if (row >= 0) {
            const VDataset::Row& r = ds->row(row);
            prefetchBytes(r.constData(), size_t(r.size()) * sizeof(QVariant));
        }
        if (change.cells)
            prefetchBytes(change.cells->constData(),
                          size_t(change.cells->size()) * sizeof(VTableModel::CellValue));
    }

    // Cell entries with an out-of-range field or on the key column are skipped; the key column is
    // never overwritten, so the key index stays valid through a batch.
    void write(VDataset::Row& row, const VTableModelChange& change, Touch* touch)
    {
        if (change.values) {
            writeValues(row, *change.values, touch);
            return;
        }
        const int count = fieldTypes.size();
        for (const VTableModel::CellValue& c : *change.cells) {
            if (c.field >= 0 && c.field < count && c.field != keyColumn)
                writeCell(row, c.field, c.value, touch);
        }
    }

    // Writes the changed values into a row; answers the span of view columns that changed.
    void writeValues(VDataset::Row& row, const QVariantMap& values, Touch* touch)
    {
        int position = 0;
        for (auto it = values.constBegin(); it != values.constEnd(); ++it, ++position) {
            const int f = fieldOf(it.key(), position);
            if (f >= 0 && f != keyColumn)
                writeCell(row, f, it.value(), touch);
        }
    }
};

VTableModel::VTableModel(QObject* parent) : QAbstractTableModel(parent), d(new VTableModelPrivate)
{
    // flushChanges runs once per timer start, on each frame expiry.
    d->frame.setSingleShot(true);
    connect(&d->frame, &QTimer::timeout, this, &VTableModel::flushChanges);
    // Rows waiting for the frame mean nothing in the rows after a reset.
    connect(this, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        d->pendingRows.clear();
        d->frame.stop();
    });
}

VTableModel::~VTableModel()
{
    for (const auto& w : qAsConst(d->watchers))
        disconnect(w.gone);
    // The dataset is deleted only when it was handed over with owned set.
    if (d->owned)
        delete d->ds;
}

VDataset* VTableModel::dataset() const
{
    return d->ds;
}

// The old owned dataset is deleted unless the same pointer is passed again. Colour rules, check
// fields and edit fields are held by field index and cleared; name-keyed display settings are kept
// and re-resolved. Columns are rebuilt from visible fields; a null dataset leaves an empty model.
void VTableModel::setDataset(VDataset* dataset, bool owned)
{
    beginResetModel();
    if (d->owned && d->ds != dataset)
        delete d->ds;
    d->ds = dataset;
    // Never owned when null.
    d->owned = owned && dataset;
    d->colorBase.clear();
    d->checkFields.clear();
    d->editFields.clear();
    d->indexFields();
    d->defaultColumns(true);
    endResetModel();
}

VDataDict* VTableModel::dataDict() const
{
    return d->dict;
}

// Redrawn so codes are shown as dictionary text.
void VTableModel::setDataDict(VDataDict* dict)
{
    d->dict = dict;
    refresh();
}

// --- view columns ------------------------------------------------------------------

int VTableModel::addViewColumn(const QString& fieldName, int index)
{
    const int f = d->fieldIndex.value(fieldName, -1);
    if (f < 0)
        return -1;
    if (index < 0 || index > d->columns.size())
        index = d->columns.size();
    flushChanges();
    beginInsertColumns(QModelIndex(), index, index);
    d->columns.insert(index, Column{f, QVariant()});
    d->dependentsDirty = true;
    endInsertColumns();
    return index;
}

// Fails with -1 without a dataset, for an empty name, or for a name already present; otherwise the
// field is added to the dataset and shown.
int VTableModel::addLookupField(const VField& field, int column)
{
    if (!d->ds || field.name().isEmpty() || d->fieldIndex.contains(field.name()))
        return -1;
    d->ds->addField(field);
    d->indexFields();
    return addViewColumn(field.name(), column);
}

// Flushes waiting rows before the columns shift; false for an out-of-range column.
bool VTableModel::removeViewColumn(int column)
{
    if (column < 0 || column >= d->columns.size())
        return false;
    flushChanges();
    beginRemoveColumns(QModelIndex(), column, column);
    d->columns.remove(column);
    d->dependentsDirty = true;
    endRemoveColumns();
    return true;
}

// Nothing is signalled when there are no columns.
void VTableModel::clearColumns()
{
    if (d->columns.isEmpty())
        return;
    flushChanges();
    beginRemoveColumns(QModelIndex(), 0, d->columns.size() - 1);
    d->columns.clear();
    d->dependentsDirty = true;
    endRemoveColumns();
}

// The width is taken by the name's position, so widths stay aligned when a name is skipped: names
// [a, x, b] with widths [80, 60, 100] and x unknown give a at 80 and b at 100. A width of zero or
// less, or a missing one, sets none. Waiting rows need no flush: the reset clears them.
int VTableModel::setViewColumns(const QStringList& fieldNames, const QVector<int>& widths)
{
    beginResetModel();
    d->columns.clear();
    d->columns.reserve(fieldNames.size());
    for (int i = 0; i < fieldNames.size(); ++i) {
        const int f = d->fieldIndex.value(fieldNames.at(i), -1);
        if (f < 0)
            continue;
        const int width = i < widths.size() ? widths.at(i) : 0;
        d->columns.append(Column{f, width > 0 ? QVariant(width) : QVariant()});
    }
    d->dependentsDirty = true;
    endResetModel();
    return d->columns.size();
}

// Rebuilds the default columns inside a reset, which also drops waiting rows.
void VTableModel::resetColumns(bool visibleOnly)
{
    beginResetModel();
    d->defaultColumns(visibleOnly);
    endResetModel();
}

QString VTableModel::fieldNameByColIndex(int column) const
{
    const int f = fieldIndexByColIndex(column);
    return f < 0 ? QString() : d->ds->field(f).name();
}

// The first column showing the field; -1 when the field is unknown or not shown.
int VTableModel::colIndexByFieldName(const QString& fieldName) const
{
    const int f = d->fieldIndex.value(fieldName, -1);
    if (f < 0)
        return -1;
    for (int c = 0; c < d->columns.size(); ++c) {
        if (d->columns.at(c).field == f)
            return c;
    }
    return -1;
}

int VTableModel::fieldIndexByColIndex(int column) const
{
    if (column < 0 || column >= d->columns.size())
        return -1;
    return d->columns.at(column).field;
}

// Names in column order; a field shown twice appears twice.
QStringList VTableModel::viewColumns() const
{
    QStringList names;
    for (const Column& c : qAsConst(d->columns))
        names.append(d->ds->field(c.field).name());
    return names;
}

// --- colours and editing -----------------------------------------------------------

QColor VTableModel::upColor() const
{
    return d->up;
}

// An invalid or unchanged colour is ignored; otherwise the whole table is redrawn.
void VTableModel::setUpColor(const QColor& color)
{
    if (!color.isValid() || color == d->up)
        return;
    d->up = color;
    refresh();
}

QColor VTableModel::downColor() const
{
    return d->down;
}

void VTableModel::setDownColor(const QColor& color)
{
    if (!color.isValid() || color == d->down)
        return;
    d->down = color;
    refresh();
}

// An empty baseField compares the value with zero (base -1); an unknown field or unknown baseField
// (-2) leaves the rules as they are. Setting a field again replaces its base.
void VTableModel::setColorRule(const QString& field, const QString& baseField)
{
    const int f = d->fieldIndex.value(field, -1);
    const int base = baseField.isEmpty() ? -1 : d->fieldIndex.value(baseField, -2);
    if (f < 0 || base == -2)
        return;
    d->colorBase.insert(f, base);
    d->dependentsDirty = true;
    refresh();
}

void VTableModel::clearColorRules()
{
    d->colorBase.clear();
    d->dependentsDirty = true;
    refresh();
}

// An invalid colour removes the entry for that value; rules match the cell's text.
void VTableModel::setRowColor(const QString& field, const QString& value, const QColor& color)
{
    if (color.isValid())
        d->rowColorNames[field].insert(value, color);
    else if (d->rowColorNames.contains(field))
        d->rowColorNames[field].remove(value);
    d->indexDisplay();
    refresh();
}

// Cells whose text equals value are shown as text instead.
void VTableModel::setValueText(const QString& field, const QString& value, const QString& text)
{
    d->valueTextNames[field].insert(value, text);
    d->indexDisplay();
    refresh();
}

// The value is multiplied by scale and shown with decimals digits and a '%' sign.
void VTableModel::setPercentField(const QString& field, double scale, int decimals)
{
    d->percentNames.insert(field, qMakePair(scale, decimals));
    d->indexDisplay();
    refresh();
}

// Overrides the dataset caption; only the first column showing the field is signalled.
void VTableModel::setHeaderCaption(const QString& field, const QString& caption)
{
    d->captions.insert(field, caption);
    const int column = colIndexByFieldName(field);
    if (column >= 0)
        emit headerDataChanged(Qt::Horizontal, column, column);
}

// Read on the next headerData call; nothing is signalled.
void VTableModel::setHeaderToolTip(const QString& field, const QString& text)
{
    d->toolTips.insert(field, text);
}

// A null function removes the calculation; dependsOn names are resolved into spans at the next
// buildDependents.
void VTableModel::setCalcField(const QString& field, const CalcFunction& fn, const QStringList& dependsOn)
{
    if (fn)
        d->calcNames.insert(field, VTableModelPrivate::Calc{fn, dependsOn});
    else
        d->calcNames.remove(field);
    d->indexDisplay();
    refreshField(field);
}

// Only the first column showing the field is signalled; nothing happens for an empty model.
void VTableModel::refreshField(const QString& field)
{
    const int column = colIndexByFieldName(field);
    if (column < 0 || rowCount() == 0)
        return;
    d->buildDependents();
    d->buildFollowed();
    const int f = d->columns.at(column).field;
    // Watched and followed by no view: the rows on screen are all that is drawn again.
    if (d->watching() && !(f < d->followedFields.size() && d->followedFields.at(f))) {
        for (const auto& w : qAsConst(d->watchers)) {
            for (const auto& range : w.watch.rows) {
                // Watched ranges are clipped to the current rows and empty ones skipped.
                const int last = std::min(range.second, rowCount() - 1);
                if (range.first <= last)
                    emit dataChanged(index(range.first, column), index(last, column), kChangedRoles);
            }
        }
        return;
    }
    emit dataChanged(index(0, column), index(rowCount() - 1, column), kChangedRoles);
}

// A check field shows a box from a nonzero value and no text; nothing is signalled here.
void VTableModel::setCheckField(const QString& field, bool on)
{
    const int f = d->fieldIndex.value(field, -1);
    if (f < 0)
        return;
    if (on)
        d->checkFields.insert(f);
    else
        d->checkFields.remove(f);
}

// Lets setData write the field through EditRole; nothing is signalled here.
void VTableModel::setFieldEditable(const QString& field, bool on)
{
    const int f = d->fieldIndex.value(field, -1);
    if (f < 0)
        return;
    if (on)
        d->editFields.insert(f);
    else
        d->editFields.remove(f);
}

// --- live data -----------------------------------------------------------------------

QString VTableModel::keyField() const
{
    return d->keyField;
}

bool VTableModel::keySorted() const
{
    return d->sorted;
}

// A look-up of an invalid key builds the hash tables and its result is discarded; sorted
// floating-point keys need no table.
void VTableModel::setKeyField(const QString& field, bool sorted)
{
    d->keyField = field;
    d->sorted = sorted;
    d->keyColumn = field.isEmpty() ? -1 : d->fieldIndex.value(field, -1);
    d->keyIndexDirty = true;
    // Built now rather than by the first batch.
    if (d->ds && d->keyColumn >= 0 && !(sorted && d->keyType() == vd::dtFloat))
        d->findByIndex(QVariant());
}

int VTableModel::findRow(const QVariant& key) const
{
    if (!d->ds || d->keyColumn < 0)
        return -1;
    // Converted to the key type first, so the text "42" finds an integer key 42.
    return d->find(vd::convertValue(key, d->keyType()));
}

bool VTableModel::applyChanges(const QVector<RowChange>& changes)
{
    QVector<VTableModelChange> batch;
    batch.reserve(changes.size());
    // Only pointers are stored; changes outlives the batch because it is held by reference for the
    // whole call.
    for (const RowChange& c : changes)
        batch.append(VTableModelChange{c.action, &c.key, &c.values, nullptr});
    return applyBatch(batch);
}

bool VTableModel::applyRowUpdates(const QVector<RowUpdate>& updates)
{
    QVector<VTableModelChange> batch;
    batch.reserve(updates.size());
    for (const RowUpdate& u : updates)
        batch.append(VTableModelChange{u.action, &u.key, nullptr, &u.cells});
    return applyBatch(batch);
}

// Returns false only without a dataset or key column. Runs of deletes and runs of adds/updates
// alternate in batch order: deletes remove contiguous row ranges from the bottom up; updates write
// into existing rows and signal, defer or skip them per watch; unknown keys gather into new rows
// inserted after the run's signals.
bool VTableModel::applyBatch(const QVector<VTableModelChange>& changes)
{
    if (!d->ds || d->keyColumn < 0)
        return false;
    // Spans and followed fields must be current before writeCell reads them.
    d->buildDependents();
    d->buildFollowed();
    d->forgetKeys();
    const int keyType = d->keyType();
    const int fieldCount = d->fieldCount();
    // Fixed for the whole batch, so a watch changed by a signal handler takes effect at the next
    // batch.
    const bool watching = d->watching();
    bool cellsChanged = false;

    // Consecutive changes of one kind (deletes, or adds and updates) are applied together, so
    // the batch keeps its order while each run becomes a few block signals.
    int i = 0;
    while (i < changes.size()) {
        // 'D' deletes; any other action letter adds or updates.
        const bool removing = changes.at(i).action == 'D';
        int end = i;
        while (end < changes.size() && (changes.at(end).action == 'D') == removing)
            ++end;

        if (removing) {
            QVector<int> rows;
            for (int k = i; k < end; ++k) {
                const int row = d->find(vd::convertValue(*changes.at(k).key, keyType));
                // Deleted keys not in the table are ignored.
                if (row >= 0)
                    rows.append(row);
            }
            // Descending and without duplicates. Example: rows {3, 7, 4, 5, 7} become {7, 5, 4,
            // 3}, removed as range 7–7 and then range 3–5.
            std::sort(rows.begin(), rows.end(), std::greater<int>());
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
            // Rows waiting for the frame are signalled before others move them.
            if (!rows.isEmpty())
                flushChanges();
            int k = 0;
            while (k < rows.size()) {
                int last = k;
                while (last + 1 < rows.size() && rows.at(last + 1) == rows.at(last) - 1)
                    ++last;
                const int first = rows.at(last);
                const int lastRow = rows.at(k);
                beginRemoveRows(QModelIndex(), first, lastRow);
                // Removed from the highest row, so lower indices in the range stay valid.
                for (int r = lastRow; r >= first; --r)
                    d->ds->remove(r);
                // Marked per range so that a later run in this batch rebuilds the index.
                d->keyIndexDirty = true;
                endRemoveRows();
                k = last + 1;
            }
        } else {
            struct Touched
            {
                int row;
                int left;
                int right;
            };
            QVector<Touched> touched;
            QVector<PendingRow> pending;
            QHash<QString, int> pendingByKey;
            // Rows first, then the writes with the rows a few changes ahead already on their
            // way into the cache: a batch touches rows all over the table.
            QVector<QVariant> keys(end - i);
            QVector<int> rows(end - i, -1);
            for (int k = i; k < end; ++k) {
                if (k + 2 * kPrefetchAhead < end)
                    d->prefetchKey(*changes.at(k + 2 * kPrefetchAhead).key);
                QVariant key = vd::convertValue(*changes.at(k).key, keyType);
                // Changes whose key converts to an invalid or null value are skipped.
                if (key.isValid() && !key.isNull())
                    rows[k - i] = d->find(key);
                keys[k - i] = std::move(key);
            }
            for (int k = i; k < end; ++k) {
                const VTableModelChange& change = changes.at(k);
                const QVariant& key = keys.at(k - i);
                if (!key.isValid() || key.isNull())
                    continue;
                if (k + kPrefetchAhead < end)
                    d->prefetch(rows.at(k + kPrefetchAhead - i), changes.at(k + kPrefetchAhead));
                const int row = rows.at(k - i);
                if (row >= 0) {
                    Touch touch;
                    d->write(*d->ds->editRow(row), change, &touch);
                    cellsChanged = cellsChanged || touch.changed;
                    // Not watching: every change to a drawn column is signalled now. Followed
                    // field: signalled now wherever the row is. Otherwise only shown rows are kept
                    // for the frame; hidden rows are not signalled.
                    if (!watching) {
                        if (touch.right >= 0)
                            touched.append(Touched{row, touch.left, touch.right});
                    } else if (touch.followed) {
                        // A view's order or filter depends on it: signalled at once, anywhere.
                        touched.append(
                            Touched{row, touch.right >= 0 ? touch.left : 0, std::max(touch.right, 0)});
                    } else if (touch.right >= 0 && d->rowShown(row)) {
                        auto waiting = d->pendingRows.find(row);
                        if (waiting == d->pendingRows.end())
                            d->pendingRows.insert(row, qMakePair(touch.left, touch.right));
                        else
                            *waiting = qMakePair(std::min(waiting->first, touch.left),
                                                 std::max(waiting->second, touch.right));
                    }
                    continue;
                }
                // New keys are grouped by text, so several changes to one key merge into one row,
                // later values overwriting earlier ones.
                const QString keyText = key.toString();
                int p = pendingByKey.value(keyText, -1);
                if (p < 0) {
                    PendingRow added;
                    added.key = key;
                    added.values.resize(fieldCount);
                    // Fields start at their defaults, and the key column holds the converted key.
                    for (int f = 0; f < fieldCount; ++f)
                        added.values[f] = d->ds->field(f).defaultValue();
                    added.values[d->keyColumn] = key;
                    p = pending.size();
                    pending.append(std::move(added));
                    pendingByKey.insert(keyText, p);
                }
                d->write(pending[p].values, change, nullptr);
            }

            if (!touched.isEmpty()) {
                // Contiguous rows merge into one signal over the union of their columns: row 4
                // columns 2–3 and row 5 column 1 give one signal for rows 4–5, columns 1–3. The <=
                // test also merges repeats of one row.
                std::sort(touched.begin(), touched.end(),
                          [](const Touched& a, const Touched& b) { return a.row < b.row; });
                int k = 0;
                while (k < touched.size()) {
                    const int first = touched.at(k).row;
                    int last = first;
                    int left = touched.at(k).left;
                    int right = touched.at(k).right;
                    int m = k + 1;
                    while (m < touched.size() && touched.at(m).row <= last + 1) {
                        last = touched.at(m).row;
                        left = std::min(left, touched.at(m).left);
                        right = std::max(right, touched.at(m).right);
                        ++m;
                    }
                    emit dataChanged(index(first, left), index(last, right), kChangedRoles);
                    k = m;
                }
            }

            // Arms the frame timer if shown rows were deferred.
            d->scheduleFlush();

            if (!pending.isEmpty()) {
                // Rows waiting for the frame are signalled before inserts shift them.
                flushChanges();
                // Unsorted: appended at the end in the order the keys were first seen.
                if (!d->sorted) {
                    const int first = d->ds->recordCount();
                    beginInsertRows(QModelIndex(), first, first + pending.size() - 1);
                    for (PendingRow& p : pending)
                        d->ds->append(std::move(p.values));
                    d->keyIndexDirty = true;
                    endInsertRows();
                } else {
                    // Sorted: ordered by key, and every insertion position is found in the dataset
                    // before any insert.
                    std::sort(pending.begin(), pending.end(),
                              [keyType](const PendingRow& a, const PendingRow& b) {
                                  return vd::compareValues(a.key, b.key, keyType) < 0;
                              });
                    QVector<int> positions(pending.size());
                    for (int k = 0; k < pending.size(); ++k)
                        d->findSorted(pending.at(k).key, &positions[k]);
                    // Groups that share an insertion position go in as one range, the last
                    // group first so that the positions found above stay valid.
                    int k = pending.size() - 1;
                    // Example: keys A, B, C with positions 2, 2, 5 insert C at 5 first, then A and
                    // B at 2 and 3.
                    while (k >= 0) {
                        int first = k;
                        while (first > 0 && positions.at(first - 1) == positions.at(k))
                            --first;
                        const int pos = positions.at(k);
                        beginInsertRows(QModelIndex(), pos, pos + (k - first));
                        for (int m = first; m <= k; ++m)
                            d->ds->insert(pos + (m - first), pending.at(m).values);
                        endInsertRows();
                        k = first - 1;
                    }
                    d->keyIndexDirty = true;
                }
            }
        }
        i = end;
    }
    // Cleared so a later batch cannot match stale addresses.
    d->forgetKeys();
    // Emitted only when an existing row's cell changed; inserts and deletes alone do not emit it.
    if (cellsChanged)
        emit onRowsChanged();
    return true;
}

// A null view is ignored; a known view's watch is replaced; a new one is removed automatically
// when the view is destroyed.
void VTableModel::setWatch(const QObject* view, const Watch& watch)
{
    if (!view)
        return;
    d->followDirty = true;
    for (auto& w : d->watchers) {
        if (w.view == view) {
            w.watch = watch;
            return;
        }
    }
    VTableModelPrivate::Watcher w{view, watch, QMetaObject::Connection()};
    w.gone = connect(view, &QObject::destroyed, this, [this, view] { removeWatch(view); });
    d->watchers.append(w);
}

// Unknown views are ignored; only the first matching watcher exists, since setWatch never adds one
// view twice.
void VTableModel::removeWatch(const QObject* view)
{
    for (int i = 0; i < d->watchers.size(); ++i) {
        if (d->watchers.at(i).view == view) {
            disconnect(d->watchers.at(i).gone);
            d->watchers.remove(i);
            d->followDirty = true;
            return;
        }
    }
}

// Stops the timer and emits one signal per waiting row, clipped to the current row and column
// counts because columns may have been removed since the row was queued. lastFlush restarts only
// when something was sent.
void VTableModel::flushChanges()
{
    d->frame.stop();
    if (d->pendingRows.isEmpty())
        return;
    d->lastFlush.start();
    // Moved out first, so changes queued by signal handlers go into a fresh map.
    const QMap<int, QPair<int, int>> rows = std::move(d->pendingRows);
    d->pendingRows.clear();
    const int rowLimit = rowCount();
    const int columnLimit = columnCount();
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        const int right = std::min(it->second, columnLimit - 1);
        if (it.key() < rowLimit && it->first <= right)
            emit dataChanged(index(it.key(), it->first), index(it.key(), right), kChangedRoles);
    }
}

// All roles of all cells; nothing is signalled for an empty table.
void VTableModel::refresh()
{
    const int rows = rowCount();
    const int cols = columnCount();
    if (rows > 0 && cols > 0)
        emit dataChanged(index(0, 0), index(rows - 1, cols - 1));
}

// --- model -----------------------------------------------------------------------------

QString VTableModel::displayText(int row, int column) const
{
    const int f = fieldIndexByColIndex(column);
    if (f < 0 || row < 0 || row >= rowCount())
        return QString();
    const VField& field = d->ds->field(f);
    const bool calc = d->calcs.contains(f);
    if (field.kind() == vd::fkLookup && !calc)
        return lookupValue(row, f).toString();
    const QVariant v = calc ? d->calcs.value(f)(d->ds, row) : d->ds->row(row).at(f);
    if (!v.isValid() || v.isNull())
        return QString();
    const auto texts = d->valueTexts.constFind(f);
    if (texts != d->valueTexts.constEnd()) {
        const auto text = texts->constFind(v.toString());
        if (text != texts->constEnd())
            return text.value();
    }
    if (d->dict && !field.dictItem().isEmpty()) {
        const QString code = v.toString();
        const QString text = d->dict->text(field.dictItem(), code);
        // A code missing from the dictionary is shown as the code.
        return text.isEmpty() ? code : text;
    }
    const auto percent = d->percents.constFind(f);
    if (percent != d->percents.constEnd()) {
        // Example: scale 100 with 2 decimals turns 0.01234 into "1.23%", and -0.00001 becomes
        // -0.001, under 0.005, shown as "0.00%".
        const int decimals = qBound(0, percent->second, 10);
        double value = v.toDouble() * percent->first;
        if (std::abs(value) < 0.5 * std::pow(10.0, -decimals))
            value = 0.0;
        return d->numbers.toString(value, 'f', decimals) + QLatin1Char('%');
    }
    switch (field.dataType()) {
    case vd::dtFloat: {
        // Decimals are clamped to 0–10.
        const int decimals = qBound(0, field.decimals(), 10);
        double value = v.toDouble();
        // No "-0.00" for a value that rounds to zero.
        if (std::abs(value) < 0.5 * std::pow(10.0, -decimals))
            value = 0.0;
        return d->numbers.toString(value, 'f', decimals);
    }
    case vd::dtInteger:
    case vd::dtInt64:
        return QString::number(v.toLongLong());
    case vd::dtDate:
        return formatDateValue(v.toLongLong());
    case vd::dtTime:
        return formatTimeValue(v.toLongLong());
    default:
        return v.toString();
    }
}

// A calculation takes precedence over a lookup; out-of-range rows or fields give an invalid value.
QVariant VTableModel::fieldValue(int row, int fieldIndex) const
{
    if (!d->ds || fieldIndex < 0 || fieldIndex >= d->ds->fieldCount() || row < 0 || row >= rowCount())
        return QVariant();
    const auto calc = d->calcs.constFind(fieldIndex);
    if (calc != d->calcs.constEnd())
        return calc.value()(d->ds, row);
    if (d->ds->field(fieldIndex).kind() == vd::fkLookup)
        return lookupValue(row, fieldIndex);
    return d->ds->row(row).at(fieldIndex);
}

int VTableModel::rowCount(const QModelIndex& parent) const
{
    // Flat table: a valid parent has no children.
    return parent.isValid() || !d->ds ? 0 : d->ds->recordCount();
}

int VTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : d->columns.size();
}

QVariant VTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !d->ds)
        return QVariant();
    const int row = index.row();
    const int f = fieldIndexByColIndex(index.column());
    if (f < 0 || row >= d->ds->recordCount())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        // Check fields show only the box.
        if (d->checkFields.contains(f))
            return QVariant();
        return displayText(row, index.column());
    case Qt::EditRole:
        return fieldValue(row, f);
    case SortRole: {
        const VField& field = d->ds->field(f);
        // A number only when the text shown is the number itself; value texts, dictionary codes
        // and uncalculated lookups sort by their displayed text.
        const bool number = isNumericType(field.dataType()) && !d->valueTexts.contains(f) &&
                            (d->calcs.contains(f) || field.kind() != vd::fkLookup) &&
                            (!d->dict || field.dictItem().isEmpty());
        if (!number)
            return displayText(row, index.column());
        const QVariant v = fieldValue(row, f);
        // Empty figures sort below every number.
        return v.isValid() && !v.isNull() ? QVariant(v.toDouble())
                                          : QVariant(-std::numeric_limits<double>::max());
    }
    case Qt::TextAlignmentRole: {
        const VField& field = d->ds->field(f);
        const bool number = isNumericType(field.dataType()) &&
                            (field.kind() != vd::fkLookup || d->calcs.contains(f)) &&
                            (!d->dict || field.dictItem().isEmpty());
        return int((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    // A field with a colour rule is coloured by comparing its value with the base; any other field
    // takes the first matching row colour rule. Example: 10.5 against base 10.0 differs by 0.5 and
    // gets the up colour.
    case Qt::ForegroundRole: {
        const auto rule = d->colorBase.constFind(f);
        const VDataset::Row& r = d->ds->row(row);
        if (rule == d->colorBase.constEnd()) {
            for (const auto& rowRule : qAsConst(d->rowColors)) {
                const auto color = rowRule.second.constFind(r.at(rowRule.first).toString());
                if (color != rowRule.second.constEnd())
                    return color.value();
            }
            return QVariant();
        }
        const QVariant cell = d->calcs.contains(f) ? fieldValue(row, f) : r.at(f);
        // A figure that cannot be computed is not coloured.
        if (!cell.isValid() || cell.isNull())
            return QVariant();
        const double value = cell.toDouble();
        // Base -1 compares with zero, so the sign of the value itself decides.
        const double base = rule.value() < 0                  ? 0.0
                            : d->calcs.contains(rule.value()) ? fieldValue(row, rule.value()).toDouble()
                                                              : r.at(rule.value()).toDouble();
        // A missing base (no previous close yet) colours nothing.
        if (rule.value() >= 0 && std::abs(base) < kSignTolerance)
            return QVariant();
        const double diff = value - base;
        if (diff > kSignTolerance)
            return d->up;
        if (diff < -kSignTolerance)
            return d->down;
        return QVariant();
    }
    case Qt::CheckStateRole:
        if (!d->checkFields.contains(f))
            return QVariant();
        // Any nonzero integer value counts as checked.
        return d->ds->row(row).at(f).toInt() != 0 ? Qt::Checked : Qt::Unchecked;
    default:
        return QVariant();
    }
}

// CheckStateRole writes 1 or 0 converted to the field type; EditRole writes the converted value.
// Both bypass writeCell, so they always signal and emit onRowsChanged. Other roles or fields give
// false.
bool VTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || !d->ds)
        return false;
    const int row = index.row();
    const int f = fieldIndexByColIndex(index.column());
    if (f < 0 || row >= d->ds->recordCount())
        return false;
    const int type = d->ds->field(f).dataType();
    if (role == Qt::CheckStateRole && d->checkFields.contains(f)) {
        const int checked = value.toInt() == Qt::Checked ? 1 : 0;
        d->ds->setFieldValue(row, f, vd::convertValue(checked, type));
        emit dataChanged(index, index, {Qt::CheckStateRole});
        emit onCheckedField(row, index.column());
        emit onRowsChanged();
        return true;
    }
    if (role == Qt::EditRole && d->editFields.contains(f)) {
        d->ds->setFieldValue(row, f, vd::convertValue(value, type));
        // A changed key invalidates the hash tables.
        if (f == d->keyColumn)
            d->keyIndexDirty = true;
        emit dataChanged(index, index, kChangedRoles);
        emit onRowsChanged();
        return true;
    }
    return false;
}

QVariant VTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
    const int f = fieldIndexByColIndex(section);
    if (f < 0)
        return QVariant();
    const VField& field = d->ds->field(f);
    switch (role) {
    case Qt::DisplayRole: {
        const auto caption = d->captions.constFind(field.name());
        if (caption != d->captions.constEnd())
            return caption.value();
        // Precedence: a caption set on the model, then the dataset caption, then the field name.
        return field.caption().isEmpty() ? field.name() : field.caption();
    }
    case Qt::ToolTipRole: {
        const QString tip = d->toolTips.value(field.name());
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case WidthRole:
        return d->columns.at(section).width;
    case DisplayWidthRole:
        return field.displayWidth();
    case FieldNameRole:
        return field.name();
    default:
        return QVariant();
    }
}

bool VTableModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role)
{
    // Only the width of horizontal sections is stored; a non-numeric value or one of zero or less
    // clears it.
    if (orientation != Qt::Horizontal || role != WidthRole || section < 0 || section >= d->columns.size())
        return false;
    bool ok = false;
    const int width = value.toInt(&ok);
    d->columns[section].width = ok && width > 0 ? QVariant(width) : QVariant();
    emit headerDataChanged(Qt::Horizontal, section, section);
    return true;
}

// Check fields and editable fields add their flags to the defaults.
Qt::ItemFlags VTableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    const int f = fieldIndexByColIndex(index.column());
    if (f >= 0 && d->checkFields.contains(f))
        flags |= Qt::ItemIsUserCheckable;
    if (f >= 0 && d->editFields.contains(f))
        flags |= Qt::ItemIsEditable;
    return flags;
}

// Lookup values come from the dataset, not from the row's own cell.
QVariant VTableModel::lookupValue(int row, int fieldIndex) const
{
    return d->ds->lookupFieldValue(row, fieldIndex);
}
