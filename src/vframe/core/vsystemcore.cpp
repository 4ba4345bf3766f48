/*
 * Builds the framework's shared services and tears them down in a fixed order. The constructor
 * sets the application root path, registers the built-in caches, opens the configuration and reads
 * the product version. load() creates the login checker, connection pool, session keeper, cache
 * manager, data dictionary, quote manager and message manager. run() starts the feeds and caches
 * and arms the keeper once login has succeeded. stop() winds these down, and unload(), also called
 * by the destructor, frees them. Every accessor and forwarding call checks for a null part and
 * returns a default, so it works before load() and after unload().
 */
#include "core/vsystemcore.h"

#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "caches/builtincaches.h"
#include "connections/vconnectionmgr.h"
#include "data/vdatadict.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "framework/vlogging.h"
#include "framework/vnotifier.h"
#include "log/voutput.h"
#include "msg/vmsgmgr.h"
#include "quot/vquotmgr.h"
#include "session/vbusiness.h"
#include "session/vsessionkeeper.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QPointer>

// Each pointer stays null until the constructor or load() sets it. The unload steps reset a
// pointer to null before freeing what it points to, so no accessor returns a freed object.
class VSystemCorePrivate
{
public:
    vt::AppRunStatus appStatus = vt::arsNone;
    VConfig* config = nullptr;
    VDataDict* dataDict = nullptr;
    VBusiness* business = nullptr;
    VQuotMgr* quotMgr = nullptr;
    VMsgMgr* msgMgr = nullptr;
    // Cleared when the manager is freed on its own (VCacheMgr::freeCacheMgr) before unloading.
    QPointer<VCacheMgr> cacheMgr;
    VConnectionMgr* connMgr = nullptr;
    VSessionKeeper* sessionKeeper = nullptr;
    // Name-value store filled by the constructor, by probeProductVersion() when the library
    // answers, and by addSysVars(). unloadServices() empties it entirely, AppRootPath included.
    QHash<QString, QVariant> sysVars;
};

VSystemCore::VSystemCore(QObject* parent) : QObject(parent), d(new VSystemCorePrivate)
{
    vlog::installQtHandler(); // the framework's logging categories write to the log from here on
    // cleanPath drops any trailing slash and one is added back, so "/opt/app/bin" becomes
    // "/opt/app/bin/" and callers can append file names directly.
    d->sysVars.insert(QStringLiteral("AppRootPath"),
                      QString(QDir::cleanPath(QCoreApplication::applicationDirPath()) + QLatin1Char('/')));

    vf::registerBuiltinCaches();
    d->config = new VConfig;
    // The user is told which file could not be read; the host reads the same through
    // VConfig::errorString() and does not go on.
    if (!d->config->openDatabase())
        VNotifier::error(d->config->errorString(), QString(), Qt::ApplicationModal);
    // Runs whether or not the database opened.
    d->config->readKeyOptions();

    probeProductVersion();
}

VSystemCore::~VSystemCore()
{
    unload();
    vlog::removeQtHandler();
}

// Loads the sysinfo library beside the executable and asks it for two strings. Each lookup
// succeeds or fails on its own. A failure is only logged and leaves its sysVars key unset. If the
// library does not load, neither key is set.
void VSystemCore::probeProductVersion()
{
    QLibrary lib(QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/sysinfo")));
    if (!lib.load()) {
        qCCritical(lcCore).noquote() << QStringLiteral("获取产品版本号失败:%1").arg(lib.errorString());
        return;
    }
    using VersionFn = bool (*)(char*, int);
    auto getVer = reinterpret_cast<VersionFn>(lib.resolve("GetProductVer"));
    if (!getVer) {
        qCCritical(lcCore).noquote() << QStringLiteral("Don't resolved Api GetProductVer()");
    } else {
        char buffer[32] = {};
        if (!getVer(buffer, int(sizeof buffer))) {
            qCCritical(lcCore).noquote() << QStringLiteral("Api GetProductVer() executed failed.");
        } else {
            // qstrnlen stops at 32 bytes, so a string that fills the buffer without a terminator
            // is cut there instead of read past the buffer. A buffer holding "V1.2" gives a
            // four-character version.
            const QString version = QString::fromLocal8Bit(buffer, int(qstrnlen(buffer, sizeof buffer)));
            d->sysVars.insert(QStringLiteral("ProductVersion"), version);
            qCInfo(lcCore).noquote() << QStringLiteral("ProductVersion:%1").arg(version);
        }
    }
    auto getBuild = reinterpret_cast<VersionFn>(lib.resolve("GetProductBuildVer"));
    if (!getBuild) {
        qCCritical(lcCore).noquote() << QStringLiteral("Don't resolved Api GetProductBuildVer()");
    } else {
        char buffer[32] = {};
        if (!getBuild(buffer, int(sizeof buffer))) {
            qCCritical(lcCore).noquote() << QStringLiteral("Api GetProductBuildVer() executed failed.");
        } else {
            const QString build = QString::fromLocal8Bit(buffer, int(qstrnlen(buffer, sizeof buffer)));
            d->sysVars.insert(QStringLiteral("ProductBuildVer"), build);
            qCInfo(lcCore).noquote() << QStringLiteral("ProductBuildVer:%1").arg(build);
        }
    }
    // Both function pointers go out of use here, so unloading the library leaves nothing pointing
    // into it.
    lib.unload();
}

// The login checker is created first because the form wiring and the session keeper both use it.
// The pool reads its configuration in initConnections() before the keeper is handed that pool.
// Progress reads 0 for the first four steps, then 75 and 90.
void VSystemCore::load(QObject* loginForm)
{
    sendProgressMsg(0, QStringLiteral("创建登录验证器..."));
    d->business = VBusiness::createBusiness();
    // The login form's contract is fixed by name: the connections are made even for a null form
    // (and then refused by Qt), exactly as a form of any class would be wired.
    QObject::connect(loginForm, SIGNAL(onLogin(QString, QString, bool, QString)), d->business,
                     SLOT(login(QString, QString, bool, QString)));
    QObject::connect(d->business, SIGNAL(onLoginCompleted(int, QString)), loginForm,
                     SLOT(doLoginCompleted(int, QString)));

    sendProgressMsg(0, QStringLiteral("创建连接管理器..."));
    // The session hands the pool who the requests go out for when it logs in.
    d->connMgr = VConnectionMgr::createConnMgr(nullptr);
    d->connMgr->initConnections();
    // A keeper from an earlier load() is kept, not replaced.
    if (!d->sessionKeeper)
        d->sessionKeeper = new VSessionKeeper(d->business, d->connMgr);

    sendProgressMsg(0, QStringLiteral("创建本地数据缓存..."));
    d->cacheMgr = VCacheMgr::createCacheMgr();

    sendProgressMsg(0, QStringLiteral("加载数据字典..."));
    // The dictionary object is created even when the cfgdict query fails. In that case it stays
    // empty, and later load() calls do not retry because the pointer is no longer null.
    if (!d->dataDict) {
        d->dataDict = new VDataDict;
        VSystemDb* db = d->config->cfgSystemDb();
        if (db->openQuery(QStringLiteral("cfgdict"), QString())) {
            d->dataDict->loadDataDict(db);
        } else {
            const QString text = QStringLiteral("加载本地数据字段失败:%1").arg(db->lastError());
            VNotifier::info(text, QString(), Qt::WindowModal);
            qCCritical(lcCore).noquote() << text;
        }
    }

    sendProgressMsg(75, QStringLiteral("加载行情服务器..."));
    d->quotMgr = VQuotMgr::createQuotMgr();

    sendProgressMsg(90, QStringLiteral("加载消息服务器..."));
    d->msgMgr = VMsgMgr::createMsgMgr();
}

// With no login checker, userId() is 0, so the feeds start for user "0". Progress reads 15, 35 and
// 50.
void VSystemCore::run()
{
    const QString user = QString::number(userId());
    // The feeds go out with the session; no password is held for them.
    const QString password;

    sendProgressMsg(15, QStringLiteral("启动行情服务器..."));
    if (d->quotMgr)
        d->quotMgr->startQuotServer(user, password);

    sendProgressMsg(35, QStringLiteral("启动消息服务器..."));
    if (d->msgMgr)
        d->msgMgr->startMsgServer(user, password);

    sendProgressMsg(50, QStringLiteral("更新数据缓存..."));
    if (d->cacheMgr) {
        d->cacheMgr->loadCacheData();
        d->cacheMgr->refreshAllCache();
    }

    // Arming is the last step and happens only after a successful login, so the keeper starts
    // after the caches have been refreshed.
    if (d->sessionKeeper && d->business && d->business->loginSuccess())
        d->sessionKeeper->setArmed(true);
}

// The keeper is disarmed before the cache data is cleared.
void VSystemCore::stopCaches()
{
    if (d->sessionKeeper)
        d->sessionKeeper->setArmed(false);
    if (d->cacheMgr) {
        qCDebug(lcCore).noquote() << QStringLiteral("停止框架--clearCacheData()...");
        d->cacheMgr->clearCacheData();
    }
}

// Logout runs before closeConnections(), while the pool can still carry the request.
void VSystemCore::stopServices()
{
    // A session left open on the server would outlive the client and act for the user.
    if (d->business && d->business->loginSuccess()) {
        qCDebug(lcCore).noquote() << QStringLiteral("停止框架--logout()...");
        d->business->logout();
    }
    if (d->connMgr) {
        qCDebug(lcCore).noquote() << QStringLiteral("停止框架--closeConnections()...");
        d->connMgr->closeConnections();
    }
    if (d->quotMgr) {
        qCDebug(lcCore).noquote() << QStringLiteral("停止框架--stopQuotServer()...");
        d->quotMgr->stopQuotServer();
    }
    if (d->msgMgr) {
        qCDebug(lcCore).noquote() << QStringLiteral("停止框架--stopMsgServer()...");
        d->msgMgr->stopMsgServer();
    }
}

// Caches stop before services, so the keeper is disarmed before the session it watches is logged
// out. unload() does not call this, so the owner must call it separately to stop the feeds.
void VSystemCore::stop()
{
    stopCaches();
    stopServices();
}

// The config and the dictionary are detached from d before deletion, so anything reached during
// deletion sees null.
void VSystemCore::unloadSession()
{
    // Cache threads write the local database and read the session: they end before anything
    // is freed, also when the owner unloads without stopping first.
    if (d->cacheMgr)
        d->cacheMgr->stopThreads();
    if (d->config) {
        VConfig* config = d->config;
        d->config = nullptr;
        delete config;
    }
    if (d->dataDict) {
        VDataDict* dict = d->dataDict;
        d->dataDict = nullptr;
        delete dict;
    }
    // The keeper was built on both the login checker and the pool, so it is deleted before the
    // checker is freed and before unloadData() frees the pool.
    delete d->sessionKeeper;
    d->sessionKeeper = nullptr;
    if (d->business) {
        // Logout is attempted only while the pool still exists. Within unload() the pool is always
        // still there, because unloadData() runs after this step.
        if (d->business->loginSuccess() && d->connMgr)
            d->business->logout();
        d->business = nullptr;
        VBusiness::freeBusiness();
    }
}

// The cache manager is released before the connection pool, and each pointer is cleared before its
// free function runs.
void VSystemCore::unloadData()
{
    if (d->cacheMgr) {
        qCDebug(lcCore).noquote() << QStringLiteral("卸载框架--freeCacheMgr()...");
        d->cacheMgr = nullptr;
        VCacheMgr::freeCacheMgr();
    }
    if (d->connMgr) {
        qCDebug(lcCore).noquote() << QStringLiteral("卸载框架--freeConnMgr()...");
        d->connMgr = nullptr;
        VConnectionMgr::freeConnMgr();
    }
}

// The quote and message servers are closed through free functions, not through the cleared
// pointers.
void VSystemCore::unloadServices()
{
    if (d->quotMgr) {
        qCDebug(lcCore).noquote() << QStringLiteral("卸载框架--CloseQuotServer()...");
        d->quotMgr = nullptr;
        CloseQuotServer();
    }
    if (d->msgMgr) {
        qCDebug(lcCore).noquote() << QStringLiteral("卸载框架--CloseMsgServer()...");
        d->msgMgr = nullptr;
        CloseMsgServer();
    }
    d->sysVars.clear();
}

// Each step tests its pointers, so a second unload(), such as the destructor's after an explicit
// one, finds everything null and only clears sysVars again.
void VSystemCore::unload()
{
    unloadSession();
    unloadData();
    unloadServices();
}

// Like the getters below, this returns an empty value when no login checker exists.
QString VSystemCore::orgId() const
{
    return d->business ? d->business->orgId() : QString();
}

QDateTime VSystemCore::sysTime() const
{
    return d->business ? d->business->sysTime() : QDateTime();
}

vt::AppRunStatus VSystemCore::appStatus() const
{
    return d->appStatus;
}

void VSystemCore::setAppRunStatus(vt::AppRunStatus status)
{
    d->appStatus = status;
}

bool VSystemCore::appRunOk() const
{
    return d->appStatus == vt::arsRunning;
}

int VSystemCore::userId() const
{
    return d->business ? d->business->userId() : 0;
}

QVariant VSystemCore::sysVars(const QString& name) const
{
    return d->sysVars.value(name);
}

void VSystemCore::addSysVars(const QString& name, const QVariant& value)
{
    d->sysVars.insert(name, value);
}

QVariant VSystemCore::sysParams(const QString& name) const
{
    return d->business ? d->business->sysParams(name) : QVariant();
}

VConfig* VSystemCore::config() const
{
    return d->config;
}

VDataDict* VSystemCore::dataDict() const
{
    return d->dataDict;
}

VCacheMgr* VSystemCore::cacheMgr() const
{
    return d->cacheMgr;
}

VBusiness* VSystemCore::business() const
{
    return d->business;
}

VSessionKeeper* VSystemCore::sessionKeeper() const
{
    return d->sessionKeeper;
}

VQuotMgr* VSystemCore::quotMgr() const
{
    return d->quotMgr;
}

VMsgMgr* VSystemCore::msgMgr() const
{
    return d->msgMgr;
}

VConnectionMgr* VSystemCore::connMgr() const
{
    return d->connMgr;
}

// Returns false without a pool; otherwise it returns the pool's own result.
bool VSystemCore::execBiz(VDataset& dataset, bool showError, bool showBusy, vd::ConnectionType type)
{
    if (!d->connMgr)
        return false;
    return d->connMgr->execBiz(dataset, showError, showBusy, type);
}

// Menu id 0 always passes. Any other id must be a key in the login checker's authority table.
bool VSystemCore::checkMenuAuth(int menuId)
{
    if (menuId == 0)
        return true;
    if (!d->business) {
        qCCritical(lcCore).noquote() << QStringLiteral("检查菜单权限[%1]时登录验证器没有初始化.").arg(menuId);
        return false;
    }
    return d->business->menuAuthList().contains(menuId);
}

// Passes if any one listed id is authorised. For example, "12,,34" with ',' checks 12 and 34, and
// empty parts are skipped. A part that is not a number converts to 0 and passes only if 0 is a
// key. An empty list passes.
bool VSystemCore::checkMenuAuths(const QString& menuIds, char separator)
{
    if (menuIds.isEmpty())
        return true;
    if (!d->business) {
        qCCritical(lcCore).noquote()
            << QStringLiteral("检查菜单权限[%1]时登录验证器没有初始化.").arg(menuIds);
        return false;
    }
    const QHash<int, int> auths = d->business->menuAuthList();
    const QStringList parts = menuIds.split(QLatin1Char(separator), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (auths.contains(part.toInt(nullptr, 10)))
            return true;
    }
    return false;
}

// Tries the quote manager first. If that gives no answer, it falls back to a query through the
// login checker. Market 0, an empty code or a null target return false at once.
bool VSystemCore::getQuot(char market, const QString& code, VQuotData* quot)
{
    if (market == 0 || code.isEmpty() || !quot)
        return false;
    if (d->quotMgr && d->quotMgr->getQuot(market, code, quot))
        return true;
    if (d->business)
        return d->business->quotQuery(market, code, quot);
    return false;
}

// Without a quote manager, the call is logged and answers false.
bool VSystemCore::getQuots(const QMultiMap<QString, char>& codes, QHash<QString, VQuotData*>* quots)
{
    if (!d->quotMgr) {
        qCCritical(lcCore).noquote() << QStringLiteral("行情服务器没有初始化.");
        return false;
    }
    return d->quotMgr->getQuots(codes, quots);
}

bool VSystemCore::getQuots(const QMultiMap<QString, char>& codes, QList<VQuotData*>* quots)
{
    if (!d->quotMgr) {
        qCCritical(lcCore).noquote() << QStringLiteral("行情服务器没有初始化.");
        return false;
    }
    return d->quotMgr->getQuots(codes, quots);
}

void VSystemCore::freeQuots(const QString& owner, QHash<QString, VQuotData*>* quots)
{
    if (d->quotMgr)
        d->quotMgr->freeQuots(owner, quots);
}

void VSystemCore::freeQuots(const QString& owner, QList<VQuotData*>* quots)
{
    if (d->quotMgr)
        d->quotMgr->freeQuots(owner, quots);
}

// Emits progressMsg with the given percentage and text.
void VSystemCore::sendProgressMsg(int progress, const QString& text)
{
    emit progressMsg(progress, text);
}

// Returns an empty list when no cache manager exists.
QList<QObject*> VSystemCore::cacheObjects() const
{
    QList<QObject*> out;
    if (d->cacheMgr) {
        for (VCacheItem* cache : d->cacheMgr->cacheList())
            out << cache;
    }
    return out;
}

// Returns false when no configuration is loaded.
bool VSystemCore::setCustomServer(const QString& host, quint16 port)
{
    return d->config && d->config->setCustomServer(host, port);
}
