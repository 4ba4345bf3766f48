/*
 * Runs a holdings cache's revaluation loop on a worker thread and manages the life of that thread.
 * TCalcProfitLossThrd::run works in passes: it asks its VProfitLossPolicy for the held codes,
 * fetches their quotes from the core context, hands them to calcRound and sleeps the policy's
 * interval. The stock and futures subclasses differ only in the quote owner name they pass.
 * VProfitLossThreads keeps at most one such thread, guarded by its mutex. subscribe starts it,
 * unsubscribe and the destructor set the stop flag and wait for it, and reap runs on the owner's
 * thread after finished, frees an ended thread and starts a replacement when the stop flag is
 * clear.
 */
#include "caches/tcalcprofitlossthrd.h"

#include "framework/vcorecontext.h"
#include "framework/vlogging.h"

TCalcProfitLossThrd::TCalcProfitLossThrd(QObject* owner, VProfitLossPolicy* policy, const QString& quoteOwner)
    : VThread(owner), m_policy(policy), m_quoteOwner(quoteOwner)
{
}

TCalcProfitLossThrd::~TCalcProfitLossThrd() = default;

void TCalcProfitLossThrd::setStartDelay(qint64 ms)
{
    m_startDelay = ms;
}

void TCalcProfitLossThrd::run()
{
    // Only start sets a delay: subscribe passes 0 and skips this sleep, and reap passes 100 for a
    // replacement thread.
    if (m_startDelay > 0)
        vsleep(m_startDelay);
    const QString caption = m_policy->calcCaption();
    // The thread id is printed in hex, so the start, round and stop lines of one thread can be
    // matched in the log.
    const QString id = QString::number(threadId(), 16);
    qCInfo(lcCaches).noquote() << QStringLiteral("缓存<%1>计算浮动盈亏线程启动[0x%2]...").arg(caption, id);
    VCoreContext* context = vCore();
    QList<VQuotData*> quotes;
    try {
        // A stop or a broken cache is noticed only here, at the top of a pass, after the current
        // round or sleep has returned.
        while (!isStoped() && !m_policy->calcBroken()) {
            // The quotes of the previous pass go back first, so the paused and empty branches
            // below never hold quotes through their sleep.
            if (!quotes.isEmpty() && context)
                context->freeQuots(m_quoteOwner, &quotes);
            // While paused no codes are copied and no round runs; the loop keeps checking at the
            // policy's interval.
            if (m_policy->calcPaused()) {
                vsleep(m_policy->calcInterval());
                continue;
            }
            // The codes are copied under the cache's lock; the quotes are fetched without it.
            const QMultiMap<QString, char> codes = m_policy->calcQuoteCodes();
            // An empty holding, a missing context and a failed fetch all lead to the same wait,
            // and the fetch is tried again on the next pass.
            if (codes.isEmpty() || !context || !context->getQuots(codes, &quotes)) {
                vsleep(m_policy->calcInterval());
                continue;
            }
            qCDebug(lcCaches).noquote()
                << QStringLiteral("缓存<%1>计算浮动盈亏线程[0x%2]开始计算...").arg(caption, id);
            // The round gets this thread so that it can test for a stop itself and end partway
            // through.
            m_policy->calcRound(quotes, this);
            qCDebug(lcCaches).noquote()
                << QStringLiteral("缓存<%1>计算浮动盈亏线程[0x%2]计算完成").arg(caption, id);
            vsleep(m_policy->calcInterval());
        }
    } catch (...) {
        // The thread ends; its owner starts a new one unless it was told to stop.
        qCCritical(lcCaches).noquote()
            << QStringLiteral("缓存<%1>计算浮动盈亏线程[0x%2]异常").arg(caption, id);
    }
    // Releases what the last pass fetched, which the loop top would otherwise have freed; this
    // runs after a normal exit and after an exception alike.
    if (!quotes.isEmpty() && context)
        context->freeQuots(m_quoteOwner, &quotes);
    qCInfo(lcCaches).noquote() << QStringLiteral("缓存<%1>计算浮动盈亏线程停止[0x%2]").arg(caption, id);
}

TStkCalcProfitLossThrd::TStkCalcProfitLossThrd(QObject* owner, VProfitLossPolicy* policy)
    : TCalcProfitLossThrd(owner, policy, QStringLiteral("股票持仓浮动盈亏计算"))
{
}

TFtCalcProfitLossThrd::TFtCalcProfitLossThrd(QObject* owner, VProfitLossPolicy* policy)
    : TCalcProfitLossThrd(owner, policy, QStringLiteral("期货持仓浮动盈亏计算"))
{
}

// --- life cycle ------------------------------------------------------------------------------

VProfitLossThreads::VProfitLossThreads(QObject* owner, VProfitLossPolicy* policy, Factory make,
                                       std::function<void()> onFinished)
    : m_owner(owner), m_policy(policy), m_make(std::move(make)), m_onFinished(std::move(onFinished))
{
}

// The stop flag is set before the thread is stopped, so no replacement is started for the thread
// that is ending here.
VProfitLossThreads::~VProfitLossThreads()
{
    m_stop = true;
    stopThread(true);
}

// The stop flag is cleared only when a start follows; a disabled or broken policy leaves the flag
// and any thread as they are.
void VProfitLossThreads::subscribe()
{
    if (!m_policy->calcEnabled() || m_policy->calcBroken())
        return;
    m_stop = false;
    start(0);
}

void VProfitLossThreads::unsubscribe()
{
    m_stop = true;
    stopThread(true);
}

// Under the lock, a start while a thread is held does nothing, whatever delay was asked for, so at
// most one thread exists.
void VProfitLossThreads::start(qint64 startDelayMs)
{
    QMutexLocker lock(&m_mutex);
    if (m_thread)
        return;
    TCalcProfitLossThrd* t = m_make();
    t->setStartDelay(startDelayMs);
    // Queued to the owner's thread; a thread already stopped and freed never delivers it.
    QObject::connect(t, &QThread::finished, m_owner, [this] { m_onFinished(); });
    m_thread = t;
    t->start(QThread::InheritPriority);
}

// Without wait the thread is only asked to stop and stays in m_thread; reap later frees it and,
// unless m_stop is set, starts a new one.
void VProfitLossThreads::stopThread(bool wait)
{
    if (!wait) {
        QMutexLocker lock(&m_mutex);
        if (m_thread)
            m_thread->stoped();
        return;
    }
    // The pointer is taken out under the lock but waited for outside it, so wake and isRunning on
    // other threads are not blocked for the whole wait, and a later reap finds null.
    TCalcProfitLossThrd* t = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        t = m_thread;
        m_thread = nullptr;
    }
    if (!t)
        return;
    t->stoped();
    t->wait();
    delete t;
}

void VProfitLossThreads::wake()
{
    // The policy is checked before the lock; a cache that is being torn down gets no extra round.
    if (m_policy->calcBroken())
        return;
    QMutexLocker lock(&m_mutex);
    if (m_thread)
        m_thread->vwake();
}

bool VProfitLossThreads::isRunning() const
{
    QMutexLocker lock(&m_mutex);
    return m_thread != nullptr;
}

void VProfitLossThreads::reap()
{
    TCalcProfitLossThrd* t = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        // Null or still running: the thread that ended was stopped and freed already.
        if (!m_thread || !m_thread->isFinished())
            return;
        t = m_thread;
        m_thread = nullptr;
    }
    // The thread has already finished, so this wait returns at once before the object is deleted.
    t->wait();
    delete t;
    // An end nobody asked for: a new thread takes over 100 ms later (on the shared clock).
    if (!m_stop && !m_policy->calcBroken() && m_policy->calcEnabled())
        start(100);
}
