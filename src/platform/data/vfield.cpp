/*
 * Holds one dataset column's description in implicitly shared data. Copies of a VField share one
 * VFieldData until a setter writes through d, which detaches that copy first, so changing one copy
 * never alters another. Getters read through the const pointer and never detach. setLookup fills
 * every look-up part at once and switches the kind to look-up, while the single-part look-up
 * setters leave the kind as it is.
 */
#include "data/vfield.h"
#include "data/vdataset.h"

#include <QPointer>
#include <QSharedData>

// Shared state behind VField; these defaults (string type, zero size, visible, configurable, data
// kind) are what a default-constructed field reports.
class VFieldData : public QSharedData
{
public:
    QString name;
    QString caption;
    int dataType = vd::dtString;
    int size = 0;
    int displayWidth = 0;
    int decimals = 0;
    QVariant defaultValue;
    bool visible = true;
    bool configurable = true;
    // Written by setKeyFields and also by setLookup, so setting a look-up replaces any key fields
    // set before it.
    QString keyFields;
    QString dictItem;
    QString displayFormat;
    int kind = vd::fkData;
    // A look-up dataset usually belongs to a cache that may go away first.
    QPointer<VDataset> lookupDataset;
    QString lookupKeyFields;
    QString lookupValueField;
    // Off unless the look-up declares its dataset sorted by the look-up key fields.
    bool lookupBisearch = false;
};

VField::VField() : d(new VFieldData) {}

// Members not passed here keep the VFieldData defaults, for example decimals 0 and the data kind.
VField::VField(const QString& name, const QString& caption, int dataType, int size, int displayWidth)
    : d(new VFieldData)
{
    d->name = name;
    d->caption = caption;
    d->dataType = dataType;
    d->size = size;
    d->displayWidth = displayWidth;
}

// A copy shares the other field's data and detaches on its first write.
VField::VField(const VField& other) = default;
VField& VField::operator=(const VField& other) = default;
VField::~VField() = default;

QString VField::name() const
{
    return d->name;
}

void VField::setName(const QString& name)
{
    d->name = name;
}

QString VField::caption() const
{
    return d->caption;
}

void VField::setCaption(const QString& caption)
{
    d->caption = caption;
}

int VField::dataType() const
{
    return d->dataType;
}

void VField::setDataType(int type)
{
    d->dataType = type;
}

int VField::dataSize() const
{
    return d->size;
}

void VField::setDataSize(int size)
{
    d->size = size;
}

int VField::displayWidth() const
{
    return d->displayWidth;
}

void VField::setDisplayWidth(int width)
{
    d->displayWidth = width;
}

int VField::decimals() const
{
    return d->decimals;
}

void VField::setDecimals(int decimals)
{
    d->decimals = decimals;
}

QVariant VField::defaultValue() const
{
    return d->defaultValue;
}

void VField::setDefaultValue(const QVariant& value)
{
    d->defaultValue = value;
}

bool VField::visible() const
{
    return d->visible;
}

void VField::setVisible(bool visible)
{
    d->visible = visible;
}

bool VField::configurable() const
{
    return d->configurable;
}

void VField::setConfigurable(bool configurable)
{
    d->configurable = configurable;
}

QString VField::keyFields() const
{
    return d->keyFields;
}

void VField::setKeyFields(const QString& keyFields)
{
    d->keyFields = keyFields;
}

QString VField::dictItem() const
{
    return d->dictItem;
}

void VField::setDictItem(const QString& item)
{
    d->dictItem = item;
}

QString VField::displayFormat() const
{
    return d->displayFormat;
}

void VField::setDisplayFormat(const QString& format)
{
    d->displayFormat = format;
}

int VField::kind() const
{
    return d->kind;
}

void VField::setKind(int kind)
{
    d->kind = kind;
}

// Returns null once the look-up dataset has been destroyed, because the QPointer clears itself;
// callers must check before searching it.
VDataset* VField::lookupDataset() const
{
    return d->lookupDataset.data();
}

QString VField::lookupKeyFields() const
{
    return d->lookupKeyFields;
}

QString VField::lookupValueField() const
{
    return d->lookupValueField;
}

bool VField::lookupBisearch() const
{
    return d->lookupBisearch;
}

// Also sets the kind to look-up. The single setters below do not, so a field filled step by step
// also needs setKind(vd::fkLookup).
void VField::setLookup(VDataset* dataset, const QString& keyFields, const QString& lookupKeyFields,
                       const QString& valueField, bool bisearch)
{
    d->kind = vd::fkLookup;
    d->lookupDataset = dataset;
    d->keyFields = keyFields;
    d->lookupKeyFields = lookupKeyFields;
    d->lookupValueField = valueField;
    d->lookupBisearch = bisearch;
}

void VField::setLookupDataset(VDataset* dataset)
{
    d->lookupDataset = dataset;
}

void VField::setLookupKeyFields(const QString& lookupKeyFields)
{
    d->lookupKeyFields = lookupKeyFields;
}

void VField::setLookupValueField(const QString& valueField)
{
    d->lookupValueField = valueField;
}

void VField::setLookupBisearch(bool bisearch)
{
    d->lookupBisearch = bisearch;
}
