/*
 * Holds a request parameter's name, caption, data type, size and value in shared data. Copies of a
 * VParam share one VParamData until a setter writes; the write detaches only the writing copy.
 */
#include "data/vparam.h"

#include <QSharedData>

class VParamData : public QSharedData
{
public:
    QString name;
    QString caption;
    // A default-constructed VParam is a string of size 0 whose value is an invalid QVariant.
    int dataType = vd::dtString;
    int size = 0;
    QVariant value;
};

VParam::VParam() : d(new VParamData) {}

VParam::VParam(const QString& name, const QString& caption, int dataType, int size) : d(new VParamData)
{
    d->name = name;
    d->caption = caption;
    d->dataType = dataType;
    d->size = size;
}

// Defined here, where VParamData is a complete type, because the shared pointer's copy and release
// need its full definition.
VParam::VParam(const VParam& other) = default;
VParam& VParam::operator=(const VParam& other) = default;
VParam::~VParam() = default;

QString VParam::name() const
{
    return d->name;
}

QString VParam::caption() const
{
    return d->caption;
}

int VParam::dataType() const
{
    return d->dataType;
}

int VParam::size() const
{
    return d->size;
}

QVariant VParam::value() const
{
    return d->value;
}

void VParam::setValue(const QVariant& value)
{
    d->value = value;
}

void VParam::setName(const QString& name)
{
    d->name = name;
}
