#pragma once
#include "datawidgets/vdwglobal.h"

#include <QLineEdit>
#include <QVariant>
#include <memory>

// A line edit for one value of a data type (vd::DataType): integer types accept digits only,
// floating point its decimals; value() answers the text converted to the type. `required`
// is a property for style sheets (VEdit[required="true"]).
class VDW_EXPORT VEdit : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY(VEdit)
    Q_PROPERTY(int dataType READ dataType WRITE setDataType)
    Q_PROPERTY(int decimals READ decimals WRITE setDecimals)
    Q_PROPERTY(bool required READ isRequired WRITE setRequired)
    Q_PROPERTY(QString fieldName READ fieldName WRITE setFieldName)
public:
    explicit VEdit(QWidget* parent = nullptr);
    ~VEdit() override;

    int dataType() const;
    // Unknown types are ignored.
    void setDataType(int type);
    int decimals() const;
    // 0 to 10; other values are ignored.
    void setDecimals(int decimals);
    bool isRequired() const;
    void setRequired(bool required);
    QString fieldName() const;
    void setFieldName(const QString& name);

    // The text converted to the data type; an invalid value for an empty text.
    QVariant value() const;
    void setValue(const QVariant& value);

private:
    void updateValidator();
    class Private;
    std::unique_ptr<Private> const d;
};
