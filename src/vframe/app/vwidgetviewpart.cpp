/*
 * Hands the dispatcher the widget managers. The style manager, the stock helper and the component
 * manager are singletons made and freed by their own static functions. The table manager is a
 * plain object given a parent and deleted on free. Components are created and freed by the
 * component manager passed in.
 */
#include "app/vwidgetviewpart.h"

#include "components/vcommgr.h"
#include "style/vstylemgr.h"
#include "ui/vstockhelper.h"
#include "ui/vtablemgr.h"

VWidgetViewPart::~VWidgetViewPart() = default;

VStyleMgr* VWidgetViewPart::createStyleMgr(const QString& root)
{
    return VStyleMgr::createStyleMgr(root);
}

void VWidgetViewPart::freeStyleMgr()
{
    VStyleMgr::freeStyleMgr();
}

QString VWidgetViewPart::styleString(const QString& key) const
{
    VStyleMgr* styles = VStyleMgr::instance();
    // Returns an empty string when no style manager exists.
    return styles ? styles->strRes(key) : QString();
}

VTableMgr* VWidgetViewPart::createTableMgr(QObject* parent)
{
    return new VTableMgr(parent);
}

void VWidgetViewPart::freeTableMgr(VTableMgr* tableMgr)
{
    delete tableMgr;
}

VStockHelper* VWidgetViewPart::createStockHelper()
{
    return VStockHelper::createStockHelper();
}

void VWidgetViewPart::freeStockHelper()
{
    VStockHelper::freeStockHelper();
}

VComMgr* VWidgetViewPart::createComMgr()
{
    VComMgr* comMgr = VComMgr::createModuleMgr(QString());
    // The component configuration is loaded as soon as the manager exists.
    comMgr->loadComponentConfig();
    return comMgr;
}

void VWidgetViewPart::stopComMgr(VComMgr* comMgr)
{
    // Leaves the manager itself alive; freeComMgr releases the singleton afterwards.
    comMgr->removeComponentConfig();
    comMgr->freeModules();
}

void VWidgetViewPart::freeComMgr()
{
    VComMgr::freeModuleMgr();
}

IComponent* VWidgetViewPart::createComponent(VComMgr* comMgr, QWidget* parent, const QString& comId,
                                             const QString& instanceName, QMap<QString, QVariant>* params)
{
    return comMgr->createComponent(parent, comId, instanceName, params);
}

void VWidgetViewPart::freeComponent(VComMgr* comMgr, IComponent* component)
{
    comMgr->freeComponent(component);
}
