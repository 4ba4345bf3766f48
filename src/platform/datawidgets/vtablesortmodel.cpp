/*
 * Puts a sort and filter proxy over a VTableModel: rows are ordered by VTableModel::SortRole, and
 * top-level rows the owner's row filter rejects are hidden. Dynamic sorting and filtering re-apply
 * both as source rows change. setRowFilter and sort emit onFollowedChanged, so a listener can call
 * followedFields again to learn which fields and sort column the rows now depend on.
 */
#include "datawidgets/vtablesortmodel.h"

#include "datawidgets/vtablemodel.h"

VTableSortModel::VTableSortModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortRole(VTableModel::SortRole);
    setDynamicSortFilter(true);
}

VTableSortModel::~VTableSortModel() = default;

void VTableSortModel::setTableModel(VTableModel* model)
{
    setSourceModel(model);
}

VTableModel* VTableSortModel::tableModel() const
{
    return qobject_cast<VTableModel*>(sourceModel());
}

void VTableSortModel::setRowFilter(const RowFilter& filter, const QStringList& fields)
{
    m_filter = filter;
    m_filterFields = fields;
    invalidateFilter();
    emit onFollowedChanged();
}

bool VTableSortModel::followedFields(QStringList* fields, QVector<int>* columns) const
{
    if (!dynamicSortFilter())
        return true;
    if (m_filter) {
        // A filter with no listed fields may read any field, so false tells the caller to follow
        // every change.
        if (m_filterFields.isEmpty())
            return false;
        *fields += m_filterFields;
    }
    if (sortColumn() >= 0)
        columns->append(sortColumn());
    return true;
}

void VTableSortModel::sort(int column, Qt::SortOrder order)
{
    QSortFilterProxyModel::sort(column, order);
    emit onFollowedChanged();
}

void VTableSortModel::refilter()
{
    invalidateFilter();
}

int VTableSortModel::sourceRow(int row) const
{
    const QModelIndex source = mapToSource(index(row, 0));
    return source.isValid() ? source.row() : -1;
}

bool VTableSortModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (!m_filter || sourceParent.isValid())
        return true;
    const VTableModel* model = tableModel();
    // Without a table model or a dataset, every row passes.
    return !model || !model->dataset() || m_filter(model->dataset(), sourceRow);
}
