#include "data/vdataset.h"
#include "datawidgets/vtablemodel.h"
#include "datawidgets/vtablesortmodel.h"
#include "datawidgets/vtableview.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using RowChange = VTableModel::RowChange;

// Orders keyed by "k" (ascending): a code, a price and a name.
static VDataset* makeOrders(const QList<int>& keys)
{
    auto* ds = new VDataset;
    ds->addField(QStringLiteral("k"), QStringLiteral("编号"), vd::dtInteger, 8, 6);
    ds->addField(QStringLiteral("code"), QStringLiteral("代码"), vd::dtString, 8, 8);
    ds->field(ds->addField(QStringLiteral("price"), QStringLiteral("价格"), vd::dtFloat, 8, 10))
        .setDecimals(2);
    ds->addField(QStringLiteral("name"), QStringLiteral("名称"), vd::dtString, 32, 10);
    ds->open();
    for (int k : keys)
        ds->append(VDataset::Row{k, QString::number(k % 97), double(k % 13), QStringLiteral("n%1").arg(k)});
    return ds;
}

static RowChange add(int key, const QString& code, double price)
{
    RowChange c;
    c.action = 'A';
    c.key = key;
    c.values = {{"code", code}, {"price", price}, {"name", QStringLiteral("n%1").arg(key)}};
    return c;
}

static QVariantList column(const QAbstractItemModel& m, int col)
{
    QVariantList values;
    for (int r = 0; r < m.rowCount(); ++r)
        values << m.index(r, col).data(Qt::EditRole);
    return values;
}

class tst_TableView : public QObject
{
    Q_OBJECT
private slots:
    void sortFollowsRows();
    void rowsArrivingKeepRowsInPlace_data();
    void rowsArrivingKeepRowsInPlace();
    void clickGoesToTheRowAimedAt();
    void copyAndExport();
};

// Numbers sort as numbers, codes as text; the order and the filter hold while rows change.
void tst_TableView::sortFollowsRows()
{
    VTableModel source;
    source.setDataset(makeOrders({}), true);
    source.setKeyField(QStringLiteral("k"));
    QVERIFY(source.applyChanges({add(1, QStringLiteral("9"), 9.5), add(2, QStringLiteral("10"), 100.0),
                                 add(3, QStringLiteral("000001"), 10.0)}));
    VTableSortModel sorted;
    sorted.setTableModel(&source);
    QCOMPARE(sorted.tableModel(), &source);
    VTableView view;
    view.setModel(&sorted);
    view.setSortable(true);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.tableModel(), &source);
    // Unsorted until a header is clicked.
    QCOMPARE(column(sorted, 0), QVariantList({1, 2, 3}));

    QTest::mouseClick(view.horizontalHeader()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(view.horizontalHeader()->sectionViewportPosition(2) + 5, 5));
    QCOMPARE(view.horizontalHeader()->sortIndicatorSection(), 2);
    QVERIFY(view.horizontalHeader()->isSortIndicatorShown());
    const Qt::SortOrder order = view.horizontalHeader()->sortIndicatorOrder();
    QVariantList byPrice({9.5, 10.0, 100.0});
    if (order == Qt::DescendingOrder)
        std::reverse(byPrice.begin(), byPrice.end());
    QCOMPARE(column(sorted, 2), byPrice);

    view.sortByColumn(1, Qt::AscendingOrder);
    QCOMPARE(column(sorted, 1), QVariantList({"000001", "10", "9"}));

    // A changed code and a new row take their places; a filtered row leaves and comes back.
    RowChange moved;
    moved.key = 1;
    moved.values = {{"code", QStringLiteral("0")}};
    QVERIFY(source.applyChanges({moved, add(4, QStringLiteral("05"), 1.0)}));
    QCOMPARE(column(sorted, 1), QVariantList({"0", "000001", "05", "10"}));
    sorted.setRowFilter([](const VDataset* ds, int row) { return ds->fieldValue(row, 2).toDouble() > 5; });
    QCOMPARE(column(sorted, 1), QVariantList({"0", "000001", "10"}));
    RowChange cheap;
    cheap.key = 2;
    cheap.values = {{"price", 1.0}};
    QVERIFY(source.applyChanges({cheap}));
    QCOMPARE(column(sorted, 1), QVariantList({"0", "000001"}));
    sorted.setRowFilter(nullptr);
    QCOMPARE(sorted.rowCount(), 4);
}

void tst_TableView::rowsArrivingKeepRowsInPlace_data()
{
    QTest::addColumn<bool>("sortedNewestFirst");
    QTest::addColumn<bool>("mouseOver");
    QTest::newRow("selected row, newest first") << true << false;
    QTest::newRow("row under the mouse, newest first") << true << true;
    QTest::newRow("selected row, unsorted") << false << false;
}

// New rows above the one the user looks at (selected, or under the mouse) never move it on the
// screen, and the selection stays on its row, not on its row number.
void tst_TableView::rowsArrivingKeepRowsInPlace()
{
    QFETCH(bool, sortedNewestFirst);
    QFETCH(bool, mouseOver);

    QList<int> keys;
    for (int k = 100; k < 200; ++k)
        keys << k;
    VTableModel source;
    source.setDataset(makeOrders(keys), true);
    // Unsorted keys: new rows of a low key still go to the end of the copy.
    source.setKeyField(QStringLiteral("k"), sortedNewestFirst);
    VTableSortModel sorted;
    sorted.setTableModel(&source);
    VTableView view;
    view.setModel(&sorted);
    view.setSortable(true);
    if (sortedNewestFirst)
        view.sortByColumn(0, Qt::DescendingOrder);
    view.resize(400, 260);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    view.scrollTo(sorted.index(50, 0), QAbstractItemView::PositionAtTop);
    const int selectedRow = 53;
    view.setCurrentIndex(sorted.index(selectedRow, 0));
    const QVariant selectedKey = sorted.index(selectedRow, 0).data(Qt::EditRole);
    const int selectedTop = view.visualRect(view.currentIndex()).top();
    QPoint mouse;
    QVariant mouseKey;
    if (mouseOver) {
        mouse = view.visualRect(sorted.index(55, 1)).center();
        QTest::mouseMove(view.viewport(), mouse);
        QTRY_VERIFY(view.isMouseOver());
        mouseKey = view.indexAt(mouse).sibling(view.indexAt(mouse).row(), 0).data(Qt::EditRole);
    }

    // Rows arrive: newest first they go above; unsorted, a resync may remove and add rows.
    QVector<RowChange> batch;
    for (int k = 200; k < 205; ++k)
        batch << add(sortedNewestFirst ? k : 50 + k, QStringLiteral("1"), 1.0);
    if (!sortedNewestFirst) {
        RowChange gone;
        gone.action = 'D';
        gone.key = 101;
        batch.prepend(gone);
    }
    QVERIFY(source.applyChanges(batch));

    QCOMPARE(view.currentIndex().sibling(view.currentIndex().row(), 0).data(Qt::EditRole), selectedKey);
    if (mouseOver) {
        const QModelIndex under = view.indexAt(mouse);
        QCOMPARE(under.sibling(under.row(), 0).data(Qt::EditRole), mouseKey);
    } else {
        QCOMPARE(view.visualRect(view.currentIndex()).top(), selectedTop);
    }
}

// Every row fits, so rows arriving above push the one under the pointer down: a click without a
// move of the pointer still picks the row it was on, a click after a move the row under it.
void tst_TableView::clickGoesToTheRowAimedAt()
{
    VTableModel source;
    source.setDataset(makeOrders({10, 11, 12}), true);
    source.setKeyField(QStringLiteral("k"));
    VTableSortModel sorted;
    sorted.setTableModel(&source);
    VTableView view;
    view.setModel(&sorted);
    view.setSortable(true);
    view.sortByColumn(0, Qt::DescendingOrder);
    view.resize(400, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QPoint at = view.visualRect(sorted.index(1, 1)).center();
    QCOMPARE(sorted.index(1, 0).data(Qt::EditRole).toInt(), 11);
    QTest::mouseMove(view.viewport(), at);
    QTRY_VERIFY(view.isMouseOver());

    QVERIFY(source.applyChanges({add(20, QStringLiteral("1"), 1.0), add(21, QStringLiteral("1"), 1.0)}));
    QCOMPARE(view.indexAt(at).sibling(view.indexAt(at).row(), 0).data(Qt::EditRole).toInt(), 20);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(view.currentIndex().sibling(view.currentIndex().row(), 0).data(Qt::EditRole).toInt(), 11);

    // Moved away and back: the row under it now.
    const QPoint other = view.visualRect(sorted.index(0, 1)).center();
    QTest::mouseMove(view.viewport(), other);
    QTest::mouseMove(view.viewport(), at);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(view.currentIndex().sibling(view.currentIndex().row(), 0).data(Qt::EditRole).toInt(), 20);
}

// Copy takes the selected rows, export every row shown; both as the columns are shown (order,
// hidden ones left out) with the captions, and the file quotes what needs quoting.
void tst_TableView::copyAndExport()
{
    VTableModel source;
    source.setDataset(makeOrders({}), true);
    source.setKeyField(QStringLiteral("k"));
    QVERIFY(source.applyChanges(
        {add(1, QStringLiteral("600036"), 35.5), add(2, QStringLiteral("000001"), 10.0)}));
    RowChange odd;
    odd.key = 2;
    odd.values = {{"name", QStringLiteral("平安, \"银行\"")}};
    QVERIFY(source.applyChanges({odd}));
    VTableSortModel sorted;
    sorted.setTableModel(&source);
    VTableView view;
    view.setModel(&sorted);
    view.horizontalHeader()->moveSection(3, 0); // name first
    view.setColumnHidden(2, true);              // no price
    view.sortByColumn(1, Qt::AscendingOrder);

    view.selectRow(1);
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("名称\t编号\t代码\nn1\t1\t600036\n"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("orders.csv"));
    QString error;
    QVERIFY(view.exportCsv(path, &error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("\xEF\xBB\xBF") + QStringLiteral("名称,编号,代码\n"
                                                                         "\"平安, \"\"银行\"\"\",2,000001\n"
                                                                         "n1,1,600036\n")
                                                              .toUtf8());
    QVERIFY(!view.exportCsv(dir.filePath(QStringLiteral("missing/orders.csv")), &error));
    QVERIFY(!error.isEmpty());
}

QTEST_MAIN(tst_TableView)
#include "tst_tableview.moc"
