/*
 * Builds and drives the stock order ticket on top of TicketForm: account, security, buy or sell,
 * price, and quantity in shares with quick-share buttons. Choosing a security resets the price and
 * limits and fetches the quote. The side decides the quantity step, the button colours, and
 * whether availability comes from cash and price (buyable) or from the holding (sellable).
 * placeOrder runs checkForm, then orderProblem, then an optional confirmation and sendOrder.
 * confirmOrders is static and also read by the futures ticket; a value stored in the local config
 * database wins over g_confirmOrders.
 */
#include "orderentry.h"

#include "cache/vcacheitem.h"
#include "components/vcontext.h"
#include "data/vdataset.h"
#include "data/vlocaldb.h"
#include "datawidgets/vcombobox.h"
#include "framework/vconfig.h"
#include "quot/vquotmgr.h"
#include "tradedata.h"
#include "ui/vcontroldatalink.h"
#include "ui/vstockhelper.h"
#include "widgets/vmsgdlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Process-wide default for confirmations. Each OrderEntry built with a "confirm" parameter
// overwrites it, so the last such ticket decides for all.
bool g_confirmOrders = true;
const QString kGroup = QStringLiteral("TradeModule");
const QString kConfirm = QStringLiteral("ConfirmOrders");

// Null when there is no context or config; callers then fall back to the default and store
// nothing.
VLocalDb* localDb()
{
    VContext* context = vContext();
    return context && context->config() ? context->config()->cfgLocalDb() : nullptr;
}

// Whole shares: the money format with 0 decimals, followed by 股.
QString shares(double qty)
{
    return QStringLiteral("%1 股").arg(vtrade::money(qty, 0));
}

} // namespace

OrderEntry::OrderEntry(QWidget* parent, const QString& comId, const QString& instanceName,
                       const QMap<QString, QVariant>& params)
    : TicketForm(parent, comId, instanceName, 0.01)
{
    // Any value other than "0" turns confirmation on; without the parameter the default stays as
    // it was.
    if (params.contains(QStringLiteral("confirm")))
        g_confirmOrders = params.value(QStringLiteral("confirm")).toString() != QLatin1String("0");
    QFormLayout* form = newForm();

    m_account = new VComboBox(this);
    m_account->setObjectName(QStringLiteral("account"));
    form->addRow(QStringLiteral("账户"), m_account);

    m_code = new VStockEdit(this);
    m_code->setObjectName(QStringLiteral("stock"));
    m_code->setPlaceholderText(QStringLiteral("代码/拼音"));
    form->addRow(QStringLiteral("证券"), m_code);

    m_buy = new QRadioButton(QStringLiteral("买入"), this);
    m_buy->setObjectName(QStringLiteral("buy"));
    m_sell = new QRadioButton(QStringLiteral("卖出"), this);
    m_sell->setObjectName(QStringLiteral("sell"));
    m_buy->setChecked(true);
    form->addRow(QStringLiteral("方向"), choicePair(m_buy, m_sell));

    addPriceRows(form);
    m_priceError->setWordWrap(true);
    m_limits->setObjectName(QStringLiteral("limits"));

    m_qty = new QSpinBox(this);
    m_qty->setObjectName(QStringLiteral("qty"));
    // The box allows up to 999999900 shares. The step starts at 100, and doSideChanged later sets
    // it to the stock's lot.
    m_qty->setRange(0, 999999900);
    m_qty->setSingleStep(100);
    m_qty->setAlignment(Qt::AlignRight);
    m_qty->setGroupSeparatorShown(true);
    form->addRow(QStringLiteral("数量"), m_qty);
    // Quick quantities: all, a half or a third of what can be bought or sold, in whole lots.
    auto* quick = new QHBoxLayout;
    quick->setSpacing(4);
    // Each button passes its divisor to setQtyShare: 1 for all, 2 for half, 3 for a third.
    const struct
    {
        const char* name;
        const char* text;
        int divisor;
    } quickButtons[] = {{"qtyAll", "全部", 1}, {"qtyHalf", "1/2", 2}, {"qtyThird", "1/3", 3}};
    for (const auto& q : quickButtons) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(q.name));
        button->setText(QString::fromUtf8(q.text));
        // NoFocus keeps a click on a quick button from taking focus away from the field being
        // edited.
        button->setFocusPolicy(Qt::NoFocus);
        const int divisor = q.divisor;
        connect(button, &QToolButton::clicked, this, [this, divisor] { setQtyShare(divisor); });
        quick->addWidget(button);
    }
    m_available = new QLabel(this);
    m_available->setObjectName(QStringLiteral("available"));
    quick->addSpacing(6);
    quick->addWidget(m_available, 1);
    form->addRow(QString(), quick);

    finishForm(form);
    m_place->setDefault(true);

    // The framework's search helper answers the edit; without one the module searches itself.
    if (VStockHelper* helper = VStockHelper::instance())
        helper->connectStockEdit(m_code);
    else
        connect(m_code, &VStockEdit::onGetStockData, this, &OrderEntry::doGetStockData);
    // A new selection in the edit resets the ticket through doStockChanged; plain typing only
    // clears the message.
    connect(m_code, &VStockEdit::onStockChanged, this, &OrderEntry::doStockChanged);
    connect(m_code, &QLineEdit::textEdited, this, &OrderEntry::clearMessage);
    // toggled on m_buy fires for both a buy and a sell choice, since the two buttons form an
    // exclusive pair.
    connect(m_buy, &QRadioButton::toggled, this, &OrderEntry::doSideChanged);
    connect(m_account, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        clearMessage();
        updateAvailable();
    });
    // Any price change, typed or set by code, is checked in place; only typed changes clear the
    // message.
    connect(m_price, &QLineEdit::textChanged, this, &OrderEntry::checkPrice);
    connect(m_price, &QLineEdit::textEdited, this, &OrderEntry::clearMessage);
    connect(m_qty, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        markField(m_qty, false);
        clearMessage();
    });

    // 可卖 and 可买 follow the holdings and the cash while the form is open.
    m_availableTimer.setSingleShot(true);
    m_availableTimer.setInterval(50);
    connect(&m_availableTimer, &QTimer::timeout, this, &OrderEntry::updateAvailable);
    // The timer handed to watchCaches lets a burst of holding or asset cache changes end in one
    // updateAvailable after 50 ms.
    watchCaches({"@stkhold", "@stkasset"}, &m_availableTimer);

    registSignal(QStringLiteral("onStockSelected(QVariantMap)"), QString(), QStringLiteral("选中证券"));
    registSlot(QStringLiteral("doSelectStock(QVariantMap)"), QString(), QStringLiteral("选择证券"));
    registSlot(QStringLiteral("doPickPrice(QVariantMap)"), QString(), QStringLiteral("选择价格"));

    m_accountTimer.setInterval(1000);
    connect(&m_accountTimer, &QTimer::timeout, this, &OrderEntry::fillAccounts);
    fillAccounts();
    // Called once here to paint the place button and set the step, because the buy button was
    // checked before its signal was connected.
    doSideChanged();
    watchLink();
}

OrderEntry::~OrderEntry() = default;

bool OrderEntry::confirmOrders()
{
    // The user's choice on the module's option page wins over the configured default.
    VLocalDb* db = localDb();
    // An empty stored value means never set, so g_confirmOrders applies. "0" turns confirmation
    // off and any other value turns it on.
    const QString stored = db ? db->getGroupValue(kGroup, kConfirm, QString()) : QString();
    return stored.isEmpty() ? g_confirmOrders : stored != QLatin1String("0");
}

void OrderEntry::setConfirmOrders(bool on)
{
    // Stored as 1 or 0, which confirmOrders reads back as on or off; without a local database
    // nothing is saved.
    if (VLocalDb* db = localDb())
        db->setGroupValue(kGroup, kConfirm, on ? 1 : 0);
}

QComboBox* OrderEntry::accountBox() const
{
    return m_account;
}

VStockEdit* OrderEntry::stockEdit() const
{
    return m_code;
}

QLineEdit* OrderEntry::priceBox() const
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
    // Only stock account ids are kept. An empty list means the accounts are not loaded yet, which
    // starts the retry.
    const QList<QPair<int, QString>> accounts = vtrade::stockAccounts();
    if (accounts.isEmpty()) {
        m_accountTimer.start();
        return;
    }
    m_accountTimer.stop();
    // The selected account id is remembered so a refill keeps the same account when it is still
    // listed.
    const QVariant current = m_account->currentData();
    // When the combo can be bound to the "@acct" cache it is filled from there, otherwise from the
    // stock account list. Either way the loop below drops every id not in that list.
    if (!vf::setControlDataLink(m_account, QStringLiteral("@acct"), QStringLiteral("acctid"),
                                QStringLiteral("acctname"))) {
        m_account->clear();
        for (const auto& a : accounts)
            m_account->addItem(a.second, a.first);
    }
    QList<int> stock;
    for (const auto& a : accounts)
        stock << a.first;
    // Runs backwards so removing an item does not shift the indexes still to be visited.
    for (int i = m_account->count() - 1; i >= 0; --i) {
        if (!stock.contains(m_account->itemData(i).toInt()))
            m_account->removeItem(i);
    }
    const int keep = m_account->findData(current);
    // Falls back to the first account when the previous one is gone or none was selected.
    m_account->setCurrentIndex(keep >= 0 ? keep : 0);
}

bool OrderEntry::isBuy() const
{
    return m_buy->isChecked();
}

int OrderEntry::lot() const
{
    // The lot depends on the side, buy unit or sale unit, and is never below 1.
    return qMax(1, isBuy() ? m_info.buyUnit : m_info.saleUnit);
}

double OrderEntry::sellable() const
{
    // Gives 0 when no security is chosen.
    return m_info.isValid() ? vtrade::availableQty(m_account->currentData().toInt(), m_info.stkId) : 0;
}

double OrderEntry::buyable() const
{
    double price = 0;
    // -1 means unknown: no security, or no valid positive price.
    if (!m_info.isValid() || !priceProblem(&price).isEmpty() || price <= 0)
        return -1;
    const double cash = vtrade::availableCash(m_account->currentData().toInt());
    const int unit = qMax(1, m_info.buyUnit);
    // Cash over price, in whole buy units. Example: cash 10000, price 12.5 and unit 100 give 10000
    // / 12.5 / 100 = 8, so 800 shares. The 1e-9 keeps a quotient such as 7.9999999 from flooring
    // to 7.
    const double most = std::floor(cash / price / unit + 1e-9) * unit;
    // A positive maxQty caps the result, itself rounded down to whole units: maxQty 1050 with unit
    // 100 caps at 1000.
    return m_info.maxQty > 0 ? qMin(most, std::floor(double(m_info.maxQty) / unit) * unit) : most;
}

void OrderEntry::doGetStockData(const QString& input)
{
    // Used only without the framework's search helper; each search replaces the list with at most
    // 10 matches.
    m_code->clearStock();
    const QList<VStockInfo> found = vtrade::searchStocks(input, 10);
    for (const VStockInfo& info : found)
        m_code->addStock(info);
}

void OrderEntry::doStockChanged(const QString& stkid)
{
    m_info = stkid.isEmpty() ? VStockInfo() : m_code->currentStock();
    // An entry from the edit without a price step is replaced by the full record for the same
    // stkid.
    if (m_info.isValid() && m_info.priceUnit <= 0)
        m_info = vtrade::stock(stkid);
    // The old limits are dropped at once, so the new price is never checked against the previous
    // security's limits.
    m_upLimit = m_downLimit = 0;
    clearMessage();
    // With no security, the ticket is emptied, and the price check and availability rerun to show
    // that.
    if (!m_info.isValid()) {
        m_limits->clear();
        checkPrice();
        updateAvailable();
        return;
    }
    m_decimals = vtrade::priceDecimals(m_info.priceUnit > 0 ? m_info.priceUnit : 0.01);
    // Until the quote is in, the form has no price and no limits.
    m_price->clear();
    m_limits->clear();
    const QString chosen = m_info.stkId;
    // chosen drops a quote that arrives after the user has moved on to another security.
    vtrade::fetchQuot(this, m_info.market, m_info.code, [this, chosen](bool found, const VQuotData& quot) {
        if (found && chosen == m_info.stkId) {
            applyQuot(quot);
            checkPrice();
        }
    });
    // Sets the quantity step to the new security's lot and refreshes what can be bought or sold.
    doSideChanged();
    // The price comes next: offered from the quote, selected so that typing replaces it.
    m_price->setFocus();
    m_price->selectAll();
    emitStockSelected();
}

void OrderEntry::checkPrice()
{
    double price = 0;
    showPriceProblem(&price);
    // Only the buyable amount depends on the price, so the sell side is not recomputed here.
    if (isBuy())
        updateAvailable();
}

void OrderEntry::doSideChanged()
{
    const bool buy = isBuy();
    // Without a security the step is 100 shares.
    m_qty->setSingleStep(m_info.isValid() ? lot() : 100);
    paintPlace(buy ? QStringLiteral("买入下单") : QStringLiteral("卖出下单"), buy);
    clearMessage();
    updateAvailable();
}

void OrderEntry::updateAvailable()
{
    if (!m_info.isValid()) {
        m_available->clear();
        return;
    }
    if (isBuy()) {
        const double most = buyable();
        // A negative buyable, meaning no usable price yet, shows "--".
        m_available->setText(QStringLiteral("可买 %1").arg(most < 0 ? QStringLiteral("--") : shares(most)));
        m_available->setToolTip(
            QStringLiteral("可用资金 %1")
                .arg(vtrade::money(vtrade::availableCash(m_account->currentData().toInt()))));
    } else {
        m_available->setText(QStringLiteral("可卖 %1").arg(shares(sellable())));
        m_available->setToolTip(QString());
    }
}

void OrderEntry::setQtyShare(int divisor)
{
    if (!m_info.isValid()) {
        showMessage(QStringLiteral("请输入证券代码并从列表中选择"), true);
        return;
    }
    const int unit = lot();
    double qty = 0;
    if (isBuy()) {
        const double most = buyable();
        if (most < 0) {
            showMessage(QStringLiteral("请先输入有效的委托价格"), true);
            return;
        }
        // Example: 800 buyable, divisor 3 and lot 100 give 800 / 3 / 100 = 2.67, floored to 2
        // lots, so 200 shares.
        qty = std::floor(most / divisor / unit + 1e-9) * unit;
    } else {
        // The whole holding may go with its odd lot; shares of it go in whole lots.
        const double all = sellable();
        // Example: 850 held with lot 100; all gives 850, while half gives 4.25 lots, floored to
        // 400.
        qty = divisor == 1 ? all : std::floor(all / divisor / unit + 1e-9) * unit;
    }
    // Clamped to the box maximum before the int conversion. A zero result still sets 0, and the
    // message then explains why.
    m_qty->setValue(int(qMin(qty, double(m_qty->maximum()))));
    if (qty <= 0)
        showMessage(isBuy() ? QStringLiteral("可买数量不足一手") : QStringLiteral("可卖数量不足"), true);
}

void OrderEntry::doSelectStock(const QVariantMap& stock)
{
    const QString stkid = stock.value(QStringLiteral("stkid")).toString();
    // Account and side are applied before the security, even when stkid names no known security. A
    // bsflag other than S or B leaves the side unchanged.
    selectAccount(stock);
    const QString side = stock.value(QStringLiteral("bsflag")).toString();
    if (side == QLatin1String("S"))
        m_sell->setChecked(true);
    else if (side == QLatin1String("B"))
        m_buy->setChecked(true);
    const VStockInfo info = vtrade::stock(stkid);
    if (info.isValid())
        showStock(info);
}

void OrderEntry::doPickPrice(const QVariantMap& quote)
{
    const double price = quote.value(QStringLiteral("price")).toDouble();
    // Only validPrice is checked here, not which security the price belongs to. The price is
    // written with the current decimals.
    if (validPrice(price)) {
        clearMessage();
        m_price->setText(QString::number(price, 'f', m_decimals));
    }
}

void OrderEntry::refresh()
{
    updateAvailable();
}

QString OrderEntry::orderProblem(double price, int qty, QWidget** field) const
{
    *field = m_qty;
    if (isBuy()) {
        const int unit = qMax(1, m_info.buyUnit);
        // Example: with a lot of 100, a buy of 150 shares is refused.
        if (qty % unit != 0)
            return QStringLiteral("买入数量须为%1股的整数倍").arg(unit);
        if (m_info.maxQty > 0 && qty > m_info.maxQty)
            return QStringLiteral("单笔委托数量不能超过%1").arg(shares(m_info.maxQty));
        const double cash = vtrade::availableCash(m_account->currentData().toInt());
        // Compares price × quantity with the available cash, with 1e-6 slack for rounding.
        if (price * qty > cash + 1e-6)
            return QStringLiteral("可用资金不足:委托金额 %1,可用资金 %2")
                .arg(vtrade::money(price * qty), vtrade::money(cash));
        return QString();
    }
    const double all = sellable();
    if (all <= 0)
        return QStringLiteral("没有可卖数量");
    if (qty > all + 1e-6)
        return QStringLiteral("卖出数量超过可卖数量 %1").arg(shares(all));
    const int unit = qMax(1, m_info.saleUnit);
    // An odd amount passes only when it is the whole holding: with 150 sellable and a lot of 100,
    // 150 passes but 120 is refused.
    if (qty % unit != 0 && std::fabs(qty - all) > 1e-6)
        return QStringLiteral("卖出数量须为%1股的整数倍,零股须一次全部卖出").arg(unit);
    return QString();
}

bool OrderEntry::placeOrder()
{
    int acctid = 0;
    double price = 0;
    if (!checkForm(QStringLiteral("请选择账户"), QStringLiteral("请输入证券代码并从列表中选择"), &acctid,
                   &price))
        return false;
    const int qty = m_qty->value();
    // Zero is refused here, before orderProblem, whose lot checks would let 0 through.
    if (qty <= 0) {
        showMessage(QStringLiteral("请输入委托数量"), true);
        markField(m_qty, true);
        m_qty->setFocus();
        return false;
    }
    QWidget* field = nullptr;
    const QString problem = orderProblem(price, qty, &field);
    if (!problem.isEmpty()) {
        showMessage(problem, true);
        markField(field, true);
        field->setFocus();
        return false;
    }
    const bool buy = isBuy();
    const QString side = buy ? QStringLiteral("买入") : QStringLiteral("卖出");
    // The shown price keeps at least the stock's decimals, and more if more were typed. With 2
    // decimals, "10.1" shows as 10.10 and "10.125" as 10.125.
    const QString priceText =
        QString::number(price, 'f', qMax(m_decimals, m_price->text().section(QLatin1Char('.'), 1).size()));
    if (confirmOrders()) {
        const double amount = price * qty;
        const double cash = vtrade::availableCash(acctid);
        // Buying shows the cash left after the order; selling shows an estimate of the cash after
        // the fill.
        const QString cashLine = buy ? QStringLiteral("可用资金 %1,委托后 %2")
                                           .arg(vtrade::money(cash), vtrade::money(cash - amount))
                                     : QStringLiteral("可用资金 %1,成交后约 %2")
                                           .arg(vtrade::money(cash), vtrade::money(cash + amount));
        const QString text =
            QStringLiteral("%1 %2 %3\n价格 %4   数量 %5\n委托金额 %6\n%7\n账户 %8\n确认下单?")
                .arg(side, m_info.code, m_info.name, priceText, vtrade::money(qty, 0), vtrade::money(amount),
                     cashLine, m_account->currentText());
        if (!VMsgDlg::confirm(text, QStringLiteral("委托确认")))
            return false;
    }
    // The market goes as its single character and the side as B or S; the quantity is sent as a
    // float.
    return sendOrder(
        QStringLiteral("600831"), QStringLiteral("委托下单"),
        {
            {"acctid", "账户编号", vd::dtInteger, acctid},
            {"stkid", "证券内码", vd::dtString, m_info.stkId},
            {"market", "交易市场", vd::dtString, QString(QLatin1Char(m_info.market))},
            {"stkcode", "证券代码", vd::dtString, m_info.code},
            {"bsflag", "买卖方向", vd::dtString, buy ? QStringLiteral("B") : QStringLiteral("S")},
            {"orderprice", "委托价格", vd::dtFloat, price},
            {"orderqty", "委托数量", vd::dtFloat, double(qty)},
        },
        QStringLiteral("%1 %2 %3股 已发送...").arg(side, m_info.code).arg(qty));
}

QVariant OrderEntry::execComAction(const QString& action, const QMap<QString, QVariant>* params)
{
    // buy and sell set the side, then behave as TicketForm's focus action.
    if (action == QLatin1String("buy") || action == QLatin1String("sell")) {
        (action == QLatin1String("buy") ? m_buy : m_sell)->setChecked(true);
        return TicketForm::execComAction(QStringLiteral("focus"), params);
    }
    return TicketForm::execComAction(action, params);
}
