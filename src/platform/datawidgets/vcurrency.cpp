/*
 * Keeps an amount as a double, rounded to the current decimals and clamped to [minimum, maximum].
 * It shows the amount in two forms: grouped text while unfocused, and plain C-locale digits while
 * focused. Focus events flip the editing flag and redraw. editingFinished and focus loss both go
 * through commitText, which parses the typed text back into setValue. Changes of decimals or
 * bounds re-run setValue, so the stored value keeps to them.
 */
#include "datawidgets/vcurrency.h"

#include <QDoubleValidator>
#include <QLocale>

#include <cmath>

class VCurrency::Private
{
public:
    double value = 0.0;
    int decimals = 2;
    double minimum = -1e15;
    double maximum = 1e15;
    bool editing = false;
};

VCurrency::VCurrency(QWidget* parent) : QLineEdit(parent), d(new Private)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* validator = new QDoubleValidator(this);
    validator->setNotation(QDoubleValidator::StandardNotation);
    // C locale, because commitText reads the typed text with QLocale::c(). The validator must
    // accept the same '.' decimal point.
    validator->setLocale(QLocale::c());
    validator->setDecimals(d->decimals);
    setValidator(validator);
    connect(this, &QLineEdit::editingFinished, this, &VCurrency::commitText);
    showValue();
}

VCurrency::~VCurrency() = default;

double VCurrency::value() const
{
    return d->value;
}

void VCurrency::setValue(double value)
{
    if (!std::isfinite(value))
        return;
    // Clamp first, then round. With decimals 2, 3.14159 becomes round(314.159) / 100 = 3.14.
    value = qBound(d->minimum, value, d->maximum);
    const double factor = std::pow(10.0, d->decimals);
    value = std::round(value * factor) / factor;
    // The comparison happens after rounding, so a value that rounds to the current one only
    // redraws and emits nothing.
    const bool changed = value != d->value;
    d->value = value;
    showValue();
    if (changed)
        emit onValueChanged(value);
}

int VCurrency::decimals() const
{
    return d->decimals;
}

void VCurrency::setDecimals(int decimals)
{
    if (decimals < 0 || decimals > 8 || decimals == d->decimals)
        return;
    d->decimals = decimals;
    if (auto* v = qobject_cast<QDoubleValidator*>(const_cast<QValidator*>(validator())))
        v->setDecimals(decimals);
    setValue(d->value);
    showValue();
}

double VCurrency::minimum() const
{
    return d->minimum;
}

void VCurrency::setMinimum(double minimum)
{
    if (!std::isfinite(minimum) || minimum > d->maximum)
        return;
    d->minimum = minimum;
    setValue(d->value);
}

double VCurrency::maximum() const
{
    return d->maximum;
}

void VCurrency::setMaximum(double maximum)
{
    if (!std::isfinite(maximum) || maximum < d->minimum)
        return;
    d->maximum = maximum;
    setValue(d->value);
}

QString VCurrency::formattedText() const
{
    // A fixed English (US) locale gives ',' grouping and a '.' decimal point whatever the system
    // locale. For example, 1234567.5 with 2 decimals shows as 1,234,567.50.
    static const QLocale grouped(QLocale::English, QLocale::UnitedStates);
    return grouped.toString(d->value, 'f', d->decimals);
}

void VCurrency::focusInEvent(QFocusEvent* event)
{
    d->editing = true;
    showValue();
    QLineEdit::focusInEvent(event);
}

void VCurrency::focusOutEvent(QFocusEvent* event)
{
    // The base handler runs first, then the commit while editing is still true. Once the flag is
    // cleared, commitText does nothing.
    QLineEdit::focusOutEvent(event);
    commitText();
    d->editing = false;
    showValue();
}

void VCurrency::commitText()
{
    if (!d->editing)
        return;
    bool ok = false;
    // Text that does not parse, including an empty field, commits as 0.
    const double v = QLocale::c().toDouble(text(), &ok);
    setValue(ok ? v : 0.0);
}

void VCurrency::showValue()
{
    // Blocks this widget's signals so that the programmatic setText does not reach textChanged
    // listeners.
    const QSignalBlocker block(this);
    if (d->editing)
        setText(d->value == 0.0 ? QString() : QString::number(d->value, 'f', d->decimals));
    else
        setText(formattedText());
}
