#include "framework/vnotifier.h"

#include "voutput.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSet>
#include <QThread>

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

bool VNotifier::info(const QString& text, const QString& title, Qt::WindowModality modality, int timeout)
{
    return notify(Message{MsgInfo, text, title, modality, timeout});
}

bool VNotifier::finish(const QString& text, const QString& title, Qt::WindowModality modality, int timeout)
{
    return notify(Message{MsgFinish, text, title, modality, timeout});
}

bool VNotifier::warning(const QString& text, const QString& title, Qt::WindowModality modality, int timeout)
{
    return notify(Message{MsgWarning, text, title, modality, timeout});
}

bool VNotifier::error(const QString& text, const QString& title, Qt::WindowModality modality, int timeout)
{
    return notify(Message{MsgError, text, title, modality, timeout});
}

bool VNotifier::confirm(const QString& text, const QString& title)
{
    return notify(Message{MsgConfirm, text, title, Qt::ApplicationModal, 0});
}

bool VNotifier::notify(const Message& message)
{
    NotifierState* s = notifierState();
    {
        QMutexLocker lock(&s->mutex);
        if (!s->notifier) {
            lock.unlock();
            vlog::output(message.type >= MsgWarning ? 2 : 1, QStringLiteral("vnotifier"), __LINE__,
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
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [message] { deliver(message); }, Qt::QueuedConnection);
    return unansweredReply(message);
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
        vlog::output(2, QStringLiteral("vnotifier"), __LINE__, QStringLiteral("[%1] %2").arg(title, text));
        return false;
    }
    return notifier->askSecret(Message{MsgConfirm, text, title, Qt::ApplicationModal, 0}, password);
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
