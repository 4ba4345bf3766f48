// VCacheItem: searches over the cached rows.
#include "cache/vcacheitem.h"
#include "cache/vcacheitem_p.h"

#include "cache/tupdatedatathrd.h"
#include "cache/vcachemgr.h"
#include "connections/vconnectionmgr.h"
#include "data/vbisect.h"
#include "data/vdataset.h"
#include "data/vlocaldb.h"
#include "framework/vconfig.h"
#include "framework/vcorecontext.h"
#include "framework/vlogging.h"
#include "framework/vnotifier.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSignalBlocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Equal keys of floating-point type: the single-precision constant, as the key order is defined.
const double kKeyTolerance = double(1e-5f);

inline int sign64(qint64 a, qint64 b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Typed comparison of a searched value with a cached one, without copying strings.
struct KeyComparer
{
    int type = vd::dtString;
    QString text;
    qint64 integer = 0;
    double real = 0;
    QVariant raw;

    KeyComparer(const QVariant& value, int dataType) : type(dataType), raw(value)
    {
        switch (type) {
        case vd::dtInteger:
        case vd::dtChar:
        case vd::dtDate:
        case vd::dtTime:
            break;
        case vd::dtFloat:
            real = value.toDouble();
            break;
        case vd::dtInt64:
            integer = value.toLongLong();
            break;
        default:
            text = value.toString();
            break;
        }
    }

    int compare(const QVariant& cached) const
    {
        switch (type) {
        case vd::dtInteger:
        case vd::dtChar:
        case vd::dtDate:
        case vd::dtTime:
            if (raw.userType() == QMetaType::Int && cached.userType() == QMetaType::Int)
                return sign64(*static_cast<const int*>(raw.constData()),
                              *static_cast<const int*>(cached.constData()));
            return vd::compareValues(raw, cached, type);
        case vd::dtFloat: {
            const double diff = real - cached.toDouble();
            if (std::fabs(diff) <= kKeyTolerance)
                return 0;
            return diff < 0 ? -1 : 1;
        }
        case vd::dtInt64:
            if (cached.userType() == QMetaType::LongLong)
                return sign64(integer, *static_cast<const qlonglong*>(cached.constData()));
            return sign64(integer, cached.toLongLong());
        default:
            if (cached.userType() == QMetaType::QString)
                return QString::compare(text, *static_cast<const QString*>(cached.constData()),
                                        Qt::CaseSensitive);
            return QString::compare(text, cached.toString(), Qt::CaseSensitive);
        }
    }
};

} // namespace

// --- look-ups ------------------------------------------------------------------------

bool VCacheItem::isExist(const QString& keyFields, const QList<QVariant>& keyValues, bool bisearch)
{
    const QString who = QStringLiteral("%1.isExist()").arg(QLatin1String(metaObject()->className()));
    readLock(who);
    const int row = d->dataset->locate(keyFields, keyValues, bisearch, -1, -1, Qt::CaseSensitive);
    unlock(who);
    return row >= 0;
}

QVariant VCacheItem::slookup(const QString& keyFields, const QList<QVariant>& keyValues,
                             const QString& resultField, bool bisearch)
{
    const QString who = QStringLiteral("%1.slookup()").arg(QLatin1String(metaObject()->className()));
    readLock(who);
    QVariant value;
    const int row = d->dataset->locate(keyFields, keyValues, bisearch, -1, -1, Qt::CaseSensitive);
    if (row >= 0)
        value = d->dataset->fieldValue(row, resultField);
    unlock(who);
    return value;
}

QMap<QString, QVariant> VCacheItem::mlookup(const QString& keyFields, const QList<QVariant>& keyValues,
                                            const QString& resultFields, bool bisearch)
{
    const QString who = QStringLiteral("%1.mlookup()").arg(QLatin1String(metaObject()->className()));
    QMap<QString, QVariant> values;
    readLock(who);
    const int row = d->dataset->locate(keyFields, keyValues, bisearch, -1, -1, Qt::CaseSensitive);
    if (row >= 0) {
        if (resultFields.isEmpty()) {
            for (int i = 0; i < d->dataset->fieldCount(); ++i)
                values.insert(d->dataset->field(i).name(), d->dataset->fieldValue(row, i));
        } else {
            const QStringList names = resultFields.split(QLatin1Char(';'));
            for (const QString& name : names)
                values.insert(name, d->dataset->fieldValue(row, name));
        }
    }
    unlock(who);
    return values;
}

bool VCacheItem::copyCacheData(VDataset* dest, const QString& fields)
{
    if (!dest)
        return false;
    const QString who = QStringLiteral("%1.copyCacheData()").arg(QLatin1String(metaObject()->className()));
    readLock(who);
    const int rows = d->dataset->recordCount();
    if (rows == 0) {
        unlock(who);
        return true;
    }
    QVector<QPair<int, int>> pairs; // cached column -> dest column
    if (fields.isEmpty()) {
        for (int i = 0; i < d->dataset->fieldCount(); ++i) {
            const int target = dest->fieldIndex(d->dataset->field(i).name());
            if (target >= 0)
                pairs.append({i, target});
        }
    } else {
        const QStringList names = fields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString& name : names) {
            const int source = d->dataset->fieldIndex(name);
            const int target = dest->fieldIndex(name);
            if (source >= 0 && target >= 0)
                pairs.append({source, target});
        }
    }
    if (pairs.isEmpty()) {
        unlock(who);
        qCCritical(lcCache).noquote()
            << QStringLiteral("复制动态缓存[%1]数据时,字段列表无效:%2").arg(d->name, fields);
        return false;
    }
    dest->reserveRows(dest->recordCount() + rows);
    for (int r = 0; r < rows; ++r) {
        const VDataset::Row& source = d->dataset->row(r);
        const int target = dest->append();
        for (const auto& pair : qAsConst(pairs))
            dest->setFieldValue(target, pair.second, source.value(pair.first));
    }
    unlock(who);
    return true;
}

namespace {

// The text of a cell holding a string, read without the out-of-line QVariant accessors; null
// for any other type.
inline const QString* cellText(const QVariant& cell)
{
    const QVariant::Private& p = cell.data_ptr();
    if (p.type != QMetaType::QString)
        return nullptr;
    return static_cast<const QString*>(p.is_shared ? p.data.shared->ptr : &p.data.ptr);
}

// Code-unit order, as QString::compare(Qt::CaseSensitive), inline for short keys.
inline int compareText(const QChar* a, int na, const QString& b)
{
    const QChar* pb = b.constData();
    const int nb = b.size();
    const int n = na < nb ? na : nb;
    for (int i = 0; i < n; ++i) {
        const ushort ca = a[i].unicode();
        const ushort cb = pb[i].unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

// The row's header and its first cells, fetched without waiting for them. A row is one pointer
// to its shared block.
inline void prefetchRow(const VDataset::Row& row)
{
    static_assert(sizeof(VDataset::Row) == sizeof(void*), "a row is a pointer to its block");
    __builtin_prefetch(*reinterpret_cast<const void* const*>(&row));
}

// The text of a key cell that halving will read next: its characters fetched without waiting
// (a short key's characters share the line of its header). The row's block must be fetched.
inline void prefetchKey(const VDataset::Row& row, int column)
{
    if (const QString* text = cellText(row.at(column)))
        __builtin_prefetch(*reinterpret_cast<const void* const*>(text));
}

// Halving over rows sorted by a text column, for a text key.
bool findText(const VDataset::Row* rows, int n, int column, const QString& key, int* pos)
{
    const QChar* keyChars = key.constData();
    const int keySize = key.size();
    // A step reads a row's block, then its key's characters: two waits in a chain. The rows of
    // the step after next and the keys of the next step (whose rows were fetched one step ago)
    // are fetched while this one is compared, so a step seldom waits at all.
    const auto prefetchAhead = [rows, column](int lo, int mid, int hi) {
        if (mid > lo) {
            const int next = lo + (mid - 1 - lo) / 2;
            prefetchKey(rows[next], column);
            if (next > lo)
                prefetchRow(rows[lo + (next - 1 - lo) / 2]);
            if (next < mid - 1)
                prefetchRow(rows[next + 1 + (mid - 1 - next - 1) / 2]);
        }
        if (mid < hi) {
            const int next = mid + 1 + (hi - mid - 1) / 2;
            prefetchKey(rows[next], column);
            if (next > mid + 1)
                prefetchRow(rows[mid + 1 + (next - 1 - mid - 1) / 2]);
            if (next < hi)
                prefetchRow(rows[next + 1 + (hi - next - 1) / 2]);
        }
    };
    const auto compareAt = [&](int mid) {
        const QVariant& cell = rows[mid].at(column);
        const QString* cached = cellText(cell);
        return cached ? compareText(keyChars, keySize, *cached)
                      : QString::compare(key, cell.toString(), Qt::CaseSensitive);
    };
    return vd::bisect(0, n - 1, compareAt, pos, prefetchAhead) >= 0;
}

// Searches that must meet the same rows before their key texts are mirrored: taking the mirror
// reads every row once, which only pays when many searches follow. A merge that changes the rows
// between its searches never takes one.
constexpr int kMirrorMinSearches = 64;

// The mirrored key texts of the rows, taken once enough searches met the same rows; empty while
// there is none (the rows are searched directly).
QVector<QString> mirroredKeys(KeyMirror& m, const VDataset* ds, const VDataset::Row* rows, int n, int column)
{
    const quint64 rowsRevision = ds->rowsRevision();
    const quint64 columnRevision = ds->columnRevision(column);
    QMutexLocker lock(&m.mutex);
    if (m.dataset != ds || m.column != column || m.rowsRevision != rowsRevision ||
        m.columnRevision != columnRevision) {
        m.dataset = ds;
        m.column = column;
        m.rowsRevision = rowsRevision;
        m.columnRevision = columnRevision;
        m.built = false;
        m.keys = QVector<QString>();
        m.searches = 0;
    }
    if (m.built)
        return m.keys;
    if (++m.searches < std::max(kMirrorMinSearches, n / 16))
        return QVector<QString>();
    QVector<QString> keys;
    keys.reserve(n);
    for (int i = 0; i < n; ++i) {
        const QVariant& cell = rows[i].at(column);
        const QString* text = cellText(cell);
        keys.append(text ? *text : cell.toString());
    }
    m.keys = keys;
    m.built = true;
    return keys;
}

} // namespace

bool VCacheItem::findPos(const QString& field, const QVariant& value, int* pos) const
{
    const VDataset* ds = d->dataset;
    const int n = ds->recordCount();
    if (n == 0) {
        *pos = 0;
        return false;
    }
    const int column = ds->fieldIndex(field);
    if (column < 0) {
        *pos = -1;
        return false;
    }
    const int type = ds->field(column).dataType();
    const bool textKey = type != vd::dtInteger && type != vd::dtChar && type != vd::dtDate &&
                         type != vd::dtTime && type != vd::dtFloat && type != vd::dtInt64;
    // Rows live in one array: halving reads them through a pointer, and text keys searched by
    // text (the common case) are compared inline, without a copy of the searched value. Cells
    // of another type take the general comparison.
    const VDataset::Row* rows = &ds->row(0);
    const bool contiguous = &ds->row(n - 1) == rows + (n - 1);
    const QString* keyText = textKey && contiguous && d->supportBisearch ? cellText(value) : nullptr;
    if (keyText) {
        const QVector<QString> keys = mirroredKeys(d->keyMirror, ds, rows, n, column);
        if (keys.isEmpty())
            return findText(rows, n, column, *keyText, pos);
        // The same code-unit order as the rows' own comparison.
        const auto it = std::lower_bound(keys.cbegin(), keys.cend(), *keyText);
        *pos = int(it - keys.cbegin());
        return it != keys.cend() && *it == *keyText;
    }
    const KeyComparer cmp(value, type);
    if (!d->supportBisearch) {
        // Rows in arrival order: halving would miss keys; new rows go to the end.
        for (int i = 0; i < n; ++i) {
            if (cmp.compare(ds->row(i).at(column)) == 0) {
                *pos = i;
                return true;
            }
        }
        *pos = n;
        return false;
    }
    return vd::bisect(
               0, n - 1, [&](int mid) { return cmp.compare(ds->row(mid).at(column)); }, pos) >= 0;
}
