#pragma once
#include "data/vdglobal.h"
#include "framework/vframeglobal.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QString>
#include <QVariant>

class QObject;
class QWidget;
class IComponent;
class VBusiness;
class VCacheMgr;
class VComMgr;
class VConfig;
class VConnectionMgr;
class VDataDict;
class VDataset;
class VMsgMgr;
class VQuotMgr;
class VStockHelper;
class VStyleMgr;
class VTableMgr;
struct VQuotData;

// The running system as modules and framework parts see it. VDispatcher is its only implementation.
class VFRAME_EXPORT VContext
{
public:
    VContext() = default;
    VContext(const VContext&) = default;
    VContext& operator=(const VContext&) = default;

    virtual QString sysName() = 0;
    virtual int userId() const = 0;
    virtual QString orgId() = 0;
    virtual QDateTime sysTime() = 0;
    virtual vt::AppRunStatus appStatus() = 0;
    virtual void setAppRunStatus(vt::AppRunStatus status) = 0;
    virtual bool appRunOk() const = 0;
    virtual bool returnInsteadTabKey() const = 0;
    virtual bool upDownInsteadTabKey() const = 0;
    virtual QVariant sysVars(const QString& name) const = 0;
    virtual void addSysVars(const QString& name, const QVariant& value) = 0;
    virtual QVariant sysParams(const QString& name) const = 0;
    virtual QWidget* mainForm() const = 0;
    virtual VConfig* config() const = 0;
    virtual VDataDict* dataDict() const = 0;
    virtual VCacheMgr* cacheMgr() const = 0;
    virtual VBusiness* business() const = 0;
    virtual VStyleMgr* styleMgr() const = 0;
    virtual VQuotMgr* quotMgr() const = 0;
    virtual VMsgMgr* msgMgr() const = 0;
    virtual VConnectionMgr* connMgr() const = 0;
    virtual VComMgr* comMgr() const = 0;
    virtual VStockHelper* stkHelper() const = 0;
    virtual VTableMgr* tableMgr() const = 0;
    virtual bool execBiz(VDataset& dataset, bool showError, bool showBusy, vd::ConnectionType type) = 0;
    virtual IComponent* createComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                                        QMap<QString, QVariant>* params) = 0;
    virtual void freeComponent(IComponent* component) = 0;
    virtual bool checkMenuAuth(int menuId) = 0;
    virtual bool checkMenuAuths(const QString& menuIds, char separator) = 0;
    virtual bool getQuot(char market, const QString& code, VQuotData* quot) = 0;
    virtual bool getQuots(const QMultiMap<QString, char>& codes, QHash<QString, VQuotData*>* quots) = 0;
    virtual bool getQuots(const QMultiMap<QString, char>& codes, QList<VQuotData*>* quots) = 0;
    virtual void freeQuots(const QString& owner, QHash<QString, VQuotData*>* quots) = 0;
    virtual void freeQuots(const QString& owner, QList<VQuotData*>* quots) = 0;
    virtual void sendProgressMsg(int progress, const QString& text) = 0;
    // Appended, so that the slots above keep their order for modules built against them.
    // Every cache of the cache manager (dynamic ones included), for hosts that only watch them.
    virtual QList<QObject*> cacheObjects() const = 0;
    // Makes one server of the user's own the trade server (the custom server of the connection
    // settings); connections created from then on use it.
    virtual bool setCustomServer(const QString& host, quint16 port) = 0;

protected:
    // Not virtual: the interface is never deleted through this pointer, and its slot order stays
    // exactly the operations above.
    ~VContext() = default;
};

// The process-wide context: set by LoadFrameWork, cleared by UnloadFrameWork.
VFRAME_EXPORT VContext* vContext();
VFRAME_EXPORT void setVContext(VContext* context);
