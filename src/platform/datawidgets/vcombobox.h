#pragma once
#include "datawidgets/vdwglobal.h"

#include <QComboBox>
#include <QVariant>

class VDataset;
class VDataDict;

// A combo box of (key, text) items filled from a dataset or a data-dictionary item. The key is
// the item's user data (Qt::UserRole); currentKey() answers the chosen one.
class VDW_EXPORT VComboBox : public QComboBox
{
    Q_OBJECT
    Q_DISABLE_COPY(VComboBox)
    Q_PROPERTY(QVariant currentKey READ currentKey WRITE setCurrentKey NOTIFY onCurrentKeyChanged USER true)
public:
    explicit VComboBox(QWidget* parent = nullptr);
    ~VComboBox() override;

    // One item per row: text from valueField, key from keyField. A non-empty emptyText puts a
    // first item with that text and no key. False, and the box unchanged, for a null dataset
    // or a field it does not have.
    bool installDataItem(VDataset* dataset, const QString& keyField, const QString& valueField,
                         const QString& emptyText = QString());
    // One item per code of the dictionary item, in the dictionary's order. False, and the box
    // unchanged, without a dictionary or for an unknown item.
    bool installDataItem(const VDataDict* dict, const QString& item, const QString& emptyText = QString());

    QVariant currentKey() const;
    // Selects the item with this key (compared as text); false when there is none.
    bool setCurrentKey(const QVariant& key);
    int findKey(const QVariant& key) const;

signals:
    void onCurrentKeyChanged(const QVariant& key);

private:
    void installItems(const QList<QPair<QVariant, QString>>& items, const QString& emptyText);
};
