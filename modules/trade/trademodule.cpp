#include "trademodule.h"

#include "cacheview.h"
#include "futuresentry.h"
#include "orderentry.h"
#include "quotepanel.h"
#include "tradedata.h"
#include "tradeoptionpanel.h"
#include "tradeviews.h"
#include "ui/vcommonoption.h"

namespace {

TradeModule* g_module = nullptr;

} // namespace

TradeModule::TradeModule() : IModule(nullptr) {}

TradeModule::~TradeModule() = default;

IComponent* TradeModule::createComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                                         QMap<QString, QVariant>* params)
{
    if (comId == QLatin1String("trade.entry"))
        return new OrderEntry(parent, comId, instanceName, params ? *params : QMap<QString, QVariant>());
    if (comId == QLatin1String("trade.ftentry"))
        return new FuturesEntry(parent, comId, instanceName);
    if (comId == QLatin1String("trade.quote"))
        return new QuotePanel(parent, comId, instanceName);
    if (const vtrade::ViewDef* def = vtrade::viewDef(comId))
        return new CacheView(parent, comId, instanceName, *def);
    return nullptr;
}

void TradeModule::freeComponent(IComponent* component)
{
    delete component;
}

extern "C" {

Q_DECL_EXPORT IModule* LoadBizModule(VContext*)
{
    if (!g_module) {
        g_module = new TradeModule;
        VCommonOption::registerPanel(QStringLiteral("vtrade"),
                                     [](QWidget* parent) { return new TradeOptionPanel(parent); });
    }
    return g_module;
}

Q_DECL_EXPORT bool UnloadBizModule()
{
    vtrade::waitForQuotes();
    VCommonOption::unregisterPanel(QStringLiteral("vtrade"));
    delete g_module;
    g_module = nullptr;
    return true;
}

} // extern "C"
