#pragma once
#include "framework/vframeglobal.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

class QSqlQuery;
class VSignalSlotConnectCfg;

// One component a module can create, read from a row of the system database's syscom table,
// with the links (table ssconnect) that feed its slots.
class VFRAME_EXPORT VComConfig
{
public:
    VComConfig();
    VComConfig(const VComConfig& other);
    VComConfig& operator=(const VComConfig& other);
    ~VComConfig();

    // Fills every field from the query's current row; false when reading failed (logged).
    bool readConfig(QSqlQuery* query);
    // The same from a row given as column name to value (a module's manifest).
    bool readConfig(const QVariantMap& row);

    int sysId() const { return m_sysId; }
    QString comId() const { return m_comId; }
    QString comType() const { return m_comType; }
    QString comGroup() const { return m_comGroup; }
    QString title() const { return m_title; }
    // The menu right that guards the component; 0 for none.
    int authId() const { return m_authId; }
    int supportJSTP() const { return m_supportJSTP; }
    // The module library that creates the component.
    QString libName() const { return m_libName; }
    QString iconRes() const { return m_iconRes; }
    bool fixedSize() const { return m_fixedSize; }
    // Display order within the group.
    int showSno() const { return m_showSno; }
    QString reserve() const { return m_reserve; }
    QMap<QString, QVariant>& initParams() { return m_initParams; }
    const QMap<QString, QVariant>& initParams() const { return m_initParams; }
    const QList<VSignalSlotConnectCfg*>& connections() const { return m_connections; }

    // Appends a link into one of this component's slots.
    void addConnectSignal(const QString& slotName, const QString& signalComId, const QString& signalName);

private:
    template <typename Value> bool readValues(Value value);
    void copyFrom(const VComConfig& other);
    void clearConnections();

    int m_sysId = 0;
    QString m_comId;
    QString m_comType;
    QString m_comGroup;
    QString m_title;
    int m_authId = 0;
    quint8 m_supportJSTP = 0;
    QString m_libName;
    QString m_iconRes;
    bool m_fixedSize = false;
    int m_showSno = 0;
    QString m_reserve;
    QMap<QString, QVariant> m_initParams;
    QList<VSignalSlotConnectCfg*> m_connections;
};
