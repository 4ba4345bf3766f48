/*
 * Tests VMsgDlg: the static info, warning, error and confirm calls, the hook that intercepts
 * requests, non-interactive mode, the countdown text on the OK button, the sizing of long
 * messages, the detail pane, non-modal boxes, and calls from worker threads, both direct and
 * through a VMsgDlgNotifier installed into VNotifier. whenShown polls for the active modal VMsgDlg
 * and acts on it once. openBoxes lists the visible top-level boxes so tests can check that none is
 * left. init switches non-interactive mode off; cleanup clears the hook, switches it back on and
 * deletes any box still open, so a failed test leaves no window behind for the next one.
 */
#include "app/vmsgdlgnotifier.h"
#include "widgets/vmsgdlg.h"

#include "data/vthread.h"
#include "logcapture.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <functional>

namespace {

// Runs f on the box once the modal loop of the box is running.
void whenShown(const std::function<void(VMsgDlg*)>& f)
{
    // The timer has no parent. It deletes itself once it finds a box, and until then it keeps
    // polling.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, f]() {
        auto* box = qobject_cast<VMsgDlg*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The timer is stopped and scheduled for deletion before f runs. f usually ends the modal
        // loop or blocks in it, and a second tick must not call f again.
        poll->stop();
        poll->deleteLater();
        f(box);
    });
    poll->start();
}

QList<VMsgDlg*> openBoxes()
{
    QList<VMsgDlg*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Only visible boxes count, so a box that has closed but is not yet deleted is not
        // reported as open.
        if (auto* box = qobject_cast<VMsgDlg*>(w); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

} // namespace

class tst_MsgDlg : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void hookSeesTheBox();
    void notifierCountdownKeepsItsLength();
    void nonInteractiveTakesDefault();
    void confirmAnswers_data();
    void confirmAnswers();
    void countdown();
    void messageSizing_data();
    void messageSizing();
    void detailView();
    void nonModalReturnsAtOnce();
    void otherThreadsInfoDoesNotWait();
    void otherThreadsQuestionWaitsForTheUser_data();
    void otherThreadsQuestionWaitsForTheUser();
    void questionRefusedWhereWaitingWouldHang_data();
    void questionRefusedWhereWaitingWouldHang();
};

void tst_MsgDlg::init()
{
    VMsgDlg::setNonInteractive(false);
}

void tst_MsgDlg::cleanup()
{
    VMsgDlg::clearHook();
    VMsgDlg::setNonInteractive(true);
    for (VMsgDlg* box : openBoxes())
        delete box;
}

void tst_MsgDlg::hookSeesTheBox()
{
    QList<VMsgDlg::Request> seen;
    VMsgDlg::setHook([&](const VMsgDlg::Request& r) {
        seen << r;
        // The hook's return value becomes the result of the static call: true for the warning,
        // false for the confirm. Titles are not passed in, so the recorded titles show the
        // defaults chosen from the message type.
        return r.type != VMsgDlg::MsgConfirm;
    });
    QVERIFY(VMsgDlg::warning(QStringLiteral("连接交易服务器失败!"), QString(), Qt::NonModal, 3000));
    QVERIFY(!VMsgDlg::confirm(QStringLiteral("确定撤单?"), QString(), VMsgDlg::BtnYesNo, VMsgDlg::DefCancel));
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].type, VMsgDlg::MsgWarning);
    QCOMPARE(seen[0].title, QStringLiteral("警告"));
    QCOMPARE(seen[0].modality, int(Qt::NonModal));
    QCOMPARE(seen[0].timeout, 3000);
    QCOMPARE(seen[1].title, QStringLiteral("问询"));
    QCOMPARE(seen[1].buttons, VMsgDlg::BtnYesNo);
    QCOMPARE(seen[1].def, VMsgDlg::DefCancel);
    // With a hook set, neither call puts a box on screen.
    QVERIFY(openBoxes().isEmpty());
}

void tst_MsgDlg::nonInteractiveTakesDefault()
{
    VMsgDlg::setNonInteractive(true);
    QVERIFY(VMsgDlg::error(QStringLiteral("密码加密失败!")));
    QVERIFY(VMsgDlg::confirm(QStringLiteral("继续?")));
    // Without a box, confirm takes the default button: DefOk gives true and DefCancel gives false.
    // error returns true.
    QVERIFY(!VMsgDlg::confirm(QStringLiteral("继续?"), QString(), VMsgDlg::BtnOkCancel, VMsgDlg::DefCancel));
    QVERIFY(openBoxes().isEmpty());
    // A host that loads the framework by name switches boxes off through the application.
    VMsgDlg::setNonInteractive(false);
    qApp->setProperty("vframeNonInteractive", true);
    QVERIFY(VMsgDlg::isNonInteractive());
    // Setting the property to an invalid QVariant removes it, and the mode goes back to the static
    // setting, which is off at this point.
    qApp->setProperty("vframeNonInteractive", QVariant());
    QVERIFY(!VMsgDlg::isNonInteractive());
}

void tst_MsgDlg::confirmAnswers_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("def");
    QTest::addColumn<bool>("expected");

    QTest::newRow("ok clicked") << "ok" << int(VMsgDlg::DefOk) << true;
    QTest::newRow("cancel clicked") << "cancel" << int(VMsgDlg::DefOk) << false;
    QTest::newRow("title-bar close") << "close" << int(VMsgDlg::DefOk) << false;
    QTest::newRow("escape") << "escape" << int(VMsgDlg::DefOk) << false;
    QTest::newRow("enter on default ok") << "enter" << int(VMsgDlg::DefOk) << true;
    // Return presses the default button, so the answer follows def and not the button's place.
    QTest::newRow("enter on default cancel") << "enter" << int(VMsgDlg::DefCancel) << false;
}

void tst_MsgDlg::confirmAnswers()
{
    QFETCH(QString, action);
    QFETCH(int, def);
    QFETCH(bool, expected);
    QString okText;
    QString cancelText;
    whenShown([&](VMsgDlg* box) {
        // The button texts are read before acting, because the action ends the box. With BtnYesNo
        // the OK and cancel buttons carry the yes and no texts.
        okText = box->findChild<QPushButton*>(QStringLiteral("msg-ok-btn"))->text();
        cancelText = box->findChild<QPushButton*>(QStringLiteral("msg-cancel-btn"))->text();
        if (action == QLatin1String("ok"))
            box->findChild<QPushButton*>(QStringLiteral("msg-ok-btn"))->click();
        else if (action == QLatin1String("cancel"))
            box->findChild<QPushButton*>(QStringLiteral("msg-cancel-btn"))->click();
        else if (action == QLatin1String("close"))
            box->findChild<QToolButton*>(QStringLiteral("win-close"))->click();
        else if (action == QLatin1String("escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QTest::keyClick(box, Qt::Key_Return);
    });
    const bool answer = VMsgDlg::confirm(QStringLiteral("确定要撤销选中的委托吗?"), QString(),
                                         VMsgDlg::BtnYesNo, VMsgDlg::DefaultButton(def));
    QCOMPARE(answer, expected);
    QCOMPARE(okText, QStringLiteral("是"));
    QCOMPARE(cancelText, QStringLiteral("否"));
    QVERIFY(openBoxes().isEmpty());
}

void tst_MsgDlg::countdown()
{
    QStringList texts;
    QPointer<VMsgDlg> shown;
    // The OK button text is sampled every 20 ms, and only changes are recorded. A 3000 ms timeout
    // must therefore show the counts 3, 2 and 1, and no other text, before info returns true.
    QTimer sample;
    connect(&sample, &QTimer::timeout, this, [&]() {
        auto* box = qobject_cast<VMsgDlg*>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown = box;
        const QString text = box->findChild<QPushButton*>(QStringLiteral("msg-ok-btn"))->text();
        if (texts.isEmpty() || texts.last() != text)
            texts << text;
    });
    sample.start(20);
    QVERIFY(VMsgDlg::info(QStringLiteral("委托已提交。"), QString(), Qt::ApplicationModal, 3000));
    QCOMPARE(texts,
             QStringList({QStringLiteral("确定(3)"), QStringLiteral("确定(2)"), QStringLiteral("确定(1)")}));
    // The QPointer turns null only when the box is deleted, so the box has to delete itself after
    // the countdown closes it.
    QTRY_VERIFY(!shown);
}

void tst_MsgDlg::messageSizing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wraps");
    QTest::addColumn<bool>("scrolls");

    // One row per case. The long line repeats a phrase 20 times without a newline and should wrap.
    // The huge text has at least 100,000 characters, with spaces, and should both wrap and scroll.
    // The 5,000 short lines should scroll without wrapping.
    QString longLine;
    for (int i = 0; i < 20; ++i)
        longLine += QStringLiteral("行情服务连接中断后重新连接,");
    QString huge;
    while (huge.size() < 100000)
        huge += QStringLiteral("委托与成交将在恢复后自动刷新 ");
    QString manyLines;
    for (int i = 0; i < 5000; ++i)
        manyLines += QStringLiteral("第%1行\n").arg(i + 1);

    QTest::newRow("short") << QStringLiteral("成功") << false << false;
    QTest::newRow("long line wraps") << longLine << true << false;
    QTest::newRow("100,000 characters") << huge << true << true;
    QTest::newRow("5,000 lines") << manyLines << false << true;
}

void tst_MsgDlg::messageSizing()
{
    QFETCH(QString, text);
    QFETCH(bool, wraps);
    QFETCH(bool, scrolls);
    auto* box = new VMsgDlg(nullptr, VMsgDlg::MsgWarning, Qt::NonModal);
    box->setDialog(QString(), text);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    auto* scroll = box->findChild<QScrollArea*>(QStringLiteral("msg-scroll"));
    auto* label = box->findChild<QLabel*>(QStringLiteral("msg-label"));
    const QRect desk = QGuiApplication::primaryScreen()->geometry();
    // The expected wrap width is two thirds of the screen width minus 18 and 40. On a
    // 1920-pixel-wide screen that is 1920/3*2 = 1280, minus 58, which gives 1222.
    const int maxWidth = desk.width() / 3 * 2 - 18 - 40;
    QCOMPARE(label->wordWrap(), wraps);
    // Wrapped text fills exactly that width, plus at most the width of a vertical scroll bar.
    // Unwrapped text only needs at least 300 pixels.
    if (wraps)
        QVERIFY(scroll->width() >= maxWidth &&
                scroll->width() <= maxWidth + scroll->verticalScrollBar()->sizeHint().width());
    else
        QVERIFY(scroll->width() >= 300);
    QVERIFY(scroll->height() >= 40);
    QVERIFY(box->height() <= desk.height());
    // QTRY because the range of the scroll bar can settle only after the layout of a very large
    // label has been processed.
    QTRY_COMPARE(scroll->verticalScrollBar()->maximum() > 0, scrolls);
    // The text ends inside the scroll area: scrolled to the bottom, the last character is there.
    if (scrolls) {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QVERIFY(label->geometry().bottom() - scroll->verticalScrollBar()->value() <=
                scroll->viewport()->height());
    }
    box->close();
}

void tst_MsgDlg::detailView()
{
    // The fourth constructor argument is true here, and the detail edit and button are expected to
    // exist.
    auto* box = new VMsgDlg(nullptr, VMsgDlg::MsgError, Qt::NonModal, true);
    QPointer<VMsgDlg> guard(box);
    box->setDialog(QString(), QStringLiteral("执行业务[410411]失败"), QStringLiteral("<b>返回码</b> -51"));
    box->show();
    auto* detail = box->findChild<QTextEdit*>(QStringLiteral("msg-detail"));
    auto* button = box->findChild<QPushButton*>(QStringLiteral("msg-detail-btn"));
    QVERIFY(detail && button);
    QVERIFY(!detail->isVisible());
    // The detail is given as rich text, and its plain text has the markup removed.
    QCOMPARE(detail->toPlainText(), QStringLiteral("返回码 -51"));
    const int closedHeight = box->height();
    button->click();
    QVERIFY(detail->isVisible());
    // Opening the detail pane must make the box at least 100 pixels taller. Closing it hides the
    // pane again.
    QVERIFY(box->height() >= closedHeight + 100);
    button->click();
    QVERIFY(!detail->isVisible());
    // OK ends the box and it goes.
    box->findChild<QPushButton*>(QStringLiteral("msg-ok-btn"))->click();
    QCOMPARE(box->result(), int(QDialog::Accepted));
    // The box is deleted after it is accepted, which the guard shows by turning null.
    QTRY_VERIFY(!guard);
}

void tst_MsgDlg::nonModalReturnsAtOnce()
{
    // With NonModal and a timeout of 0, msgBox returns true at once and leaves the box open. It
    // must stay on top and carry the given title.
    QVERIFY(VMsgDlg::msgBox(nullptr, VMsgDlg::MsgInfo, QStringLiteral("连接交易服务器成功"),
                            QStringLiteral("连接"), Qt::NonModal, 0));
    const QList<VMsgDlg*> boxes = openBoxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY(!boxes.first()->isModal());
    QCOMPARE(boxes.first()->windowModality(), Qt::NonModal);
    QCOMPARE(boxes.first()->windowTitle(), QStringLiteral("连接"));
    QVERIFY(boxes.first()->windowFlags() & Qt::WindowStaysOnTopHint);
}

void tst_MsgDlg::otherThreadsInfoDoesNotWait()
{
    bool answer = false;
    // error called from a worker returns true without waiting. The box is created later on the GUI
    // thread, hence the QTRY that follows.
    QThread* worker =
        QThread::create([&answer]() { answer = VMsgDlg::error(QStringLiteral("缓存线程出错")); });
    worker->start();
    QVERIFY(worker->wait(5000));
    delete worker;
    QVERIFY(answer);
    QTRY_COMPARE(openBoxes().size(), 1);
    VMsgDlg* box = openBoxes().first();
    QCOMPARE(box->thread(), qApp->thread());
    QCOMPARE(box->messageType(), VMsgDlg::MsgError);
}

void tst_MsgDlg::otherThreadsQuestionWaitsForTheUser_data()
{
    QTest::addColumn<bool>("viaNotifier");
    QTest::addColumn<bool>("clickOk");
    QTest::addColumn<int>("def");

    QTest::newRow("cancel against default yes") << false << false << int(VMsgDlg::DefOk);
    QTest::newRow("ok against default no") << false << true << int(VMsgDlg::DefCancel);
    QTest::newRow("notifier: ok") << true << true << int(VMsgDlg::DefOk);
    QTest::newRow("notifier: cancel") << true << false << int(VMsgDlg::DefOk);
}

// A worker asking whether to go ahead gets the user's click, not the default button.
void tst_MsgDlg::otherThreadsQuestionWaitsForTheUser()
{
    QFETCH(bool, viaNotifier);
    QFETCH(bool, clickOk);
    QFETCH(int, def);
    VMsgDlgNotifier notifier;
    if (viaNotifier)
        VNotifier::install(&notifier);
    // The answer starts as the opposite of the expected result, so the test fails if the call
    // never assigns it.
    bool answer = !clickOk;
    QThread* worker = QThread::create([&]() {
        const QString text = QStringLiteral("确定要撤销选中的委托吗?");
        answer = viaNotifier
                     ? VNotifier::confirm(text)
                     : VMsgDlg::confirm(text, QString(), VMsgDlg::BtnYesNo, VMsgDlg::DefaultButton(def));
    });
    bool waitedOnScreen = false;
    bool onGuiThread = false;
    whenShown([&](VMsgDlg* box) {
        // Checked while the box is up: the worker is still running, which means it is blocked
        // waiting for the click.
        waitedOnScreen = worker->isRunning();
        onGuiThread = box->thread() == qApp->thread();
        box->findChild<QPushButton*>(clickOk ? QStringLiteral("msg-ok-btn")
                                             : QStringLiteral("msg-cancel-btn"))
            ->click();
    });
    worker->start();
    QTRY_VERIFY(worker->isFinished());
    delete worker;
    // The notifier is uninstalled before the checks, because a failing QVERIFY returns from the
    // test and must not leave a pointer to this stack object installed.
    VNotifier::install(nullptr);
    QVERIFY(waitedOnScreen);
    QVERIFY(onGuiThread);
    QCOMPARE(answer, clickOk);
    QTRY_VERIFY(openBoxes().isEmpty());
}

void tst_MsgDlg::questionRefusedWhereWaitingWouldHang_data()
{
    QTest::addColumn<bool>("vthread");
    QTest::addColumn<bool>("onScreen");

    QTest::newRow("worker stopped while it asks") << true << false;
    QTest::newRow("worker stopped with the box up") << true << true;
    QTest::newRow("thread interrupted while it asks") << false << false;
    QTest::newRow("thread interrupted with the box up") << false << true;
}

// The GUI thread stops a worker and waits for it while the worker asks a question: the worker
// must answer "no" by itself, or both wait for ever.
void tst_MsgDlg::questionRefusedWhereWaitingWouldHang()
{
    QFETCH(bool, vthread);
    QFETCH(bool, onScreen);
    LogCapture log;
    bool answer = true;
    auto ask = [&answer] {
        answer =
            VMsgDlg::confirm(QStringLiteral("继续导出?"), QString(), VMsgDlg::BtnOkCancel, VMsgDlg::DefOk);
    };
    // Runs the stored body as a VThread, so that VThread's own stop request, stoped(), can be
    // used. The other rows use a plain QThread and requestInterruption.
    class Asker : public VThread
    {
    public:
        std::function<void()> body;
        void run() override { body(); }
    };
    QThread* worker = nullptr;
    if (vthread) {
        auto* t = new Asker;
        t->body = ask;
        worker = t;
    } else {
        worker = QThread::create(ask);
    }
    auto stopAndWait = [worker, vthread] {
        if (vthread)
            static_cast<Asker*>(worker)->stoped();
        else
            worker->requestInterruption();
        // The wait is bounded to 10 seconds, so a worker that keeps waiting for an answer fails
        // the test instead of hanging it.
        return worker->wait(10000);
    };
    bool stopped = false;
    if (onScreen) {
        // The GUI thread waits for the worker from inside the box's own loop.
        whenShown([&](VMsgDlg*) { stopped = stopAndWait(); });
        worker->start();
        QTRY_VERIFY(stopped);
    } else {
        worker->start();
        QVERIFY(stopAndWait());
    }
    delete worker;
    QVERIFY(!answer);
    // Besides answering false, the worker must log why it refused.
    QVERIFY(log.contains(QStringLiteral("提问的线程正在停止")));
    // Nothing is left on screen asking a question nobody waits for.
    QCoreApplication::processEvents();
    QTRY_VERIFY(openBoxes().isEmpty());
}

// A countdown the core asks for keeps its length on the way to the box: three seconds count down
// from 3, the box does not close at once.
void tst_MsgDlg::notifierCountdownKeepsItsLength()
{
    VMsgDlgNotifier notifier;
    VNotifier::install(&notifier);
    VNotifier::info(QStringLiteral("连接交易服务器成功"), QStringLiteral("连接"), Qt::NonModal,
                    std::chrono::seconds(3));
    VNotifier::install(nullptr);
    QTRY_COMPARE(openBoxes().size(), 1);
    VMsgDlg* box = openBoxes().first();
    // std::chrono::seconds(3) must reach the box as 3 remaining seconds, and the box must still be
    // visible.
    QCOMPARE(box->remainingSeconds(), 3);
    QVERIFY(box->isVisible());
    box->close();
}

QTEST_MAIN(tst_MsgDlg)
#include "tst_msgdlg.moc"
