/*
 * Runs the countdown on a one-second coarse timer and keeps a clock deadline beside the
 * whole-second count. start() resets both, and each tick lowers the count by one, or further to
 * what the deadline still allows. The tick that takes the count below one stops the timer and
 * emits expired() instead of ticked().
 */
#include "widgets/vcountdown.h"

#include "data/vclock.h"

#include <QTimerEvent>
#include <cmath>

// timerId is -1 whenever nothing runs; isRunning() and remaining() rely on that.
struct VCountdown::Private
{
    int remaining = 0;
    int timerId = -1;
    qint64 deadlineMs = 0;
};

VCountdown::VCountdown(QObject* parent) : QObject(parent), d(new Private) {}

VCountdown::~VCountdown() = default;

void VCountdown::start(std::chrono::milliseconds length)
{
    stop();
    if (length.count() <= 0)
        return;
    // Less than a second still runs: it ends at the first tick.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
    d->remaining = int(seconds);
    d->deadlineMs = vclock::nowMs() + qint64(seconds) * 1000;
    d->timerId = startTimer(1000, Qt::CoarseTimer);
}

void VCountdown::stop()
{
    if (d->timerId != -1)
        killTimer(d->timerId);
    d->timerId = -1;
}

bool VCountdown::isRunning() const
{
    return d->timerId != -1;
}

int VCountdown::remaining() const
{
    return isRunning() ? d->remaining : 0;
}

void VCountdown::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != d->timerId) {
        QObject::timerEvent(event);
        return;
    }
    // One second per tick at most, and never more than the clock leaves.
    const qint64 left = d->deadlineMs - vclock::nowMs();
    // E.g. the count is 5 but a late tick finds 2300 ms left: ceil gives 3, so 3 is kept.
    d->remaining = qMin(d->remaining - 1, int(std::ceil(left / 1000.0)));
    if (d->remaining < 1) {
        stop();
        emit expired();
        return;
    }
    emit ticked(d->remaining);
}
