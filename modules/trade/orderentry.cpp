#include "orderentry.h"

#include "framework/vconfig.h"
#include "framework/vcontext.h"
#include "tradedata.h"
#include "ui/vcontroldatalink.h"
#include "ui/vstockhelper.h"
#include "vcombobox.h"
#include "vdataset.h"
#include "vlocaldb.h"
#include "vquotmgr.h"
#include "widgets/vmsgdlg.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace {

bool g_confirmOrders = true;
const QString kGroup = QStringLiteral("TradeModule");
const QString kConfirm = QStringLiteral("ConfirmOrders");

VLocalDb* localDb()
{
    VContext* context = vContext();
    return context && context->config() ? context->config()->cfgLocalDb() : nullptr;
}

bool validPrice(double price)
{
    return price > 0.00001 && price < kNoPrice;
}

int decimalsOf(double unit)
{
    int decimals = 0;
    while (decimals < 4 &&
           std::fabs(unit * std::pow(10.0, decimals) - std::round(unit * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    return qMax(decimals, 2);
}

} // namespace

OrderEntry::OrderEntry(QWidget* parent, const QString& comId, const QString& instanceName,
                       const QMap<QString, QVariant>& params)
    : IComponent(parent, comId, instanceName)
{
    if (params.contains(QStringLiteral("confirm")))
        g_confirmOrders = params.value(QStringLiteral("confirm")).toString() != QLatin1String("0");
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(6);

    m_account = new VComboBox(this);
    m_account->setObjectName(QStringLiteral("account"));
    form->addRow(QStringLiteral("账户"), m_account);

    m_stock = new VStockEdit(this);
    m_stock->setObjectName(QStringLiteral("stock"));
    m_stock->setPlaceholderText(QStringLiteral("代码/拼音"));
    form->addRow(QStringLiteral("证券"), m_stock);

    auto* sides = new QHBoxLayout;
    m_buy = new QRadioButton(QStringLiteral("买入"), this);
    m_buy->setObjectName(QStringLiteral("buy"));
    m_sell = new QRadioButton(QStringLiteral("卖出"), this);
    m_sell->setObjectName(QStringLiteral("sell"));
    m_buy->setChecked(true);
    auto* sideGroup = new QButtonGroup(this);
    sideGroup->addButton(m_buy);
    sideGroup->addButton(m_sell);
    sides->addWidget(m_buy);
    // Room between the two choices whatever the skin's indicator margins.
    sides->addSpacing(12);
    sides->addWidget(m_sell);
    sides->addStretch(1);
    form->addRow(QStringLiteral("方向"), sides);

    m_price = new QDoubleSpinBox(this);
    m_price->setObjectName(QStringLiteral("price"));
    m_price->setDecimals(2);
    m_price->setRange(0, 99999999);
    m_price->setSingleStep(0.01);
    m_price->setAlignment(Qt::AlignRight);
    m_price->setGroupSeparatorShown(true);
    form->addRow(QStringLiteral("价格"), m_price);
    m_limits = new QLabel(this);
    m_limits->setObjectName(QStringLiteral("limits"));
    form->addRow(QString(), m_limits);

    m_qty = new QSpinBox(this);
    m_qty->setObjectName(QStringLiteral("qty"));
    m_qty->setRange(0, 999999900);
    m_qty->setSingleStep(100);
    m_qty->setAlignment(Qt::AlignRight);
    m_qty->setGroupSeparatorShown(true);
    form->addRow(QStringLiteral("数量"), m_qty);
    m_available = new QLabel(this);
    m_available->setObjectName(QStringLiteral("available"));
    form->addRow(QString(), m_available);

    m_place = new QPushButton(this);
    m_place->setObjectName(QStringLiteral("place"));
    m_place->setMinimumHeight(30);
    m_place->setDefault(true);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);

    // The form keeps a form's width in a wide pane.
    auto* body = new QWidget(this);
    body->setMaximumWidth(420);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(form);
    column->addWidget(m_place);
    column->addWidget(m_message);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->addWidget(body);
    layout->addStretch(1);

    // The framework's search helper answers the edit; without one the module searches itself.
    if (VStockHelper* helper = VStockHelper::instance())
        helper->connectStockEdit(m_stock);
    else
        connect(m_stock, &VStockEdit::onGetStockData, this, &OrderEntry::doGetStockData);
    connect(m_stock, &VStockEdit::onStockChanged, this, &OrderEntry::doStockChanged);
    connect(m_buy, &QRadioButton::toggled, this, &OrderEntry::doSideChanged);
    connect(m_account, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OrderEntry::updateAvailable);
    connect(m_place, &QPushButton::clicked, this, &OrderEntry::placeOrder);
    // Enter in the quantity places the order, as traders expect.
    connect(m_qty, &QSpinBox::editingFinished, this, [this] {
        if (m_qty->hasFocus() && m_qty->value() > 0)
            m_place->setFocus();
    });

    registSignal(QStringLiteral("onStockSelected(QVariantMap)"), QString(), QStringLiteral("选中证券"));
    registSlot(QStringLiteral("doSelectStock(QVariantMap)"), QString(), QStringLiteral("选择证券"));
    registSlot(QStringLiteral("doPickPrice(QVariantMap)"), QString(), QStringLiteral("选择价格"));

    m_accountTimer.setInterval(1000);
    connect(&m_accountTimer, &QTimer::timeout, this, &OrderEntry::fillAccounts);
    fillAccounts();
    doSideChanged();
}

OrderEntry::~OrderEntry() = default;

bool OrderEntry::confirmOrders()
{
    // The user's choice on the module's option page wins over the configured default.
    VLocalDb* db = localDb();
    const QString stored = db ? db->getGroupValue(kGroup, kConfirm, QString()) : QString();
    return stored.isEmpty() ? g_confirmOrders : stored != QLatin1String("0");
}

void OrderEntry::setConfirmOrders(bool on)
{
    if (VLocalDb* db = localDb())
        db->setGroupValue(kGroup, kConfirm, on ? 1 : 0);
}

QComboBox* OrderEntry::accountBox() const
{
    return m_account;
}

VStockEdit* OrderEntry::stockEdit() const
{
    return m_stock;
}

QDoubleSpinBox* OrderEntry::priceBox() const
{
    return m_price;
}

QSpinBox* OrderEntry::qtyBox() const
{
    return m_qty;
}

QPushButton* OrderEntry::placeButton() const
{
    return m_place;
}

QLabel* OrderEntry::messageLabel() const
{
    return m_message;
}

// The account cache may still be loading when the form is placed: tried again until it has rows.
// Only stock accounts take orders here.
void OrderEntry::fillAccounts()
{
    const QList<QPair<int, QString>> accounts = vtrade::stockAccounts();
    if (accounts.isEmpty()) {
        m_accountTimer.start();
        return;
    }
    m_accountTimer.stop();
    const QVariant current = m_account->currentData();
    if (!vf::setControlDataLink(m_account, QStringLiteral("@acct"), QStringLiteral("acctid"),
                                QStringLiteral("acctname"))) {
        m_account->clear();
        for (const auto& a : accounts)
            m_account->addItem(a.second, a.first);
    }
    QList<int> stock;
    for (const auto& a : accounts)
        stock << a.first;
    for (int i = m_account->count() - 1; i >= 0; --i) {
        if (!stock.contains(m_account->itemData(i).toInt()))
            m_account->removeItem(i);
    }
    const int keep = m_account->findData(current);
    m_account->setCurrentIndex(keep >= 0 ? keep : 0);
}

bool OrderEntry::isBuy() const
{
    return m_buy->isChecked();
}

void OrderEntry::doGetStockData(const QString& input)
{
    m_stock->clearStock();
    const QList<VStockInfo> found = vtrade::searchStocks(input, 10);
    for (const VStockInfo& info : found)
        m_stock->addStock(info);
}

void OrderEntry::doStockChanged(const QString& stkid)
{
    m_info = stkid.isEmpty() ? VStockInfo() : m_stock->currentStock();
    if (m_info.isValid() && m_info.priceUnit <= 0)
        m_info = vtrade::stock(stkid);
    m_upLimit = m_downLimit = 0;
    if (!m_info.isValid()) {
        m_limits->clear();
        m_available->clear();
        return;
    }
    const double unit = m_info.priceUnit > 0 ? m_info.priceUnit : 0.01;
    m_price->setDecimals(decimalsOf(unit));
    m_price->setSingleStep(unit);
    // Until the quote is in, the form has no price and no limits.
    m_price->setRange(0, 99999999);
    m_price->setValue(0);
    m_limits->clear();
    const QString chosen = m_info.stkId;
    vtrade::fetchQuot(this, m_info.market, m_info.code, [this, chosen](bool found, const VQuotData& quot) {
        if (found && chosen == m_info.stkId)
            applyQuot(quot);
    });
    doSideChanged();
    // The price is taken as offered most of the time: the quantity is what is typed next.
    m_qty->setFocus();
    m_qty->selectAll();
    emit onStockSelected({{QStringLiteral("stkid"), m_info.stkId},
                          {QStringLiteral("market"), QString(QLatin1Char(m_info.market))},
                          {QStringLiteral("stkcode"), m_info.code},
                          {QStringLiteral("stkname"), m_info.name}});
}

void OrderEntry::applyQuot(const VQuotData& quot)
{
    if (validPrice(quot.upLimit) && validPrice(quot.downLimit)) {
        m_upLimit = quot.upLimit;
        m_downLimit = quot.downLimit;
    }
    const double price =
        validPrice(quot.lastPrice) ? quot.lastPrice : (validPrice(quot.preClose) ? quot.preClose : 0);
    // A price the user typed meanwhile stays.
    const bool offer = m_price->value() == 0;
    if (m_upLimit > 0) {
        m_price->setRange(m_downLimit, m_upLimit);
        m_limits->setText(
            QStringLiteral("<span style=\"color:%1\">涨停 %2</span>&nbsp;&nbsp;"
                           "<span style=\"color:%3\">跌停 %4</span>")
                .arg(vtrade::upColor().name(), QString::number(m_upLimit, 'f', m_price->decimals()),
                     vtrade::downColor().name(), QString::number(m_downLimit, 'f', m_price->decimals())));
    }
    if (offer)
        m_price->setValue(price);
}

void OrderEntry::doSideChanged()
{
    const bool buy = isBuy();
    const int unit = buy ? qMax(1, m_info.buyUnit) : qMax(1, m_info.saleUnit);
    m_qty->setSingleStep(m_info.isValid() ? unit : 100);
    m_place->setText(buy ? QStringLiteral("买入下单") : QStringLiteral("卖出下单"));
    m_place->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; font-weight: bold;"
                                          " border-radius: 3px; padding: 4px 12px; }"
                                          " QPushButton:disabled { background: #9a9a9a; }")
                               .arg((buy ? vtrade::upColor() : vtrade::downColor()).name()));
    updateAvailable();
}

void OrderEntry::updateAvailable()
{
    if (isBuy() || !m_info.isValid()) {
        m_available->clear();
        return;
    }
    const double qty = vtrade::availableQty(m_account->currentData().toInt(), m_info.stkId);
    m_available->setText(QStringLiteral("可卖 %1 股").arg(vtrade::money(qty, 0)));
}

void OrderEntry::doSelectStock(const QVariantMap& stock)
{
    const QString stkid = stock.value(QStringLiteral("stkid")).toString();
    if (stock.contains(QStringLiteral("acctid"))) {
        const int i = m_account->findData(stock.value(QStringLiteral("acctid")).toInt());
        if (i >= 0)
            m_account->setCurrentIndex(i);
    }
    const QString side = stock.value(QStringLiteral("bsflag")).toString();
    if (side == QLatin1String("S"))
        m_sell->setChecked(true);
    else if (side == QLatin1String("B"))
        m_buy->setChecked(true);
    VStockInfo info = vtrade::stock(stkid);
    if (!info.isValid())
        return;
    m_stock->clearStock();
    m_stock->addStock(info);
    m_stock->selectStock(stkid);
    m_stock->hidePopup();
}

void OrderEntry::doPickPrice(const QVariantMap& quote)
{
    const double price = quote.value(QStringLiteral("price")).toDouble();
    if (validPrice(price))
        m_price->setValue(price);
}

void OrderEntry::showMessage(const QString& text, bool failed)
{
    m_lastMessage = text;
    m_message->setStyleSheet(failed ? QStringLiteral("color: %1").arg(vtrade::downColor().name())
                                    : QString());
    m_message->setText(text);
}

bool OrderEntry::placeOrder()
{
    if (m_request)
        return false;
    const int acctid = m_account->currentData().toInt();
    if (acctid <= 0) {
        showMessage(QStringLiteral("请选择账户"), true);
        return false;
    }
    if (!m_stock->currentStock().isValid() || !m_info.isValid()) {
        showMessage(QStringLiteral("请输入证券代码并从列表中选择"), true);
        m_stock->setFocus();
        return false;
    }
    const double price = m_price->value();
    if (price <= 0) {
        showMessage(QStringLiteral("请输入委托价格"), true);
        m_price->setFocus();
        return false;
    }
    const int qty = m_qty->value();
    if (qty <= 0) {
        showMessage(QStringLiteral("请输入委托数量"), true);
        m_qty->setFocus();
        return false;
    }
    const bool buy = isBuy();
    const QString side = buy ? QStringLiteral("买入") : QStringLiteral("卖出");
    if (confirmOrders()) {
        const QString text =
            QStringLiteral("%1 %2 %3\n价格 %4   数量 %5\n账户 %6\n确认下单?")
                .arg(side, m_info.code, m_info.name, QString::number(price, 'f', m_price->decimals()),
                     vtrade::money(qty, 0), m_account->currentText());
        if (!VMsgDlg::confirm(text, QStringLiteral("委托确认")))
            return false;
    }
    VContext* context = vContext();
    if (!context)
        return false;
    VDataset* request = vtrade::asyncRequest(this, QStringLiteral("600831"), QStringLiteral("委托下单"));
    const struct
    {
        const char* name;
        const char* caption;
        int type;
        QVariant value;
    } params[] = {
        {"acctid", "账户编号", vd::dtInteger, acctid},
        {"stkid", "证券内码", vd::dtString, m_info.stkId},
        {"market", "交易市场", vd::dtString, QString(QLatin1Char(m_info.market))},
        {"stkcode", "证券代码", vd::dtString, m_info.code},
        {"bsflag", "买卖方向", vd::dtString, buy ? QStringLiteral("B") : QStringLiteral("S")},
        {"orderprice", "委托价格", vd::dtFloat, price},
        {"orderqty", "委托数量", vd::dtFloat, double(qty)},
    };
    for (const auto& p : params) {
        request->addParam(QLatin1String(p.name), QString::fromUtf8(p.caption), p.type, 32);
        request->setParamValue(QLatin1String(p.name), p.value);
    }
    connect(request, &VDataset::onAfterOpen, this, &OrderEntry::doPlaceAnswered, Qt::QueuedConnection);
    m_request = request;
    m_place->setEnabled(false);
    if (!context->execBiz(*request, false, false, vd::ctTrade)) {
        const QString text = request->returnMsg();
        m_request = nullptr;
        request->deleteLater();
        m_place->setEnabled(true);
        showMessage(text.isEmpty() ? QStringLiteral("委托发送失败,请检查与服务器的连接") : text, true);
        return false;
    }
    showMessage(QStringLiteral("%1 %2 %3股 已发送...").arg(side, m_info.code).arg(qty), false);
    return true;
}

void OrderEntry::doPlaceAnswered()
{
    VDataset* request = m_request;
    m_request = nullptr;
    m_place->setEnabled(true);
    if (!request)
        return;
    if (request->returnCode() == 0) {
        const QString sno = request->recordCount() > 0
                                ? request->fieldValue(0, QStringLiteral("ordersno")).toString()
                                : QString();
        showMessage(QStringLiteral("委托成功,委托编号 %1").arg(sno), false);
    } else {
        const QString text = request->returnMsg().isEmpty()
                                 ? QStringLiteral("委托失败[%1]").arg(request->returnCode())
                                 : request->returnMsg();
        showMessage(text, true);
        VMsgDlg::warning(text, QStringLiteral("委托失败"));
    }
    request->deleteLater();
}

QVariant OrderEntry::execComAction(const QString& action, const QMap<QString, QVariant>*)
{
    if (action == QLatin1String("place"))
        return placeOrder();
    if (action == QLatin1String("message"))
        return m_lastMessage;
    if (action == QLatin1String("busy"))
        return !m_request.isNull();
    return QVariant();
}
