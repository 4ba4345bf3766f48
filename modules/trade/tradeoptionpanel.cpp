/*
 * One check box that mirrors OrderEntry's confirm-orders setting: loadOption copies the setting
 * into the box, and saveOption writes the box back and always reports success.
 */
#include "tradeoptionpanel.h"

#include "orderentry.h"

#include <QCheckBox>
#include <QVBoxLayout>

TradeOptionPanel::TradeOptionPanel(QWidget* parent)
    : IOptionPanel(parent), m_confirm(new QCheckBox(QStringLiteral("下单前确认委托内容"), this))
{
    m_confirm->setObjectName(QStringLiteral("confirmOrders"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_confirm);
    layout->addStretch(1);
}

TradeOptionPanel::~TradeOptionPanel() = default;

QString TradeOptionPanel::panelTitle()
{
    return QStringLiteral("交易");
}

QString TradeOptionPanel::panelDescription()
{
    return QStringLiteral("设置下单时的确认方式。");
}

void TradeOptionPanel::loadOption()
{
    m_confirm->setChecked(OrderEntry::confirmOrders());
}

bool TradeOptionPanel::saveOption()
{
    OrderEntry::setConfirmOrders(m_confirm->isChecked());
    return true;
}
