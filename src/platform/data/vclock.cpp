/*
 * Keeps one process-wide offset that is added to the system clock. Moving or resetting the offset
 * wakes every sleeping VThread, so each wait re-checks its deadline against the shifted time.
 */
#include "data/vclock.h"
#include "data/vthread.h"

#include <QDateTime>

#include <atomic>

namespace {
// Constant-initialised: no constructor runs at load time.
std::atomic<qint64> g_offset{0};
} // namespace

namespace vclock {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch() + g_offset.load(std::memory_order_relaxed);
}

void advance(qint64 ms)
{
    g_offset.fetch_add(ms);
    VThread::wakeAllSleepers();
}

void reset()
{
    g_offset.store(0);
    VThread::wakeAllSleepers();
}

qint64 offset()
{
    return g_offset.load();
}

} // namespace vclock
