// ThreadSanitizer builds only: tells the sanitizer what Qt's locks do.
//
// Qt 5 is not built with the sanitizer and its QMutex, QReadWriteLock, QWaitCondition and QSemaphore
// sit on futexes the sanitizer cannot see, so every hand-off through them shows as a race. Every
// program of a ThreadSanitizer build links this library ahead of Qt: its definitions of those
// out-of-line members take the calls our code makes, forward them to Qt and announce the lock and
// unlock to the sanitizer. Calls Qt makes to itself stay invisible (it binds them inside the library).
//
// A QThread's end is the same story: QThread::wait() learns it through Qt's own lock, and the thread
// still runs Qt code after run() returns. So a thread our code starts marks its real exit through a
// standard lock, and wait() and the QThread destructor wait for that mark.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QThread>
#include <QWaitCondition>
#include <sanitizer/tsan_interface.h>

extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Qt's own definition of a member this library takes over: the next one after it in load order.
template <typename F> F qt(const char* mangled)
{
    void* f = dlsym(RTLD_NEXT, mangled);
    if (!f) {
        std::fprintf(stderr, "tsan_qtlocks: %s not found after this library\n", mangled);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

// A read-write lock's unlock does not say which way it was held: each thread remembers.
thread_local std::vector<std::pair<const void*, unsigned>> t_rwHeld;

void rwLocked(const void* lock, unsigned flags)
{
    t_rwHeld.emplace_back(lock, flags);
}

unsigned rwUnlocking(const void* lock)
{
    for (auto it = t_rwHeld.rbegin(); it != t_rwHeld.rend(); ++it) {
        if (it->first == lock) {
            unsigned flags = it->second;
            t_rwHeld.erase(std::next(it).base());
            return flags;
        }
    }
    return 0;
}

bool tryLocked(void* lock, unsigned flags, bool ok)
{
    flags |= __tsan_mutex_try_lock | (ok ? 0 : __tsan_mutex_try_lock_failed);
    __tsan_mutex_post_lock(lock, flags, 0);
    return ok;
}

template <typename Lock, typename Wait, typename Time>
bool waitOn(QWaitCondition* cond, Lock* lock, unsigned flags, Wait realWait, Time time)
{
    __tsan_mutex_pre_unlock(lock, flags);
    __tsan_mutex_post_unlock(lock, flags);
    bool ok = realWait(cond, lock, time);
    __tsan_mutex_pre_lock(lock, flags);
    __tsan_mutex_post_lock(lock, flags, 0);
    return ok;
}

// OS threads started for each QThread object that have not fully exited yet.
struct ThreadEnds
{
    std::mutex mutex;
    std::condition_variable exited;
    std::unordered_map<const QThread*, int> alive;
};

ThreadEnds& threadEnds()
{
    static auto* ends = new ThreadEnds; // never freed: threads may end while the program exits
    return *ends;
}

void threadGone(const QThread* t)
{
    ThreadEnds& e = threadEnds();
    std::lock_guard<std::mutex> lock(e.mutex);
    auto it = e.alive.find(t);
    if (it != e.alive.end() && --it->second == 0)
        e.alive.erase(it);
    e.exited.notify_all();
}

// Destroyed with the thread's other thread-locals: after Qt is done with the thread.
struct ExitMark
{
    const QThread* thread = nullptr;
    ~ExitMark()
    {
        if (thread)
            threadGone(thread);
    }
};

void awaitExit(const QThread* t)
{
    ThreadEnds& e = threadEnds();
    std::unique_lock<std::mutex> lock(e.mutex);
    e.exited.wait(lock, [&] { return e.alive.find(t) == e.alive.end(); });
}

} // namespace

void QThread::start(Priority priority)
{
    static const auto real = qt<void (*)(QThread*, Priority)>("_ZN7QThread5startENS_8PriorityE");
    if (isRunning()) {
        real(this, priority); // Qt ignores it
        return;
    }
    {
        ThreadEnds& e = threadEnds();
        std::lock_guard<std::mutex> lock(e.mutex);
        ++e.alive[this];
    }
    // started() comes from the new thread before run(): arm the mark there, once.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(this, &QThread::started, [this, once] {
        QObject::disconnect(*once);
        thread_local ExitMark mark;
        mark.thread = this;
    });
    real(this, priority);
    if (!isRunning() && !isFinished()) { // no thread was made
        QObject::disconnect(*once);
        threadGone(this);
    }
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto real = qt<bool (*)(QThread*, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    bool ok = real(this, deadline);
    if (ok)
        awaitExit(this);
    return ok;
}

bool QThread::wait(unsigned long time)
{
    static const auto real = qt<bool (*)(QThread*, unsigned long)>("_ZN7QThread4waitEm");
    bool ok = real(this, time);
    if (ok)
        awaitExit(this);
    return ok;
}

// Deleting a QThread whose finished() was seen (without wait()) is ordered after its exit too.
// The destructor cannot be written here in C++ (it would destroy the object a second time), so it is
// taken over under its linker names.
extern "C" void tsanQtThreadDestroyed(QThread* t)
{
    if (t->isFinished())
        awaitExit(t);
}

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qt<void (*)(QMutex*)>("_ZN6QMutex4lockEv");
    __tsan_mutex_pre_lock(this, 0);
    real(this);
    __tsan_mutex_post_lock(this, 0, 0);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qt<bool (*)(QMutex*, int)>("_ZN6QMutex7tryLockEi");
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
    return tryLocked(this, 0, real(this, timeout));
}

void QMutex::unlock() noexcept
{
    static const auto real = qt<void (*)(QMutex*)>("_ZN6QMutex6unlockEv");
    __tsan_mutex_pre_unlock(this, 0);
    real(this);
    __tsan_mutex_post_unlock(this, 0);
}

void QReadWriteLock::lockForRead()
{
    static const auto real = qt<void (*)(QReadWriteLock*)>("_ZN14QReadWriteLock11lockForReadEv");
    __tsan_mutex_pre_lock(this, __tsan_mutex_read_lock);
    real(this);
    __tsan_mutex_post_lock(this, __tsan_mutex_read_lock, 0);
    rwLocked(this, __tsan_mutex_read_lock);
}

void QReadWriteLock::lockForWrite()
{
    static const auto real = qt<void (*)(QReadWriteLock*)>("_ZN14QReadWriteLock12lockForWriteEv");
    __tsan_mutex_pre_lock(this, 0);
    real(this);
    __tsan_mutex_post_lock(this, 0, 0);
    rwLocked(this, 0);
}

bool QReadWriteLock::tryLockForRead()
{
    static const auto real = qt<bool (*)(QReadWriteLock*)>("_ZN14QReadWriteLock14tryLockForReadEv");
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_read_lock);
    bool ok = real(this);
    if (ok)
        rwLocked(this, __tsan_mutex_read_lock);
    return tryLocked(this, __tsan_mutex_read_lock, ok);
}

bool QReadWriteLock::tryLockForRead(int timeout)
{
    static const auto real = qt<bool (*)(QReadWriteLock*, int)>("_ZN14QReadWriteLock14tryLockForReadEi");
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_read_lock);
    bool ok = real(this, timeout);
    if (ok)
        rwLocked(this, __tsan_mutex_read_lock);
    return tryLocked(this, __tsan_mutex_read_lock, ok);
}

bool QReadWriteLock::tryLockForWrite()
{
    static const auto real = qt<bool (*)(QReadWriteLock*)>("_ZN14QReadWriteLock15tryLockForWriteEv");
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
    bool ok = real(this);
    if (ok)
        rwLocked(this, 0);
    return tryLocked(this, 0, ok);
}

bool QReadWriteLock::tryLockForWrite(int timeout)
{
    static const auto real = qt<bool (*)(QReadWriteLock*, int)>("_ZN14QReadWriteLock15tryLockForWriteEi");
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
    bool ok = real(this, timeout);
    if (ok)
        rwLocked(this, 0);
    return tryLocked(this, 0, ok);
}

void QReadWriteLock::unlock()
{
    static const auto real = qt<void (*)(QReadWriteLock*)>("_ZN14QReadWriteLock6unlockEv");
    unsigned flags = rwUnlocking(this);
    __tsan_mutex_pre_unlock(this, flags);
    real(this);
    __tsan_mutex_post_unlock(this, flags);
}

// Waiting lets go of the lock and takes it back before returning.
bool QWaitCondition::wait(QMutex* m, QDeadlineTimer deadline)
{
    static const auto real = qt<bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer)>(
        "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    return waitOn(this, m, 0, real, deadline);
}

bool QWaitCondition::wait(QMutex* m, unsigned long time)
{
    static const auto real =
        qt<bool (*)(QWaitCondition*, QMutex*, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    return waitOn(this, m, 0, real, time);
}

bool QWaitCondition::wait(QReadWriteLock* l, QDeadlineTimer deadline)
{
    static const auto real = qt<bool (*)(QWaitCondition*, QReadWriteLock*, QDeadlineTimer)>(
        "_ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer");
    unsigned flags = rwUnlocking(l);
    bool ok = waitOn(this, l, flags, real, deadline);
    rwLocked(l, flags);
    return ok;
}

bool QWaitCondition::wait(QReadWriteLock* l, unsigned long time)
{
    static const auto real = qt<bool (*)(QWaitCondition*, QReadWriteLock*, unsigned long)>(
        "_ZN14QWaitCondition4waitEP14QReadWriteLockm");
    unsigned flags = rwUnlocking(l);
    bool ok = waitOn(this, l, flags, real, time);
    rwLocked(l, flags);
    return ok;
}

// A semaphore hands over: what a thread did before release() is seen by the one that acquires.
void QSemaphore::acquire(int n)
{
    static const auto real = qt<void (*)(QSemaphore*, int)>("_ZN10QSemaphore7acquireEi");
    real(this, n);
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    static const auto real = qt<bool (*)(QSemaphore*, int)>("_ZN10QSemaphore10tryAcquireEi");
    bool ok = real(this, n);
    if (ok)
        __tsan_acquire(this);
    return ok;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    static const auto real = qt<bool (*)(QSemaphore*, int, int)>("_ZN10QSemaphore10tryAcquireEii");
    bool ok = real(this, n, timeout);
    if (ok)
        __tsan_acquire(this);
    return ok;
}

void QSemaphore::release(int n)
{
    static const auto real = qt<void (*)(QSemaphore*, int)>("_ZN10QSemaphore7releaseEi");
    __tsan_release(this);
    real(this, n);
}

// --- Queued signals and calls ---------------------------------------------------------------------
// A queued signal or call hands its data to another thread through Qt's event queue, under a lock
// the sanitizer cannot see. The hand-over is announced where our code emits, posts or invokes, and
// taken where Qt delivers the event (its notify hook runs on the receiving thread).

namespace {

// Where a queued signal's event keeps its sender in Qt 5.15 (after QEvent and the signal id). A
// wrong guess only misses the hand-over; nothing is read through it.
constexpr std::size_t kMetaCallSenderOffset = 32;

// The event was written by the posting thread inside Qt, before any hand-over could be announced:
// these two reads are not checked.
__attribute__((no_sanitize_thread)) void* metaCallSender(const QEvent* event)
{
    if (event->type() != QEvent::MetaCall)
        return nullptr;
    return *reinterpret_cast<void* const*>(reinterpret_cast<const char*>(event) + kMetaCallSenderOffset);
}

bool onEventDelivered(void** data)
{
    __tsan_acquire(data[0]); // the receiver
    if (void* sender = metaCallSender(static_cast<QEvent*>(data[1])))
        __tsan_acquire(sender);
    return false; // delivered as usual
}

const bool g_hooked = QInternal::registerCallback(QInternal::EventNotifyCallback, onEventDelivered);

// Wraps the function a QMetaObject::invokeMethod runs: the call takes the caller's hand-over, and a
// caller that blocks until the call is done takes the callee's back.
class CallMark : public QtPrivate::QSlotObjectBase
{
public:
    CallMark(QtPrivate::QSlotObjectBase* inner, void* done)
        : QSlotObjectBase(&impl), m_inner(inner), m_done(done)
    {
    }

private:
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** args, bool* ret)
    {
        auto* m = static_cast<CallMark*>(self);
        switch (which) {
        case Destroy: // on whichever thread let go last, after the call
            __tsan_acquire(m);
            m->m_inner->destroyIfLastRef();
            delete m;
            break;
        case Call: {
            __tsan_acquire(m);
            m->m_inner->call(receiver, args);
            void* done = m->m_done; // read before the hand-back: m may be freed right after it
            __tsan_release(m);
            if (done)
                __tsan_release(done);
            break;
        }
        default:
            if (ret)
                *ret = false;
            break;
        }
    }
    QtPrivate::QSlotObjectBase* m_inner;
    void* m_done;
};

} // namespace

// Emitting announces the hand-over twice: before Qt makes the queued calls' events (for receivers
// fast enough to run before activate() returns) and after (for the events' memory). The second one
// also covers what direct slots of the same emission did, which Qt does not order: a race between
// such a slot and a queued slot of one emission can go unseen.
void QMetaObject::activate(QObject* sender, const QMetaObject* m, int local_signal_index, void** argv)
{
    static const auto real = qt<void (*)(QObject*, const QMetaObject*, int, void**)>(
        "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    __tsan_release(sender);
    real(sender, m, local_signal_index, argv);
    __tsan_release(sender); // again: Qt has made the queued calls' events by now
}

void QMetaObject::activate(QObject* sender, int signal_offset, int local_signal_index, void** argv)
{
    static const auto real =
        qt<void (*)(QObject*, int, int, void**)>("_ZN11QMetaObject8activateEP7QObjectiiPPv");
    __tsan_release(sender);
    real(sender, signal_offset, local_signal_index, argv);
    __tsan_release(sender); // again: Qt has made the queued calls' events by now
}

void QMetaObject::activate(QObject* sender, int signal_index, void** argv)
{
    static const auto real = qt<void (*)(QObject*, int, void**)>("_ZN11QMetaObject8activateEP7QObjectiPPv");
    __tsan_release(sender);
    real(sender, signal_index, argv);
    __tsan_release(sender); // again: Qt has made the queued calls' events by now
}

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    static const auto real =
        qt<void (*)(QObject*, QEvent*, int)>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    __tsan_release(receiver);
    real(receiver, event, priority);
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    static const auto real = qt<bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    // Freed when the call returns, so no later call reuses the hand-back.
    auto done = std::make_unique<char>();
    const bool blocking = type == Qt::BlockingQueuedConnection;
    auto* mark = new CallMark(slot, blocking ? done.get() : nullptr);
    __tsan_release(mark);
    // Posted to another thread: Qt makes and frees the event there, out of the sanitizer's sight, so
    // the making is not recorded. A call run here, on this thread, stays checked.
    const bool posted =
        blocking || type == Qt::QueuedConnection ||
        (type == Qt::AutoConnection && object && object->thread() != QThread::currentThread());
    if (posted)
        __tsan_ignore_thread_begin();
    bool ok = real(object, mark, type, ret);
    if (posted)
        __tsan_ignore_thread_end();
    if (ok && blocking)
        __tsan_acquire(done.get());
    return ok;
}
