#pragma once
// The managers that need the widget toolkit: styles, table layouts, the security search helper,
// modules and their components. The widget part lends them to the dispatcher; a core without it
// (scripted runs, the core's tests) runs with none of them.
#include "framework/vframeglobal.h"

#include <QMap>
#include <QString>
#include <QVariant>

class IComponent;
class QObject;
class QWidget;
class VComMgr;
class VStockHelper;
class VStyleMgr;
class VTableMgr;

class VFRAME_EXPORT VViewPart
{
public:
    virtual ~VViewPart();

    virtual VStyleMgr* createStyleMgr(const QString& root) = 0;
    virtual void freeStyleMgr() = 0;
    virtual QString styleString(const QString& key) const = 0;
    virtual VTableMgr* createTableMgr(QObject* parent) = 0;
    virtual void freeTableMgr(VTableMgr* tableMgr) = 0;
    virtual VStockHelper* createStockHelper() = 0;
    virtual void freeStockHelper() = 0;
    // Creates the module manager and reads the component configuration.
    virtual VComMgr* createComMgr() = 0;
    // Removes the component configuration and unloads the modules; the manager stays.
    virtual void stopComMgr(VComMgr* comMgr) = 0;
    virtual void freeComMgr() = 0;
    virtual IComponent* createComponent(VComMgr* comMgr, QWidget* parent, const QString& comId,
                                        const QString& instanceName, QMap<QString, QVariant>* params) = 0;
    virtual void freeComponent(VComMgr* comMgr, IComponent* component) = 0;
};
