#include "app/vframework.h"
#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "clientfixture.h"
#include "clienthost.h"
#include "components/icomponent.h"
#include "components/vdockpane.h"
#include "data/vdataset.h"
#include "datawidgets/vstockedit.h"
#include "datawidgets/vtablemodel.h"
#include "loginform.h"
#include "mainwindow.h"
#include "quot/vquotmgr.h"
#include "style/vstylemgr.h"
#include "ui/vsysoptionpanels.h"
#include "widgets/vmsgdlg.h"
#include "workbenchfixture.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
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
    void hotKeys();
    void lossBoxClosesOnRecovery();
    void settingsSurviveRestart();

private:
    // Logs in through the login window, as a user does.
    void logIn();
    // Ends the client as its exit does and starts it again over the same local data.
    void restartClient();
    QTableView* ordersTable() const;
    // The orders table's columns in display order, each "field=width".
    QStringList columns() const;
    // Selects the row showing this order number in the orders table.
    bool selectOrder(qint64 ordersno);
    IComponent* component(const QString& comId) const;
    // The rows of a cache whose fields equal the given values.
    static QVariantList cacheRows(const QString& cache, const QVariantMap& match);
    // Whether a component's table shows a row with this text in some column.
    static bool tableShows(IComponent* component, const QString& text);
    // Types an order into order entry and places it; answers the new order's number.
    qint64 placeOrder(const QString& code, double price, int qty);

    WorkbenchFixture m_bench;
};

void tst_GuiFlow::initTestCase()
{
    QVERIFY(m_bench.start(2000));
}

void tst_GuiFlow::cleanupTestCase()
{
    m_bench.stop();
}

IComponent* tst_GuiFlow::component(const QString& comId) const
{
    return m_bench.host()->mainWindow()->component(comId);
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

void tst_GuiFlow::logIn()
{
    QVERIFY(m_bench.logIn());
    QVERIFY(m_bench.host()->mainWindow()->isVisible());
    QVERIFY(m_bench.cachesLoaded({"@stk", "@order", "@acct"}));
}

void tst_GuiFlow::restartClient()
{
    m_bench.stopClient();
    QVERIFY(m_bench.startClient());
}

QTableView* tst_GuiFlow::ordersTable() const
{
    IComponent* orders = component(QStringLiteral("trade.order"));
    return orders ? orders->findChild<QTableView*>(QStringLiteral("table")) : nullptr;
}

QStringList tst_GuiFlow::columns() const
{
    QTableView* table = ordersTable();
    QStringList list;
    if (!table)
        return list;
    const QHeaderView* header = table->horizontalHeader();
    // The last section stretches to the view: its width is the window's, not the user's.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical))
            continue;
        const QString field =
            table->model()->headerData(logical, Qt::Horizontal, VTableModel::FieldNameRole).toString();
        list << (visual == header->count() - 1
                     ? field
                     : QStringLiteral("%1=%2").arg(field).arg(header->sectionSize(logical)));
    }
    return list;
}

bool tst_GuiFlow::selectOrder(qint64 ordersno)
{
    QTableView* table = ordersTable();
    QAbstractItemModel* model = table ? table->model() : nullptr;
    if (!model)
        return false;
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            if (model->index(r, c).data().toString() != QString::number(ordersno))
                continue;
            table->scrollTo(model->index(r, 0));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualRect(model->index(r, 0)).center());
            return table->currentIndex().row() == r;
        }
    }
    return false;
}

void tst_GuiFlow::traderSession()
{
    logIn();

    // The default workbench: the trade components placed, the caches loaded.
    for (const char* comId : {"trade.entry", "trade.order", "trade.match", "trade.hold"})
        QVERIFY2(component(QLatin1String(comId)), comId);
    VCacheMgr* caches = m_bench.context()->cacheMgr();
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
    QVERIFY(m_bench.context()->getQuot('1', code, &quot));
    const qint64 bought = placeOrder(code, quot.upLimit, 300);
    QVERIFY(bought > 0);
    QTRY_VERIFY_WITH_TIMEOUT(tableShows(component(QStringLiteral("trade.order")), QString::number(bought)),
                             10000);
    for (int tick = 0; tick < 3; ++tick)
        m_bench.server().simulateTick();
    QTRY_VERIFY_WITH_TIMEOUT(tableShows(component(QStringLiteral("trade.match")), QString::number(bought)),
                             20000);
    // The market simulation trades these accounts too: the holding moves, and settles where the
    // server has it.
    const auto serverHoldQty = [&]() {
        VDataset ds;
        ds.setBusiness(true);
        ds.setLbm(QStringLiteral("600814"));
        double qty = 0;
        if (!m_bench.context()->execBiz(ds, false, false, vd::ctTrade) || ds.returnCode() != 0)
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
    QVERIFY(m_bench.host()->mainWindow()->switchStyle(QStringLiteral("dark")));
    QCOMPARE(m_bench.context()->styleMgr()->currentStyleName(), QStringLiteral("dark"));
    QSignalSpy loggedOut(m_bench.host(), &ClientHost::loggedOut);
    m_bench.host()->logout();
    QCOMPARE(loggedOut.count(), 1);
    QVERIFY(m_bench.host()->loginForm()->isVisible());
    QVERIFY(!m_bench.host()->mainWindow()->isVisible());
    QVERIFY(m_bench.host()->mainWindow()->panes().isEmpty());
}

// F1-F4 on the menu that names them; changed on the 键盘操作 page, in force at once; F3 cancels the
// selected order, F4 brings the orders back.
void tst_GuiFlow::hotKeys()
{
    logIn();
    MainWindow* main = m_bench.host()->mainWindow();
    auto* tradeMenu = main->findChild<QMenu*>(QStringLiteral("menu-trade"));
    QVERIFY(tradeMenu);
    const QList<QPair<QString, int>> defaults{
        {"buy", Qt::Key_F1}, {"sell", Qt::Key_F2}, {"cancel", Qt::Key_F3}, {"orders", Qt::Key_F4}};
    for (const auto& key : defaults) {
        QAction* action = main->hotKeyAction(key.first);
        QVERIFY2(action && tradeMenu->actions().contains(action), qPrintable(key.first));
        QCOMPARE(action->shortcut(), QKeySequence(key.second));
    }
    main->activateWindow();
    QApplication::setActiveWindow(main);
    QTRY_VERIFY(main->isActiveWindow());

    // F4: the orders pane, closed, comes back.
    auto* ordersPane = qobject_cast<VDockPane*>(component(QStringLiteral("trade.order"))->parentWidget());
    QVERIFY(ordersPane);
    ordersPane->close();
    QVERIFY(ordersPane->isHidden());
    QTest::keyClick(main, Qt::Key_F4);
    QTRY_VERIFY(!ordersPane->isHidden());

    // F3: the selected open order is cancelled.
    VQuotData quot;
    QVERIFY(m_bench.context()->getQuot('1', QStringLiteral("600036"), &quot));
    const qint64 open = placeOrder(QStringLiteral("600036"), quot.downLimit, 100);
    QVERIFY(open > 0);
    QTRY_VERIFY_WITH_TIMEOUT(tableShows(component(QStringLiteral("trade.order")), QString::number(open)),
                             10000);
    QVERIFY(selectOrder(open));
    QTest::keyClick(main, Qt::Key_F3);
    QTRY_COMPARE_WITH_TIMEOUT(cacheRows(QStringLiteral("@order"), {{QStringLiteral("ordersno"), open}})
                                  .value(0)
                                  .toMap()
                                  .value(QStringLiteral("cancelqty"))
                                  .toInt(),
                              100, 20000);

    // Another key for 买入 takes at once; one key for two commands is refused.
    QList<VMsgDlg::Request> boxes;
    VMsgDlg::setHook([&](const VMsgDlg::Request& r) {
        boxes << r;
        return true;
    });
    VKeyOptionPanel panel;
    panel.loadOption();
    QCOMPARE(panel.hotKeyEdit(QStringLiteral("sell"))->keySequence(), QKeySequence(Qt::Key_F2));
    panel.hotKeyEdit(QStringLiteral("buy"))->setKeySequence(QKeySequence(Qt::Key_F6));
    QVERIFY(panel.saveOption());
    QCOMPARE(main->hotKeyAction(QStringLiteral("buy"))->shortcut(), QKeySequence(Qt::Key_F6));
    panel.hotKeyEdit(QStringLiteral("sell"))->setKeySequence(QKeySequence(Qt::Key_F6));
    QVERIFY(!panel.saveOption());
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(main->hotKeyAction(QStringLiteral("sell"))->shortcut(), QKeySequence(Qt::Key_F2));
    VMsgDlg::clearHook();
}

// The server goes away and comes back: the box about the loss goes with it, and the clock that
// stood still while the server was away runs again.
void tst_GuiFlow::lossBoxClosesOnRecovery()
{
    MainWindow* main = m_bench.host()->mainWindow();
    QVERIFY(main->isWorkbenchOpen());
    auto* clock = main->findChild<QLabel*>(QStringLiteral("status-time"));
    // A real box, as a user gets it.
    VMsgDlg::setNonInteractive(false);
    const quint16 port = m_bench.server().port();
    m_bench.server().stop();
    QTRY_VERIFY_WITH_TIMEOUT(main->connectionLost(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(main->lossBox() != nullptr, 10000);
    QVERIFY(clock->text().endsWith(QStringLiteral("(未同步)")));

    VServerOptions options;
    options.dataDir = m_bench.serverDir();
    options.port = port;
    options.demoPassword = ClientFixture::demoPassword();
    QVERIFY2(m_bench.server().start(options), qPrintable(m_bench.server().errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(!main->connectionLost(), 60000);
    // Logged in again with the caches current: no box about a loss is left, none came late.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_bench.context()->cacheMgr()->find(QStringLiteral("@order"))->cacheState() == cacheNormal, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!main->connectionLost() && !main->lossBox(), 10000);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<VMsgDlg*>(w);
        if (!box || !box->isVisible())
            continue;
        for (const QLabel* label : box->findChildren<QLabel*>())
            QVERIFY2(!label->text().contains(QStringLiteral("连接已断开")), qPrintable(label->text()));
    }
    QTRY_VERIFY(!clock->text().contains(QStringLiteral("未同步")));
    VMsgDlg::setNonInteractive(true);
}

// The skin chosen from the menu or on the options page, the order and widths of the columns and
// the hot keys come back after the program ends and starts again.
void tst_GuiFlow::settingsSurviveRestart()
{
    MainWindow* main = m_bench.host()->mainWindow();
    QVERIFY(main->isWorkbenchOpen());
    auto* styleMenu = main->findChild<QMenu*>(QStringLiteral("menu-style"));
    QVERIFY(styleMenu);
    const auto styleAction = [&](const char* name) {
        return styleMenu->findChild<QAction*>(QStringLiteral("action-style-%1").arg(QLatin1String(name)));
    };
    // From the menu to the first skin, then on the options page to the dark one.
    emit styleMenu->aboutToShow();
    QVERIFY(styleAction("default"));
    styleAction("default")->trigger();
    QCOMPARE(m_bench.context()->styleMgr()->currentStyleName(), QStringLiteral("default"));
    {
        VSkinOptionPanel skins;
        skins.loadOption();
        for (int i = 0; i < skins.styleList()->count(); ++i) {
            if (skins.styleList()->item(i)->data(Qt::UserRole).toString() == QLatin1String("dark"))
                skins.styleList()->setCurrentRow(i);
        }
        QVERIFY(skins.saveOption());
    }
    QCOMPARE(m_bench.context()->styleMgr()->currentStyleName(), QStringLiteral("dark"));
    // The menu marks the skin now in use, without being opened again.
    QTRY_VERIFY(styleAction("dark") && styleAction("dark")->isChecked());

    // The user drags the third column to the front and widens the first one by its handle.
    QTableView* table = ordersTable();
    QVERIFY(table);
    QHeaderView* header = table->horizontalHeader();
    header->moveSection(2, 0);
    const int first = header->logicalIndex(0);
    const int widthBefore = header->sectionSize(first);
    const int edge = header->sectionViewportPosition(first) + header->sectionSize(first) - 1;
    const QPoint from(edge, header->height() / 2);
    const QPoint to(edge + 37, header->height() / 2);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, to, header->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &move);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, to);
    const QStringList arranged = columns();
    QVERIFY(arranged.size() > 3);
    QVERIFY2(arranged.first().endsWith(QStringLiteral("=%1").arg(widthBefore + 37)),
             qPrintable(arranged.join(QLatin1Char(' '))));

    // The program ends (no logout) and starts again.
    restartClient();
    QCOMPARE(m_bench.context()->styleMgr()->currentStyleName(), QStringLiteral("dark"));
    logIn();
    QTRY_COMPARE(columns(), arranged);
    QCOMPARE(m_bench.host()->mainWindow()->hotKeyAction(QStringLiteral("buy"))->shortcut(),
             QKeySequence(Qt::Key_F6));

    // Back to the first skin from the menu: that lasts too.
    styleMenu = m_bench.host()->mainWindow()->findChild<QMenu*>(QStringLiteral("menu-style"));
    emit styleMenu->aboutToShow();
    styleAction("default")->trigger();
    restartClient();
    QCOMPARE(m_bench.context()->styleMgr()->currentStyleName(), QStringLiteral("default"));
}

QTEST_MAIN(tst_GuiFlow)
#include "tst_guiflow.moc"
