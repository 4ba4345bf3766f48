#include "futuresentry.h"

#include "cache/vcacheitem.h"
#include "framework/vcontext.h"
#include "linkwatch.h"
#include "orderentry.h"
#include "tradedata.h"
#include "vdataset.h"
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
#include <QVBoxLayout>

#include <cmath>

namespace {

bool validPrice(double price)
{
    return price > 0.00001 && price < kNoPrice;
}

QHBoxLayout* pair(QRadioButton* a, QRadioButton* b, QObject* owner)
{
    auto* group = new QButtonGroup(owner);
    group->addButton(a);
    group->addButton(b);
    auto* row = new QHBoxLayout;
    row->addWidget(a);
    row->addSpacing(12);
    row->addWidget(b);
    row->addStretch(1);
    return row;
}

void mark(QWidget* field, bool bad)
{
    if (field->property("invalid").toBool() == bad)
        return;
    field->setProperty("invalid", bad);
    field->setStyleSheet(
        bad ? QStringLiteral("%1 { border: 1px solid %2; }")
                  .arg(QLatin1String(field->metaObject()->className()), vtrade::errorColor().name())
            : QString());
}

} // namespace

FuturesEntry::FuturesEntry(QWidget* parent, const QString& comId, const QString& instanceName)
    : IComponent(parent, comId, instanceName)
{
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(6);
    m_account = new QComboBox(this);
    m_account->setObjectName(QStringLiteral("account"));
    form->addRow(QStringLiteral("账户"), m_account);
    m_contract = new VStockEdit(this);
    m_contract->setObjectName(QStringLiteral("contract"));
    m_contract->setPlaceholderText(QStringLiteral("合约代码"));
    form->addRow(QStringLiteral("合约"), m_contract);
    m_open = new QRadioButton(QStringLiteral("开仓"), this);
    m_open->setObjectName(QStringLiteral("open"));
    m_close = new QRadioButton(QStringLiteral("平仓"), this);
    m_close->setObjectName(QStringLiteral("close"));
    m_open->setChecked(true);
    form->addRow(QStringLiteral("开平"), pair(m_open, m_close, this));
    m_long = new QRadioButton(QStringLiteral("多"), this);
    m_long->setObjectName(QStringLiteral("long"));
    m_short = new QRadioButton(QStringLiteral("空"), this);
    m_short->setObjectName(QStringLiteral("short"));
    m_long->setChecked(true);
    form->addRow(QStringLiteral("多空"), pair(m_long, m_short, this));
    m_price = new QLineEdit(this);
    m_price->setObjectName(QStringLiteral("price"));
    m_price->setAlignment(Qt::AlignRight);
    m_price->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{0,9}(\\.\\d{0,6})?")), m_price));
    form->addRow(QStringLiteral("价格"), m_price);
    m_priceError = new QLabel(this);
    m_priceError->setObjectName(QStringLiteral("priceError"));
    m_priceError->setStyleSheet(QStringLiteral("color: %1").arg(vtrade::errorColor().name()));
    m_priceError->hide();
    form->addRow(QString(), m_priceError);
    m_limits = new QLabel(this);
    form->addRow(QString(), m_limits);
    m_qty = new QSpinBox(this);
    m_qty->setObjectName(QStringLiteral("qty"));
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
    m_place = new QPushButton(this);
    m_place->setObjectName(QStringLiteral("place"));
    m_place->setMinimumHeight(30);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    m_offline = new QLabel(this);
    m_offline->setObjectName(QStringLiteral("offline"));
    m_offline->setWordWrap(true);
    m_offline->setStyleSheet(QStringLiteral("color: %1; font-weight: bold").arg(vtrade::errorColor().name()));
    m_offline->hide();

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

    // Only contracts are offered; their codes are matched whatever their case.
    connect(m_contract, &VStockEdit::onGetStockData, this, [this](const QString& input) {
        m_contract->clearStock();
        for (const VStockInfo& info : vtrade::searchContracts(input, 10))
            m_contract->addStock(info);
    });
    connect(m_contract, &VStockEdit::onStockChanged, this, &FuturesEntry::doContractChanged);
    const auto edited = [this] {
        m_message->clear();
        mark(m_qty, false);
        update();
    };
    connect(m_contract, &QLineEdit::textEdited, this, edited);
    connect(m_price, &QLineEdit::textEdited, this, edited);
    connect(m_price, &QLineEdit::textChanged, this, &FuturesEntry::update);
    connect(m_qty, QOverload<int>::of(&QSpinBox::valueChanged), this, edited);
    for (QRadioButton* b : {m_open, m_long})
        connect(b, &QRadioButton::toggled, this, edited);
    connect(m_account, QOverload<int>::of(&QComboBox::currentIndexChanged), this, edited);
    connect(m_place, &QPushButton::clicked, this, &FuturesEntry::placeOrder);
    for (QWidget* field : {static_cast<QWidget*>(m_account), static_cast<QWidget*>(m_contract),
                           static_cast<QWidget*>(m_price), static_cast<QWidget*>(m_qty)})
        field->installEventFilter(this);

    m_updateTimer.setSingleShot(true);
    m_updateTimer.setInterval(50);
    connect(&m_updateTimer, &QTimer::timeout, this, &FuturesEntry::update);
    for (const char* name : {"@fthold", "@ftasset"}) {
        if (VCacheItem* item = vtrade::cache(QLatin1String(name))) {
            connect(item, &VCacheItem::onCacheDataUpdated, &m_updateTimer, QOverload<>::of(&QTimer::start),
                    Qt::QueuedConnection);
            connect(item, &VCacheItem::onRefreshCacheFinished, &m_updateTimer,
                    QOverload<>::of(&QTimer::start), Qt::QueuedConnection);
        }
    }
    m_link = new LinkWatch(this);
    connect(m_link, &LinkWatch::onOnlineChanged, this, &FuturesEntry::doLinkChanged);

    registSignal(QStringLiteral("onStockSelected(QVariantMap)"), QString(), QStringLiteral("选中合约"));
    registSlot(QStringLiteral("doSelectStock(QVariantMap)"), QString(), QStringLiteral("选择合约"));
    registSlot(QStringLiteral("doPickPrice(QVariantMap)"), QString(), QStringLiteral("选择价格"));

    m_accountTimer.setInterval(1000);
    connect(&m_accountTimer, &QTimer::timeout, this, &FuturesEntry::fillAccounts);
    fillAccounts();
    update();
    doLinkChanged(m_link->isOnline());
}

FuturesEntry::~FuturesEntry() = default;

void FuturesEntry::fillAccounts()
{
    const QList<QPair<int, QString>> accounts = vtrade::futuresAccounts();
    if (accounts.isEmpty()) {
        m_accountTimer.start();
        return;
    }
    m_accountTimer.stop();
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
    return m_long->isChecked() ? QStringLiteral("B") : QStringLiteral("S");
}

double FuturesEntry::margin(double price, int qty) const
{
    return price * qty * m_multiplier * m_marginRate;
}

void FuturesEntry::doContractChanged(const QString& stkid)
{
    m_info = stkid.isEmpty() ? VStockInfo() : m_contract->currentStock();
    m_upLimit = m_downLimit = 0;
    m_multiplier = 0;
    m_marginRate = 0;
    m_price->clear();
    m_limits->clear();
    m_message->clear();
    if (!m_info.isValid()) {
        update();
        return;
    }
    m_decimals = vtrade::priceDecimals(m_info.priceUnit > 0 ? m_info.priceUnit : 0.01);
    const QString chosen = m_info.stkId;
    vtrade::fetchQuot(this, m_info.market, m_info.code, [this, chosen](bool found, const VQuotData& quot) {
        if (!found || chosen != m_info.stkId)
            return;
        if (validPrice(quot.upLimit) && validPrice(quot.downLimit)) {
            m_upLimit = quot.upLimit;
            m_downLimit = quot.downLimit;
            m_limits->setText(QStringLiteral("<span style=\"color:%1\">涨停 %2</span>&nbsp;&nbsp;"
                                             "<span style=\"color:%3\">跌停 %4</span>")
                                  .arg(vtrade::upColor().name(), QString::number(m_upLimit, 'f', m_decimals),
                                       vtrade::downColor().name(),
                                       QString::number(m_downLimit, 'f', m_decimals)));
        }
        const double price = validPrice(quot.lastPrice) ? quot.lastPrice : quot.preClose;
        if (m_price->text().isEmpty() && validPrice(price)) {
            m_price->setText(QString::number(price, 'f', m_decimals));
            if (m_price->hasFocus())
                m_price->selectAll();
        }
        update();
    });
    // The contract's multiplier and margin rate, for the margin the order needs.
    delete m_infoRequest;
    m_infoRequest = vtrade::asyncRequest(this, QStringLiteral("600834"), QStringLiteral("查询期货合约"));
    m_infoRequest->addParam(QStringLiteral("stkid"), QStringLiteral("证券内码"), vd::dtString, 32);
    m_infoRequest->setParamValue(QStringLiteral("stkid"), m_info.stkId);
    connect(m_infoRequest, &VDataset::onAfterOpen, this, &FuturesEntry::doInfoAnswered, Qt::QueuedConnection);
    if (VContext* context = vContext())
        context->execBiz(*m_infoRequest, false, false, vd::ctTrade);
    m_price->setFocus();
    m_price->selectAll();
    update();
    emit onStockSelected({{QStringLiteral("stkid"), m_info.stkId},
                          {QStringLiteral("market"), QString(QLatin1Char(m_info.market))},
                          {QStringLiteral("stkcode"), m_info.code},
                          {QStringLiteral("stkname"), m_info.name}});
}

void FuturesEntry::doInfoAnswered()
{
    VDataset* answer = m_infoRequest;
    if (!answer)
        return;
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
    const QString problem = vtrade::priceProblem(m_price->text(), m_upLimit, m_downLimit,
                                                 m_info.isValid() ? qMax(m_info.priceUnit, 0.0) : 0, &price);
    m_priceError->setText(problem);
    m_priceError->setVisible(!problem.isEmpty());
    mark(m_price, !problem.isEmpty());
    const QString side = (isOpen() ? QStringLiteral("开") : QStringLiteral("平")) +
                         (m_long->isChecked() ? QStringLiteral("多") : QStringLiteral("空"));
    // Opening long and closing short buy; the colours follow the side traded.
    const bool buys = isOpen() == m_long->isChecked();
    m_place->setText(QStringLiteral("%1下单").arg(side));
    m_place->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; font-weight: bold;"
                                          " border-radius: 3px; padding: 4px 12px; }"
                                          " QPushButton:disabled { background: #9a9a9a; }")
                               .arg((buys ? vtrade::upColor() : vtrade::downColor()).name()));
    const int acctid = m_account->currentData().toInt();
    const bool known = m_info.isValid() && m_multiplier > 0 && problem.isEmpty() && price > 0;
    m_margin->setText(known && isOpen() ? vtrade::money(margin(price, m_qty->value()))
                                        : QStringLiteral("--"));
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
    const VStockInfo info = vtrade::stock(stock.value(QStringLiteral("stkid")).toString());
    if (!info.isValid() || info.stkType != '6')
        return;
    if (stock.contains(QStringLiteral("acctid"))) {
        const int i = m_account->findData(stock.value(QStringLiteral("acctid")).toInt());
        if (i >= 0)
            m_account->setCurrentIndex(i);
    }
    m_contract->clearStock();
    m_contract->addStock(info);
    m_contract->selectStock(info.stkId);
    m_contract->hidePopup();
}

void FuturesEntry::doPickPrice(const QVariantMap& quote)
{
    const double price = quote.value(QStringLiteral("price")).toDouble();
    if (validPrice(price) && quote.value(QStringLiteral("stkid")).toString() == m_info.stkId)
        m_price->setText(QString::number(price, 'f', m_decimals));
}

void FuturesEntry::showMessage(const QString& text, bool failed)
{
    m_message->setStyleSheet(
        QStringLiteral("color: %1").arg((failed ? vtrade::errorColor() : vtrade::noticeColor()).name()));
    m_message->setText(text);
}

void FuturesEntry::doLinkChanged(bool online)
{
    m_body->setEnabled(online);
    m_offline->setVisible(!online);
    m_offline->setText(online ? QString() : QStringLiteral("%1,暂不能下单").arg(m_link->reason()));
}

bool FuturesEntry::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return IComponent::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (watched == m_qty && !enter && !key->text().isEmpty()) {
        mark(m_qty, false);
        m_message->clear();
    }
    if (!enter || (key->modifiers() & ~Qt::KeypadModifier))
        return IComponent::eventFilter(watched, event);
    if (watched == m_qty) {
        m_qty->interpretText();
        placeOrder();
        return true;
    }
    VContext* context = vContext();
    if (context && !context->returnInsteadTabKey())
        return IComponent::eventFilter(watched, event);
    QWidget* next =
        watched == m_account ? static_cast<QWidget*>(m_contract)
        : watched == m_contract && !m_contract->isPopupVisible() && m_contract->currentStock().isValid()
            ? static_cast<QWidget*>(m_price)
        : watched == m_price ? static_cast<QWidget*>(m_qty)
                             : nullptr;
    if (!next)
        return IComponent::eventFilter(watched, event);
    next->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(next))
        edit->selectAll();
    else if (next == m_qty)
        m_qty->selectAll();
    return true;
}

bool FuturesEntry::placeOrder()
{
    if (m_request)
        return false;
    m_message->clear();
    if (!m_link->isOnline()) {
        showMessage(QStringLiteral("%1,暂不能下单").arg(m_link->reason()), true);
        return false;
    }
    const int acctid = m_account->currentData().toInt();
    if (acctid <= 0) {
        showMessage(QStringLiteral("请选择期货账户"), true);
        return false;
    }
    if (!m_contract->currentStock().isValid() || !m_info.isValid()) {
        showMessage(QStringLiteral("请输入合约代码并从列表中选择"), true);
        m_contract->setFocus();
        return false;
    }
    double price = 0;
    const QString problem =
        vtrade::priceProblem(m_price->text(), m_upLimit, m_downLimit, qMax(m_info.priceUnit, 0.0), &price);
    if (!problem.isEmpty() || price <= 0) {
        showMessage(problem.isEmpty() ? QStringLiteral("请输入委托价格") : problem, true);
        m_price->setFocus();
        return false;
    }
    const int qty = m_qty->value();
    QString refused;
    const double need = margin(price, qty);
    const double cash = vtrade::futuresCash(acctid);
    const double closable = vtrade::closableQty(acctid, m_info.stkId, direction());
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
        mark(m_qty, true);
        m_qty->setFocus();
        return false;
    }
    const QString side = (isOpen() ? QStringLiteral("开仓") : QStringLiteral("平仓")) +
                         (m_long->isChecked() ? QStringLiteral("多") : QStringLiteral("空"));
    if (OrderEntry::confirmOrders()) {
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
    VContext* context = vContext();
    if (!context)
        return false;
    VDataset* request = vtrade::asyncRequest(this, QStringLiteral("600833"), QStringLiteral("期货委托"));
    const struct
    {
        const char* name;
        const char* caption;
        int type;
        QVariant value;
    } params[] = {
        {"acctid", "账户编号", vd::dtInteger, acctid},
        {"stkid", "证券内码", vd::dtString, m_info.stkId},
        {"direction", "多空方向", vd::dtString, direction()},
        {"offsetflag", "开平标志", vd::dtString, isOpen() ? QStringLiteral("0") : QStringLiteral("1")},
        {"orderprice", "委托价格", vd::dtFloat, price},
        {"orderqty", "委托数量", vd::dtFloat, double(qty)},
    };
    for (const auto& p : params) {
        request->addParam(QLatin1String(p.name), QString::fromUtf8(p.caption), p.type, 32);
        request->setParamValue(QLatin1String(p.name), p.value);
    }
    connect(request, &VDataset::onAfterOpen, this, &FuturesEntry::doPlaceAnswered, Qt::QueuedConnection);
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
    showMessage(QStringLiteral("%1 %2 %3手 已发送...").arg(side, m_info.code).arg(qty), false);
    return true;
}

void FuturesEntry::doPlaceAnswered()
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
    update();
}

QVariant FuturesEntry::execComAction(const QString& action, const QMap<QString, QVariant>*)
{
    if (action == QLatin1String("place"))
        return placeOrder();
    if (action == QLatin1String("message"))
        return m_message->text();
    if (action == QLatin1String("busy"))
        return !m_request.isNull();
    if (action == QLatin1String("margin")) {
        double price = 0;
        vtrade::priceProblem(m_price->text(), 0, 0, 0, &price);
        return m_multiplier > 0 ? margin(price, m_qty->value()) : 0.0;
    }
    if (action == QLatin1String("focus")) {
        if (!m_body->isEnabled())
            return false;
        m_contract->setFocus(Qt::ShortcutFocusReason);
        m_contract->selectAll();
        return true;
    }
    return QVariant();
}
