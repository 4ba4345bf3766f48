/*
 * Fills and queries a combo box whose items pair a display text with a key stored under
 * Qt::UserRole. Both installDataItem overloads collect (key, text) pairs from their source and
 * pass them to installItems, which builds one fresh model and selects the first row. A failing
 * source leaves the current model untouched. Key lookups compare keys as text, and every change of
 * the current index is sent on as onCurrentKeyChanged with the new key.
 */
#include "datawidgets/vcombobox.h"

#include "data/vdatadict.h"
#include "data/vdataset.h"

#include <QStandardItemModel>

VComboBox::VComboBox(QWidget* parent) : QComboBox(parent)
{
    // Every index change, including the one installItems makes, reaches listeners as a key. The
    // empty-text row, or index -1, gives an invalid QVariant.
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) { emit onCurrentKeyChanged(currentKey()); });
}

VComboBox::~VComboBox() = default;

bool VComboBox::installDataItem(VDataset* dataset, const QString& keyField, const QString& valueField,
                                const QString& emptyText)
{
    if (!dataset)
        return false;
    const int keyColumn = dataset->fieldIndex(keyField);
    const int valueColumn = dataset->fieldIndex(valueField);
    // Both fields are checked before any row is read, so a missing field fails without touching
    // the model.
    if (keyColumn < 0 || valueColumn < 0)
        return false;
    QList<QPair<QVariant, QString>> items;
    items.reserve(dataset->recordCount());
    for (int r = 0; r < dataset->recordCount(); ++r) {
        const VDataset::Row& row = dataset->row(r);
        items.append({row.at(keyColumn), row.at(valueColumn).toString()});
    }
    installItems(items, emptyText);
    return true;
}

bool VComboBox::installDataItem(const VDataDict* dict, const QString& item, const QString& emptyText)
{
    if (!dict || !dict->hasItem(item))
        return false;
    QList<QPair<QVariant, QString>> items;
    const auto entries = dict->entries(item);
    for (const auto& e : entries)
        items.append({e.first, e.second});
    installItems(items, emptyText);
    return true;
}

void VComboBox::installItems(const QList<QPair<QVariant, QString>>& items, const QString& emptyText)
{
    // A model built in one go: adding tens of thousands of items one by one is slow.
    auto* m = new QStandardItemModel(this);
    QList<QStandardItem*> column;
    column.reserve(items.size() + 1);
    // The empty-text row gets no UserRole data, so currentKey() is invalid while it is selected
    // and findKey never matches it.
    if (!emptyText.isEmpty())
        column.append(new QStandardItem(emptyText));
    for (const auto& it : items) {
        auto* item = new QStandardItem(it.second);
        item->setData(it.first, Qt::UserRole);
        column.append(item);
    }
    if (!column.isEmpty())
        m->appendColumn(column);
    // The box deletes its previous model when it owns it.
    setModel(m);
    // Selects row 0, which is the empty-text row when there is one. The index is -1 only when the
    // model has no rows.
    setCurrentIndex(count() > 0 ? 0 : -1);
}

QVariant VComboBox::currentKey() const
{
    return currentData(Qt::UserRole);
}

int VComboBox::findKey(const QVariant& key) const
{
    // Keys compare as text, so key 5 and key "5" find the same item.
    const QString text = key.toString();
    for (int i = 0; i < count(); ++i) {
        const QVariant k = itemData(i, Qt::UserRole);
        if (k.isValid() && k.toString() == text)
            return i;
    }
    return -1;
}

bool VComboBox::setCurrentKey(const QVariant& key)
{
    const int i = findKey(key);
    if (i < 0)
        return false;
    setCurrentIndex(i);
    return true;
}
