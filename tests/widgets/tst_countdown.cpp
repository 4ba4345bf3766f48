#include "data/vclock.h"
#include "widgets/vcountdown.h"

#include <QSignalSpy>
#include <QtTest>

// The countdown behind message boxes and waiting overlays: whole seconds, one tick a second, and
// the clock's word over the ticks' count.
class tst_Countdown : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { vclock::reset(); }
    void startsFromWholeSeconds_data();
    void startsFromWholeSeconds();
    void countsDownThenExpiresOnce();
    void clockJumpEndsAtTheNextTick();
    void stopAndRestart();
};

void tst_Countdown::startsFromWholeSeconds_data()
{
    QTest::addColumn<int>("lengthMs");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("remaining");

    QTest::newRow("none") << 0 << false << 0;
    QTest::newRow("negative") << -1000 << false << 0;
    // Under a second still runs and ends at the first tick.
    QTest::newRow("half a second") << 500 << true << 0;
    QTest::newRow("three seconds") << 3000 << true << 3;
    QTest::newRow("rest dropped") << 3999 << true << 3;
}

void tst_Countdown::startsFromWholeSeconds()
{
    QFETCH(int, lengthMs);
    QFETCH(bool, running);
    QFETCH(int, remaining);
    VCountdown countdown;
    countdown.start(std::chrono::milliseconds(lengthMs));
    QCOMPARE(countdown.isRunning(), running);
    QCOMPARE(countdown.remaining(), remaining);
}

void tst_Countdown::countsDownThenExpiresOnce()
{
    VCountdown countdown;
    QSignalSpy ticks(&countdown, &VCountdown::ticked);
    QSignalSpy expired(&countdown, &VCountdown::expired);
    countdown.start(std::chrono::seconds(2));
    QTRY_COMPARE_WITH_TIMEOUT(expired.size(), 1, 10000);
    QCOMPARE(ticks.size(), 1);
    QCOMPARE(ticks.first().first().toInt(), 1);
    QVERIFY(!countdown.isRunning());
    QCOMPARE(countdown.remaining(), 0);
    // Nothing more once it has ended: a further second brings no tick and no second end.
    QVERIFY(!expired.wait(1500));
    QCOMPARE(ticks.size(), 1);
}

// A machine that slept past the end closes at the next tick, not after counting every second.
void tst_Countdown::clockJumpEndsAtTheNextTick()
{
    VCountdown countdown;
    QSignalSpy ticks(&countdown, &VCountdown::ticked);
    QSignalSpy expired(&countdown, &VCountdown::expired);
    countdown.start(std::chrono::seconds(30));
    vclock::advance(31000);
    QTRY_COMPARE_WITH_TIMEOUT(expired.size(), 1, 5000);
    QCOMPARE(ticks.size(), 0);
}

void tst_Countdown::stopAndRestart()
{
    VCountdown countdown;
    QSignalSpy expired(&countdown, &VCountdown::expired);
    countdown.start(std::chrono::seconds(1));
    countdown.stop();
    QVERIFY(!countdown.isRunning());
    QCOMPARE(countdown.remaining(), 0);
    // A restart counts from the new length, and only the new run ends.
    countdown.start(std::chrono::seconds(5));
    countdown.start(std::chrono::seconds(1));
    QCOMPARE(countdown.remaining(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(expired.size(), 1, 5000);
    QVERIFY(!expired.wait(1500));
}

QTEST_MAIN(tst_Countdown)
#include "tst_countdown.moc"
