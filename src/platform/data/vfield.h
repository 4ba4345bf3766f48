#pragma once
#include "data/vdglobal.h"

#include <QSharedDataPointer>

class VDataset;
class VFieldData;

// Description of one column of a dataset. Look-up fields (kind 1) take their value from
// a look-up dataset (searched by key fields) or, without one, from a data-dictionary item.
class VDATA_EXPORT VField
{
public:
    VField();
    VField(const QString& name, const QString& caption, int dataType, int size, int displayWidth = 0);
    VField(const VField& other);
    VField& operator=(const VField& other);
    ~VField();

    QString name() const;
    void setName(const QString& name);
    QString caption() const;
    void setCaption(const QString& caption);
    int dataType() const;
    void setDataType(int type);
    int dataSize() const;
    void setDataSize(int size);
    int displayWidth() const;
    void setDisplayWidth(int width);
    int decimals() const;
    void setDecimals(int decimals);
    QVariant defaultValue() const;
    void setDefaultValue(const QVariant& value);
    bool visible() const;
    void setVisible(bool visible);
    bool configurable() const;
    void setConfigurable(bool configurable);
    // Names of the fields whose values feed a look-up, separated by ';'.
    QString keyFields() const;
    void setKeyFields(const QString& keyFields);
    // Data-dictionary item used to show a code as text.
    QString dictItem() const;
    void setDictItem(const QString& item);
    QString displayFormat() const;
    void setDisplayFormat(const QString& format);

    int kind() const; // vd::FieldKind
    void setKind(int kind);
    // Look-up: value of lookupValueField in the row of lookupDataset whose lookupKeyFields equal
    // this row's keyFields. bisearch: the look-up dataset is sorted by its key fields.
    VDataset* lookupDataset() const;
    QString lookupKeyFields() const;
    QString lookupValueField() const;
    bool lookupBisearch() const;
    void setLookup(VDataset* dataset, const QString& keyFields, const QString& lookupKeyFields,
                   const QString& valueField, bool bisearch);
    // Single parts of a look-up, for callers that fill it step by step. An empty lookupKeyFields
    // searches the look-up dataset by this field's keyFields.
    void setLookupDataset(VDataset* dataset);
    void setLookupKeyFields(const QString& lookupKeyFields);
    void setLookupValueField(const QString& valueField);
    void setLookupBisearch(bool bisearch);

private:
    QSharedDataPointer<VFieldData> d;
};
