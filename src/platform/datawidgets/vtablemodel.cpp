#include "vtablemodel.h"

#include "vdatadict.h"
#include "vdataset.h"

#include <QHash>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Profits are compared with this tolerance: a rounding residue is neither up nor down.
constexpr double kSignTolerance = 0.00000001;

struct Column
{
    int field = -1;
    QVariant width;
};

struct PendingRow
{
    QVariant key;
    VDataset::Row values;
};

const QVector<int> kChangedRoles = {Qt::DisplayRole, Qt::EditRole, Qt::ForegroundRole};

bool isNumericType(int type)
{
    return type == vd::dtInteger || type == vd::dtFloat || type == vd::dtInt64;
}

QString formatTimeValue(qlonglong value)
{
    QString s = QString::number(value);
    // Six digits are HHMMSS, longer values HHMMSSmmm; the hour may have lost its leading zero.
    s = s.rightJustified(s.size() <= 6 ? 6 : 9, QLatin1Char('0'));
    return s.left(2) + QLatin1Char(':') + s.mid(2, 2) + QLatin1Char(':') + s.mid(4, 2);
}

QString formatDateValue(qlonglong value)
{
    const QString s = QString::number(value);
    if (s.size() != 8)
        return s;
    return s.left(4) + QLatin1Char('-') + s.mid(4, 2) + QLatin1Char('-') + s.mid(6, 2);
}

} // namespace

class VTableModelPrivate
{
public:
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
    int keyColumn = -1;
    bool sorted = true;
    QHash<QString, int> fieldIndex;
    // Key text -> row for unsorted rows, rebuilt after rows move.
    mutable QHash<QString, int> keyIndex;
    mutable bool keyIndexDirty = true;
    // Field -> view columns whose text or colour follows that field.
    QVector<QVector<int>> dependents;
    bool dependentsDirty = true;
    QLocale numbers = QLocale(QLocale::English, QLocale::UnitedStates);

    int fieldCount() const { return ds ? ds->fieldCount() : 0; }
    int keyType() const { return ds->field(keyColumn).dataType(); }

    void indexFields()
    {
        fieldIndex.clear();
        for (int i = 0; i < fieldCount(); ++i)
            fieldIndex.insert(ds->field(i).name(), i);
        keyColumn = keyField.isEmpty() ? -1 : fieldIndex.value(keyField, -1);
        keyIndexDirty = true;
        dependentsDirty = true;
    }

    void defaultColumns(bool visibleOnly)
    {
        columns.clear();
        for (int i = 0; i < fieldCount(); ++i) {
            if (!visibleOnly || ds->field(i).visible())
                columns.append(Column{i, QVariant()});
        }
        dependentsDirty = true;
    }

    void buildDependents()
    {
        if (!dependentsDirty)
            return;
        dependents = QVector<QVector<int>>(fieldCount());
        auto mark = [this](int field, int column) {
            if (field >= 0 && field < dependents.size() && !dependents[field].contains(column))
                dependents[field].append(column);
        };
        for (int c = 0; c < columns.size(); ++c) {
            const int f = columns.at(c).field;
            mark(f, c);
            const int base = colorBase.value(f, -1);
            if (colorBase.contains(f))
                mark(base, c);
            const VField& field = ds->field(f);
            if (field.kind() == vd::fkLookup) {
                const QStringList keys = field.keyFields().split(QLatin1Char(';'), Qt::SkipEmptyParts);
                for (const QString& k : keys)
                    mark(fieldIndex.value(k, -1), c);
            }
        }
        dependentsDirty = false;
    }

    // Sorted rows: halving search; pos receives the insertion position when not found.
    int findSorted(const QVariant& key, int* pos) const
    {
        const int type = keyType();
        int lo = 0;
        int hi = ds->recordCount() - 1;
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            const int c = vd::compareValues(ds->row(mid).at(keyColumn), key, type);
            if (c == 0) {
                if (pos)
                    *pos = mid;
                return mid;
            }
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        if (pos)
            *pos = lo;
        return -1;
    }

    int findUnsorted(const QVariant& key) const
    {
        if (keyIndexDirty) {
            keyIndex.clear();
            keyIndex.reserve(ds->recordCount());
            for (int r = 0; r < ds->recordCount(); ++r)
                keyIndex.insert(ds->row(r).at(keyColumn).toString(), r);
            keyIndexDirty = false;
        }
        return keyIndex.value(key.toString(), -1);
    }

    int find(const QVariant& key, int* pos = nullptr) const
    {
        if (sorted)
            return findSorted(key, pos);
        if (pos)
            *pos = ds->recordCount();
        return findUnsorted(key);
    }

    // Writes the changed values into a row; answers the span of view columns that changed.
    void writeValues(VDataset::Row& row, const QVariantMap& values, int* left, int* right) const
    {
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            const int f = fieldIndex.value(it.key(), -1);
            if (f < 0 || f == keyColumn)
                continue;
            QVariant value = vd::convertValue(it.value(), ds->field(f).dataType());
            if (row.at(f) == value)
                continue;
            row[f] = std::move(value);
            if (left) {
                for (int c : dependents.at(f)) {
                    *left = std::min(*left, c);
                    *right = std::max(*right, c);
                }
            }
        }
    }
};

VTableModel::VTableModel(QObject* parent) : QAbstractTableModel(parent), d(new VTableModelPrivate) {}

VTableModel::~VTableModel()
{
    if (d->owned)
        delete d->ds;
    delete d;
}

VDataset* VTableModel::dataset() const
{
    return d->ds;
}

void VTableModel::setDataset(VDataset* dataset, bool owned)
{
    beginResetModel();
    if (d->owned && d->ds != dataset)
        delete d->ds;
    d->ds = dataset;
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
    beginInsertColumns(QModelIndex(), index, index);
    d->columns.insert(index, Column{f, QVariant()});
    d->dependentsDirty = true;
    endInsertColumns();
    return index;
}

bool VTableModel::removeViewColumn(int column)
{
    if (column < 0 || column >= d->columns.size())
        return false;
    beginRemoveColumns(QModelIndex(), column, column);
    d->columns.remove(column);
    d->dependentsDirty = true;
    endRemoveColumns();
    return true;
}

void VTableModel::clearColumns()
{
    if (d->columns.isEmpty())
        return;
    beginRemoveColumns(QModelIndex(), 0, d->columns.size() - 1);
    d->columns.clear();
    d->dependentsDirty = true;
    endRemoveColumns();
}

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

void VTableModel::setKeyField(const QString& field, bool sorted)
{
    d->keyField = field;
    d->sorted = sorted;
    d->keyColumn = field.isEmpty() ? -1 : d->fieldIndex.value(field, -1);
    d->keyIndexDirty = true;
}

int VTableModel::findRow(const QVariant& key) const
{
    if (!d->ds || d->keyColumn < 0)
        return -1;
    return d->find(vd::convertValue(key, d->keyType()));
}

bool VTableModel::applyChanges(const QVector<RowChange>& changes)
{
    if (!d->ds || d->keyColumn < 0)
        return false;
    d->buildDependents();
    const int keyType = d->keyType();
    const int fieldCount = d->fieldCount();

    // Consecutive changes of one kind (deletes, or adds and updates) are applied together, so
    // the batch keeps its order while each run becomes a few block signals.
    int i = 0;
    while (i < changes.size()) {
        const bool removing = changes.at(i).action == 'D';
        int end = i;
        while (end < changes.size() && (changes.at(end).action == 'D') == removing)
            ++end;

        if (removing) {
            QVector<int> rows;
            for (int k = i; k < end; ++k) {
                const int row = d->find(vd::convertValue(changes.at(k).key, keyType));
                if (row >= 0)
                    rows.append(row);
            }
            std::sort(rows.begin(), rows.end(), std::greater<int>());
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
            int k = 0;
            while (k < rows.size()) {
                int last = k;
                while (last + 1 < rows.size() && rows.at(last + 1) == rows.at(last) - 1)
                    ++last;
                const int first = rows.at(last);
                const int lastRow = rows.at(k);
                beginRemoveRows(QModelIndex(), first, lastRow);
                for (int r = lastRow; r >= first; --r)
                    d->ds->remove(r);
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
            for (int k = i; k < end; ++k) {
                const RowChange& change = changes.at(k);
                const QVariant key = vd::convertValue(change.key, keyType);
                if (!key.isValid() || key.isNull())
                    continue;
                const int row = d->find(key);
                if (row >= 0) {
                    int left = std::numeric_limits<int>::max();
                    int right = -1;
                    d->writeValues(*d->ds->editRow(row), change.values, &left, &right);
                    if (right >= 0)
                        touched.append(Touched{row, left, right});
                    continue;
                }
                const QString keyText = key.toString();
                int p = pendingByKey.value(keyText, -1);
                if (p < 0) {
                    PendingRow added;
                    added.key = key;
                    added.values.resize(fieldCount);
                    for (int f = 0; f < fieldCount; ++f)
                        added.values[f] = d->ds->field(f).defaultValue();
                    added.values[d->keyColumn] = key;
                    p = pending.size();
                    pending.append(std::move(added));
                    pendingByKey.insert(keyText, p);
                }
                d->writeValues(pending[p].values, change.values, nullptr, nullptr);
            }

            if (!touched.isEmpty()) {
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

            if (!pending.isEmpty()) {
                if (!d->sorted) {
                    const int first = d->ds->recordCount();
                    beginInsertRows(QModelIndex(), first, first + pending.size() - 1);
                    for (PendingRow& p : pending)
                        d->ds->append(std::move(p.values));
                    d->keyIndexDirty = true;
                    endInsertRows();
                } else {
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
    return true;
}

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
    if (field.kind() == vd::fkLookup)
        return lookupValue(row, f).toString();
    const QVariant& v = d->ds->row(row).at(f);
    if (!v.isValid() || v.isNull())
        return QString();
    if (d->dict && !field.dictItem().isEmpty()) {
        const QString code = v.toString();
        const QString text = d->dict->text(field.dictItem(), code);
        return text.isEmpty() ? code : text;
    }
    switch (field.dataType()) {
    case vd::dtFloat: {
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

int VTableModel::rowCount(const QModelIndex& parent) const
{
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
        if (d->checkFields.contains(f))
            return QVariant();
        return displayText(row, index.column());
    case Qt::EditRole:
        if (d->ds->field(f).kind() == vd::fkLookup)
            return lookupValue(row, f);
        return d->ds->row(row).at(f);
    case Qt::TextAlignmentRole: {
        const VField& field = d->ds->field(f);
        const bool number = isNumericType(field.dataType()) && field.kind() != vd::fkLookup &&
                            (!d->dict || field.dictItem().isEmpty());
        return int((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    case Qt::ForegroundRole: {
        const auto rule = d->colorBase.constFind(f);
        if (rule == d->colorBase.constEnd())
            return QVariant();
        const VDataset::Row& r = d->ds->row(row);
        const double value = r.at(f).toDouble();
        const double base = rule.value() >= 0 ? r.at(rule.value()).toDouble() : 0.0;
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
        return d->ds->row(row).at(f).toInt() != 0 ? Qt::Checked : Qt::Unchecked;
    default:
        return QVariant();
    }
}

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
        return true;
    }
    if (role == Qt::EditRole && d->editFields.contains(f)) {
        d->ds->setFieldValue(row, f, vd::convertValue(value, type));
        emit dataChanged(index, index, kChangedRoles);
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
    case Qt::DisplayRole:
        return field.caption().isEmpty() ? field.name() : field.caption();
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
    if (orientation != Qt::Horizontal || role != WidthRole || section < 0 || section >= d->columns.size())
        return false;
    bool ok = false;
    const int width = value.toInt(&ok);
    d->columns[section].width = ok && width > 0 ? QVariant(width) : QVariant();
    emit headerDataChanged(Qt::Horizontal, section, section);
    return true;
}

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

QVariant VTableModel::lookupValue(int row, int fieldIndex) const
{
    return d->ds->lookupFieldValue(row, fieldIndex);
}
