#pragma once
#include "cache/vcacheitem.h"

#include <QMutex>
#include <QReadWriteLock>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <deque>

// One unit of work for a cache's update thread.
struct CacheJob
{
    enum Kind { Wake = 0, RowMap = 1, Answer = 2 };
    int kind = Wake;
    bool refreshAll = false;
    QMap<QString, QVariant> row;
};

// First-in first-out queue of a cache's jobs. It belongs to the cache, not to its thread, so
// that jobs posted while the thread restarts are taken by the next one.
class CacheJobQueue
{
public:
    // Returns the number of jobs now waiting.
    int post(CacheJob&& job)
    {
        QMutexLocker lock(&m_mutex);
        m_jobs.push_back(std::move(job));
        const int waiting = int(m_jobs.size());
        // One wake per sleep: the jobs posted before the woken thread runs go with the first.
        const bool wake = m_waiting > 0 && !m_wakePending;
        if (wake)
            m_wakePending = true;
        lock.unlock();
        // Woken after the unlock, the taker does not run only to block on our mutex.
        if (wake)
            m_cond.wakeOne();
        return waiting;
    }

    // Blocks while the queue is empty.
    void take(CacheJob* job)
    {
        QMutexLocker lock(&m_mutex);
        while (m_jobs.empty()) {
            ++m_waiting;
            m_cond.wait(&m_mutex);
            --m_waiting;
            m_wakePending = false;
        }
        *job = std::move(m_jobs.front());
        m_jobs.pop_front();
    }

    // Blocks while the queue is empty, then moves every waiting job into out (in order).
    void takeAll(std::deque<CacheJob>* out)
    {
        // During a burst an empty queue is mostly a moment before the next post. Giving the core
        // away first lets a poster that shares it queue more, so that one wake serves many jobs
        // instead of the two threads trading the core job by job; on an idle core a yield
        // returns at once.
        for (int round = 0; round < kYieldsBeforeSleep; ++round) {
            {
                QMutexLocker lock(&m_mutex);
                if (!m_jobs.empty()) {
                    out->swap(m_jobs);
                    return;
                }
            }
            QThread::yieldCurrentThread();
        }
        QMutexLocker lock(&m_mutex);
        while (m_jobs.empty()) {
            ++m_waiting;
            m_cond.wait(&m_mutex);
            --m_waiting;
            m_wakePending = false;
        }
        out->swap(m_jobs);
    }

    // Puts jobs taken but not run back in front of the queue, in their order.
    void giveBack(std::deque<CacheJob>* jobs)
    {
        if (jobs->empty())
            return;
        QMutexLocker lock(&m_mutex);
        for (auto it = jobs->rbegin(); it != jobs->rend(); ++it)
            m_jobs.push_front(std::move(*it));
        jobs->clear();
    }

    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_jobs.clear();
    }

    int size() const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_jobs.size());
    }

private:
    static constexpr int kYieldsBeforeSleep = 2;
    mutable QMutex m_mutex;
    QWaitCondition m_cond;
    std::deque<CacheJob> m_jobs;
    int m_waiting = 0;
    bool m_wakePending = false;
};

// The key texts of the cached rows in row order, so that a search need not read the rows; taken
// for a dataset's column at given revisions, and good only while those stay the same.
struct KeyMirror
{
    QMutex mutex;
    const VDataset* dataset = nullptr;
    int column = -1;
    quint64 rowsRevision = 0;
    quint64 columnRevision = 0;
    bool built = false;
    QVector<QString> keys;
    int searches = 0; // searches met since the rows last changed
};

class VCacheItemPrivate
{
public:
    QString name;
    QString caption;
    QString keyFields;
    QString lookupKeyField;
    QString lookupValueField;
    QString lookupDisplayName;
    CacheUpdateType updateType = cutServer;
    bool supportBisearch = true;
    bool supportDelete = false;
    bool saveByUser = true;
    QString tableName;
    bool dynCache = false;
    std::atomic<bool> usingCache{true};
    std::atomic<int> cacheState{cacheClosed};
    std::atomic<bool> breakRunFlag{false};
    QReadWriteLock lock;
    int failCount = 0;
    std::atomic<bool> refreshAllFlag{true};
    std::atomic<bool> stopUpdateThread{false};
    // A refresh request was sent and its answer has not come yet.
    std::atomic<bool> executing{false};
    std::atomic<TUpdateDataThrd*> updateThread{nullptr};
    VDataset* dataset = nullptr;
    VDataset* refreshDataset = nullptr;
    VCacheMgr* cacheMgr = nullptr;
    CacheJobQueue queue;
    // Answer column of each cached field (-1: the answer lacks it), by name.
    QVector<int> answerColumns;
    // The answer's first columns are the cached fields in their order.
    bool answerInOrder = false;
    KeyMirror keyMirror;

    int answerColumn(int field) const
    {
        return field < answerColumns.size() ? answerColumns.at(field) : field;
    }
};
