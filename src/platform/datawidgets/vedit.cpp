/*
 * Keeps a data type, decimals, a required flag and a field name for a line edit, and rebuilds its
 * validator whenever the type or decimals change. value() converts the text through
 * vd::convertValue with the stored type. setValue writes floats with the set decimals and other
 * values in their string form. The required flag only triggers a style re-polish, so style sheets
 * that select on it update.
 */
#include "datawidgets/vedit.h"

#include "data/vdglobal.h"

#include <QDoubleValidator>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QStyle>

class VEdit::Private
{
public:
    int type = vd::dtString;
    int decimals = 2;
    bool required = false;
    QString fieldName;
};

VEdit::VEdit(QWidget* parent) : QLineEdit(parent), d(new Private) {}

VEdit::~VEdit() = default;

int VEdit::dataType() const
{
    return d->type;
}

void VEdit::setDataType(int type)
{
    // Types outside dtString..dtBlob are ignored. The current type is ignored too, so the
    // validator is not rebuilt for nothing.
    if (type < vd::dtString || type > vd::dtBlob || type == d->type)
        return;
    d->type = type;
    updateValidator();
    // Numeric types align right. Every other type, dates and times included, aligns left.
    setAlignment((type == vd::dtInteger || type == vd::dtInt64 || type == vd::dtFloat) ? Qt::AlignRight
                                                                                       : Qt::AlignLeft);
}

int VEdit::decimals() const
{
    return d->decimals;
}

void VEdit::setDecimals(int decimals)
{
    if (decimals < 0 || decimals > 10 || decimals == d->decimals)
        return;
    d->decimals = decimals;
    updateValidator();
}

bool VEdit::isRequired() const
{
    return d->required;
}

void VEdit::setRequired(bool required)
{
    if (required == d->required)
        return;
    d->required = required;
    // Style sheets select on the property: have them look again.
    style()->unpolish(this);
    style()->polish(this);
}

QString VEdit::fieldName() const
{
    return d->fieldName;
}

void VEdit::setFieldName(const QString& name)
{
    d->fieldName = name;
}

QVariant VEdit::value() const
{
    const QString t = text();
    if (t.isEmpty())
        return QVariant();
    // An empty text answers an invalid QVariant, not a converted empty string.
    return vd::convertValue(t, d->type);
}

void VEdit::setValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        clear();
        return;
    }
    if (d->type == vd::dtFloat)
        setText(QString::number(value.toDouble(), 'f', d->decimals));
    else
        setText(value.toString());
}

void VEdit::updateValidator()
{
    // The old validator is kept aside before setValidator replaces it. It is deleted only if this
    // edit is its parent, so a validator installed by other code stays with its owner.
    QValidator* old = const_cast<QValidator*>(validator());
    QValidator* v = nullptr;
    switch (d->type) {
    case vd::dtInteger:
    case vd::dtInt64:
    case vd::dtDate:
    case vd::dtTime:
        // An optional minus followed by digits. Integer, date and time types all share it. An
        // empty text is accepted, and value() then gives an invalid QVariant.
        v = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?\\d*")), this);
        break;
    case vd::dtFloat: {
        auto* dv = new QDoubleValidator(this);
        dv->setNotation(QDoubleValidator::StandardNotation);
        dv->setDecimals(d->decimals);
        dv->setLocale(QLocale::c());
        v = dv;
        break;
    }
    case vd::dtChar:
        setMaxLength(1);
        break;
    default:
        break;
    }
    // Types without a case install a null validator.
    setValidator(v);
    if (old && old->parent() == this)
        delete old;
}
