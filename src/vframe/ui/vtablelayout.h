#pragma once
#include "widgets/vdialog.h"

#include <QModelIndex>
#include <memory>

class QCheckBox;
class QPushButton;
class VDataset;
class VTableModel;
class VTableView;
class VTableLayoutPrivate;

// The table layout settings dialog: one row per column (shown, field, caption, width, cannot be
// hidden), ordered by moving rows up and down. Accepting it yields a layout text.
class VFRAME_EXPORT VTableLayout : public VDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(VTableLayout)
public:
    explicit VTableLayout(QWidget* parent = nullptr);
    ~VTableLayout() override;

    // Lists the table's columns in display order, then the dataset's other configurable fields.
    void fillTable(const VTableView* view, int scale);
    // The layout chosen by the last accept.
    QString layoutText() const;
    // The rows: fields "check", "fieldname", "displaywidth", "caption", "nothide".
    VDataset* dataset() const;
    VTableView* table() const;

protected slots:
    void tableCurrentRowChanged(const QModelIndex& current, const QModelIndex& previous);
    void afterCheckedField(int nRow, int nCol);
    void on_chkboxAll_clicked(bool checked);
    void on_btnMoveUp_clicked();
    void on_btnMoveDown_clicked();
    void on_btnOk_clicked();
    void on_btnCancel_clicked();

private:
    void moveCurrentRow(int step);
    void updateMoveButtons();
    std::unique_ptr<VTableLayoutPrivate> const d;
};
