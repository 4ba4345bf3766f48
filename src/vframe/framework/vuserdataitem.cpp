/*
 * Holds a raw pointer and a QVariant side by side; copies carry both, and the pointer is never
 * freed here.
 */
#include "framework/vuserdataitem.h"

VUserDataItem::VUserDataItem() = default;

VUserDataItem::VUserDataItem(void* ptrData) : m_ptrData(ptrData) {}

VUserDataItem::VUserDataItem(const QVariant& data) : m_data(data) {}

// The copy points at the same object as the source: neither copy owns it.
VUserDataItem::VUserDataItem(const VUserDataItem& other) : m_ptrData(other.m_ptrData), m_data(other.m_data) {}

VUserDataItem& VUserDataItem::operator=(const VUserDataItem& other)
{
    m_ptrData = other.m_ptrData;
    m_data = other.m_data;
    return *this;
}

VUserDataItem::~VUserDataItem() = default;

QVariant VUserDataItem::data() const
{
    return m_data;
}

void VUserDataItem::setData(const QVariant& data)
{
    m_data = data;
}

void* VUserDataItem::ptrData() const
{
    return m_ptrData;
}

void VUserDataItem::setPtrData(void* ptrData)
{
    m_ptrData = ptrData;
}
