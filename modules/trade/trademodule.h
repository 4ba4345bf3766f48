#pragma once
#include "components/vmodule.h"

// The trade module: builds its components by id (ids are those of the delivered component
// configuration and stay stable: hosts and saved workbenches name them).
//   trade.hold, trade.asset, trade.order, trade.match, trade.fthold, trade.ftasset, trade.task:
//   live cache tables; trade.entry: order entry; trade.ftentry: the futures ticket; trade.quote: the quote
//   panel.
// Created by the first LoadBizModule, when it registers its option page; deleted by UnloadBizModule
// once the quote requests it started have finished.
class TradeModule : public IModule
{
    Q_OBJECT
    Q_DISABLE_COPY(TradeModule)
public:
    TradeModule();
    ~TradeModule() override;

    IComponent* createComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                                QMap<QString, QVariant>* params) override;
    void freeComponent(IComponent* component) override;
};
