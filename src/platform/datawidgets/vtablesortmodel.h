#pragma once
#include "datawidgets/vdwglobal.h"

#include <QSortFilterProxyModel>
#include <QStringList>

#include <functional>

class VDataset;
class VTableModel;

// Sorts and filters the rows of a VTableModel for a view: columns are sorted by the model's
// SortRole (numbers as numbers, codes and texts as text), and an owner's row filter hides rows.
// Both follow the rows as they change; the columns are the model's own, in its order.
class VDW_EXPORT VTableSortModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_DISABLE_COPY(VTableSortModel)
public:
    // A row of the source dataset is shown when the filter answers true.
    using RowFilter = std::function<bool(const VDataset* dataset, int row)>;

    explicit VTableSortModel(QObject* parent = nullptr);
    ~VTableSortModel() override;

    void setTableModel(VTableModel* model);
    VTableModel* tableModel() const;
    // Replaces the filter (none: every row) and applies it at once. fields: those the filter
    // reads, so that a view over this model need not hear of other changes off screen (none
    // given: it may read any).
    void setRowFilter(const RowFilter& filter, const QStringList& fields = QStringList());
    // What the rows' order and filter depend on: the fields and columns whose changes must
    // reach this model from every row; false when that cannot be told (any change may).
    bool followedFields(QStringList* fields, QVector<int>* columns) const;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Applies the filter again after a setting it reads changed.
    void refilter();
    // Source row of a view row, -1 when out of range.
    int sourceRow(int row) const;

signals:
    // The fields or columns the order and filter depend on changed.
    void onFollowedChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    RowFilter m_filter;
    QStringList m_filterFields;
};
