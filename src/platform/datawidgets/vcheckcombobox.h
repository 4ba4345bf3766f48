#pragma once
#include "datawidgets/vdwglobal.h"

#include <QComboBox>
#include <QStringList>
#include <memory>

class VDataset;
class VDataDict;

// A combo box whose items carry check boxes: the popup stays open while the user ticks items
// (mouse or Space), and the box shows the ticked texts joined by the separator, or the empty
// text when nothing is ticked. Keys are the items' user data (Qt::UserRole).
class VDW_EXPORT VCheckComboBox : public QComboBox
{
    Q_OBJECT
    Q_DISABLE_COPY(VCheckComboBox)
    Q_PROPERTY(QStringList checkedKeys READ checkedKeys WRITE setCheckedKeys NOTIFY onCheckedChanged)
    Q_PROPERTY(QString emptyText READ emptyText WRITE setEmptyText)
    Q_PROPERTY(QString separator READ separator WRITE setSeparator)
public:
    explicit VCheckComboBox(QWidget* parent = nullptr);
    ~VCheckComboBox() override;

    // One item per row (text from valueField, key from keyField), all ticked when `checked`.
    // False, and the box unchanged, for a null dataset or a field it does not have.
    bool installDataItem(VDataset* dataset, const QString& keyField, const QString& valueField,
                         const QString& emptyText = QString(), bool checked = false);
    bool installDataItem(const VDataDict* dict, const QString& item, const QString& emptyText = QString(),
                         bool checked = false);
    void addCheckItem(const QString& text, const QVariant& key, bool checked = false);

    QStringList checkedKeys() const;
    void setCheckedKeys(const QStringList& keys);
    QStringList checkedTexts() const;
    bool isItemChecked(int index) const;
    void setItemChecked(int index, bool checked);
    void setAllChecked(bool checked);

    QString emptyText() const;
    void setEmptyText(const QString& text);
    QString separator() const;
    void setSeparator(const QString& separator);
    // What the closed box shows.
    QString displayText() const;

    // The list drops below the box (not over it, as some styles place a combo box's list): the
    // ticked texts stay visible while ticking.
    void showPopup() override;

signals:
    void onCheckedChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void toggleItem(int index);
    class Private;
    std::unique_ptr<Private> const d;
};
