#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "clientfixture.h"
#include "clienthost.h"
#include "components/icomponent.h"
#include "framework/vframework.h"
#include "loginform.h"
#include "mainwindow.h"
#include "ui/vstylemgr.h"
#include "vdataset.h"
#include "vquotmgr.h"
#include "vstockedit.h"
#include "widgets/vdockpane.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QtTest>

// A trader's session through the real windows against a back-end in this process: log in through
// the login window, buy through order entry by typing into it, watch the order, its match and the
// holding change in the workbench, cancel a second order, switch the skin, log out.
class tst_GuiFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void traderSession();

private:
    IComponent* component(const QString& comId) const;
    // The rows of a cache whose fields equal the given values.
    static QVariantList cacheRows(const QString& cache, const QVariantMap& match);
    // Whether a component's table shows a row with this text in some column.
    static bool tableShows(IComponent* component, const QString& text);
    // Types an order into order entry and places it; answers the new order's number.
    qint64 placeOrder(const QString& code, double price, int qty);

    QTemporaryDir m_home;
    QTemporaryDir m_serverDir;
    VServer m_server;
    VContext* m_context = nullptr;
    ClientHost* m_host = nullptr;
};

void tst_GuiFlow::initTestCase()
{
    QVERIFY(ClientFixture::startDemoServer(&m_server, m_serverDir.path(), 2000));
    qputenv("VFRAME_HOME", m_home.path().toUtf8());
    m_context = LoadFrameWork();
    QVERIFY(m_context);
    m_host = new ClientHost(m_context, {InitFrameWork, RunFrameWork, StopFrameWork});
    m_host->start();
}

void tst_GuiFlow::cleanupTestCase()
{
    delete m_host;
    UnloadFrameWork();
    m_server.stop();
}

IComponent* tst_GuiFlow::component(const QString& comId) const
{
    return m_host->mainWindow()->component(comId);
}

QVariantList tst_GuiFlow::cacheRows(const QString& cache, const QVariantMap& match)
{
    VCacheItem* item = vContext()->cacheMgr()->find(cache);
    QVariantList rows;
    for (const QVariant& r : item ? item->snapshot({}) : QVariantList()) {
        const QVariantMap row = r.toMap();
        bool all = true;
        for (auto it = match.cbegin(); all && it != match.cend(); ++it)
            all = row.value(it.key()).toString() == it.value().toString();
        if (all)
            rows << row;
    }
    return rows;
}

bool tst_GuiFlow::tableShows(IComponent* component, const QString& text)
{
    auto* table = component ? component->findChild<QTableView*>(QStringLiteral("table")) : nullptr;
    QAbstractItemModel* model = table ? table->model() : nullptr;
    if (!model)
        return false;
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            if (model->index(r, c).data().toString() == text)
                return true;
        }
    }
    return false;
}

qint64 tst_GuiFlow::placeOrder(const QString& code, double price, int qty)
{
    IComponent* entry = component(QStringLiteral("trade.entry"));
    auto* stock = entry->findChild<VStockEdit*>(QStringLiteral("stock"));
    auto* priceBox = entry->findChild<QLineEdit*>(QStringLiteral("price"));
    auto* qtyBox = entry->findChild<QSpinBox*>(QStringLiteral("qty"));
    auto* place = entry->findChild<QPushButton*>(QStringLiteral("place"));
    if (!stock || !priceBox || !qtyBox || !place) {
        qWarning("order entry is missing a field");
        return 0;
    }
    const QVariantList before = cacheRows(QStringLiteral("@order"), {{QStringLiteral("stkcode"), code}});

    // The code typed, the first suggestion taken with Enter: the price comes from the quote.
    stock->setFocus();
    stock->clear();
    QTest::keyClicks(stock, code);
    QTest::keyClick(stock, Qt::Key_Return);
    if (!QTest::qWaitFor([&]() { return !priceBox->text().isEmpty(); }, 10000)) {
        qWarning("no price for %s", qPrintable(code));
        return 0;
    }
    priceBox->setFocus();
    priceBox->selectAll();
    const QString priceText = QString::number(price, 'f', 2);
    QTest::keyClicks(priceBox, priceText);
    qtyBox->setFocus();
    qtyBox->selectAll();
    QTest::keyClicks(qtyBox, QString::number(qty));
    QTest::keyClick(qtyBox, Qt::Key_Tab);
    if (priceBox->text() != priceText || qtyBox->value() != qty) {
        qWarning("typed %f x %d, the form holds %s x %d", price, qty, qPrintable(priceBox->text()),
                 qtyBox->value());
        return 0;
    }
    // The confirmation box answers with its default button (OK) in test programs.
    QTest::mouseClick(place, Qt::LeftButton);

    qint64 ordersno = 0;
    // Not found in time leaves ordersno 0, which the caller checks.
    (void)QTest::qWaitFor(
        [&]() {
            const QVariantList now = cacheRows(QStringLiteral("@order"), {{QStringLiteral("stkcode"), code}});
            for (const QVariant& r : now) {
                const QVariantMap row = r.toMap();
                if (!before.contains(r) && row.value(QStringLiteral("orderqty")).toInt() == qty)
                    ordersno = qMax(ordersno, row.value(QStringLiteral("ordersno")).toLongLong());
            }
            return ordersno > 0;
        },
        20000);
    return ordersno;
}

void tst_GuiFlow::traderSession()
{
    // Log in through the login window, as a user does.
    LoginForm* login = m_host->loginForm();
    login->setServerText(QStringLiteral("127.0.0.1:%1").arg(m_server.port()));
    QSignalSpy opened(m_host, &ClientHost::workbenchOpened);
    auto* user = login->findChild<QLineEdit*>(QStringLiteral("login-user"));
    auto* password = login->findChild<QLineEdit*>(QStringLiteral("login-password"));
    user->clear();
    QTest::keyClicks(user, QStringLiteral("1001"));
    QTest::keyClicks(password, ClientFixture::demoPassword());
    QTest::keyClick(password, Qt::Key_Return);
    QVERIFY(opened.count() == 1 || opened.wait(30000));
    QVERIFY(m_host->mainWindow()->isVisible());

    // The default workbench: the trade components placed, the caches loaded.
    for (const char* comId : {"trade.entry", "trade.order", "trade.match", "trade.hold"})
        QVERIFY2(component(QLatin1String(comId)), comId);
    VCacheMgr* caches = m_context->cacheMgr();
    // The security master too: the order entry's code search reads it.
    for (const char* name : {"@stk", "@stkhold", "@order", "@match", "@acct"})
        QTRY_VERIFY_WITH_TIMEOUT(caches->find(QLatin1String(name)) &&
                                     caches->find(QLatin1String(name))->cacheState() == cacheNormal,
                                 30000);
    auto* account =
        component(QStringLiteral("trade.entry"))->findChild<QComboBox*>(QStringLiteral("account"));
    QTRY_VERIFY_WITH_TIMEOUT(account->count() > 0, 20000);
    const QString acctid = account->currentData().toString();
    const QString code = QStringLiteral("600036");
    const auto holdQty = [&]() {
        double qty = 0;
        for (const QVariant& r : cacheRows(QStringLiteral("@stkhold"), {{QStringLiteral("acctid"), acctid},
                                                                        {QStringLiteral("stkcode"), code}}))
            qty += r.toMap().value(QStringLiteral("holdqty")).toDouble();
        return qty;
    };
    const double heldBefore = holdQty();

    // A buy at the limit-up price: the next tick of the market fills it.
    VQuotData quot;
    QVERIFY(m_context->getQuot('1', code, &quot));
    const qint64 bought = placeOrder(code, quot.upLimit, 300);
    QVERIFY(bought > 0);
    QTRY_VERIFY_WITH_TIMEOUT(tableShows(component(QStringLiteral("trade.order")), QString::number(bought)),
                             10000);
    for (int tick = 0; tick < 3; ++tick)
        m_server.simulateTick();
    QTRY_VERIFY_WITH_TIMEOUT(tableShows(component(QStringLiteral("trade.match")), QString::number(bought)),
                             20000);
    // The market simulation trades these accounts too: the holding moves, and settles where the
    // server has it.
    const auto serverHoldQty = [&]() {
        VDataset ds;
        ds.setBusiness(true);
        ds.setLbm(QStringLiteral("600814"));
        double qty = 0;
        if (!m_context->execBiz(ds, false, false, vd::ctTrade) || ds.returnCode() != 0)
            return -1.0;
        for (int r = 0; r < ds.recordCount(); ++r) {
            if (ds.fieldValue(r, ds.fieldIndex(QStringLiteral("acctid"))).toString() == acctid &&
                ds.fieldValue(r, ds.fieldIndex(QStringLiteral("stkcode"))).toString() == code)
                qty += ds.fieldValue(r, ds.fieldIndex(QStringLiteral("holdqty"))).toDouble();
        }
        return qty;
    };
    QTRY_VERIFY_WITH_TIMEOUT(holdQty() != heldBefore, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(holdQty(), serverHoldQty(), 20000);
    QVERIFY(tableShows(component(QStringLiteral("trade.hold")), code));

    // A buy at the limit-down price stays open; cancelled from the orders view.
    const qint64 open = placeOrder(code, quot.downLimit, 100);
    QVERIFY(open > 0);
    IComponent* orders = component(QStringLiteral("trade.order"));
    QTRY_VERIFY_WITH_TIMEOUT(tableShows(orders, QString::number(open)), 10000);
    auto* table = orders->findChild<QTableView*>(QStringLiteral("table"));
    QAbstractItemModel* model = table->model();
    int row = -1;
    for (int r = 0; r < model->rowCount() && row < 0; ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            if (model->index(r, c).data().toString() == QString::number(open))
                row = r;
        }
    }
    QVERIFY(row >= 0);
    table->scrollTo(model->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(model->index(row, 0)).center());
    QCOMPARE(table->currentIndex().row(), row);
    // The button comes alive once the order's row says it can still be cancelled (its status
    // may follow the row itself), as the user sees it.
    auto* cancel = orders->findChild<QPushButton*>(QStringLiteral("cancel"));
    QTRY_VERIFY_WITH_TIMEOUT(cancel->isEnabled(), 10000);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(cacheRows(QStringLiteral("@order"), {{QStringLiteral("ordersno"), open}})
                                  .value(0)
                                  .toMap()
                                  .value(QStringLiteral("cancelqty"))
                                  .toInt(),
                              100, 20000);

    // The dark skin, then back to the login window.
    QVERIFY(m_host->mainWindow()->switchStyle(QStringLiteral("dark")));
    QCOMPARE(m_context->styleMgr()->currentStyleName(), QStringLiteral("dark"));
    QSignalSpy loggedOut(m_host, &ClientHost::loggedOut);
    m_host->logout();
    QCOMPARE(loggedOut.count(), 1);
    QVERIFY(login->isVisible());
    QVERIFY(!m_host->mainWindow()->isVisible());
    QVERIFY(m_host->mainWindow()->panes().isEmpty());
}

QTEST_MAIN(tst_GuiFlow)
#include "tst_guiflow.moc"
