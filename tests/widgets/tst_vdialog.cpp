/*
 * Tests VDialog, a frameless dialog that draws its own shadow, border and title bar and handles
 * moving, resizing, Escape and focus switching itself. Most cases show a dialog and act on it with
 * key clicks, mouse::drag or mouse::doubleClick. They then compare the resulting geometry,
 * visibility or rendered pixels. ProbeDialog re-exports the protected titleRect. The focus case
 * fills the dialog's VFocusSwitchHelper with four kinds of widget to see which keys the helper
 * takes over.
 */
#include "datawidgets/vcheckcombobox.h"
#include "mousedrive.h"
#include "widgets/vdialog.h"
#include "widgets/vfocusswitchhelper.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

// Exposes the frame geometry helpers.
class ProbeDialog : public VDialog
{
public:
    using VDialog::titleRect;
    using VDialog::VDialog;
};

class tst_VDialog : public QObject
{
    Q_OBJECT

private slots:
    void shadowRings_data();
    void shadowRings();
    void twoLineTitle();
    void escapeRule();
    void dragTitle();
    void resizeByBorder_data();
    void resizeByBorder();
    void centredOverParent();
    void focusSwitching();
    void titleBarLayoutCoalesced();
};

void tst_VDialog::shadowRings_data()
{
    QTest::addColumn<int>("shadow");
    QTest::addColumn<QList<int>>("alphas"); // from the outside in, up to the border

    QTest::newRow("no shadow") << 0 << QList<int>{};
    // A 5-pixel shadow fades in towards the border, one alpha per pixel column from the outer
    // edge.
    QTest::newRow("shadow 5") << 5 << QList<int>{1, 1, 15, 40, 100};
}

void tst_VDialog::shadowRings()
{
    QFETCH(int, shadow);
    QFETCH(QList<int>, alphas);
    VDialog dialog(nullptr, shadow, 1);
    QCOMPARE(dialog.testAttribute(Qt::WA_TranslucentBackground), shadow > 0);
    dialog.resize(200, 120);
    dialog.show();
    QImage img(dialog.size(), QImage::Format_ARGB32);
    // Filling with transparent first keeps alpha 0 wherever the dialog paints nothing, so the ring
    // alphas are read exactly as painted.
    img.fill(Qt::transparent);
    dialog.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // Along the middle of the left edge: one ring per pixel, then the border.
    const int y = img.height() / 2;
    for (int i = 0; i < alphas.size(); ++i)
        QCOMPARE(qAlpha(img.pixel(i, y)), alphas.at(i));
    // The first column past the shadow is the opaque border; with no shadow that is column 0.
    QCOMPARE(qAlpha(img.pixel(shadow, y)), 255);
}

void tst_VDialog::twoLineTitle()
{
    VDialog one;
    one.setWindowTitle(QStringLiteral("修改密码"));
    VDialog two;
    two.setWindowTitle(QStringLiteral("修改密码\n\n交易账户 1001"));
    two.setWinTitleBarHeight(50);
    one.show();
    two.show();
    // Lists the rows of the title bar, plus 4 below, that have a near-white pixel left of the
    // title's right end. The black fill keeps unpainted pixels from matching.
    auto lines = [](VDialog& d) {
        QImage img(d.size(), QImage::Format_ARGB32);
        img.fill(Qt::black);
        d.render(&img);
        // Rows of the title bar that carry the white title text.
        QList<int> rows;
        for (int y = 0; y < d.winTitleBarHeight() + 4; ++y) {
            // Stops at the title's right end so the title buttons to its right are not counted.
            for (int x = 0; x < qMin(img.width(), d.titleTextRightPos()); ++x) {
                if (qRed(img.pixel(x, y)) > 240 && qGreen(img.pixel(x, y)) > 240 &&
                    qBlue(img.pixel(x, y)) > 240) {
                    rows << y;
                    break;
                }
            }
        }
        return rows;
    };
    const QList<int> oneRows = lines(one);
    const QList<int> twoRows = lines(two);
    QVERIFY(!oneRows.isEmpty());
    // Two runs of text rows with a gap between them, centred in the taller bar.
    int runs = 1;
    for (int i = 1; i < twoRows.size(); ++i) {
        if (twoRows.at(i) != twoRows.at(i - 1) + 1)
            ++runs;
    }
    QCOMPARE(runs, 2);
    const int top = twoRows.first() - 2;
    // Space above the first text row and below the last, each taken with the 2-pixel offset and
    // the 50-pixel bar. A centred block keeps them within 6 of each other.
    const int bottom = 2 + 50 - twoRows.last();
    QVERIFY2(qAbs(top - bottom) <= 6, qPrintable(QStringLiteral("%1 above, %2 below").arg(top).arg(bottom)));
    // The widest line sets where the title ends.
    QVERIFY(two.titleTextRightPos() > one.titleTextRightPos());
}

void tst_VDialog::escapeRule()
{
    VDialog dialog;
    dialog.setForbidEscapeKeyClose(true);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());

    VDialog plain;
    plain.show();
    QTest::keyClick(&plain, Qt::Key_Escape);
    QVERIFY(!plain.isVisible());
    QCOMPARE(plain.result(), int(QDialog::Rejected));
}

void tst_VDialog::dragTitle()
{
    ProbeDialog dialog;
    dialog.setShowMaximumButton(true);
    dialog.resize(300, 200);
    dialog.show();
    dialog.move(100, 100);
    const QPoint grip(60, 10);
    mouse::drag(&dialog, dialog.mapToGlobal(grip), dialog.mapToGlobal(grip) + QPoint(40, 30));
    // (100, 100) plus the drag of (40, 30).
    QCOMPARE(dialog.pos(), QPoint(140, 130));

    // The top may not leave the screen when forbidden.
    dialog.setForbidTopBorderOutScreen(true);
    mouse::drag(&dialog, dialog.mapToGlobal(grip), dialog.mapToGlobal(grip) + QPoint(0, -500));
    // A drag 500 pixels upwards would lift the top far off the screen; with the flag set it stops
    // at y 0.
    QCOMPARE(dialog.y(), 0);

    // Double click maximises; dragging a maximised dialog restores it first.
    mouse::doubleClick(&dialog, grip);
    QVERIFY(dialog.isMaximized());
    // Dragging the title of a maximised dialog restores it first, and the maximise button's action
    // text goes back to its maximise label.
    mouse::drag(&dialog, dialog.mapToGlobal(grip), dialog.mapToGlobal(grip) + QPoint(10, 10));
    QVERIFY(!dialog.isMaximized());
    auto* max = dialog.findChild<QToolButton*>(QStringLiteral("win-max"));
    QCOMPARE(max->defaultAction()->text(), QStringLiteral("最大化"));
}

void tst_VDialog::resizeByBorder_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QRect>("expected");

    // 300 x 200 at (100, 100), frame 2, minimum 160 x 120.
    QTest::newRow("right") << QPoint(299, 100) << QPoint(40, 0) << QRect(100, 100, 340, 200);
    QTest::newRow("left") << QPoint(0, 100) << QPoint(-40, 0) << QRect(60, 100, 340, 200);
    QTest::newRow("top") << QPoint(150, 0) << QPoint(0, -20) << QRect(100, 80, 300, 220);
    QTest::newRow("bottom") << QPoint(150, 199) << QPoint(0, 25) << QRect(100, 100, 300, 225);
    QTest::newRow("bottom-right") << QPoint(299, 199) << QPoint(10, 10) << QRect(100, 100, 310, 210);
    QTest::newRow("top-left") << QPoint(0, 0) << QPoint(-10, -10) << QRect(90, 90, 310, 210);
    QTest::newRow("top-right") << QPoint(299, 0) << QPoint(10, -10) << QRect(100, 90, 310, 210);
    QTest::newRow("bottom-left") << QPoint(0, 199) << QPoint(-10, 10) << QRect(90, 100, 310, 210);
    // The right edge stays at 400, so the width stops at the 160 minimum and the left edge at 240.
    QTest::newRow("left stops at minimum") << QPoint(0, 100) << QPoint(250, 0) << QRect(240, 100, 160, 200);
    // Likewise the bottom stays at 300 and the height stops at 120, so the top stops at 180.
    QTest::newRow("top-left stops at minimum")
        << QPoint(0, 0) << QPoint(250, 250) << QRect(240, 180, 160, 120);
}

void tst_VDialog::resizeByBorder()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, delta);
    QFETCH(QRect, expected);
    VDialog dialog;
    dialog.setAllowResize(true);
    dialog.setMinimumSize(160, 120);
    dialog.show();
    dialog.setGeometry(100, 100, 300, 200);
    mouse::drag(&dialog, dialog.mapToGlobal(from), dialog.mapToGlobal(from) + delta);
    QCOMPARE(dialog.geometry(), expected);

    // Without allowResize a drag on the border does nothing.
    dialog.setAllowResize(false);
    dialog.setGeometry(100, 100, 300, 200);
    mouse::drag(&dialog, dialog.mapToGlobal(from), dialog.mapToGlobal(from) + delta);
    // With allowResize off, the same drag from the same point leaves the geometry unchanged.
    QCOMPARE(dialog.geometry(), QRect(100, 100, 300, 200));
}

void tst_VDialog::centredOverParent()
{
    QWidget main;
    main.setGeometry(50, 40, 500, 400);
    main.show();
    VDialog dialog(&main);
    dialog.resize(200, 100);
    dialog.show();
    // Centres are compared with 2 pixels of slack, against the parent's frame geometry rather than
    // its client area.
    QVERIFY((dialog.geometry().center() - main.frameGeometry().center()).manhattanLength() <= 2);

    // Too big for the parent: centred on the screen.
    VDialog big(&main);
    // 700 x 500 is larger than the 500 x 400 parent, so the dialog falls back to the centre of the
    // primary screen's available area.
    big.resize(700, 500);
    big.show();
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY((big.geometry().center() - screenCentre).manhattanLength() <= 2);
}

void tst_VDialog::focusSwitching()
{
    VDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* edit = new QLineEdit;
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("上海"), QStringLiteral("深圳"), QStringLiteral("北京")});
    auto* check = new VCheckComboBox;
    check->addItems({QStringLiteral("A"), QStringLiteral("B")});
    auto* button = new QPushButton(QStringLiteral("确定"));
    layout->addWidget(edit);
    layout->addWidget(combo);
    layout->addWidget(check);
    layout->addWidget(button);
    QSignalSpy pressed(button, &QPushButton::clicked);
    VFocusSwitchHelper<VDialog>* helper = dialog.iFSHelper();
    for (QWidget* w : {static_cast<QWidget*>(edit), static_cast<QWidget*>(combo),
                       static_cast<QWidget*>(check), static_cast<QWidget*>(button)})
        helper->addWidget(w);
    // A widget already in the list is ignored, so five calls leave four entries.
    helper->addWidget(edit); // once is enough
    QCOMPARE(helper->widgets().size(), 4);
    // Turns both helper options on. With both off, as set at the end, Down leaves focus where it
    // is.
    helper->setOptions({true, true});
    dialog.show();
    // Makes the dialog the active window so that focus changes and key clicks reach it.
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));

    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    // QTRY_COMPARE keeps polling, since the focus may move only after further events are
    // processed.
    QTRY_COMPARE(QApplication::focusWidget(), combo);
    combo->setCurrentIndex(2);
    // With three items, Right from the last index 2 wraps to 0 and Left from 0 wraps back to 2,
    // rather than moving focus.
    QTest::keyClick(combo, Qt::Key_Right);
    QCOMPARE(combo->currentIndex(), 0);
    QTest::keyClick(combo, Qt::Key_Left);
    QCOMPARE(combo->currentIndex(), 2);
    // On a plain combo box, Up and Down move focus backwards and forwards through the list instead
    // of changing the item.
    QTest::keyClick(combo, Qt::Key_Up);
    QTRY_COMPARE(QApplication::focusWidget(), edit);
    QTest::keyClick(edit, Qt::Key_Down);
    QTRY_COMPARE(QApplication::focusWidget(), combo);
    QTest::keyClick(combo, Qt::Key_Down);
    QTRY_COMPARE(QApplication::focusWidget(), check);
    // A check combo box keeps its own arrow keys.
    check->setCurrentIndex(1);
    QTest::keyClick(check, Qt::Key_Right);
    // The helper does not step a VCheckComboBox's item, so its index is still 1 after Right.
    QCOMPARE(check->currentIndex(), 1);
    // Enter on a push button still presses it.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    // The helper's handling of Return does not swallow a push button's own press.
    QCOMPARE(pressed.count(), 1);

    // Options off: Return is the edit's own again.
    helper->setOptions({false, false});
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), edit);
}

void tst_VDialog::titleBarLayoutCoalesced()
{
    ProbeDialog dialog;
    dialog.setWindowTitle(QStringLiteral("委托确认"));
    auto* extra = new QToolButton;
    extra->setText(QStringLiteral("帮助"));
    dialog.addTitleBarWidget(extra, Qt::AlignRight | Qt::AlignVCenter, 4, false);
    dialog.resize(300, 160);
    dialog.show();
    auto* close = dialog.findChild<QToolButton*>(QStringLiteral("win-close"));
    // The close button's last pixel is 300 minus the 2-pixel frame minus 1, because QRect::right
    // is inclusive.
    QCOMPARE(close->geometry().right(), 300 - 2 - 1);
    // The extra widget sits left of the close button, separated by the 4-pixel spacing passed when
    // it was added.
    QCOMPARE(extra->geometry().right() + 1 + 4, close->x());
    // The title text may reach up to the left edge of the right-hand widgets, here the added
    // button.
    QCOMPARE(dialog.titleTextMaxRightPos(), extra->x());

    // Resizes relay the title bar out once, after the last one.
    dialog.resize(320, 160);
    dialog.resize(360, 160);
    // Straight after the two resizes, the buttons are still where the 300-pixel layout put them.
    // The single relayout runs later, and QTRY waits for it.
    QCOMPARE(close->geometry().right(), 300 - 2 - 1);
    QTRY_COMPARE(close->geometry().right(), 360 - 2 - 1);
}

QTEST_MAIN(tst_VDialog)
#include "tst_vdialog.moc"
