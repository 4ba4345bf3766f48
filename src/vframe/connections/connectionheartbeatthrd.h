#pragma once
#include "connections/vconnectionmgr.h"
#include "data/vthread.h"

class VDataset;

// Releases surplus idle connections and keeps the others alive with heartbeats.
class ConnectionHeartbeatThrd : public VThread
{
    Q_OBJECT
    Q_DISABLE_COPY(ConnectionHeartbeatThrd)
public:
    ConnectionHeartbeatThrd(const ConnectionSettings& settings, QMutex* poolMutex, QMutex* entriesMutex,
                            QVector<ConnectionEntry*>* pool, QObject* parent);
    ~ConnectionHeartbeatThrd() override;

    // Sleep between sweeps: min(heart, retention) seconds less one second.
    qint64 period() const;
    // One pass over the pool (the caller holds the pool mutex); public for the manager's tests.
    void sweep();
    int sweeps() const;

signals:
    // A heartbeat went unanswered or was refused (the server may be gone or may have forgotten
    // the session); emitted on the heartbeat thread.
    void onHeartbeatFailed(int code, const QString& message);

protected:
    void run() override;

private:
    VDataset* m_heartbeat;
    int m_heartTimes;
    int m_retentionTimes;
    int m_minConnectionCount;
    QMutex* m_poolMutex;
    QMutex* m_entriesMutex;
    QVector<ConnectionEntry*>* m_pool;
    QAtomicInt m_sweeps;
};
