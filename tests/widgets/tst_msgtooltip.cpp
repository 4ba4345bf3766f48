/*
 * Tests how VMsgTooltip::showMsg places its shaped tooltip. The tip must land exactly on the given
 * global point for each side and position, and must flip to the opposite side when the requested
 * side would leave the screen's available area. Without a point, the tooltip goes to the
 * bottom-right corner. It closes either by its button or after its seconds run out.
 * VShapeWidget::getCornerPos gives anchor points on a widget's edges. Each test holds its tooltip
 * through a QPointer, so the tests that close by button or timer can tell when it has been
 * deleted.
 */
#include "widgets/vmsgtooltip.h"

#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolButton>

class tst_MsgTooltip : public QObject
{
    Q_OBJECT

private slots:
    void tipTouchesThePoint_data();
    void tipTouchesThePoint();
    void flipsAtScreenEdges_data();
    void flipsAtScreenEdges();
    void noPointerPlacement();
    void stayAndClose();
    void cornerPositions();
};

void tst_MsgTooltip::tipTouchesThePoint_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("position");

    QTest::newRow("left") << int(vsw::CornerLeft) << int(vsw::PosSpacing);
    QTest::newRow("right, centred") << int(vsw::CornerRight) << int(vsw::PosCenter);
    QTest::newRow("top, at the end") << int(vsw::CornerTop) << int(vsw::PosEnd);
    QTest::newRow("bottom") << int(vsw::CornerBottom) << int(vsw::PosSpacing);
}

void tst_MsgTooltip::tipTouchesThePoint()
{
    QFETCH(int, side);
    QFETCH(int, position);
    const QPoint tip(400, 300);
    QPointer<VMsgTooltip> t = VMsgTooltip::showMsg(nullptr, QStringLiteral("委托数量必须是100的整数倍"), tip,
                                                   QStringLiteral(":/pexa/img/info/warning"), 0,
                                                   vsw::CornerDirection(side), vsw::CornerPosition(position));
    QCOMPARE(int(t->cornerDirect()), side);
    // cornerInternalPoint is the tip in the tooltip's own coordinates. Mapped to global, it must
    // equal the requested point exactly.
    QCOMPARE(t->mapToGlobal(t->cornerInternalPoint()), tip);
    QVERIFY(!t->mask().isEmpty());
    QVERIFY(t->mask().contains(t->cornerInternalPoint()));
    // The tip must lie inside the shape mask. For left and top, the corner (0, 0) must lie outside
    // it; for right and bottom this is not checked.
    QVERIFY(!t->mask().contains(QPoint(0, 0)) || side == vsw::CornerRight || side == vsw::CornerBottom);
    delete t;
}

void tst_MsgTooltip::flipsAtScreenEdges_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<QPoint>("tip"); // relative to the available area's corners
    QTest::addColumn<int>("flipped");

    QTest::newRow("left near the right edge")
        << int(vsw::CornerLeft) << QPoint(-20, 120) << int(vsw::CornerRight);
    QTest::newRow("right near the left edge")
        << int(vsw::CornerRight) << QPoint(20, 120) << int(vsw::CornerLeft);
    QTest::newRow("top near the bottom edge")
        << int(vsw::CornerTop) << QPoint(200, -10) << int(vsw::CornerBottom);
    QTest::newRow("bottom near the top edge")
        << int(vsw::CornerBottom) << QPoint(200, 10) << int(vsw::CornerTop);
}

void tst_MsgTooltip::flipsAtScreenEdges()
{
    QFETCH(int, side);
    QFETCH(QPoint, tip);
    QFETCH(int, flipped);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Negative offsets count in from the right or bottom edge. area.right() + 1 is one past the
    // last pixel, so (-20, 120) is 20 pixels left of the right edge and 120 pixels below the top.
    const QPoint at(tip.x() < 0 ? area.right() + 1 + tip.x() : area.left() + tip.x(),
                    tip.y() < 0 ? area.bottom() + 1 + tip.y() : area.top() + tip.y());
    QPointer<VMsgTooltip> t = VMsgTooltip::showMsg(nullptr, QStringLiteral("价格超出涨停价"), at, QString(),
                                                   0, vsw::CornerDirection(side));
    QCOMPARE(int(t->cornerDirect()), flipped);
    // After flipping, the whole tooltip must fit in the available area while its tip still touches
    // the point.
    QVERIFY(area.contains(t->geometry()));
    QCOMPARE(t->mapToGlobal(t->cornerInternalPoint()), at);
    delete t;
}

void tst_MsgTooltip::noPointerPlacement()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // No point is given, and seconds is 0: the tooltip goes to the bottom-right corner of the
    // available area. Its icon label stays hidden because no icon path is passed.
    QPointer<VMsgTooltip> t = VMsgTooltip::showMsg(nullptr, QStringLiteral("成交回报"), QString(), 0, true);
    QCOMPARE(t->geometry().bottomRight(), area.bottomRight());
    QVERIFY(!t->findChild<QLabel*>(QStringLiteral("msg_icon"))->isVisibleTo(t));
    delete t;

    // A show point of (0, 0) leaves the widget where it is.
    VShapeWidget shape;
    shape.setCornerDirect(vsw::CornerNone);
    shape.move(123, 45);
    // (0, 0) is treated as no point, so the widget keeps its position at (123, 45).
    shape.showWindow(QPoint(0, 0));
    QCOMPARE(shape.pos(), QPoint(123, 45));
}

void tst_MsgTooltip::stayAndClose()
{
    // Seconds 0: stays until its button is clicked.
    QPointer<VMsgTooltip> staying = VMsgTooltip::showMsg(nullptr, QStringLiteral("提示"), QString(), 0, true);
    // Seconds of 0 turn auto-close off and show the close button. Clicking it deletes the tooltip.
    QVERIFY(!staying->autoClose());
    auto* close = staying->findChild<QToolButton*>(QStringLiteral("msg_close"));
    QVERIFY(close && close->isVisibleTo(staying));
    close->click();
    QTRY_VERIFY(!staying);

    // With seconds, it goes by itself.
    QPointer<VMsgTooltip> passing = VMsgTooltip::showMsg(nullptr, QStringLiteral("提示"),
                                                         QStringLiteral(":/pexa/img/info/info"), 1, false);
    QVERIFY(passing->autoClose());
    QVERIFY(!passing->findChild<QToolButton*>(QStringLiteral("msg_close"))->isVisibleTo(passing));
    // The 5-second wait covers the 1-second auto-close. The close button stays hidden while
    // auto-close is on.
    QTRY_VERIFY_WITH_TIMEOUT(!passing, 5000);
}

void tst_MsgTooltip::cornerPositions()
{
    QWidget w;
    w.setGeometry(100, 100, 80, 40);
    w.show();
    // For an 80x40 widget the anchors sit in the middle of its edges or at its centre, with 39 =
    // 79/2 and 19 = 39/2. CornerLeft gives the right edge (79, 19), CornerRight the left edge,
    // CornerTop the bottom edge (39, 39), CornerBottom the top edge, and CornerNone the centre.
    QCOMPARE(VShapeWidget::getCornerPos(&w, vsw::CornerLeft), w.mapToGlobal(QPoint(79, 19)));
    QCOMPARE(VShapeWidget::getCornerPos(&w, vsw::CornerRight), w.mapToGlobal(QPoint(0, 19)));
    QCOMPARE(VShapeWidget::getCornerPos(&w, vsw::CornerTop), w.mapToGlobal(QPoint(39, 39)));
    QCOMPARE(VShapeWidget::getCornerPos(&w, vsw::CornerBottom), w.mapToGlobal(QPoint(39, 0)));
    QCOMPARE(VShapeWidget::getCornerPos(&w, vsw::CornerNone), w.mapToGlobal(QPoint(39, 19)));
}

QTEST_MAIN(tst_MsgTooltip)
#include "tst_msgtooltip.moc"
