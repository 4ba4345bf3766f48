/*
 * Drives the trade module end to end against a locally started server. initTestCase starts the
 * server through ClientFixture, points the framework at it, logs in, waits until each of the eight
 * listed caches reports cacheNormal, and replaces the message dialog with a hook that records each
 * text and answers yes. Each test creates components with create(), which keeps them in m_created
 * so cleanupTestCase frees them before the framework unloads. Tables are read through findRow,
 * cell and text, which use the child view named "table" and its dataset. Qt Test runs the slots in
 * declaration order and they share the server's data, so orders placed by one test stay visible to
 * later ones; offlineDisablesTicket runs last because it stops and restarts the server.
 */
#include "app/vdispatcher.h"
#include "app/vframework.h"
#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "caches/stkassetcache.h"
#include "clientfixture.h"
#include "components/icomponent.h"
#include "components/vcomconfig.h"
#include "components/vcommgr.h"
#include "data/vdataset.h"
#include "data/vpushfeed.h"
#include "datawidgets/vstockedit.h"
#include "datawidgets/vtablemodel.h"
#include "datawidgets/vtableview.h"
#include "quot/vquotmgr.h"
#include "session/vsessionkeeper.h"
#include "style/vstylemgr.h"
#include "ui/ioptionpanel.h"
#include "ui/vcommonoption.h"
#include "ui/vtablemgr.h"
#include "widgets/vmsgdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// The skin's colours for errors and neutral notices, as the form draws its message line.
QString styleColour(const char* key, const char* fallback)
{
    // A missing style manager and a colour the skin does not define both give the hex fallback;
    // QColor::name gives the #rrggbb text that tests look for inside a widget's style sheet.
    VStyleMgr* style = VStyleMgr::instance();
    const QColor c = style ? style->colorRes(QLatin1String(key)) : QColor();
    return c.isValid() ? c.name() : QLatin1String(fallback);
}

// Error colour, searched for in the style sheets of the message label and the price field.
QString vtrade_error()
{
    return styleColour("error", "#c62828");
}

// Neutral colour, expected on the entry form's message label after a successful order.
QString vtrade_notice()
{
    return styleColour("notice", "#4a5560");
}

} // namespace

// The trade module as a host uses it: loaded by the component manager from the delivered
// configuration, its components live against a real server, orders placed by typing into the form.
class tst_TradeModule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void componentsFromConfiguration_data();
    void componentsFromConfiguration();
    void orderTypedInAppearsInOrders();
    void rejectedOrderShowsServerMessage();
    void cancelLiveOrderOnly();
    void holdingDoubleClickGoesToEntry();
    void holdingsShowRatiosWithTheirBasis();
    void ratioKeepsItsBasisInAnOldLayout();
    void closedPositionsHiddenByDefault();
    void fillsToldFromCancellations();
    void ordersFilteredAndCancelledTogether();
    void assetSaysWhenServerFiguresAre();
    void futuresTables();
    void priceKeptAsTyped_data();
    void priceKeptAsTyped();
    void checksBeforeConfirmation_data();
    void checksBeforeConfirmation();
    void quickQuantities();
    void sellableFollowsHoldings();
    void hotKeyCommands();
    void futuresTicket();
    void quoteShownAgainTouchesNoLabel();
    // Last: stops the server.
    void offlineDisablesTicket();

private:
    // Places an order through the server's business function; answers its number (0: refused).
    qlonglong placeOrder(int acctid, const QString& code, const QString& side, double price, int qty);
    // Display text of a cell as the model formats it (for example with a % sign), unlike cell(),
    // which answers the raw dataset value; sourceRow is a dataset row, not a row of a filtered
    // view.
    static QString text(IComponent* view, int sourceRow, const QString& field);
    // A ticket for account 1 with the code picked and its quote in.
    IComponent* ticket(const QString& code, bool sell = false);
    // A stock holding of account 1 that can be sold: its code and sellable quantity.
    QPair<QString, double> sellableHolding() const;
    // Creates and shows a component and registers it for release in cleanupTestCase.
    IComponent* create(const QString& comId);
    // Answers the dataset row whose field, compared as text, equals value. It answers -1 when the
    // view has no table, model or dataset, when the field is unknown, or when no row matches.
    // Because the comparison is on text, an int, a qlonglong and a QString order number all match
    // the same cell.
    static int findRow(IComponent* view, const QString& field, const QVariant& value);
    // Raw dataset value at a dataset row; unlike findRow, it does not check that the table or the
    // model exists.
    static QVariant cell(IComponent* view, int row, const QString& field);
    // Types a code into the form's stock edit and accepts the first suggestion, which must be
    // exactly that code.
    void typeStock(IComponent* entry, const QString& code);

    // Temporary home for the framework (VFRAME_HOME) and for exported files; it is removed
    // together with the test object.
    QTemporaryDir m_home;
    // Owns the local server and the login helper. It is reset last in cleanupTestCase, so the
    // server outlives the framework.
    std::unique_ptr<ClientFixture> m_fixture;
    // Framework context from LoadFrameWork, used for caches, components, quotes and business
    // calls.
    VContext* m_context = nullptr;
    // Every component made by create(). They are freed together at the end rather than after each
    // test, so components from earlier tests stay alive alongside the caches.
    QList<IComponent*> m_created;
    // Texts of message boxes captured by the dialog hook. They are emptied by cleanup() after each
    // test and also before each step that counts boxes.
    QStringList m_boxes;
};

// The server must be running before the context is given its port. VFRAME_HOME must be set before
// LoadFrameWork so that the framework's home is the temporary directory.
void tst_TradeModule::initTestCase()
{
    m_fixture.reset(new ClientFixture);
    QVERIFY(m_fixture->startServer(2000));
    qputenv("VFRAME_HOME", m_home.path().toUtf8());
    m_context = LoadFrameWork();
    QVERIFY(m_context);
    QVERIFY(m_context->setCustomServer(QStringLiteral("127.0.0.1"), m_fixture->port()));
    vf::initFramework(nullptr, &m_fixture->form);
    // A zero return from login is required before RunFrameWork starts the framework.
    QCOMPARE(m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()), 0);
    QVERIFY(RunFrameWork());
    // Waits up to 30 seconds for each cache the tests read, stock and futures alike, to exist and
    // reach cacheNormal, so later lookups and snapshots see loaded data.
    VCacheMgr* caches = m_context->cacheMgr();
    for (const char* name :
         {"@stk", "@acct", "@stkhold", "@stkasset", "@order", "@match", "@fthold", "@ftasset"})
        QTRY_VERIFY_WITH_TIMEOUT(caches->find(QLatin1String(name)) &&
                                     caches->find(QLatin1String(name))->cacheState() == cacheNormal,
                                 30000);
    // Every message box is answered yes without being shown, and its text is kept in m_boxes so
    // tests can count questions and read them. rejectedOrderShowsServerMessage swaps in a refusing
    // hook and then puts this one back.
    VMsgDlg::setHook([this](const VMsgDlg::Request& r) {
        m_boxes << r.text;
        return true;
    });
}

void tst_TradeModule::cleanupTestCase()
{
    // Components are freed while the framework is still loaded. The hook is cleared and the
    // framework unloaded before the fixture, and with it the server, is destroyed.
    for (IComponent* c : qAsConst(m_created))
        m_context->freeComponent(c);
    m_created.clear();
    VMsgDlg::clearHook();
    UnloadFrameWork();
    m_fixture.reset();
}

void tst_TradeModule::cleanup()
{
    // Keeps the box count of one test from leaking into the next.
    m_boxes.clear();
}

IComponent* tst_TradeModule::create(const QString& comId)
{
    // The instance name is comId plus "-test". Without a parent widget, the component is a
    // top-level window.
    IComponent* c = m_context->createComponent(nullptr, comId, comId + QStringLiteral("-test"), nullptr);
    if (c) {
        m_created << c;
        // A fixed size and a shown window give the tables real geometry, which visualRect, mouse
        // clicks and focus checks in the tests rely on.
        c->resize(900, 420);
        c->show();
    }
    return c;
}

int tst_TradeModule::findRow(IComponent* view, const QString& field, const QVariant& value)
{
    auto* table = view->findChild<VTableView*>(QStringLiteral("table"));
    VTableModel* model = table ? table->tableModel() : nullptr;
    if (!model || !model->dataset())
        return -1;
    const int f = model->dataset()->fieldIndex(field);
    // The loop does not run when the field is missing (f < 0). It bounds rows by the model's row
    // count but reads values from its dataset, so the answer is a dataset row index.
    for (int r = 0; f >= 0 && r < model->rowCount(); ++r) {
        if (model->dataset()->fieldValue(r, f).toString() == value.toString())
            return r;
    }
    return -1;
}

QVariant tst_TradeModule::cell(IComponent* view, int row, const QString& field)
{
    VTableModel* model = view->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    return model->dataset()->fieldValue(row, field);
}

void tst_TradeModule::typeStock(IComponent* entry, const QString& code)
{
    auto* edit = entry->findChild<VStockEdit*>(QStringLiteral("stock"));
    QVERIFY(edit);
    edit->setFocus();
    // Clearing first lets the same edit take a new code after an earlier one.
    edit->clear();
    QTest::keyClicks(edit, code);
    // Suggestions arrive asynchronously; the wait ends once at least one is listed.
    QTRY_VERIFY(edit->stockCount() > 0);
    QCOMPARE(edit->stockAt(0).code, code);
    // Return accepts the highlighted suggestion, and the wait on stockCode() confirms that the
    // pick was taken.
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE(edit->stockCode(), code);
}

void tst_TradeModule::componentsFromConfiguration_data()
{
    // hasRows marks components whose table must fill with rows and show account and security
    // names. For rows marked false, the row and name checks are skipped.
    QTest::addColumn<QString>("comId");
    QTest::addColumn<bool>("hasRows");
    QTest::newRow("holdings") << "trade.hold" << true;
    QTest::newRow("assets") << "trade.asset" << true;
    QTest::newRow("orders") << "trade.order" << true;
    QTest::newRow("matches") << "trade.match" << true;
    QTest::newRow("futures holdings") << "trade.fthold" << true;
    QTest::newRow("futures assets") << "trade.ftasset" << true;
    QTest::newRow("tasks") << "trade.task" << false;
    QTest::newRow("order entry") << "trade.entry" << false;
    QTest::newRow("quote") << "trade.quote" << false;
}

// Each configured component is created through the component manager from its row, by the
// module library the row names; tables fill from their caches with names beside the codes.
void tst_TradeModule::componentsFromConfiguration()
{
    QFETCH(QString, comId);
    QFETCH(bool, hasRows);
    // The configuration row must exist, name the vtrade library and carry a positive authorisation
    // id, which the created component must then report unchanged.
    const VComConfig* cfg = m_context->comMgr()->find(comId);
    QVERIFY2(cfg, qPrintable(comId));
    QCOMPARE(cfg->libName(), QStringLiteral("vtrade"));
    QVERIFY(cfg->authId() > 0);
    IComponent* c = create(comId);
    QVERIFY(c);
    QCOMPARE(c->comId(), comId);
    QCOMPARE(c->authId(), cfg->authId());
    if (hasRows) {
        // The rows action answers the component's row count. It is polled because the table fills
        // after creation.
        QTRY_VERIFY(c->execComAction(QStringLiteral("rows"), nullptr).toInt() > 0);
        auto* table = c->findChild<VTableView*>(QStringLiteral("table"));
        VTableModel* model = table->tableModel();
        // Not every table has a stkname column; where one exists, the first row's name must be
        // filled in.
        const int name = model->colIndexByFieldName(QStringLiteral("stkname"));
        if (name >= 0)
            QTRY_VERIFY(!model->data(model->index(0, name)).toString().isEmpty());
        // Every table here must have an acctname column, and its first row must contain 账户.
        const int acct = model->colIndexByFieldName(QStringLiteral("acctname"));
        QVERIFY(acct >= 0);
        QTRY_VERIFY(model->data(model->index(0, acct)).toString().contains(QStringLiteral("账户")));
    }
    // Components that take a security show it.
    if (c->slotMap().contains(QStringLiteral("doSelectStock(QVariantMap)"))) {
        VCacheItem* stk = m_context->cacheMgr()->find(QStringLiteral("@stk"));
        const QVariant stkid = stk->slookup(QStringLiteral("stkcode"), {QStringLiteral("600036")},
                                            QStringLiteral("stkid"), false);
        const QVariantMap stock{{QStringLiteral("stkid"), stkid},
                                {QStringLiteral("market"), QStringLiteral("1")},
                                {QStringLiteral("stkcode"), QStringLiteral("600036")},
                                {QStringLiteral("stkname"), QStringLiteral("招商银行")}};
        QVERIFY(QMetaObject::invokeMethod(c, "doSelectStock", Q_ARG(QVariantMap, stock)));
        // The quote panel shows the security as a positive last price; forms show it as the code
        // in their stock edit.
        if (comId == QLatin1String("trade.quote"))
            QTRY_VERIFY(c->execComAction(QStringLiteral("last"), nullptr).toString().toDouble() > 0);
        else
            QTRY_COMPARE(c->findChild<VStockEdit*>(QStringLiteral("stock"))->stockCode(),
                         QStringLiteral("600036"));
    }
    // Setting VTRADE_SHOTS to a directory saves a screenshot of each component there after a short
    // wait for painting. When it is unset, nothing is written.
    const QString shots = qEnvironmentVariable("VTRADE_SHOTS");
    if (!shots.isEmpty()) {
        QTest::qWait(200);
        QDir().mkpath(shots);
        QVERIFY(c->grab().save(QDir(shots).filePath(comId + QStringLiteral(".png"))));
    }
}

void tst_TradeModule::orderTypedInAppearsInOrders()
{
    IComponent* entry = create(QStringLiteral("trade.entry"));
    IComponent* orders = create(QStringLiteral("trade.order"));
    QVERIFY(entry && orders);
    auto* account = entry->findChild<QComboBox*>(QStringLiteral("account"));
    QTRY_VERIFY(account->count() > 0);
    // findData(1) picks account 1 by its item data, the account most tests here use.
    account->setCurrentIndex(account->findData(1));

    account->setFocus();
    // Enter walks account, code, price and quantity (the system option is on by default), and
    // places the order from the quantity.
    QVERIFY(m_context->returnInsteadTabKey());
    QTest::keyClick(account, Qt::Key_Return);
    auto* edit = entry->findChild<VStockEdit*>(QStringLiteral("stock"));
    QCOMPARE(entry->focusWidget(), edit);
    QTest::keyClicks(edit, QStringLiteral("600036"));
    QTRY_VERIFY(edit->stockCount() > 0);
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE(edit->stockCode(), QStringLiteral("600036"));
    // The quote is read with market '1' to compute the expected starting price and amount.
    VQuotData quot;
    QVERIFY(m_context->getQuot('1', QStringLiteral("600036"), &quot));
    auto* price = entry->findChild<QLineEdit*>(QStringLiteral("price"));
    // The last price to start with, selected in the price field: typing replaces it.
    QTRY_COMPARE(price->text(), QString::number(quot.lastPrice, 'f', 2));
    QCOMPARE(entry->focusWidget(), price);
    QCOMPARE(price->selectedText(), price->text());
    QTest::keyClick(price, Qt::Key_Return);
    auto* qty = entry->findChild<QSpinBox*>(QStringLiteral("qty"));
    // The spin box steps in lots of 100; typing 300 into it sets the value directly.
    QCOMPARE(qty->singleStep(), 100);
    QCOMPARE(entry->focusWidget(), qty);
    QTest::keyClicks(qty, QStringLiteral("300"));
    QCOMPARE(qty->value(), 300);
    // Return on the quantity places the order, which goes through the confirmation hook once.
    QTest::keyClick(qty, Qt::Key_Return);
    // Asked first, with what is about to be sent, its amount and the cash left.
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes.first().contains(QStringLiteral("买入 600036")));
    QVERIFY(m_boxes.first().contains(QStringLiteral("300")));
    // The amount is the last price times 300, formatted with the Chinese locale; a price of 37.45,
    // for example, gives 11,235.00.
    QVERIFY2(m_boxes.first().contains(
                 QStringLiteral("委托金额 %1")
                     .arg(QLocale(QLocale::Chinese, QLocale::China).toString(quot.lastPrice * 300, 'f', 2))),
             qPrintable(m_boxes.first()));
    QVERIFY(m_boxes.first().contains(QStringLiteral("委托后")));
    auto* message = entry->findChild<QLabel*>(QStringLiteral("message"));
    QTRY_VERIFY_WITH_TIMEOUT(message->text().startsWith(QStringLiteral("委托成功")), 10000);
    // The order number is the last space-separated word of the success message.
    const QString ordersno = message->text().section(QLatin1Char(' '), -1);
    QVERIFY(ordersno.toLongLong() > 0);
    // The order reaches the orders table through its cache, which can lag behind the reply; the
    // 10-second wait covers that.
    QTRY_VERIFY_WITH_TIMEOUT(findRow(orders, QStringLiteral("ordersno"), ordersno) >= 0, 10000);
    const int row = findRow(orders, QStringLiteral("ordersno"), ordersno);
    QCOMPARE(cell(orders, row, QStringLiteral("orderqty")).toDouble(), 300.0);
    QCOMPARE(cell(orders, row, QStringLiteral("bsflag")).toString(), QStringLiteral("B"));
    // A success in the neutral colour, gone at the next edit.
    QVERIFY(message->styleSheet().contains(vtrade_notice()));
    // Typing into the quantity counts as an edit, and the message must be gone at once, with no
    // wait.
    QTest::keyClicks(qty, QStringLiteral("0"));
    QVERIFY(message->text().isEmpty());
}

void tst_TradeModule::rejectedOrderShowsServerMessage()
{
    IComponent* entry = create(QStringLiteral("trade.entry"));
    auto* account = entry->findChild<QComboBox*>(QStringLiteral("account"));
    QTRY_VERIFY(account->count() > 0);
    account->setCurrentIndex(account->findData(1));
    // A suspended security passes the form's checks; the server refuses it.
    VCacheItem* stk = m_context->cacheMgr()->find(QStringLiteral("@stk"));
    // slookup finds a security whose stopflag is T. Its code is typed so that the form accepts it
    // and only the server refuses it.
    const QVariant stopped =
        stk->slookup(QStringLiteral("stopflag"), {QStringLiteral("T")}, QStringLiteral("stkcode"), false);
    QVERIFY(!stopped.toString().isEmpty());
    const QString refused = QStringLiteral("证券停牌，不能委托");
    typeStock(entry, stopped.toString());
    QTRY_VERIFY(!entry->findChild<QLineEdit*>(QStringLiteral("price"))->text().isEmpty());
    entry->findChild<QSpinBox*>(QStringLiteral("qty"))->setValue(100);
    m_boxes.clear();
    // place is called as an action rather than by key. It answers true when the order is sent,
    // which happens here because the form's checks pass.
    QVERIFY(entry->execComAction(QStringLiteral("place"), nullptr).toBool());
    auto* message = entry->findChild<QLabel*>(QStringLiteral("message"));
    // The server's refusal text is shown verbatim in the message label, in the error colour, and
    // is also the last message box, after the confirmation question.
    QTRY_COMPARE_WITH_TIMEOUT(message->text(), refused, 10000);
    QVERIFY(message->styleSheet().contains(vtrade_error()));
    QCOMPARE(m_boxes.last(), refused);
    QVERIFY(entry->findChild<QPushButton*>(QStringLiteral("place"))->isEnabled());

    // The module's option page turns the question off: only the answer is shown then.
    QList<IOptionPanel*> panels = VCommonOption::systemPanels();
    IOptionPanel* trade = nullptr;
    for (IOptionPanel* p : qAsConst(panels)) {
        if (p->panelTitle() == QStringLiteral("交易"))
            trade = p;
    }
    QVERIFY(trade);
    trade->loadOption();
    auto* confirm = trade->findChild<QCheckBox*>(QStringLiteral("confirmOrders"));
    // The question is on by default. Once it is unchecked and saved, the only box left must be the
    // refusal, with no question before it.
    QVERIFY(confirm->isChecked());
    confirm->setChecked(false);
    QVERIFY(trade->saveOption());
    m_boxes.clear();
    QVERIFY(entry->execComAction(QStringLiteral("place"), nullptr).toBool());
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes, QStringList{refused}, 10000);
    // The option is turned back on and saved so later tests still get the question, and the test
    // deletes the panels it was given.
    confirm->setChecked(true);
    QVERIFY(trade->saveOption());
    qDeleteAll(panels);

    // Declined at the question: nothing is sent.
    VMsgDlg::setHook([this](const VMsgDlg::Request& r) {
        m_boxes << r.text;
        return false;
    });
    QVERIFY(!entry->execComAction(QStringLiteral("place"), nullptr).toBool());
    QVERIFY(!entry->execComAction(QStringLiteral("busy"), nullptr).toBool());
    // The accepting hook from initTestCase is put back for the remaining tests.
    VMsgDlg::setHook([this](const VMsgDlg::Request& r) {
        m_boxes << r.text;
        return true;
    });
}

void tst_TradeModule::cancelLiveOrderOnly()
{
    IComponent* entry = create(QStringLiteral("trade.entry"));
    IComponent* orders = create(QStringLiteral("trade.order"));
    auto* account = entry->findChild<QComboBox*>(QStringLiteral("account"));
    QTRY_VERIFY(account->count() > 0);
    account->setCurrentIndex(account->findData(1));
    typeStock(entry, QStringLiteral("000001"));
    // At the limit-down price the order waits in the book.
    VQuotData quot;
    QVERIFY(m_context->getQuot('0', QStringLiteral("000001"), &quot));
    auto* price = entry->findChild<QLineEdit*>(QStringLiteral("price"));
    QTRY_VERIFY(!price->text().isEmpty());
    // The price is set directly to the limit-down price with two decimals, replacing the last
    // price that the form filled in.
    price->setText(QString::number(quot.downLimit, 'f', 2));
    entry->findChild<QSpinBox*>(QStringLiteral("qty"))->setValue(200);
    QVERIFY(entry->execComAction(QStringLiteral("place"), nullptr).toBool());
    auto* message = entry->findChild<QLabel*>(QStringLiteral("message"));
    QTRY_VERIFY_WITH_TIMEOUT(message->text().startsWith(QStringLiteral("委托成功")), 10000);
    const QString ordersno = message->text().section(QLatin1Char(' '), -1);
    QTRY_VERIFY_WITH_TIMEOUT(findRow(orders, QStringLiteral("ordersno"), ordersno) >= 0, 10000);

    m_boxes.clear();
    // The select action takes a field and a value and selects the matching row; for this live
    // order, it enables the cancel button.
    const QMap<QString, QVariant> key{{QStringLiteral("field"), QStringLiteral("ordersno")},
                                      {QStringLiteral("value"), ordersno}};
    QVERIFY(orders->execComAction(QStringLiteral("select"), &key).toBool());
    QVERIFY(orders->findChild<QPushButton*>(QStringLiteral("cancel"))->isEnabled());
    // Cancelling asks once, and the question contains the order number.
    QVERIFY(orders->execComAction(QStringLiteral("cancel"), nullptr).toBool());
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes.first().contains(ordersno));
    QTRY_COMPARE_WITH_TIMEOUT(orders->execComAction(QStringLiteral("message"), nullptr).toString(),
                              QStringLiteral("撤单成功"), 10000);
    // The order's status is read again through findRow by number, because its row index may change
    // as the cache updates; it must reach 6.
    QTRY_COMPARE_WITH_TIMEOUT(
        cell(orders, findRow(orders, QStringLiteral("ordersno"), ordersno), QStringLiteral("orderstatus"))
            .toString(),
        QStringLiteral("6"), 10000);

    // A cancelled order is not sent again: the user is told why, nothing is asked.
    m_boxes.clear();
    // The row stays in the table after cancellation, so selecting it still succeeds; only the
    // cancel is refused.
    QVERIFY(orders->execComAction(QStringLiteral("select"), &key).toBool());
    QVERIFY(!orders->findChild<QPushButton*>(QStringLiteral("cancel"))->isEnabled());
    QVERIFY(!orders->execComAction(QStringLiteral("cancel"), nullptr).toBool());
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(orders->execComAction(QStringLiteral("message"), nullptr)
                .toString()
                .contains(QStringLiteral("已撤")));
}

// The configured link: a holding double-clicked fills order entry for a sale of it.
void tst_TradeModule::holdingDoubleClickGoesToEntry()
{
    IComponent* hold = create(QStringLiteral("trade.hold"));
    IComponent* entry = create(QStringLiteral("trade.entry"));
    // connectComponents answers the number of links made from the configuration; at least one must
    // join the holdings to the entry form.
    QVERIFY(m_context->comMgr()->connectComponents(hold, entry) >= 1);
    QTRY_VERIFY(hold->execComAction(QStringLiteral("rows"), nullptr).toInt() > 0);
    auto* account = entry->findChild<QComboBox*>(QStringLiteral("account"));
    QTRY_VERIFY(account->count() > 0);
    const int row = findRow(hold, QStringLiteral("stkcode"), QStringLiteral("600036"));
    QVERIFY(row >= 0);
    auto* table = hold->findChild<VTableView*>(QStringLiteral("table"));
    // Column 1 makes the click land on a real cell, and scrollTo makes that cell visible before
    // its rect is taken.
    table->scrollTo(table->model()->index(row, 1));
    const QRect rect = table->visualRect(table->model()->index(row, 1));
    // A single click selects the row before the double-click.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    auto* edit = entry->findChild<VStockEdit*>(QStringLiteral("stock"));
    QTRY_COMPARE(edit->stockCode(), QStringLiteral("600036"));
    // The double-click chooses the sell side and sets the account to the holding's own acctid.
    QVERIFY(entry->findChild<QRadioButton*>(QStringLiteral("sell"))->isChecked());
    QCOMPARE(account->currentData().toInt(), cell(hold, row, QStringLiteral("acctid")).toInt());
    QVERIFY(
        entry->findChild<QLabel*>(QStringLiteral("available"))->text().startsWith(QStringLiteral("可卖")));

    // The totals under the table: one line per account.
    const QString totals = hold->execComAction(QStringLiteral("totals"), nullptr).toString();
    // The totals action answers the text under the table, which must contain 合计.
    QVERIFY(totals.contains(QStringLiteral("合计")));
}

// Sends an order straight to the 600831 business function on the trade channel, bypassing the
// form's checks and question. stkid and market come from the stock cache by code, so an unknown
// code gives empty strings. Doubles are declared as float parameters and everything else, acctid
// included, as strings of width 32. Answers 0 when the call fails, the return code is non-zero or
// no record comes back; otherwise it answers the ordersno of the first record.
qlonglong tst_TradeModule::placeOrder(int acctid, const QString& code, const QString& side, double price,
                                      int qty)
{
    VCacheItem* stk = m_context->cacheMgr()->find(QStringLiteral("@stk"));
    const QString stkid =
        stk->slookup(QStringLiteral("stkcode"), {code}, QStringLiteral("stkid"), false).toString();
    const QString market =
        stk->slookup(QStringLiteral("stkcode"), {code}, QStringLiteral("market"), false).toString();
    VDataset ds;
    ds.setBusiness(true);
    ds.setLbm(QStringLiteral("600831"));
    const QList<QPair<QString, QVariant>> params{
        {QStringLiteral("acctid"), acctid},       {QStringLiteral("stkid"), stkid},
        {QStringLiteral("market"), market},       {QStringLiteral("stkcode"), code},
        {QStringLiteral("bsflag"), side},         {QStringLiteral("orderprice"), price},
        {QStringLiteral("orderqty"), double(qty)}};
    for (const auto& p : params) {
        ds.addParam(p.first, p.first, p.second.type() == QVariant::Double ? vd::dtFloat : vd::dtString, 32);
        ds.setParamValue(p.first, p.second);
    }
    if (!m_context->execBiz(ds, false, false, vd::ctTrade) || ds.returnCode() != 0 || ds.recordCount() == 0)
        return 0;
    return ds.fieldValue(0, ds.fieldIndex(QStringLiteral("ordersno"))).toLongLong();
}

// The skin's colour of a kind of message, as the module draws it (its own when the skin has none).
static QString messageColor(const QString& kind, const QColor& fallback)
{
    // colorRes may answer an invalid colour when the skin lacks the kind, in which case the given
    // fallback is named instead, as the same #rrggbb text the style sheets contain.
    const QColor c = VStyleMgr::instance() ? VStyleMgr::instance()->colorRes(kind) : QColor();
    return (c.isValid() ? c : fallback).name();
}

QString tst_TradeModule::text(IComponent* view, int sourceRow, const QString& field)
{
    VTableModel* model = view->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    return model->data(model->index(sourceRow, model->colIndexByFieldName(field))).toString();
}

// Ratios read as percentages, with the figures they are computed from beside them: a row may show
// a floating gain and a negative ratio (different bases), never without both bases on screen.
// Today's profit counts overnight holdings from the previous close and today's buys from their
// price.
void tst_TradeModule::holdingsShowRatiosWithTheirBasis()
{
    IComponent* hold = create(QStringLiteral("trade.hold"));
    QTRY_VERIFY(hold->execComAction(QStringLiteral("rows"), nullptr).toInt() > 0);
    VTableModel* model = hold->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    const QStringList shown = model->viewColumns();
    // viewColumns lists the visible fields in display order, and the ratio must not be the first
    // of them.
    const int rate = shown.indexOf(QStringLiteral("floatprofitrate"));
    QVERIFY(rate > 0);
    // The ratio's numerator and denominator stand right before it.
    QCOMPARE(shown.mid(rate - 2, 3), QStringList({QStringLiteral("lastsurplus"), QStringLiteral("profitcost"),
                                                  QStringLiteral("floatprofitrate")}));
    QVERIFY(shown.contains(QStringLiteral("floatprofit")) && shown.contains(QStringLiteral("todayprofit")));
    // Header tooltips name each figure's basis; their texts are matched in part.
    auto tip = [model](const QString& field) {
        return model->headerData(model->colIndexByFieldName(field), Qt::Horizontal, Qt::ToolTipRole)
            .toString();
    };
    QVERIFY(tip(QStringLiteral("floatprofitrate")).contains(QStringLiteral("实时盈亏 ÷ 盈亏成本")));
    QVERIFY(tip(QStringLiteral("floatprofit")).contains(QStringLiteral("买入成本")));
    QVERIFY(tip(QStringLiteral("todayprofit")).contains(QStringLiteral("昨收盘")));

    const VDataset* ds = model->dataset();
    // Every row's ratio must be lastsurplus / profitcost x 100, written with two decimals in the
    // English locale plus a %; a surplus of -12.5 on a cost of 1000 gives -1.25%. A magnitude
    // under 0.005 is expected as 0.00%, so a tiny negative ratio is not expected as -0.00%.
    for (int r = 0; r < ds->recordCount(); ++r) {
        const QString ratio = text(hold, r, QStringLiteral("floatprofitrate"));
        QVERIFY2(ratio.endsWith(QLatin1Char('%')), qPrintable(ratio));
        const double surplus = ds->fieldValue(r, QStringLiteral("lastsurplus")).toDouble();
        const double cost = ds->fieldValue(r, QStringLiteral("profitcost")).toDouble();
        QCOMPARE(ratio, QStringLiteral("%1%").arg(
                            QLocale(QLocale::English)
                                .toString(std::abs(surplus / cost * 100) < 0.005 ? 0.0 : surplus / cost * 100,
                                          'f', 2)));
    }

    // 000002 was bought today (1000 at the price of its fill); 600519 was held overnight.
    VCacheItem* matches = m_context->cacheMgr()->find(QStringLiteral("@match"));
    double fillPrice = 0;
    // snapshot({}) gives every cached fill; the last 000002 record with matchtype 0 supplies the
    // fill price.
    for (const QVariant& m : matches->snapshot({})) {
        const QVariantMap fill = m.toMap();
        if (fill.value(QStringLiteral("stkcode")).toString() == QLatin1String("000002") &&
            fill.value(QStringLiteral("matchtype")).toString() == QLatin1String("0"))
            fillPrice = fill.value(QStringLiteral("matchprice")).toDouble();
    }
    QVERIFY(fillPrice > 0);
    const int bought = findRow(hold, QStringLiteral("stkcode"), QStringLiteral("000002"));
    const int held = findRow(hold, QStringLiteral("stkcode"), QStringLiteral("600519"));
    QVERIFY(bought >= 0 && held >= 0);
    // EditRole gives the unformatted number, so the comparisons below are on values, not on
    // display text.
    const int today = model->colIndexByFieldName(QStringLiteral("todayprofit"));
    const auto todayOf = [&](int row) {
        return model->data(model->index(row, today), Qt::EditRole).toDouble();
    };
    // Bought today: (last - fill price) x 1000, so a last of 10.50 and a fill of 10.20 give 300.
    // The check is polled because the figure moves with quotes.
    QTRY_VERIFY(qAbs(todayOf(bought) -
                     (cell(hold, bought, QStringLiteral("lastprice")).toDouble() - fillPrice) * 1000) <
                0.001);
    // Held overnight: (last - previous close) x holdqty, compared within 0.001.
    QVERIFY(qAbs(todayOf(held) - (cell(hold, held, QStringLiteral("lastprice")).toDouble() -
                                  cell(hold, held, QStringLiteral("closeprice")).toDouble()) *
                                     cell(hold, held, QStringLiteral("holdqty")).toDouble()) < 0.001);
}

// A column layout saved before the basis columns existed still shows them beside the ratio.
void tst_TradeModule::ratioKeepsItsBasisInAnOldLayout()
{
    VTableMgr* tables = m_context->tableMgr();
    const QString key = VTableMgr::layoutKey(QStringLiteral("trade.hold"), QStringLiteral("table"));
    // The saved layout is the scale prefix followed by field=width pairs. It lacks lastsurplus and
    // profitcost, which the view must insert just before floatprofitrate.
    QVERIFY(tables->saveLayoutText(
        key, VTableMgr::scalePrefix(0) +
                 QStringLiteral("stkcode=80;holdqty=80;floatprofit=90;floatprofitrate=80")));
    IComponent* hold = create(QStringLiteral("trade.hold"));
    QTRY_VERIFY(hold->execComAction(QStringLiteral("rows"), nullptr).toInt() > 0);
    VTableModel* model = hold->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    QCOMPARE(model->viewColumns(), QStringList({"stkcode", "holdqty", "floatprofit", "lastsurplus",
                                                "profitcost", "floatprofitrate"}));
    // Empty layout text is saved afterwards so later holdings views do not inherit this layout.
    QVERIFY(tables->saveLayoutText(key, QString()));
}

// A position sold out stays in the cache (quantity 0) but not on screen unless asked for; the
// totals under the table do not change with the option.
void tst_TradeModule::closedPositionsHiddenByDefault()
{
    IComponent* hold = create(QStringLiteral("trade.hold"));
    QTRY_VERIFY(hold->execComAction(QStringLiteral("rows"), nullptr).toInt() > 0);
    // 113050 must be a held position in the server's data; its row supplies the key fields of the
    // push.
    const int row = findRow(hold, QStringLiteral("stkcode"), QStringLiteral("113050"));
    QVERIFY(row >= 0);
    const int before = hold->execComAction(QStringLiteral("rows"), nullptr).toInt();
    // The server's push of the sold-out position: its quantities replaced by 0.
    QMap<QString, QVariant> push{{QStringLiteral("DataClass"), QStringLiteral("@stkhold")},
                                 {QStringLiteral("Source"), 7},
                                 {QStringLiteral("updateflag"), 1},
                                 {QStringLiteral("holdqtychg"), 0.0},
                                 {QStringLiteral("avlqtychg"), 0.0},
                                 {QStringLiteral("costchg"), 0.0}};
    // The key fields and DataKey are copied from the row, so updateCache addresses the existing
    // record with zeroed quantities.
    for (const char* f : {"acctid", "combid", "stkid", "direction", "secuid", "market", "schemeid"})
        push.insert(QLatin1String(f), cell(hold, row, QLatin1String(f)));
    push.insert(QStringLiteral("DataKey"), cell(hold, row, QStringLiteral("key")));
    QVERIFY(m_context->cacheMgr()->find(QStringLiteral("@stkhold"))->updateCache(&push));
    // The record stays in the cache with holdqty 0; it is found again by code because row indexes
    // can shift.
    QTRY_COMPARE(cell(hold, findRow(hold, QStringLiteral("stkcode"), QStringLiteral("113050")),
                      QStringLiteral("holdqty"))
                     .toDouble(),
                 0.0);
    // Hidden by default, so the visible count drops by one.
    QTRY_COMPARE(hold->execComAction(QStringLiteral("rows"), nullptr).toInt(), before - 1);
    const QString totals = hold->execComAction(QStringLiteral("totals"), nullptr).toString();
    const QMap<QString, QVariant> on{{QStringLiteral("on"), true}};
    // With on = true, the option shows closed positions again and the count returns to its earlier
    // value.
    QVERIFY(hold->execComAction(QStringLiteral("option"), &on).toBool());
    QCOMPARE(hold->execComAction(QStringLiteral("rows"), nullptr).toInt(), before);
    QCOMPARE(hold->execComAction(QStringLiteral("totals"), nullptr).toString(), totals);
}

// Cancellations are told from fills by their type and colour, and are left out until asked for.
void tst_TradeModule::fillsToldFromCancellations()
{
    IComponent* matches = create(QStringLiteral("trade.match"));
    VCacheItem* cache = m_context->cacheMgr()->find(QStringLiteral("@match"));
    int fills = 0;
    int all = 0;
    // Counts every cached record and those with matchtype 0; the data must hold at least one
    // record of another type.
    for (const QVariant& m : cache->snapshot({})) {
        ++all;
        fills += m.toMap().value(QStringLiteral("matchtype")).toString() == QLatin1String("0") ? 1 : 0;
    }
    QVERIFY(fills > 0 && all > fills);
    // By default, the table shows only the matchtype 0 records.
    QTRY_COMPARE(matches->execComAction(QStringLiteral("rows"), nullptr).toInt(), fills);
    const QMap<QString, QVariant> on{{QStringLiteral("on"), true}};
    QVERIFY(matches->execComAction(QStringLiteral("option"), &on).toBool());
    // With the option on, every cached record becomes a row.
    QCOMPARE(matches->execComAction(QStringLiteral("rows"), nullptr).toInt(), all);

    VTableModel* model = matches->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    const int type = model->colIndexByFieldName(QStringLiteral("matchtype"));
    QVERIFY(type >= 0);
    QCOMPARE(model->headerData(type, Qt::Horizontal).toString(), QStringLiteral("类型"));
    // Rows with matchtype 2 and 0 are found by raw value, and their display text is read through
    // text().
    const int cancelled = findRow(matches, QStringLiteral("matchtype"), QStringLiteral("2"));
    const int filled = findRow(matches, QStringLiteral("matchtype"), QStringLiteral("0"));
    QVERIFY(cancelled >= 0 && filled >= 0);
    QCOMPARE(text(matches, cancelled, QStringLiteral("matchtype")), QStringLiteral("撤单"));
    QCOMPARE(text(matches, filled, QStringLiteral("matchtype")), QStringLiteral("成交"));
    // A cancelled row's quantity gets an explicit foreground colour; a fill's gets none, which
    // leaves the view's default.
    const QVariant muted = model->data(
        model->index(cancelled, model->colIndexByFieldName(QStringLiteral("matchqty"))), Qt::ForegroundRole);
    QVERIFY(muted.value<QColor>().isValid());
    QVERIFY(!model
                 ->data(model->index(filled, model->colIndexByFieldName(QStringLiteral("matchqty"))),
                        Qt::ForegroundRole)
                 .isValid());
}

// Orders: only the live ones when asked; Delete cancels the selected one after the usual question;
// 全部撤单 asks once for all; answers in the notice colour, refusals in the error colour, and a
// message goes with the next action.
void tst_TradeModule::ordersFilteredAndCancelledTogether()
{
    IComponent* orders = create(QStringLiteral("trade.order"));
    VQuotData quot;
    QVERIFY(m_context->getQuot('0', QStringLiteral("000001"), &quot));
    // Two buys at the limit-down price, of 100 and 200 shares, are placed directly, so the table
    // holds at least two live orders from this test.
    const qlonglong first = placeOrder(1, QStringLiteral("000001"), QStringLiteral("B"), quot.downLimit, 100);
    const qlonglong second =
        placeOrder(1, QStringLiteral("000001"), QStringLiteral("B"), quot.downLimit, 200);
    QVERIFY(first > 0 && second > 0);
    QTRY_VERIFY_WITH_TIMEOUT(findRow(orders, QStringLiteral("ordersno"), second) >= 0, 10000);
    const QMap<QString, QVariant> on{{QStringLiteral("on"), true}};
    // With the option on, the view shows live orders only, and every row's status text must be one
    // of the four listed.
    QVERIFY(orders->execComAction(QStringLiteral("option"), &on).toBool());
    auto* table = orders->findChild<VTableView*>(QStringLiteral("table"));
    // shown is the view's model, which filters; tableModel() is the underlying model and is used
    // here only for the column index.
    QAbstractItemModel* shown = table->model();
    const int status = table->tableModel()->colIndexByFieldName(QStringLiteral("orderstatus"));
    const int live = shown->rowCount();
    QVERIFY(live >= 2);
    for (int r = 0; r < shown->rowCount(); ++r)
        QVERIFY(QStringList({"未报", "正报", "已报", "部成"})
                    .contains(shown->index(r, status).data().toString()));

    // Delete on the selected order: one question naming it, then the answer in the notice colour.
    const QMap<QString, QVariant> key{{QStringLiteral("field"), QStringLiteral("ordersno")},
                                      {QStringLiteral("value"), first}};
    QVERIFY(orders->execComAction(QStringLiteral("select"), &key).toBool());
    // The window is activated and the table focused so that the Delete key reaches the table.
    orders->activateWindow();
    table->setFocus();
    m_boxes.clear();
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(m_boxes.size(), 1);
    // The single question contains the deleted order's number.
    QVERIFY(m_boxes.first().contains(QString::number(first)));
    QTRY_COMPARE_WITH_TIMEOUT(orders->execComAction(QStringLiteral("message"), nullptr).toString(),
                              QStringLiteral("撤单成功"), 10000);
    auto* message = orders->findChild<QLabel*>(QStringLiteral("message"));
    QVERIFY(message->styleSheet().contains(messageColor(QStringLiteral("notice"), QColor(0x4a, 0x55, 0x60))));
    // Waits for the live count to drop by one.
    QTRY_COMPARE(shown->rowCount(), live - 1);
    // Its row left the view, and no other order was selected in its place.
    QVERIFY(!table->currentIndex().isValid());
    QVERIFY(!orders->findChild<QPushButton*>(QStringLiteral("cancel"))->isEnabled());

    // All the others at once, after one question.
    m_boxes.clear();
    // cancelAll asks once, and the question contains the number of remaining orders, live - 1.
    QVERIFY(orders->execComAction(QStringLiteral("cancelAll"), nullptr).toBool());
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes.first().contains(QString::number(live - 1)));
    // With 3 live orders, for example, deleting one leaves 2, and the message reads 全部撤单:已撤 2 笔.
    QTRY_COMPARE_WITH_TIMEOUT(orders->execComAction(QStringLiteral("message"), nullptr).toString(),
                              QStringLiteral("全部撤单:已撤 %1 笔").arg(live - 1), 10000);
    QTRY_COMPARE(shown->rowCount(), 0);

    // Nothing left: said in the error colour, and gone with the next action.
    m_boxes.clear();
    // With no live orders left, cancelAll refuses without asking.
    QVERIFY(!orders->execComAction(QStringLiteral("cancelAll"), nullptr).toBool());
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(message->text(), QStringLiteral("没有可撤的委托"));
    QVERIFY(message->styleSheet().contains(messageColor(QStringLiteral("error"), QColor(0xc6, 0x28, 0x28))));
    const QMap<QString, QVariant> off{{QStringLiteral("on"), false}};
    // Turning the filter off counts as the next action and clears the message.
    QVERIFY(orders->execComAction(QStringLiteral("option"), &off).toBool());
    QVERIFY(message->text().isEmpty());

    // The rows shown, written as the table shows them.
    const QString path = m_home.filePath(QStringLiteral("orders.csv"));
    const QMap<QString, QVariant> to{{QStringLiteral("path"), path}};
    QVERIFY(orders->execComAction(QStringLiteral("export"), &to).toBool());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Empty lines are skipped so that a trailing newline adds nothing to the count.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), shown->rowCount() + 1);
    QVERIFY(lines.first().contains(QStringLiteral("委托编号")));
}

// The asset figures only the server computes say when the server computed them.
void tst_TradeModule::assetSaysWhenServerFiguresAre()
{
    IComponent* asset = create(QStringLiteral("trade.asset"));
    // qobject_cast requires the @stkasset cache to be a StkAssetCache, which records when the
    // server answered.
    auto* cache = qobject_cast<StkAssetCache*>(m_context->cacheMgr()->find(QStringLiteral("@stkasset")));
    QVERIFY(cache);
    QTRY_VERIFY(cache->answeredAt().isValid());
    const QDateTime before = cache->answeredAt();
    // asOf must contain the answer time as HH:mm:ss, for example 更新于 09:31:05.
    QVERIFY(asset->execComAction(QStringLiteral("asOf"), nullptr)
                .toString()
                .contains(QStringLiteral("更新于 %1").arg(before.toString(QStringLiteral("HH:mm:ss")))));
    // A refresh must produce a later answer time, and asOf must show the new one.
    QVERIFY(cache->refreshCache(nullptr));
    QTRY_VERIFY_WITH_TIMEOUT(cache->answeredAt() > before, 10000);
    QVERIFY(
        asset->execComAction(QStringLiteral("asOf"), nullptr)
            .toString()
            .contains(
                QStringLiteral("更新于 %1").arg(cache->answeredAt().toString(QStringLiteral("HH:mm:ss")))));
    // The totalasset tooltip must mention 服务器.
    VTableModel* model = asset->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    QVERIFY(model
                ->headerData(model->colIndexByFieldName(QStringLiteral("totalasset")), Qt::Horizontal,
                             Qt::ToolTipRole)
                .toString()
                .contains(QStringLiteral("服务器")));
}

// Futures: contracts captioned as such, sides as 多/空, the last price coloured against the
// previous close of the quote, ratios and the risk degree as percentages.
void tst_TradeModule::futuresTables()
{
    IComponent* hold = create(QStringLiteral("trade.fthold"));
    IComponent* asset = create(QStringLiteral("trade.ftasset"));
    QTRY_VERIFY(hold->execComAction(QStringLiteral("rows"), nullptr).toInt() > 0);
    QTRY_VERIFY(asset->execComAction(QStringLiteral("rows"), nullptr).toInt() > 0);
    VTableModel* model = hold->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    // In futures holdings, the code column is captioned 合约.
    QCOMPARE(
        model->headerData(model->colIndexByFieldName(QStringLiteral("stkcode")), Qt::Horizontal).toString(),
        QStringLiteral("合约"));
    const int last = model->colIndexByFieldName(QStringLiteral("lastprice"));
    int coloured = 0;
    // For each row, the side reads 多 or 空 and the ratio ends in %. The reference price is the
    // quote's previous close, or the previous settlement price when that is not positive. Rows at
    // the reference, or without one, are skipped; a last of 3520 against 3500 must be drawn in
    // upColor.
    for (int r = 0; r < model->rowCount(); ++r) {
        QVERIFY(QStringList({"多", "空"}).contains(text(hold, r, QStringLiteral("direction"))));
        QVERIFY(text(hold, r, QStringLiteral("floatprofitrate")).endsWith(QLatin1Char('%')));
        VQuotData quot;
        // getQuot takes the market as a single char, the first character of the row's market.
        QVERIFY(m_context->getQuot(cell(hold, r, QStringLiteral("market")).toString().at(0).toLatin1(),
                                   cell(hold, r, QStringLiteral("stkcode")).toString(), &quot));
        const double price = cell(hold, r, QStringLiteral("lastprice")).toDouble();
        const double close = quot.preClose > 0 ? quot.preClose : quot.preSettPrice;
        if (qAbs(price - close) < 0.00001 || close <= 0)
            continue;
        ++coloured;
        QTRY_COMPARE(model->data(model->index(r, last), Qt::ForegroundRole).value<QColor>(),
                     price > close ? model->upColor() : model->downColor());
    }
    // At least one row must have been compared, so the loop cannot pass without checking anything.
    QVERIFY(coloured > 0);
    VTableModel* assets = asset->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    const int risk = assets->colIndexByFieldName(QStringLiteral("riskdegree"));
    QCOMPARE(assets->headerData(risk, Qt::Horizontal).toString(), QStringLiteral("风险度"));
    // Only the first asset row is checked for the % on the risk degree.
    QVERIFY(assets->data(assets->index(0, risk)).toString().endsWith(QLatin1Char('%')));
}

// QVERIFY can only be used in functions returning void, so the waits here use qWaitFor, and a
// timeout answers nullptr, which callers verify. The side is chosen before the code is typed, and
// the form is returned once its price is filled in.
IComponent* tst_TradeModule::ticket(const QString& code, bool sell)
{
    IComponent* entry = create(QStringLiteral("trade.entry"));
    auto* account = entry->findChild<QComboBox*>(QStringLiteral("account"));
    if (!QTest::qWaitFor([&] { return account->count() > 0; }, 10000))
        return nullptr;
    account->setCurrentIndex(account->findData(1));
    entry->findChild<QRadioButton*>(sell ? QStringLiteral("sell") : QStringLiteral("buy"))->setChecked(true);
    typeStock(entry, code);
    auto* price = entry->findChild<QLineEdit*>(QStringLiteral("price"));
    if (!QTest::qWaitFor([&] { return !price->text().isEmpty(); }, 10000))
        return nullptr;
    return entry;
}

// Scans the holdings cache for account 1's first A-share row with a six-character code and at
// least 1000 sellable. The snapshot's order decides which match wins, and an empty pair comes back
// when none matches.
QPair<QString, double> tst_TradeModule::sellableHolding() const
{
    VCacheItem* hold = m_context->cacheMgr()->find(QStringLiteral("@stkhold"));
    for (const QVariant& r : hold->snapshot({})) {
        const QVariantMap row = r.toMap();
        const double avl = row.value(QStringLiteral("avlqty")).toDouble();
        if (row.value(QStringLiteral("acctid")).toInt() == 1 && avl >= 1000 &&
            row.value(QStringLiteral("stkcode")).toString().size() == 6 &&
            row.value(QStringLiteral("stktype")).toString() == QLatin1String("A"))
            return {row.value(QStringLiteral("stkcode")).toString(), avl};
    }
    return {};
}

void tst_TradeModule::priceKeptAsTyped_data()
{
    // error is the expected start of the price message; an empty error means the price is valid
    // and no message shows.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("above the limit") << "up"
                                     << "价格高于涨停价";
    QTest::newRow("below the limit") << "down"
                                     << "价格低于跌停价";
    QTest::newRow("off the price step") << "step"
                                        << "价格须为最小变动价位 0.01 的整数倍";
    QTest::newRow("zero") << "zero"
                          << "委托价格必须大于0";
    QTest::newRow("a valid price") << "last"
                                   << "";
}

// What is typed stays as typed; a price that cannot be sent is said in place, in the error
// colour, and no order goes out until it is corrected.
void tst_TradeModule::priceKeptAsTyped()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    IComponent* entry = ticket(QStringLiteral("600036"));
    QVERIFY(entry);
    VQuotData quot;
    QVERIFY(m_context->getQuot('1', QStringLiteral("600036"), &quot));
    // Each kind builds its text from the quote. up is 0.68 above the limit-up price and down one
    // cent below the limit-down price. step appends 3 to the last price, so 37.45 becomes 37.453,
    // off the 0.01 step. zero is 0.00, and last is the last price itself.
    const QString typed = kind == QLatin1String("up")     ? QString::number(quot.upLimit + 0.68, 'f', 2)
                          : kind == QLatin1String("down") ? QString::number(quot.downLimit - 0.01, 'f', 2)
                          : kind == QLatin1String("step")
                              ? QString::number(quot.lastPrice, 'f', 2) + QLatin1Char('3')
                          : kind == QLatin1String("zero") ? QStringLiteral("0.00")
                                                          : QString::number(quot.lastPrice, 'f', 2);
    auto* price = entry->findChild<QLineEdit*>(QStringLiteral("price"));
    price->setFocus();
    // selectAll makes the typed text replace the price that the form filled in.
    price->selectAll();
    QTest::keyClicks(price, typed);
    // Tab leaves the field; the text must then still read exactly as typed, neither rounded nor
    // clamped.
    QTest::keyClick(price, Qt::Key_Tab);
    QCOMPARE(price->text(), typed);
    auto* shown = entry->findChild<QLabel*>(QStringLiteral("priceError"));
    // The priceError label is visible exactly when an error is expected, and the field's invalid
    // property matches.
    QCOMPARE(shown->isVisibleTo(entry), !error.isEmpty());
    QVERIFY2(error.isEmpty() ? shown->text().isEmpty() : shown->text().startsWith(error),
             qPrintable(shown->text()));
    QCOMPARE(price->property("invalid").toBool(), !error.isEmpty());
    if (error.isEmpty())
        return;
    QVERIFY(price->styleSheet().contains(vtrade_error()));
    // Even with a valid quantity, place refuses because of the price: no question, not busy, and
    // the message action repeats the price error.
    entry->findChild<QSpinBox*>(QStringLiteral("qty"))->setValue(100);
    m_boxes.clear();
    QVERIFY(!entry->execComAction(QStringLiteral("place"), nullptr).toBool());
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(!entry->execComAction(QStringLiteral("busy"), nullptr).toBool());
    QVERIFY(entry->execComAction(QStringLiteral("message"), nullptr).toString().startsWith(error));
    QCOMPARE(price->text(), typed);
    // Letters are not taken at all.
    QTest::keyClicks(price, QStringLiteral("x"));
    QCOMPARE(price->text(), typed);
}

void tst_TradeModule::checksBeforeConfirmation_data()
{
    QTest::addColumn<bool>("sell");
    QTest::addColumn<QString>("qty"); // a number, or "all+1", "all-1" of the sellable quantity
    QTest::addColumn<QString>("error");
    // Each error is matched as a prefix of the message label.
    QTest::newRow("odd lot buy") << false << "5"
                                 << "买入数量须为100股的整数倍";
    QTest::newRow("over the cash") << false << "999900"
                                   << "可用资金不足";
    QTest::newRow("over the order limit") << false << "99999900"
                                          << "单笔委托数量不能超过";
    QTest::newRow("sell over sellable") << true << "all+100"
                                        << "卖出数量超过可卖数量";
    QTest::newRow("odd lot sell, not all") << true << "all-1"
                                           << "卖出数量须为100股的整数倍,零股须一次全部卖出";
}

// Lot, holding and cash are checked before anything is asked or sent; the quantity is marked and
// the message clears once it is edited.
void tst_TradeModule::checksBeforeConfirmation()
{
    QFETCH(bool, sell);
    QFETCH(QString, qty);
    QFETCH(QString, error);
    // A sellable holding is required even for the buy rows, since the test asserts one before
    // choosing the code.
    const QPair<QString, double> held = sellableHolding();
    QVERIFY(!held.first.isEmpty());
    IComponent* entry = ticket(sell ? held.first : QStringLiteral("600036"), sell);
    QVERIFY(entry);
    // For "all+100", the part after "all" is +100, so 1250 sellable becomes 1350; "all-1" gives
    // 1249, an odd lot that is not the whole holding.
    int wanted = qty.toInt();
    if (qty.startsWith(QLatin1String("all")))
        wanted = int(held.second) + qty.mid(3).toInt();
    auto* qtyBox = entry->findChild<QSpinBox*>(QStringLiteral("qty"));
    qtyBox->setValue(wanted);
    m_boxes.clear();
    // place refuses before the confirmation question: no box is shown and the form is not busy.
    QVERIFY(!entry->execComAction(QStringLiteral("place"), nullptr).toBool());
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(!entry->execComAction(QStringLiteral("busy"), nullptr).toBool());
    auto* message = entry->findChild<QLabel*>(QStringLiteral("message"));
    QVERIFY2(message->text().startsWith(error), qPrintable(message->text()));
    QVERIFY(message->styleSheet().contains(vtrade_error()));
    // The quantity is marked invalid and receives focus.
    QVERIFY(qtyBox->property("invalid").toBool());
    QCOMPARE(entry->focusWidget(), qtyBox);
    // Backspace edits the quantity, and both the message and the mark clear at once.
    QTest::keyClick(qtyBox, Qt::Key_Backspace);
    QVERIFY(message->text().isEmpty());
    QVERIFY(!qtyBox->property("invalid").toBool());
}

// 全部, 1/2 and 1/3 of what can be bought or sold, in whole lots; the whole holding may be sold
// with its odd lot.
void tst_TradeModule::quickQuantities()
{
    IComponent* entry = ticket(QStringLiteral("600519"));
    QVERIFY(entry);
    auto* qty = entry->findChild<QSpinBox*>(QStringLiteral("qty"));
    auto* available = entry->findChild<QLabel*>(QStringLiteral("available"));
    // price is the ticket's starting price text.
    const double price = entry->findChild<QLineEdit*>(QStringLiteral("price"))->text().toDouble();
    VCacheItem* asset = m_context->cacheMgr()->find(QStringLiteral("@stkasset"));
    const double cash =
        asset->slookup(QStringLiteral("acctid"), {1}, QStringLiteral("t1_avl"), false).toDouble();
    // Cash is account 1's t1_avl from the asset cache, and most counts whole lots: floor(cash /
    // price / 100) x 100. For example, 500000 at 12.34 gives 40518.6 shares, which is 405 lots, so
    // most is 40500.
    const int most = int(std::floor(cash / price / 100)) * 100;
    QVERIFY(most > 300);
    // 可买 shows most with Chinese grouping, for example 40,500.
    QCOMPARE(available->text(),
             QStringLiteral("可买 %1 股").arg(QLocale(QLocale::Chinese, QLocale::China).toString(most)));
    const struct
    {
        const char* button;
        int divisor;
    } shares[] = {{"qtyAll", 1}, {"qtyHalf", 2}, {"qtyThird", 3}};
    // Each button sets its share rounded down to whole lots; with most at 40500, 全部 gives 40500,
    // 1/2 gives 20200 and 1/3 gives 13500.
    for (const auto& share : shares) {
        QTest::mouseClick(entry->findChild<QToolButton*>(QLatin1String(share.button)), Qt::LeftButton);
        QCOMPARE(qty->value(), most / share.divisor / 100 * 100);
    }

    const QPair<QString, double> held = sellableHolding();
    entry->findChild<QRadioButton*>(QStringLiteral("sell"))->setChecked(true);
    typeStock(entry, held.first);
    QTRY_VERIFY(available->text().startsWith(QStringLiteral("可卖")));
    // When selling, 全部 takes the whole sellable quantity, odd lot included (1250 stays 1250),
    // while 1/3 is rounded down to lots (1250 / 3 = 416, giving 400).
    QTest::mouseClick(entry->findChild<QToolButton*>(QStringLiteral("qtyAll")), Qt::LeftButton);
    QCOMPARE(qty->value(), int(held.second));
    QTest::mouseClick(entry->findChild<QToolButton*>(QStringLiteral("qtyThird")), Qt::LeftButton);
    QCOMPARE(qty->value(), int(held.second) / 3 / 100 * 100);
}

// 可卖 follows the holdings cache while the form is open: a sale placed elsewhere lowers it.
void tst_TradeModule::sellableFollowsHoldings()
{
    const QPair<QString, double> held = sellableHolding();
    QVERIFY(!held.first.isEmpty());
    IComponent* entry = ticket(held.first, true);
    QVERIFY(entry);
    auto* available = entry->findChild<QLabel*>(QStringLiteral("available"));
    const QLocale cn(QLocale::Chinese, QLocale::China);
    // The sellable quantity is shown with no decimals and with Chinese grouping.
    QTRY_COMPARE(available->text(), QStringLiteral("可卖 %1 股").arg(cn.toString(held.second, 'f', 0)));

    // Another window sells 100 at the limit-up price, where it stays in the book.
    VCacheItem* stk = m_context->cacheMgr()->find(QStringLiteral("@stk"));
    const QString stkid =
        stk->slookup(QStringLiteral("stkcode"), {held.first}, QStringLiteral("stkid"), false).toString();
    const QString market =
        stk->slookup(QStringLiteral("stkcode"), {held.first}, QStringLiteral("market"), false).toString();
    VQuotData quot;
    QVERIFY(m_context->getQuot(market.at(0).toLatin1(), held.first, &quot));
    VDataset order;
    order.setBusiness(true);
    order.setLbm(QStringLiteral("600831"));
    const QList<QPair<QString, QVariant>> params = {{QStringLiteral("acctid"), 1},
                                                    {QStringLiteral("stkid"), stkid},
                                                    {QStringLiteral("bsflag"), QStringLiteral("S")},
                                                    {QStringLiteral("orderprice"), quot.upLimit},
                                                    {QStringLiteral("orderqty"), 100.0}};
    // Here String values are declared as strings and everything else, acctid and quantity
    // included, as floats of width 32.
    for (const auto& p : params) {
        order.addParam(p.first, p.first, p.second.type() == QVariant::String ? vd::dtString : vd::dtFloat,
                       32);
        order.setParamValue(p.first, p.second);
    }
    // A zero return code means the server took the order; the form's 可卖 must then fall by 100, for
    // example from 1,250 to 1,150.
    QVERIFY(m_context->execBiz(order, false, false, vd::ctTrade));
    QCOMPARE(order.returnCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(
        available->text(), QStringLiteral("可卖 %1 股").arg(cn.toString(held.second - 100, 'f', 0)), 10000);
}

// The commands hot keys are bound to: the side chosen and the code field ready for typing.
void tst_TradeModule::hotKeyCommands()
{
    IComponent* entry = create(QStringLiteral("trade.entry"));
    // The window is made active so that focus changes show up in focusWidget.
    QApplication::setActiveWindow(entry);
    auto* stock = entry->findChild<VStockEdit*>(QStringLiteral("stock"));
    // sell and buy check their side, relabel the place button and move focus to the code field
    // from wherever it was; the focus is put on qty first to show the move.
    QVERIFY(entry->execComAction(QStringLiteral("sell"), nullptr).toBool());
    QVERIFY(entry->findChild<QRadioButton*>(QStringLiteral("sell"))->isChecked());
    QCOMPARE(entry->focusWidget(), stock);
    QCOMPARE(entry->findChild<QPushButton*>(QStringLiteral("place"))->text(), QStringLiteral("卖出下单"));
    entry->findChild<QSpinBox*>(QStringLiteral("qty"))->setFocus();
    QVERIFY(entry->execComAction(QStringLiteral("buy"), nullptr).toBool());
    QVERIFY(entry->findChild<QRadioButton*>(QStringLiteral("buy"))->isChecked());
    QCOMPARE(entry->focusWidget(), stock);
    entry->findChild<QSpinBox*>(QStringLiteral("qty"))->setFocus();
    // focus only moves focus, so buy, the side chosen before, stays checked.
    QVERIFY(entry->execComAction(QStringLiteral("focus"), nullptr).toBool());
    QVERIFY(entry->findChild<QRadioButton*>(QStringLiteral("buy"))->isChecked());
    QCOMPARE(entry->focusWidget(), stock);
}

// The futures ticket: contract, 开仓/平仓, 多/空, the margin the order needs; checked before the
// question, placed as a futures order.
void tst_TradeModule::futuresTicket()
{
    VCacheItem* hold = m_context->cacheMgr()->find(QStringLiteral("@fthold"));
    QVariantMap position;
    // The last account-4 long position in the snapshot is used; its convertunit, marginrate and
    // avlqty give the expected figures.
    for (const QVariant& r : hold->snapshot({})) {
        const QVariantMap row = r.toMap();
        if (row.value(QStringLiteral("acctid")).toInt() == 4 &&
            row.value(QStringLiteral("direction")).toString() == QLatin1String("B"))
            position = row;
    }
    QVERIFY(!position.isEmpty());
    const QString code = position.value(QStringLiteral("stkcode")).toString();
    const double closable = position.value(QStringLiteral("avlqty")).toDouble();
    IComponent* entry = create(QStringLiteral("trade.ftentry"));
    QVERIFY(entry);
    auto* account = entry->findChild<QComboBox*>(QStringLiteral("account"));
    QTRY_VERIFY(account->count() > 0);
    // The futures entry is a separate component, trade.ftentry, with account 4 picked by its item
    // data.
    account->setCurrentIndex(account->findData(4));
    auto* contract = entry->findChild<VStockEdit*>(QStringLiteral("contract"));
    contract->setFocus();
    // Contract codes are found whatever the case typed.
    QTest::keyClicks(contract, code.toLower());
    QTRY_VERIFY(contract->stockCount() > 0);
    QCOMPARE(contract->stockAt(0).code, code);
    QTest::keyClick(contract, Qt::Key_Return);
    QTRY_COMPARE(contract->stockCode(), code);
    auto* price = entry->findChild<QLineEdit*>(QStringLiteral("price"));
    QTRY_VERIFY_WITH_TIMEOUT(!price->text().isEmpty(), 10000);
    // Once the contract is accepted and the price filled in, focus is on the price.
    QCOMPARE(entry->focusWidget(), price);
    auto* qty = entry->findChild<QSpinBox*>(QStringLiteral("qty"));
    qty->setValue(2);
    // The margin: price x lots x multiplier x margin rate, as the contract says.
    const double multiplier = position.value(QStringLiteral("convertunit")).toDouble();
    const double rate = position.value(QStringLiteral("marginrate")).toDouble();
    QVERIFY(multiplier > 1 && rate > 0);
    // margin answers price x 2 x multiplier x rate; for example, 3500 x 2 x 10 x 0.1 gives 7000.
    QTRY_COMPARE(entry->execComAction(QStringLiteral("margin"), nullptr).toDouble(),
                 price->text().toDouble() * 2 * multiplier * rate);
    QVERIFY(!entry->findChild<QLabel*>(QStringLiteral("margin"))->text().startsWith(QLatin1String("--")));

    m_boxes.clear();
    auto* message = entry->findChild<QLabel*>(QStringLiteral("message"));
    // Closing shows 可平 with the position's avlqty; one lot more than that is refused before the
    // question.
    entry->findChild<QRadioButton*>(QStringLiteral("close"))->setChecked(true);
    QTRY_COMPARE(entry->findChild<QLabel*>(QStringLiteral("available"))->text(),
                 QStringLiteral("可平 %1 手").arg(closable));
    qty->setValue(int(closable) + 1);
    QVERIFY(!entry->execComAction(QStringLiteral("place"), nullptr).toBool());
    QVERIFY(message->text().startsWith(QStringLiteral("可平数量不足")));
    entry->findChild<QRadioButton*>(QStringLiteral("open"))->setChecked(true);
    // Opening 500 lots is refused for lack of cash, and neither refusal asked anything.
    qty->setValue(500);
    QVERIFY(!entry->execComAction(QStringLiteral("place"), nullptr).toBool());
    QVERIFY2(message->text().startsWith(QStringLiteral("可用资金不足")), qPrintable(message->text()));
    QVERIFY(m_boxes.isEmpty());

    // One lot opened long at the limit-down price: asked with its margin, then placed.
    VQuotData quot;
    QVERIFY(m_context->getQuot(position.value(QStringLiteral("market")).toString().at(0).toLatin1(), code,
                               &quot));
    // At the limit-down price, opening one lot long is asked once; the question starts with 开仓多
    // and the code and names the margin.
    price->setText(QString::number(quot.downLimit, 'f', 2));
    qty->setValue(1);
    QVERIFY(entry->execComAction(QStringLiteral("place"), nullptr).toBool());
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes.first().startsWith(QStringLiteral("开仓多 %1").arg(code)));
    QVERIFY(m_boxes.first().contains(QStringLiteral("保证金 ")));
    QTRY_VERIFY_WITH_TIMEOUT(message->text().startsWith(QStringLiteral("委托成功")), 10000);
    const QString ordersno = message->text().section(QLatin1Char(' '), -1);
    VCacheItem* orders = m_context->cacheMgr()->find(QStringLiteral("@order"));
    // The cached order's bsflag must read 1U, while the orders table shows it in words; here
    // ordersno is compared as an int.
    QTRY_COMPARE_WITH_TIMEOUT(
        orders->slookup(QStringLiteral("ordersno"), {ordersno.toInt()}, QStringLiteral("bsflag"), false)
            .toString(),
        QStringLiteral("1U"), 10000);
    // The orders table names the futures side in words.
    IComponent* orderView = create(QStringLiteral("trade.order"));
    int row = -1;
    // row is assigned inside the wait condition, so the last successful lookup is kept for the
    // check below.
    QTRY_VERIFY_WITH_TIMEOUT((row = findRow(orderView, QStringLiteral("ordersno"), ordersno.toInt())) >= 0,
                             10000);
    QCOMPARE(text(orderView, row, QStringLiteral("bsflag")), QStringLiteral("买入开仓"));
}

// With the server gone the ticket is disabled and says why, the quote greys and says it is
// stale; both come back with the server.
void tst_TradeModule::offlineDisablesTicket()
{
    // The push feed must already exist from earlier tests.
    VPushFeed* feed = VPushFeed::existing();
    QVERIFY(feed);
    // Both the feed and the session keeper retry every 100 ms, so reconnecting and logging in
    // again can happen within the waits below.
    feed->setRetryInterval(100);
    static_cast<VDispatcher*>(m_context)->sessionKeeper()->setRetryInterval(100);
    QTRY_VERIFY_WITH_TIMEOUT(feed->isUp(), 20000);
    IComponent* entry = ticket(QStringLiteral("600036"));
    QVERIFY(entry);
    IComponent* quote = create(QStringLiteral("trade.quote"));
    // The quote panel is linked to the ticket and follows its code.
    QVERIFY(m_context->comMgr()->connectComponents(entry, quote) >= 1);
    typeStock(entry, QStringLiteral("600036"));
    QTRY_VERIFY(quote->execComAction(QStringLiteral("last"), nullptr).toString().toDouble() > 0);
    IComponent* holdings = create(QStringLiteral("trade.hold"));
    VTableView* holdTable = holdings->findChild<VTableView*>(QStringLiteral("table"));
    QTRY_VERIFY(holdTable->model()->rowCount() > 0);
    const int lastColumn = holdTable->tableModel()->colIndexByFieldName(QStringLiteral("lastprice"));
    const int codeColumn = holdTable->tableModel()->colIndexByFieldName(QStringLiteral("stkcode"));
    // Foreground of row 0 in a given column; the muted colour is the palette's disabled text
    // colour.
    auto foreground = [holdTable](int column) {
        return holdTable->model()->data(holdTable->model()->index(0, column), Qt::ForegroundRole);
    };
    const QColor muted = holdTable->palette().color(QPalette::Disabled, QPalette::Text);
    // Before the outage, the holdings are not stale and the last price is not muted.
    QVERIFY(!holdings->execComAction(QStringLiteral("stale"), nullptr).toBool());
    QVERIFY(foreground(lastColumn) != QVariant(muted));
    auto* offline = entry->findChild<QLabel*>(QStringLiteral("offline"));
    auto* place = entry->findChild<QPushButton*>(QStringLiteral("place"));
    auto* stale = quote->findChild<QLabel*>(QStringLiteral("stale"));
    QVERIFY(!offline->isVisibleTo(entry));
    QVERIFY(place->isEnabled());

    VServer& server = m_fixture->server();
    // The restart options are read before the stop: the same port, the directory of the store file
    // and the demo password.
    VServerOptions again;
    again.port = server.port();
    again.dataDir = QFileInfo(server.storePath()).absolutePath();
    again.demoPassword = ClientFixture::demoPassword();
    server.stop();
    // After the stop, the offline label must appear within 20 seconds; place is then disabled and
    // refused, and the quote is stale with its last label disabled.
    QTRY_VERIFY_WITH_TIMEOUT(offline->isVisibleTo(entry), 20000);
    QVERIFY(offline->text().contains(QStringLiteral("连接已断开")));
    QVERIFY(!place->isEnabled());
    QVERIFY(!entry->execComAction(QStringLiteral("place"), nullptr).toBool());
    QVERIFY(quote->execComAction(QStringLiteral("stale"), nullptr).toBool());
    QVERIFY(stale->isVisibleTo(quote));
    QVERIFY2(stale->text().startsWith(QStringLiteral("行情已过期,最后更新于 ")), qPrintable(stale->text()));
    QVERIFY(!quote->findChild<QLabel*>(QStringLiteral("last"))->isEnabled());
    // The holdings grey what moves with the quotes and say since when it stands still.
    QTRY_VERIFY(holdings->execComAction(QStringLiteral("stale"), nullptr).toBool());
    QVERIFY(holdings->findChild<QLabel*>(QStringLiteral("stale"))->text().contains(QStringLiteral("停在")));
    // Only the last price column is muted; the code column keeps its colour.
    QCOMPARE(foreground(lastColumn), QVariant(muted));
    QVERIFY(foreground(codeColumn) != QVariant(muted));

    // The server restarts on the same port, and its error string is printed if the start fails.
    QVERIFY2(server.start(again), qPrintable(server.errorString()));
    // The next request meets a server that no longer knows the session: the client logs in again.
    VDataset time;
    time.setBusiness(true);
    time.setLbm(QStringLiteral("600816"));
    // The call's result is not checked; it is made only to send a request.
    m_context->execBiz(time, false, false, vd::ctTrade);
    // The session gets up to 30 seconds to return, and then the ticket, the quote and the holdings
    // must all leave their offline states.
    QTRY_VERIFY_WITH_TIMEOUT(!offline->isVisibleTo(entry), 30000);
    QVERIFY(place->isEnabled());
    QTRY_VERIFY(!stale->isVisibleTo(quote));
    QVERIFY(!quote->execComAction(QStringLiteral("stale"), nullptr).toBool());
    QTRY_VERIFY(!holdings->execComAction(QStringLiteral("stale"), nullptr).toBool());
    QVERIFY(foreground(lastColumn) != QVariant(muted));
}

// Style changes of the quote panel's labels.
class LabelChanges : public QObject
{
public:
    // Filters are installed only on the labels present at construction, so labels added later are
    // not counted.
    explicit LabelChanges(QWidget* panel)
    {
        for (QLabel* label : panel->findChildren<QLabel*>())
            label->installEventFilter(this);
    }
    // Counts StyleChange events and returns false, so each label still handles the event itself.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::StyleChange)
            ++changes;
        return false;
    }
    // Number of StyleChange events seen across all the watched labels.
    int changes = 0;
};

// The panel reads the quote again on its timer: an unchanged quote restyles no label
// (a style sheet set again polishes the label anew and repaints it whole).
void tst_TradeModule::quoteShownAgainTouchesNoLabel()
{
    IComponent* entry = ticket(QStringLiteral("600036"));
    QVERIFY(entry);
    IComponent* quote = create(QStringLiteral("trade.quote"));
    QVERIFY(m_context->comMgr()->connectComponents(entry, quote) >= 1);
    typeStock(entry, QStringLiteral("600036"));
    QTRY_VERIFY(quote->execComAction(QStringLiteral("last"), nullptr).toString().toDouble() > 0);
    // last is the shown last price before the counted polls.
    const QString last = quote->execComAction(QStringLiteral("last"), nullptr).toString();
    // doPoll is invoked once before the counter exists, so a restyle from that poll is not
    // counted; the two later polls must restyle nothing.
    QVERIFY(QMetaObject::invokeMethod(quote, "doPoll"));
    LabelChanges changes(quote);
    QVERIFY(QMetaObject::invokeMethod(quote, "doPoll"));
    QVERIFY(QMetaObject::invokeMethod(quote, "doPoll"));
    // Pending events are processed so that any queued style change reaches the filter before the
    // count is read.
    QCoreApplication::processEvents();
    QCOMPARE(quote->execComAction(QStringLiteral("last"), nullptr).toString(), last);
    QCOMPARE(changes.changes, 0);
}

// QTEST_MAIN supplies main with a QApplication, which the widgets need; the moc include compiles
// the meta-object code for the class defined in this file.
QTEST_MAIN(tst_TradeModule)
#include "tst_trademodule.moc"
