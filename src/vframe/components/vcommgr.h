#pragma once
#include "framework/vframeglobal.h"

#include <QMap>
#include <QObject>
#include <QVariant>

template <typename T> class VSingleton;
class IComponent;
class QWidget;
class VComMgrPrivate;

// Business modules and their components.
class VFRAME_EXPORT VComMgr : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VComMgr)
    friend class VSingleton<VComMgr>;

public:
    // path: folder of the module libraries; empty means the application directory.
    static VComMgr* createModuleMgr(const QString& path);
    static VComMgr* instance();
    static void freeModuleMgr();

    QString modulePath() const;
    bool loadComponentConfig();
    void removeComponentConfig();
    void freeModules();
    IComponent* createComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                                QMap<QString, QVariant>* params);
    void freeComponent(IComponent* component);

private:
    explicit VComMgr(const QString& path);
    ~VComMgr() override;
    VComMgrPrivate* d;
};
