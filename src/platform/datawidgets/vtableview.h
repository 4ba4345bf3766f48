#pragma once
#include "datawidgets/vdwglobal.h"

#include <QTableView>
#include <memory>

class QAbstractButton;
class VTableModel;

// The data table: a compact, row-selecting table view whose column widths follow the model's
// header data (VTableModel::WidthRole, else the field's display width, widened to the texts
// shown while the user has not sized the column). The corner button (top left) is exposed so
// that a layout manager can put its menu there. The model may be a VTableModel or a proxy over
// one (VTableSortModel). Rows that come, go or move keep the row under the mouse, else the
// current row, where it is on the screen; where they cannot (every row fits), a click of the
// pointer that has not moved still goes to the row it was on.
//
// Live rows: the view tells the VTableModel under it which rows it shows and which fields its
// proxies' order and filter read (VTableModel::setWatch), so that changes off screen cost
// nothing; a changed range repaints only the part of it on screen, and a changed value never
// resizes a column.
class VDW_EXPORT VTableView : public QTableView
{
    Q_OBJECT
    Q_DISABLE_COPY(VTableView)
public:
    explicit VTableView(QWidget* parent = nullptr);
    ~VTableView() override;

    void setModel(QAbstractItemModel* model) override;
    // The VTableModel shown, directly or through proxies; else null.
    VTableModel* tableModel() const;
    // Sorting by a click on a column header (with the sort arrow); starts unsorted.
    void setSortable(bool on);
    // True while the mouse is over the rows.
    bool isMouseOver() const;

    // The rows shown (all, or the selected ones) as text: the header captions, then one line per
    // row, the visible columns in their order separated by sep, as the cells show them. csv
    // quotes fields as comma-separated values need.
    QString rowsText(bool selectedOnly, QChar sep, bool csv = false) const;
    // Copies the selected rows (tab-separated, with the captions) to the clipboard.
    void copySelection();
    // Writes the rows shown to a UTF-8 comma-separated file; false with the reason in error.
    bool exportCsv(const QString& path, QString* error = nullptr) const;
    QAbstractButton* cornerButton() const;

    // Sets every column's width from the header data; columns without a stored width get
    // their field's display width in characters of the view's font (at least the caption's).
    void applyColumnWidths();
    // Width in pixels of a field display width given in characters.
    int widthForChars(int chars) const;

signals:
    void onCornerButtonClicked();

protected slots:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QVector<int>& roles = QVector<int>()) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Ctrl+C copies the selected rows, not one cell.
    void keyPressEvent(QKeyEvent* event) override;
    // Rows that moved under a pointer standing still (all rows fit, nothing to scroll): a click
    // there goes to the row the pointer was on.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void applyColumnWidth(int column);
    void fitColumns();
    void captureAnchor();
    void restoreAnchor();
    // Tells the table model what this view shows now.
    void updateWatch();
    QPoint aimedPosition(const QMouseEvent* event);
    class Private;
    std::unique_ptr<Private> const d;
};
