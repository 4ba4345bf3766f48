/*
 * Checks VResizerHelper, which watches a widget's mouse events and moves or resizes it by
 * dragging. A press within the margin of an edge or corner resizes from there; a press elsewhere
 * inside moves the widget. positions tests that classification directly through mousePosition.
 * drag drives a real press, move and release through mouse::drag and reads back the geometry.
 * Resizing is bounded by the parent's rectangle and by the content widget's minimum size plus the
 * frame width on both sides.
 */
#include "mousedrive.h"
#include "widgets/vresizerhelper.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

class tst_ResizerHelper : public QObject
{
    Q_OBJECT

private slots:
    void positions_data();
    void positions();
    void drag_data();
    void drag();
    void inactiveLeavesEventsAlone();
};

void tst_ResizerHelper::positions_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("expected");

    // 200 x 100 widget, margin 4.
    QTest::newRow("top-left") << QPoint(1, 2) << int(VResizerHelper::TopLeft);
    // (198, 97) is 1 pixel from the right edge at 199 and 2 from the bottom at 99, both inside the
    // margin of 4.
    QTest::newRow("bottom-right") << QPoint(198, 97) << int(VResizerHelper::BottomRight);
    QTest::newRow("bottom-left") << QPoint(0, 99) << int(VResizerHelper::BottomLeft);
    QTest::newRow("top-right") << QPoint(199, 0) << int(VResizerHelper::TopRight);
    QTest::newRow("top") << QPoint(100, 3) << int(VResizerHelper::Top);
    QTest::newRow("bottom") << QPoint(100, 96) << int(VResizerHelper::Bottom);
    QTest::newRow("left") << QPoint(2, 50) << int(VResizerHelper::Left);
    // 199 - 197 leaves 2 pixels to the right edge, so this is the right border, not the centre.
    QTest::newRow("right") << QPoint(197, 50) << int(VResizerHelper::Right);
    QTest::newRow("centre") << QPoint(100, 50) << int(VResizerHelper::Center);
    // A point beyond the widget's width classifies as None, not Center.
    QTest::newRow("outside") << QPoint(300, 50) << int(VResizerHelper::None);
}

void tst_ResizerHelper::positions()
{
    QFETCH(QPoint, point);
    QFETCH(int, expected);
    QWidget w;
    w.resize(200, 100);
    VResizerHelper helper(&w, nullptr, 4);
    QCOMPARE(int(helper.mousePosition(point)), expected);
    // Resizing off: every point inside moves.
    helper.setActive(VResizerHelper::Resize, false);
    // Turning off only the Resize part leaves the helper active as a whole. Every row, the outside
    // point included, then classifies as Center.
    QVERIFY(helper.isActive() && !helper.isActive(VResizerHelper::Resize));
    QCOMPARE(int(helper.mousePosition(point)), int(VResizerHelper::Center));
}

void tst_ResizerHelper::drag_data()
{
    QTest::addColumn<QPoint>("from"); // in the widget
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QRect>("expected");

    // A 200 x 100 panel at (50, 50) in a 400 x 300 parent; its content needs 80 x 40 plus a 3 pixel frame.
    QTest::newRow("move") << QPoint(100, 50) << QPoint(30, 20) << QRect(80, 70, 200, 100);
    QTest::newRow("right") << QPoint(199, 50) << QPoint(40, 0) << QRect(50, 50, 240, 100);
    // The parent is 400 wide and the panel starts at x 50, so the right edge stops at 400 and the
    // width at 350.
    QTest::newRow("right stops at parent") << QPoint(199, 50) << QPoint(500, 0) << QRect(50, 50, 350, 100);
    // Minimum width is 80 of content plus 3 of frame on each side, 86. The right edge stays at
    // 250, so the left edge stops at 164.
    QTest::newRow("left stops at content minimum")
        << QPoint(0, 50) << QPoint(300, 0) << QRect(164, 50, 86, 100);
    QTest::newRow("top") << QPoint(100, 0) << QPoint(0, -20) << QRect(50, 30, 200, 120);
    QTest::newRow("bottom-right") << QPoint(199, 99) << QPoint(10, 20) << QRect(50, 50, 210, 120);
    // Likewise the height stops at 40 + 2 * 3 = 46 with the bottom fixed at 150, giving top 104.
    QTest::newRow("top-left stops at minimum") << QPoint(0, 0) << QPoint(300, 300) << QRect(164, 104, 86, 46);
}

void tst_ResizerHelper::drag()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, delta);
    QFETCH(QRect, expected);
    QWidget parent;
    parent.resize(400, 300);
    auto* panel = new QWidget(&parent);
    auto* content = new QLabel(panel);
    content->setMinimumSize(80, 40);
    panel->setGeometry(50, 50, 200, 100);
    VResizerHelper helper(panel, content, 4);
    helper.setFrameWidth(3);
    QSignalSpy activated(&helper, &VResizerHelper::activate);
    parent.show();
    const QPoint start = panel->mapToParent(from);
    mouse::drag(panel, start, start + delta);
    QCOMPARE(panel->geometry(), expected);
    // One drag, whether a move or a resize, emits activate exactly once.
    QCOMPARE(activated.count(), 1);
    // The release ending the drag must clear the button state so the next press starts fresh.
    QVERIFY(!helper.isButtonDown());
}

void tst_ResizerHelper::inactiveLeavesEventsAlone()
{
    QWidget parent;
    parent.resize(400, 300);
    auto* panel = new QWidget(&parent);
    panel->setGeometry(50, 50, 200, 100);
    VResizerHelper helper(panel, nullptr, 4);
    // With the helper wholly inactive, a drag from the centre must not move the panel.
    helper.setActive(false);
    parent.show();
    mouse::drag(panel, QPoint(150, 100), QPoint(200, 150));
    QCOMPARE(panel->geometry(), QRect(50, 50, 200, 100));
    // Moving off: the centre stays put, the edges still resize.
    helper.setActive(true);
    helper.setMovingEnabled(false);
    mouse::drag(panel, QPoint(150, 100), QPoint(200, 150));
    QCOMPARE(panel->geometry(), QRect(50, 50, 200, 100));
    // 249 is the panel's right edge in parent coordinates (50 + 199), so this drag resizes by 20
    // even though moving is off.
    mouse::drag(panel, QPoint(249, 100), QPoint(269, 100));
    QCOMPARE(panel->geometry(), QRect(50, 50, 220, 100));
}

QTEST_MAIN(tst_ResizerHelper)
#include "tst_resizerhelper.moc"
