/*
 * Tests VDockPane and its VDockTitleBar in a fresh QMainWindow for each test function. init docks
 * a titled pane on the left and waits until the window is exposed, and cleanup deletes the window
 * together with the pane. Title bar buttons are found by their object names win-close, win-float
 * and win-dock. shown() uses isHidden, so the result reflects what the title bar itself hid,
 * independent of whether the window is visible.
 */
#include "components/vdockpane.h"
#include "components/vdocktitlebar.h"

#include <QAction>
#include <QMainWindow>
#include <QToolButton>
#include <QtTest>

class tst_DockPane : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void buttonsFollowFeatures_data();
    void buttonsFollowFeatures();
    void floatingSwapsFloatAndDock();
    void titleBarSizes();
    void titleBarWidgets();
    void visibilityReports();
    void borderWidth();

private:
    QToolButton* button(const char* name) const
    {
        return m_pane->dockTitleBar()->findChild<QToolButton*>(QLatin1String(name));
    }
    bool shown(const char* name) const { return !button(name)->isHidden(); }

    QMainWindow* m_window = nullptr;
    VDockPane* m_pane = nullptr;
};

void tst_DockPane::init()
{
    m_window = new QMainWindow;
    m_window->setCentralWidget(new QWidget);
    m_window->resize(640, 400);
    m_pane = new VDockPane(m_window);
    m_pane->setWindowTitle(QStringLiteral("持仓"));
    m_window->addDockWidget(Qt::LeftDockWidgetArea, m_pane);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void tst_DockPane::cleanup()
{
    // The pane is a child of the window, so deleting the window deletes the pane too.
    delete m_window;
    m_window = nullptr;
    m_pane = nullptr;
}

void tst_DockPane::buttonsFollowFeatures_data()
{
    QTest::addColumn<int>("features");
    QTest::addColumn<bool>("close");
    QTest::addColumn<bool>("floatBtn");
    const int all =
        QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;
    QTest::newRow("all") << all << true << true;
    // Each row gives a feature set and whether the close and float buttons should show.
    QTest::newRow("not floatable") << int(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable)
                                   << true << false;
    QTest::newRow("not closable") << int(QDockWidget::DockWidgetFloatable) << false << true;
    QTest::newRow("none") << int(QDockWidget::NoDockWidgetFeatures) << false << false;
}

void tst_DockPane::buttonsFollowFeatures()
{
    QFETCH(int, features);
    QFETCH(bool, close);
    QFETCH(bool, floatBtn);
    // From a different set first, so that the change is reported.
    m_pane->setDockFeatures(features == 0 ? int(QDockWidget::DockWidgetClosable) : 0);
    m_pane->setDockFeatures(features);
    QCOMPARE(shown("win-close"), close);
    QCOMPARE(m_pane->dockTitleBar()->closeAction()->isVisible(), close);
    QCOMPARE(shown("win-float"), floatBtn);
    // The dock button shows only while floating, and the pane is docked here.
    QCOMPARE(shown("win-dock"), false); // docked
}

void tst_DockPane::floatingSwapsFloatAndDock()
{
    // A default dock can float from the start.
    QVERIFY(shown("win-float"));
    QVERIFY(!shown("win-dock"));
    QVERIFY(shown("win-close"));

    // Floating swaps the float button for the dock button, and clicking dock swaps them back.
    m_pane->dockTitleBar()->floatAction()->trigger();
    QVERIFY(m_pane->isFloating());
    QVERIFY(!shown("win-float"));
    QVERIFY(shown("win-dock"));

    button("win-dock")->click();
    QVERIFY(!m_pane->isFloating());
    QVERIFY(shown("win-float"));
    QVERIFY(!shown("win-dock"));

    // Not floatable while floating: neither button.
    m_pane->setFloating(true);
    // With floating removed while floating, neither button shows.
    m_pane->setDockFeatures(QDockWidget::DockWidgetClosable);
    QVERIFY(!shown("win-float"));
    QVERIFY(!shown("win-dock"));

    // The close button hides the pane.
    button("win-close")->click();
    QVERIFY(m_pane->isHidden());
}

void tst_DockPane::titleBarSizes()
{
    VDockTitleBar* bar = m_pane->dockTitleBar();
    QCOMPARE(bar->objectName(), QStringLiteral("dock-title"));
    QCOMPARE(bar->height(), 20);
    QCOMPARE(button("win-close")->size(), QSize(28, 20));
    QCOMPARE(bar->sizeHint(), QSize(4 * 20 + 32, 20));

    bar->setTitleBarHeight(10);
    // A height of 10 is raised to 16, and the bar takes that height.
    QCOMPARE(bar->titleBarHeight(), 16);
    QCOMPARE(bar->height(), 16);
    QCOMPARE(bar->minimumSizeHint(), QSize(4 * 16 + 32, 16));
    m_pane->setDockFeatures(m_pane->features() | QDockWidget::DockWidgetVerticalTitleBar);
    // A vertical title bar swaps width and height in the hint.
    QCOMPARE(bar->minimumSizeHint(), QSize(16, 4 * 16 + 32));

    m_pane->setShowTitle(false);
    QVERIFY(!m_pane->isShowTitle());
    // A hidden title reports zero size hints.
    QCOMPARE(bar->minimumSizeHint(), QSize(0, 0));
    QCOMPARE(bar->sizeHint(), QSize(0, 0));
}

void tst_DockPane::titleBarWidgets()
{
    VDockTitleBar* bar = m_pane->dockTitleBar();
    // The dock is widened so every widget fits; QTRY waits for the layout to follow.
    m_window->resizeDocks({m_pane}, {400}, Qt::Horizontal);
    QTRY_VERIFY(bar->width() >= 380);
    auto* right = new QWidget;
    right->resize(30, 12);
    auto* left = new QWidget;
    left->resize(40, 30);
    auto* fill = new QWidget;
    fill->resize(10, 10);
    m_pane->addTitleBarWidget(right, int(Qt::AlignRight | Qt::AlignBottom), 4, false);
    m_pane->addTitleBarWidget(left, int(Qt::AlignLeft | Qt::AlignTop), 2, false);
    m_pane->addTitleBarWidget(fill, int(Qt::AlignRight | Qt::AlignVCenter), 0, true);
    bar->layoutTitleBarWidgets();

    QCOMPARE(right->parentWidget(), bar);
    // Close is rightmost; the float button (docked) comes next, then the new right-side widget.
    const QToolButton* close = button("win-close");
    const QToolButton* floatButton = button("win-float");
    QCOMPARE(close->geometry().right(), bar->width() - 1);
    QCOMPARE(floatButton->x(), close->x() - floatButton->width());
    // The right widget sits its margin of 4 plus its width of 30 to the left of the float button,
    // and is bottom-aligned: y = 20 - 12 = 8.
    QCOMPARE(right->x(), floatButton->x() - 4 - 30);
    QCOMPARE(right->y(), 20 - 12);
    // Left-side widgets follow the title; the stretch entry fills what is left between them.
    const int titleEnd = 6 +
                         QFontMetrics([&] {
                             QFont f = bar->font();
                             f.setWeight(75);
                             return f;
                         }())
                             .horizontalAdvance(m_pane->windowTitle()) +
                         6;
    // The left widget starts after its margin of 2 and is top-aligned at y 0.
    QCOMPARE(left->pos(), QPoint(titleEnd + 2, 0));
    QCOMPARE(fill->x() + fill->width(), right->x());
    QCOMPARE(fill->x(), left->x() + left->width());
}

void tst_DockPane::visibilityReports()
{
    // QTRY is needed because the show and hide reports may arrive only after events are processed.
    QSignalSpy shownSpy(m_pane, &VDockPane::onShowComponent);
    QSignalSpy hidden(m_pane, &VDockPane::onHideComponent);
    m_pane->hide();
    QTRY_VERIFY(!hidden.isEmpty());
    QVERIFY(!m_pane->isShow());
    m_pane->show();
    QTRY_VERIFY(!shownSpy.isEmpty());
    QVERIFY(m_pane->isShow());
}

void tst_DockPane::borderWidth()
{
    QCOMPARE(m_pane->winBorderWidth(), 1);
    QCOMPARE(m_pane->contentsMargins(), QMargins(1, 1, 1, 1));
    // A negative width is ignored and 1 stays; the contents margins follow the width.
    m_pane->setWinBorderWidth(-2);
    QCOMPARE(m_pane->winBorderWidth(), 1);
    m_pane->setWinBorderWidth(3);
    QCOMPARE(m_pane->contentsMargins(), QMargins(3, 3, 3, 3));
    QCOMPARE(m_pane->winBorderColor(), QColor(29, 102, 183));
    QCOMPARE(m_pane->winBorderActiveColor(), QColor(12, 145, 226));
    QCOMPARE(m_pane->titleFontColor(), QColor(255, 255, 255));
}

QTEST_MAIN(tst_DockPane)
#include "tst_dockpane.moc"
