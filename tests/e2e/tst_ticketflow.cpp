/*
 * Drives the ticket component `trade.entry` of the real workbench through keyboard and mouse,
 * against a back-end the fixture starts in this process. initTestCase starts it, logs in, waits
 * for the caches and the account list, and points the fixture's box collector at m_boxes. init
 * then puts the ticket back to buy, quantity 0 and the account whose item data is 1 before each
 * case. Every case tells whether an order went out by comparing the `@order` cache's row count
 * before and after, and whether a question was asked by the size of m_boxes.
 */
#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "components/icomponent.h"
#include "datawidgets/vstockedit.h"
#include "mainwindow.h"
#include "quot/vquotmgr.h"
#include "workbenchfixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

// The order ticket of the real workbench as a trader types into it, against a back-end in this
// process: a price that cannot be sent stays as typed and blocks the order, lot, holding and cash
// are checked before any question, and Enter walks the ticket and places the order.
class tst_TicketFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void priceRefusedInPlace();
    void checkedBeforeConfirmation_data();
    void checkedBeforeConfirmation();
    void enterWalksAndPlaces();

private:
    IComponent* entry() const;
    // Looked up anew on every call, by object name among the ticket component's children; callers
    // use the result without a null check, so each name passed must match a child of that type.
    template <typename T> T* field(const char* name) const
    {
        return entry()->findChild<T*>(QLatin1String(name));
    }
    // The code typed and the first suggestion taken with Enter, as a trader does.
    void typeCode(const QString& code);
    // Counts the rows in the `@order` cache's snapshot; cases take it before acting and compare
    // after to see whether the back-end took an order.
    int orderCount() const;

    WorkbenchFixture m_bench;
    // The fixture appends to this list through collectBoxes; cases expect it empty when a check
    // stops the order and holding one text when the ticket asks its question.
    QStringList m_boxes;
};

void tst_TicketFlow::initTestCase()
{
    QVERIFY(m_bench.start(2000));
    QVERIFY(m_bench.logIn());
    QVERIFY(entry());
    QVERIFY(m_bench.cachesLoaded({"@stk", "@acct", "@stkhold", "@stkasset", "@order"}));
    // The account list fills after login, so init can only select the account with data 1 once
    // this wait is over.
    QTRY_VERIFY_WITH_TIMEOUT(field<QComboBox>("account")->count() > 0, 20000);
    m_bench.collectBoxes(&m_boxes);
}

void tst_TicketFlow::cleanupTestCase()
{
    m_bench.stop();
}

void tst_TicketFlow::init()
{
    m_boxes.clear();
    // The order of the case before has its answer: the ticket takes a new one.
    QTRY_VERIFY_WITH_TIMEOUT(!entry()->execComAction(QStringLiteral("busy"), nullptr).toBool(), 10000);
    field<QRadioButton>("buy")->setChecked(true);
    field<QSpinBox>("qty")->setValue(0);
    auto* account = field<QComboBox>("account");
    // findData returns -1 when no item carries 1, and setCurrentIndex(-1) then leaves no account
    // selected.
    account->setCurrentIndex(account->findData(1));
    // The ticket's window is the active one, as when the trader works in it.
    m_bench.host()->mainWindow()->activateWindow();
    // The focusWidget checks in enterWalksAndPlaces read the main window's focus, so it is made
    // the active window before each case.
    QApplication::setActiveWindow(m_bench.host()->mainWindow());
}

IComponent* tst_TicketFlow::entry() const
{
    return m_bench.host()->mainWindow()->component(QStringLiteral("trade.entry"));
}

void tst_TicketFlow::typeCode(const QString& code)
{
    auto* stock = field<VStockEdit>("stock");
    stock->setFocus();
    stock->selectAll();
    QTest::keyClicks(stock, code);
    // Return takes the first suggestion, so it waits until there is one to take.
    QTRY_VERIFY(stock->stockCount() > 0);
    QTest::keyClick(stock, Qt::Key_Return);
    QTRY_COMPARE(stock->stockCode(), code);
    // The price field is filled once the code is taken; later steps replace or read that text.
    QTRY_VERIFY_WITH_TIMEOUT(!field<QLineEdit>("price")->text().isEmpty(), 10000);
}

int tst_TicketFlow::orderCount() const
{
    return m_bench.context()->cacheMgr()->find(QStringLiteral("@order"))->snapshot({}).size();
}

void tst_TicketFlow::priceRefusedInPlace()
{
    typeCode(QStringLiteral("600036"));
    VQuotData quot;
    QVERIFY(m_bench.context()->getQuot('1', QStringLiteral("600036"), &quot));
    auto* price = field<QLineEdit>("price");
    auto* qty = field<QSpinBox>("qty");
    auto* error = field<QLabel>("priceError");
    const int orders = orderCount();
    // A price past the limit, e.g. upLimit 10.00 gives "10.68"; offStep appends a third decimal to
    // the last price, e.g. 10.25 gives "10.253".
    const QString above = QString::number(quot.upLimit + 0.68, 'f', 2);
    const QString offStep = QString::number(quot.lastPrice, 'f', 2) + QLatin1Char('3');
    for (const QString& typed : {above, offStep}) {
        price->setFocus();
        price->selectAll();
        QTest::keyClicks(price, typed);
        QTest::keyClick(price, Qt::Key_Tab);
        // Leaving the field with Tab must keep the refused text unchanged and show the priceError
        // label.
        QCOMPARE(price->text(), typed);
        QVERIFY(error->isVisible());
        qty->setFocus();
        qty->selectAll();
        QTest::keyClicks(qty, QStringLiteral("100"));
        QTest::mouseClick(field<QPushButton>("place"), Qt::LeftButton);
        // Place must ask no question for a refused price, keep the typed text and repeat the price
        // error in the message label.
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(price->text(), typed);
        QCOMPARE(field<QLabel>("message")->text(), error->text());
    }
    QCOMPARE(orderCount(), orders);
    // Corrected, the order can go.
    price->setFocus();
    price->selectAll();
    // The limit-down price is accepted as it is typed, so the error label hides without leaving
    // the field, and Place then asks exactly one question.
    QTest::keyClicks(price, QString::number(quot.downLimit, 'f', 2));
    QVERIFY(!error->isVisible());
    QTest::mouseClick(field<QPushButton>("place"), Qt::LeftButton);
    QCOMPARE(m_boxes.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(orderCount(), orders + 1, 10000);
}

void tst_TicketFlow::checkedBeforeConfirmation_data()
{
    // Each row gives the side, the quantity typed and the start of the message expected; none of
    // the three may reach the confirmation question.
    QTest::addColumn<bool>("sell");
    QTest::addColumn<QString>("qty");
    QTest::addColumn<QString>("error");
    QTest::newRow("odd lot") << false << "5"
                             << "买入数量须为100股的整数倍";
    QTest::newRow("over the cash") << false << "999900"
                                   << "可用资金不足";
    QTest::newRow("over 可卖") << true << "900000"
                               << "卖出数量超过可卖数量";
}

void tst_TicketFlow::checkedBeforeConfirmation()
{
    QFETCH(bool, sell);
    QFETCH(QString, qty);
    QFETCH(QString, error);
    // init resets to buy, so only the sell row changes the side, and before the code is taken.
    if (sell)
        field<QRadioButton>("sell")->setChecked(true);
    typeCode(QStringLiteral("600036"));
    const int orders = orderCount();
    auto* qtyBox = field<QSpinBox>("qty");
    qtyBox->setFocus();
    qtyBox->selectAll();
    QTest::keyClicks(qtyBox, qty);
    QTest::mouseClick(field<QPushButton>("place"), Qt::LeftButton);
    QVERIFY(m_boxes.isEmpty());
    auto* message = field<QLabel>("message");
    // Only the start of the message is compared; on failure the whole text is printed.
    QVERIFY2(message->text().startsWith(error), qPrintable(message->text()));
    QVERIFY(message->isVisible());
    QCOMPARE(orderCount(), orders);
}

void tst_TicketFlow::enterWalksAndPlaces()
{
    auto* account = field<QComboBox>("account");
    account->setFocus();
    // Enter on each field moves focus to the next one: account to stock, stock to price, price to
    // quantity, and on the quantity it places the order.
    QTest::keyClick(account, Qt::Key_Return);
    auto* stock = field<VStockEdit>("stock");
    QCOMPARE(m_bench.host()->mainWindow()->focusWidget(), stock);
    stock->selectAll();
    QTest::keyClicks(stock, QStringLiteral("600036"));
    QTRY_VERIFY(stock->stockCount() > 0);
    QTest::keyClick(stock, Qt::Key_Return);
    auto* price = field<QLineEdit>("price");
    QCOMPARE(m_bench.host()->mainWindow()->focusWidget(), price);
    QTRY_VERIFY_WITH_TIMEOUT(!price->text().isEmpty(), 10000);
    VQuotData quot;
    QVERIFY(m_bench.context()->getQuot('1', QStringLiteral("600036"), &quot));
    QTest::keyClicks(price, QString::number(quot.downLimit, 'f', 2));
    QTest::keyClick(price, Qt::Key_Return);
    auto* qty = field<QSpinBox>("qty");
    QCOMPARE(m_bench.host()->mainWindow()->focusWidget(), qty);
    QTest::keyClicks(qty, QStringLiteral("200"));
    const int orders = orderCount();
    QTest::keyClick(qty, Qt::Key_Return);
    QCOMPARE(m_boxes.size(), 1);
    // The one question asked names the quantity entered; after it the order count grows by one and
    // the message label shows the success text.
    QVERIFY(m_boxes.first().contains(QStringLiteral("数量 200")));
    QTRY_COMPARE_WITH_TIMEOUT(orderCount(), orders + 1, 10000);
    QTRY_VERIFY(field<QLabel>("message")->text().startsWith(QStringLiteral("委托成功")));
}

QTEST_MAIN(tst_TicketFlow)
#include "tst_ticketflow.moc"
