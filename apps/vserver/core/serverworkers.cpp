/*
 * Runs posted jobs on fixed worker threads split into a General lane and a KeyDerivation lane; all
 * threads share one mutex, and each lane has its own wait condition. post() queues a job and wakes
 * one thread of its lane, and run() loops: it waits, takes a job under the lock and runs it
 * outside the lock. The key lane keeps one queue per source plus a rotation of sources, so take()
 * serves one job of each source in turn. stop() sets the stop flag, drops queued jobs and joins
 * every thread, after which post() drops whatever it is given.
 */
#include "serverworkers.h"

#include <QThread>

ServerWorkers::ServerWorkers(int generalThreads, int keyThreads, std::function<void()> atThreadEnd)
    : m_atThreadEnd(std::move(atThreadEnd))
{
    // Each count is raised to at least 1 before this runs, so both lanes have a thread; names come
    // out as vserver-worker-1, vserver-keys-2 and so on.
    const auto start = [this](Lane lane, int count, const char* name) {
        for (int i = 0; i < count; ++i) {
            QThread* t = QThread::create([this, lane]() { run(lane); });
            t->setObjectName(QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(i + 1));
            m_threads.push_back(t);
            t->start();
        }
    };
    start(General, qMax(1, generalThreads), "vserver-worker");
    start(KeyDerivation, qMax(1, keyThreads), "vserver-keys");
}

ServerWorkers::~ServerWorkers()
{
    stop();
}

void ServerWorkers::post(Lane lane, std::function<void()> job, const QString& source)
{
    if (lane == Inline)
        lane = General; // the core runs those itself; one that lands here still gets served
    QMutexLocker lock(&m_mutex);
    if (m_stopping)
        return;
    if (lane == KeyDerivation) {
        // A source enters m_turns only when its queue was empty, so it stands in the rotation at
        // most once.
        QQueue<std::function<void()>>& jobs = m_bySource[source];
        if (jobs.isEmpty())
            m_turns.enqueue(source);
        jobs.enqueue(std::move(job));
    } else {
        m_queues[lane].jobs.enqueue(std::move(job));
    }
    m_queues[lane].ready.wakeOne();
}

bool ServerWorkers::hasJob(Lane lane) const
{
    return lane == KeyDerivation ? !m_turns.isEmpty() : !m_queues[lane].jobs.isEmpty();
}

std::function<void()> ServerWorkers::take(Lane lane)
{
    if (lane != KeyDerivation)
        return m_queues[lane].jobs.dequeue();
    const QString source = m_turns.dequeue();
    auto it = m_bySource.find(source);
    std::function<void()> job = it->dequeue();
    // A source with jobs left goes to the back of the turns: sources A with two jobs and B with
    // one are served A, B, A.
    if (it->isEmpty())
        m_bySource.erase(it);
    else
        m_turns.enqueue(source);
    return job;
}

void ServerWorkers::stop()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        for (Queue& q : m_queues) {
            q.jobs.clear();
            q.ready.wakeAll();
        }
        m_bySource.clear();
        m_turns.clear();
    }
    for (QThread* t : m_threads) {
        t->wait();
        delete t;
    }
    m_threads.clear();
}

void ServerWorkers::run(Lane lane)
{
    Queue& queue = m_queues[lane];
    for (;;) {
        std::function<void()> job;
        {
            QMutexLocker lock(&m_mutex);
            // The loop also covers spurious wakeups; once m_stopping is set the thread leaves even
            // if a job was queued.
            while (!m_stopping && !hasJob(lane))
                queue.ready.wait(&m_mutex);
            if (m_stopping)
                break;
            job = take(lane);
        }
        job();
    }
    if (m_atThreadEnd)
        m_atThreadEnd();
}
