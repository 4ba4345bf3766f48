#pragma once
#include "vdwglobal.h"

#include <QTableView>

class QAbstractButton;
class VTableModel;

// The data table: a compact, row-selecting table view whose column widths follow the model's
// header data (VTableModel::WidthRole, else the field's display width). The corner button
// (top left) is exposed so that a layout manager can put its menu there.
class VDW_EXPORT VTableView : public QTableView
{
    Q_OBJECT
    Q_DISABLE_COPY(VTableView)
public:
    explicit VTableView(QWidget* parent = nullptr);
    ~VTableView() override;

    void setModel(QAbstractItemModel* model) override;
    // The model when it is a VTableModel, else null.
    VTableModel* tableModel() const;
    QAbstractButton* cornerButton() const;

    // Sets every column's width from the header data; columns without a stored width get
    // their field's display width in characters of the view's font (at least the caption's).
    void applyColumnWidths();
    // Width in pixels of a field display width given in characters.
    int widthForChars(int chars) const;

signals:
    void onCornerButtonClicked();

private:
    void applyColumnWidth(int column);
    class Private;
    Private* d;
};
