#include "data/vclock.h"
#include "data/vthread.h"

#include <QtTest>

#include <atomic>

// Sleeps once for a minute of the shared clock and records how the sleep ended.
class Sleeper : public VThread
{
    Q_OBJECT
public:
    std::atomic<int> result{-1}; // 1 woken early, 0 time up
    std::atomic<quint64> idInside{0};
    // Read by the test's thread while this one runs (a signal spy there would not be safe).
    std::atomic<bool> aboutToSleep{false};

protected:
    void run() override
    {
        idInside = threadId();
        aboutToSleep = true;
        result = vsleep(60000) ? 1 : 0;
    }
};

class tst_Thread : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { vclock::reset(); }

    void wokenByVwake()
    {
        Sleeper t;
        t.start();
        QTRY_VERIFY(t.aboutToSleep.load());
        // A wake that comes before the sleep starts is kept, so the order does not matter.
        t.vwake();
        QVERIFY(t.wait());
        QCOMPARE(t.result.load(), 1);
        QVERIFY(!t.isStoped());
        QVERIFY(t.idInside.load() != 0);
        QCOMPARE(t.threadId(), t.idInside.load());
    }

    void wokenByStop()
    {
        Sleeper t;
        t.start();
        QTRY_VERIFY(t.aboutToSleep.load());
        t.stoped();
        QVERIFY(t.wait());
        QCOMPARE(t.result.load(), 1);
        QVERIFY(t.isStoped());
        // Stopped threads do not sleep at all until the flag is cleared.
        QVERIFY(t.vsleep(60000));
        t.resetStoped();
        QVERIFY(!t.isStoped());
        QVERIFY(!t.vsleep(0));
    }

    void wokenByDrivenClock()
    {
        Sleeper t;
        t.start();
        QTRY_VERIFY(t.aboutToSleep.load());
        // The deadline may be taken just after an advance: keep moving the clock until it passes.
        QTRY_VERIFY_WITH_TIMEOUT((vclock::advance(30000), t.isFinished()), 20000);
        QCOMPARE(t.result.load(), 0); // time was up, nobody woke it
    }

    void drivenClock()
    {
        const qint64 before = vclock::nowMs();
        vclock::advance(3600 * 1000);
        QCOMPARE(vclock::offset(), qint64(3600 * 1000));
        QVERIFY(vclock::nowMs() - before >= 3600 * 1000);
        vclock::reset();
        QCOMPARE(vclock::offset(), qint64(0));
    }

    void threadIdBeforeStart()
    {
        Sleeper t;
        QCOMPARE(t.threadId(), quint64(0));
    }
};

QTEST_MAIN(tst_Thread)
#include "tst_thread.moc"
