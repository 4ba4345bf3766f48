#pragma once
// The threads that run business functions, so that no request holds up the I/O thread or the
// requests of other connections. Two lanes: key derivation (logins, password changes) has threads
// of its own, so a burst of logins, right or wrong, never starves the other functions.
#include <QMutex>
#include <QQueue>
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
    };

    // atThreadEnd runs on each worker thread as it ends (it closes that thread's store connection).
    ServerWorkers(int generalThreads, int keyThreads, std::function<void()> atThreadEnd);
    ~ServerWorkers();
    ServerWorkers(const ServerWorkers&) = delete;
    ServerWorkers& operator=(const ServerWorkers&) = delete;

    void post(Lane lane, std::function<void()> job);
    // Drops the jobs not started, waits for the running ones and ends the threads.
    void stop();

private:
    struct Queue
    {
        QQueue<std::function<void()>> jobs;
        QWaitCondition ready;
    };

    void run(Lane lane);

    QMutex m_mutex;
    Queue m_queues[2];
    bool m_stopping = false;
    std::vector<QThread*> m_threads;
    std::function<void()> m_atThreadEnd;
};
