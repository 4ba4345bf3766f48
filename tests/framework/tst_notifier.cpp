/*
 * Tests VNotifier's static calls with a RecordingNotifier installed. Calls on the GUI thread are
 * shown at once, while calls from worker threads are only shown once the GUI thread delivers its
 * posted events. While a text is waiting or on screen, repeats of it are dropped. confirm returns
 * false without waiting when asked off the GUI thread or with no notifier. onThreads never lets
 * the GUI thread handle events, so everything the workers posted is still pending when it returns.
 */
#include "framework/vnotifier.h"
#include "logcapture.h"
#include "recordingnotifier.h"

#include <QtTest>

class tst_Notifier : public QObject
{
    Q_OBJECT
private slots:
    void answersOnTheGuiThread();
    void workerStormShowsOneBox();
    void sameTextShowsAgainOnceClosed();
    void repeatWhileOnScreenIsDropped();
    void busyReachesTheGuiThread();
    void withoutNotifierOnlyLogs();
};

namespace {

// Runs fn on `count` threads at once and stops and waits for them all, as owners of workers do;
// the GUI thread handles no event meanwhile, so every request is still waiting when the last
// thread ends.
void onThreads(int count, const std::function<void(int)>& fn)
{
    QList<QThread*> threads;
    for (int i = 0; i < count; ++i)
        threads << QThread::create([fn, i] { fn(i); });
    for (QThread* t : threads)
        t->start();
    for (QThread* t : threads) {
        t->requestInterruption();
        t->wait();
        delete t;
    }
}

} // namespace

void tst_Notifier::answersOnTheGuiThread()
{
    RecordingNotifier shown;
    QVERIFY(VNotifier::error(QStringLiteral("e"), QStringLiteral("t"), Qt::ApplicationModal,
                             std::chrono::seconds(5)));
    // The answer for the next confirm; false shows that the value is passed back rather than a
    // fixed true.
    shown.answer = false;
    QVERIFY(!VNotifier::confirm(QStringLiteral("c")));
    QCOMPARE(shown.texts(), (QStringList{QStringLiteral("e"), QStringLiteral("c")}));
    const VNotifier::Message first = shown.boxes.first();
    QCOMPARE(first.type, VNotifier::MsgError);
    QCOMPARE(first.title, QStringLiteral("t"));
    QCOMPARE(first.modality, Qt::ApplicationModal);
    // A timeout given in seconds comes back as milliseconds in the recorded message.
    QVERIFY(first.timeout == std::chrono::milliseconds(5000));
}

void tst_Notifier::workerStormShowsOneBox()
{
    RecordingNotifier shown;
    QList<bool> answers;
    QMutex answersMutex;
    onThreads(8, [&](int i) {
        // 400 identical errors from eight threads must collapse into one box, and the two warning
        // texts into one box each.
        for (int n = 0; n < 50; ++n)
            VNotifier::error(QStringLiteral("连接交易服务器失败!"));
        VNotifier::warning(QStringLiteral("w%1").arg(i % 2));
        const bool confirmed = VNotifier::confirm(QStringLiteral("c"));
        QMutexLocker lock(&answersMutex);
        answers << confirmed;
    });
    QVERIFY(shown.boxes.isEmpty()); // nothing is shown off the GUI thread
    // The GUI thread was waiting for the workers: none of them waits for an answer in turn, nor
    // leaves its question behind.
    QCOMPARE(answers.size(), 8);
    QVERIFY(!answers.contains(true));
    // Delivers what the workers posted; only now do boxes appear, and all of them on this thread.
    QCoreApplication::sendPostedEvents();
    QStringList texts = shown.texts();
    texts.sort();
    QCOMPARE(texts, (QStringList{QStringLiteral("w0"), QStringLiteral("w1"),
                                 QStringLiteral("连接交易服务器失败!")}));
    for (QThread* t : qAsConst(shown.shownOn))
        QCOMPARE(t, QThread::currentThread());
}

void tst_Notifier::sameTextShowsAgainOnceClosed()
{
    RecordingNotifier shown;
    onThreads(2, [](int) { VNotifier::error(QStringLiteral("e")); });
    QCoreApplication::sendPostedEvents();
    QCOMPARE(shown.boxes.size(), 1);
    // Once the first box has been shown, the text is free again, so a new worker can post it once
    // more.
    onThreads(1, [](int) { VNotifier::error(QStringLiteral("e")); });
    VNotifier::error(QStringLiteral("e")); // a worker's box for this text is still waiting
    QCOMPARE(shown.boxes.size(), 1);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(shown.boxes.size(), 2);
    // With nothing pending, a call from the GUI thread shows at once, even for a text already
    // shown twice.
    VNotifier::error(QStringLiteral("e"));
    QCOMPARE(shown.boxes.size(), 3);
}

void tst_Notifier::repeatWhileOnScreenIsDropped()
{
    RecordingNotifier shown;
    int inner = 0;
    // Runs while the box is on screen. The first time, it repeats the shown text, which is
    // dropped, and raises another text, which is shown; inner stops the nested box from doing the
    // same.
    shown.whileShown = [&] {
        if (inner++ == 0) {
            VNotifier::error(QStringLiteral("e"));
            VNotifier::info(QStringLiteral("other"));
        }
    };
    VNotifier::error(QStringLiteral("e"));
    QCOMPARE(shown.texts(), (QStringList{QStringLiteral("e"), QStringLiteral("other")}));
}

void tst_Notifier::busyReachesTheGuiThread()
{
    RecordingNotifier shown;
    onThreads(1, [](int) {
        VNotifier::setBusy(true);
        VNotifier::setBusy(false);
    });
    // Busy changes from a worker are posted like messages and arrive in their original order.
    QVERIFY(shown.busyStates.isEmpty());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(shown.busyStates, (QList<bool>{true, false}));
}

void tst_Notifier::withoutNotifierOnlyLogs()
{
    LogCapture log;
    // With no notifier installed, error still returns true and logs the title and text in the "[t]
    // e" form.
    QVERIFY(VNotifier::error(QStringLiteral("e"), QStringLiteral("t")));
    QVERIFY(!VNotifier::confirm(QStringLiteral("c")));
    QVERIFY(log.contains(QStringLiteral("[t] e")));
}

QTEST_GUILESS_MAIN(tst_Notifier)
#include "tst_notifier.moc"
