/*
 * A plain value for one configured link: the slot end and the signal end, each a component id plus
 * member name, with accessors returning copies.
 */
#pragma once
#include "framework/vframeglobal.h"

#include <QString>

// One configured link: the slot of one component fed by the signal of another.
class VFRAME_EXPORT VSignalSlotConnectCfg
{
public:
    // A default-constructed link has all four names empty.
    VSignalSlotConnectCfg() = default;
    VSignalSlotConnectCfg(const QString& slotComId, const QString& slotName, const QString& signalComId,
                          const QString& signalName)
        : m_slotComId(slotComId), m_slotName(slotName), m_signalComId(signalComId), m_signalName(signalName)
    {
    }

    QString slotComId() const { return m_slotComId; }
    QString slotName() const { return m_slotName; }
    QString signalComId() const { return m_signalComId; }
    QString signalName() const { return m_signalName; }

private:
    QString m_slotComId;
    QString m_slotName;
    QString m_signalComId;
    QString m_signalName;
};
