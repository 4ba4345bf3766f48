/*
 * Shows one security's quote: a title with a refresh-timer button, the last price and change, a
 * ten-row book of asks over bids, and the day's facts. Each value sits in a named label kept in
 * m_values. doSelectStock stores the chosen map, shows it and starts the business timer. refresh
 * either asks the back-end once through fetchQuot or reads the quote service, and show writes the
 * figures. Quote-service updates for the same market and code, and each timer tick, read the
 * service again without the network. LinkWatch drives doLinkChanged, which greys the figures
 * offline and says since when they are stale. The event filter on the book's price labels emits
 * onPricePicked with the clicked price.
 */
#include "quotepanel.h"

#include "components/vcontext.h"
#include "linkwatch.h"
#include "quot/vquotmgr.h"
#include "tradedata.h"
#include "widgets/vbiztimer.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A price counts only when it is above a tiny positive floor, which keeps out zero and rounding
// noise, and below kNoPrice. Anything else is shown as a dash and is never coloured.
bool validPrice(double price)
{
    return price > 0.00001 && price < kNoPrice;
}

// Fixed-point text with the given decimals, or a dash for a missing price: 12.3 at 2 decimals
// gives "12.30", and 0 gives "--".
QString priceText(double price, int decimals)
{
    return validPrice(price) ? QString::number(price, 'f', decimals) : QStringLiteral("--");
}

} // namespace

// Builds every label before connecting the link and the quote service, because doLinkChanged and
// the update lambda both touch m_values, m_book and m_stale.
QuotePanel::QuotePanel(QWidget* parent, const QString& comId, const QString& instanceName)
    : IComponent(parent, comId, instanceName)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(4);
    m_title = new QLabel(QStringLiteral("未选择证券"), this);
    m_title->setObjectName(QStringLiteral("title"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(m_title, 1);
    // A security that does not trade sends nothing: the quote service is read again now and
    // then, at the interval the user sets on this button.
    auto* timerButton = new QToolButton(this);
    timerButton->setObjectName(QStringLiteral("refresh"));
    timerButton->setAutoRaise(true);
    timerButton->setToolTip(QStringLiteral("定时刷新行情"));
    titleRow->addWidget(timerButton);
    layout->addLayout(titleRow);
    m_timer = new VBizTimer(this);
    // Ties the button to the timer that calls doPoll. The timer is not started here: the first
    // doSelectStock starts it, so polling never runs without a security.
    m_timer->setTimerParam(QStringLiteral("刷新行情"), QStringLiteral("TradeQuotePanel"), this,
                           SLOT(doPoll()), timerButton, 3, QString(), 1, 60);
    auto* head = new QHBoxLayout;
    m_last = new QLabel(QStringLiteral("--"), this);
    m_last->setObjectName(QStringLiteral("last"));
    QFont big = m_last->font();
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    m_last->setFont(big);
    m_change = new QLabel(this);
    m_change->setObjectName(QStringLiteral("change"));
    head->addWidget(m_last);
    head->addSpacing(12);
    head->addWidget(m_change, 1, Qt::AlignBottom);
    layout->addLayout(head);
    m_stale = new QLabel(this);
    m_stale->setObjectName(QStringLiteral("stale"));
    m_stale->setWordWrap(true);
    m_stale->setStyleSheet(QStringLiteral("color: %1").arg(vtrade::errorColor().name()));
    m_stale->hide();
    layout->addWidget(m_stale);

    m_grid = new QGridLayout;
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(10);
    m_grid->setVerticalSpacing(2);
    int row = 0;
    // Asks from the fifth level down to the first, then the bids: the book as traders read it.
    for (int i = 5; i >= 1; --i, ++row) {
        m_grid->addWidget(new QLabel(QStringLiteral("卖%1").arg(i), this), row, 0);
        m_grid->addWidget(valueLabel(QStringLiteral("ask%1").arg(i)), row, 1);
        m_grid->addWidget(valueLabel(QStringLiteral("askvol%1").arg(i)), row, 2);
    }
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // The rule takes a row of its own across all three columns. The asks fill rows 0 to 4, so the
    // rule is row 5, the bids fill rows 6 to 10, the second rule is row 11 and the facts start at
    // row 12.
    m_grid->addWidget(line, row++, 0, 1, 3);
    for (int i = 1; i <= 5; ++i, ++row) {
        m_grid->addWidget(new QLabel(QStringLiteral("买%1").arg(i), this), row, 0);
        m_grid->addWidget(valueLabel(QStringLiteral("bid%1").arg(i)), row, 1);
        m_grid->addWidget(valueLabel(QStringLiteral("bidvol%1").arg(i)), row, 2);
    }
    auto* line2 = new QFrame(this);
    line2->setFrameShape(QFrame::HLine);
    line2->setFrameShadow(QFrame::Sunken);
    m_grid->addWidget(line2, row++, 0, 1, 3);
    // Each pair is an object name and its caption. The name is the key show looks up in m_values,
    // so a key renamed here must be renamed there too, or the lookup finds no label.
    const QList<QPair<QString, QString>> facts = {{QStringLiteral("open"), QStringLiteral("今开")},
                                                  {QStringLiteral("preclose"), QStringLiteral("昨收")},
                                                  {QStringLiteral("high"), QStringLiteral("最高")},
                                                  {QStringLiteral("low"), QStringLiteral("最低")},
                                                  {QStringLiteral("uplimit"), QStringLiteral("涨停")},
                                                  {QStringLiteral("downlimit"), QStringLiteral("跌停")},
                                                  {QStringLiteral("volume"), QStringLiteral("成交量")},
                                                  {QStringLiteral("amount"), QStringLiteral("成交额")}};
    for (const auto& fact : facts) {
        m_grid->addWidget(new QLabel(fact.second, this), row, 0);
        // A fact has a single value, so it spans both the price column and the volume column.
        m_grid->addWidget(valueLabel(fact.first), row, 1, 1, 2);
        ++row;
    }
    m_grid->setColumnStretch(1, 1);
    m_grid->setColumnStretch(2, 1);
    // A book stretched over a wide pane is hard to read: it keeps a trader's width.
    m_book = new QWidget(this);
    m_book->setMaximumWidth(340);
    m_book->setLayout(m_grid);
    layout->addWidget(m_book, 0, Qt::AlignLeft);
    layout->addStretch(1);

    registSlot(QStringLiteral("doSelectStock(QVariantMap)"), QString(), QStringLiteral("选择证券"));
    registSignal(QStringLiteral("onPricePicked(QVariantMap)"), QString(), QStringLiteral("选中价格"));

    m_link = new LinkWatch(this);
    connect(m_link, &LinkWatch::onOnlineChanged, this, &QuotePanel::doLinkChanged);
    // Called once by hand, so the panel starts in the link's present state rather than waiting for
    // the first change.
    doLinkChanged(m_link->isOnline());

    if (VContext* context = vContext()) {
        if (VQuotMgr* quot = context->quotMgr()) {
            // Updates arrive for any security. Only one whose code and one-character market both
            // match the stored map is shown, and it is read from the service, never from the
            // server.
            connect(quot, &VQuotMgr::onQuotUpdated, this, [this](char market, const QString& code) {
                if (!m_stock.isEmpty() && code == m_stock.value(QStringLiteral("stkcode")).toString() &&
                    QString(QLatin1Char(market)) == m_stock.value(QStringLiteral("market")).toString())
                    refresh(false);
            });
        }
    }
}

QuotePanel::~QuotePanel() = default;

// Disabled labels draw in the skin's greyed text colour: the figures stay readable, plainly not live.
void QuotePanel::doLinkChanged(bool online)
{
    m_last->setEnabled(online);
    m_change->setEnabled(online);
    m_book->setEnabled(online);
    if (online) {
        m_stale->hide();
        // Greyed while offline; the next quote colours the prices again.
        for (QLabel* label : qAsConst(m_values))
            label->setStyleSheet(QString());
        // Back online, the first look asks the back-end instead of reading the service.
        if (!m_stock.isEmpty())
            refresh(true);
        return;
    }
    // m_quoted is set by show only while online, so this is the time of the last live quote. With
    // no quote yet, the line carries no time.
    m_stale->setText(
        m_quoted.isValid()
            ? QStringLiteral("行情已过期,最后更新于 %1").arg(m_quoted.toString(QStringLiteral("HH:mm:ss")))
            : QStringLiteral("行情已过期"));
    m_stale->show();
    // Rise and fall colours would still read as live prices.
    const QString grey =
        QStringLiteral("color: %1").arg(palette().color(QPalette::Disabled, QPalette::Text).name());
    m_last->setStyleSheet(grey);
    m_change->setStyleSheet(grey);
    for (QLabel* label : qAsConst(m_values))
        label->setStyleSheet(grey);
}

void QuotePanel::doPoll()
{
    refresh(false);
}

// Creates a right-aligned label under an object name and records it in m_values. Only book prices
// (ask1 to ask5, bid1 to bid5) get the hand cursor and the event filter. The volume names also
// start with ask or bid, so the extra vol test keeps them out.
QLabel* QuotePanel::valueLabel(const QString& name)
{
    auto* label = new QLabel(QStringLiteral("--"), this);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (name.startsWith(QLatin1String("ask")) || name.startsWith(QLatin1String("bid"))) {
        if (!name.contains(QLatin1String("vol"))) {
            label->setCursor(Qt::PointingHandCursor);
            label->installEventFilter(this);
        }
    }
    m_values.insert(name, label);
    return label;
}

void QuotePanel::doSelectStock(const QVariantMap& stock)
{
    // A map without stkcode changes nothing: the previous security, title and timer stay as they
    // were.
    if (stock.value(QStringLiteral("stkcode")).toString().isEmpty())
        return;
    m_stock = stock;
    m_title->setText(QStringLiteral("%1 %2").arg(stock.value(QStringLiteral("stkcode")).toString(),
                                                 stock.value(QStringLiteral("stkname")).toString()));
    refresh(true);
    // Checked so that a new selection does not call start on a timer that is already running.
    if (m_timer->state() != vt::tsRunning)
        m_timer->start();
}

// askServer: the first look may ask the back-end (the context's getQuot); later ones only read
// what the quote service holds, so the GUI thread never waits on the network while polling.
void QuotePanel::refresh(bool askServer)
{
    VContext* context = vContext();
    if (!context || m_stock.isEmpty())
        return;
    const QString market = m_stock.value(QStringLiteral("market")).toString();
    const QString code = m_stock.value(QStringLiteral("stkcode")).toString();
    // Only the market's first character is sent. An empty market has no first character, so
    // nothing is looked up.
    if (market.isEmpty())
        return;
    if (askServer) {
        vtrade::fetchQuot(this, market.at(0).toLatin1(), code,
                          [this, code](bool found, const VQuotData& quot) {
                              if (found && code == m_stock.value(QStringLiteral("stkcode")).toString())
                                  show(quot);
                          });
        // The service is not also read here; the figures appear when fetchQuot answers.
        return;
    }
    VQuotData quot;
    VQuotMgr* service = context->quotMgr();
    if (service && service->getQuot(market.at(0).toLatin1(), code, &quot))
        show(quot);
}

namespace {

// A quote shown again mostly changes a few figures: a label takes a text or colour only when it
// differs, as a new style sheet polishes the label anew and draws it again whole.
void setLabel(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

void setLabelStyle(QLabel* label, const QString& styleSheet)
{
    if (label->styleSheet() != styleSheet)
        label->setStyleSheet(styleSheet);
}

} // namespace

void QuotePanel::show(const VQuotData& quot)
{
    // What is still in the quote service while offline is no news: the time stays that of the
    // last quote taken while connected.
    if (m_link->isOnline())
        m_quoted = QDateTime::currentDateTime();
    const VStockInfo info = vtrade::stock(m_stock.value(QStringLiteral("stkid")).toString());
    // The number of decimals follows the price step: at least 2, one more while the step is under
    // one unit of the last place, and at most 4. A step of 0.001 gives 0.001×100 = 0.1 < 0.999, so
    // 3; then 0.001×1000 = 1, so it stops at 3. A step of zero or less falls back to 0.01, which
    // gives 2.
    double unit = info.priceUnit > 0 ? info.priceUnit : 0.01;
    int decimals = 2;
    while (decimals < 4 && unit * std::pow(10.0, decimals) < 0.999)
        ++decimals;
    const double base = quot.preClose;
    const QString grey =
        QStringLiteral("color: %1").arg(palette().color(QPalette::Disabled, QPalette::Text).name());
    // Read once, so every label in this pass takes the same colour even if the link changes
    // midway.
    const bool live = m_link->isOnline();
    // Grey while offline. No colour for a missing price, a missing previous close or an unchanged
    // price. Otherwise the rise or fall colour, judged against the previous close.
    auto colourOf = [base, live, grey](double price) {
        if (!live)
            return grey;
        if (!validPrice(price) || !validPrice(base) || price == base)
            return QString();
        return QStringLiteral("color: %1")
            .arg((price > base ? vtrade::upColor() : vtrade::downColor()).name());
    };
    auto setPrice = [&](const QString& name, double price) {
        QLabel* label = m_values.value(name);
        setLabel(label, priceText(price, decimals));
        setLabelStyle(label, colourOf(price));
        // The price property is what the event filter reads on a click. A missing price stores 0,
        // so a click on that label emits nothing.
        label->setProperty("price", validPrice(price) ? price : 0.0);
    };
    setLabel(m_last, priceText(quot.lastPrice, decimals));
    setLabelStyle(m_last, colourOf(quot.lastPrice));
    // With a last price of 10.50 and a previous close of 10.00 at 2 decimals, the line reads
    // "+0.50  +5.00%". A fall gets its minus sign from number(), so no sign is added.
    if (validPrice(quot.lastPrice) && validPrice(base)) {
        const double change = quot.lastPrice - base;
        setLabel(m_change, QStringLiteral("%1%2  %1%3%")
                               .arg(change > 0 ? QStringLiteral("+") : QString(),
                                    QString::number(change, 'f', decimals),
                                    QString::number(change / base * 100, 'f', 2)));
        setLabelStyle(m_change, colourOf(quot.lastPrice));
    } else {
        // Without either price the change line is emptied, but its last style sheet stays.
        setLabel(m_change, QString());
    }
    for (int i = 0; i < 5; ++i) {
        setPrice(QStringLiteral("ask%1").arg(i + 1), quot.askPrice[i]);
        setPrice(QStringLiteral("bid%1").arg(i + 1), quot.bidPrice[i]);
        setLabel(m_values.value(QStringLiteral("askvol%1").arg(i + 1)), vtrade::money(quot.askVolume[i], 0));
        setLabel(m_values.value(QStringLiteral("bidvol%1").arg(i + 1)), vtrade::money(quot.bidVolume[i], 0));
    }
    setPrice(QStringLiteral("open"), quot.openPrice);
    setPrice(QStringLiteral("high"), quot.highPrice);
    setPrice(QStringLiteral("low"), quot.lowPrice);
    // The previous close is the base of every colour, so it takes only text, with no colour and no
    // price property.
    setLabel(m_values.value(QStringLiteral("preclose")), priceText(base, decimals));
    setPrice(QStringLiteral("uplimit"), quot.upLimit);
    setPrice(QStringLiteral("downlimit"), quot.downLimit);
    setLabel(m_values.value(QStringLiteral("volume")), vtrade::money(double(quot.matchQty), 0));
    setLabel(m_values.value(QStringLiteral("amount")), vtrade::money(quot.matchAmt, 0));
}

bool QuotePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        // Any mouse button's release counts. Labels without a price property, or with a stored 0,
        // read as 0 and are ignored.
        const double price = watched->property("price").toDouble();
        if (price > 0) {
            // The emitted map is the stored selection with price added, so it carries every key
            // that doSelectStock was given.
            QVariantMap picked = m_stock;
            picked.insert(QStringLiteral("price"), price);
            emit onPricePicked(picked);
        }
    }
    // The event is passed on, not consumed, so the label still handles the release itself.
    return IComponent::eventFilter(watched, event);
}

QVariant QuotePanel::execComAction(const QString& action, const QMap<QString, QVariant>*)
{
    if (action == QLatin1String("code"))
        return m_stock.value(QStringLiteral("stkcode"));
    if (action == QLatin1String("last"))
        return m_last->text();
    if (action == QLatin1String("stale"))
        return !m_link->isOnline();
    return QVariant();
}
