#pragma once
// The threads that run business functions, so that no request holds up the I/O thread or the
// requests of other connections. Two lanes: key derivation (logins, password changes) has threads
// of its own, so a burst of logins, right or wrong, never starves the other functions. Its jobs
// wait in one queue per source address, served in turn (one job of each source with jobs, then
// again from the first): a flood from one source delays another source's login by one job of
// each source at most, not by the whole flood.
#include <QHash>
#include <QMutex>
#include <QQueue>
#include <QString>
#include <QWaitCondition>

#include <functional>
#include <vector>

class QThread;

class ServerWorkers
{
public:
    enum Lane {
        General = 0,
        KeyDerivation,
        // Never queued: the I/O thread runs the function at once, so its answer leaves without a
        // hand-over to a worker and back. Only for small functions of bounded cost that write
        // nothing (heartbeat, look-ups of a row or a short list).
        Inline,
    };

    // atThreadEnd runs on each worker thread as it ends (it closes that thread's store connection).
    ServerWorkers(int generalThreads, int keyThreads, std::function<void()> atThreadEnd);
    ~ServerWorkers();
    ServerWorkers(const ServerWorkers&) = delete;
    ServerWorkers& operator=(const ServerWorkers&) = delete;

    // source: where the job comes from (the key derivation lane serves sources in turn).
    void post(Lane lane, std::function<void()> job, const QString& source = QString());
    // Drops the jobs not started, waits for the running ones and ends the threads.
    void stop();

private:
    struct Queue
    {
        QQueue<std::function<void()>> jobs;
        QWaitCondition ready;
    };

    void run(Lane lane);
    bool hasJob(Lane lane) const;
    std::function<void()> take(Lane lane);

    QMutex m_mutex;
    Queue m_queues[Inline];
    // The key derivation lane: jobs per source, and the sources with jobs in the order of their turns.
    QHash<QString, QQueue<std::function<void()>>> m_bySource;
    QQueue<QString> m_turns;
    bool m_stopping = false;
    std::vector<QThread*> m_threads;
    std::function<void()> m_atThreadEnd;
};
