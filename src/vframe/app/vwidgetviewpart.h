/*
 * Declares the widget implementation of VViewPart. The dispatcher pairs its create and free calls
 * to build and tear down the widget part's managers, and stopComMgr sits between createComMgr and
 * freeComMgr.
 */
#pragma once
// The widget part's managers as the dispatcher asks for them.
#include "framework/vviewpart.h"

class VWidgetViewPart : public VViewPart
{
public:
    VWidgetViewPart() = default;
    ~VWidgetViewPart() override;
    Q_DISABLE_COPY(VWidgetViewPart)

    VStyleMgr* createStyleMgr(const QString& root) override;
    void freeStyleMgr() override;
    QString styleString(const QString& key) const override;
    VTableMgr* createTableMgr(QObject* parent) override;
    void freeTableMgr(VTableMgr* tableMgr) override;
    VStockHelper* createStockHelper() override;
    void freeStockHelper() override;
    VComMgr* createComMgr() override;
    void stopComMgr(VComMgr* comMgr) override;
    void freeComMgr() override;
    IComponent* createComponent(VComMgr* comMgr, QWidget* parent, const QString& comId,
                                const QString& instanceName, QMap<QString, QVariant>* params) override;
    void freeComponent(VComMgr* comMgr, IComponent* component) override;
};
