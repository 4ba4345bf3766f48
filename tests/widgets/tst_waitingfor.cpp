/*
 * Drives the WaitingFor overlay against real widgets: each test shows a parent holding a busy
 * widget, opens the overlay over it through one of the static showWaitingFor helpers, then checks
 * placement, animation, cancellation and teardown. Requests that must stay pending come from
 * PendingRequest, which points an asynchronous dataset at a local server that never answers, so
 * only the overlay can end them. The framework is loaded once for the whole run because the
 * animation comes from the current style.
 */
#include "app/vframework.h"
#include "data/vclock.h"
#include "data/vdataset.h"
#include "data/vgbusconnect.h"
#include "style/vstylemgr.h"
#include "widgets/waitingfor.h"

#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

// Counts its own resizes: a busy widget must still get them while an overlay follows it.
class Target : public QWidget
{
public:
    using QWidget::QWidget;
    // Incremented in resizeEvent; followsTarget reads it before and after one setGeometry to show
    // the overlay's tracking lets the resize through.
    int resizes = 0;

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        ++resizes;
        QWidget::resizeEvent(e);
    }
};

class tst_WaitingFor : public QObject
{
    Q_OBJECT

private:
    // A request that stays unanswered: sent asynchronously to a peer that never replies.
    struct PendingRequest
    {
        // Declaration order matters: members are destroyed in reverse, so the dataset, which holds
        // a pointer to the connection, goes first and the server last.
        QTcpServer silent;
        VGbusConnect connection;
        VDataset dataset;
        // Returns false at the first failing step. listen() with no port picks a free one for the
        // connection; the server never reads or writes, so the asynchronous open leaves the
        // request waiting for an answer that cannot come.
        bool start()
        {
            if (!silent.listen(QHostAddress::LocalHost))
                return false;
            VConnectParam param;
            param.address = QStringLiteral("127.0.0.1");
            param.port = silent.serverPort();
            connection.addConnectParam(param);
            if (!connection.open())
                return false;
            dataset.setBusiness(true);
            dataset.setLbm(QStringLiteral("410411"));
            dataset.setDescribe(QStringLiteral("查询持仓"));
            dataset.setExecMode(vd::emAsync);
            dataset.setConnection(&connection);
            return dataset.open();
        }
    };

    int m_cancelsHeard = 0;

public slots:
    void countCancel() { ++m_cancelsHeard; }

private slots:
    // The animation is the skin's: the framework loads the delivered one.
    void initTestCase()
    {
        QVERIFY(LoadFrameWork());
        QVERIFY(VStyleMgr::instance() && VStyleMgr::instance()->currentStyle());
    }
    void cleanupTestCase() { UnloadFrameWork(); }
    void init() { m_cancelsHeard = 0; }
    // Undoes any vclock::advance, so the next test does not start with a moved clock.
    void cleanup() { vclock::reset(); }
    void geometry_data();
    void geometry();
    void followsTarget();
    void clickCancels();
    void countdownTerminatesRequest();
    void closesWithItsTarget();
    void finishedStillReportsClose();
};

void tst_WaitingFor::geometry_data()
{
    QTest::addColumn<QSize>("target");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QRect>("expected"); // target at (10, 10)

    // A 550×130 box centred on a 1000×600 target at (10, 10) gives x = 10 + (1000 − 550) / 2 = 235
    // and y = 10 + (600 − 130) / 2 = 245.
    QTest::newRow("large, no message") << QSize(1000, 600) << QString() << QRect(235, 245, 550, 130);
    QTest::newRow("small keeps the target's rectangle")
        << QSize(300, 100) << QString() << QRect(10, 10, 300, 100);
    QTest::newRow("large, short message")
        << QSize(1000, 600) << QStringLiteral("正在查询,请稍后...") << QRect(235, 245, 550, 130);
    // 300 wide characters cannot fit, so width stops at the target's 700 less 8 per side: x = 10 +
    // 8 = 18, width 684; height stays 130, centred at y = 10 + (200 − 130) / 2 = 45.
    QTest::newRow("message wider than the target")
        << QSize(700, 200) << QString(300, QChar(0x6301)) << QRect(18, 45, 684, 130);
}

void tst_WaitingFor::geometry()
{
    QFETCH(QSize, target);
    QFETCH(QString, message);
    QFETCH(QRect, expected);
    QWidget parent;
    parent.resize(1100, 700);
    auto* busy = new QWidget(&parent);
    busy->setGeometry(QRect(QPoint(10, 10), target));
    parent.show();
    WaitingFor* overlay = WaitingFor::showWaitingForWithMsg(busy, message, nullptr, nullptr, nullptr, nullptr,
                                                            false, 0, true, false);
    QCOMPARE(overlay->parentWidget(), &parent);
    QCOMPARE(overlay->geometry(), expected);
    auto* movie = overlay->findChild<QLabel*>(QStringLiteral("movie"));
    QVERIFY(movie->movie() && movie->movie()->isValid());
    QCOMPARE(movie->movie()->state(), QMovie::Running);
    if (message.isEmpty()) {
        // Without text the movie fills the overlay inside a 6-pixel margin; with text it is a
        // square of the height less both margins.
        QCOMPARE(movie->geometry(), overlay->rect().adjusted(6, 6, -6, -6));
    } else {
        const int side = expected.height() - 12;
        QCOMPARE(movie->geometry(), QRect(6, 6, side, side));
        QCOMPARE(overlay->findChild<QLabel*>(QStringLiteral("text"))->text(), message);
    }
    // The animation size is the label height less 15, bounded to 18..56; every row gives at least
    // 100 − 12 − 15 = 73, so each is capped at 56.
    const int scaled = qBound(18, movie->height() - 15, 56);
    QCOMPARE(movie->movie()->scaledSize(), QSize(scaled, scaled));
}

void tst_WaitingFor::followsTarget()
{
    QWidget parent;
    parent.resize(800, 600);
    auto* busy = new Target(&parent);
    busy->setGeometry(0, 0, 200, 100);
    parent.show();
    WaitingFor* overlay = WaitingFor::showWaitingFor(busy, false, nullptr, nullptr, nullptr, nullptr);
    QVERIFY(!busy->isEnabled());
    const int before = busy->resizes;
    busy->setGeometry(100, 50, 700, 400);
    // Centring 550×130 in the moved 700×400 target gives offsets (700 − 550) / 2 = 75 and (400 −
    // 130) / 2 = 135.
    QCOMPARE(overlay->geometry(), QRect(100 + 75, 50 + 135, 550, 130));
    QCOMPARE(busy->resizes, before + 1);
    overlay->waitingFinished();
    QVERIFY(busy->isEnabled());
}

void tst_WaitingFor::clickCancels()
{
    PendingRequest request;
    QVERIFY(request.start());
    QWidget parent;
    parent.resize(400, 300);
    auto* busy = new QWidget(&parent);
    busy->setGeometry(0, 0, 400, 300);
    parent.show();

    // Not cancelable: a click changes nothing.
    QPointer<WaitingFor> fixed = WaitingFor::showWaitingFor(busy, &request.dataset, false, nullptr, nullptr);
    QTest::mouseClick(fixed, Qt::LeftButton);
    QVERIFY(fixed && fixed->isVisible());
    QVERIFY(!request.dataset.isTerminated());
    // The overlay deletes itself later, so QTRY_VERIFY runs the event loop until the QPointer
    // clears.
    fixed->close();
    QTRY_VERIFY(!fixed);

    QPointer<WaitingFor> overlay = WaitingFor::showWaitingForWithMsg(busy, &request.dataset, true, 0, true);
    QCOMPARE(overlay->message(), QStringLiteral("正在查询持仓,请稍后..."));
    QCOMPARE(overlay->toolTip(), QStringLiteral("点击将取消当前正在执行的操作."));
    QSignalSpy cancelled(overlay.data(), &WaitingFor::onCancelWaitingFor);
    QTest::mouseClick(overlay, Qt::RightButton);
    QVERIFY(overlay && !request.dataset.isTerminated());
    QTest::mouseClick(overlay, Qt::LeftButton);
    // The left click terminates the dataset and emits onCancelWaitingFor exactly once.
    QVERIFY(request.dataset.isTerminated());
    QCOMPARE(cancelled.count(), 1);
    QTRY_VERIFY(!overlay);
}

void tst_WaitingFor::countdownTerminatesRequest()
{
    PendingRequest request;
    QVERIFY(request.start());
    QWidget parent;
    parent.resize(400, 300);
    auto* busy = new QWidget(&parent);
    busy->setGeometry(0, 0, 400, 300);
    parent.show();
    QPointer<WaitingFor> overlay =
        WaitingFor::showWaitingFor(busy, &request.dataset, false, this, SLOT(countCancel()), 30, true);
    QCOMPARE(overlay->remainingSeconds(), 30);
    // The clock jumps past the time-out; the next tick ends the wait.
    vclock::advance(31000);
    QTRY_VERIFY_WITH_TIMEOUT(!overlay, 5000);
    QVERIFY(request.dataset.isTerminated());
    QCOMPARE(m_cancelsHeard, 1);
}

void tst_WaitingFor::closesWithItsTarget()
{
    QWidget parent;
    auto* busy = new QWidget(&parent);
    busy->resize(100, 100);
    parent.show();
    QPointer<WaitingFor> overlay =
        WaitingFor::showWaitingFor(busy, false, nullptr, nullptr, nullptr, nullptr);
    QSignalSpy cancelled(overlay.data(), &WaitingFor::onCancelWaitingFor);
    // The cancel signal is counted right after delete, with no event processing between, so it is
    // emitted synchronously; only the overlay's own deletion is waited for.
    delete busy;
    QCOMPARE(cancelled.count(), 1);
    QTRY_VERIFY(!overlay);
}

void tst_WaitingFor::finishedStillReportsClose()
{
    QWidget parent;
    auto* busy = new QWidget(&parent);
    busy->resize(100, 100);
    parent.show();
    VDataset dataset;
    QPointer<WaitingFor> overlay =
        WaitingFor::showWaitingFor(busy, &dataset, false, this, SLOT(countCancel()));
    // Emitting after-open by hand stands for the request finishing; the overlay still calls its
    // slot once and re-enables the target.
    emit dataset.onAfterOpen();
    QTRY_VERIFY(!overlay);
    QCOMPARE(m_cancelsHeard, 1);
    QVERIFY(busy->isEnabled());
}

QTEST_MAIN(tst_WaitingFor)
#include "tst_waitingfor.moc"
