/*
 * Tests the data-bound widgets, each test building its own: combo boxes filled from a dataset or a
 * dictionary, a check combo whose popup stays open while items are ticked, a currency edit, a
 * typed edit, the table view's column widths and corner button, and a display delegate that
 * follows its column. The three-row dataset from accounts() feeds the combo, table and delegate
 * tests. focusIn and focusOut send focus events straight to a widget, so the currency edit
 * switches between its editing text and its display text without a shown window.
 */
#include "data/vdatadict.h"
#include "data/vdataset.h"
#include "datawidgets/vcheckcombobox.h"
#include "datawidgets/vcombobox.h"
#include "datawidgets/vcurrency.h"
#include "datawidgets/vdisplaydelegate.h"
#include "datawidgets/vedit.h"
#include "datawidgets/vtablemodel.h"
#include "datawidgets/vtableview.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

// Each call returns a new dataset of three accounts, keys 101 to 103 in that order; the combo
// tests hold theirs in a QScopedPointer.
static VDataset* accounts()
{
    auto* ds = new VDataset;
    ds->addField(QStringLiteral("acctid"), QStringLiteral("账户编号"), vd::dtInteger, 8);
    ds->addField(QStringLiteral("acctname"), QStringLiteral("账户名称"), vd::dtString, 32);
    ds->append(VDataset::Row{101, QStringLiteral("成长一号")});
    ds->append(VDataset::Row{102, QStringLiteral("稳健二号")});
    ds->append(VDataset::Row{103, QStringLiteral("量化三号")});
    return ds;
}

// The event goes straight to the widget, so it reacts as if it had gained focus by Tab even when
// it is not shown and holds no real focus.
static void focusIn(QWidget* w)
{
    QFocusEvent e(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(w, &e);
}

// VCurrency takes the typed amount on this event, as the currency test checks.
static void focusOut(QWidget* w)
{
    QFocusEvent e(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(w, &e);
}

class tst_Widgets : public QObject
{
    Q_OBJECT
private slots:
    void comboFromDataset();
    void comboFromDictionary();
    void checkComboTicksWithoutClosing();
    void currency();
    void editByType();
    void tableViewWidthsAndCorner();
    void delegateFollowsItsColumn();
};

void tst_Widgets::comboFromDataset()
{
    QScopedPointer<VDataset> ds(accounts());
    VComboBox box;
    // With an empty text given, item 0 is that text with no key, so the three accounts sit at
    // items 1 to 3 and the count is 4.
    QVERIFY(box.installDataItem(ds.data(), QStringLiteral("acctid"), QStringLiteral("acctname"),
                                QStringLiteral("--全部--")));
    QCOMPARE(box.count(), 4);
    QCOMPARE(box.itemText(0), QStringLiteral("--全部--"));
    QVERIFY(!box.currentKey().isValid());
    QCOMPARE(box.itemText(2), QStringLiteral("稳健二号"));

    QSignalSpy keyChanged(&box, &VComboBox::onCurrentKeyChanged);
    // A string key finds the integer key 103, and onCurrentKeyChanged fires once.
    QVERIFY(box.setCurrentKey(QStringLiteral("103")));
    QCOMPARE(box.currentText(), QStringLiteral("量化三号"));
    QCOMPARE(box.currentKey().toInt(), 103);
    QCOMPARE(keyChanged.count(), 1);
    // An unknown key returns false and keeps the current item.
    QVERIFY(!box.setCurrentKey(999));
    QCOMPARE(box.currentKey().toInt(), 103);

    // A field the dataset lacks, or no dataset, leaves the box as it was.
    QVERIFY(!box.installDataItem(ds.data(), QStringLiteral("nosuch"), QStringLiteral("acctname")));
    QVERIFY(
        !box.installDataItem(static_cast<VDataset*>(nullptr), QStringLiteral("acctid"), QStringLiteral("x")));
    QCOMPARE(box.count(), 4);
    QCOMPARE(box.currentKey().toInt(), 103);

    // Refilling replaces the items; without an empty text the first row is chosen.
    QVERIFY(box.installDataItem(ds.data(), QStringLiteral("acctid"), QStringLiteral("acctname")));
    QCOMPARE(box.count(), 3);
    QCOMPARE(box.currentKey().toInt(), 101);
}

void tst_Widgets::comboFromDictionary()
{
    VDataDict dict;
    dict.addItem(QStringLiteral("4"), QStringLiteral("1"), QStringLiteral("上海A股"));
    dict.addItem(QStringLiteral("4"), QStringLiteral("0"), QStringLiteral("深圳A股"));
    VComboBox box;
    // Items come from category "4" in the order they were added, and the first of them, code "1",
    // is current after filling.
    QVERIFY(box.installDataItem(&dict, QStringLiteral("4")));
    QCOMPARE(box.count(), 2);
    // The dictionary's order, not the codes' order.
    QCOMPARE(box.itemText(0), QStringLiteral("上海A股"));
    QCOMPARE(box.currentKey().toString(), QStringLiteral("1"));
    // An unknown category or a null dictionary returns false and keeps the two items.
    QVERIFY(!box.installDataItem(&dict, QStringLiteral("nosuch")));
    QVERIFY(!box.installDataItem(static_cast<const VDataDict*>(nullptr), QStringLiteral("4")));
    QCOMPARE(box.count(), 2);
}

void tst_Widgets::checkComboTicksWithoutClosing()
{
    QScopedPointer<VDataset> ds(accounts());
    VCheckComboBox box;
    box.resize(200, 26);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QVERIFY(box.installDataItem(ds.data(), QStringLiteral("acctid"), QStringLiteral("acctname"),
                                QStringLiteral("--全部--"), false));
    // With nothing ticked, no key is returned and the box shows the empty text.
    QVERIFY(box.checkedKeys().isEmpty());
    QCOMPARE(box.displayText(), QStringLiteral("--全部--"));

    QSignalSpy changed(&box, &VCheckComboBox::onCheckedChanged);
    box.showPopup();
    QAbstractItemView* view = box.view();
    QTRY_VERIFY(view->isVisible());
    // Popup rows 0 and 2 are accounts 101 and 103, so the popup has no row for the empty text;
    // each click emits onCheckedChanged once, for a count of 2.
    for (int row : {0, 2}) {
        const QRect r = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    }
    QVERIFY(view->isVisible()); // the list stays open while ticking
    QCOMPARE(box.checkedKeys(), QStringList({"101", "103"}));
    QCOMPARE(box.displayText(), QStringLiteral("成长一号,量化三号"));
    QCOMPARE(changed.count(), 2);

    // Space on the current item ticks it as well; a second click unticks.
    view->setCurrentIndex(view->model()->index(1, 0));
    // Row 1 is account 102; keys come back in row order, 101, 102, 103, not in the order they were
    // ticked.
    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(box.checkedKeys(), QStringList({"101", "102", "103"}));
    const QRect first = view->visualRect(view->model()->index(0, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, first.center());
    QCOMPARE(box.checkedKeys(), QStringList({"102", "103"}));
    box.hidePopup();

    // The given keys replace the ticks; checkedTexts gives the names of the ticked rows.
    box.setCheckedKeys({QStringLiteral("101")});
    QCOMPARE(box.checkedTexts(), QStringList({"成长一号"}));
    box.setAllChecked(true);
    QCOMPARE(box.checkedKeys().size(), 3);
    // The refill fails on an unknown text field and keeps all three ticks.
    QVERIFY(!box.installDataItem(ds.data(), QStringLiteral("acctid"), QStringLiteral("nosuch")));
    QCOMPARE(box.checkedKeys().size(), 3);
}

void tst_Widgets::currency()
{
    VCurrency edit;
    QSignalSpy changed(&edit, &VCurrency::onValueChanged);
    // 1234567.891 is stored rounded to two decimals, 1234567.89, and shown with group separators.
    edit.setValue(1234567.891);
    QCOMPARE(edit.value(), 1234567.89);
    QCOMPARE(edit.text(), QStringLiteral("1,234,567.89"));
    QCOMPARE(changed.count(), 1);
    // After -1 and then 9, the decimals are still 2.
    edit.setDecimals(-1);
    edit.setDecimals(9);
    QCOMPARE(edit.decimals(), 2);

    // While editing the plain number is shown; leaving the edit takes the typed amount.
    focusIn(&edit);
    QCOMPARE(edit.text(), QStringLiteral("1234567.89"));
    edit.selectAll();
    // The typed text ends in "x", yet the value taken on focus out is -2500.5, shown as -2,500.50.
    QTest::keyClicks(&edit, QStringLiteral("-2500.5x"));
    focusOut(&edit);
    QCOMPARE(edit.value(), -2500.5);
    QCOMPARE(edit.text(), QStringLiteral("-2,500.50"));

    // A minimum of 0 pulls the current -2500.5 up to 0; under a maximum of 100, 1e9 becomes 100.
    edit.setMinimum(0);
    QCOMPARE(edit.value(), 0.0);
    edit.setMaximum(100);
    edit.setValue(1e9);
    QCOMPARE(edit.value(), 100.0);
    edit.setMaximum(-5); // below the minimum: ignored
    QCOMPARE(edit.maximum(), 100.0);
}

void tst_Widgets::editByType()
{
    VEdit edit;
    edit.setDataType(vd::dtInteger);
    // As an integer edit, the letter in "12a3" never reaches the text, leaving 123, and the text
    // is aligned right.
    QTest::keyClicks(&edit, QStringLiteral("12a3"));
    QCOMPARE(edit.text(), QStringLiteral("123"));
    QCOMPARE(edit.value(), QVariant(123));
    QVERIFY(edit.alignment() & Qt::AlignRight);

    // Cleared, the value is an invalid QVariant rather than 0.
    edit.clear();
    QVERIFY(!edit.value().isValid());
    edit.setDataType(vd::dtFloat);
    edit.setDecimals(3);
    // With three decimals, 2.5 shows as "2.500" while the value stays 2.5.
    edit.setValue(2.5);
    QCOMPARE(edit.text(), QStringLiteral("2.500"));
    QCOMPARE(edit.value().toDouble(), 2.5);
    edit.setDataType(42); // unknown type: ignored
    QCOMPARE(edit.dataType(), int(vd::dtFloat));
}

void tst_Widgets::tableViewWidthsAndCorner()
{
    VTableModel model;
    model.setDataset(accounts(), true);
    // A width stored in the header data before the model reaches the view is applied once it does:
    // column 1 starts at 150.
    model.setHeaderData(1, Qt::Horizontal, 150, VTableModel::WidthRole);
    VTableView view;
    view.setModel(&model);
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.tableModel(), &model);
    QCOMPARE(view.columnWidth(1), 150);
    // Without a stored width: the field's display width, never narrower than its caption.
    QVERIFY(view.columnWidth(0) >=
            view.horizontalHeader()->fontMetrics().horizontalAdvance(QStringLiteral("账户编号")));

    // Stored widths follow the header data, also for columns added later.
    model.setHeaderData(1, Qt::Horizontal, 90, VTableModel::WidthRole);
    QCOMPARE(view.columnWidth(1), 90);
    // addViewColumn returns the index of the new column, here a second column for acctid.
    const int col = model.addViewColumn(QStringLiteral("acctid"));
    model.setHeaderData(col, Qt::Horizontal, 70, VTableModel::WidthRole);
    QCOMPARE(view.columnWidth(col), 70);

    QAbstractButton* corner = view.cornerButton();
    QVERIFY(corner);
    // A click on the table's corner button is relayed as the view's own signal, once per click.
    QSignalSpy clicked(&view, &VTableView::onCornerButtonClicked);
    QTest::mouseClick(corner, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
}

void tst_Widgets::delegateFollowsItsColumn()
{
    VTableModel model;
    model.setDataset(accounts(), true);
    VTableView view;
    view.setModel(&model);
    // Built with the view and column 1, the delegate installs itself as that column's delegate.
    auto* delegate = new VDisplayDelegate(&view, 1);
    delegate->setValueText(QStringLiteral("成长一号"), QStringLiteral("一号"));
    QCOMPARE(view.itemDelegateForColumn(1), delegate);
    QCOMPARE(delegate->textForValue(QStringLiteral("成长一号")), QStringLiteral("一号"));
    // A value with no mapped text shows as itself.
    QCOMPARE(delegate->textForValue(QStringLiteral("其他")), QStringLiteral("其他"));

    // A layout moved the field from column 1 to column 0: the delegate leaves 1 and takes 0.
    delegate->delegateColumnChanged(1, 0);
    QCOMPARE(delegate->column(), 0);
    QCOMPARE(view.itemDelegateForColumn(0), delegate);
    QVERIFY(view.itemDelegateForColumn(1) != delegate);
    // A notice about another column leaves it in place; a field no longer shown detaches it.
    delegate->delegateColumnChanged(3, 2);
    QCOMPARE(delegate->column(), 0);
    delegate->delegateColumnChanged(0, -1);
    QCOMPARE(delegate->column(), -1);
    QVERIFY(view.itemDelegateForColumn(0) != delegate);
}

// QTEST_MAIN supplies main; the moc include is needed because tst_Widgets declares Q_OBJECT in
// this source file.
QTEST_MAIN(tst_Widgets)
#include "tst_widgets.moc"
