// Renders the table layout tools, the options dialog with each of its pages and the business
// timer's panel to PNG files: gallery_tables OUTDIR
#include "data/vdataset.h"
#include "datawidgets/vdisplaydelegate.h"
#include "datawidgets/vtablemodel.h"
#include "datawidgets/vtableview.h"
#include "galleryshots.h"
#include "skinloop.h"
#include "ui/ioptionpanel.h"
#include "ui/vcommonoption.h"
#include "ui/vsysoptionpanels.h"
#include "ui/vtablelayout.h"
#include "ui/vtablemgr.h"
#include "widgets/vbiztimer.h"
#include "widgets/vmsgdlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

namespace {

using namespace gallery;

// An order table: a dozen fields, a buy/sell flag drawn by a delegate.
struct OrderTable
{
    // Builds the fields, the five rows, the model and the view in that order. Members are declared
    // as ds, model, view, so the view is destroyed first and the dataset last.
    OrderTable()
    {
        ds.addField("orderid", "委托编号", vd::dtInteger, 10, 8);
        ds.addField("stkcode", "证券代码", vd::dtString, 6, 8);
        ds.addField("stkname", "证券名称", vd::dtString, 16, 10);
        ds.addField("bsflag", "买卖", vd::dtString, 1, 4);
        ds.addField("price", "委托价格", vd::dtFloat, 12, 9);
        ds.addField("qty", "委托数量", vd::dtInteger, 12, 9);
        ds.addField("matchqty", "成交数量", vd::dtInteger, 12, 9);
        ds.addField("status", "状态", vd::dtString, 8, 6);
        ds.addField("ordertime", "委托时间", vd::dtString, 8, 8);
        ds.addField("acctid", "账户", vd::dtInteger, 10, 8);
        ds.addField("remark", "备注", vd::dtString, 32, 14);
        // price shows two decimals. acctid and remark are hidden, leaving nine of the eleven
        // fields visible.
        ds.field(ds.fieldIndex("price")).setDecimals(2);
        ds.field(ds.fieldIndex("acctid")).setVisible(false);
        ds.field(ds.fieldIndex("remark")).setVisible(false);
        const struct
        {
            int id;
            const char* code;
            const char* name;
            const char* bs;
            double price;
            int qty;
            int match;
            const char* status;
            const char* time;
        } rows[] = {{10231, "600000", "浦发银行", "B", 10.52, 12000, 12000, "已成", "09:31:05"},
                    {10232, "000001", "平安银行", "S", 11.08, 8500, 3000, "部成", "09:35:41"},
                    {10233, "600519", "贵州茅台", "B", 1688.00, 200, 0, "已报", "10:02:17"},
                    {10234, "300750", "宁德时代", "S", 182.35, 500, 500, "已成", "10:15:09"},
                    {10235, "601318", "中国平安", "B", 42.76, 3000, 0, "已撤", "10:48:33"}};
        // Each row gives its values in field order. The account is always 1001 and the remark is
        // empty.
        for (const auto& r : rows)
            ds.append({r.id, QString::fromUtf8(r.code), QString::fromUtf8(r.name), QString::fromUtf8(r.bs),
                       r.price, r.qty, r.match, QString::fromUtf8(r.status), QString::fromUtf8(r.time), 1001,
                       QString()});
        model.setDataset(&ds);
        view.setObjectName("tvOrder");
        view.setModel(&model);
        // The delegate on the bsflag column, found by name, draws B and S as text in red and
        // green.
        auto* flag = new VDisplayDelegate(&view, model.colIndexByFieldName("bsflag"));
        flag->setValueText("B", "买入");
        flag->setValueText("S", "卖出");
        flag->setValueColor("B", QColor(220, 30, 30));
        flag->setValueColor("S", QColor(0, 150, 60));
        view.resize(760, 220);
    }
    VDataset ds;
    VTableModel model;
    VTableView view;
};

void renderTableLayout(VTableMgr* mgr)
{
    OrderTable t;
    // The layout manager is installed on the view under the name "gallery" before the view is
    // shown.
    mgr->installTableLayout(&t.view, "gallery");
    t.view.show();
    settle();
    save(snapshot(&t.view), "tables_table");

    // The corner button's menu, drawn below the table's corner as it pops up there.
    t.view.cornerButton()->click();
    QMenu* menu = mgr->layoutMenu();
    settle();
    const QImage table = snapshot(&t.view);
    const QImage popup = snapshot(menu, Qt::white);
    // The composed image is as wide as the wider of the table and the menu plus its 4-pixel
    // offset, and as tall as both stacked.
    QImage both(qMax(table.width(), popup.width() + 4), table.height() + popup.height(),
                QImage::Format_ARGB32_Premultiplied);
    both.fill(QColor(226, 230, 236));
    QPainter p(&both);
    p.drawImage(0, 0, table);
    const int y = t.view.horizontalHeader()->geometry().bottom() + 1;
    p.drawImage(4, y, popup);
    p.end();
    save(both, "tables_layout_menu");
    menu->hide();

    // The settings dialog: one column unticked, the cursor on the required flag column.
    VTableLayout dialog(&t.view);
    dialog.fillTable(&t.view, VTableMgr::fontScale(t.view.font()));
    VTableModel* m = qobject_cast<VTableModel*>(dialog.table()->model());
    // Row 6 of the dialog's table is unticked through its model, and the current index is set to
    // row 3, column 1.
    m->setData(m->index(6, m->colIndexByFieldName("check")), Qt::Unchecked, Qt::CheckStateRole);
    dialog.table()->setCurrentIndex(m->index(3, 1));
    dialog.show();
    save(snapshot(&dialog), "tables_layout_dialog");
    dialog.hide();

    // The table after a chosen layout: code and name first, fewer columns.
    VTableMgr::applyTableLayout(&t.view,
                                VTableMgr::scalePrefix(VTableMgr::fontScale(t.view.font())) +
                                    "stkcode=80;stkname=90;bsflag=50;price=80;qty=80;status=60;remark=140");
    save(snapshot(&t.view), "tables_table_after_layout");
}

// A page of a business module, as modules add them.
class TradePage : public IOptionPanel
{
public:
    TradePage()
    {
        auto* form = new QFormLayout(this);
        form->setContentsMargins(16, 12, 16, 12);
        auto* confirm = new QCheckBox("下单前确认", this);
        confirm->setChecked(true);
        form->addRow(confirm);
        auto* qty = new QSpinBox(this);
        qty->setRange(100, 1000000);
        qty->setSingleStep(100);
        qty->setValue(1000);
        form->addRow("默认委托数量:", qty);
        auto* price = new QComboBox(this);
        price->addItems({"最新价", "买一价", "卖一价"});
        form->addRow("默认委托价格:", price);
    }
    QString panelTitle() override { return "交易设置"; }
    QString panelDescription() override { return "设置下单时的默认值和确认方式。"; }
    // There is nothing to load, and saving always reports success.
    void loadOption() override {}
    bool saveOption() override { return true; }
};

void renderOptions()
{
    VCommonOption::registerPanel("gallery.trade", [](QWidget*) { return new TradePage; });
    QList<IOptionPanel*> panels = VCommonOption::systemPanels();
    const QStringList names = {"skin", "font", "keys", "server", "module"};
    // Opens one dialog per named page, up to five pictures, with i as the page to start on.
    for (int i = 0; i < panels.size() && i < names.size(); ++i) {
        QList<IOptionPanel*> copy = panels;
        // The hook receives each dialog. The zero-delay timer defers the snapshot until the dialog
        // is being shown, then rejects the dialog, so it ends before the next page is opened.
        VCommonOption::setHook([&, i](VCommonOption* dialog) {
            QTimer::singleShot(0, dialog, [&, i, dialog] {
                save(snapshot(dialog), "tables_options_" + names.at(i));
                dialog->reject();
            });
        });
        VCommonOption::setOption(nullptr, "SysSettings", copy, false, i);
    }
    // One page only: no page list.
    QList<IOptionPanel*> single{panels.last()};
    VCommonOption::setHook([&](VCommonOption* dialog) {
        QTimer::singleShot(0, dialog, [&, dialog] {
            save(snapshot(dialog), "tables_options_single");
            dialog->reject();
        });
    });
    VCommonOption::setOption(nullptr, "trade", single, false, 0);
    // The hook is cleared so that later dialogs are no longer snapshotted and closed.
    VCommonOption::setHook(nullptr);
    // The panels that systemPanels returned are deleted here, after every dialog has used them.
    qDeleteAll(panels);
}

void renderTimer()
{
    QWidget bar;
    bar.setObjectName("toolbar");
    auto* row = new QHBoxLayout(&bar);
    row->setContentsMargins(8, 6, 8, 6);
    row->addWidget(new QLabel("委托查询"));
    row->addStretch(1);
    auto* refresh = new QToolButton(&bar);
    refresh->setToolTip("自动刷新");
    refresh->setAutoRaise(true);
    refresh->setIconSize(QSize(16, 16));
    row->addWidget(refresh);
    bar.resize(360, 40);
    bar.move(200, 200);
    bar.show();
    VBizTimer timer(&bar);
    timer.setTimerParam(QString(), QString(), nullptr, nullptr, refresh, 15);
    timer.start();
    // Clicking the refresh button brings up the timer's panel. The panel is its own window, so it
    // is snapshotted on white and drawn at its offset from the bar.
    refresh->click();
    settle();
    const QImage barImage = snapshot(&bar);
    const QImage panel = snapshot(&timer, Qt::white);
    // The offset is the difference between two window positions. The image is sized to hold both
    // windows plus an 8-pixel margin.
    const QPoint at = timer.pos() - bar.pos();
    QImage both(qMax(barImage.width(), at.x() + panel.width()) + 8, at.y() + panel.height() + 8,
                QImage::Format_ARGB32_Premultiplied);
    both.fill(QColor(226, 230, 236));
    QPainter p(&both);
    p.drawImage(0, 0, barImage);
    p.drawImage(at, panel);
    p.end();
    save(both, "tables_timer_panel");
    timer.hide();
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // VFRAME_HOME is set to the temporary folder only when it is not already set.
    if (qEnvironmentVariableIsEmpty("VFRAME_HOME"))
        qputenv("VFRAME_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    // Without an output folder, the program prints its usage and returns 2.
    if (argc < 2) {
        std::fprintf(stderr, "usage: gallery_tables OUTDIR\n");
        return 2;
    }
    QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 10));
    VMsgDlg::setNonInteractive(true);
    setOutputDir(argc, argv, QDir::currentPath());

    const int skins = forEachSkin([](const QString& skin) {
        g_skin = skin;
        {
            // The table manager lives only for the layout pictures and is destroyed before the
            // options dialogs are opened.
            VTableMgr mgr;
            renderTableLayout(&mgr);
        }
        renderOptions();
        renderTimer();
    });
    std::printf("gallery_tables: %d pictures in %s\n", g_count, qPrintable(g_dir));
    // Expects eleven pictures per skin: four from the table layout, six option dialogs (five pages
    // and the single page) and one timer panel.
    return skins > 0 && g_count == 11 * skins ? 0 : 1;
}
