#include "data/vthread.h"
#include "data/vclock.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QSet>
#include <QWaitCondition>

#include <atomic>

#if defined(Q_OS_LINUX)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

struct Registry
{
    QMutex mutex;
    QSet<VThread*> threads;
};
Q_GLOBAL_STATIC(Registry, registry)

quint64 currentNativeId()
{
#if defined(Q_OS_LINUX)
    // The kernel's id, as top and gdb show it.
    return quint64(syscall(SYS_gettid));
#else
    return quint64(quintptr(QThread::currentThreadId()));
#endif
}

} // namespace

class VThread::Private
{
public:
    std::atomic<bool> stoped{false};
    std::atomic<quint64> threadId{0};
    QMutex mutex;
    QWaitCondition cond;
    bool wakePending = false; // guarded by mutex
};

VThread::VThread(QObject* parent) : QThread(parent), d(new Private)
{
    // started() is emitted from the new thread just before run().
    connect(
        this, &QThread::started, this, [this] { d->threadId.store(currentNativeId()); },
        Qt::DirectConnection);
    Registry* r = registry();
    QMutexLocker lock(&r->mutex);
    r->threads.insert(this);
}

VThread::~VThread()
{
    if (Registry* r = registry()) {
        QMutexLocker lock(&r->mutex);
        r->threads.remove(this);
    }
    // Owners stop and wait; this only keeps a forgotten thread from outliving its object.
    if (isRunning()) {
        stoped();
        wait();
    }
}

void VThread::stoped()
{
    d->stoped.store(true);
    QMutexLocker lock(&d->mutex);
    d->cond.wakeAll();
}

bool VThread::isStoped() const
{
    return d->stoped.load();
}

void VThread::resetStoped()
{
    d->stoped.store(false);
    QMutexLocker lock(&d->mutex);
    d->wakePending = false;
}

bool VThread::vsleep(qint64 ms)
{
    const qint64 deadline = vclock::nowMs() + ms;
    // The driven clock only runs ahead of the real one, so the real deadline bounds the sleep
    // even if a test resets the clock meanwhile.
    const QDeadlineTimer realDeadline(ms < 0 ? 0 : ms);
    QMutexLocker lock(&d->mutex);
    for (;;) {
        if (d->stoped.load())
            return true;
        if (d->wakePending) {
            d->wakePending = false;
            return true;
        }
        const qint64 remaining = qMin(deadline - vclock::nowMs(), realDeadline.remainingTime());
        if (remaining <= 0)
            return false;
        d->cond.wait(&d->mutex, QDeadlineTimer(remaining));
    }
}

void VThread::vwake()
{
    QMutexLocker lock(&d->mutex);
    // Kept until the next vsleep when the thread is busy: a wake is never lost.
    d->wakePending = true;
    d->cond.wakeAll();
}

quint64 VThread::threadId() const
{
    if (QThread::currentThread() == this)
        return currentNativeId();
    return d->threadId.load();
}

void VThread::wakeAllSleepers()
{
    Registry* r = registry();
    if (!r)
        return;
    QMutexLocker lock(&r->mutex);
    for (VThread* t : qAsConst(r->threads)) {
        QMutexLocker inner(&t->d->mutex);
        t->d->cond.wakeAll();
    }
}
