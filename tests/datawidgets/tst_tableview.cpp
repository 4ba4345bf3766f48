#include "data/vdataset.h"
#include "datawidgets/vtablemodel.h"
#include "datawidgets/vtablesortmodel.h"
#include "datawidgets/vtableview.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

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

static RowChange set(int key, const char* field, const QVariant& value)
{
    RowChange c;
    c.key = key;
    c.values = {{QString::fromLatin1(field), value}};
    return c;
}

static QList<int> keyRange(int first, int last)
{
    QList<int> keys;
    for (int k = first; k <= last; ++k)
        keys << k;
    return keys;
}

// The (row, first column, last column) of every single-row dataChanged a spy saw; a range over
// several rows shows as row -1.
static QList<QVector<int>> changedCells(const QSignalSpy& spy)
{
    QList<QVector<int>> cells;
    for (const QList<QVariant>& args : spy) {
        const auto from = args.at(0).value<QModelIndex>();
        const auto to = args.at(1).value<QModelIndex>();
        cells << QVector<int>{from.row() == to.row() ? from.row() : -1, from.column(), to.column()};
    }
    return cells;
}

// The regions painted on a widget.
class PaintLog : public QObject
{
public:
    explicit PaintLog(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            regions << static_cast<QPaintEvent*>(event)->region();
        return false;
    }
    QList<QRegion> regions;
};

// A model whose cells change in ranges chosen by the test.
class RangeModel : public QAbstractTableModel
{
public:
    int rowCount(const QModelIndex& = QModelIndex()) const override { return 200; }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return 6; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(index.row() * 10 + index.column()) : QVariant();
    }
    void touch(int top, int left, int bottom, int right)
    {
        emit dataChanged(index(top, left), index(bottom, right));
    }
};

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
    void changesReachOnlyTheRowsShown();
    void changesOffScreenReachWhatFollowsThem_data();
    void changesOffScreenReachWhatFollowsThem();
    void changedRangeRepaintsOnlyWhatIsOnScreen();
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

// A view that shows some rows hears only of those, once a frame, for the cells that changed;
// everything else learns of changed cells from onRowsChanged. Without a view the model
// signals every change at once, as before.
void tst_TableView::changesReachOnlyTheRowsShown()
{
    VTableModel source;
    source.setDataset(makeOrders(keyRange(0, 199)), true);
    source.setKeyField(QStringLiteral("k"));
    QSignalSpy changed(&source, &QAbstractItemModel::dataChanged);
    QSignalSpy rowsChanged(&source, &VTableModel::onRowsChanged);
    auto view = std::make_unique<VTableView>();
    view->setModel(&source);
    view->resize(400, 260);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QVERIFY(view->rowAt(view->viewport()->height() - 1) < 100);
    changed.clear();

    // Off screen: stored, announced to other listeners, not signalled to the views.
    QVERIFY(source.applyChanges({set(150, "price", 99.0), set(160, "name", QStringLiteral("x"))}));
    source.flushChanges();
    QCOMPARE(changed.count(), 0);
    QCOMPARE(rowsChanged.count(), 1);
    QCOMPARE(source.index(150, 2).data(Qt::EditRole).toDouble(), 99.0);

    // On screen: two batches within a frame become one signal over the cells that changed.
    QVERIFY(source.applyChanges({set(2, "price", 77.0)}));
    QCOMPARE(changed.count(), 0);
    QVERIFY(source.applyChanges({set(2, "name", QStringLiteral("y")), set(4, "code", QStringLiteral("c"))}));
    source.flushChanges();
    QCOMPARE(changedCells(changed), (QList<QVector<int>>{{2, 2, 3}, {4, 1, 1}}));
    // An unchanged value is no change at all; the frame passes by itself too.
    changed.clear();
    rowsChanged.clear();
    QVERIFY(source.applyChanges({set(2, "price", 77.0)}));
    QCOMPARE(rowsChanged.count(), 0);
    QVERIFY(source.applyChanges({set(3, "price", 1.5)}));
    QTRY_COMPARE(changedCells(changed), (QList<QVector<int>>{{3, 2, 2}}));

    // Scrolled to the bottom, the rows there are shown and the top ones are not.
    view->scrollToBottom();
    changed.clear();
    QVERIFY(source.applyChanges({set(3, "price", 2.5), set(199, "price", 3.5)}));
    source.flushChanges();
    QCOMPARE(changedCells(changed), (QList<QVector<int>>{{199, 2, 2}}));
    // A computed column drawn again: on screen only.
    changed.clear();
    source.refreshField(QStringLiteral("price"));
    QCOMPARE(changed.count(), 1);
    QVERIFY(changed.first().at(0).value<QModelIndex>().row() > 150);
    QCOMPARE(changed.first().at(1).value<QModelIndex>().row(), 199);

    // Hidden, the view shows nothing.
    view->hide();
    changed.clear();
    QVERIFY(source.applyChanges({set(199, "price", 4.5)}));
    source.flushChanges();
    QCOMPARE(changed.count(), 0);

    // No view any more: every change at once, as one block per run of rows.
    view.reset();
    QVERIFY(source.applyChanges(
        {set(10, "price", 5.5), set(11, "price", 6.5), set(150, "code", QStringLiteral("z"))}));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changedCells(changed).first(), (QVector<int>{-1, 2, 2}));
}

void tst_TableView::changesOffScreenReachWhatFollowsThem_data()
{
    QTest::addColumn<bool>("sortByPrice");
    QTest::addColumn<QStringList>("filterFields"); // "-": no filter, empty: a filter reading anything
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("signalled");
    const QStringList none{QStringLiteral("-")};
    const QStringList price{QStringLiteral("price")};
    QTest::newRow("sorted by the changed field") << true << none << QStringLiteral("price") << true;
    QTest::newRow("sorted by another field") << true << none << QStringLiteral("name") << false;
    QTest::newRow("filter reads the changed field") << false << price << QStringLiteral("price") << true;
    QTest::newRow("filter reads another field") << false << price << QStringLiteral("name") << false;
    QTest::newRow("filter reads any field") << false << QStringList() << QStringLiteral("name") << true;
}

// A sorted or filtered view hears of changes off screen that may move rows into it or out of
// it, and of no others; the order and the filter follow.
void tst_TableView::changesOffScreenReachWhatFollowsThem()
{
    QFETCH(bool, sortByPrice);
    QFETCH(QStringList, filterFields);
    QFETCH(QString, field);
    QFETCH(bool, signalled);

    VTableModel source;
    source.setDataset(makeOrders(keyRange(0, 199)), true);
    source.setKeyField(QStringLiteral("k"));
    VTableSortModel sorted;
    sorted.setTableModel(&source);
    VTableView view;
    view.setModel(&sorted);
    view.setSortable(true);
    view.resize(400, 260);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    if (sortByPrice)
        view.sortByColumn(2, Qt::DescendingOrder);
    if (filterFields != QStringList{QStringLiteral("-")})
        sorted.setRowFilter(
            [](const VDataset* ds, int row) { return ds->fieldValue(row, 2).toDouble() > 0.5; },
            filterFields);
    view.scrollToTop();
    // Key 150 is off screen whichever way the rows stand.
    const int row = source.findRow(150);
    QVERIFY(sorted.mapFromSource(source.index(row, 0)).row() > view.rowAt(view.viewport()->height() - 1));
    QSignalSpy changed(&source, &QAbstractItemModel::dataChanged);

    const QVariant value = field == QLatin1String("price") ? QVariant(sortByPrice ? 1000.0 : 0.0)
                                                           : QVariant(QStringLiteral("renamed"));
    QVERIFY(source.applyChanges({set(150, field.toLatin1().constData(), value)}));
    QCOMPARE(changed.count(), signalled ? 1 : 0);
    if (signalled && field == QLatin1String("price")) {
        if (sortByPrice)
            QCOMPARE(sorted.index(0, 0).data(Qt::EditRole).toInt(), 150);
        else
            QVERIFY(!sorted.mapFromSource(source.index(row, 0)).isValid());
    }
}

// A changed range repaints the part of it on screen, not the whole table, and nothing when
// none of it is on screen.
void tst_TableView::changedRangeRepaintsOnlyWhatIsOnScreen()
{
    RangeModel model;
    VTableView view;
    view.setModel(&model);
    view.resize(500, 260);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    PaintLog log(view.viewport());
    auto area = [&](int top, int left, int bottom, int right) {
        return QRegion(
            view.visualRect(model.index(top, left)).united(view.visualRect(model.index(bottom, right))));
    };

    // Rows 1 to 150 of columns 2 and 3: the rows of it on screen.
    model.touch(1, 2, 150, 3);
    QTRY_VERIFY(!log.regions.isEmpty());
    const QRegion shown =
        area(1, 2, view.rowAt(view.viewport()->height() - 1), 3).intersected(view.viewport()->rect());
    QVERIFY(shown.contains(log.regions.first().boundingRect()));
    QVERIFY(log.regions.first().boundingRect().width() < view.viewport()->width() / 2);

    // Off screen: nothing; the one cell changed with it is all that is painted.
    log.regions.clear();
    model.touch(120, 0, 160, 5);
    model.touch(0, 0, 0, 0);
    QTRY_VERIFY(!log.regions.isEmpty());
    QCOMPARE(log.regions.first().boundingRect(), view.visualRect(model.index(0, 0)));
}

QTEST_MAIN(tst_TableView)
#include "tst_tableview.moc"
