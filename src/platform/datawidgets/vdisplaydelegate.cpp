/*
 * Maps the raw cell values of one view column to replacement texts and text colours, keyed by each
 * value's string form. setColumn keeps the delegate registered on at most one view column, or on
 * none at -1. It removes the delegate from its old column only while it is still the delegate
 * there. Painting goes through initStyleOption, which looks up the EditRole value, while
 * displayText serves callers that format values directly.
 */
#include "datawidgets/vdisplaydelegate.h"

#include <QAbstractItemView>
#include <QHash>
#include <QPointer>

class VDisplayDelegate::Private
{
public:
    // A guarded pointer: it reads null after the view is destroyed, so setColumn stops touching
    // it.
    QPointer<QAbstractItemView> view;
    int column = -1;
    QHash<QString, QString> texts;
    QHash<QString, QColor> colors;
};

VDisplayDelegate::VDisplayDelegate(QAbstractItemView* view, int column)
    : QStyledItemDelegate(view), d(new Private)
{
    d->view = view;
    setColumn(column);
}

VDisplayDelegate::~VDisplayDelegate() = default;

QAbstractItemView* VDisplayDelegate::view() const
{
    return d->view;
}

int VDisplayDelegate::column() const
{
    return d->column;
}

void VDisplayDelegate::setColumn(int column)
{
    if (column < -1)
        return;
    // Clears the old column only while this delegate is still installed there, so a delegate set
    // there by other code is kept.
    if (d->view && d->column >= 0 && d->view->itemDelegateForColumn(d->column) == this)
        d->view->setItemDelegateForColumn(d->column, nullptr);
    d->column = column;
    if (d->view && column >= 0)
        d->view->setItemDelegateForColumn(column, this);
    emit onColumnChanged(column);
}

void VDisplayDelegate::delegateColumnChanged(int oldColumn, int newColumn)
{
    // A notice about another column (or a stale one) leaves this delegate where it is.
    if (oldColumn != d->column && d->column >= 0)
        return;
    setColumn(newColumn < 0 ? -1 : newColumn);
}

void VDisplayDelegate::setValueText(const QString& value, const QString& text)
{
    d->texts.insert(value, text);
}

void VDisplayDelegate::setValueColor(const QString& value, const QColor& color)
{
    // An invalid colour removes the entry, so the column's default text colour returns.
    if (color.isValid())
        d->colors.insert(value, color);
    else
        d->colors.remove(value);
}

void VDisplayDelegate::clearValues()
{
    d->texts.clear();
    d->colors.clear();
}

QString VDisplayDelegate::textForValue(const QVariant& value) const
{
    const QString key = value.toString();
    // Values without an entry come back as their own string form.
    return d->texts.value(key, key);
}

QString VDisplayDelegate::displayText(const QVariant& value, const QLocale& locale) const
{
    const auto it = d->texts.constFind(value.toString());
    if (it != d->texts.constEnd())
        return it.value();
    return QStyledItemDelegate::displayText(value, locale);
}

void VDisplayDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    // The base class fills text, font and palette first. The overrides below replace only what the
    // two maps hold.
    QStyledItemDelegate::initStyleOption(option, index);
    // Codes are matched on the raw value; the model's display text may already be formatted.
    const QString code = index.data(Qt::EditRole).toString();
    const auto text = d->texts.constFind(code);
    if (text != d->texts.constEnd())
        option->text = text.value();
    const auto color = d->colors.constFind(code);
    if (color != d->colors.constEnd())
        option->palette.setColor(QPalette::Text, color.value());
}
