#pragma once
#include "datawidgets/vdwglobal.h"

#include <QColor>
#include <QStyledItemDelegate>
#include <memory>

class QAbstractItemView;

// Shows the codes of one column as texts and colours of their own (for example a buy/sell flag
// "B" as "买入" in red). The delegate installs itself on its view's column and follows the
// column when a layout moves it (delegateColumnChanged).
class VDW_EXPORT VDisplayDelegate : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(VDisplayDelegate)
    Q_PROPERTY(int column READ column)
public:
    explicit VDisplayDelegate(QAbstractItemView* view, int column = -1);
    ~VDisplayDelegate() override;

    QAbstractItemView* view() const;
    // The view column this delegate draws, -1 when detached.
    int column() const;
    void setColumn(int column);

    // How a value (compared as text) is shown; values without an entry show as they are.
    void setValueText(const QString& value, const QString& text);
    void setValueColor(const QString& value, const QColor& color);
    void clearValues();
    QString textForValue(const QVariant& value) const;

    QString displayText(const QVariant& value, const QLocale& locale) const override;

public slots:
    // The column that this delegate drew moved from oldColumn to newColumn (-1: no longer
    // shown): the delegate leaves the old column and takes the new one.
    void delegateColumnChanged(int oldColumn, int newColumn);

signals:
    void onColumnChanged(int column);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    class Private;
    std::unique_ptr<Private> const d;
};
