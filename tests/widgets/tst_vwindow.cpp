/*
 * Tests VWindow, a frameless frame that hosts one widget and draws its own title bar with icon,
 * title text and close, maximise and minimise buttons. Most cases build a Scene, a 200 x 150
 * window inside a 600 x 400 area, and then drag, double-click or call the window. They compare the
 * resulting geometry, window state, emitted signals or button placement. ProbeWindow re-exports
 * the protected getOperation and titleRect so that hit testing can be checked directly. Mouse
 * moves and resizes are bounded by the area, by the window's minimum size and, for a top-level
 * window, by the desktop top.
 */
#include "logcapture.h"
#include "mousedrive.h"
#include "widgets/vwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

// Exposes the hit-testing helpers.
class ProbeWindow : public VWindow
{
public:
    using VWindow::getOperation;
    using VWindow::titleRect;
    using VWindow::VWindow;
};

class Refusing : public QWidget
{
protected:
    // Ignoring the close event lets the hosted widget veto the frame's close.
    void closeEvent(QCloseEvent* e) override { e->ignore(); }
};

class tst_VWindow : public QObject
{
    Q_OBJECT

private:
    // A 200 x 150 window at (100, 100) inside a 600 x 400 area, never smaller than 120 x 80.
    struct Scene
    {
        QWidget area;
        ProbeWindow* window = nullptr;
        // The area owns the window, so both are destroyed together when the Scene goes out of
        // scope.
        Scene()
        {
            area.resize(600, 400);
            window = new ProbeWindow(&area);
            window->setWidget(new QLineEdit);
            window->setMinimumSize(120, 80);
            window->setGeometry(100, 100, 200, 150);
            area.show();
            window->show();
        }
    };

private slots:
    void dragEdgesAndCorners_data();
    void dragEdgesAndCorners();
    void doubleClickTitle();
    void titleButtonsAreNotMoveRegion();
    void propertyRules_data();
    void propertyRules();
    void framelessWhateverTheFlags();
    void titleStartsAfterIcon();
    void activationFollowsFocus();
    void closeRefusedByHostedWidget();
    void sameWidgetTwiceWarns();
    void topLevelStopsAtDesktopTop();
    void adsorbReceiverSnaps();
};

void tst_VWindow::dragEdgesAndCorners_data()
{
    QTest::addColumn<QPoint>("from"); // in the window
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QRect>("expected");

    QTest::newRow("right") << QPoint(199, 75) << QPoint(50, 0) << QRect(100, 100, 250, 150);
    // 100 + 500 = 600 is the area's right edge, so the width stops at 500.
    QTest::newRow("right stops at area") << QPoint(199, 75) << QPoint(900, 0) << QRect(100, 100, 500, 150);
    QTest::newRow("left") << QPoint(0, 75) << QPoint(-30, 0) << QRect(70, 100, 230, 150);
    // The right edge stays at 300 and the width stops at the 120 minimum, leaving x at 180.
    QTest::newRow("left stops at minimum") << QPoint(0, 75) << QPoint(150, 0) << QRect(180, 100, 120, 150);
    // The left edge stops at the area's 0 while the right edge stays at 300, so the width grows
    // only to 300.
    QTest::newRow("left stops at area") << QPoint(0, 75) << QPoint(-300, 0) << QRect(0, 100, 300, 150);
    QTest::newRow("top") << QPoint(100, 0) << QPoint(0, -40) << QRect(100, 60, 200, 190);
    QTest::newRow("top stops at area") << QPoint(100, 0) << QPoint(0, -300) << QRect(100, 0, 200, 250);
    // The bottom stays at 250 and the height stops at the 80 minimum, leaving y at 170.
    QTest::newRow("top stops at minimum") << QPoint(100, 0) << QPoint(0, 140) << QRect(100, 170, 200, 80);
    QTest::newRow("bottom") << QPoint(100, 149) << QPoint(0, 30) << QRect(100, 100, 200, 180);
    // 100 + 300 = 400 is the area's bottom.
    QTest::newRow("bottom stops at area") << QPoint(100, 149) << QPoint(0, 500) << QRect(100, 100, 200, 300);
    QTest::newRow("top-left") << QPoint(0, 0) << QPoint(-20, -20) << QRect(80, 80, 220, 170);
    QTest::newRow("top-right") << QPoint(199, 0) << QPoint(10, -10) << QRect(100, 90, 210, 160);
    QTest::newRow("bottom-left") << QPoint(0, 149) << QPoint(-10, 10) << QRect(90, 100, 210, 160);
    QTest::newRow("bottom-right") << QPoint(199, 149) << QPoint(20, 30) << QRect(100, 100, 220, 180);
    QTest::newRow("bottom-right stops at minimum")
        << QPoint(199, 149) << QPoint(-150, -150) << QRect(100, 100, 120, 80);
    // (60, 12) lies in the title bar, away from the borders and buttons, so the whole window moves
    // by the drag.
    QTest::newRow("move by title") << QPoint(60, 12) << QPoint(30, 20) << QRect(130, 120, 200, 150);
    // A move keeps the size, and the top stops at the area's top, y 0.
    QTest::newRow("move stops at area top") << QPoint(60, 12) << QPoint(0, -300) << QRect(100, 0, 200, 150);
}

void tst_VWindow::dragEdgesAndCorners()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, delta);
    QFETCH(QRect, expected);
    Scene s;
    const QPoint start = s.window->mapToParent(from);
    mouse::drag(s.window, start, start + delta);
    QCOMPARE(s.window->geometry(), expected);
}

void tst_VWindow::doubleClickTitle()
{
    Scene s;
    QSignalSpy states(s.window, &VWindow::onWindowStateChanged);
    mouse::doubleClick(s.window, QPoint(60, 12));
    QVERIFY(s.window->isMaximized());
    // Maximised inside the area, the window fills the area's contents rectangle, and the maximise
    // action is disabled while it stays so.
    QCOMPARE(s.window->geometry(), s.area.contentsRect());
    QVERIFY(!s.window->winMaxAction()->isEnabled());
    // At least one state change is signalled; the exact count is not fixed.
    QVERIFY(states.count() >= 1);
    // Maximised, the frame can be neither dragged nor resized.
    mouse::drag(s.window, QPoint(60, 12), QPoint(200, 200));
    QCOMPARE(s.window->geometry(), s.area.contentsRect());

    mouse::doubleClick(s.window, QPoint(60, 12));
    QVERIFY(!s.window->isMaximized());
    QCOMPARE(s.window->geometry(), QRect(100, 100, 200, 150));

    // Moved after the restore, the next maximise comes back to where the window was moved to.
    mouse::drag(s.window, s.window->mapToParent(QPoint(60, 12)), s.window->mapToParent(QPoint(90, 32)));
    QCOMPARE(s.window->pos(), QPoint(130, 120));
    s.window->showMaximized();
    s.window->showNormal();
    // The restored geometry is the one held just before maximising, the moved (130, 120), not the
    // first (100, 100).
    QCOMPARE(s.window->geometry(), QRect(130, 120, 200, 150));

    // Without the maximise hint a normal window stays as it is.
    s.window->setWindowFlags(Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    s.window->show();
    mouse::doubleClick(s.window, QPoint(60, 12));
    QVERIFY(!s.window->isMaximized());
}

void tst_VWindow::titleButtonsAreNotMoveRegion()
{
    Scene s;
    auto* close = s.window->findChild<QToolButton*>(QStringLiteral("win-close"));
    QVERIFY(close && close->isVisible());
    // The close button's centre gives None rather than Move, so a press there never starts a
    // window drag.
    QCOMPARE(s.window->getOperation(close->geometry().center()), VWindow::None);
    QCOMPARE(s.window->getOperation(QPoint(40, 12)), VWindow::Move);
    // Nor does a press on the button drag the window.
    mouse::drag(s.window, s.window->mapToParent(close->geometry().center()), QPoint(300, 300));
    QCOMPARE(s.window->pos(), QPoint(100, 100));
}

void tst_VWindow::propertyRules_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");

    // Negative border widths are ignored and the default 2 kept, while 0 is accepted.
    QTest::newRow("border negative ignored") << QByteArray("winBorderWidth") << -1 << 2;
    QTest::newRow("border 0 taken") << QByteArray("winBorderWidth") << 0 << 0;
    // A title bar height of 16 is refused and the default 24 kept; 30 is accepted.
    QTest::newRow("title bar 16 ignored") << QByteArray("winTitleBarHeight") << 16 << 24;
    QTest::newRow("title bar 30 taken") << QByteArray("winTitleBarHeight") << 30 << 30;
    QTest::newRow("button height 10 ignored") << QByteArray("winTitleButtonHeight") << 10 << 24;
    // The title buttons cannot be taller than the 24-pixel bar, so 40 is cut to 24.
    QTest::newRow("button height capped by bar") << QByteArray("winTitleButtonHeight") << 40 << 24;
    QTest::newRow("button width 16 ignored") << QByteArray("winTitleButtonWidth") << 16 << 30;
    QTest::newRow("title chars negative ignored") << QByteArray("winTitleShowWidth") << -3 << 0;
}

void tst_VWindow::propertyRules()
{
    QFETCH(QByteArray, property);
    QFETCH(int, value);
    QFETCH(int, expected);
    VWindow window;
    // Set and read back by name through QObject's property system, so each row names the property
    // it checks.
    window.setProperty(property.constData(), value);
    QCOMPARE(window.property(property.constData()).toInt(), expected);
}

void tst_VWindow::framelessWhateverTheFlags()
{
    VWindow window;
    window.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint);
    // Whatever flags are set, the window adds Qt::FramelessWindowHint and drops the title hint.
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!(window.windowFlags() & Qt::WindowTitleHint));
    // No system menu hint: no close button; no minimise hint: no minimise button.
    QVERIFY(!window.findChild<QToolButton*>(QStringLiteral("win-close"))->isVisibleTo(&window));
    QVERIFY(!window.findChild<QToolButton*>(QStringLiteral("win-min"))->isVisibleTo(&window));
    QVERIFY(window.findChild<QToolButton*>(QStringLiteral("win-max"))->isVisibleTo(&window));

    // A lower title bar lowers the buttons with it.
    window.setWinTitleBarHeight(20);
    // The button height follows a lower bar down to 20.
    QCOMPARE(window.winTitleButtonHeight(), 20);
    QCOMPARE(window.findChild<QToolButton*>(QStringLiteral("win-max"))->height(), 20);
}

void tst_VWindow::titleStartsAfterIcon()
{
    Scene s;
    // 2 of border plus 8 before the title when there is no icon; an icon widens the left part to 2
    // + 24.
    QCOMPARE(s.window->leftWidgetWidths(), 2 + 8);
    QPixmap mark(16, 16);
    mark.fill(Qt::darkBlue);
    s.window->setWinIcon(QIcon(mark));
    QCOMPARE(s.window->leftWidgetWidths(), 2 + 24);
    s.window->setWinTitleShowWidth(4);
    QVERIFY(s.window->winTitleShowPixel() > 0);
    // Once a title show width is set, the pixel width it yields is added after the icon.
    QCOMPARE(s.window->leftWidgetWidths(), 2 + 24 + s.window->winTitleShowPixel());
    // Right-side buttons: close rightmost, then maximise, then minimise.
    auto* close = s.window->findChild<QToolButton*>(QStringLiteral("win-close"));
    auto* max = s.window->findChild<QToolButton*>(QStringLiteral("win-max"));
    auto* min = s.window->findChild<QToolButton*>(QStringLiteral("win-min"));
    QCOMPARE(close->geometry().right(), 200 - 2 - 1);
    QCOMPARE(max->geometry().right() + 1, close->x());
    QCOMPARE(min->geometry().right() + 1, max->x());
    // Everything right of the title starts at the minimise button, the leftmost of the three.
    QCOMPARE(s.window->rightWidgetWidths(), min->x());
}

void tst_VWindow::activationFollowsFocus()
{
    QWidget area;
    area.resize(600, 400);
    auto* first = new VWindow(&area);
    auto* second = new VWindow(&area);
    auto* edit1 = new QLineEdit;
    auto* edit2 = new QLineEdit;
    first->setWidget(edit1);
    second->setWidget(edit2);
    first->setGeometry(0, 0, 250, 200);
    second->setGeometry(300, 0, 250, 200);
    QSignalSpy shown(first, &VWindow::onWindowShow);
    QSignalSpy deactivated(first, &VWindow::onWindowDeactivate);
    QSignalSpy activated(second, &VWindow::onWindowActivate);
    area.show();
    QApplication::setActiveWindow(&area);
    QVERIFY(QTest::qWaitForWindowActive(&area));

    edit1->setFocus();
    // Focus moving into a hosted widget activates its frame; QTRY waits because activation follows
    // the focus change.
    QTRY_VERIFY(first->windowState() & Qt::WindowActive);
    edit2->setFocus();
    QTRY_VERIFY(second->windowState() & Qt::WindowActive);
    QVERIFY(!(first->windowState() & Qt::WindowActive));
    QVERIFY(deactivated.count() >= 1);
    QVERIFY(activated.count() >= 1);
    edit1->setFocus();
    QTRY_VERIFY(first->windowState() & Qt::WindowActive);
    // onWindowShow fires once at the first show, not again on each activation.
    QCOMPARE(shown.count(), 1);
}

void tst_VWindow::closeRefusedByHostedWidget()
{
    VWindow window;
    window.setWidget(new Refusing);
    QSignalSpy closed(&window, &VWindow::onWindowClose);
    window.show();
    // close() returns false because the hosted widget ignored its close event. The frame stays
    // open and onWindowClose is not emitted.
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QCOMPARE(closed.count(), 0);

    VWindow other;
    other.setWidget(new QLineEdit);
    QSignalSpy otherClosed(&other, &VWindow::onWindowClose);
    other.show();
    // A hosted widget that accepts closing lets the frame close and emit onWindowClose once.
    QVERIFY(other.close());
    QCOMPARE(otherClosed.count(), 1);
}

void tst_VWindow::sameWidgetTwiceWarns()
{
    LogCapture log;
    VWindow window;
    auto* edit = new QLineEdit;
    edit->setWindowTitle(QStringLiteral("行情"));
    window.setWidget(edit);
    // setWidget takes over the hosted widget's title.
    QCOMPARE(window.windowTitle(), QStringLiteral("行情"));
    window.setWidget(edit);
    // Setting the same widget again only logs a warning, captured by LogCapture, and the widget
    // stays in place.
    QVERIFY(log.contains(QStringLiteral("QMdiSubWindow::setWidget: widget is already set")));
    QCOMPARE(window.widget(), edit);
    // The hosted widget's later title changes reach the frame.
    edit->setWindowTitle(QStringLiteral("委托"));
    QCOMPARE(window.windowTitle(), QStringLiteral("委托"));
}

void tst_VWindow::topLevelStopsAtDesktopTop()
{
    VWindow window;
    window.setWidget(new QLineEdit);
    window.setGeometry(100, 100, 240, 160);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int top = QGuiApplication::primaryScreen()->availableVirtualGeometry().top();
    const QPoint from = window.mapToGlobal(QPoint(60, 12));
    mouse::drag(&window, from, from + QPoint(40, -500));
    // As a top-level window, the 500-pixel upward drag stops at the top of the available virtual
    // desktop. The 40 sideways still applies: 100 + 40 = 140.
    QCOMPARE(window.y(), top);
    QCOMPARE(window.x(), 140);
}

void tst_VWindow::adsorbReceiverSnaps()
{
    Scene s;
    s.window->setAllowAutoAdsorb(true);
    // The receiver gets the proposed geometry by pointer and may change it; here any left edge
    // under 20 snaps to 0.
    connect(s.window, &VWindow::onGetAdsorbedGeometry, this, [](QRect* r) {
        if (r->left() < 20)
            r->moveLeft(0);
    });
    const QPoint start = s.window->mapToParent(QPoint(60, 12));
    // 100 - 85 = 15, which is below 20, so the snap puts x at 0.
    mouse::drag(s.window, start, start + QPoint(-85, 0));
    QCOMPARE(s.window->x(), 0);
    s.window->setAllowAutoAdsorb(false);
    mouse::drag(s.window, s.window->mapToParent(QPoint(60, 12)), s.window->mapToParent(QPoint(70, 12)));
    // A move of 10 from 0 would snap back to 0 if adsorbing were still on; with it off the window
    // stays at 10.
    QCOMPARE(s.window->x(), 10);
}

QTEST_MAIN(tst_VWindow)
#include "tst_vwindow.moc"
