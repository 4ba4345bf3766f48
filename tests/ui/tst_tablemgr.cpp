/*
 * Tests VTableMgr's layout text, the store it keeps it in, and the VTableLayout dialog. A layout
 * text is a two-digit font-scale prefix followed by "field=width" items separated by ';', in
 * display order. tableLayoutText writes one from a view, and applyTableLayout reorders, shows and
 * resizes a view's columns from one. installTableLayout binds a view to the key name_objectName,
 * restores what is stored under it and makes the corner button open the layout menu. Each test
 * gets a fresh FrameworkHome, whose local database keeps the saved layouts in cfgparam.
 */
#include "data/vdataset.h"
#include "datawidgets/vdisplaydelegate.h"
#include "datawidgets/vtablemodel.h"
#include "datawidgets/vtableview.h"
#include "logcapture.h"
#include "ui/vtablelayout.h"
#include "ui/vtablemgr.h"
#include "uifixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTimer>
#include <QtMath>

namespace {

// Five fields; "memo" is hidden by default, "secret" may never be offered in the dialog.
struct Table
{
    explicit Table(const QString& objectName = QStringLiteral("tvOrder"))
    {
        ds.addField(QStringLiteral("code"), QStringLiteral("代码"), vd::dtString, 6, 8);
        ds.addField(QStringLiteral("name"), QStringLiteral("名称"), vd::dtString, 16, 12);
        ds.addField(QStringLiteral("price"), QStringLiteral("价格"), vd::dtFloat, 12, 10);
        ds.addField(QStringLiteral("qty"), QStringLiteral("数量"), vd::dtInteger, 12, 10);
        ds.addField(QStringLiteral("memo"), QStringLiteral("备注"), vd::dtString, 32, 20);
        ds.addField(QStringLiteral("secret"), QStringLiteral("内部"), vd::dtString, 8, 6);
        // memo and secret start hidden. secret is also not configurable, so it never appears among
        // the dialog's rows.
        ds.field(4).setVisible(false);
        ds.field(5).setVisible(false);
        ds.field(5).setConfigurable(false);
        ds.append({QStringLiteral("600000"), QStringLiteral("浦发银行"), 10.5, 1200, QString(), QString()});
        model.setDataset(&ds);
        view.setObjectName(objectName);
        view.setModel(&model);
        view.resize(640, 240);
    }
    QStringList columns() const { return model.viewColumns(); }
    // The column is looked up by field name because layouts reorder columns.
    int width(const QString& field) const { return view.columnWidth(model.colIndexByFieldName(field)); }

    VDataset ds;
    VTableModel model;
    VTableView view;
};

QString prefix(const QWidget& w)
{
    // The prefix that the current font's scale puts at the head of a layout text.
    return VTableMgr::scalePrefix(VTableMgr::fontScale(w.font()));
}

} // namespace

class tst_TableMgr : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void layoutTextFollowsTheHeader();
    void scalePrefix_data();
    void scalePrefix();
    void applyRescalesWidths_data();
    void applyRescalesWidths();
    void applySkipsWhatItCannotShow_data();
    void applySkipsWhatItCannotShow();
    void delegatesFollowTheirFields();
    void installRestoresUnderItsKey_data();
    void installRestoresUnderItsKey();
    void menuActions();
    void actionsWithoutTableWarn();
    void failedSaveRollsBackAndSays();
    void dialogListsColumnsAndFields();
    void dialogKeepsRequiredColumnsAndMovesRows();
    void dialogRefusesNothingTicked();
    void settingsDialogSavesAndApplies();

private:
    FrameworkHome* m_home = nullptr;
};

void tst_TableMgr::init()
{
    m_home = new FrameworkHome;
}

void tst_TableMgr::cleanup()
{
    delete m_home;
    m_home = nullptr;
}

void tst_TableMgr::layoutTextFollowsTheHeader()
{
    Table t;
    t.view.setColumnWidth(0, 80);
    t.view.setColumnWidth(1, 120);
    t.view.setColumnWidth(2, 70);
    t.view.setColumnWidth(3, 60);
    // Display order, hidden columns left out.
    t.view.horizontalHeader()->moveSection(1, 0);
    t.view.setColumnHidden(2, true);
    // Moving section 1 to position 0 puts name first, and hiding price drops it. Only visible
    // columns are written, in visual order, each with its width.
    QCOMPARE(VTableMgr::tableLayoutText(&t.view), prefix(t.view) + "name=120;code=80;qty=60");

    t.model.clearColumns();
    // With no columns, the text is empty rather than just a prefix.
    QCOMPARE(VTableMgr::tableLayoutText(&t.view), QString());
}

void tst_TableMgr::scalePrefix_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<QString>("prefix");
    // The prefix is the scale plus 10, written as two digits: 12 gives "22", 0 gives "10" and 89
    // gives "99". 90 would give 100, so it is written as "10" instead.
    QTest::newRow("12") << 12 << "22";
    QTest::newRow("0") << 0 << "10";
    QTest::newRow("89") << 89 << "99";
    QTest::newRow("above 99 is written as 10") << 90 << "10";
}

void tst_TableMgr::scalePrefix()
{
    QFETCH(int, scale);
    QFETCH(QString, prefix);
    QCOMPARE(VTableMgr::scalePrefix(scale), prefix);
}

void tst_TableMgr::applyRescalesWidths_data()
{
    QTest::addColumn<int>("savedScale");
    QTest::addColumn<int>("savedWidth");
    QTest::addColumn<bool>("rescaled");
    QTest::newRow("scale 12 read at another") << 12 << 80 << true;
    QTest::newRow("scale 0 keeps the width") << 0 << 80 << false;
    // -1 stands for the current scale, filled in below.
    QTest::newRow("same scale keeps the width") << -1 << 83 << false;
}

void tst_TableMgr::applyRescalesWidths()
{
    QFETCH(int, savedScale);
    QFETCH(int, savedWidth);
    QFETCH(bool, rescaled);
    Table t;
    const int current = VTableMgr::fontScale(t.view.font());
    if (savedScale < 0)
        savedScale = current;
    if (savedScale == current && rescaled)
        savedScale = current + 2;
    const QString text =
        VTableMgr::scalePrefix(savedScale) + QStringLiteral("name=%1;code=50").arg(savedWidth);
    QVERIFY(VTableMgr::applyTableLayout(&t.view, text));
    QCOMPARE(t.columns(), QStringList({"name", "code"}));
    // Rescaling divides the saved width by the saved scale, rounds up and multiplies by the
    // current scale. For example, 80 saved at 12 and read at 14 gives ceil(80/12) = 7, times 14 =
    // 98. Scale 0 and the same scale keep the width.
    const int expected = rescaled ? qCeil(double(savedWidth) / savedScale) * current : savedWidth;
    QCOMPARE(t.width(QStringLiteral("name")), expected);
    // Written back at the current scale, the widths shown are what is stored.
    QVERIFY(VTableMgr::tableLayoutText(&t.view).startsWith(prefix(t.view) +
                                                           QStringLiteral("name=%1;").arg(expected)));
}

void tst_TableMgr::applySkipsWhatItCannotShow_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("columns");
    QTest::newRow("unknown and malformed dropped")
        << "10nope=40;code=50;name;=9;qty=x;price=70=1;;memo=44" << QStringList{"code", "memo"};
    QTest::newRow("a field twice is shown once")
        << "10code=50;name=60;code=70" << QStringList{"code", "name"};
    QTest::newRow("empty text: default columns") << "" << QStringList{"code", "name", "price", "qty"};
    // When nothing usable remains, the default visible columns come back.
    QTest::newRow("nothing known: default columns")
        << "10nope=40;other=1" << QStringList{"code", "name", "price", "qty"};
}

void tst_TableMgr::applySkipsWhatItCannotShow()
{
    QFETCH(QString, text);
    QFETCH(QStringList, columns);
    Table t;
    // The header is scrambled first, so the checks below prove that the layout resets the visual
    // order and unhides columns.
    t.view.horizontalHeader()->moveSection(0, 3);
    t.view.setColumnHidden(1, true);
    QVERIFY(VTableMgr::applyTableLayout(&t.view, text));
    QCOMPARE(t.columns(), columns);
    // What the user sees is that order, nothing hidden.
    const QHeaderView* header = t.view.horizontalHeader();
    for (int c = 0; c < columns.size(); ++c) {
        QCOMPARE(header->logicalIndex(c), c);
        QVERIFY(!header->isSectionHidden(c));
    }

    // A table without a data-table model is left alone and the log says so.
    VTableView bare;
    LogCapture log;
    // The failure is logged under vframe.ui with the key given here.
    QVERIFY(!VTableMgr::applyTableLayout(&bare, text, QStringLiteral("k")));
    QVERIFY(log.texts(QStringLiteral("vframe.ui"), 3)
                .contains(QStringLiteral("加载表格布局[k]失败:model() is null")));
}

void tst_TableMgr::delegatesFollowTheirFields()
{
    Table t;
    // The display delegate records column 0 (code) and moves with its field. The plain delegate on
    // qty moves too. price's delegate is dropped once price is not shown.
    auto* display = new VDisplayDelegate(&t.view, 0); // code
    auto* plain = new QStyledItemDelegate(&t.view);
    t.view.setItemDelegateForColumn(3, plain); // qty
    auto* dropped = new QStyledItemDelegate(&t.view);
    t.view.setItemDelegateForColumn(2, dropped); // price

    QVERIFY(VTableMgr::applyTableLayout(&t.view, "10qty=50;name=60;code=70"));
    // After "qty, name, code", code sits in column 2, so the display delegate reports 2 and is
    // installed there. qty's plain delegate moves to 0, and name has none.
    QCOMPARE(display->column(), 2);
    QCOMPARE(t.view.itemDelegateForColumn(2), display);
    QCOMPARE(t.view.itemDelegateForColumn(0), plain);
    QCOMPARE(t.view.itemDelegateForColumn(1), nullptr);
    // Price is no longer shown: its delegate stays detached, even when price comes back.
    QVERIFY(VTableMgr::applyTableLayout(&t.view, "10price=50;qty=60;code=70"));
    QCOMPARE(t.view.itemDelegateForColumn(0), nullptr);
    QCOMPARE(t.view.itemDelegateForColumn(1), plain);
    QCOMPARE(t.view.itemDelegateForColumn(2), display);
}

void tst_TableMgr::installRestoresUnderItsKey_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("objectName");
    QTest::newRow("plain") << "orders"
                           << "tvOrder";
    // Quotes in names are data: stored as they are, the statement unchanged.
    QTest::newRow("quote in the name") << "o'rders"
                                       << "tvOrder";
    QTest::newRow("statement in the view name") << "orders"
                                                << "x' OR '1'='1";
    // Each row puts quotes or SQL text into the key. Saving and loading must treat it as a plain
    // value.
    QTest::newRow("closing the values") << "a','b','c',0);DELETE FROM cfgparam;--"
                                        << "tv";
}

void tst_TableMgr::installRestoresUnderItsKey()
{
    QFETCH(QString, name);
    QFETCH(QString, objectName);
    const QString key = name + QLatin1Char('_') + objectName;
    // An unrelated row in another group. The total of 2 rows below shows it was neither changed
    // nor removed.
    QVERIFY(m_home->localDb()->setGroupValue(QStringLiteral("Other"), QStringLiteral("kept"), 1));
    VTableMgr mgr;
    {
        Table t(objectName);
        mgr.installTableLayout(&t.view, name);
        // Nothing is stored yet, so the default visible columns show.
        QCOMPARE(t.columns(), QStringList({"code", "name", "price", "qty"}));
        QVERIFY(mgr.saveLayoutText(key, "10qty=41;code=52"));
        // Saving again replaces the row.
        QVERIFY(mgr.saveLayoutText(key, "10qty=40;code=50"));
    }
    // Two saves under one key leave a single row.
    QCOMPARE(
        m_home->count("SELECT count(*) FROM cfgparam WHERE groupname='TableLayouts' AND paramname=?", {key}),
        1);
    QCOMPARE(m_home->rows(), 2);
    QCOMPARE(mgr.loadLayoutText(key), QStringLiteral("10qty=40;code=50"));

    Table again(objectName);
    mgr.installTableLayout(&again.view, name);
    QCOMPARE(again.columns(), QStringList({"qty", "code"}));
    QCOMPARE(again.width(QStringLiteral("code")), 50);
    // The key is kept on the corner button as the vTableLayoutKey property.
    QCOMPARE(again.view.cornerButton()->property("vTableLayoutKey").toString(), key);
    // Another view of the same name has a layout of its own.
    Table other(QStringLiteral("tvOther"));
    mgr.installTableLayout(&other.view, name);
    // The key includes the object name, so "orders_tvOther" has nothing stored and shows the four
    // default columns.
    QCOMPARE(other.columns().size(), 4);
}

void tst_TableMgr::menuActions()
{
    VTableMgr mgr;
    Table t;
    mgr.installTableLayout(&t.view, QStringLiteral("orders"));
    t.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t.view));

    QStringList texts;
    for (QAction* a : mgr.layoutMenu()->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // A "-" marks the separator.
    QCOMPARE(texts, QStringList({"表格布局设置", "自动调整列宽度", "-", "恢复初始布局", "保存表格布局"}));
    auto action = [&](const QString& text) {
        for (QAction* a : mgr.layoutMenu()->actions()) {
            if (a->text() == text)
                return a;
        }
        return static_cast<QAction*>(nullptr);
    };

    // The corner button names the table, and nothing else listens to it any more.
    QSignalSpy corner(&t.view, &VTableView::onCornerButtonClicked);
    t.view.cornerButton()->click();
    // Clicking the corner no longer emits the view's own signal. Instead, the manager records the
    // current table and key and pops up its menu.
    QCOMPARE(corner.count(), 0);
    QCOMPARE(mgr.currentTable(), &t.view);
    QCOMPARE(mgr.currentKey(), QStringLiteral("orders_tvOrder"));
    QTRY_VERIFY(mgr.layoutMenu()->isVisible());
    mgr.layoutMenu()->hide();

    t.view.setColumnWidth(1, 133);
    t.view.setColumnHidden(2, true);
    action(QStringLiteral("保存表格布局"))->trigger();
    // Saving writes the view as it is now: price, which is hidden, is left out, and name has width
    // 133.
    QCOMPARE(mgr.loadLayoutText(mgr.currentKey()),
             prefix(t.view) + "code=" + QString::number(t.view.columnWidth(0)) +
                 ";name=133;qty=" + QString::number(t.view.columnWidth(3)));

    action(QStringLiteral("自动调整列宽度"))->trigger();
    QVERIFY(t.view.columnWidth(1) != 133);

    // Restore brings back the default columns and shows price again. It stores an empty value
    // under the key rather than removing the row.
    action(QStringLiteral("恢复初始布局"))->trigger();
    QCOMPARE(t.columns(), QStringList({"code", "name", "price", "qty"}));
    QVERIFY(!t.view.isColumnHidden(2));
    QCOMPARE(
        m_home->count("SELECT count(*) FROM cfgparam WHERE paramname='orders_tvOrder' AND paramvalue=''"), 1);
}

void tst_TableMgr::actionsWithoutTableWarn()
{
    VTableMgr mgr;
    BoxRecorder boxes;
    mgr.saveTableLayout();
    mgr.restoreTableLayout();
    mgr.adjustTableColumn();
    mgr.settingTableLayout();
    // With no current table, three actions warn with the same non-modal box settings.
    // settingTableLayout raises no box and creates no dialog.
    QCOMPARE(boxes.texts,
             QStringList({"保存当前表格布局失败.", "恢复当前表格布局失败.", "调整当前表格列宽失败."}));
    for (const VMsgDlg::Request& r : qAsConst(boxes.requests)) {
        QCOMPARE(r.type, VMsgDlg::MsgWarning);
        QCOMPARE(r.modality, int(Qt::NonModal));
        QCOMPARE(r.timeout, 2);
    }
    QCOMPARE(mgr.layoutDialog(), nullptr);
}

void tst_TableMgr::failedSaveRollsBackAndSays()
{
    VTableMgr mgr;
    QVERIFY(mgr.saveLayoutText(QStringLiteral("k"), QStringLiteral("10code=5")));
    // A trigger makes every insert fail: the old row must survive the failed replacement.
    QVERIFY(m_home->localDb()->execSQL(QStringLiteral("CREATE TRIGGER no_insert BEFORE INSERT ON cfgparam "
                                                      "BEGIN SELECT RAISE(ABORT, 'read only'); END")) >= 0);
    LogCapture log;
    // Exactly one error is logged, with its message prefix, and loading still returns the old
    // text, so the failed save is undone as a whole.
    QVERIFY(!mgr.saveLayoutText(QStringLiteral("k"), QStringLiteral("10name=6")));
    const QStringList errors = log.texts(QStringLiteral("vframe.ui"), 3);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(QStringLiteral("保存表格布局[k]时保存新数据失败:")),
             qPrintable(errors.first()));
    QCOMPARE(mgr.loadLayoutText(QStringLiteral("k")), QStringLiteral("10code=5"));

    // Nothing pending: the next save runs in a transaction of its own.
    QVERIFY(m_home->localDb()->execSQL(QStringLiteral("DROP TRIGGER no_insert")) >= 0);
    // A save that succeeds right after the trigger is dropped shows that the failure left no
    // transaction open.
    QVERIFY(mgr.saveLayoutText(QStringLiteral("k"), QStringLiteral("10name=6")));
    QCOMPARE(mgr.loadLayoutText(QStringLiteral("k")), QStringLiteral("10name=6"));
}

void tst_TableMgr::dialogListsColumnsAndFields()
{
    Table t;
    QVERIFY(VTableMgr::applyTableLayout(&t.view, "10qty=50;code=60;name=70"));
    t.view.setColumnHidden(2, true);  // name
    new VDisplayDelegate(&t.view, 1); // code
    VTableLayout dialog;
    // The third argument scales the widths of fields not in the layout. price's 10 becomes 30 and
    // memo's 20 becomes 60. name, hidden but named in the layout, keeps its layout width of 70 and
    // is unticked.
    dialog.fillTable(&t.view, 3);
    const VDataset* ds = dialog.dataset();
    QStringList rows;
    for (int r = 0; r < ds->recordCount(); ++r) {
        rows << QStringLiteral("%1|%2|%3|%4|%5")
                    .arg(ds->fieldValue(r, "check").toInt())
                    .arg(ds->fieldValue(r, "fieldname").toString(),
                         ds->fieldValue(r, "displaywidth").toString(),
                         ds->fieldValue(r, "caption").toString())
                    .arg(ds->fieldValue(r, "nothide").toInt());
    }
    // Shown columns first in their order, then the other configurable fields at their width x scale.
    QCOMPARE(rows, QStringList({"1|qty|50|数量|0", "1|code|60|代码 (必选)|1", "0|name|70|名称|0",
                                "0|price|30|价格|0", "0|memo|60|备注|0"}));
    QCOMPARE(dialog.findChild<QCheckBox*>("chkboxAll")->isChecked(), false);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("表格布局设置"));
}

void tst_TableMgr::dialogKeepsRequiredColumnsAndMovesRows()
{
    Table t;
    new VDisplayDelegate(&t.view, 0); // code
    VTableLayout dialog;
    dialog.fillTable(&t.view, 1);
    VTableModel* model = qobject_cast<VTableModel*>(dialog.table()->model());
    const int check = model->colIndexByFieldName("check");
    auto ticked = [&] {
        QStringList out;
        for (int r = 0; r < dialog.dataset()->recordCount(); ++r) {
            if (dialog.dataset()->fieldValue(r, "check").toInt())
                out << dialog.dataset()->fieldValue(r, "fieldname").toString();
        }
        return out;
    };
    // Rows 0 and 1 are code and name. code stays ticked because it is required.
    QVERIFY(model->setData(model->index(0, check), Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(model->setData(model->index(1, check), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(ticked(), QStringList({"code", "price", "qty"}));
    auto* all = dialog.findChild<QCheckBox*>("chkboxAll");
    // Ticking all and then unticking all leaves only the required code.
    all->click();
    QCOMPARE(ticked(), QStringList({"code", "name", "price", "qty", "memo"}));
    all->click();
    QCOMPARE(ticked(), QStringList({"code"}));

    auto* up = dialog.findChild<QPushButton*>("btnMoveUp");
    auto* down = dialog.findChild<QPushButton*>("btnMoveDown");
    // The current row starts at 0. Up is disabled on the first row, down on the last row, and both
    // with no current row.
    QCOMPARE(dialog.table()->currentIndex().row(), 0);
    QVERIFY(!up->isEnabled() && down->isEnabled());
    // Two moves down carry code from row 0 to row 2.
    down->click();
    down->click();
    QCOMPARE(dialog.table()->currentIndex().row(), 2);
    QVERIFY(up->isEnabled() && down->isEnabled());
    QCOMPARE(dialog.dataset()->fieldValue(2, "fieldname").toString(), QStringLiteral("code"));
    dialog.table()->setCurrentIndex(model->index(4, 1));
    QVERIFY(up->isEnabled() && !down->isEnabled());
    // Up from row 4 moves memo to row 3.
    up->click();
    QCOMPARE(dialog.dataset()->fieldValue(3, "fieldname").toString(), QStringLiteral("memo"));
    dialog.table()->setCurrentIndex(QModelIndex());
    QVERIFY(!up->isEnabled() && !down->isEnabled());
}

void tst_TableMgr::dialogRefusesNothingTicked()
{
    Table t;
    VTableLayout dialog;
    dialog.fillTable(&t.view, 2);
    // With no required column, nothing stays ticked.
    dialog.findChild<QCheckBox*>("chkboxAll")->click(); // all ticked
    dialog.findChild<QCheckBox*>("chkboxAll")->click(); // none
    dialog.show();
    BoxRecorder boxes;
    dialog.findChild<QPushButton*>("btnOk")->click();
    QCOMPARE(boxes.texts, QStringList({"没有选择显示列,请选择"}));
    // The warning is window-modal, and the dialog stays open and unaccepted.
    QCOMPARE(boxes.requests.first().modality, int(Qt::WindowModal));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), 0);

    VTableModel* model = qobject_cast<VTableModel*>(dialog.table()->model());
    QVERIFY(model->setData(model->index(3, model->colIndexByFieldName("check")), Qt::Checked,
                           Qt::CheckStateRole));
    QVERIFY(model->setData(model->index(1, model->colIndexByFieldName("check")), Qt::Checked,
                           Qt::CheckStateRole));
    // The width is the one cell besides the tick that may be edited.
    QVERIFY(model->setData(model->index(1, model->colIndexByFieldName("displaywidth")), 99, Qt::EditRole));
    QVERIFY(!model->setData(model->index(1, model->colIndexByFieldName("fieldname")), "x", Qt::EditRole));
    dialog.findChild<QPushButton*>("btnOk")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Scale 2 is written as "12". Rows 1 (name) and 3 (qty) are ticked, with name's width edited
    // to 99. Items come in row order, with qty at its current width in the view.
    QCOMPARE(dialog.layoutText(), "12name=99;qty=" + QString::number(t.view.columnWidth(3)));
}

void tst_TableMgr::settingsDialogSavesAndApplies()
{
    VTableMgr mgr;
    Table t;
    mgr.installTableLayout(&t.view, QStringLiteral("orders"));
    t.view.show();
    t.view.cornerButton()->click();
    mgr.layoutMenu()->hide();
    // Untick everything but "name", then OK, from inside the modal loop.
    QTimer::singleShot(0, [&] {
        VTableLayout* dialog = mgr.layoutDialog();
        QVERIFY(dialog && dialog->isVisible());
        auto* all = dialog->findChild<QCheckBox*>("chkboxAll");
        all->click();
        all->click();
        VTableModel* model = qobject_cast<VTableModel*>(dialog->table()->model());
        model->setData(model->index(1, model->colIndexByFieldName("check")), Qt::Checked, Qt::CheckStateRole);
        dialog->findChild<QPushButton*>("btnOk")->click();
    });
    mgr.settingTableLayout();
    // Accepting applies the layout to the view and saves it under the table's key.
    QCOMPARE(t.columns(), QStringList({"name"}));
    QCOMPARE(mgr.loadLayoutText("orders_tvOrder"),
             prefix(t.view) + "name=" + QString::number(t.view.columnWidth(0)));
}

QTEST_MAIN(tst_TableMgr)
#include "tst_tablemgr.moc"
