#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "components/icomponent.h"
#include "data/vdataset.h"
#include "datawidgets/vtablemodel.h"
#include "datawidgets/vtableview.h"
#include "mainwindow.h"
#include "quot/vquotmgr.h"
#include "workbenchfixture.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QtTest>

// The orders table of the real workbench against a back-end in this process, worked as a trader
// does: sorted by a header click, an order picked with the mouse while new orders keep arriving
// above it, and cancelled with Delete.
class tst_TablesFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pickAnOrderWhileOrdersArrive();

private:
    // Places a buy that stays open (at the limit-down price); answers its number.
    qlonglong placeOpenOrder(int qty);
    static qlonglong ordersnoAt(const QAbstractItemModel* model, int row, int column);

    WorkbenchFixture m_bench;
    QStringList m_boxes;
    VQuotData m_quot;
};

void tst_TablesFlow::initTestCase()
{
    QVERIFY(m_bench.start(2000));
    m_bench.collectBoxes(&m_boxes);
}

void tst_TablesFlow::cleanupTestCase()
{
    m_bench.stop();
}

qlonglong tst_TablesFlow::placeOpenOrder(int qty)
{
    VCacheItem* stk = m_bench.context()->cacheMgr()->find(QStringLiteral("@stk"));
    const QString code = QStringLiteral("600036");
    VDataset ds;
    ds.setBusiness(true);
    ds.setLbm(QStringLiteral("600831"));
    const QList<QPair<QString, QVariant>> params{
        {QStringLiteral("acctid"), 1},
        {QStringLiteral("stkid"),
         stk->slookup(QStringLiteral("stkcode"), {code}, QStringLiteral("stkid"), false)},
        {QStringLiteral("market"), QStringLiteral("1")},
        {QStringLiteral("stkcode"), code},
        {QStringLiteral("bsflag"), QStringLiteral("B")},
        {QStringLiteral("orderprice"), m_quot.downLimit},
        {QStringLiteral("orderqty"), double(qty)}};
    for (const auto& p : params) {
        ds.addParam(p.first, p.first, p.second.type() == QVariant::Double ? vd::dtFloat : vd::dtString, 32);
        ds.setParamValue(p.first, p.second);
    }
    if (!m_bench.context()->execBiz(ds, false, false, vd::ctTrade) || ds.returnCode() != 0 ||
        ds.recordCount() == 0)
        return 0;
    return ds.fieldValue(0, ds.fieldIndex(QStringLiteral("ordersno"))).toLongLong();
}

qlonglong tst_TablesFlow::ordersnoAt(const QAbstractItemModel* model, int row, int column)
{
    return model->index(row, column).data(Qt::EditRole).toLongLong();
}

void tst_TablesFlow::pickAnOrderWhileOrdersArrive()
{
    QVERIFY(m_bench.logIn());
    QVERIFY(m_bench.cachesLoaded({"@stk", "@order"}));
    QVERIFY(m_bench.context()->getQuot('1', QStringLiteral("600036"), &m_quot));
    IComponent* orders = m_bench.host()->mainWindow()->component(QStringLiteral("trade.order"));
    QVERIFY(orders);
    // The orders pane in front, as a trader brings it.
    for (QWidget* w = orders; w; w = w->parentWidget()) {
        if (auto* tabs =
                qobject_cast<QTabWidget*>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr))
            tabs->setCurrentWidget(w);
    }
    m_bench.host()->mainWindow()->raise();
    m_bench.host()->mainWindow()->activateWindow();
    auto* table = orders->findChild<VTableView*>(QStringLiteral("table"));
    QVERIFY(table);
    QTRY_VERIFY(table->isVisible());

    qlonglong last = 0;
    for (int i = 0; i < 40; ++i) {
        last = placeOpenOrder(100 + i * 100);
        QVERIFY(last > 0);
    }
    QAbstractItemModel* shown = table->model();
    const int column = table->tableModel()->colIndexByFieldName(QStringLiteral("ordersno"));
    // Every order in before the rows are aimed at: rows still arriving would move under the mouse.
    const auto hasLast = [&] {
        for (int r = 0; r < shown->rowCount(); ++r)
            if (ordersnoAt(shown, r, column) == last)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(shown->rowCount() >= 40 && hasLast(), 20000);

    // Newest first: the order number's header clicked until the arrow points down.
    QHeaderView* header = table->horizontalHeader();
    for (int click = 0; click < 2 && !(header->sortIndicatorSection() == column &&
                                       header->sortIndicatorOrder() == Qt::DescendingOrder);
         ++click)
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 4, header->height() / 2));
    QCOMPARE(header->sortIndicatorSection(), column);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    for (int r = 1; r < shown->rowCount(); ++r)
        QVERIFY(ordersnoAt(shown, r - 1, column) > ordersnoAt(shown, r, column));

    // Scrolled down a little, an order picked with the mouse; the mouse stays on it. (The top
    // row of the view: the one the offscreen screen surely shows.)
    table->verticalScrollBar()->setValue(5);
    const QModelIndex aimed = table->indexAt(QPoint(10, 4));
    QVERIFY(aimed.isValid());
    const QPoint at = table->visualRect(aimed).center();
    QTest::mouseMove(table->viewport(), at);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    // The order under the mouse when it was clicked is the one picked.
    const qlonglong picked = ordersnoAt(shown, table->currentIndex().row(), column);
    QCOMPARE(picked, ordersnoAt(shown, table->indexAt(at).row(), column));
    QTRY_VERIFY(table->isMouseOver());

    // New orders arrive above it.
    const int before = shown->rowCount();
    for (int i = 0; i < 5; ++i)
        QVERIFY(placeOpenOrder(100) > 0);
    QTRY_COMPARE_WITH_TIMEOUT(shown->rowCount(), before + 5, 20000);
    QCOMPARE(ordersnoAt(shown, table->currentIndex().row(), column), picked);
    QCOMPARE(ordersnoAt(shown, table->indexAt(at).row(), column), picked);

    // Delete cancels the order the user picked, after the question that names it.
    m_boxes.clear();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes.first().contains(QString::number(picked)), qPrintable(m_boxes.first()));
    VCacheItem* cache = m_bench.context()->cacheMgr()->find(QStringLiteral("@order"));
    const auto cancelled = [&] {
        for (const QVariant& r : cache->snapshot({})) {
            const QVariantMap row = r.toMap();
            if (row.value(QStringLiteral("ordersno")).toLongLong() == picked)
                return row.value(QStringLiteral("cancelqty")).toDouble() > 0;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(cancelled(), 20000);
}

QTEST_MAIN(tst_TablesFlow)
#include "tst_tablesflow.moc"
