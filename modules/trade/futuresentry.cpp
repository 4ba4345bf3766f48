/*
 * Builds and drives the futures order ticket on top of TicketForm. The constructor lays out the
 * account, contract, open/close, long/short, price, lot quantity, margin and availability rows,
 * and wires every edit to update. update recomputes the button label and colours, the margin, and
 * the cash or closable lots. Choosing a contract resets all contract data, then two asynchronous
 * answers arrive: the quote, applied through applyQuot, and the contract query, whose multiplier
 * and margin rate doInfoAnswered stores. Until that second answer m_multiplier stays 0, so the
 * margin shows "--" and placeOrder refuses opening orders.
 */
#include "futuresentry.h"

#include "components/vcontext.h"
#include "data/vdataset.h"
#include "orderentry.h"
#include "quot/vquotmgr.h"
#include "tradedata.h"
#include "widgets/vmsgdlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <cmath>

FuturesEntry::FuturesEntry(QWidget* parent, const QString& comId, const QString& instanceName)
    : TicketForm(parent, comId, instanceName, 0)
{
    QFormLayout* form = newForm();
    m_account = new QComboBox(this);
    m_account->setObjectName(QStringLiteral("account"));
    form->addRow(QStringLiteral("账户"), m_account);
    m_code = new VStockEdit(this);
    m_code->setObjectName(QStringLiteral("contract"));
    m_code->setPlaceholderText(QStringLiteral("合约代码"));
    form->addRow(QStringLiteral("合约"), m_code);
    m_open = new QRadioButton(QStringLiteral("开仓"), this);
    m_open->setObjectName(QStringLiteral("open"));
    m_close = new QRadioButton(QStringLiteral("平仓"), this);
    m_close->setObjectName(QStringLiteral("close"));
    m_open->setChecked(true);
    form->addRow(QStringLiteral("开平"), choicePair(m_open, m_close));
    m_long = new QRadioButton(QStringLiteral("多"), this);
    m_long->setObjectName(QStringLiteral("long"));
    m_short = new QRadioButton(QStringLiteral("空"), this);
    m_short->setObjectName(QStringLiteral("short"));
    m_long->setChecked(true);
    form->addRow(QStringLiteral("多空"), choicePair(m_long, m_short));
    addPriceRows(form);
    m_qty = new QSpinBox(this);
    m_qty->setObjectName(QStringLiteral("qty"));
    // Quantity is counted in lots from 0 to 500; 0 is allowed in the box and refused only when the
    // order is placed.
    m_qty->setRange(0, 500);
    m_qty->setSuffix(QStringLiteral(" 手"));
    m_qty->setAlignment(Qt::AlignRight);
    form->addRow(QStringLiteral("数量"), m_qty);
    m_margin = new QLabel(this);
    m_margin->setObjectName(QStringLiteral("margin"));
    m_margin->setToolTip(QStringLiteral("价格 × 数量 × 合约乘数 × 保证金率"));
    form->addRow(QStringLiteral("保证金"), m_margin);
    m_available = new QLabel(this);
    m_available->setObjectName(QStringLiteral("available"));
    form->addRow(QString(), m_available);
    finishForm(form);

    // Only contracts are offered; their codes are matched whatever their case.
    connect(m_code, &VStockEdit::onGetStockData, this, [this](const QString& input) {
        // Each lookup replaces the previous list and offers at most 10 matches.
        m_code->clearStock();
        for (const VStockInfo& info : vtrade::searchContracts(input, 10))
            m_code->addStock(info);
    });
    connect(m_code, &VStockEdit::onStockChanged, this, &FuturesEntry::doContractChanged);
    // Shared reaction to any user change: a stale message and the red quantity mark are dropped
    // before the figures are recomputed.
    const auto edited = [this] {
        clearMessage();
        markField(m_qty, false);
        update();
    };
    connect(m_code, &QLineEdit::textEdited, this, edited);
    connect(m_price, &QLineEdit::textEdited, this, edited);
    // textChanged also fires when code sets the price, from a quote or doPickPrice, so the margin
    // follows those without clearing the message. A typed change runs update twice, here and
    // through edited.
    connect(m_price, &QLineEdit::textChanged, this, &FuturesEntry::update);
    connect(m_qty, QOverload<int>::of(&QSpinBox::valueChanged), this, edited);
    // One button of each exclusive pair is connected: any change of choice checks or unchecks it,
    // so its toggled signal covers both buttons.
    for (QRadioButton* b : {m_open, m_long})
        connect(b, &QRadioButton::toggled, this, edited);
    connect(m_account, QOverload<int>::of(&QComboBox::currentIndexChanged), this, edited);

    // This single-shot timer is the one handed to watchCaches for futures holdings and assets, so
    // a burst of cache changes within 50 ms ends in one update.
    m_updateTimer.setSingleShot(true);
    m_updateTimer.setInterval(50);
    connect(&m_updateTimer, &QTimer::timeout, this, &FuturesEntry::update);
    watchCaches({"@fthold", "@ftasset"}, &m_updateTimer);

    // Names under which the framework links this ticket to other components; the two slots match
    // doSelectStock and doPickPrice below.
    registSignal(QStringLiteral("onStockSelected(QVariantMap)"), QString(), QStringLiteral("选中合约"));
    registSlot(QStringLiteral("doSelectStock(QVariantMap)"), QString(), QStringLiteral("选择合约"));
    registSlot(QStringLiteral("doPickPrice(QVariantMap)"), QString(), QStringLiteral("选择价格"));

    // Repeats every second, but only while fillAccounts finds no futures accounts; fillAccounts
    // stops it once they load.
    m_accountTimer.setInterval(1000);
    connect(&m_accountTimer, &QTimer::timeout, this, &FuturesEntry::fillAccounts);
    // update runs after fillAccounts so the first label and availability use the selected account.
    fillAccounts();
    update();
    watchLink();
}

FuturesEntry::~FuturesEntry() = default;

void FuturesEntry::fillAccounts()
{
    const QList<QPair<int, QString>> accounts = vtrade::futuresAccounts();
    // An empty list means the accounts are not loaded yet: the combo keeps its old items and the
    // timer tries again in a second.
    if (accounts.isEmpty()) {
        m_accountTimer.start();
        return;
    }
    m_accountTimer.stop();
    // The selection is kept by account id, not by index. If account 7 was selected and is still
    // listed it stays selected; otherwise the first account is taken. Clearing and refilling fire
    // currentIndexChanged, which runs the edited handler.
    const QVariant current = m_account->currentData();
    m_account->clear();
    for (const auto& a : accounts)
        m_account->addItem(a.second, a.first);
    const int keep = m_account->findData(current);
    m_account->setCurrentIndex(keep >= 0 ? keep : 0);
}

bool FuturesEntry::isOpen() const
{
    return m_open->isChecked();
}

QString FuturesEntry::direction() const
{
    // Long maps to B and short to S whatever the open or close choice; closableQty and the sent
    // order use this same code.
    return m_long->isChecked() ? QStringLiteral("B") : QStringLiteral("S");
}

double FuturesEntry::margin(double price, int qty) const
{
    // Example: price 3500, 2 lots, multiplier 10 and margin rate 0.12 give 3500 × 2 × 10 × 0.12 =
    // 8400. The result is 0 while the multiplier or rate is still 0.
    return price * qty * m_multiplier * m_marginRate;
}

void FuturesEntry::doContractChanged(const QString& stkid)
{
    // All contract data is reset first, so the margin and availability never mix an old multiplier
    // or old limits with the new contract.
    m_info = stkid.isEmpty() ? VStockInfo() : m_code->currentStock();
    m_upLimit = m_downLimit = 0;
    m_multiplier = 0;
    m_marginRate = 0;
    m_price->clear();
    m_limits->clear();
    clearMessage();
    if (!m_info.isValid()) {
        update();
        return;
    }
    // The price step sets the decimals used for picked prices; a contract without a positive step
    // is formatted as if its step were 0.01.
    m_decimals = vtrade::priceDecimals(m_info.priceUnit > 0 ? m_info.priceUnit : 0.01);
    // chosen is captured so a quote arriving after the user has moved to another contract is
    // dropped.
    const QString chosen = m_info.stkId;
    vtrade::fetchQuot(this, m_info.market, m_info.code, [this, chosen](bool found, const VQuotData& quot) {
        if (!found || chosen != m_info.stkId)
            return;
        applyQuot(quot);
        update();
    });
    // The contract's multiplier and margin rate, for the margin the order needs.
    delete m_infoRequest;
    // The previous query was deleted just before this, so only this one can reach doInfoAnswered.
    // It asks for the current contract only.
    m_infoRequest = vtrade::asyncRequest(this, QStringLiteral("600834"), QStringLiteral("查询期货合约"));
    m_infoRequest->addParam(QStringLiteral("stkid"), QStringLiteral("证券内码"), vd::dtString, 32);
    m_infoRequest->setParamValue(QStringLiteral("stkid"), m_info.stkId);
    // Queued, so doInfoAnswered runs from the event loop after onAfterOpen has returned.
    connect(m_infoRequest, &VDataset::onAfterOpen, this, &FuturesEntry::doInfoAnswered, Qt::QueuedConnection);
    // Without a context the query is never sent and the multiplier stays 0, so opening orders stay
    // refused.
    if (VContext* context = vContext())
        context->execBiz(*m_infoRequest, false, false, vd::ctTrade);
    // The price comes next, selected so that typing replaces it.
    m_price->setFocus();
    m_price->selectAll();
    update();
    emitStockSelected();
}

void FuturesEntry::doInfoAnswered()
{
    // m_infoRequest is a QPointer: it reads null if the query was deleted in the meantime, and
    // only the latest query is ever read here.
    VDataset* answer = m_infoRequest;
    if (!answer)
        return;
    // The answer is used only when it succeeded, has a row and still names the contract shown.
    // Otherwise the multiplier and rate stay 0 and the margin stays unknown.
    if (answer->returnCode() == 0 && answer->recordCount() > 0 &&
        answer->fieldValue(0, QStringLiteral("stkid")).toString() == m_info.stkId) {
        m_multiplier = answer->fieldValue(0, QStringLiteral("convertunit")).toInt();
        m_marginRate = answer->fieldValue(0, QStringLiteral("marginrate")).toDouble();
    }
    update();
}

void FuturesEntry::update()
{
    double price = 0;
    // Shows any price problem in place and fills price with the parsed value; price counts only
    // when no problem is reported.
    const QString problem = showPriceProblem(&price);
    const QString side = (isOpen() ? QStringLiteral("开") : QStringLiteral("平")) +
                         (m_long->isChecked() ? QStringLiteral("多") : QStringLiteral("空"));
    // Opening long and closing short buy; the colours follow the side traded.
    const bool buys = isOpen() == m_long->isChecked();
    paintPlace(QStringLiteral("%1下单").arg(side), buys);
    // The account id is the item data stored by fillAccounts.
    const int acctid = m_account->currentData().toInt();
    // The margin is shown only for opening orders with a known multiplier and a valid positive
    // price. Every other case, closing included, shows "--".
    const bool known = m_info.isValid() && m_multiplier > 0 && problem.isEmpty() && price > 0;
    m_margin->setText(known && isOpen() ? vtrade::money(margin(price, m_qty->value()))
                                        : QStringLiteral("--"));
    // Opening shows the account's futures cash; closing shows the lots that can be closed in the
    // chosen long or short direction, with no decimals.
    if (!m_info.isValid())
        m_available->clear();
    else if (isOpen())
        m_available->setText(QStringLiteral("可用资金 %1").arg(vtrade::money(vtrade::futuresCash(acctid))));
    else
        m_available->setText(
            QStringLiteral("可平 %1 手")
                .arg(vtrade::money(vtrade::closableQty(acctid, m_info.stkId, direction()), 0)));
}

void FuturesEntry::doSelectStock(const QVariantMap& stock)
{
    // Only contracts whose stkType is '6' are taken; any other security, or an unknown stkid,
    // leaves the ticket as it is.
    const VStockInfo info = vtrade::stock(stock.value(QStringLiteral("stkid")).toString());
    if (!info.isValid() || info.stkType != '6')
        return;
    // The account is chosen before the contract so availability is computed for the requested
    // account.
    selectAccount(stock);
    showStock(info);
}

void FuturesEntry::doPickPrice(const QVariantMap& quote)
{
    const double price = quote.value(QStringLiteral("price")).toDouble();
    // A price is taken only if validPrice accepts it and it is for the contract shown. It is
    // written with the contract's decimals, and the resulting textChanged recomputes the margin.
    if (validPrice(price) && quote.value(QStringLiteral("stkid")).toString() == m_info.stkId)
        m_price->setText(QString::number(price, 'f', m_decimals));
}

void FuturesEntry::refresh()
{
    // A refresh from the framework recomputes the whole ticket.
    update();
}

bool FuturesEntry::placeOrder()
{
    int acctid = 0;
    double price = 0;
    // checkForm performs the account and contract checks with these two messages, and yields the
    // account id and the parsed price.
    if (!checkForm(QStringLiteral("请选择期货账户"), QStringLiteral("请输入合约代码并从列表中选择"), &acctid,
                   &price))
        return false;
    const int qty = m_qty->value();
    QString refused;
    // Margin, cash and closable lots are read once here and reused by both the checks and the
    // confirmation text.
    const double need = margin(price, qty);
    const double cash = vtrade::futuresCash(acctid);
    const double closable = vtrade::closableQty(acctid, m_info.stkId, direction());
    // Checks run in this order and only the first failure is reported. First the quantity; then,
    // for opening, a known multiplier and enough cash; for closing, enough closable lots. The 1e-6
    // slack keeps an amount equal to the limit from being refused by rounding.
    if (qty <= 0)
        refused = QStringLiteral("请输入委托数量");
    else if (isOpen() && m_multiplier <= 0)
        refused = QStringLiteral("合约的保证金率尚未取得,请稍候再试");
    else if (isOpen() && need > cash + 1e-6)
        refused = QStringLiteral("可用资金不足:需要保证金 %1,可用资金 %2")
                      .arg(vtrade::money(need), vtrade::money(cash));
    else if (!isOpen() && qty > closable + 1e-6)
        refused = QStringLiteral("可平数量不足:可平 %1 手").arg(vtrade::money(closable, 0));
    if (!refused.isEmpty()) {
        showMessage(refused, true);
        markField(m_qty, true);
        m_qty->setFocus();
        return false;
    }
    const QString side = (isOpen() ? QStringLiteral("开仓") : QStringLiteral("平仓")) +
                         (m_long->isChecked() ? QStringLiteral("多") : QStringLiteral("空"));
    // Confirmation follows the same setting as the stock ticket.
    if (OrderEntry::confirmOrders()) {
        // For opening, the dialog shows the margin and the cash left after it; for closing, the
        // closable lots before and after the order.
        const QString after =
            isOpen() ? QStringLiteral("保证金 %1\n可用资金 %2,委托后 %3")
                           .arg(vtrade::money(need), vtrade::money(cash), vtrade::money(cash - need))
                     : QStringLiteral("可平 %1 手,委托后 %2 手")
                           .arg(vtrade::money(closable, 0), vtrade::money(closable - qty, 0));
        const QString text = QStringLiteral("%1 %2 %3\n价格 %4   数量 %5 手\n%6\n账户 %7\n确认下单?")
                                 .arg(side, m_info.code, m_info.name, m_price->text(), QString::number(qty),
                                      after, m_account->currentText());
        if (!VMsgDlg::confirm(text, QStringLiteral("期货委托确认")))
            return false;
    }
    // Open or close goes as offsetflag 0 or 1, and long or short as direction B or S. The quantity
    // is sent as a float, and sendOrder's result is returned.
    return sendOrder(
        QStringLiteral("600833"), QStringLiteral("期货委托"),
        {
            {"acctid", "账户编号", vd::dtInteger, acctid},
            {"stkid", "证券内码", vd::dtString, m_info.stkId},
            {"direction", "多空方向", vd::dtString, direction()},
            {"offsetflag", "开平标志", vd::dtString, isOpen() ? QStringLiteral("0") : QStringLiteral("1")},
            {"orderprice", "委托价格", vd::dtFloat, price},
            {"orderqty", "委托数量", vd::dtFloat, double(qty)},
        },
        QStringLiteral("%1 %2 %3手 已发送...").arg(side, m_info.code).arg(qty));
}

QVariant FuturesEntry::execComAction(const QString& action, const QMap<QString, QVariant>* params)
{
    // Parses the typed price through vtrade::priceProblem, ignoring any problem it reports.
    // Returns the margin for the current quantity, or 0.0 while the multiplier is unknown; other
    // actions go to TicketForm.
    if (action == QLatin1String("margin")) {
        double price = 0;
        vtrade::priceProblem(m_price->text(), 0, 0, 0, &price);
        return m_multiplier > 0 ? margin(price, m_qty->value()) : 0.0;
    }
    return TicketForm::execComAction(action, params);
}
