/*
 * Gives order forms a shared base: builders for the price rows, the place button, the message line
 * and the offline line, field marking, and the check and send of an order. A subclass creates its
 * account, code, price and quantity fields, calls addPriceRows and finishForm, and then watchLink.
 * finishForm installs the key filter on those four fields, and doLinkChanged needs the m_body and
 * m_offline it creates. checkForm runs before sendOrder. sendOrder keeps the one order in flight
 * in m_request and disables the button until doPlaceAnswered shows the answer and calls refresh.
 * applyQuot keeps the limits and fills the price only while it is empty.
 */
#include "ticketform.h"

#include "cache/vcacheitem.h"
#include "components/vcontext.h"
#include "data/vdataset.h"
#include "linkwatch.h"
#include "quot/vquotmgr.h"
#include "tradedata.h"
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
#include <QTimer>
#include <QVBoxLayout>

// stepWhenUnknown is the price step used when the security's info gives no price unit of its own.
TicketForm::TicketForm(QWidget* parent, const QString& comId, const QString& instanceName,
                       double stepWhenUnknown)
    : IComponent(parent, comId, instanceName), m_stepWhenUnknown(stepWhenUnknown)
{
}

TicketForm::~TicketForm() = default;

bool TicketForm::validPrice(double price)
{
    return price > 0.00001 && price < kNoPrice;
}

// The invalid property records the current state, so a repeat call with the same state leaves the
// style sheet alone. The sheet names the widget's class, as in QLineEdit { border: ... }. Clearing
// sets an empty sheet, which replaces any other sheet set on that field.
void TicketForm::markField(QWidget* field, bool bad)
{
    if (field->property("invalid").toBool() == bad)
        return;
    field->setProperty("invalid", bad);
    field->setStyleSheet(
        bad ? QStringLiteral("%1 { border: 1px solid %2; }")
                  .arg(QLatin1String(field->metaObject()->className()), vtrade::errorColor().name())
            : QString());
}

QFormLayout* TicketForm::newForm()
{
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(6);
    return form;
}

QHBoxLayout* TicketForm::choicePair(QRadioButton* a, QRadioButton* b)
{
    // The group, owned by the form, makes the two buttons one choice. The caller decides where the
    // returned row goes.
    auto* group = new QButtonGroup(this);
    group->addButton(a);
    group->addButton(b);
    auto* row = new QHBoxLayout;
    row->addWidget(a);
    // Room between the two choices whatever the skin's indicator margins.
    row->addSpacing(12);
    row->addWidget(b);
    row->addStretch(1);
    return row;
}

void TicketForm::addPriceRows(QFormLayout* form)
{
    // A line edit, not a spin box: a spin box bounded by the limits and rounded to its decimals
    // would quietly turn 9.00 into the limit and 7.123 into 7.12. Any decimal text is taken as
    // typed; what cannot be sent is said under it.
    m_price = new QLineEdit(this);
    m_price->setObjectName(QStringLiteral("price"));
    m_price->setAlignment(Qt::AlignRight);
    // Accepts up to nine digits, an optional point and up to six decimals. Empty text passes, so
    // the field can be cleared and checkForm then asks for a price.
    m_price->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{0,9}(\\.\\d{0,6})?")), m_price));
    form->addRow(QStringLiteral("价格"), m_price);
    m_priceError = new QLabel(this);
    m_priceError->setObjectName(QStringLiteral("priceError"));
    m_priceError->setStyleSheet(QStringLiteral("color: %1").arg(vtrade::errorColor().name()));
    m_priceError->hide();
    // The error row sits under the price with an empty caption and stays hidden until
    // showPriceProblem has something to say.
    form->addRow(QString(), m_priceError);
    m_limits = new QLabel(this);
    // Stays empty until applyQuot has a valid pair of limits.
    form->addRow(QString(), m_limits);
}

void TicketForm::finishForm(QFormLayout* form)
{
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

    // The form keeps a form's width in a wide pane.
    auto* frame = new QWidget(this);
    frame->setMaximumWidth(420);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_offline);
    // Only m_body is disabled offline. The offline line above it and the message below it stay
    // live.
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

    // placeOrder is virtual, so each click runs the subclass's own check and send.
    connect(m_place, &QPushButton::clicked, this, &TicketForm::placeOrder);
    // The subclass must have set m_account, m_code, m_price and m_qty before this call.
    for (QWidget* field : {static_cast<QWidget*>(m_account), static_cast<QWidget*>(m_code),
                           static_cast<QWidget*>(m_price), static_cast<QWidget*>(m_qty)})
        field->installEventFilter(this);
}

void TicketForm::watchLink()
{
    // Must come after finishForm: the first doLinkChanged, called straight away, uses m_body and
    // m_offline and may call refresh.
    m_link = new LinkWatch(this);
    connect(m_link, &LinkWatch::onOnlineChanged, this, &TicketForm::doLinkChanged);
    doLinkChanged(m_link->isOnline());
}

void TicketForm::watchCaches(std::initializer_list<const char*> names, QTimer* timer)
{
    // The caches report from their update threads; many changes in a row are read once.
    for (const char* name : names) {
        // A cache name that vtrade::cache cannot find is skipped without notice.
        if (VCacheItem* item = vtrade::cache(QLatin1String(name))) {
            // Each signal restarts the timer, so updates that come closer together than its
            // interval keep pushing its timeout back.
            connect(item, &VCacheItem::onCacheDataUpdated, timer, QOverload<>::of(&QTimer::start),
                    Qt::QueuedConnection);
            connect(item, &VCacheItem::onRefreshCacheFinished, timer, QOverload<>::of(&QTimer::start),
                    Qt::QueuedConnection);
        }
    }
}

QString TicketForm::priceProblem(double* price) const
{
    // The step is the security's own unit, else the constructor's fallback. With no valid security
    // info, 0 is passed as the step.
    const double step = m_info.priceUnit > 0 ? m_info.priceUnit : m_stepWhenUnknown;
    return vtrade::priceProblem(m_price->text(), m_upLimit, m_downLimit, m_info.isValid() ? step : 0, price);
}

QString TicketForm::showPriceProblem(double* price)
{
    // Shows the problem under the price and marks the field; with no problem it hides the row and
    // clears the mark.
    const QString problem = priceProblem(price);
    m_priceError->setText(problem);
    m_priceError->setVisible(!problem.isEmpty());
    markField(m_price, !problem.isEmpty());
    return problem;
}

void TicketForm::applyQuot(const VQuotData& quot)
{
    // Limits are taken only as a valid pair, so a quote that lacks them keeps the previous limits.
    if (validPrice(quot.upLimit) && validPrice(quot.downLimit)) {
        m_upLimit = quot.upLimit;
        m_downLimit = quot.downLimit;
    }
    // The price offered is the last price, else the previous close, else nothing.
    const double price =
        validPrice(quot.lastPrice) ? quot.lastPrice : (validPrice(quot.preClose) ? quot.preClose : 0);
    // The limits line is written only once a limit is known, and it is never cleared here.
    if (m_upLimit > 0) {
        m_limits->setText(QStringLiteral("<span style=\"color:%1\">涨停 %2</span>&nbsp;&nbsp;"
                                         "<span style=\"color:%3\">跌停 %4</span>")
                              .arg(vtrade::upColor().name(), QString::number(m_upLimit, 'f', m_decimals),
                                   vtrade::downColor().name(),
                                   QString::number(m_downLimit, 'f', m_decimals)));
    }
    // A price the user typed meanwhile stays.
    if (m_price->text().isEmpty() && price > 0) {
        // Focus is read before the text is set. When the field has focus the offered price is
        // selected, so typing replaces it.
        const bool selected = m_price->hasFocus();
        m_price->setText(QString::number(price, 'f', m_decimals));
        if (selected)
            m_price->selectAll();
    }
}

void TicketForm::paintPlace(const QString& text, bool buys)
{
    m_place->setText(text);
    // The button takes the rise colour for a buy and the fall colour for a sell, and turns grey
    // while disabled (an order in flight or the form offline).
    m_place->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; font-weight: bold;"
                                          " border-radius: 3px; padding: 4px 12px; }"
                                          " QPushButton:disabled { background: #9a9a9a; }")
                               .arg((buys ? vtrade::upColor() : vtrade::downColor()).name()));
}

void TicketForm::selectAccount(const QVariantMap& stock)
{
    // Without acctid the account stays as it is. An id that is not in the box is ignored too.
    if (!stock.contains(QStringLiteral("acctid")))
        return;
    const int i = m_account->findData(stock.value(QStringLiteral("acctid")).toInt());
    if (i >= 0)
        m_account->setCurrentIndex(i);
}

void TicketForm::showStock(const VStockInfo& info)
{
    // Leaves the suggestion list holding just this security, selects it and closes the popup.
    m_code->clearStock();
    m_code->addStock(info);
    m_code->selectStock(info.stkId);
    m_code->hidePopup();
}

void TicketForm::emitStockSelected()
{
    // The market goes out as a one-character string, the same form QuotePanel compares in its
    // update filter.
    emit onStockSelected({{QStringLiteral("stkid"), m_info.stkId},
                          {QStringLiteral("market"), QString(QLatin1Char(m_info.market))},
                          {QStringLiteral("stkcode"), m_info.code},
                          {QStringLiteral("stkname"), m_info.name}});
}

void TicketForm::showMessage(const QString& text, bool failed)
{
    // Failures use the error colour and progress notes use the notice colour; the same label
    // serves both.
    m_message->setStyleSheet(
        QStringLiteral("color: %1").arg((failed ? vtrade::errorColor() : vtrade::noticeColor()).name()));
    m_message->setText(text);
}

void TicketForm::clearMessage()
{
    m_message->clear();
}

void TicketForm::doLinkChanged(bool online)
{
    m_body->setEnabled(online);
    m_offline->setVisible(!online);
    // reason() is read only while offline.
    m_offline->setText(online ? QString() : QStringLiteral("%1,暂不能下单").arg(m_link->reason()));
    if (online)
        refresh();
}

bool TicketForm::eventFilter(QObject* watched, QEvent* event)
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
    // Enter with Shift, Ctrl or Alt is left to the widget. The keypad flag alone is allowed, so
    // both Enter keys act alike.
    if (!enter || (key->modifiers() & ~Qt::KeypadModifier))
        return IComponent::eventFilter(watched, event);
    // The quantity is the last field: Enter there places the order.
    if (watched == m_qty) {
        // Commits the typed text to the spin box's value before placeOrder reads it.
        m_qty->interpretText();
        placeOrder();
        return true;
    }
    // Enter walks the fields only with the system option 回车键代替Tab键 on.
    VContext* context = vContext();
    // With no context at all, Enter still walks the fields.
    if (context && !context->returnInsteadTabKey())
        return IComponent::eventFilter(watched, event);
    // With suggestions open Enter picks one (and the pick moves on); a chosen code moves on.
    QWidget* next = watched == m_account ? static_cast<QWidget*>(m_code)
                    : watched == m_code && !m_code->isPopupVisible() && m_code->currentStock().isValid()
                        ? static_cast<QWidget*>(m_price)
                    : watched == m_price ? static_cast<QWidget*>(m_qty)
                                         : nullptr;
    if (!next)
        return IComponent::eventFilter(watched, event);
    next->setFocus();
    // The spin box selects its own text. The other targets are selected as line edits.
    if (next == m_qty)
        m_qty->selectAll();
    else
        static_cast<QLineEdit*>(next)->selectAll();
    return true;
}

// Checks run in order: a pending request, the link, the account, the security and the price. Each
// check stops at the first problem, shows it and moves focus where it helps. acctid and price are
// written along the way, so on false they may hold partial results.
bool TicketForm::checkForm(const QString& noAccount, const QString& noCode, int* acctid, double* price)
{
    if (m_request) {
        // The last order has not been answered yet: say so rather than drop the click.
        showMessage(QStringLiteral("上一笔委托正在提交,请稍候"), true);
        return false;
    }
    clearMessage();
    if (!m_link->isOnline()) {
        showMessage(QStringLiteral("%1,暂不能下单").arg(m_link->reason()), true);
        return false;
    }
    *acctid = m_account->currentData().toInt();
    // An account id of 0 or less counts as no account chosen.
    if (*acctid <= 0) {
        showMessage(noAccount, true);
        return false;
    }
    if (!m_code->currentStock().isValid() || !m_info.isValid()) {
        showMessage(noCode, true);
        m_code->setFocus();
        return false;
    }
    const QString problem = priceProblem(price);
    // A price of 0 or less that comes with no problem text still fails, and asks the user for a
    // price.
    if (!problem.isEmpty() || *price <= 0) {
        showMessage(problem.isEmpty() ? QStringLiteral("请输入委托价格") : problem, true);
        m_price->setFocus();
        return false;
    }
    return true;
}

bool TicketForm::sendOrder(const QString& lbm, const QString& describe,
                           std::initializer_list<OrderParam> params, const QString& sent)
{
    VContext* context = vContext();
    if (!context)
        return false;
    // Each parameter is added as a field of width 32 and given its value. The answer is connected
    // queued, so doPlaceAnswered always runs after this method returns.
    VDataset* request = vtrade::asyncRequest(this, lbm, describe);
    for (const auto& p : params) {
        request->addParam(QLatin1String(p.name), QString::fromUtf8(p.caption), p.type, 32);
        request->setParamValue(QLatin1String(p.name), p.value);
    }
    connect(request, &VDataset::onAfterOpen, this, &TicketForm::doPlaceAnswered, Qt::QueuedConnection);
    // Set before execBiz, so checkForm refuses a second order while this one is pending, and busy
    // reads true.
    m_request = request;
    m_place->setEnabled(false);
    // When execBiz fails at once, the request is dropped and the button re-enabled. The server's
    // message is shown, or a connection notice when there is none.
    if (!context->execBiz(*request, false, false, vd::ctTrade)) {
        const QString text = request->returnMsg();
        m_request = nullptr;
        request->deleteLater();
        m_place->setEnabled(true);
        showMessage(text.isEmpty() ? QStringLiteral("委托发送失败,请检查与服务器的连接") : text, true);
        return false;
    }
    showMessage(sent, false);
    return true;
}

void TicketForm::doPlaceAnswered()
{
    VDataset* request = m_request;
    // Cleared first, so busy reads false and a new order is allowed. If the request was already
    // gone, only the button is re-enabled.
    m_request = nullptr;
    m_place->setEnabled(true);
    if (!request)
        return;
    // A return code of 0 is success. The order number is ordersno from the first record, and it is
    // empty when no record came back.
    if (request->returnCode() == 0) {
        const QString sno = request->recordCount() > 0
                                ? request->fieldValue(0, QStringLiteral("ordersno")).toString()
                                : QString();
        showMessage(QStringLiteral("委托成功,委托编号 %1").arg(sno), false);
    } else {
        // With no message from the server, the failure text carries the return code in brackets.
        // It goes both to the message line and to a warning box.
        const QString text = request->returnMsg().isEmpty()
                                 ? QStringLiteral("委托失败[%1]").arg(request->returnCode())
                                 : request->returnMsg();
        showMessage(text, true);
        VMsgDlg::warning(text, QStringLiteral("委托失败"));
    }
    request->deleteLater();
    // Refreshed after every answer, so the figures the subclass shows follow the order.
    refresh();
}

QVariant TicketForm::execComAction(const QString& action, const QMap<QString, QVariant>*)
{
    if (action == QLatin1String("place"))
        return placeOrder();
    if (action == QLatin1String("message"))
        return m_message->text();
    if (action == QLatin1String("busy"))
        return !m_request.isNull();
    if (action == QLatin1String("focus")) {
        // While offline the body is disabled, so focus is refused and false is returned.
        if (!m_body->isEnabled())
            return false;
        m_code->setFocus(Qt::ShortcutFocusReason);
        m_code->selectAll();
        return true;
    }
    return QVariant();
}
