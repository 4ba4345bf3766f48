#include "framework/vnotifier.h"

#include "data/vthread.h"
#include "framework/vlogging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>

namespace {

struct NotifierState
{
    QMutex mutex;
    VNotifier* notifier = nullptr;
    // Type and text of every box waiting for the GUI thread or on screen.
    QSet<QString> pending;
};
Q_GLOBAL_STATIC(NotifierState, notifierState)

QString keyOf(const VNotifier::Message& message)
{
    return QString::number(message.type) + QLatin1Char('\n') + message.text;
}

bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// A question a worker thread put to the GUI thread.
struct GuiQuestion
{
    QMutex mutex;
    QWaitCondition settled;
    bool started = false;   // ask is running on the GUI thread
    bool done = false;      // ask returned
    bool abandoned = false; // the worker stopped waiting
    bool answer = false;
};

// How long a worker waits for the GUI thread to take its question up before it gives up.
constexpr int kGuiPickupMs = 15000;

// Set once the application's main loop has ended: no question posted after it is ever run.
std::atomic<bool> mainLoopEnded{false};

void watchMainLoop()
{
    static std::atomic<bool> watching{false};
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || watching.exchange(true))
        return;
    QObject::connect(app, &QCoreApplication::aboutToQuit, [] { mainLoopEnded.store(true); });
    QObject::connect(app, &QObject::destroyed, [] {
        mainLoopEnded.store(false);
        watching.store(false);
    });
}

// Why a worker must not wait for the GUI thread now; empty when it may.
QString hangReason()
{
    if (!QCoreApplication::instance() || QCoreApplication::closingDown() || mainLoopEnded.load())
        return QStringLiteral("程序正在退出");
    QThread* self = QThread::currentThread();
    auto* worker = qobject_cast<VThread*>(self);
    if (self->isInterruptionRequested() || (worker && worker->isStoped()))
        return QStringLiteral("提问的线程正在停止");
    return QString();
}

// What a box answers when nobody could be asked.
bool unansweredReply(const VNotifier::Message& message)
{
    return message.type != VNotifier::MsgConfirm;
}

} // namespace

VNotifier::~VNotifier()
{
    if (notifierState.isDestroyed())
        return;
    NotifierState* s = notifierState();
    QMutexLocker lock(&s->mutex);
    if (s->notifier == this)
        s->notifier = nullptr;
}

bool VNotifier::info(const QString& text, const QString& title, Qt::WindowModality modality,
                     std::chrono::milliseconds timeout)
{
    return notify(Message{MsgInfo, text, title, modality, timeout});
}

bool VNotifier::finish(const QString& text, const QString& title, Qt::WindowModality modality,
                       std::chrono::milliseconds timeout)
{
    return notify(Message{MsgFinish, text, title, modality, timeout});
}

bool VNotifier::warning(const QString& text, const QString& title, Qt::WindowModality modality,
                        std::chrono::milliseconds timeout)
{
    return notify(Message{MsgWarning, text, title, modality, timeout});
}

bool VNotifier::error(const QString& text, const QString& title, Qt::WindowModality modality,
                      std::chrono::milliseconds timeout)
{
    return notify(Message{MsgError, text, title, modality, timeout});
}

bool VNotifier::confirm(const QString& text, const QString& title)
{
    return notify(Message{MsgConfirm, text, title, Qt::ApplicationModal, {}});
}

bool VNotifier::notify(const Message& message)
{
    NotifierState* s = notifierState();
    {
        QMutexLocker lock(&s->mutex);
        if (!s->notifier) {
            lock.unlock();
            VFRAME_LOG_AT(lcFramework, message.type >= MsgWarning ? 2 : 1,
                          QStringLiteral("[%1] %2").arg(message.title, message.text));
            return unansweredReply(message);
        }
        const QString key = keyOf(message);
        if (s->pending.contains(key))
            return unansweredReply(message);
        s->pending.insert(key);
    }
    if (onGuiThread())
        return deliver(message);
    if (message.type == MsgConfirm) {
        const bool answer =
            askOnGuiThread([message] { return deliver(message); }, nullptr, lcFramework, message.text);
        // A question that never reached the GUI thread still holds its key.
        QMutexLocker lock(&s->mutex);
        s->pending.remove(keyOf(message));
        return answer;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [message] { deliver(message); }, Qt::QueuedConnection);
    return unansweredReply(message);
}

bool VNotifier::askOnGuiThread(const std::function<bool()>& ask, const std::function<void()>& cancel,
                               const QLoggingCategory& (*category)(), const QString& what)
{
    if (onGuiThread())
        return ask();
    watchMainLoop();
    auto refuse = [&](const QString& reason) {
        qCWarning(category).noquote()
            << QStringLiteral("问询未等用户回答,按\"否\"处理(%1): %2").arg(reason, what);
        return false;
    };
    QString reason = hangReason();
    if (!reason.isEmpty())
        return refuse(reason);

    auto question = std::make_shared<GuiQuestion>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [question, ask] {
            {
                QMutexLocker lock(&question->mutex);
                if (question->abandoned)
                    return;
                question->started = true;
            }
            const bool answer = ask();
            QMutexLocker lock(&question->mutex);
            question->answer = answer;
            question->done = true;
            question->settled.wakeAll();
        },
        Qt::QueuedConnection);

    // Waits like a blocking queued call, but looks up now and then whether waiting still makes
    // sense: the GUI thread cannot answer while it waits for this thread to end. A GUI thread that
    // does not even take the question up for a long time is blocked, or runs no event loop.
    const QDeadlineTimer pickup(kGuiPickupMs);
    QMutexLocker lock(&question->mutex);
    while (!question->done) {
        question->settled.wait(&question->mutex, 50);
        if (question->done)
            break;
        lock.unlock();
        reason = hangReason();
        lock.relock();
        if (question->done)
            break;
        if (reason.isEmpty() && !question->started && pickup.hasExpired())
            reason = QStringLiteral("界面线程%1秒未响应").arg(kGuiPickupMs / 1000);
        if (reason.isEmpty())
            continue;
        question->abandoned = true;
        const bool onScreen = question->started;
        lock.unlock();
        if (onScreen && cancel)
            QMetaObject::invokeMethod(QCoreApplication::instance(), cancel, Qt::QueuedConnection);
        return refuse(reason);
    }
    return question->answer;
}

bool VNotifier::deliver(const Message& message)
{
    NotifierState* s = notifierState();
    VNotifier* notifier = nullptr;
    {
        QMutexLocker lock(&s->mutex);
        notifier = s->notifier;
    }
    // The key stays taken while the box is on screen: a modal box runs a nested event loop in
    // which the same request may arrive again.
    const bool answer = notifier ? notifier->show(message) : unansweredReply(message);
    QMutexLocker lock(&s->mutex);
    s->pending.remove(keyOf(message));
    return answer;
}

bool VNotifier::askPassword(const QString& text, const QString& title, QString* password)
{
    VNotifier* notifier = installed();
    if (!password || !notifier || !onGuiThread()) {
        qCWarning(lcFramework).noquote() << QStringLiteral("[%1] %2").arg(title, text);
        return false;
    }
    return notifier->askSecret(Message{MsgConfirm, text, title, Qt::ApplicationModal, {}}, password);
}

bool VNotifier::askSecret(const Message& message, QString* answer)
{
    Q_UNUSED(message)
    Q_UNUSED(answer)
    return false;
}

void VNotifier::setBusy(bool busy)
{
    if (onGuiThread())
        deliverBusy(busy);
    else
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [busy] { deliverBusy(busy); }, Qt::QueuedConnection);
}

void VNotifier::deliverBusy(bool on)
{
    VNotifier* notifier = installed();
    if (notifier)
        notifier->busy(on);
}

void VNotifier::install(VNotifier* notifier)
{
    watchMainLoop();
    NotifierState* s = notifierState();
    QMutexLocker lock(&s->mutex);
    s->notifier = notifier;
}

VNotifier* VNotifier::installed()
{
    NotifierState* s = notifierState();
    QMutexLocker lock(&s->mutex);
    return s->notifier;
}
