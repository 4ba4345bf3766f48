#pragma once
#include "data/vdglobal.h"

#include <QThread>
#include <memory>

// A worker thread with a cooperative stop flag and an interruptible sleep.
class VDATA_EXPORT VThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(VThread)
public:
    explicit VThread(QObject* parent = nullptr);
    ~VThread() override;

    // Asks the thread to stop and wakes it from vsleep.
    void stoped();
    bool isStoped() const;
    // Clears the stop flag (before a restart).
    void resetStoped();
    // Sleeps up to ms milliseconds of the shared clock; returns early on vwake or stoped.
    // Returns true when woken before the time was up. A vwake that comes while the thread is
    // not sleeping ends its next vsleep at once, so no wake is lost.
    bool vsleep(qint64 ms);
    void vwake();
    quint64 threadId() const;

    // Wakes every sleeping VThread so that it re-reads the (driven) clock.
    static void wakeAllSleepers();

private:
    class Private;
    std::unique_ptr<Private> const d;
};
