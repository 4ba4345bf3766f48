/*
 * Update thread of one cache item. Jobs are queued on the item's private queue, and run() works
 * through them in arrival order, holding the item's write lock around each merge. post builds a
 * job, copying any row, and queues it. stoped also queues a Wake job, so a thread blocked on an
 * empty queue returns and sees the stop. Jobs taken but not run go back to the queue.
 */
#include "cache/tupdatedatathrd.h"
#include "cache/vcacheitem_p.h"
#include "framework/vlogging.h"

TUpdateDataThrd::TUpdateDataThrd(VCacheItem* owner, QObject* parent) : VThread(parent), m_owner(owner)
{
    qCDebug(lcCache).noquote() << QStringLiteral("缓存<%1>更新线程创建.").arg(m_owner->caption());
}

TUpdateDataThrd::~TUpdateDataThrd()
{
    qCDebug(lcCache).noquote() << QStringLiteral("缓存<%1>更新线程释放.").arg(m_owner->caption());
}

void TUpdateDataThrd::stoped()
{
    VThread::stoped();
    // A Wake job carries no work: run skips it and checks the stop and break flags again.
    post(CacheJob::Wake, false, nullptr);
}

void TUpdateDataThrd::post(int kind, bool refreshAll, const QMap<QString, QVariant>* row)
{
    CacheJob job;
    job.kind = kind;
    job.refreshAll = refreshAll;
    if (row)
        job.row = *row;
    m_owner->d->queue.post(std::move(job));
}

void TUpdateDataThrd::take(CacheJob* job)
{
    m_owner->d->queue.take(job);
}

void TUpdateDataThrd::setStartDelay(qint64 ms)
{
    m_startDelay = ms;
}

void TUpdateDataThrd::run()
{
    if (m_startDelay > 0)
        vsleep(m_startDelay);
    const QString id = QString::number(threadId(), 16);
    qCInfo(lcCache).noquote() << QStringLiteral("缓存<%1>更新线程启动[0x%2]...").arg(m_owner->caption(), id);
    const QString label = QStringLiteral("%1缓存更新").arg(QLatin1String(m_owner->metaObject()->className()));
    // Jobs are taken in batches (one lock for all that waited) and run one by one in order.
    std::deque<CacheJob> batch;
    while (!isStoped() && !m_owner->isBreakRunFlag()) {
        if (batch.empty())
            m_owner->d->queue.takeAll(&batch);
        CacheJob job = std::move(batch.front());
        batch.pop_front();
        if (job.kind == CacheJob::Wake)
            continue;
        // The break flag may have been set while the thread waited, so it is checked again here,
        // before the write lock is taken.
        if (m_owner->isBreakRunFlag())
            break;
        m_owner->writeLock(label);
        // A RowMap job carries one pushed row. Every other kind is merged from the refresh
        // dataset's answer, fully or incrementally as the job says.
        if (job.kind == CacheJob::RowMap)
            m_owner->updateWithRowMap(&job.row);
        else
            m_owner->updateWithDataset(job.refreshAll);
        m_owner->unlock(label);
    }
    // What this thread took but did not run stays first in line for its successor.
    m_owner->d->queue.giveBack(&batch);
    qCInfo(lcCache).noquote() << QStringLiteral("缓存<%1>更新线程停止[0x%2]").arg(m_owner->caption(), id);
}
