/*
 * Tests VTableModel over a VDataset. It covers the choice of view columns by field name, display
 * text and alignment per field type, percentages, dictionary and look-up texts, up and down
 * colouring, check fields, computed fields, row styles and header overrides. Most tests set a key
 * field and feed applyChanges a batch of RowChange records: 'A' adds a row, 'U' updates one and
 * 'D' deletes one. The tests expect the model to report a batch as a few dataChanged, rowsInserted
 * and rowsRemoved ranges, never as a reset or a layout change. makeDataset builds the keyed rows,
 * change builds one record and keysOf lists the key column in row order.
 */
#include "data/vdatadict.h"
#include "data/vdataset.h"
#include "datawidgets/vtablemodel.h"

#include <QSignalSpy>
#include <QTest>

using RowChange = VTableModel::RowChange;

// Rows keyed by "k" (integer, ascending): k = 10, 20, ... with a price, a previous close and a
// profit; "code" has a dictionary item.
static VDataset* makeDataset(int rows)
{
    // Six fields: k, code, price, close, profit and the hidden secret, which stays out of the
    // default view columns.
    auto* ds = new VDataset;
    ds->addField(QStringLiteral("k"), QStringLiteral("键"), vd::dtInteger, 8, 6);
    ds->addField(QStringLiteral("code"), QStringLiteral("代码"), vd::dtString, 8, 8);
    // addField returns the new field's index, which field() turns into the field so its decimals
    // can be set.
    ds->field(ds->addField(QStringLiteral("price"), QStringLiteral("价格"), vd::dtFloat, 8, 10))
        .setDecimals(2);
    ds->field(ds->addField(QStringLiteral("close"), QStringLiteral("昨收"), vd::dtFloat, 8, 10))
        .setDecimals(2);
    ds->field(ds->addField(QStringLiteral("profit"), QStringLiteral("盈亏"), vd::dtFloat, 8, 12))
        .setDecimals(2);
    ds->field(ds->addField(QStringLiteral("secret"), QStringLiteral("内部"), vd::dtString, 8))
        .setVisible(false);
    ds->open();
    for (int r = 0; r < rows; ++r)
        ds->append(VDataset::Row{(r + 1) * 10, QStringLiteral("C%1").arg(r), 10.0, 10.0, 0.0, QString()});
    return ds;
}

// With no values, an 'A' change adds a row that has only its key set.
static RowChange change(char action, int key, const QVariantMap& values = {})
{
    RowChange c;
    c.action = action;
    c.key = key;
    c.values = values;
    return c;
}

static QVariantList keysOf(const VTableModel& m)
{
    QVariantList keys;
    for (int r = 0; r < m.rowCount(); ++r)
        keys << m.dataset()->fieldValue(r, 0).toInt();
    return keys;
}

class tst_TableModel : public QObject
{
    Q_OBJECT
private slots:
    void columnsByField();
    void displayText_data();
    void displayText();
    void dictionaryAndLookup();
    void colours_data();
    void colours();
    void updatesInBlocks();
    void insertsAndRemovalsAsRanges();
    void batchKeepsItsOrder();
    void unsortedKeysAppend();
    void textKeysAfterRowsMove();
    void checkField();
    void computedFieldsAndRowStyles();
};

void tst_TableModel::columnsByField()
{
    VTableModel m;
    m.setDataset(makeDataset(3), true);
    // The default columns are the visible fields in order.
    QCOMPARE(m.viewColumns(), QStringList({"k", "code", "price", "close", "profit"}));
    // With false, the hidden field is included too, giving six columns instead of five.
    m.resetColumns(false);
    QCOMPARE(m.columnCount(), 6);

    QSignalSpy removed(&m, &QAbstractItemModel::columnsRemoved);
    QSignalSpy inserted(&m, &QAbstractItemModel::columnsInserted);
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
    // Clearing emits one columnsRemoved, and each successful addViewColumn emits one
    // columnsInserted; none of them resets the model.
    m.clearColumns();
    QCOMPARE(m.columnCount(), 0);
    // addViewColumn returns the position used. "code" inserted at 0 pushes "profit" to 1, an
    // unknown field returns -1 without a signal, and position 99 ends up at the end, 2.
    QCOMPARE(m.addViewColumn(QStringLiteral("profit"), 0), 0);
    QCOMPARE(m.addViewColumn(QStringLiteral("code"), 0), 0);
    QCOMPARE(m.addViewColumn(QStringLiteral("nosuch")), -1);
    QCOMPARE(m.addViewColumn(QStringLiteral("k"), 99), 2);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(inserted.count(), 3);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(m.viewColumns(), QStringList({"code", "profit", "k"}));
    QCOMPARE(m.fieldNameByColIndex(1), QStringLiteral("profit"));
    // Column 3 does not exist, so the name is empty.
    QCOMPARE(m.fieldNameByColIndex(3), QString());
    QCOMPARE(m.colIndexByFieldName(QStringLiteral("k")), 2);
    // Maps back to the dataset's field index: "k" is field 0 although it is shown in column 2.
    QCOMPARE(m.fieldIndexByColIndex(2), 0);

    // Header data: caption, field name (user role + 9) and the stored width (user role + 5).
    QCOMPARE(m.headerData(1, Qt::Horizontal).toString(), QStringLiteral("盈亏"));
    QCOMPARE(m.headerData(1, Qt::Horizontal, Qt::UserRole + 9).toString(), QStringLiteral("profit"));
    // No width has been stored yet, so the role holds an invalid value.
    QVERIFY(!m.headerData(1, Qt::Horizontal, Qt::UserRole + 5).isValid());
    QSignalSpy header(&m, &QAbstractItemModel::headerDataChanged);
    QVERIFY(m.setHeaderData(1, Qt::Horizontal, 98, Qt::UserRole + 5));
    QCOMPARE(m.headerData(1, Qt::Horizontal, Qt::UserRole + 5).toInt(), 98);
    QCOMPARE(header.count(), 1);
    // Refused for a column outside the three and for vertical headers.
    QVERIFY(!m.setHeaderData(7, Qt::Horizontal, 98, Qt::UserRole + 5));
    QVERIFY(!m.setHeaderData(1, Qt::Vertical, 98, Qt::UserRole + 5));
}

void tst_TableModel::displayText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("right");
    // Shown as a percentage of this factor (0: not).
    QTest::addColumn<double>("percent");

    // Floats group thousands and round to the field's decimals.
    QTest::newRow("float grouped") << int(vd::dtFloat) << 2 << QVariant(1234567.891) << "1,234,567.89" << true
                                   << 0.0;
    QTest::newRow("float three decimals")
        << int(vd::dtFloat) << 3 << QVariant(-0.5) << "-0.500" << true << 0.0;
    // -0.001 rounds to 0.00, and the sign is dropped.
    QTest::newRow("rounds to zero, no minus")
        << int(vd::dtFloat) << 2 << QVariant(-0.001) << "0.00" << true << 0.0;
    QTest::newRow("float no decimals")
        << int(vd::dtFloat) << 0 << QVariant(12500.0) << "12,500" << true << 0.0;
    // Integers are not grouped, so ids keep their digits together.
    QTest::newRow("integer id, not grouped")
        << int(vd::dtInteger) << 0 << QVariant(1000123) << "1000123" << true << 0.0;
    // Dates are yyyymmdd integers; times are expected both as hhmmss (143005) and with
    // milliseconds (93000123), which are dropped from the text.
    QTest::newRow("date") << int(vd::dtDate) << 0 << QVariant(20240105) << "2024-01-05" << false << 0.0;
    QTest::newRow("time with millis")
        << int(vd::dtTime) << 0 << QVariant(93000123) << "09:30:00" << false << 0.0;
    QTest::newRow("time") << int(vd::dtTime) << 0 << QVariant(143005) << "14:30:05" << false << 0.0;
    // A null value shows no text but keeps the float's right alignment.
    QTest::newRow("null") << int(vd::dtFloat) << 2 << QVariant() << "" << true << 0.0;
    // The value is multiplied by the factor and shown with the percent field's own decimals:
    // -0.0695 × 100 = -6.95 becomes "-6.95%", and 0.00012 × 100 = 0.012 becomes "0.01%".
    QTest::newRow("fraction as percent")
        << int(vd::dtFloat) << 2 << QVariant(-0.0695) << "-6.95%" << true << 100.0;
    QTest::newRow("small move as percent")
        << int(vd::dtFloat) << 2 << QVariant(0.00012) << "0.01%" << true << 100.0;
    QTest::newRow("percent rounds to zero")
        << int(vd::dtFloat) << 2 << QVariant(-0.00001) << "0.00%" << true << 100.0;
    // With factor 1 the value is already a percentage. The two decimals given to setPercentField
    // win over the field's four, so 19.9712 shows as "19.97%".
    QTest::newRow("percents kept") << int(vd::dtFloat) << 4 << QVariant(19.9712) << "19.97%" << true << 1.0;
    QTest::newRow("string") << int(vd::dtString) << 0 << QVariant("平安银行") << "平安银行" << false << 0.0;
}

void tst_TableModel::displayText()
{
    QFETCH(int, type);
    QFETCH(int, decimals);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QFETCH(bool, right);
    QFETCH(double, percent);

    auto* ds = new VDataset;
    ds->field(ds->addField(QStringLiteral("f"), QStringLiteral("值"), type, 8)).setDecimals(decimals);
    ds->append(VDataset::Row{value});
    VTableModel m;
    // The third argument is the decimals used for the percentage.
    if (percent > 0)
        m.setPercentField(QStringLiteral("f"), percent, 2);
    m.setDataset(ds, true);
    QCOMPARE(m.data(m.index(0, 0)).toString(), text);
    const int align = m.data(m.index(0, 0), Qt::TextAlignmentRole).toInt();
    // Only numbers are right-aligned; dates, times and strings are not.
    QCOMPARE(bool(align & Qt::AlignRight), right);
}

void tst_TableModel::dictionaryAndLookup()
{
    // Security names beside codes: a look-up field reads the securities by market and code.
    VDataset stocks;
    stocks.addField(QStringLiteral("market"), QStringLiteral("市场"), vd::dtString, 1);
    stocks.addField(QStringLiteral("stkcode"), QStringLiteral("代码"), vd::dtString, 8);
    stocks.addField(QStringLiteral("stkname"), QStringLiteral("名称"), vd::dtString, 32);
    stocks.append(VDataset::Row{"0", "000001", "平安银行"});
    stocks.append(VDataset::Row{"1", "600000", "浦发银行"});
    VDataDict dict;
    // Group "4" is the dictionary item set on the market field below; each addItem maps a value to
    // its text.
    dict.addItem(QStringLiteral("4"), QStringLiteral("0"), QStringLiteral("深圳A股"));
    dict.addItem(QStringLiteral("4"), QStringLiteral("1"), QStringLiteral("上海A股"));

    auto* ds = new VDataset;
    ds->field(ds->addField(QStringLiteral("market"), QStringLiteral("市场"), vd::dtString, 1))
        .setDictItem("4");
    ds->addField(QStringLiteral("stkcode"), QStringLiteral("代码"), vd::dtString, 8);
    VField& name =
        ds->field(ds->addField(QStringLiteral("stkname"), QStringLiteral("名称"), vd::dtString, 32));
    name.setKind(vd::fkLookup);
    // The key lists are semicolon-separated field names, and "stkname" is the field read from the
    // matching source row.
    name.setLookup(&stocks, QStringLiteral("market;stkcode"), QStringLiteral("market;stkcode"),
                   QStringLiteral("stkname"), false);
    ds->append(VDataset::Row{"1", "600000", QVariant()});
    ds->append(VDataset::Row{"9", "999999", QVariant()});
    ds->setDataDict(&dict);
    VTableModel m;
    m.setDataset(ds, true);
    m.setDataDict(&dict);
    QCOMPARE(m.data(m.index(0, 0)).toString(), QStringLiteral("上海A股"));
    QCOMPARE(m.data(m.index(0, 2)).toString(), QStringLiteral("浦发银行"));
    // An unknown code shows as it is; a security that is not found shows nothing.
    QCOMPARE(m.data(m.index(1, 0)).toString(), QStringLiteral("9"));
    QCOMPARE(m.data(m.index(1, 2)).toString(), QString());

    // A change of a key field of the look-up redraws the name column too.
    m.setKeyField(QStringLiteral("stkcode"), false);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    RowChange c;
    c.key = QStringLiteral("600000");
    c.values = {{"market", "0"}};
    // Changing the market of 600000 also changes its looked-up name. So the single dataChanged
    // ends at column 2, the name, and not only at column 0.
    QVERIFY(m.applyChanges({c}));
    QCOMPARE(changed.count(), 1);
    // at(1) is the signal's bottom-right index.
    QCOMPARE(changed.at(0).at(1).toModelIndex().column(), 2);
}

void tst_TableModel::colours_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("baseValue");
    QTest::addColumn<QString>("colour"); // "up", "down" or "" (default text colour)

    QTest::newRow("profit up") << "" << 12.5 << 0.0 << "up";
    QTest::newRow("loss down") << "" << -0.01 << 0.0 << "down";
    QTest::newRow("zero plain") << "" << 0.0 << 0.0 << "";
    // A rounding residue of 1e-9 counts as zero and gets no colour.
    QTest::newRow("rounding residue plain") << "" << 0.000000001 << 0.0 << "";
    QTest::newRow("price above close") << "close" << 10.5 << 10.0 << "up";
    QTest::newRow("price below close") << "close" << 9.5 << 10.0 << "down";
    QTest::newRow("price at close") << "close" << 10.0 << 10.0 << "";
    // A base of 0 means no close is known yet, so a price above it stays uncoloured.
    QTest::newRow("no close yet") << "close" << 10.0 << 0.0 << "";
}

void tst_TableModel::colours()
{
    QFETCH(QString, base);
    QFETCH(double, value);
    QFETCH(double, baseValue);
    QFETCH(QString, colour);

    VTableModel m;
    m.setDataset(makeDataset(1), true);
    m.setUpColor(QColor(200, 0, 0));
    m.setDownColor(QColor(0, 150, 0));
    // The invalid colour does not replace the red set above, so "up" still compares with (200, 0,
    // 0).
    m.setUpColor(QColor()); // invalid colours are ignored
    const QString field = base.isEmpty() ? QStringLiteral("profit") : QStringLiteral("price");
    // With an empty base the value is compared with zero, otherwise with the base field of the
    // same row.
    m.setColorRule(field, base);
    // The values are written straight into the dataset, and data() reads them when it is called.
    m.dataset()->setFieldValue(0, field, value);
    m.dataset()->setFieldValue(0, QStringLiteral("close"), baseValue);
    const QVariant fg = m.data(m.index(0, m.colIndexByFieldName(field)), Qt::ForegroundRole);
    if (colour.isEmpty())
        QVERIFY(!fg.isValid());
    else
        QCOMPARE(fg.value<QColor>(), colour == "up" ? QColor(200, 0, 0) : QColor(0, 150, 0));
    // Fields without a rule are never coloured.
    QVERIFY(!m.data(m.index(0, m.colIndexByFieldName(QStringLiteral("code"))), Qt::ForegroundRole).isValid());
}

void tst_TableModel::updatesInBlocks()
{
    VTableModel m;
    m.setDataset(makeDataset(10), true);
    m.setKeyField(QStringLiteral("k"));
    // Price is coloured by comparison with close, which makes close a field that price's display
    // depends on.
    m.setColorRule(QStringLiteral("price"), QStringLiteral("close"));
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
    QSignalSpy layout(&m, &QAbstractItemModel::layoutChanged);

    // Rows 2, 3, 4 and 7 change, in scrambled order; row 5 gets its old value back.
    const QVector<RowChange> batch = {
        change('U', 40, {{"price", 11.0}}),
        change('U', 80, {{"profit", -3.0}}),
        change('U', 30, {{"price", 12.0}, {"profit", 1.0}}),
        change('U', 50, {{"price", 11.0}}),
        change('U', 60, {{"price", 10.0}}), // unchanged
        change('U', 999, {}),               // unknown key: becomes a row
    };
    // The first five changes only; the unknown key 999 is left out. Keys 40, 80, 30, 50 and 60 are
    // rows 3, 7, 2, 4 and 5. Row 5 keeps price 10, so it sends nothing. Rows 2–4 are adjacent and
    // form one block over the union of their changed columns, price to profit. Row 7 is alone and
    // changes only profit. That makes two signals.
    QVERIFY(m.applyChanges(batch.mid(0, 5)));
    QCOMPARE(changed.count(), 2);
    const int price = m.colIndexByFieldName(QStringLiteral("price"));
    const int profit = m.colIndexByFieldName(QStringLiteral("profit"));
    auto block = [&](int i) {
        const QModelIndex tl = changed.at(i).at(0).toModelIndex();
        const QModelIndex br = changed.at(i).at(1).toModelIndex();
        return QVector<int>{tl.row(), br.row(), tl.column(), br.column()};
    };
    QCOMPARE(block(0), QVector<int>({2, 4, price, profit}));
    QCOMPARE(block(1), QVector<int>({7, 7, profit, profit}));
    const auto roles = changed.at(0).at(2).value<QVector<int>>();
    // Both roles are reported because price has a colour rule.
    QVERIFY(roles.contains(Qt::DisplayRole) && roles.contains(Qt::ForegroundRole));
    // Key 30's price became 12 against a close of 10, so it shows "12.00" in the up colour.
    QCOMPARE(m.data(m.index(2, price)).toString(), QStringLiteral("12.00"));
    QCOMPARE(m.data(m.index(2, price), Qt::ForegroundRole).value<QColor>(), m.upColor());

    // A change of the base field redraws the coloured column that depends on it.
    changed.clear();
    // Key 10 is row 0. Its new close redraws itself and also price, which is coloured against it,
    // so the block spans from price to close.
    QVERIFY(m.applyChanges({change('U', 10, {{"close", 9.0}})}));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(block(0), QVector<int>({0, 0, price, m.colIndexByFieldName(QStringLiteral("close"))}));
    QCOMPARE(reset.count(), 0);
    QCOMPARE(layout.count(), 0);

    // Without a key field nothing can be matched.
    VTableModel keyless;
    keyless.setDataset(makeDataset(1), true);
    // Without a key field no change can be matched, and applyChanges returns false.
    QVERIFY(!keyless.applyChanges({change('U', 10, {{"price", 1.0}})}));
}

void tst_TableModel::insertsAndRemovalsAsRanges()
{
    VTableModel m;
    m.setDataset(makeDataset(10), true); // keys 10..100
    m.setKeyField(QStringLiteral("k"));
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);

    // 11, 12, 13 land together after 10; 55 alone; 200 and 150 at the end.
    QVERIFY(m.applyChanges({change('A', 12, {{"code", "X12"}}), change('A', 200), change('A', 55),
                            change('A', 11), change('A', 150), change('A', 13), change('A', 5)}));
    QCOMPARE(keysOf(m), QVariantList({5, 10, 11, 12, 13, 20, 30, 40, 50, 55, 60, 70, 80, 90, 100, 150, 200}));
    QCOMPARE(inserted.count(), 4);
    QList<QPair<int, int>> ranges;
    for (const auto& args : qAsConst(inserted))
        ranges << qMakePair(args.at(1).toInt(), args.at(2).toInt());
    std::sort(ranges.begin(), ranges.end());
    // Ranges are reported against the rows as they were when each went in (last first).
    QCOMPARE(ranges, (QList<QPair<int, int>>{{0, 0}, {1, 3}, {5, 5}, {10, 11}}));
    // The add of 12 also set its code.
    QCOMPARE(m.data(m.index(m.findRow(12), 1)).toString(), QStringLiteral("X12"));

    // Adjacent rows go as one range; absent keys are skipped.
    QVERIFY(m.applyChanges({change('D', 12), change('D', 11), change('D', 13), change('D', 90),
                            change('D', 77), change('D', 100)}));
    QCOMPARE(keysOf(m), QVariantList({5, 10, 20, 30, 40, 50, 55, 60, 70, 80, 150, 200}));
    QCOMPARE(removed.count(), 2);
    QCOMPARE(reset.count(), 0);
}

void tst_TableModel::batchKeepsItsOrder()
{
    VTableModel m;
    m.setDataset(makeDataset(3), true); // 10, 20, 30
    m.setKeyField(QStringLiteral("k"));
    // Add then delete leaves nothing; delete then add brings the row back with its new value;
    // two updates of a new key in one run make one row with both values.
    QVERIFY(
        m.applyChanges({change('A', 15), change('D', 15), change('D', 20), change('A', 20, {{"code", "new"}}),
                        change('U', 25, {{"code", "a"}}), change('U', 25, {{"price", 3.5}})}));
    QCOMPARE(keysOf(m), QVariantList({10, 20, 25, 30}));
    QCOMPARE(m.dataset()->fieldValue(1, QStringLiteral("code")).toString(), QStringLiteral("new"));
    QCOMPARE(m.dataset()->fieldValue(2, QStringLiteral("code")).toString(), QStringLiteral("a"));
    QCOMPARE(m.dataset()->fieldValue(2, QStringLiteral("price")).toDouble(), 3.5);
    // A key given as text is matched by the key field's type.
    QCOMPARE(m.findRow(QStringLiteral("25")), 2);
}

void tst_TableModel::unsortedKeysAppend()
{
    VTableModel m;
    auto* ds = makeDataset(0);
    for (int k : {30, 10, 20})
        ds->append(VDataset::Row{k, QString(), 0.0, 0.0, 0.0, QString()});
    m.setDataset(ds, true);
    // With false, keys are not assumed to be ordered. The new keys 5 and 1 are appended in batch
    // order as one range, and the update of 10 still finds row 1.
    m.setKeyField(QStringLiteral("k"), false);
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    QVERIFY(m.applyChanges({change('A', 5), change('U', 10, {{"code", "ten"}}), change('A', 1)}));
    QCOMPARE(keysOf(m), QVariantList({30, 10, 20, 5, 1}));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(m.dataset()->fieldValue(1, QStringLiteral("code")).toString(), QStringLiteral("ten"));
    // Deleting 10 shifts the later rows up, so key 1 is found at row 3.
    QVERIFY(m.applyChanges({change('D', 10), change('U', 1, {{"code", "one"}})}));
    QCOMPARE(keysOf(m), QVariantList({30, 20, 5, 1}));
    QCOMPARE(m.dataset()->fieldValue(3, QStringLiteral("code")).toString(), QStringLiteral("one"));
}

void tst_TableModel::textKeysAfterRowsMove()
{
    // Text keys found by the address of their shared text (the usual case: the change's key is a
    // copy of the row's) and by content (a key typed or parsed anew).
    auto* ds = new VDataset;
    ds->addField(QStringLiteral("key"), QStringLiteral("键"), vd::dtString, 16);
    ds->addField(QStringLiteral("v"), QStringLiteral("值"), vd::dtInteger, 8);
    for (const char* k : {"b", "d", "f"})
        ds->append(VDataset::Row{QString::fromLatin1(k), 0});
    VTableModel m;
    m.setDataset(ds, true);
    m.setKeyField(QStringLiteral("key"));
    // A copy of row "d"'s key, sharing its text, as a change built from the row would.
    const QVariant sharedD = ds->fieldValue(1, 0);
    auto update = [](const QVariant& key, int v) {
        RowChange c;
        c.key = key;
        c.values = {{"v", v}};
        return c;
    };
    // The first update matches through the shared text, and the second through a freshly built "f"
    // matched by content.
    QVERIFY(m.applyChanges({update(sharedD, 1), update(QString(QStringLiteral("f")), 2)}));
    QCOMPARE(ds->fieldValue(1, 1).toInt(), 1);
    QCOMPARE(ds->fieldValue(2, 1).toInt(), 2);
    // Rows move: "a" and "c" come before "d"; the shared key of "d" must find its new row.
    RowChange a;
    a.action = 'A';
    a.key = QStringLiteral("a");
    RowChange c = a;
    c.key = QStringLiteral("c");
    // Inserting "a" and "c" in sorted position moves "d" from row 1 to row 3.
    QVERIFY(m.applyChanges({a, c}));
    QVERIFY(m.applyChanges({update(sharedD, 7)}));
    QStringList keys;
    for (int r = 0; r < m.rowCount(); ++r)
        keys << ds->fieldValue(r, 0).toString();
    QCOMPARE(keys, QStringList({"a", "b", "c", "d", "f"}));
    QCOMPARE(ds->fieldValue(3, 1).toInt(), 7);
    // Row 1 is now "b", which the stale position of "d" would have hit; it stays 0.
    QCOMPARE(ds->fieldValue(1, 1).toInt(), 0);
    QCOMPARE(m.findRow(QStringLiteral("f")), 4);
}

void tst_TableModel::checkField()
{
    VTableModel m;
    auto* ds = new VDataset;
    ds->addField(QStringLiteral("check"), QStringLiteral("显示"), vd::dtInteger, 1);
    ds->addField(QStringLiteral("fieldname"), QStringLiteral("列名"), vd::dtString, 32);
    ds->append(VDataset::Row{0, QStringLiteral("code")});
    m.setDataset(ds, true);
    // Makes column 0 ("check") user-checkable and leaves column 1 as it was.
    m.setCheckField(QStringLiteral("check"));
    const QModelIndex cell = m.index(0, 0);
    QVERIFY(m.flags(cell) & Qt::ItemIsUserCheckable);
    QVERIFY(!(m.flags(m.index(0, 1)) & Qt::ItemIsUserCheckable));
    QCOMPARE(m.data(cell, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QSignalSpy checked(&m, &VTableModel::onCheckedField);
    // Checking writes 1 into the dataset and emits onCheckedField with the row and column, (0, 0).
    QVERIFY(m.setData(cell, Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(checked.count(), 1);
    QCOMPARE(checked.at(0), QVariantList({0, 0}));
    QCOMPARE(ds->fieldValue(0, 0).toInt(), 1);
    // Not editable unless asked for.
    QVERIFY(!m.setData(m.index(0, 1), QStringLiteral("x")));
}

// A computed column reads its row, is redrawn with the fields it depends on, is coloured and
// sorted by its value; whole rows take the colour of a field's value; captions and tooltips of
// the owner replace the field's.
void tst_TableModel::computedFieldsAndRowStyles()
{
    VTableModel m;
    m.setDataset(makeDataset(2), true);
    m.setKeyField(QStringLiteral("k"));
    // The field does not exist in the dataset; addLookupField adds it to the model as an extra
    // column.
    VField move(QStringLiteral("move"), QStringLiteral("涨跌"), vd::dtFloat, 8, 10);
    move.setDecimals(2);
    move.setKind(vd::fkLookup);
    QVERIFY(m.addLookupField(move) >= 0);
    // The function is evaluated per row and gives price minus close, or an invalid value when
    // close is not positive. The list names the fields whose changes redraw the column.
    m.setCalcField(QStringLiteral("move"),
                   [](const VDataset* ds, int row) -> QVariant {
                       const double close = ds->fieldValue(row, QStringLiteral("close")).toDouble();
                       if (close <= 0)
                           return QVariant();
                       return ds->fieldValue(row, QStringLiteral("price")).toDouble() - close;
                   },
                   {QStringLiteral("price"), QStringLiteral("close")});
    // No base is given, so the sign of the computed value chooses the colour.
    m.setColorRule(QStringLiteral("move"));
    const int col = m.colIndexByFieldName(QStringLiteral("move"));
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    // Row 0 gets 12.345 − 10 = 2.345, shown as "2.35" with two decimals. Row 1's close becomes 0,
    // so its value cannot be computed.
    QVERIFY(m.applyChanges({change('U', 10, {{"price", 12.345}}), change('U', 20, {{"close", 0.0}})}));
    QVERIFY(!changed.isEmpty());
    QVERIFY(changed.last().at(1).toModelIndex().column() >= col);
    QCOMPARE(m.data(m.index(0, col)).toString(), QStringLiteral("2.35"));
    // EditRole keeps the unrounded value.
    QCOMPARE(m.data(m.index(0, col), Qt::EditRole).toDouble(), 12.345 - 10.0);
    QCOMPARE(m.data(m.index(0, col), Qt::ForegroundRole).value<QColor>(), m.upColor());
    QVERIFY(m.data(m.index(0, col), Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
    // Not computable: blank, not coloured, sorted below every figure.
    QCOMPARE(m.data(m.index(1, col)).toString(), QString());
    QVERIFY(!m.data(m.index(1, col), Qt::ForegroundRole).isValid());
    // The blank value sorts below 2.345.
    QVERIFY(m.data(m.index(1, col), VTableModel::SortRole).toDouble() <
            m.data(m.index(0, col), VTableModel::SortRole).toDouble());
    // Texts sort as shown, numbers as numbers.
    QCOMPARE(m.data(m.index(0, m.colIndexByFieldName(QStringLiteral("code"))), VTableModel::SortRole).type(),
             QVariant::String);
    QCOMPARE(m.data(m.index(0, m.colIndexByFieldName(QStringLiteral("price"))), VTableModel::SortRole).type(),
             QVariant::Double);

    // Only the value "C1" (row 1) is shown with the replacement text. The row colour rule greys
    // every column of a row whose code is "C1", here checked on column 0.
    m.setValueText(QStringLiteral("code"), QStringLiteral("C1"), QStringLiteral("撤单"));
    m.setRowColor(QStringLiteral("code"), QStringLiteral("C1"), QColor(128, 128, 128));
    const int code = m.colIndexByFieldName(QStringLiteral("code"));
    QCOMPARE(m.data(m.index(1, code)).toString(), QStringLiteral("撤单"));
    QCOMPARE(m.data(m.index(0, code)).toString(), QStringLiteral("C0"));
    QCOMPARE(m.data(m.index(1, 0), Qt::ForegroundRole).value<QColor>(), QColor(128, 128, 128));
    QVERIFY(!m.data(m.index(0, 0), Qt::ForegroundRole).isValid());

    // The model's caption and tooltip override the field's. Column 0 has no tooltip, so its role
    // stays invalid.
    m.setHeaderCaption(QStringLiteral("code"), QStringLiteral("合约"));
    m.setHeaderToolTip(QStringLiteral("code"), QStringLiteral("交易所的合约代码"));
    QCOMPARE(m.headerData(code, Qt::Horizontal).toString(), QStringLiteral("合约"));
    QCOMPARE(m.headerData(code, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QStringLiteral("交易所的合约代码"));
    QVERIFY(!m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

QTEST_MAIN(tst_TableModel)
#include "tst_tablemodel.moc"
