/*
 * Declares the process-wide dispatcher, which one object uses to serve both components (as
 * VContext) and the host program (as VHost). Its constructor is private and only
 * VSingleton<VDispatcher> may build it, so callers go through createDispatcher, instance and
 * freeDispatcher. The lifecycle functions drive it in this order: createDispatcher and
 * loadSystemStyle, then loadDispatcher with the forms, then runDispatcher, stopDispatcher and
 * finally freeDispatcher. All state sits behind the private pointer d, and progress text leaves by
 * the onShowProgressMsg signal.
 */
#pragma once
#include "app/vhost.h"
#include "components/vcontext.h"

#include <QObject>
#include <memory>

template <typename T> class VSingleton;
class VDispatcherPrivate;
class VSessionKeeper;
class VSystemCore;

// Owner of the system: the core's managers through its VSystemCore, and the widget part's
// managers (styles, table layouts, the security search helper, modules). The only implementation
// of VContext, and the host's VHost.
class VFRAME_TESTS_EXPORT VDispatcher : public QObject, public VContext, public VHost
{
    Q_OBJECT
    Q_DISABLE_COPY(VDispatcher)
    friend class VSingleton<VDispatcher>;

public:
    // initFramework, runFramework and stopFramework each call this instead of instance(), so each
    // step reaches the dispatcher through the same function that made it.
    static VDispatcher* createDispatcher();
    static VDispatcher* instance();
    // unloadFramework calls this before it clears the global context and core pointers.
    static void freeDispatcher();

    // initFramework calls this only after the message box has been given the same mainForm.
    void loadDispatcher(QWidget* mainForm, QObject* loginForm);
    bool runDispatcher();
    bool stopDispatcher();
    void unloadDispatcher();
    bool loadSystemStyle();
    // receiver is the object that onShowProgressMsg is wired to.
    void connectProgressMsgSlot(QObject* receiver);
    void setReturnInsteadTabKey(bool on);
    void setUpDownInsteadTabKey(bool on);
    // The owner of the core's managers; it is the process-wide core context.
    VSystemCore* core() const;

    // VContext
    QString sysName() override;
    int userId() const override;
    QString orgId() override;
    QDateTime sysTime() override;
    vt::AppRunStatus appStatus() override;
    void setAppRunStatus(vt::AppRunStatus status) override;
    bool appRunOk() const override;
    bool returnInsteadTabKey() const override;
    bool upDownInsteadTabKey() const override;
    QVariant sysVars(const QString& name) const override;
    void addSysVars(const QString& name, const QVariant& value) override;
    QVariant sysParams(const QString& name) const override;
    QWidget* mainForm() const override;
    VConfig* config() const override;
    VDataDict* dataDict() const override;
    VCacheMgr* cacheMgr() const override;
    VBusiness* business() const override;
    // Logs in again when the server loses the session; null before InitFrameWork.
    VSessionKeeper* sessionKeeper() const;
    VStyleMgr* styleMgr() const override;
    VQuotMgr* quotMgr() const override;
    VMsgMgr* msgMgr() const override;
    VConnectionMgr* connMgr() const override;
    VComMgr* comMgr() const override;
    VStockHelper* stkHelper() const override;
    VTableMgr* tableMgr() const override;
    bool execBiz(VDataset& dataset, bool showError, bool showBusy, vd::ConnectionType type) override;
    IComponent* createComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                                QMap<QString, QVariant>* params) override;
    void freeComponent(IComponent* component) override;
    bool checkMenuAuth(int menuId) override;
    bool checkMenuAuths(const QString& menuIds, char separator) override;
    bool getQuot(char market, const QString& code, VQuotData* quot) override;
    bool getQuots(const QMultiMap<QString, char>& codes, QHash<QString, VQuotData*>* quots) override;
    bool getQuots(const QMultiMap<QString, char>& codes, QList<VQuotData*>* quots) override;
    void freeQuots(const QString& owner, QHash<QString, VQuotData*>* quots) override;
    void freeQuots(const QString& owner, QList<VQuotData*>* quots) override;
    // Progress reaches receivers through onShowProgressMsg.
    void sendProgressMsg(int progress, const QString& text) override;
    QList<QObject*> cacheObjects() const override;
    bool setCustomServer(const QString& host, quint16 port) override;

    // VHost
    void beginRun() override;
    void endRun() override;
    bool isHeartRunning() const override;
    QStringList componentIds() const override;
    QList<VCacheItem*> caches() const override;
    QString activeStyleName() const override;

signals:
    void onShowProgressMsg(int progress, const QString& text);

private:
    // Reachable only through the VSingleton friend.
    VDispatcher();
    ~VDispatcher() override;
    void probeProductVersion();

    // const: the private state stays bound to this object for its whole life.
    std::unique_ptr<VDispatcherPrivate> const d;
};
