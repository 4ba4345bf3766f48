#pragma once
#include "datawidgets/vdwglobal.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <functional>
#include <memory>

class VDataset;
class VDataDict;
class VField;
class VTableModelPrivate;
struct VTableModelChange;

// A table over the rows of a VDataset. The view columns are chosen by field name and may be a
// subset of the dataset's fields in any order; rows are the dataset's rows. Floating-point
// fields are shown with their decimals and thousands grouping, dictionary fields as their
// texts, look-up fields through their look-up. Fields with a colour rule are drawn in the up
// or down colour by comparing them with zero or with a base field of the same row.
//
// Live data: applyChanges() takes a batch of keyed row changes and reports it to the views in
// blocks (one dataChanged per run of adjacent rows, inserts and removals as row ranges). Views
// that say what they show (setWatch) hear less: once a frame, one dataChanged per row on screen
// whose cells changed, spanning those cells; changes of rows off screen are not signalled unless
// a field the view follows changed (a sort column, a row filter's field), and those at once.
// onRowsChanged() tells every other listener that cells changed, once a batch.
class VDW_EXPORT VTableModel : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY(VTableModel)
    Q_PROPERTY(QColor upColor READ upColor WRITE setUpColor)
    Q_PROPERTY(QColor downColor READ downColor WRITE setDownColor)
    Q_PROPERTY(QString keyField READ keyField)
public:
    // Header data roles read by the table layout code.
    enum HeaderRole {
        WidthRole = Qt::UserRole + 5,        // column width in pixels (int), stored by setHeaderData
        DisplayWidthRole = Qt::UserRole + 6, // the field's display width in characters
        FieldNameRole = Qt::UserRole + 9,    // the field shown in the column
    };
    // Cell data role: the value a column is sorted by (numbers as numbers, codes and texts as
    // the text shown).
    enum CellRole {
        SortRole = Qt::UserRole + 10,
    };
    // A computed cell: the value of a field from the other fields of its row.
    using CalcFunction = std::function<QVariant(const VDataset* dataset, int row)>;

    // One keyed change of a row. 'A' and 'U' write `values` into the row with that key (the
    // row is added when there is none); 'D' removes it.
    struct RowChange
    {
        char action = 'U';
        QVariant key;
        QVariantMap values;
    };

    // A field value for applyRowUpdates: the dataset's field index and the value, already of
    // the field's type.
    struct CellValue
    {
        int field = -1;
        QVariant value;
    };
    // A change whose values were resolved to fields beforehand (on another thread, say), so
    // that applying it does no name look-ups.
    struct RowUpdate
    {
        char action = 'U';
        QVariant key;
        QVector<CellValue> cells;
    };

    explicit VTableModel(QObject* parent = nullptr);
    ~VTableModel() override;

    VDataset* dataset() const;
    // Shows another dataset with its default columns. owned: the model deletes it.
    void setDataset(VDataset* dataset, bool owned = false);
    VDataDict* dataDict() const;
    void setDataDict(VDataDict* dict);

    // View columns.
    // Adds the field as a view column at index (appended when index is out of range); answers
    // the column, or -1 for a field the dataset does not have.
    int addViewColumn(const QString& fieldName, int index = -1);
    bool removeViewColumn(int column);
    // Adds a field to the dataset (a look-up field: security names beside codes, say) and shows
    // it at column (-1: last); answers the column, -1 without a dataset or for a name in use.
    int addLookupField(const VField& field, int column = -1);
    void clearColumns();
    // Shows exactly these fields in this order, each with its width in pixels (none when absent
    // or not above 0), in one reset; unknown names are skipped. Answers the number of columns.
    int setViewColumns(const QStringList& fieldNames, const QVector<int>& widths = QVector<int>());
    // The default columns: the dataset's fields in order, only the visible ones when visibleOnly.
    void resetColumns(bool visibleOnly = true);
    QString fieldNameByColIndex(int column) const;
    int colIndexByFieldName(const QString& fieldName) const;
    // Index of the column's field in the dataset, -1 when out of range.
    int fieldIndexByColIndex(int column) const;
    QStringList viewColumns() const;

    // Colours.
    QColor upColor() const;
    void setUpColor(const QColor& color);
    QColor downColor() const;
    void setDownColor(const QColor& color);
    // Colours field against baseField in the same row (against zero when baseField is empty).
    void setColorRule(const QString& field, const QString& baseField = QString());
    void clearColorRules();
    // Rows whose field holds value (compared as text) are drawn in color; columns with a colour
    // rule keep theirs. An invalid colour removes the entry.
    void setRowColor(const QString& field, const QString& value, const QColor& color);
    // A value of a field shown as this text (before any dictionary).
    void setValueText(const QString& field, const QString& value, const QString& text);

    // Display of figures. A ratio field is shown as a percentage: its value times scale with
    // decimals and a '%' (scale 100 for a fraction, 1 for a field that holds percents already).
    void setPercentField(const QString& field, double scale = 100.0, int decimals = 2);
    // The header caption and tooltip of a field's column (its own caption when none is set).
    void setHeaderCaption(const QString& field, const QString& caption);
    void setHeaderToolTip(const QString& field, const QString& text);
    // Makes a field (normally a look-up field added for it) computed by fn; its cells are
    // drawn again when one of the fields in dependsOn changes. refreshField redraws it.
    void setCalcField(const QString& field, const CalcFunction& fn, const QStringList& dependsOn);
    void refreshField(const QString& field);

    // Editing: check fields show a check box the user can toggle; editable fields accept text.
    void setCheckField(const QString& field, bool on = true);
    void setFieldEditable(const QString& field, bool on = true);

    // Live data. The key field identifies rows in change batches; sorted: rows are kept in
    // ascending key order (new rows go to their place), otherwise new rows are appended.
    QString keyField() const;
    bool keySorted() const;
    void setKeyField(const QString& field, bool sorted = true);
    // Row of a key, -1 when none.
    int findRow(const QVariant& key) const;
    // Applies one batch in order; false without a key field. Unknown fields in values are
    // skipped; a delete of an absent key and an unchanged value are no-ops.
    bool applyChanges(const QVector<RowChange>& changes);
    // The same for resolved changes; cells of unknown fields are skipped.
    bool applyRowUpdates(const QVector<RowUpdate>& updates);
    // Tells the views that every row of the dataset may have changed (after outside edits).
    void refresh();

    // What one view needs to hear of changed cells. rows: the model rows it shows (ranges of
    // first and last); fields and columns: those whose change in any row matters to it (a sort
    // column, the fields a row filter reads); everything: every change, at once (a view that
    // cannot tell). While at least one view watches and none wants everything, changes of rows
    // no view shows and of fields none follows are not signalled, and changes on screen are
    // signalled once a frame. Without watches, every change is signalled at once.
    struct Watch
    {
        QVector<QPair<int, int>> rows;
        QStringList fields;
        QVector<int> columns;
        bool everything = false;
    };
    void setWatch(const QObject* view, const Watch& watch);
    void removeWatch(const QObject* view);
    // Signals now the changes on screen that wait for the next frame.
    void flushChanges();

    // The formatted text of a cell, as shown.
    QString displayText(int row, int column) const;
    // The value of a field in a row as the views see it: computed and look-up fields resolved.
    QVariant fieldValue(int row, int fieldIndex) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // A check field was toggled through setData (by the user or code).
    void onCheckedField(int row, int column);
    // Cells changed through applyChanges, applyRowUpdates or setData, shown or not: once a batch.
    void onRowsChanged();

protected:
    // Value of a look-up field (kind 1) in a row; by default the dataset resolves it.
    virtual QVariant lookupValue(int row, int fieldIndex) const;

private:
    bool applyBatch(const QVector<VTableModelChange>& changes);
    std::unique_ptr<VTableModelPrivate> const d;
};

Q_DECLARE_TYPEINFO(VTableModel::RowChange, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(VTableModel::CellValue, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(VTableModel::RowUpdate, Q_MOVABLE_TYPE);
