/*
 * A combo box whose drop-down list holds checkable items, each carrying a key in Qt::UserRole. The
 * closed box shows the checked items' texts joined by the separator, or the empty text when
 * nothing is checked. Items come from a dataset's key and value columns or from a dictionary
 * item's entries, and each refill clears the model first. Clicks and Space in the popup toggle a
 * row instead of closing the list, through an event filter on the view and its viewport. Bulk
 * changes block the model's signals, then repaint and emit onCheckedChanged once; single toggles
 * reach it through itemChanged.
 */
#include "datawidgets/vcheckcombobox.h"

#include "data/vdatadict.h"
#include "data/vdataset.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QStandardItemModel>
#include <QStylePainter>

class VCheckComboBox::Private
{
public:
    // Parented to this widget and set as the combo's model; each row is one QStandardItem holding
    // the text, the check state and the key.
    QStandardItemModel* model = nullptr;
    QString emptyText;
    // With the default, checked items "A" and "B" display as "A,B".
    QString separator = QStringLiteral(",");
};

VCheckComboBox::VCheckComboBox(QWidget* parent) : QComboBox(parent), d(new Private)
{
    d->model = new QStandardItemModel(this);
    setModel(d->model);
    // Mouse releases arrive at the viewport and key presses at the view, so both are filtered.
    view()->viewport()->installEventFilter(this);
    view()->installEventFilter(this);
    // Fires for each unblocked check change, so a single click repaints and emits once.
    connect(d->model, &QStandardItemModel::itemChanged, this, [this] {
        update();
        emit onCheckedChanged();
    });
}

VCheckComboBox::~VCheckComboBox() = default;

bool VCheckComboBox::installDataItem(VDataset* dataset, const QString& keyField, const QString& valueField,
                                     const QString& emptyText, bool checked)
{
    if (!dataset)
        return false;
    const int keyColumn = dataset->fieldIndex(keyField);
    const int valueColumn = dataset->fieldIndex(valueField);
    // If either field is missing, the current items and empty text stay untouched.
    if (keyColumn < 0 || valueColumn < 0)
        return false;
    // The model's signals stay silent during the refill; the single onCheckedChanged below stands
    // for the whole change.
    const QSignalBlocker block(d->model);
    d->model->clear();
    d->emptyText = emptyText;
    for (int r = 0; r < dataset->recordCount(); ++r)
        addCheckItem(dataset->fieldValue(r, valueColumn).toString(), dataset->fieldValue(r, keyColumn),
                     checked);
    update();
    emit onCheckedChanged();
    return true;
}

bool VCheckComboBox::installDataItem(const VDataDict* dict, const QString& item, const QString& emptyText,
                                     bool checked)
{
    if (!dict || !dict->hasItem(item))
        return false;
    const QSignalBlocker block(d->model);
    d->model->clear();
    d->emptyText = emptyText;
    // Each entry's second member is the shown text and its first is the key.
    const auto entries = dict->entries(item);
    for (const auto& e : entries)
        addCheckItem(e.second, e.first, checked);
    update();
    emit onCheckedChanged();
    return true;
}

void VCheckComboBox::addCheckItem(const QString& text, const QVariant& key, bool checked)
{
    auto* item = new QStandardItem(text);
    item->setData(key, Qt::UserRole);
    // Without ItemIsSelectable, rows can be checked but not selected.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    d->model->appendRow(item);
}

QStringList VCheckComboBox::checkedKeys() const
{
    QStringList keys;
    for (int i = 0; i < d->model->rowCount(); ++i) {
        if (isItemChecked(i))
            keys.append(d->model->item(i)->data(Qt::UserRole).toString());
    }
    return keys;
}

void VCheckComboBox::setCheckedKeys(const QStringList& keys)
{
    {
        const QSignalBlocker block(d->model);
        for (int i = 0; i < d->model->rowCount(); ++i) {
            QStandardItem* item = d->model->item(i);
            // Rows whose key is not listed are unchecked, and listed keys that match no row are
            // ignored.
            item->setCheckState(keys.contains(item->data(Qt::UserRole).toString()) ? Qt::Checked
                                                                                   : Qt::Unchecked);
        }
    }
    update();
    emit onCheckedChanged();
}

QStringList VCheckComboBox::checkedTexts() const
{
    QStringList texts;
    for (int i = 0; i < d->model->rowCount(); ++i) {
        if (isItemChecked(i))
            texts.append(d->model->item(i)->text());
    }
    return texts;
}

bool VCheckComboBox::isItemChecked(int index) const
{
    const QStandardItem* item = d->model->item(index);
    // An out-of-range index yields a null item and therefore false.
    return item && item->checkState() == Qt::Checked;
}

void VCheckComboBox::setItemChecked(int index, bool checked)
{
    // Signals are not blocked here, so the change reaches onCheckedChanged through the
    // constructor's itemChanged connection.
    if (QStandardItem* item = d->model->item(index))
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void VCheckComboBox::setAllChecked(bool checked)
{
    {
        const QSignalBlocker block(d->model);
        for (int i = 0; i < d->model->rowCount(); ++i)
            d->model->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    update();
    emit onCheckedChanged();
}

QString VCheckComboBox::emptyText() const
{
    return d->emptyText;
}

void VCheckComboBox::setEmptyText(const QString& text)
{
    d->emptyText = text;
    update();
}

QString VCheckComboBox::separator() const
{
    return d->separator;
}

void VCheckComboBox::setSeparator(const QString& separator)
{
    d->separator = separator;
    update();
}

QString VCheckComboBox::displayText() const
{
    const QStringList texts = checkedTexts();
    // For example, checked "A" and "B" with separator ";" give "A;B"; with none checked, the empty
    // text is shown.
    return texts.isEmpty() ? d->emptyText : texts.join(d->separator);
}

void VCheckComboBox::showPopup()
{
    QComboBox::showPopup();
    // The view's window is the popup container; if it is the combo's own window, there is no
    // separate popup to move.
    QWidget* popup = view()->window();
    if (!popup || popup == window())
        return;
    QPoint below = mapToGlobal(QPoint(0, height()));
    if (const QScreen* s = screen()) {
        const QRect avail = s->availableGeometry();
        // A popup that would pass the screen's available bottom opens above the box instead, at
        // the box's top edge minus the popup height.
        if (below.y() + popup->height() > avail.bottom())
            below.setY(mapToGlobal(QPoint(0, 0)).y() - popup->height());
    }
    popup->move(below);
}

void VCheckComboBox::toggleItem(int index)
{
    if (QStandardItem* item = d->model->item(index))
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

bool VCheckComboBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view()->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* me = static_cast<QMouseEvent*>(event);
        const QModelIndex index = view()->indexAt(me->pos());
        if (index.isValid()) {
            // Consumed before the popup's own filter, which would close the list.
            toggleItem(index.row());
            return true;
        }
    }
    if (watched == view() && event->type() == QEvent::KeyPress) {
        const auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_Space) {
            // With no current index the row is -1, item() returns null, and nothing toggles.
            toggleItem(view()->currentIndex().row());
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void VCheckComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The joined checked texts replace the current item's text, and the icon is cleared so none is
    // drawn.
    option.currentText = displayText();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
