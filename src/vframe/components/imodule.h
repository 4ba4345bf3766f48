#pragma once
#include "framework/vframeglobal.h"

#include <QMap>
#include <QObject>
#include <QVariant>

class IComponent;
class QWidget;

// The object a module library hands to the framework from its LoadBizModule; it builds the
// components the library provides and takes them back.
class VFRAME_EXPORT IModule : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(IModule)

public:
    explicit IModule(QObject* parent);
    ~IModule() override;

    virtual IComponent* createComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                                        QMap<QString, QVariant>* params) = 0;
    virtual void freeComponent(IComponent* component) = 0;
};

// The two entry points every module library exports with C linkage.
class VContext;
using LoadBizModuleFn = IModule* (*)(VContext*);
using UnloadBizModuleFn = bool (*)();
