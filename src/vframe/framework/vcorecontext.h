#pragma once

#include "data/vdglobal.h"
#include "framework/vframeglobal.h"

#include <QHash>
#include <QList>
#include <QMultiMap>
#include <QString>
#include <QVariant>

class VCacheMgr;
class VConfig;
class VConnectionMgr;
class VDataDict;
class VDataset;
class VMsgMgr;
class VQuotMgr;
struct VQuotData;

// The running system as the core's own parts see it: configuration, the core's managers, the
// user's identity, requests and quotes. It names no widget type; VSystemCore (core/) implements
// it, and VContext shares its operations of the same names.
class VFRAME_EXPORT VCoreContext
{
public:
    VCoreContext() = default;
    VCoreContext(const VCoreContext&) = default;
    VCoreContext& operator=(const VCoreContext&) = default;

    virtual int userId() const = 0;
    virtual bool appRunOk() const = 0;
    virtual QVariant sysVars(const QString& name) const = 0;
    virtual QVariant sysParams(const QString& name) const = 0;

    virtual VConfig* config() const = 0;
    virtual VDataDict* dataDict() const = 0;
    virtual VCacheMgr* cacheMgr() const = 0;
    virtual VQuotMgr* quotMgr() const = 0;
    virtual VMsgMgr* msgMgr() const = 0;
    virtual VConnectionMgr* connMgr() const = 0;

    virtual bool execBiz(VDataset& dataset, bool showError, bool showBusy, vd::ConnectionType type) = 0;
    virtual bool getQuot(char market, const QString& code, VQuotData* quot) = 0;
    virtual bool getQuots(const QMultiMap<QString, char>& codes, QHash<QString, VQuotData*>* quots) = 0;
    virtual bool getQuots(const QMultiMap<QString, char>& codes, QList<VQuotData*>* quots) = 0;
    virtual void freeQuots(const QString& owner, QHash<QString, VQuotData*>* quots) = 0;
    virtual void freeQuots(const QString& owner, QList<VQuotData*>* quots) = 0;
    virtual void sendProgressMsg(int progress, const QString& text) = 0;

protected:
    ~VCoreContext() = default;
};

// The process-wide core context: set and cleared together with the context of modules, or by a
// program that runs the core alone.
VFRAME_EXPORT VCoreContext* vCore();
VFRAME_TESTS_EXPORT void setVCore(VCoreContext* core);
