// Renders the frames, dialogs, boxes, tooltips and waiting overlays in their interesting states to PNG
// files: gallery_windows OUTDIR
#include "galleryshots.h"
#include "skinloop.h"
#include "widgets/vdialog.h"
#include "widgets/vinputbox.h"
#include "widgets/vmsgdlg.h"
#include "widgets/vmsgtooltip.h"
#include "widgets/vwindow.h"
#include "widgets/waitingfor.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

namespace {

using namespace gallery;

// Builds a 6-row, 4-column table from the fixed array. The two numeric columns are right-aligned,
// and the last column is coloured by its sign. With a null parent the table has no owner until the
// caller places it, as makeWindow does with setWidget.
QTableWidget* holdingsTable(QWidget* parent)
{
    auto* table = new QTableWidget(6, 4, parent);
    table->setHorizontalHeaderLabels({QStringLiteral("证券代码"), QStringLiteral("证券名称"),
                                      QStringLiteral("持仓数量"), QStringLiteral("浮动盈亏")});
    const char* rows[][4] = {
        {"600000", "浦发银行", "12,000", "1,250.00"}, {"000001", "平安银行", "8,500", "-320.50"},
        {"600519", "贵州茅台", "200", "15,880.00"},   {"000858", "五粮液", "1,000", "-2,100.00"},
        {"601318", "中国平安", "3,000", "480.00"},    {"300750", "宁德时代", "500", "3,275.00"}};
    // These bounds, the array's shape and the table's constructor size must all stay 6 by 4; a
    // longer array would be read only in part.
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(QString::fromUtf8(rows[r][c]));
            if (c >= 2)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (c == 3)
                item->setForeground(rows[r][c][0] == '-' ? QColor(0, 150, 60) : QColor(220, 30, 30));
            table->setItem(r, c, item);
        }
    }
    // The row numbers are hidden, and the last column stretches so the table fills the frame's
    // width without a gap.
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// The title goes on the content table rather than on the frame, and it is set before setWidget.
// Only frames asked for an icon get the edit icon, so the two frames on the desk differ in their
// title bars.
VWindow* makeWindow(QWidget* parent, const QString& title, bool icon)
{
    auto* window = new VWindow(parent);
    auto* content = holdingsTable(nullptr);
    content->setWindowTitle(title);
    window->setWidget(content);
    if (icon)
        window->setWinIcon(QIcon(QStringLiteral(":/pexa/img/icon/edit")));
    return window;
}

// Takes four shots of one desk holding two frames. Each step keeps the state of the ones before
// it: the title widgets added for the second shot stay on the front frame, and the back frame
// stays hidden after the third. The desk owns both frames, so all of them go when the function
// returns.
void windows()
{
    // Two frames side by side on a desk: the one in front active, the other not.
    QWidget desk;
    // Without autoFillBackground the palette colour would not be painted, and the frames would be
    // shot over an undefined background.
    desk.setAutoFillBackground(true);
    QPalette pal = desk.palette();
    pal.setColor(QPalette::Window, QColor(70, 84, 102));
    desk.setPalette(pal);
    desk.resize(900, 360);
    VWindow* back = makeWindow(&desk, QStringLiteral("委托查询"), false);
    VWindow* front = makeWindow(&desk, QStringLiteral("持仓查询"), true);
    // The frames fit inside the 900 by 360 desk with a 20-pixel gap: 20 + 420 = 440, the front one
    // starts at 460, and 460 + 420 = 880.
    back->setGeometry(20, 20, 420, 300);
    front->setGeometry(460, 20, 420, 300);
    desk.show();
    back->show();
    front->show();
    settle();
    // The desk decides which child frame is the active one.
    QApplication::setActiveWindow(&desk);
    // Focus goes to the back frame first and then to the front frame's content, so the front frame
    // is the one left holding focus when the picture is taken.
    back->setFocus();
    settle();
    front->widget()->setFocus();
    settle();
    save(&desk, QStringLiteral("window_active_inactive"));

    // Title-bar widgets on both sides, a title that must make room for them.
    auto* left = new QToolButton;
    left->setText(QStringLiteral("刷新"));
    left->setAutoRaise(true);
    left->setStyleSheet(QStringLiteral("color: white;"));
    auto* right = new QCheckBox(QStringLiteral("自动"));
    right->setStyleSheet(QStringLiteral("color: white;"));
    front->addTitleWidget(left, VWindow::TitleWidgetLeft, 6);
    front->addTitleWidget(right, VWindow::TitleWidgetRight, 8);
    // The title is made longer only after both widgets are added, so it has to share the bar with
    // them.
    front->setWindowTitle(QStringLiteral("持仓查询 - 全部账户"));
    // Room for the title before the left-side widgets.
    front->setWinTitleShowWidth(13);
    settle();
    save(&desk, QStringLiteral("window_title_widgets"));

    // Maximised inside its parent: it fills the parent and the maximise button gives way to restore.
    back->hide();
    front->showMaximized();
    settle();
    save(&desk, QStringLiteral("window_maximized"));
    // The restored shot follows the maximised one on the same frame, so it shows the frame after a
    // round trip through maximise.
    front->showNormal();
    settle();
    save(&desk, QStringLiteral("window_restored"));
}

// Each dialog lives in its own block, so the first one is destroyed before the second is built.
// The first dialog is saved twice, and the second save shows the same dialog after its title and
// bar heights have changed.
void dialogs()
{
    {
        VDialog dialog(nullptr, 0, 2);
        dialog.setWindowTitle(QStringLiteral("修改密码"));
        dialog.setWindowIcon(QIcon(QStringLiteral(":/pexa/img/icon/edit")));
        dialog.setShowMinimumButton(true);
        dialog.setShowMaximumButton(true);
        // Constructing the form layout with the dialog installs it as the dialog's layout, and
        // that layout gives the dialog the three line edits.
        auto* form = new QFormLayout(&dialog);
        form->setContentsMargins(16, 16, 16, 16);
        form->addRow(QStringLiteral("原密码:"), new QLineEdit);
        form->addRow(QStringLiteral("新密码:"), new QLineEdit);
        form->addRow(QStringLiteral("确认密码:"), new QLineEdit);
        dialog.resize(360, 200);
        dialog.show();
        dialog.activateWindow();
        save(&dialog, QStringLiteral("dialog_buttons_active"));
        // The newline makes the title two lines. The title bar is raised to 44 and its buttons to
        // 29 before the save, so both lines have room.
        dialog.setWindowTitle(QStringLiteral("修改密码\n交易账户 1001"));
        dialog.setWinTitleBarHeight(44);
        dialog.setWinTitleBarButtonHeight(29);
        save(&dialog, QStringLiteral("dialog_two_line_title"));
    }
    {
        VDialog dialog(nullptr, 5, 1);
        dialog.setWindowTitle(QStringLiteral("阴影宽度 5"));
        auto* layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(new QLabel(QStringLiteral("对话框四周是五圈渐淡的阴影。")));
        dialog.resize(320, 140);
        dialog.show();
        // This shot is taken as an image through snapshot with a white colour argument and then
        // saved, unlike save(&dialog) elsewhere, so the shadow is pictured against white.
        save(snapshot(&dialog, QColor(255, 255, 255)), QStringLiteral("dialog_shadow5"));
    }
}

// Creates a non-modal message box on the heap with no parent and shows it. The last constructor
// argument is true only when a detail text is given. By default the box has OK and Cancel buttons,
// DefOk as its default button and a timeout of 0. Callers close each box after its shot.
VMsgDlg* box(VMsgDlg::MessageType type, const QString& text, const QString& title = QString(),
             VMsgDlg::ButtonText buttons = VMsgDlg::BtnOkCancel, int timeout = 0,
             const QString& detail = QString(), bool showDetail = false)
{
    auto* dlg = new VMsgDlg(nullptr, type, Qt::NonModal, !detail.isEmpty());
    dlg->setDialog(title, text, detail, buttons, VMsgDlg::DefOk, timeout, showDetail);
    dlg->show();
    return dlg;
}

// Saves the four plain types in a loop, then five special cases in turn. Every box is closed
// before the next one is built, so no picture shows two boxes.
void messageBoxes()
{
    struct Case
    {
        const char* name;
        VMsgDlg::MessageType type;
        QString text;
    };
    const Case cases[] = {
        {"msg_info", VMsgDlg::MsgInfo, QStringLiteral("连接交易服务器成功")},
        {"msg_finish", VMsgDlg::MsgFinish, QStringLiteral("密码修改成功!")},
        {"msg_warning", VMsgDlg::MsgWarning,
         QStringLiteral("创建本地表失败，证券数据无法保存，请与管理员联系。")},
        {"msg_error", VMsgDlg::MsgError, QStringLiteral("系统切换失败:\n不支持的交易系统类型[9]")},
    };
    for (const Case& c : cases) {
        VMsgDlg* dlg = box(c.type, c.text);
        save(dlg, QString::fromLatin1(c.name));
        dlg->close();
    }
    VMsgDlg* dlg = box(VMsgDlg::MsgConfirm, QStringLiteral("确定要撤销选中的 3 笔委托吗?"), QString(),
                       VMsgDlg::BtnYesNo);
    save(dlg, QStringLiteral("msg_confirm_yes_no"));
    dlg->close();
    // This box is the only one with a title and a nonzero timeout of 5000.
    dlg = box(VMsgDlg::MsgInfo, QStringLiteral("委托已提交。"), QStringLiteral("委托"), VMsgDlg::BtnOkCancel,
              5000);
    save(dlg, QStringLiteral("msg_countdown"));
    dlg->close();
    // The detail text uses HTML tags, so it shows whether the detail area renders markup.
    const QString detail =
        QStringLiteral("<b>功能号</b> 410411<br>返回码 -51<br>返回信息: 资金不足, 可用 1,200.00, 需要 "
                       "35,000.00<br>时间 2026-12-13 09:31:05");
    // These two boxes share text and detail and differ only in showDetail, which gives an open and
    // a closed picture of the same box.
    dlg = box(VMsgDlg::MsgError, QStringLiteral("执行业务[410411]失败:资金不足"), QString(),
              VMsgDlg::BtnOkCancel, 0, detail, true);
    save(dlg, QStringLiteral("msg_detail_open"));
    dlg->close();
    dlg = box(VMsgDlg::MsgError, QStringLiteral("执行业务[410411]失败:资金不足"), QString(),
              VMsgDlg::BtnOkCancel, 0, detail, false);
    save(dlg, QStringLiteral("msg_detail_closed"));
    dlg->close();
    QString longText;
    // The paragraphs are numbered 1 to 40 through arg(i + 1), which makes the text far longer than
    // the box's width, so it has to wrap.
    for (int i = 0; i < 40; ++i)
        longText += QStringLiteral("第%1段: 行情服务连接中断后重新连接, 期间的委托与成交将在恢复后自动刷新。")
                        .arg(i + 1);
    dlg = box(VMsgDlg::MsgWarning, longText);
    save(dlg, QStringLiteral("msg_long_wrapped"));
    dlg->close();
}

// Exposes the setters a static helper would call, to show a box without running it.
class GalleryInputBox : public VInputBox
{
public:
    using VInputBox::setComboxItems;
    using VInputBox::setDecimals;
    using VInputBox::setDefaultValue;
    using VInputBox::setHintText;
    using VInputBox::setInputWidgetWidth;
    using VInputBox::VInputBox;
};

// Each case builds a box on the stack, so the box is destroyed at the end of its iteration. The
// third constructor argument is false only for the case with an empty hint.
void inputBoxes()
{
    struct Case
    {
        const char* name;
        VInputBox::InputType type;
        QString title;
        QString hint;
        QVariant value;
    };
    const Case cases[] = {
        {"input_text", VInputBox::InputText, QStringLiteral("新建分组"), QStringLiteral("请输入分组名称:"),
         QStringLiteral("自选股")},
        {"input_int", VInputBox::InputInt, QStringLiteral("委托数量"), QStringLiteral("数量(股):"), 1200},
        {"input_float", VInputBox::InputFloat, QStringLiteral("委托价格"), QStringLiteral("价格(元):"),
         12.35},
        {"input_date", VInputBox::InputDate, QStringLiteral("查询日期"), QStringLiteral("起始日期:"),
         20260131},
        {"input_select", VInputBox::InputSelect, QStringLiteral("交易市场"), QStringLiteral("请选择市场:"),
         QStringLiteral("2")},
        {"input_no_hint", VInputBox::InputText, QStringLiteral("备注"), QString(), QString()},
    };
    for (const Case& c : cases) {
        GalleryInputBox dlg(c.type, nullptr, !c.hint.isEmpty());
        dlg.setWindowTitle(c.title);
        dlg.setHintText(c.hint);
        // Decimals are set only for the float case, and combo items only for the select case. The
        // items are in place before setDefaultValue is given "2", which is one of their values.
        if (c.type == VInputBox::InputFloat)
            dlg.setDecimals(2);
        if (c.type == VInputBox::InputSelect)
            dlg.setComboxItems(QMap<QString, QVariant>{{QStringLiteral("上海A股"), QStringLiteral("1")},
                                                       {QStringLiteral("深圳A股"), QStringLiteral("2")},
                                                       {QStringLiteral("北京"), QStringLiteral("3")}});
        dlg.setDefaultValue(c.value);
        dlg.setInputWidgetWidth(240);
        dlg.show();
        save(&dlg, QString::fromLatin1(c.name));
    }
}

// Shows three overlays in turn over the same table. Each one is finished, and events are settled,
// before the next is shown, so no shot contains two overlays. The countdown overlay passes true
// and 30 where the plain one passes false and 0.
void overlays()
{
    QWidget host;
    host.resize(700, 360);
    auto* layout = new QVBoxLayout(&host);
    auto* table = holdingsTable(&host);
    layout->addWidget(table);
    host.show();
    settle();
    WaitingFor* plain = WaitingFor::showWaitingFor(table, false, nullptr, nullptr, nullptr, nullptr, 0, true);
    save(&host, QStringLiteral("overlay_plain"));
    plain->waitingFinished();
    settle();
    WaitingFor* counting =
        WaitingFor::showWaitingFor(table, true, nullptr, nullptr, nullptr, nullptr, 30, true);
    save(&host, QStringLiteral("overlay_countdown"));
    counting->waitingFinished();
    settle();
    WaitingFor* message =
        WaitingFor::showWaitingForWithMsg(table, QStringLiteral("正在查询持仓,请稍后..."), nullptr, nullptr,
                                          nullptr, nullptr, true, 0, true, false);
    save(&host, QStringLiteral("overlay_message"));
    message->waitingFinished();
    settle();
}

// Pastes the shaped pop-ups over the window they point at, where they stand on the screen.
QImage scene(QWidget* window, const QList<QWidget*>& popups)
{
    // The window's own image is the base, and each pop-up is painted on top of it in list order.
    QImage img = snapshot(window);
    QPainter p(&img);
    for (QWidget* popup : popups) {
        // The pop-up's position is relative to the window's. The window is moved to (0, 0), so a
        // pop-up at (500, 270) is drawn at (500, 270).
        const QPoint at = popup->pos() - window->pos();
        QImage part(popup->size(), QImage::Format_ARGB32_Premultiplied);
        part.fill(Qt::transparent);
        {
            QPainter pp(&part);
            // A pop-up with a mask is clipped to its shape. Pixels outside the shape stay
            // transparent, so the window shows through its corners.
            pp.setClipRegion(popup->mask().isEmpty() ? QRegion(popup->rect()) : popup->mask());
            // Only DrawChildren is passed, without DrawWindowBackground, so just what the pop-up
            // paints itself is pictured.
            popup->render(&pp, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        p.drawImage(at, part);
    }
    return img;
}

void tooltips()
{
    QWidget window;
    window.setAutoFillBackground(true);
    window.resize(800, 600);
    // The window sits at (0, 0) so that scene's offsets equal the pop-ups' screen positions.
    window.move(0, 0);
    auto* target = new QPushButton(QStringLiteral("买入"), &window);
    // The button is centred in the 800 by 600 window: 340 + 60 = 400 and 280 + 20 = 300.
    target->setGeometry(340, 280, 120, 40);
    window.show();
    settle();

    const QString icon = QStringLiteral(":/pexa/img/info/warning");
    struct Side
    {
        const char* name;
        vsw::CornerDirection direction;
    };
    const Side sides[] = {{"tooltip_left", vsw::CornerLeft},
                          {"tooltip_right", vsw::CornerRight},
                          {"tooltip_top", vsw::CornerTop},
                          {"tooltip_bottom", vsw::CornerBottom}};
    for (const Side& s : sides) {
        VMsgTooltip* tip =
            VMsgTooltip::showMsg(target, QStringLiteral("委托数量必须是100的整数倍"), s.direction, icon, 0);
        save(scene(&window, {tip}), QString::fromLatin1(s.name));
        // Each tooltip is deleted after its shot so it cannot appear in the next one.
        delete tip;
    }
    // Pointing near the right edge of the screen: the left pointer flips to the right side.
    VMsgTooltip* flipped = VMsgTooltip::showMsg(&window, QStringLiteral("价格超出涨停价"), QPoint(780, 120),
                                                icon, 0, vsw::CornerLeft, vsw::PosCenter, true);
    save(scene(&window, {flipped}), QStringLiteral("tooltip_left_flipped_at_edge"));
    delete flipped;
    // No pointer: a notice in the bottom-right corner of the screen.
    VMsgTooltip* corner =
        VMsgTooltip::showMsg(&window, QStringLiteral("成交回报: 600000 浦发银行 买入 1,000 股"),
                             QStringLiteral(":/pexa/img/info/finish"), 0, true);
    save(scene(&window, {corner}), QStringLiteral("tooltip_corner"));
    delete corner;
}

} // namespace

// Exits with 2 when no output directory is given, 1 when forEachSkin ran no skin, and 0 otherwise.
// For each skin the lambda sets g_skin and then runs every section in a fixed order.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: gallery_windows OUTDIR\n");
        return 2;
    }
    setOutputDir(argc, argv, QDir::currentPath());
    // The font is set before any widget is built, so every shot in every skin uses the same text
    // metrics.
    QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 10));
    const int skins = forEachSkin([](const QString& skin) {
        g_skin = skin;
        windows();
        dialogs();
        messageBoxes();
        inputBoxes();
        overlays();
        tooltips();
    });
    if (skins == 0)
        return 1;
    std::printf("gallery_windows: %d pictures in %s\n", g_count, qPrintable(g_dir));
    return 0;
}
