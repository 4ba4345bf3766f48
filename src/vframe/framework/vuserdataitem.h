#pragma once
#include "framework/vframeglobal.h"

#include <QObject>
#include <QVariant>

// User data the system attaches to Qt objects: a pointer (not owned) and a value.
// Qt's own user-data base is deprecated, so the holder stands alone (a virtual destructor only)
// and travels as a property or in a container of its owner.
class VUserDataItem
{
public:
    VUserDataItem();
    explicit VUserDataItem(void* ptrData);
    explicit VUserDataItem(const QVariant& data);
    VUserDataItem(const VUserDataItem& other);
    VUserDataItem& operator=(const VUserDataItem& other);
    virtual ~VUserDataItem();

    QVariant data() const;
    void setData(const QVariant& data);
    void* ptrData() const;
    void setPtrData(void* ptrData);

private:
    void* m_ptrData = nullptr;
    QVariant m_data;
};
