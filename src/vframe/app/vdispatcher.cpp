/*
 * Application-wide dispatcher singleton that owns a VSystemCore and the managers built around it.
 * Its calls follow a fixed order: createDispatcher(), loadDispatcher(), runDispatcher(),
 * beginRun()/endRun(), stopDispatcher(), and unloadDispatcher(), which the destructor also runs.
 * Most accessors forward to the core. The component, stock helper, table and style managers and
 * the main form are held in the private part. Progress text reaches any receiver connected to the
 * onShowProgressMsg signal. A separate global VContext pointer is set and read through
 * setVContext() and vContext().
 */
#include "app/vdispatcher.h"

#include "app/vframecore.h"
#include "cache/vcachemgr.h"
#include "components/vcommgr.h"
#include "connections/vconnectionmgr.h"
#include "core/vsystemcore.h"
#include "framework/vconfig.h"
#include "framework/vlogging.h"
#include "framework/vsingleton.h"
#include "session/vbusiness.h"
#include "style/vstylemgr.h"
#include "ui/vstockhelper.h"
#include "ui/vtablemgr.h"

namespace {
// Not owned here; vContext() returns null until setVContext() has run.
VContext* g_context = nullptr;
} // namespace

VContext* vContext()
{
    return g_context;
}

void setVContext(VContext* context)
{
    g_context = context;
}

// core and tableMgr are deleted by the dispatcher, the other managers are released through their
// static free functions, and mainForm is only remembered.
class VDispatcherPrivate
{
public:
    VSystemCore* core = nullptr;
    VComMgr* comMgr = nullptr;
    VStockHelper* stkHelper = nullptr;
    VTableMgr* tableMgr = nullptr;
    VStyleMgr* styleMgr = nullptr;
    QWidget* mainForm = nullptr;
};

VDispatcher* VDispatcher::createDispatcher()
{
    return VSingleton<VDispatcher>::create();
}

VDispatcher* VDispatcher::instance()
{
    return VSingleton<VDispatcher>::instance();
}

void VDispatcher::freeDispatcher()
{
    VSingleton<VDispatcher>::destroy();
}

VDispatcher::VDispatcher() : QObject(nullptr), d(new VDispatcherPrivate)
{
    // Registers this object with VSingleton before the core is created.
    VSingleton<VDispatcher>::adopt(this);
    d->core = new VSystemCore;
    // Signal-to-signal connection: the core's progress goes out through the same onShowProgressMsg
    // signal that sendProgressMsg() emits.
    QObject::connect(d->core, &VSystemCore::progressMsg, this, &VDispatcher::onShowProgressMsg);
}

VDispatcher::~VDispatcher()
{
    // Unload comes before deleting the core, because unloadDispatcher() calls into d->core
    // throughout.
    unloadDispatcher();
    delete d->core;
}

VSystemCore* VDispatcher::core() const
{
    return d->core;
}

void VDispatcher::loadDispatcher(QWidget* mainForm, QObject* loginForm)
{
    d->mainForm = mainForm;
    // Connected before the first message, so the login form also sees the messages sent while the
    // style manager and the core load.
    if (loginForm)
        connectProgressMsgSlot(loginForm);

    sendProgressMsg(0, QStringLiteral("创建样式管理器..."));
    // Created with an empty name here; loadSystemStyle() later replaces the pointer with a "skin"
    // style manager.
    d->styleMgr = VStyleMgr::createStyleMgr(QString());

    d->core->load(loginForm);

    d->tableMgr = new VTableMgr(this);
    sendProgressMsg(0, QString());
}

bool VDispatcher::runDispatcher()
{
    d->core->run();

    sendProgressMsg(80, QStringLiteral("加载证券代码辅助器..."));
    d->stkHelper = VStockHelper::createStockHelper();

    sendProgressMsg(90, QStringLiteral("加载模块管理器..."));
    d->comMgr = VComMgr::createModuleMgr(QString());
    // The component config is loaded right after the manager exists; createComponent() refuses to
    // work while comMgr is null.
    d->comMgr->loadComponentConfig();
    return true;
}

bool VDispatcher::stopDispatcher()
{
    // Stop order: caches first, then the component config and the modules, and finally the core's
    // services.
    d->core->stopCaches();
    if (d->comMgr) {
        qCDebug(lcApp).noquote() << QStringLiteral("停止框架--freeModules()...");
        d->comMgr->removeComponentConfig();
        d->comMgr->freeModules();
    }
    d->core->stopServices();
    return true;
}

void VDispatcher::unloadDispatcher()
{
    // Teardown runs roughly in reverse of loading. Each pointer is set to null before it is freed,
    // so accessors return null from then on, and a second call (the destructor after an explicit
    // unload) skips what is already gone. The core's unload functions still run again.
    d->core->unloadSession();
    if (d->comMgr) {
        qCDebug(lcApp).noquote() << QStringLiteral("卸载框架--freeModuleMgr()...");
        d->comMgr = nullptr;
        VComMgr::freeModuleMgr();
    }
    d->core->unloadData();
    if (d->stkHelper) {
        qCDebug(lcApp).noquote() << QStringLiteral("卸载框架--freeStockHelper()...");
        d->stkHelper = nullptr;
        VStockHelper::freeStockHelper();
    }
    if (d->tableMgr) {
        // Cleared before the delete so that tableMgr() never hands out an object that is being
        // destroyed.
        VTableMgr* tableMgr = d->tableMgr;
        d->tableMgr = nullptr;
        delete tableMgr;
    }
    if (d->styleMgr) {
        qCDebug(lcApp).noquote() << QStringLiteral("卸载框架--freeStyleMgr()...");
        d->styleMgr = nullptr;
        VStyleMgr::freeStyleMgr();
    }
    d->core->unloadServices();
}

bool VDispatcher::loadSystemStyle()
{
    d->styleMgr = VStyleMgr::createStyleMgr(QStringLiteral("skin"));
    return d->styleMgr != nullptr;
}

void VDispatcher::connectProgressMsgSlot(QObject* receiver)
{
    // String-based connection, checked at run time: the receiver needs a doShowProgressMsg(int,
    // QString) slot, otherwise Qt only warns and nothing is delivered.
    if (receiver)
        QObject::connect(this, SIGNAL(onShowProgressMsg(int, QString)), receiver,
                         SLOT(doShowProgressMsg(int, QString)));
}

void VDispatcher::setReturnInsteadTabKey(bool on)
{
    if (VConfig* config = d->core->config())
        config->setReturnInsteadTabKey(on);
}

void VDispatcher::setUpDownInsteadTabKey(bool on)
{
    if (VConfig* config = d->core->config())
        config->setUpDownInsteadTabKey(on);
}

QString VDispatcher::sysName()
{
    // Once a style manager exists, the title comes from the "System_Title" resource of the current
    // VStyleMgr instance, which may be empty; before that, a built-in title is returned.
    if (d->styleMgr) {
        VStyleMgr* styles = VStyleMgr::instance();
        return styles ? styles->strRes(QStringLiteral("System_Title")) : QString();
    }
    return QStringLiteral("澄川星图投资管理系统");
}

int VDispatcher::userId() const
{
    return d->core->userId();
}

QString VDispatcher::orgId()
{
    return d->core->orgId();
}

QDateTime VDispatcher::sysTime()
{
    return d->core->sysTime();
}

vt::AppRunStatus VDispatcher::appStatus()
{
    return d->core->appStatus();
}

void VDispatcher::setAppRunStatus(vt::AppRunStatus status)
{
    d->core->setAppRunStatus(status);
}

bool VDispatcher::appRunOk() const
{
    return d->core->appRunOk();
}

bool VDispatcher::returnInsteadTabKey() const
{
    // Both options are on by default.
    VConfig* config = d->core->config();
    // Without a config, the option counts as on.
    return !config || config->returnInsteadTabKey();
}

bool VDispatcher::upDownInsteadTabKey() const
{
    VConfig* config = d->core->config();
    return !config || config->upDownInsteadTabKey();
}

QVariant VDispatcher::sysVars(const QString& name) const
{
    return d->core->sysVars(name);
}

void VDispatcher::addSysVars(const QString& name, const QVariant& value)
{
    d->core->addSysVars(name, value);
}

QVariant VDispatcher::sysParams(const QString& name) const
{
    return d->core->sysParams(name);
}

QWidget* VDispatcher::mainForm() const
{
    return d->mainForm;
}

VConfig* VDispatcher::config() const
{
    return d->core->config();
}

VDataDict* VDispatcher::dataDict() const
{
    return d->core->dataDict();
}

VCacheMgr* VDispatcher::cacheMgr() const
{
    return d->core->cacheMgr();
}

VSessionKeeper* VDispatcher::sessionKeeper() const
{
    return d->core->sessionKeeper();
}

VBusiness* VDispatcher::business() const
{
    return d->core->business();
}

VStyleMgr* VDispatcher::styleMgr() const
{
    return d->styleMgr;
}

VQuotMgr* VDispatcher::quotMgr() const
{
    return d->core->quotMgr();
}

VMsgMgr* VDispatcher::msgMgr() const
{
    return d->core->msgMgr();
}

VConnectionMgr* VDispatcher::connMgr() const
{
    return d->core->connMgr();
}

VComMgr* VDispatcher::comMgr() const
{
    return d->comMgr;
}

VStockHelper* VDispatcher::stkHelper() const
{
    return d->stkHelper;
}

VTableMgr* VDispatcher::tableMgr() const
{
    return d->tableMgr;
}

bool VDispatcher::execBiz(VDataset& dataset, bool showError, bool showBusy, vd::ConnectionType type)
{
    return d->core->execBiz(dataset, showError, showBusy, type);
}

IComponent* VDispatcher::createComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                                         QMap<QString, QVariant>* params)
{
    // Null until runDispatcher() has created the component manager, and again after
    // unloadDispatcher().
    if (!d->comMgr) {
        qCCritical(lcApp).noquote() << QStringLiteral("视图管理器没有初始化.");
        return nullptr;
    }
    return d->comMgr->createComponent(parent, comId, instanceName, params);
}

void VDispatcher::freeComponent(IComponent* component)
{
    if (!d->comMgr) {
        qCCritical(lcApp).noquote() << QStringLiteral("视图管理器没有初始化.");
        return;
    }
    d->comMgr->freeComponent(component);
}

bool VDispatcher::checkMenuAuth(int menuId)
{
    return d->core->checkMenuAuth(menuId);
}

bool VDispatcher::checkMenuAuths(const QString& menuIds, char separator)
{
    return d->core->checkMenuAuths(menuIds, separator);
}

bool VDispatcher::getQuot(char market, const QString& code, VQuotData* quot)
{
    return d->core->getQuot(market, code, quot);
}

bool VDispatcher::getQuots(const QMultiMap<QString, char>& codes, QHash<QString, VQuotData*>* quots)
{
    return d->core->getQuots(codes, quots);
}

bool VDispatcher::getQuots(const QMultiMap<QString, char>& codes, QList<VQuotData*>* quots)
{
    return d->core->getQuots(codes, quots);
}

void VDispatcher::freeQuots(const QString& owner, QHash<QString, VQuotData*>* quots)
{
    d->core->freeQuots(owner, quots);
}

void VDispatcher::freeQuots(const QString& owner, QList<VQuotData*>* quots)
{
    d->core->freeQuots(owner, quots);
}

void VDispatcher::sendProgressMsg(int progress, const QString& text)
{
    emit onShowProgressMsg(progress, text);
}

QList<QObject*> VDispatcher::cacheObjects() const
{
    return d->core->cacheObjects();
}

bool VDispatcher::setCustomServer(const QString& host, quint16 port)
{
    return d->core->setCustomServer(host, port);
}

void VDispatcher::beginRun()
{
    // The run status is set before the heartbeat starts; endRun() marks the stop first, then stops
    // the heartbeat and logs out the session.
    setAppRunStatus(vt::arsRunning);
    if (VConnectionMgr* pool = connMgr())
        pool->startHeart();
}

void VDispatcher::endRun()
{
    setAppRunStatus(vt::arsStopping);
    if (VConnectionMgr* pool = connMgr())
        pool->stopHeart();
    if (VBusiness* session = business())
        session->logout();
}

bool VDispatcher::isHeartRunning() const
{
    VConnectionMgr* pool = connMgr();
    return pool && pool->isHeartRunning();
}

QStringList VDispatcher::componentIds() const
{
    // An empty list when no component manager exists.
    return d->comMgr ? d->comMgr->comIds() : QStringList();
}

QList<VCacheItem*> VDispatcher::caches() const
{
    VCacheMgr* manager = cacheMgr();
    return manager ? manager->cacheList() : QList<VCacheItem*>();
}

QString VDispatcher::activeStyleName() const
{
    return d->styleMgr ? d->styleMgr->activeStyleName() : QString();
}
