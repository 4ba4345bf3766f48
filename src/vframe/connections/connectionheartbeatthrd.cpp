/*
 * Runs the connection pool's housekeeping on its own thread. Every period it takes the manager's
 * pool mutex without waiting, then walks the pool, either releasing a surplus idle connection or
 * sending the heartbeat request on an idle, connected one. The pool vector and both mutexes belong
 * to the manager and are only borrowed. The entries mutex is taken per entry and dropped before
 * any network work.
 */
#include "connections/connectionheartbeatthrd.h"

#include "data/vclock.h"
#include "data/vconnection.h"
#include "data/vdataset.h"
#include "framework/vlogging.h"

#include <QMutex>

ConnectionHeartbeatThrd::ConnectionHeartbeatThrd(const ConnectionSettings& settings, QMutex* poolMutex,
                                                 QMutex* entriesMutex, QVector<ConnectionEntry*>* pool,
                                                 QObject* parent)
    : VThread(parent), m_heartbeat(new VDataset), m_heartTimes(settings.heartTimes),
      m_retentionTimes(settings.retentionTimes), m_minConnectionCount(settings.minConnectionCount),
      m_poolMutex(poolMutex), m_entriesMutex(entriesMutex), m_pool(pool)
{
    // One dataset is reused for every heartbeat and pointed at each connection in turn. Sync mode
    // makes open() return with the answer before the dataset is detached again.
    m_heartbeat->setLbm(QStringLiteral("100030"));
    m_heartbeat->setDescribe(QStringLiteral("交易连接心跳"));
    m_heartbeat->setTimeout(2);
    m_heartbeat->setBusiness(true);
    m_heartbeat->setExecMode(vd::emSync);
}

ConnectionHeartbeatThrd::~ConnectionHeartbeatThrd()
{
    delete m_heartbeat;
}

qint64 ConnectionHeartbeatThrd::period() const
{
    // With heart 60 s and retention 30 s this gives 30×1000−1000 = 29000 ms between sweeps.
    return qint64(qMin(m_heartTimes, m_retentionTimes)) * 1000 - 1000;
}

int ConnectionHeartbeatThrd::sweeps() const
{
    return m_sweeps.loadAcquire();
}

void ConnectionHeartbeatThrd::run()
{
    qCInfo(lcNetThread).noquote() << QStringLiteral("连接心跳线程启动[%1]...").arg(threadId());
    const qint64 wait = period();
    while (!isStoped()) {
        vsleep(wait);
        if (isStoped())
            break;
        // A pool mutex held elsewhere is not waited for: the sweep is skipped and the thread
        // sleeps another full period before trying again.
        if (!m_poolMutex->tryLock()) {
            vsleep(wait);
            continue;
        }
        sweep();
        m_poolMutex->unlock();
        // The release pairs with the acquire load in sweeps(), so a reader that sees the new count
        // also sees the sweep's changes.
        m_sweeps.fetchAndAddRelease(1);
    }
    qCInfo(lcNetThread).noquote() << QStringLiteral("连接心跳线程结束[%1]").arg(threadId());
}

void ConnectionHeartbeatThrd::sweep()
{
    // Downwards, so that the first min-count entries are never released.
    for (int i = m_pool->size() - 1; i >= 0; --i) {
        if (isStoped())
            return;
        QMutexLocker entriesLock(m_entriesMutex);
        ConnectionEntry* entry = m_pool->at(i);
        VConnection* connection = entry->connection;
        if (!connection->isIdle())
            continue;
        const qint64 now = vclock::nowMs();
        const qint64 lastIdleChange = entry->lastIdleChange;
        const qint64 lastHeartbeat = entry->lastHeartbeat;
        // Only indices at or past minConnectionCount are released; with a minimum of 2 in a pool
        // of 5, only entries 2 to 4 can go. Elapsed time is counted in whole seconds, so 29999 ms
        // counts as 29.
        if (i >= m_minConnectionCount && (now - lastIdleChange) / 1000 >= m_retentionTimes) {
            m_pool->remove(i);
            // The entry leaves the vector before the lock is dropped, so no one else can find it
            // again; closing happens outside the lock.
            entriesLock.unlock();
            qCDebug(lcNet).noquote() << QStringLiteral("释放空闲连接 %1").arg(connection->name());
            connection->close();
            // The connection belongs to the manager's thread: let that thread delete it.
            connection->deleteLater();
            delete entry;
            continue;
        }
        // The heartbeat runs without the entries lock because open() waits on the server. The pool
        // mutex that run still holds keeps getIdleConnection from lending this connection
        // meanwhile.
        entriesLock.unlock();
        if (isStoped())
            return;
        if (connection->connected() && (now - lastHeartbeat) / 1000 >= m_heartTimes) {
            qCDebug(lcNet).noquote() << QStringLiteral("连接 %1执行心跳...").arg(connection->name());
            m_heartbeat->close();
            m_heartbeat->setConnection(connection);
            const bool answered = m_heartbeat->open();
            // No answer closes the connection, while a reply with a non-zero code leaves it open;
            // both are reported.
            if (!answered)
                connection->close();
            if (!answered || m_heartbeat->returnCode() != 0)
                emit onHeartbeatFailed(m_heartbeat->returnCode(), m_heartbeat->returnMsg());
            m_heartbeat->setConnection(nullptr);
            entriesLock.relock();
            // Stamped after the attempt whatever its outcome, so a failed heartbeat is not retried
            // before the next heart interval.
            entry->lastHeartbeat = vclock::nowMs();
            entriesLock.unlock();
            qCDebug(lcNet).noquote() << QStringLiteral("连接 %1执行心跳完成").arg(connection->name());
        }
    }
}
