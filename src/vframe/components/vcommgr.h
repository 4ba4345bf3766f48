#pragma once
#include "framework/vframeglobal.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <memory>

template <typename T> class VSingleton;
class IComponent;
class QWidget;
class VComConfig;
class VComMgrPrivate;
struct VModuleItem;

// Business modules and their components: the component configuration of the system database,
// the module libraries loaded on first use, and the components they create.
// A QObject so that a host that loads the framework by name can ask it through its meta-object.
class VFRAME_EXPORT VComMgr : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VComMgr)
    friend class VSingleton<VComMgr>;

public:
    // path: folder of the module libraries below the application directory; empty for the
    // application directory itself.
    static VComMgr* createModuleMgr(const QString& path);
    static VComMgr* instance();
    static void freeModuleMgr();

    QString modulePath() const;

    // Reads the components the user may create and their links: the system database's rows, then
    // the manifests of the module folders on the search path (components/vmodulefolders.h), which
    // are merged in memory. On an equal component id the system database wins, then the folder
    // found first; a broken manifest is logged and left out. False when a query failed.
    bool loadComponentConfig();
    void removeComponentConfig();
    VComConfig* find(const QString& comId) const;
    // Keyed "<group>_<show number>": iterated by group, then by the show number as text.
    QMap<QString, VComConfig*> comMap() const;
    // The ids of the components the user may create, in comMap order.
    Q_INVOKABLE QStringList comIds() const;

    // Null when the component is not configured, its module cannot be loaded or the module
    // declines; params win over the configured initial parameters.
    IComponent* createComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                                QMap<QString, QVariant>* params);
    void freeComponent(IComponent* component);
    void freeModules();
    // Unloads one module; kept loaded when its library refuses to let it go.
    void freeModule(const QString& libName);

    // Connects the configured links between two placed components, both ways: each link whose
    // slot component is one of them and whose signal component is the other (or itself, when
    // both are the same). Answers the number of links connected; links naming a signal or slot
    // the component does not publish, or whose arguments do not fit, are logged and skipped.
    Q_INVOKABLE int connectComponents(IComponent* first, IComponent* second) const;

private:
    explicit VComMgr(const QString& path);
    ~VComMgr() override;
    VModuleItem* loadModule(const QString& libName);
    void freeModule(VModuleItem* item, bool removeFromModules);
    int connectLinks(IComponent* slotComponent, IComponent* signalComponent) const;

    std::unique_ptr<VComMgrPrivate> const d;
};
