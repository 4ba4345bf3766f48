#pragma once
#include "data/vthread.h"

#include <QMap>
#include <QVariant>

class VCacheItem;
struct CacheJob;

// The update thread of one cache: takes the cache's jobs in arrival order and runs each merge
// under the cache's write lock.
class TUpdateDataThrd : public VThread
{
    Q_OBJECT
    Q_DISABLE_COPY(TUpdateDataThrd)
public:
    TUpdateDataThrd(VCacheItem* owner, QObject* parent);
    ~TUpdateDataThrd() override;

    // Stops the thread and wakes it when it waits on an empty queue.
    void stoped();
    void post(int kind, bool refreshAll, const QMap<QString, QVariant>* row);
    void take(CacheJob* job);
    // A restarted thread first waits this long on the shared clock before it takes jobs.
    void setStartDelay(qint64 ms);

protected:
    void run() override;

private:
    VCacheItem* m_owner;
    qint64 m_startDelay = 0;
};
