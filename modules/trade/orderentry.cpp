#include "orderentry.h"

#include "cache/vcacheitem.h"
#include "framework/vconfig.h"
#include "framework/vcontext.h"
#include "linkwatch.h"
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
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QToolButton>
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

bool returnWalks()
{
    VContext* context = vContext();
    return context ? context->returnInsteadTabKey() : true;
}

QString shares(double qty)
{
    return QStringLiteral("%1 股").arg(vtrade::money(qty, 0));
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

    // A line edit, not a spin box: a spin box bounded by the limits and rounded to its decimals
    // would quietly turn 9.00 into the limit and 7.123 into 7.12. Any decimal text is taken as
    // typed; what cannot be sent is said under it.
    m_price = new QLineEdit(this);
    m_price->setObjectName(QStringLiteral("price"));
    m_price->setAlignment(Qt::AlignRight);
    m_price->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{0,9}(\\.\\d{0,6})?")), m_price));
    form->addRow(QStringLiteral("价格"), m_price);
    m_priceError = new QLabel(this);
    m_priceError->setObjectName(QStringLiteral("priceError"));
    m_priceError->setWordWrap(true);
    m_priceError->setStyleSheet(QStringLiteral("color: %1").arg(vtrade::errorColor().name()));
    m_priceError->hide();
    form->addRow(QString(), m_priceError);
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
    // Quick quantities: all, a half or a third of what can be bought or sold, in whole lots.
    auto* quick = new QHBoxLayout;
    quick->setSpacing(4);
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

    m_place = new QPushButton(this);
    m_place->setObjectName(QStringLiteral("place"));
    m_place->setMinimumHeight(30);
    m_place->setDefault(true);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    m_offline = new QLabel(this);
    m_offline->setObjectName(QStringLiteral("offline"));
    m_offline->setWordWrap(true);
    m_offline->setStyleSheet(QStringLiteral("color: %1; font-weight: bold").arg(vtrade::errorColor().name()));
    m_offline->hide();

    // The form keeps a form's width in a wide pane.
    auto* frame = new QWidget(this);
    frame->setMaximumWidth(420);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_offline);
    m_body = new QWidget(frame);
    auto* bodyColumn = new QVBoxLayout(m_body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->addLayout(form);
    bodyColumn->addWidget(m_place);
    column->addWidget(m_body);
    column->addWidget(m_message);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->addWidget(frame);
    layout->addStretch(1);

    // The framework's search helper answers the edit; without one the module searches itself.
    if (VStockHelper* helper = VStockHelper::instance())
        helper->connectStockEdit(m_stock);
    else
        connect(m_stock, &VStockEdit::onGetStockData, this, &OrderEntry::doGetStockData);
    connect(m_stock, &VStockEdit::onStockChanged, this, &OrderEntry::doStockChanged);
    connect(m_stock, &QLineEdit::textEdited, this, &OrderEntry::clearMessage);
    connect(m_buy, &QRadioButton::toggled, this, &OrderEntry::doSideChanged);
    connect(m_account, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        clearMessage();
        updateAvailable();
    });
    connect(m_price, &QLineEdit::textChanged, this, &OrderEntry::checkPrice);
    connect(m_price, &QLineEdit::textEdited, this, &OrderEntry::clearMessage);
    connect(m_qty, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        markField(m_qty, false);
        clearMessage();
    });
    connect(m_place, &QPushButton::clicked, this, &OrderEntry::placeOrder);
    for (QWidget* field : {static_cast<QWidget*>(m_account), static_cast<QWidget*>(m_stock),
                           static_cast<QWidget*>(m_price), static_cast<QWidget*>(m_qty)})
        field->installEventFilter(this);

    // 可卖 and 可买 follow the holdings and the cash while the form is open. The caches report
    // from their update threads; many changes in a row are read once.
    m_availableTimer.setSingleShot(true);
    m_availableTimer.setInterval(50);
    connect(&m_availableTimer, &QTimer::timeout, this, &OrderEntry::updateAvailable);
    for (const char* name : {"@stkhold", "@stkasset"}) {
        if (VCacheItem* item = vtrade::cache(QLatin1String(name))) {
            connect(item, &VCacheItem::onCacheDataUpdated, &m_availableTimer, QOverload<>::of(&QTimer::start),
                    Qt::QueuedConnection);
            connect(item, &VCacheItem::onRefreshCacheFinished, &m_availableTimer,
                    QOverload<>::of(&QTimer::start), Qt::QueuedConnection);
        }
    }

    m_link = new LinkWatch(this);
    connect(m_link, &LinkWatch::onOnlineChanged, this, &OrderEntry::doLinkChanged);

    registSignal(QStringLiteral("onStockSelected(QVariantMap)"), QString(), QStringLiteral("选中证券"));
    registSlot(QStringLiteral("doSelectStock(QVariantMap)"), QString(), QStringLiteral("选择证券"));
    registSlot(QStringLiteral("doPickPrice(QVariantMap)"), QString(), QStringLiteral("选择价格"));

    m_accountTimer.setInterval(1000);
    connect(&m_accountTimer, &QTimer::timeout, this, &OrderEntry::fillAccounts);
    fillAccounts();
    doSideChanged();
    doLinkChanged(m_link->isOnline());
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

int OrderEntry::lot() const
{
    return qMax(1, isBuy() ? m_info.buyUnit : m_info.saleUnit);
}

double OrderEntry::sellable() const
{
    return m_info.isValid() ? vtrade::availableQty(m_account->currentData().toInt(), m_info.stkId) : 0;
}

double OrderEntry::buyable() const
{
    double price = 0;
    if (!m_info.isValid() || !priceProblem(&price).isEmpty() || price <= 0)
        return -1;
    const double cash = vtrade::availableCash(m_account->currentData().toInt());
    const int unit = qMax(1, m_info.buyUnit);
    const double most = std::floor(cash / price / unit + 1e-9) * unit;
    return m_info.maxQty > 0 ? qMin(most, std::floor(double(m_info.maxQty) / unit) * unit) : most;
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
    clearMessage();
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
    vtrade::fetchQuot(this, m_info.market, m_info.code, [this, chosen](bool found, const VQuotData& quot) {
        if (found && chosen == m_info.stkId)
            applyQuot(quot);
    });
    doSideChanged();
    // The price comes next: offered from the quote, selected so that typing replaces it.
    m_price->setFocus();
    m_price->selectAll();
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
    if (m_upLimit > 0) {
        m_limits->setText(QStringLiteral("<span style=\"color:%1\">涨停 %2</span>&nbsp;&nbsp;"
                                         "<span style=\"color:%3\">跌停 %4</span>")
                              .arg(vtrade::upColor().name(), QString::number(m_upLimit, 'f', m_decimals),
                                   vtrade::downColor().name(),
                                   QString::number(m_downLimit, 'f', m_decimals)));
    }
    // A price the user typed meanwhile stays.
    if (m_price->text().isEmpty() && price > 0) {
        const bool selected = m_price->hasFocus();
        m_price->setText(QString::number(price, 'f', m_decimals));
        if (selected)
            m_price->selectAll();
    }
    checkPrice();
}

QString OrderEntry::priceProblem(double* price) const
{
    const double step = m_info.priceUnit > 0 ? m_info.priceUnit : 0.01;
    return vtrade::priceProblem(m_price->text(), m_upLimit, m_downLimit, m_info.isValid() ? step : 0, price);
}

void OrderEntry::checkPrice()
{
    double price = 0;
    const QString problem = priceProblem(&price);
    m_priceError->setText(problem);
    m_priceError->setVisible(!problem.isEmpty());
    markField(m_price, !problem.isEmpty());
    if (isBuy())
        updateAvailable();
}

void OrderEntry::markField(QWidget* field, bool bad)
{
    if (field->property("invalid").toBool() == bad)
        return;
    field->setProperty("invalid", bad);
    field->setStyleSheet(
        bad ? QStringLiteral("%1 { border: 1px solid %2; }")
                  .arg(QLatin1String(field->metaObject()->className()), vtrade::errorColor().name())
            : QString());
}

void OrderEntry::doSideChanged()
{
    const bool buy = isBuy();
    m_qty->setSingleStep(m_info.isValid() ? lot() : 100);
    m_place->setText(buy ? QStringLiteral("买入下单") : QStringLiteral("卖出下单"));
    m_place->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; font-weight: bold;"
                                          " border-radius: 3px; padding: 4px 12px; }"
                                          " QPushButton:disabled { background: #9a9a9a; }")
                               .arg((buy ? vtrade::upColor() : vtrade::downColor()).name()));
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
        qty = std::floor(most / divisor / unit + 1e-9) * unit;
    } else {
        // The whole holding may go with its odd lot; shares of it go in whole lots.
        const double all = sellable();
        qty = divisor == 1 ? all : std::floor(all / divisor / unit + 1e-9) * unit;
    }
    m_qty->setValue(int(qMin(qty, double(m_qty->maximum()))));
    if (qty <= 0)
        showMessage(isBuy() ? QStringLiteral("可买数量不足一手") : QStringLiteral("可卖数量不足"), true);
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
    if (validPrice(price)) {
        clearMessage();
        m_price->setText(QString::number(price, 'f', m_decimals));
    }
}

void OrderEntry::showMessage(const QString& text, bool failed)
{
    m_message->setStyleSheet(
        QStringLiteral("color: %1").arg((failed ? vtrade::errorColor() : vtrade::noticeColor()).name()));
    m_message->setText(text);
}

void OrderEntry::clearMessage()
{
    m_message->clear();
}

void OrderEntry::doLinkChanged(bool online)
{
    m_body->setEnabled(online);
    m_offline->setVisible(!online);
    m_offline->setText(online ? QString() : QStringLiteral("%1,暂不能下单").arg(m_link->reason()));
    if (online)
        updateAvailable();
}

bool OrderEntry::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return IComponent::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Typing in the quantity is editing it, even when the text is not a number yet.
    if (watched == m_qty && !enter && !key->text().isEmpty()) {
        markField(m_qty, false);
        clearMessage();
    }
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier))
        return IComponent::eventFilter(watched, event);
    // The quantity is the last field: Enter there places the order.
    if (watched == m_qty) {
        m_qty->interpretText();
        placeOrder();
        return true;
    }
    if (!returnWalks())
        return IComponent::eventFilter(watched, event);
    if (watched == m_account) {
        m_stock->setFocus();
        m_stock->selectAll();
        return true;
    }
    if (watched == m_stock) {
        // With suggestions open Enter picks one (and the pick moves on); a chosen code moves on.
        if (m_stock->isPopupVisible() || !m_stock->currentStock().isValid())
            return IComponent::eventFilter(watched, event);
        m_price->setFocus();
        m_price->selectAll();
        return true;
    }
    if (watched == m_price) {
        m_qty->setFocus();
        m_qty->selectAll();
        return true;
    }
    return IComponent::eventFilter(watched, event);
}

QString OrderEntry::orderProblem(double price, int qty, QWidget** field) const
{
    *field = m_qty;
    if (isBuy()) {
        const int unit = qMax(1, m_info.buyUnit);
        if (qty % unit != 0)
            return QStringLiteral("买入数量须为%1股的整数倍").arg(unit);
        if (m_info.maxQty > 0 && qty > m_info.maxQty)
            return QStringLiteral("单笔委托数量不能超过%1").arg(shares(m_info.maxQty));
        const double cash = vtrade::availableCash(m_account->currentData().toInt());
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
    if (qty % unit != 0 && std::fabs(qty - all) > 1e-6)
        return QStringLiteral("卖出数量须为%1股的整数倍,零股须一次全部卖出").arg(unit);
    return QString();
}

bool OrderEntry::placeOrder()
{
    if (m_request)
        return false;
    clearMessage();
    if (!m_link->isOnline()) {
        showMessage(QStringLiteral("%1,暂不能下单").arg(m_link->reason()), true);
        return false;
    }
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
    double price = 0;
    const QString priceError = priceProblem(&price);
    if (!priceError.isEmpty() || price <= 0) {
        showMessage(priceError.isEmpty() ? QStringLiteral("请输入委托价格") : priceError, true);
        m_price->setFocus();
        return false;
    }
    const int qty = m_qty->value();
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
    const QString priceText =
        QString::number(price, 'f', qMax(m_decimals, m_price->text().section(QLatin1Char('.'), 1).size()));
    if (confirmOrders()) {
        const double amount = price * qty;
        const double cash = vtrade::availableCash(acctid);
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
    updateAvailable();
}

QVariant OrderEntry::execComAction(const QString& action, const QMap<QString, QVariant>*)
{
    if (action == QLatin1String("place"))
        return placeOrder();
    if (action == QLatin1String("message"))
        return m_message->text();
    if (action == QLatin1String("busy"))
        return !m_request.isNull();
    if (action == QLatin1String("buy") || action == QLatin1String("sell") ||
        action == QLatin1String("focus")) {
        if (action == QLatin1String("buy"))
            m_buy->setChecked(true);
        else if (action == QLatin1String("sell"))
            m_sell->setChecked(true);
        if (!m_body->isEnabled())
            return false;
        m_stock->setFocus(Qt::ShortcutFocusReason);
        m_stock->selectAll();
        return true;
    }
    return QVariant();
}
