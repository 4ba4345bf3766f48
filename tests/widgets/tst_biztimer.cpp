#include "data/vclock.h"
#include "style/vstylemgr.h"
#include "uifixture.h"
#include "widgets/vbiztimer.h"

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

// Counting on demand keeps the tests off the real second: only the driven clock moves the count.
class Timer : public VBizTimer
{
public:
    using VBizTimer::countElapsed;
    using VBizTimer::VBizTimer;
};

class tst_BizTimer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void triggersOnTheClock();
    void settingAgainConnectsOnce();
    void rejectedParameters_data();
    void rejectedParameters();
    void storedSettings_data();
    void storedSettings();
    void panelPausesAndSavesOnlyChanges();
    void panelStaysOnScreen_data();
    void panelStaysOnScreen();
    void animationSurvivesSkinSwitch();

private:
    QString stored(const QString& name) const
    {
        return m_home->localDb()->getGroupValue(QStringLiteral("orders.timer"), name,
                                                QStringLiteral("<none>"));
    }
    FrameworkHome* m_home = nullptr;
    QWidget* m_window = nullptr;
    QToolButton* m_button = nullptr;
};

void tst_BizTimer::init()
{
    vclock::reset();
    m_home = new FrameworkHome;
    m_window = new QWidget;
    m_window->resize(300, 200);
    m_button = new QToolButton(m_window);
    m_button->move(10, 10);
    m_window->show();
}

void tst_BizTimer::cleanup()
{
    delete m_window;
    delete m_home;
    vclock::reset();
}

// The seconds are those of the system clock: a driven clock moves the count, the one-second
// tick only looks at it.
void tst_BizTimer::triggersOnTheClock()
{
    Timer timer(m_window);
    QSignalSpy fired(&timer, &VBizTimer::onBizTimingTrigger);
    timer.setTimerParam(QString(), QString(), nullptr, nullptr, m_button, 5);
    QVERIFY(timer.isConfigured());
    QCOMPARE(timer.state(), vt::tsStopped);
    timer.start();
    QCOMPARE(timer.state(), vt::tsRunning);
    QVERIFY(timer.checkBox()->isChecked());
    QCOMPARE(timer.countdown(), 5);

    vclock::advance(4000);
    timer.countElapsed();
    QCOMPARE(timer.countdown(), 1);
    QCOMPARE(fired.count(), 0);
    vclock::advance(1000);
    timer.countElapsed();
    QCOMPARE(fired.count(), 1);
    QCOMPARE(timer.countdown(), 5);

    // Paused, the count holds however long it lasts; resumed, it goes on where it was.
    vclock::advance(2000);
    timer.pause();
    QCOMPARE(timer.state(), vt::tsPaused);
    QCOMPARE(timer.countdown(), 3);
    vclock::advance(60000);
    timer.countElapsed();
    timer.resume();
    timer.countElapsed();
    QCOMPARE(timer.countdown(), 3);
    QCOMPARE(fired.count(), 1);
    // A count that comes late counts every second it missed.
    vclock::advance(8000);
    timer.countElapsed();
    QCOMPARE(fired.count(), 3);
    QCOMPARE(timer.countdown(), 5);
    // The timer's own one-second tick does the counting.
    vclock::advance(5000);
    QTRY_COMPARE(fired.count(), 4);

    timer.stop();
    QCOMPARE(timer.state(), vt::tsStopped);
    QVERIFY(!timer.checkBox()->isChecked());
    vclock::advance(10000);
    timer.countElapsed();
    QCOMPARE(fired.count(), 4);
}

// A view that sets its timer again (a re-read layout, a second login) is refreshed once per
// trigger, and only by the receiver set last.
void tst_BizTimer::settingAgainConnectsOnce()
{
    Timer timer(m_window);
    QAction first;
    QAction second;
    QSignalSpy firstRuns(&first, &QAction::triggered);
    QSignalSpy secondRuns(&second, &QAction::triggered);
    timer.setTimerParam(QString(), QString(), &first, SLOT(trigger()), m_button, 5);
    timer.setTimerParam(QString(), QString(), &first, SLOT(trigger()), m_button, 5);
    emit timer.onBizTimingTrigger();
    QCOMPARE(firstRuns.count(), 1);

    timer.setTimerParam(QString(), QString(), &second, SLOT(trigger()), m_button, 5);
    emit timer.onBizTimingTrigger();
    QCOMPARE(firstRuns.count(), 1);
    QCOMPARE(secondRuns.count(), 1);
}

void tst_BizTimer::rejectedParameters_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("minInterval");
    QTest::addColumn<int>("maxInterval");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("ok") << 5 << 1 << 60 << true;
    QTest::newRow("bounds inclusive") << 60 << 60 << 60 << true;
    QTest::newRow("interval 0") << 0 << 0 << 60 << false;
    QTest::newRow("below min") << 2 << 3 << 60 << false;
    QTest::newRow("above max") << 61 << 1 << 60 << false;
    QTest::newRow("min above max") << 5 << 10 << 4 << false;
    QTest::newRow("negative min") << 5 << -1 << 60 << false;
    QTest::newRow("max 0") << 5 << 0 << 0 << false;
}

void tst_BizTimer::rejectedParameters()
{
    QFETCH(int, interval);
    QFETCH(int, minInterval);
    QFETCH(int, maxInterval);
    QFETCH(bool, accepted);
    VBizTimer timer(m_window);
    timer.setTimerParam(QStringLiteral("秒刷新委托"), QString(), nullptr, nullptr, m_button, interval,
                        QString(), minInterval, maxInterval);
    QCOMPARE(timer.isConfigured(), accepted);
    timer.start();
    QCOMPARE(timer.state(), accepted ? vt::tsRunning : vt::tsStopped);
    QCOMPARE(timer.label()->text(), accepted ? QStringLiteral("秒刷新委托") : QStringLiteral("自动刷新"));
    // The button gets an icon and opens the panel only once the timer is set up.
    QCOMPARE(m_button->icon().isNull(), !accepted);
}

void tst_BizTimer::storedSettings_data()
{
    QTest::addColumn<QString>("storedInterval");
    QTest::addColumn<QString>("autoStart");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("running");
    QTest::newRow("inside the limits") << "20"
                                       << "1" << 20 << true;
    QTest::newRow("above the limits ignored") << "500"
                                              << "0" << 10 << false;
    QTest::newRow("below the limits ignored") << "1"
                                              << "1" << 10 << true;
    QTest::newRow("not a number") << "x"
                                  << "" << 10 << false;
}

void tst_BizTimer::storedSettings()
{
    QFETCH(QString, storedInterval);
    QFETCH(QString, autoStart);
    QFETCH(int, interval);
    QFETCH(bool, running);
    VLocalDb* db = m_home->localDb();
    QVERIFY(db->setGroupValue("orders.timer", "TriggerInterval", storedInterval));
    QVERIFY(db->setGroupValue("orders.timer", "AutoStart", autoStart));
    Timer timer(m_window);
    QSignalSpy fired(&timer, &VBizTimer::onBizTimingTrigger);
    timer.setTimerParam(QString(), "orders.timer", nullptr, nullptr, m_button, 10, QString(), 5, 300);
    QCOMPARE(timer.spinBox()->value(), interval);
    QCOMPARE(timer.state() == vt::tsRunning, running);
    if (running) {
        // The stored interval is the one counted.
        QCOMPARE(timer.countdown(), interval);
        vclock::advance(interval * 1000);
        timer.countElapsed();
        QCOMPARE(fired.count(), 1);
    }
}

void tst_BizTimer::panelPausesAndSavesOnlyChanges()
{
    Timer timer(m_window);
    timer.setTimerParam(QString(), "orders.timer", nullptr, nullptr, m_button, 10);
    const int rows = m_home->rows();
    timer.start();

    // Opening pauses the count; closing unchanged resumes it and writes nothing.
    m_button->click();
    QTRY_VERIFY(timer.isVisible());
    QCOMPARE(timer.state(), vt::tsPaused);
    vclock::advance(30000);
    timer.countElapsed();
    timer.hide();
    timer.countElapsed();
    QCOMPARE(timer.state(), vt::tsRunning);
    QCOMPARE(timer.countdown(), 10);
    QCOMPARE(m_home->rows(), rows);

    // A new interval restarts the count with it and is stored with the state.
    m_button->click();
    QTRY_VERIFY(timer.isVisible());
    timer.spinBox()->setValue(30);
    timer.hide();
    QCOMPARE(timer.interval(), 30);
    QCOMPARE(timer.countdown(), 30);
    QCOMPARE(stored("TriggerInterval"), QStringLiteral("30"));
    QCOMPARE(stored("AutoStart"), QStringLiteral("1"));

    // Unticking stops the timer and stores that.
    m_button->click();
    QTRY_VERIFY(timer.isVisible());
    timer.checkBox()->setChecked(false);
    timer.hide();
    QCOMPARE(timer.state(), vt::tsStopped);
    QCOMPARE(stored("AutoStart"), QStringLiteral("0"));

    // Ticking it in the panel starts it again.
    m_button->click();
    QTRY_VERIFY(timer.isVisible());
    timer.checkBox()->setChecked(true);
    timer.hide();
    QCOMPARE(timer.state(), vt::tsRunning);
    QCOMPARE(stored("AutoStart"), QStringLiteral("1"));
}

void tst_BizTimer::panelStaysOnScreen_data()
{
    QTest::addColumn<QPoint>("corner"); // 0/1 per axis: where on the screen the button sits
    QTest::newRow("top left") << QPoint(0, 0);
    QTest::newRow("right edge") << QPoint(1, 0);
    QTest::newRow("bottom edge") << QPoint(0, 1);
    QTest::newRow("bottom right") << QPoint(1, 1);
}

void tst_BizTimer::panelStaysOnScreen()
{
    QFETCH(QPoint, corner);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setGeometry(area);
    auto* button = new QToolButton(&window);
    button->resize(24, 24);
    button->move(corner.x() ? area.width() - 30 : 20, corner.y() ? area.height() - 30 : 20);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    VBizTimer timer(&window);
    timer.setTimerParam(QString(), QString(), nullptr, nullptr, button, 10);
    button->click();
    QTRY_VERIFY(timer.isVisible());
    const QRect panel = timer.frameGeometry();
    QVERIFY2(area.contains(panel), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                  .arg(panel.x())
                                                  .arg(panel.y())
                                                  .arg(panel.width())
                                                  .arg(panel.height())));
    const QPoint below = button->mapToGlobal(QPoint(0, button->height() + 1));
    if (!corner.x())
        QCOMPARE(panel.left(), below.x());
    else
        QCOMPARE(panel.right(), area.right());
    if (!corner.y())
        QCOMPARE(panel.top(), below.y());
    else
        QCOMPARE(panel.bottom(), area.bottom());
    timer.hide();
}

QTEST_MAIN(tst_BizTimer)
#include "tst_biztimer.moc"

// The running animation is read from the skin library: switching skins unloads the library it
// was reading, and the next frame must come from the new one (it crashed reading freed memory).
void tst_BizTimer::animationSurvivesSkinSwitch()
{
    VStyleMgr* styles = VStyleMgr::instance();
    QVERIFY(styles);
    const auto list = styles->styleList();
    if (list.size() < 2)
        QSKIP("needs the two delivered skins");
    Timer timer(m_window);
    timer.setTimerParam(QString(), QString(), nullptr, nullptr, m_button, 5);
    timer.start();
    QTRY_VERIFY(!m_button->icon().isNull());
    for (const auto& style : list) {
        QVERIFY(styles->switchStyle(style.first));
        m_button->setIcon(QIcon());
        // Frames keep coming after the switch, from the new library, past the end of the first
        // round when the movie reads its file again.
        QTRY_VERIFY(!m_button->icon().isNull());
        QTest::qWait(1500);
    }
    QCOMPARE(timer.state(), vt::tsRunning);
    timer.stop();
}
