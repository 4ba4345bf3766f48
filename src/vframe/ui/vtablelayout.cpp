/*
 * Lets the user edit a table's column layout as rows of a private dataset shown through a table
 * model. fillTable copies the view's columns in display order, adds the dataset's other
 * configurable fields unticked after them, and resets the model onto those rows. The user ticks
 * rows, edits widths and moves rows up and down, while afterCheckedField and the select-all box
 * keep columns that have a delegate ticked. On OK the ticked rows become a text of field=width
 * entries behind a scale prefix, which layoutText returns after accept. fillTable must run before
 * exec, because the rows and the model columns are set only there.
 */
#include "ui/vtablelayout.h"

#include "data/vdataset.h"
#include "datawidgets/vdisplaydelegate.h"
#include "datawidgets/vinfobar.h"
#include "datawidgets/vtablemodel.h"
#include "datawidgets/vtableview.h"
#include "ui/vtablemgr.h"
#include "widgets/vmsgdlg.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtMath>

namespace {

const QString kCheck = QStringLiteral("check");
const QString kFieldName = QStringLiteral("fieldname");
const QString kDisplayWidth = QStringLiteral("displaywidth");
const QString kCaption = QStringLiteral("caption");
const QString kNotHide = QStringLiteral("nothide");
// Appended to the caption of each column that has an item delegate, the same columns whose row
// gets nothide 1.
const QString kRequired = QStringLiteral(" (必选)");

// Buttons are not auto-default, so Return in the table triggers only the OK button, which the
// constructor makes the default.
QPushButton* makeButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setMinimumWidth(75);
    button->setAutoDefault(false);
    return button;
}

} // namespace

class VTableLayoutPrivate
{
public:
    VDataset* ds = nullptr;
    VTableModel* model = nullptr;
    VTableView* table = nullptr;
    VDisplayDelegate* notHideDelegate = nullptr;
    QCheckBox* all = nullptr;
    QPushButton* up = nullptr;
    QPushButton* down = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    // Font scale passed to fillTable; on_btnOk_clicked writes it as the two-digit prefix of the
    // layout text.
    int scale = 0;
    // Result of the last accepted run; each fillTable clears it, so a cancelled run leaves it
    // empty.
    QString text;
    // Set while code itself changes ticks, so afterCheckedField ignores those changes.
    bool rechecking = false;
};

VTableLayout::VTableLayout(QWidget* parent) : VDialog(parent), d(new VTableLayoutPrivate)
{
    setObjectName(QStringLiteral("VTableLayout"));
    setWindowTitle(QStringLiteral("表格布局设置"));
    setAllowResize(true);

    d->ds = new VDataset(this);
    d->ds->addField(kCheck, QStringLiteral("显示"), vd::dtInteger, 1, 4);
    d->ds->addField(kFieldName, QStringLiteral("列名"), vd::dtString, 32, 12);
    d->ds->addField(kDisplayWidth, QStringLiteral("显示宽度"), vd::dtInteger, 6, 8);
    d->ds->addField(kCaption, QStringLiteral("标题"), vd::dtString, 64, 16);
    d->ds->addField(kNotHide, QStringLiteral("不能隐藏"), vd::dtInteger, 1, 8);

    auto* infobar = new VInfoBar(QStringLiteral("上下移动来调整表格显示列顺序，通过勾选控制哪些列显示"),
                                 VInfoBar::Information, this);
    infobar->setObjectName(QStringLiteral("infobar"));

    d->model = new VTableModel(this);
    d->table = new VTableView(this);
    d->table->setObjectName(QStringLiteral("tbvDisplay"));
    d->table->setSelectionMode(QAbstractItemView::SingleSelection);
    d->table->setSortingEnabled(false);
    d->table->horizontalHeader()->setSectionsMovable(false);
    d->table->horizontalHeader()->setStretchLastSection(true);
    d->table->setModel(d->model);
    // Shows the nothide column as text: value 1 as a word, value 0 as nothing. Its column is set
    // in fillTable once the model columns exist.
    d->notHideDelegate = new VDisplayDelegate(d->table);
    d->notHideDelegate->setValueText(QStringLiteral("1"), QStringLiteral("是"));
    d->notHideDelegate->setValueText(QStringLiteral("0"), QString());

    d->all = new QCheckBox(QStringLiteral("全选"), this);
    d->all->setObjectName(QStringLiteral("chkboxAll"));
    d->up = makeButton(QStringLiteral("btnMoveUp"), QStringLiteral("上移"), this);
    d->down = makeButton(QStringLiteral("btnMoveDown"), QStringLiteral("下移"), this);
    d->ok = makeButton(QStringLiteral("btnOk"), QStringLiteral("确定"), this);
    d->cancel = makeButton(QStringLiteral("btnCancel"), QStringLiteral("取消"), this);
    d->ok->setDefault(true);

    auto* buttons = new QFrame(this);
    buttons->setObjectName(QStringLiteral("pnlButton"));
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(8, 8, 8, 8);
    buttonRow->setSpacing(8);
    buttonRow->addWidget(d->all);
    buttonRow->addSpacing(8);
    buttonRow->addWidget(d->up);
    buttonRow->addWidget(d->down);
    buttonRow->addStretch(1);
    buttonRow->addWidget(d->ok);
    buttonRow->addWidget(d->cancel);

    auto* client = new QVBoxLayout(this);
    client->setSpacing(0);
    client->addWidget(infobar);
    client->addWidget(d->table, 1);
    client->addWidget(buttons);

    // The model reports each tick change, and afterCheckedField undoes the unticking of columns
    // that cannot be hidden.
    connect(d->model, &VTableModel::onCheckedField, this, &VTableLayout::afterCheckedField);
    connect(d->all, &QCheckBox::clicked, this, &VTableLayout::on_chkboxAll_clicked);
    connect(d->up, &QPushButton::clicked, this, &VTableLayout::on_btnMoveUp_clicked);
    connect(d->down, &QPushButton::clicked, this, &VTableLayout::on_btnMoveDown_clicked);
    connect(d->ok, &QPushButton::clicked, this, &VTableLayout::on_btnOk_clicked);
    connect(d->cancel, &QPushButton::clicked, this, &VTableLayout::on_btnCancel_clicked);
    resize(560, 460);
    updateMoveButtons();
}

VTableLayout::~VTableLayout() = default;

VDataset* VTableLayout::dataset() const
{
    return d->ds;
}

VTableView* VTableLayout::table() const
{
    return d->table;
}

QString VTableLayout::layoutText() const
{
    return d->text;
}

void VTableLayout::fillTable(const VTableView* view, int scale)
{
    d->scale = scale;
    d->text.clear();
    // The model lets go of the dataset before its rows are cleared and gets it back at the end,
    // after every row is in place.
    d->model->setDataset(nullptr);
    d->ds->clearRows();
    // A null view, or a view without a table model, leaves the dialog with no rows.
    const VTableModel* source = view ? view->tableModel() : nullptr;
    if (source) {
        const QHeaderView* header = view->horizontalHeader();
        QSet<QString> listed;
        // Walking visual positions instead of logical columns lists the rows in the order the user
        // sees. For example, a header with column 2 moved to the front gives rows for 2, 0, 1.
        for (int visual = 0; visual < header->count(); ++visual) {
            const int column = header->logicalIndex(visual);
            const QString field = source->fieldNameByColIndex(column);
            // Columns with no field name cannot be written as field=width, so they are left out.
            if (field.isEmpty())
                continue;
            // A column with its own delegate counts as required: its row gets nothide 1 and the
            // suffix on its caption.
            const bool required = view->itemDelegateForColumn(column) != nullptr;
            QString caption = source->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
            if (required)
                caption += kRequired;
            const bool hidden = header->isSectionHidden(column);
            // A hidden section has no size of its own: its stored width, else the field's.
            int width = hidden ? source->headerData(column, Qt::Horizontal, VTableModel::WidthRole).toInt()
                               : header->sectionSize(column);
            // If there is still no width, the field's display width times the scale is used, e.g.
            // display width 8 at scale 9 gives 72.
            if (width <= 0)
                width =
                    source->headerData(column, Qt::Horizontal, VTableModel::DisplayWidthRole).toInt() * scale;
            d->ds->append({hidden ? 0 : 1, field, width, caption, required ? 1 : 0});
            listed.insert(field);
        }
        // Configurable fields the view does not show yet are appended unticked so the user can add
        // them. The caption falls back to the field name.
        if (const VDataset* fields = source->dataset()) {
            for (const VField& field : fields->fields()) {
                if (!field.configurable() || listed.contains(field.name()))
                    continue;
                d->ds->append({0, field.name(), field.displayWidth() * scale,
                               field.caption().isEmpty() ? field.name() : field.caption(), 0});
            }
        }
    }
    d->model->setDataset(d->ds);
    d->model->clearColumns();
    for (const QString& name : {kCheck, kFieldName, kCaption, kDisplayWidth, kNotHide})
        d->model->addViewColumn(name);
    d->model->setCheckField(kCheck);
    // The width is the one cell besides the tick that the user may change.
    d->model->setFieldEditable(kDisplayWidth);
    d->notHideDelegate->setColumn(d->model->colIndexByFieldName(kNotHide));
    d->table->applyColumnWidths();
    // UniqueConnection keeps repeated fillTable calls from connecting the slot more than once to
    // the same selection model.
    connect(d->table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &VTableLayout::tableCurrentRowChanged, Qt::UniqueConnection);
    // The select-all box is ticked only when there is at least one row and every row is ticked; an
    // empty list leaves it unticked.
    bool allChecked = d->ds->recordCount() > 0;
    for (int r = 0; r < d->ds->recordCount(); ++r)
        allChecked = allChecked && d->ds->fieldValue(r, kCheck).toInt() != 0;
    d->all->setChecked(allChecked);
    if (d->ds->recordCount() > 0)
        d->table->setCurrentIndex(d->model->index(0, 0));
    updateMoveButtons();
}

void VTableLayout::tableCurrentRowChanged(const QModelIndex& current, const QModelIndex& previous)
{
    Q_UNUSED(current)
    Q_UNUSED(previous)
    updateMoveButtons();
}

void VTableLayout::updateMoveButtons()
{
    const QModelIndex current = d->table->selectionModel() ? d->table->currentIndex() : QModelIndex();
    const int rows = d->ds->recordCount();
    if (!current.isValid() || current.row() >= rows) {
        d->up->setEnabled(false);
        d->down->setEnabled(false);
        return;
    }
    // Row 0 cannot move up and the last row cannot move down, so a single row disables both
    // buttons.
    d->up->setEnabled(current.row() > 0);
    d->down->setEnabled(current.row() < rows - 1);
}

void VTableLayout::afterCheckedField(int nRow, int nCol)
{
    Q_UNUSED(nCol)
    if (d->rechecking || nRow < 0 || nRow >= d->ds->recordCount())
        return;
    if (d->ds->fieldValue(nRow, kNotHide).toInt() != 0 && d->ds->fieldValue(nRow, kCheck).toInt() == 0) {
        // A column the table cannot do without is ticked again at once.
        d->rechecking = true;
        d->model->setData(d->model->index(nRow, d->model->colIndexByFieldName(kCheck)), Qt::Checked,
                          Qt::CheckStateRole);
        d->rechecking = false;
    }
}

void VTableLayout::on_chkboxAll_clicked(bool checked)
{
    const int column = d->model->colIndexByFieldName(kCheck);
    d->rechecking = true;
    for (int r = 0; r < d->ds->recordCount(); ++r) {
        // Unticking all still keeps the columns that cannot be hidden.
        const bool on = checked || d->ds->fieldValue(r, kNotHide).toInt() != 0;
        d->model->setData(d->model->index(r, column), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
    d->rechecking = false;
}

void VTableLayout::moveCurrentRow(int step)
{
    const QModelIndex current = d->table->currentIndex();
    if (!current.isValid())
        return;
    const int from = current.row();
    const int to = from + step;
    if (to < 0 || to >= d->ds->recordCount())
        return;
    // Whole rows are swapped in the dataset, so tick, width and caption move together; the model
    // is then refreshed to show the new order.
    std::swap(*d->ds->editRow(from), *d->ds->editRow(to));
    d->model->refresh();
    // The selection follows the moved row in the same column, so repeated clicks keep moving the
    // same row.
    d->table->setCurrentIndex(d->model->index(to, current.column()));
    updateMoveButtons();
}

void VTableLayout::on_btnMoveUp_clicked()
{
    moveCurrentRow(-1);
}

void VTableLayout::on_btnMoveDown_clicked()
{
    moveCurrentRow(1);
}

void VTableLayout::on_btnOk_clicked()
{
    QStringList entries;
    // Only ticked rows are written, in row order, which becomes the column order when the layout
    // is applied.
    for (int r = 0; r < d->ds->recordCount(); ++r) {
        if (d->ds->fieldValue(r, kCheck).toInt() == 0)
            continue;
        entries << QStringLiteral("%1=%2")
                       .arg(d->ds->fieldValue(r, kFieldName).toString())
                       .arg(d->ds->fieldValue(r, kDisplayWidth).toInt());
    }
    // With nothing ticked the dialog warns and stays open, so an accepted dialog never yields a
    // layout without columns.
    if (entries.isEmpty()) {
        VMsgDlg::warning(QStringLiteral("没有选择显示列,请选择"), QString(), Qt::WindowModal, 0);
        return;
    }
    // The prefix carries the font scale the widths were measured at, e.g. scale 7 and two ticked
    // rows give "17code=80;name=120".
    d->text = VTableMgr::scalePrefix(d->scale) + entries.join(QLatin1Char(';'));
    accept();
}

void VTableLayout::on_btnCancel_clicked()
{
    reject();
}
