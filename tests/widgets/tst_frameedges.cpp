/*
 * Each test builds a VWindow, a ProbeDialog and a plain QWidget watched by a VResizerHelper at the
 * same size and margin, then checks that they agree. The window's hit test is read through
 * getOperation and the helper's through mousePosition. All three are also driven with synthetic
 * mouse events from mousedrive.h and compared by cursor shape after a hover, or by geometry after
 * a left-button drag. The narrow-frame test leaves the window out and lets dialog and helper
 * differ, each in its own fixed order.
 */
#include "mousedrive.h"
#include "widgets/vdialog.h"
#include "widgets/vresizerhelper.h"
#include "widgets/vwindow.h"

#include <QTest>

// Windows, dialogs and the edge-drag helper share one frame: the same point grabs the same edge
// with the same cursor, and the same drag gives the same geometry, in all three.
class tst_FrameEdges : public QObject
{
    Q_OBJECT

private slots:
    void sameEdgeUnderThePointer_data();
    void sameEdgeUnderThePointer();
    void narrowFrameKeepsEachTieOrder_data();
    void narrowFrameKeepsEachTieOrder();
    void sameDragSameGeometry_data();
    void sameDragSameGeometry();
};

namespace {

// One border width for all three: the window takes it through setWinBorderWidth, the dialog and
// the helper through their constructors. The rows depend on it being 4, so pixels 0 to 3 from an
// edge are frame and pixel 4 is not.
constexpr int kMargin = 4;

// Lifts the protected getOperation into view, so the window's hit test can be compared without
// going through the cursor.
class ProbeWindow : public VWindow
{
public:
    using VWindow::getOperation;
};

class ProbeDialog : public VDialog
{
public:
    // Resizing is switched on here, so every test gets a dialog whose edges are live.
    ProbeDialog() : VDialog(nullptr, 0, kMargin) { setAllowResize(true); }
};

// A buttonless move at a widget-local point, delivered directly, so the cursor can be read back
// without pressing anything.
void hover(QWidget* w, const QPoint& local)
{
    mouse::send(w, QEvent::MouseMove, local, Qt::NoButton, Qt::NoButton);
}

} // namespace

void tst_FrameEdges::sameEdgeUnderThePointer_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("cursor");

    // A 200 x 100 frame with a margin of 4 pixels; the interior point lies below any title bar.
    QTest::newRow("top-left") << QPoint(0, 0) << int(VWindow::TopLeftResize) << int(VResizerHelper::TopLeft)
                              << int(Qt::SizeFDiagCursor);
    // (3, 3) is the innermost pixel of both the top and the left margin, and must still count as
    // the corner.
    QTest::newRow("top-left, inner corner") << QPoint(3, 3) << int(VWindow::TopLeftResize)
                                            << int(VResizerHelper::TopLeft) << int(Qt::SizeFDiagCursor);
    QTest::newRow("top-right") << QPoint(199, 2) << int(VWindow::TopRightResize)
                               << int(VResizerHelper::TopRight) << int(Qt::SizeBDiagCursor);
    QTest::newRow("bottom-left") << QPoint(1, 98) << int(VWindow::BottomLeftResize)
                                 << int(VResizerHelper::BottomLeft) << int(Qt::SizeBDiagCursor);
    // 200 - 4 = 196 and 100 - 4 = 96, so (196, 96) is the innermost bottom-right frame pixel.
    QTest::newRow("bottom-right") << QPoint(196, 96) << int(VWindow::BottomRightResize)
                                  << int(VResizerHelper::BottomRight) << int(Qt::SizeFDiagCursor);
    QTest::newRow("top") << QPoint(100, 0) << int(VWindow::TopResize) << int(VResizerHelper::Top)
                         << int(Qt::SizeVerCursor);
    QTest::newRow("bottom") << QPoint(100, 99) << int(VWindow::BottomResize) << int(VResizerHelper::Bottom)
                            << int(Qt::SizeVerCursor);
    QTest::newRow("left, innermost") << QPoint(3, 60) << int(VWindow::LeftResize) << int(VResizerHelper::Left)
                                     << int(Qt::SizeHorCursor);
    QTest::newRow("right, innermost") << QPoint(196, 60) << int(VWindow::RightResize)
                                      << int(VResizerHelper::Right) << int(Qt::SizeHorCursor);
    // x = 4 is the first pixel past the left margin, and x = 195 the last one before the right
    // margin at 196.
    QTest::newRow("just inside the left margin")
        << QPoint(4, 60) << int(VWindow::None) << int(VResizerHelper::Center) << int(Qt::ArrowCursor);
    QTest::newRow("just inside the right margin")
        << QPoint(195, 60) << int(VWindow::None) << int(VResizerHelper::Center) << int(Qt::ArrowCursor);
    QTest::newRow("interior") << QPoint(100, 60) << int(VWindow::None) << int(VResizerHelper::Center)
                              << int(Qt::ArrowCursor);
}

void tst_FrameEdges::sameEdgeUnderThePointer()
{
    QFETCH(QPoint, point);
    QFETCH(int, operation);
    QFETCH(int, position);
    QFETCH(int, cursor);

    ProbeWindow window;
    window.setWinBorderWidth(kMargin);
    window.resize(200, 100);
    window.show();
    QCOMPARE(int(window.getOperation(point)), operation);
    hover(&window, point);
    QCOMPARE(int(window.cursor().shape()), cursor);

    ProbeDialog dialog;
    dialog.resize(200, 100);
    dialog.show();
    hover(&dialog, point);
    QCOMPARE(int(dialog.cursor().shape()), cursor);

    // The plain widget has no frame code of its own, so any cursor change on it after the hover
    // comes from the helper attached to it.
    QWidget plain;
    plain.resize(200, 100);
    VResizerHelper helper(&plain, nullptr, kMargin);
    QCOMPARE(int(helper.mousePosition(point)), position);
    hover(&plain, point);
    QCOMPARE(int(plain.cursor().shape()), cursor);
}

// A frame narrower than two margins has points near both sides: a dialog takes the right and
// bottom edges, the helper tells corners apart first, in its own order, then takes the left and
// top sides.
void tst_FrameEdges::narrowFrameKeepsEachTieOrder_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("dialogCursor");
    QTest::addColumn<int>("position");

    // With width 6 and margin 4, x = 3 lies in the left margin (3 < 4) and in the right one (3 >=
    // 6 - 4), so both sides claim it. The dialog picks right, shown as SizeHorCursor or a
    // right-hand corner, while the helper answers Left.
    QTest::newRow("narrow, middle") << QSize(6, 100) << QPoint(3, 50) << int(Qt::SizeHorCursor)
                                    << int(VResizerHelper::Left);
    QTest::newRow("narrow, top") << QSize(6, 100) << QPoint(3, 1) << int(Qt::SizeBDiagCursor)
                                 << int(VResizerHelper::TopLeft);
    QTest::newRow("narrow, bottom") << QSize(6, 100) << QPoint(3, 98) << int(Qt::SizeFDiagCursor)
                                    << int(VResizerHelper::BottomRight);
    QTest::newRow("low, middle") << QSize(200, 6) << QPoint(100, 3) << int(Qt::SizeVerCursor)
                                 << int(VResizerHelper::Top);
    QTest::newRow("low, right") << QSize(200, 6) << QPoint(198, 3) << int(Qt::SizeFDiagCursor)
                                << int(VResizerHelper::BottomRight);
    QTest::newRow("tiny") << QSize(6, 6) << QPoint(3, 3) << int(Qt::SizeFDiagCursor)
                          << int(VResizerHelper::TopLeft);
}

void tst_FrameEdges::narrowFrameKeepsEachTieOrder()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, point);
    QFETCH(int, dialogCursor);
    QFETCH(int, position);

    ProbeDialog dialog;
    dialog.setMinimumSize(1, 1);
    dialog.setFixedSize(size);
    // The dialog is never shown: the hover reaches it by direct delivery, so only its fixed size
    // matters.
    hover(&dialog, point);
    QCOMPARE(int(dialog.cursor().shape()), dialogCursor);

    QWidget plain;
    plain.resize(size);
    VResizerHelper helper(&plain, nullptr, kMargin);
    QCOMPARE(int(helper.mousePosition(point)), position);
}

void tst_FrameEdges::sameDragSameGeometry_data()
{
    QTest::addColumn<QPoint>("from"); // in the frame, on its outermost pixels
    QTest::addColumn<QPoint>("by");
    QTest::addColumn<QRect>("expected");

    // The frames stand at (100, 100), 200 x 100.
    QTest::newRow("left out") << QPoint(0, 50) << QPoint(-30, 7) << QRect(70, 100, 230, 100);
    // Trace: the left edge moves from 100 to 130 while the right stays at 300, so the width is
    // 170. The 7-pixel vertical part of the drag is ignored on a side edge.
    QTest::newRow("left in") << QPoint(0, 50) << QPoint(30, 7) << QRect(130, 100, 170, 100);
    QTest::newRow("right") << QPoint(199, 50) << QPoint(25, -9) << QRect(100, 100, 225, 100);
    QTest::newRow("top") << QPoint(100, 0) << QPoint(11, -20) << QRect(100, 80, 200, 120);
    QTest::newRow("bottom") << QPoint(100, 99) << QPoint(0, 35) << QRect(100, 100, 200, 135);
    QTest::newRow("top-left") << QPoint(0, 0) << QPoint(20, 10) << QRect(120, 110, 180, 90);
    QTest::newRow("bottom-right") << QPoint(199, 99) << QPoint(-20, -10) << QRect(100, 100, 180, 90);
    // Trace: the top moves 100 + 15 = 115, so the height becomes 85. The right edge moves 300 + 15
    // = 315, so the width becomes 215.
    QTest::newRow("top-right") << QPoint(199, 0) << QPoint(15, 15) << QRect(100, 115, 215, 85);
    QTest::newRow("bottom-left") << QPoint(0, 99) << QPoint(-15, -15) << QRect(85, 100, 215, 85);
}

void tst_FrameEdges::sameDragSameGeometry()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, by);
    QFETCH(QRect, expected);
    const QRect start(100, 100, 200, 100);

    // The global start and end are fixed before any event. drag maps each one back to the widget
    // separately, so the release lands at the right place even after the widget has moved under
    // it.
    auto dragOn = [&](QWidget* w) {
        const QPoint global = w->mapToGlobal(from);
        mouse::drag(w, global, global + by);
        return w->geometry();
    };

    VWindow window;
    window.setWinBorderWidth(kMargin);
    window.setGeometry(start);
    window.show();
    QCOMPARE(dragOn(&window), expected);

    ProbeDialog dialog;
    dialog.show();
    dialog.setGeometry(start);
    QCOMPARE(dragOn(&dialog), expected);

    QWidget plain;
    plain.setGeometry(start);
    // The helper is attached before the widget is shown, and it must see the press and the moves
    // for the geometry to change.
    VResizerHelper helper(&plain, nullptr, kMargin);
    plain.show();
    QCOMPARE(dragOn(&plain), expected);
}

QTEST_MAIN(tst_FrameEdges)
#include "tst_frameedges.moc"
