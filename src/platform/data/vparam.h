/*
 * Declares the implicitly shared parameter type. Its data class is only forward-declared, so
 * copying, assigning and destroying are defined in the source file.
 */
#pragma once
#include "data/vdglobal.h"

#include <QSharedDataPointer>

class VParamData;

// One input parameter of a request.
class VDATA_EXPORT VParam
{
public:
    VParam();
    VParam(const QString& name, const QString& caption, int dataType, int size);
    VParam(const VParam& other);
    VParam& operator=(const VParam& other);
    ~VParam();

    QString name() const;
    QString caption() const;
    int dataType() const;
    int size() const;
    QVariant value() const;
    void setValue(const QVariant& value);
    void setName(const QString& name);

private:
    // Copy-on-write handle: getters read the shared data, and setters detach first.
    QSharedDataPointer<VParamData> d;
};
