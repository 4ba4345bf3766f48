/*
 * Creates the trade components by id and holds the option page's registration: the constructor
 * registers the "vtrade" page, and the destructor waits for quote look-ups before unregistering
 * it.
 */
#include "trademodule.h"

#include "cacheview.h"
#include "futuresentry.h"
#include "orderentry.h"
#include "quotepanel.h"
#include "tradedata.h"
#include "tradeoptionpanel.h"
#include "tradeviews.h"
#include "ui/vcommonoption.h"

TradeModule::TradeModule() : IModule(nullptr)
{
    VCommonOption::registerPanel(QStringLiteral("vtrade"),
                                 [](QWidget* parent) { return new TradeOptionPanel(parent); });
}

TradeModule::~TradeModule()
{
    // Waited for first, so no quote look-up is still running on the pool when the module is
    // deleted.
    vtrade::waitForQuotes();
    VCommonOption::unregisterPanel(QStringLiteral("vtrade"));
}

IComponent* TradeModule::createComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                                         QMap<QString, QVariant>* params)
{
    if (comId == QLatin1String("trade.entry"))
        return new OrderEntry(parent, comId, instanceName, params ? *params : QMap<QString, QVariant>());
    if (comId == QLatin1String("trade.ftentry"))
        return new FuturesEntry(parent, comId, instanceName);
    if (comId == QLatin1String("trade.quote"))
        return new QuotePanel(parent, comId, instanceName);
    // Any other id becomes a table view when tradeviews defines it; an unknown id gives nullptr.
    if (const vtrade::ViewDef* def = vtrade::viewDef(comId))
        return new CacheView(parent, comId, instanceName, *def);
    return nullptr;
}

void TradeModule::freeComponent(IComponent* component)
{
    delete component;
}

VFRAME_DECLARE_MODULE(TradeModule);
