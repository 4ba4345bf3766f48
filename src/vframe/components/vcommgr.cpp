#include "components/vcommgr.h"

#include "framework/vsingleton.h"
#include "voutput.h"

#include <QCoreApplication>
#include <QDir>

class VComMgrPrivate
{
public:
    QString modulePath;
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

VComMgr::VComMgr(const QString& path) : d(new VComMgrPrivate)
{
    d->modulePath = path.isEmpty() ? QDir::cleanPath(QCoreApplication::applicationDirPath()) : path;
}

VComMgr::~VComMgr()
{
    removeComponentConfig();
    freeModules();
    delete d;
}

QString VComMgr::modulePath() const
{
    return d->modulePath;
}

// The component configuration and module loading arrive with the component subsystem;
// until then no component is configured.
bool VComMgr::loadComponentConfig()
{
    return true;
}

void VComMgr::removeComponentConfig() {}

void VComMgr::freeModules() {}

IComponent* VComMgr::createComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                                     QMap<QString, QVariant>* params)
{
    Q_UNUSED(parent)
    Q_UNUSED(instanceName)
    Q_UNUSED(params)
    VLOG(3, "vcommgr", QStringLiteral("元件[%1]没有配置.").arg(comId));
    return nullptr;
}

void VComMgr::freeComponent(IComponent* component)
{
    Q_UNUSED(component)
}
