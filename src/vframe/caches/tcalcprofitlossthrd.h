// The revaluation threads of the holdings caches: one loop and one life cycle for stocks and
// futures; each cache says through VProfitLossPolicy what a round is.
#pragma once
#include "data/vthread.h"

#include <QList>
#include <QMultiMap>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>

struct VQuotData;

// What a revaluation thread asks of the cache whose holdings it values.
class VProfitLossPolicy
{
public:
    virtual ~VProfitLossPolicy() = default;
    // The cache's caption, for the log.
    virtual QString calcCaption() const = 0;
    // The cache is being torn down: the thread ends and is not started again.
    virtual bool calcBroken() const = 0;
    // A merge is running: the round waits an interval.
    virtual bool calcPaused() const = 0;
    // Whether profit and loss are computed at all (checked before every start).
    virtual bool calcEnabled() const = 0;
    virtual int calcInterval() const = 0;
    // Security code -> market character of every held security, copied under the cache's lock.
    virtual QMultiMap<QString, char> calcQuoteCodes() const = 0;
    // One round over the fetched quotes; ends early once thread is stopped.
    virtual void calcRound(const QList<VQuotData*>& quotes, const VThread* thread) = 0;
};

// At every interval (or when woken) fetches the quotes of all held securities and hands them to
// the policy's round; the quotes are released before the next fetch and when the thread ends.
class TCalcProfitLossThrd : public VThread
{
    Q_OBJECT
    Q_DISABLE_COPY(TCalcProfitLossThrd)
public:
    // quoteOwner names the thread to the quote service.
    TCalcProfitLossThrd(QObject* owner, VProfitLossPolicy* policy, const QString& quoteOwner);
    ~TCalcProfitLossThrd() override;

    // A restarted thread first waits this long on the shared clock.
    void setStartDelay(qint64 ms);

protected:
    void run() override;

private:
    VProfitLossPolicy* m_policy;
    QString m_quoteOwner;
    qint64 m_startDelay = 0;
};

class TStkCalcProfitLossThrd : public TCalcProfitLossThrd
{
    Q_OBJECT
public:
    TStkCalcProfitLossThrd(QObject* owner, VProfitLossPolicy* policy);
};

class TFtCalcProfitLossThrd : public TCalcProfitLossThrd
{
    Q_OBJECT
public:
    TFtCalcProfitLossThrd(QObject* owner, VProfitLossPolicy* policy);
};

// The life cycle of a cache's revaluation thread: started on subscription, stopped (and waited
// for) on unsubscription, and started again 100 ms later (shared clock) when it ended unasked.
// Safe from any thread; the finished thread is reaped on the owner's thread.
class VProfitLossThreads
{
    Q_DISABLE_COPY(VProfitLossThreads)
public:
    using Factory = std::function<TCalcProfitLossThrd*()>;
    // owner receives the finished() of each thread and calls reap(); make builds a thread.
    VProfitLossThreads(QObject* owner, VProfitLossPolicy* policy, Factory make,
                       std::function<void()> onFinished);
    ~VProfitLossThreads();

    // Clears the stop flag and starts a thread unless one runs (or the policy says no).
    void subscribe();
    // Sets the stop flag, stops the thread and waits for it.
    void unsubscribe();
    // Stops the thread; with wait, waits for it and frees it.
    void stopThread(bool wait);
    // Starts the next round now.
    void wake();
    bool isRunning() const;
    // Frees a thread that has ended; starts a new one when nobody asked it to end.
    void reap();

private:
    void start(qint64 startDelayMs);

    QObject* m_owner;
    VProfitLossPolicy* m_policy;
    Factory m_make;
    std::function<void()> m_onFinished;
    std::atomic<bool> m_stop{false};
    // Guards the thread pointer against a wake from another thread while it is freed.
    mutable QMutex m_mutex;
    TCalcProfitLossThrd* m_thread = nullptr;
};
