/*
 * Holds one component's configuration, read from a database row or from a manifest map, together
 * with the signal-to-slot links it owns. Copying duplicates each link, so every object deletes
 * only its own links.
 */
#include "components/vcomconfig.h"

#include "components/vsignalslotconnectcfg.h"
#include "framework/vfunc.h"
#include "framework/vlogging.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <exception>

VComConfig::VComConfig() = default;

VComConfig::VComConfig(const VComConfig& other)
{
    copyFrom(other);
}

// The self-check is needed because clearing first would delete the very links copyFrom is about to
// copy.
VComConfig& VComConfig::operator=(const VComConfig& other)
{
    if (this != &other) {
        clearConnections();
        copyFrom(other);
    }
    return *this;
}

VComConfig::~VComConfig()
{
    clearConnections();
}

// Appends to m_connections without clearing, so callers clear first; the copy constructor starts
// with an empty list.
void VComConfig::copyFrom(const VComConfig& other)
{
    m_sysId = other.m_sysId;
    m_comId = other.m_comId;
    m_comType = other.m_comType;
    m_comGroup = other.m_comGroup;
    m_title = other.m_title;
    m_authId = other.m_authId;
    m_supportJSTP = other.m_supportJSTP;
    m_libName = other.m_libName;
    m_iconRes = other.m_iconRes;
    m_fixedSize = other.m_fixedSize;
    m_showSno = other.m_showSno;
    m_reserve = other.m_reserve;
    m_initParams = other.m_initParams;
    // The links are owned: a copy gets links of its own.
    for (const VSignalSlotConnectCfg* c : other.m_connections)
        m_connections.append(new VSignalSlotConnectCfg(*c));
}

void VComConfig::clearConnections()
{
    qDeleteAll(m_connections);
    m_connections.clear();
}

// Value is any callable that maps a column name to a QVariant, so the field list is written once
// for both readConfig overloads; a missing column reads as invalid and gives 0, empty or false.
template <typename Value> bool VComConfig::readValues(Value value)
{
    try {
        m_sysId = value("sysid").toInt();
        m_comId = value("comid").toString();
        m_comType = value("comtype").toString();
        m_comGroup = value("comgroup").toString();
        m_title = value("title").toString();
        m_authId = value("authid").toInt();
        // Narrowed to 8 bits, so a stored value above 255 wraps.
        m_supportJSTP = quint8(value("supportjstp").toInt());
        m_libName = value("libname").toString();
        m_iconRes = value("iconres").toString();
        m_fixedSize = value("fixedsize").toBool();
        m_showSno = value("showsno").toInt();
        const QString params = value("initparams").toString();
        // The string is split with ';' between entries and '=' between key and value; an empty
        // string leaves the map untouched.
        if (!params.isEmpty())
            vf::splitToMap(m_initParams, params, ';', '=');
        return true;
    } catch (const std::exception& e) {
        qCCritical(lcComponents).noquote()
            << QStringLiteral("读取元件配置失败:%1").arg(QString::fromLocal8Bit(e.what()));
        return false;
    }
}

bool VComConfig::readConfig(QSqlQuery* query)
{
    const QSqlRecord row = query->record();
    return readValues([&](const char* column) { return row.value(QLatin1String(column)); });
}

bool VComConfig::readConfig(const QVariantMap& row)
{
    return readValues([&](const char* column) { return row.value(QLatin1String(column)); });
}

void VComConfig::addConnectSignal(const QString& slotName, const QString& signalComId,
                                  const QString& signalName)
{
    // The slot side of every appended link is this component's own id.
    m_connections.append(new VSignalSlotConnectCfg(m_comId, slotName, signalComId, signalName));
}
