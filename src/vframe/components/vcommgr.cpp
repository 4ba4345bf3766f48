/*
 * Keeps the component catalogue and the module libraries that build components, behind a single
 * process-wide instance. loadComponentConfig fills two containers of owned VComConfig records from
 * the syscom table and from module folder manifests: comIndex by comId, and comMap by group and
 * display order. It then attaches links from the manifests and from the ssconnect table.
 * createComponent looks up a record, loads its library on first use through LoadBizModule, merges
 * parameters and lets the module build the widget. connectComponents wires registered signals to
 * slots in both directions, following the links the slot side lists. The destructor deletes the
 * records first and then unloads the modules.
 */
#include "components/vcommgr.h"

#include "components/icomponent.h"
#include "components/imodule.h"
#include "components/vcomconfig.h"
#include "components/vcontext.h"
#include "components/vmodulefolders.h"
#include "components/vsignalslotconnectcfg.h"
#include "components/vsignalslotdefine.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "framework/vlogging.h"
#include "framework/vsingleton.h"
#include "session/vbusiness.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QMetaMethod>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

// One loaded module library.
struct VModuleItem
{
    QString name; // library name in lower case
    // Returned by the library's load entry; set to null before unload is called.
    IModule* module = nullptr;
    LoadBizModuleFn load = nullptr;
    UnloadBizModuleFn unload = nullptr;
};

class VComMgrPrivate
{
public:
    // Ends with '/'; a library that has no folder entry is loaded from here.
    QString modulePath;
    QHash<QString, VModuleItem*> modules;
    // Keyed by "<group>_<showSno>", so iteration follows the string order of that key.
    QMap<QString, VComConfig*> comMap;
    QHash<QString, VComConfig*> comIndex;
    // Libraries of the module folders found on the search path, by module name in lower case.
    QHash<QString, QString> folderLibraries;
};

VComMgr* VComMgr::createModuleMgr(const QString& path)
{
    return VSingleton<VComMgr>::create(path);
}

VComMgr* VComMgr::instance()
{
    return VSingleton<VComMgr>::instance();
}

void VComMgr::freeModuleMgr()
{
    VSingleton<VComMgr>::destroy();
}

// The root is the AppRootPath system variable, or else the application directory plus '/'; a
// non-empty path becomes a subfolder, so root "/app/" and path "mods" give "/app/mods/".
VComMgr::VComMgr(const QString& path) : QObject(nullptr), d(new VComMgrPrivate)
{
    VContext* context = vContext();
    QString root = context ? context->sysVars(QStringLiteral("AppRootPath")).toString() : QString();
    if (root.isEmpty())
        root = QDir::cleanPath(QCoreApplication::applicationDirPath()) + QLatin1Char('/');
    d->modulePath = path.isEmpty() ? root : root + path + QLatin1Char('/');
}

VComMgr::~VComMgr()
{
    // The records go before the libraries, which are unloaded afterwards.
    removeComponentConfig();
    freeModules();
}

QString VComMgr::modulePath() const
{
    return d->modulePath;
}

bool VComMgr::loadComponentConfig()
{
    VContext* context = vContext();
    VConfig* config = context ? context->config() : nullptr;
    VSystemDb* db = config ? config->cfgSystemDb() : nullptr;
    QSqlQuery query(db ? db->database() : QSqlDatabase());
    if (!context || !query.exec(QStringLiteral("select * from syscom"))) {
        qCCritical(lcComponents).noquote()
            << QStringLiteral("读取系统元件配置失败:%1").arg(query.lastError().text());
        return false;
    }
    const VBusiness* business = context->business();
    const bool memoryTrade = business && business->isMemoryTradeMode();
    // keep takes ownership: a rejected record is deleted here, and a kept one is stored under both
    // keys.
    auto keep = [&](VComConfig* cfg) {
        // In memory-trade mode a component with supportJSTP 0 is dropped, as is any component
        // whose menu right the user lacks.
        if ((memoryTrade && cfg->supportJSTP() == 0) || !context->checkMenuAuth(cfg->authId())) {
            delete cfg;
            return false;
        }
        // A later row with an equal key takes the earlier one's place in that container;
        // removeComponentConfig deletes what either container still holds.
        d->comIndex.insert(cfg->comId(), cfg);
        // Group "trade" with showSno 3 gives the key "trade_3".
        d->comMap.insert(QStringLiteral("%1_%2").arg(cfg->comGroup()).arg(cfg->showSno()), cfg);
        return true;
    };
    // Component ids already taken, the rows the user may not see included: a module's manifest
    // can neither replace a delivered component nor slip one in that the user's rights hold back.
    QHash<QString, QString> taken;
    while (query.next()) {
        auto* cfg = new VComConfig;
        if (!cfg->readConfig(&query)) {
            delete cfg;
            continue;
        }
        taken.insert(cfg->comId(), QStringLiteral("系统配置"));
        keep(cfg);
    }

    // Module folders on the search path add their manifests' rows to what the system database
    // delivers; the database is not written.
    d->folderLibraries.clear();
    QList<VSignalSlotConnectCfg> moduleLinks;
    // A folder whose manifest cannot be read is skipped entirely: no library entry, no components,
    // no links.
    for (const vmodules::Folder& folder : vmodules::findModules(vmodules::searchPath(d->modulePath))) {
        vmodules::Manifest manifest;
        QString error;
        if (!vmodules::readManifest(folder, &manifest, &error)) {
            qCCritical(lcComponents).noquote()
                << QStringLiteral("模块清单<%1>无效,模块未加入: %2").arg(folder.manifest(), error);
            continue;
        }
        // Registered even when all of the folder's components are then ignored, so loadModule
        // still finds the library by module name.
        d->folderLibraries.insert(folder.name.toLower(), folder.library());
        QSet<QString> own;
        for (const QVariantMap& row : qAsConst(manifest.components)) {
            const QString comId = row.value(QStringLiteral("comid")).toString();
            // The first claimant keeps an id; this includes a manifest read earlier in this loop.
            if (taken.contains(comId)) {
                qCWarning(lcComponents).noquote() << QStringLiteral("模块清单<%1>的元件<%2>已由<%3>配置,忽略")
                                                         .arg(folder.manifest(), comId, taken.value(comId));
                continue;
            }
            // The id is claimed before the row is parsed, so a row that fails to read still blocks
            // the same id in later manifests.
            taken.insert(comId, folder.manifest());
            own.insert(comId);
            auto* cfg = new VComConfig;
            if (cfg->readConfig(row))
                keep(cfg);
            else
                delete cfg;
        }
        // A link is kept when either of its ends belongs to this folder; links that touch only
        // other components are dropped.
        for (const VSignalSlotConnectCfg& link : qAsConst(manifest.links)) {
            if (own.contains(link.slotComId()) || own.contains(link.signalComId()))
                moduleLinks << link;
        }
    }
    // Applied after all folders are read, so a link can feed a slot component from a later folder;
    // a link whose slot component is unknown or was rejected is dropped.
    for (const VSignalSlotConnectCfg& link : qAsConst(moduleLinks)) {
        if (VComConfig* slotCfg = d->comIndex.value(link.slotComId()))
            slotCfg->addConnectSignal(link.slotName(), link.signalComId(), link.signalName());
    }

    query.clear();
    // Ordering by slotcomid groups the rows of one slot component, so the lookup below runs once
    // per group; only rows with status 1 are read.
    if (!query.exec(QStringLiteral("select * from ssconnect where status = 1 order by slotcomid"))) {
        qCCritical(lcComponents).noquote()
            << QStringLiteral("读取系统元件连接配置失败:%1").arg(query.lastError().text());
        return false;
    }
    QString lastId;
    VComConfig* slotCfg = nullptr;
    // first forces a lookup on the first row even when its slotcomid equals the empty lastId.
    bool first = true;
    while (query.next()) {
        const QString slotComId = query.value(QStringLiteral("slotcomid")).toString();
        if (first || slotComId != lastId) {
            first = false;
            lastId = slotComId;
            slotCfg = d->comIndex.value(slotComId);
        }
        // Rows whose slot component has no record, such as one held back by rights, are skipped.
        if (!slotCfg)
            continue;
        slotCfg->addConnectSignal(query.value(QStringLiteral("slotname")).toString(),
                                  query.value(QStringLiteral("signalcomid")).toString(),
                                  query.value(QStringLiteral("signalname")).toString());
    }
    // If the second query fails, the records and manifest links loaded above stay in place.
    return true;
}

void VComMgr::removeComponentConfig()
{
    // A record replaced in the map may still sit in the index alone, and the other way round:
    // delete each record once.
    QSet<VComConfig*> records;
    for (VComConfig* cfg : qAsConst(d->comMap))
        records.insert(cfg);
    for (VComConfig* cfg : qAsConst(d->comIndex))
        records.insert(cfg);
    qDeleteAll(records);
    d->comIndex.clear();
    d->comMap.clear();
}

VComConfig* VComMgr::find(const QString& comId) const
{
    return d->comIndex.value(comId);
}

QMap<QString, VComConfig*> VComMgr::comMap() const
{
    // Returns a copy of the map; the records in it still belong to the manager.
    return d->comMap;
}

QStringList VComMgr::comIds() const
{
    QStringList ids;
    // Listed in comMap key order; a record that was replaced in the map but kept in the index is
    // not listed.
    for (const VComConfig* cfg : qAsConst(d->comMap))
        ids << cfg->comId();
    return ids;
}

VModuleItem* VComMgr::loadModule(const QString& libName)
{
    // Libraries are cached under lower-case names, so "Trade" and "trade" load once.
    const QString name = libName.toLower();
    if (VModuleItem* item = d->modules.value(name))
        return item;

    // A module found in a folder on the search path loads from there; any other library from the
    // module path.
    const QString path = d->folderLibraries.value(name, d->modulePath + libName);
    // The handle is not kept: the library stays mapped after this object is gone.
    QLibrary lib(path);
    if (!lib.load()) {
        qCCritical(lcComponents).noquote()
            << QStringLiteral("加载模块<%1>失败: %2").arg(path, lib.errorString());
        return nullptr;
    }
    auto load = reinterpret_cast<LoadBizModuleFn>(lib.resolve("LoadBizModule"));
    auto unload = reinterpret_cast<UnloadBizModuleFn>(lib.resolve("UnloadBizModule"));
    // Both entry points must be present; otherwise the library stays loaded but no item is kept.
    if (!load || !unload) {
        qCCritical(lcComponents).noquote()
            << QStringLiteral("加载模块<%1>失败: %2")
                   .arg(path, QStringLiteral("不支持的接口<LoadBizModule><UnloadBizModule>"));
        return nullptr;
    }
    // A null module is not cached, so the next request calls load again.
    IModule* module = load(vContext());
    if (!module)
        return nullptr;

    auto* item = new VModuleItem;
    item->name = name;
    item->module = module;
    item->load = load;
    item->unload = unload;
    d->modules.insert(name, item);
    qCDebug(lcComponents).noquote() << QStringLiteral("模块<%1>已加载.").arg(path);
    return item;
}

IComponent* VComMgr::createComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                                     QMap<QString, QVariant>* params)
{
    VComConfig* cfg = d->comIndex.value(comId);
    if (!cfg) {
        qCCritical(lcComponents).noquote()
            << QStringLiteral("创建元件<%1>失败:%2").arg(comId, QStringLiteral("元件配置不存在"));
        return nullptr;
    }
    VModuleItem* item = loadModule(cfg->libName());
    if (!item) {
        qCCritical(lcComponents).noquote()
            << QStringLiteral("创建元件<%1>失败:%2")
                   .arg(comId, QStringLiteral("模块<%1>不存在").arg(cfg->libName()));
        return nullptr;
    }
    // The caller's parameters override configured initial parameters of the same name.
    QMap<QString, QVariant> merged = cfg->initParams();
    if (params) {
        for (auto it = params->cbegin(); it != params->cend(); ++it)
            merged.insert(it.key(), it.value());
    }
    // merged is local, so the module can use the pointer only during this call.
    return item->module->createComponent(parent, comId, instanceName, &merged);
}

void VComMgr::freeComponent(IComponent* component)
{
    if (!component)
        return;
    // A component with no record, or whose library is not loaded, is not handed back; only the
    // second case logs a warning.
    VComConfig* cfg = d->comIndex.value(component->comId());
    if (!cfg)
        return;
    VModuleItem* item = d->modules.value(cfg->libName().toLower());
    if (!item) {
        qCWarning(lcComponents).noquote() << QStringLiteral("模块<%1>已卸载.").arg(cfg->libName());
        return;
    }
    item->module->freeComponent(component);
}

void VComMgr::freeModules()
{
    // The map is emptied first, so the manager no longer lists modules while they unload.
    const QList<VModuleItem*> items = d->modules.values();
    d->modules.clear();
    for (VModuleItem* item : items) {
        if (item->unload) {
            item->module = nullptr;
            item->unload();
        }
        // The record is ours whatever the library answered; a refused unload leaves the
        // module with its library, and a later request loads the library again.
        delete item;
    }
}

void VComMgr::freeModule(const QString& libName)
{
    if (VModuleItem* item = d->modules.value(libName.toLower()))
        freeModule(item, true);
}

void VComMgr::freeModule(VModuleItem* item, bool removeFromModules)
{
    IModule* module = item->module;
    item->module = nullptr;
    // The module pointer is null while the library unloads; an unload that is missing or refused
    // restores it.
    if (!item->unload || !item->unload()) {
        // The library still holds its module: keep it usable instead of an item without one.
        item->module = module;
        return;
    }
    if (removeFromModules)
        d->modules.remove(item->name);
    delete item;
}

// second's slots are fed by first's signals, then first's slots by second's; one component passed
// twice is wired once. Returns the number of new connections.
int VComMgr::connectComponents(IComponent* first, IComponent* second) const
{
    if (!first || !second)
        return 0;
    int made = connectLinks(second, first);
    if (first != second)
        made += connectLinks(first, second);
    return made;
}

namespace {

QMetaMethod findMember(const QObject* object, const QString& signature, QMetaMethod::MethodType type)
{
    // Normalizing lets "foo( int )" match "foo(int)".
    const QByteArray normalized = QMetaObject::normalizedSignature(signature.toLatin1().constData());
    const QMetaObject* meta = object->metaObject();
    // Slots are found through indexOfMethod, so any method the meta-object lists can match.
    const int index = type == QMetaMethod::Signal ? meta->indexOfSignal(normalized.constData())
                                                  : meta->indexOfMethod(normalized.constData());
    return index < 0 ? QMetaMethod() : meta->method(index);
}

} // namespace

int VComMgr::connectLinks(IComponent* slotComponent, IComponent* signalComponent) const
{
    // Only the links stored on the slot component's record are used.
    const VComConfig* cfg = d->comIndex.value(slotComponent->comId());
    if (!cfg)
        return 0;
    int made = 0;
    for (const VSignalSlotConnectCfg* link : cfg->connections()) {
        if (link->signalComId() != signalComponent->comId())
            continue;
        // Names resolve through the registered definitions; an unregistered name gives an invalid
        // method and the link is skipped.
        const VSignalSlotDefine* signalDef = signalComponent->signalMap().value(link->signalName());
        const VSignalSlotDefine* slotDef = slotComponent->slotMap().value(link->slotName());
        const QMetaMethod signal =
            signalDef ? findMember(signalComponent, signalDef->signature(), QMetaMethod::Signal)
                      : QMetaMethod();
        const QMetaMethod slot =
            slotDef ? findMember(slotComponent, slotDef->signature(), QMetaMethod::Slot) : QMetaMethod();
        const QString linkText =
            QStringLiteral("%1.%2 -> %3.%4")
                .arg(link->signalComId(), link->signalName(), link->slotComId(), link->slotName());
        if (!signal.isValid() || !slot.isValid()) {
            qCWarning(lcComponents).noquote()
                << QStringLiteral("元件连接<%1>未连接:元件没有发布该信号或槽").arg(linkText);
            continue;
        }
        // The slot may take fewer arguments than the signal, but those it takes must match the
        // signal's leading ones.
        if (!QMetaObject::checkConnectArgs(signal, slot)) {
            qCCritical(lcComponents).noquote()
                << QStringLiteral("元件连接<%1>未连接:信号与槽的参数不匹配").arg(linkText);
            continue;
        }
        // With UniqueConnection an existing identical connection is not made again, and that call
        // is not counted.
        if (QObject::connect(signalComponent, signal, slotComponent, slot, Qt::UniqueConnection))
            ++made;
    }
    return made;
}
