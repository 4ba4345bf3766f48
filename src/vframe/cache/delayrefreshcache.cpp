/*
 * Keeps a mutex-guarded list of pending cache refreshes, with at most one entry per cache, and a
 * 5000 ms timer on the object's thread that calls checkRefresh. add merges a new request into the
 * cache's existing entry. An empty request makes the entry a full refresh. Seven named caches
 * widen their parameter lists, and any other parameter mismatch turns the entry into a full
 * refresh. checkRefresh takes the due entries out under the lock and refreshes them after
 * releasing it.
 */
#include "cache/delayrefreshcache.h"

#include "cache/vcacheitem.h"
#include "data/vclock.h"
#include "framework/vlogging.h"

#include <QMutex>
#include <QThread>
#include <QTimer>

namespace {

// Splits on commas, trims each item and drops empty ones; " 1, 2,,3" gives 1, 2 and 3.
QStringList items(const QString& list)
{
    QStringList out = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& s : out)
        s = s.trimmed();
    return out;
}

// Lists are compared item by item: "15" does not hold "5".
bool listContains(const QString& pending, const QString& added)
{
    const QStringList have = items(pending);
    const QStringList want = items(added);
    for (const QString& s : want) {
        if (!have.contains(s))
            return false;
    }
    return true;
}

QString widenList(const QString& pending, const QString& added)
{
    // Appends only the new items and keeps pending's text as it is; "1,2" plus "2,3" gives
    // "1,2,3".
    QStringList have = items(pending);
    QString out = pending;
    for (const QString& s : items(added)) {
        if (have.contains(s))
            continue;
        have << s;
        out = out.isEmpty() ? s : QStringLiteral("%1,%2").arg(out, s);
    }
    return out;
}

// Each parameter of these caches is a list filter, and one that is absent or empty filters
// nothing. Lists present in both requests are joined; a filter only one of them carries is
// dropped, so the joined request never asks for less than either alone (widening each list on its
// own asks for a superset; an empty result is a full refresh).
void widenParams(QMap<QString, QVariant>* have, const QMap<QString, QVariant>& added)
{
    // Keys come from both maps. A key held by only one side ends up removed. For example,
    // {acct:"1"} plus {acct:"2", mkt:"A"} gives {acct:"1,2"}.
    QStringList keys = have->keys();
    for (auto it = added.constBegin(); it != added.constEnd(); ++it) {
        if (!have->contains(it.key()))
            keys << it.key();
    }
    for (const QString& key : qAsConst(keys)) {
        const QString pending = have->value(key).toString().trimmed();
        const QString wanted = added.value(key).toString().trimmed();
        if (pending.isEmpty() || wanted.isEmpty())
            have->remove(key);
        else if (!listContains(pending, wanted))
            have->insert(key, widenList(pending, wanted));
    }
}

} // namespace

class DelayRefreshCachePrivate
{
public:
    mutable QMutex mutex;
    QList<DelayRefreshCache::Entry> entries;
    QTimer* timer = nullptr;
};

DelayRefreshCache::DelayRefreshCache(QObject* parent) : QObject(parent), d(new DelayRefreshCachePrivate)
{
    // Parented to this object, the timer lives on its thread and is deleted with it.
    d->timer = new QTimer(this);
    d->timer->setInterval(5000);
    connect(d->timer, &QTimer::timeout, this, &DelayRefreshCache::checkRefresh);
}

DelayRefreshCache::~DelayRefreshCache() = default;

void DelayRefreshCache::add(VCacheItem* cache, const QMap<QString, QVariant>* params, int delay)
{
    if (!cache)
        return;
    {
        // The lock covers the lookup and the append. startTimer runs after it is released.
        QMutexLocker lock(&d->mutex);
        Entry* pending = nullptr;
        for (Entry& e : d->entries) {
            if (e.cache == cache) {
                pending = &e;
                break;
            }
        }
        if (!params || params->isEmpty()) {
            if (pending) {
                // Merging keeps the first request's time and delay, so a later request never
                // pushes the refresh back.
                pending->params.clear();
            } else {
                Entry e;
                e.requestTime = vclock::nowMs();
                e.delay = delay;
                e.cache = cache;
                d->entries.append(e);
            }
        } else if (pending) {
            QMap<QString, QVariant>& have = pending->params;
            // A pending full refresh stays full, whatever parameters arrive.
            if (!have.isEmpty()) {
                const QString name = cache->name();
                if (name == QLatin1String("@stkhold") || name == QLatin1String("@fthold") ||
                    name == QLatin1String("@acct") || name == QLatin1String("@stkasset") ||
                    name == QLatin1String("@ftasset") || name == QLatin1String("@order") ||
                    name == QLatin1String("@match")) {
                    widenParams(&have, *params);
                } else if (have != *params) {
                    // No rule to merge these parameters: only a full refresh covers both.
                    have.clear();
                }
            }
        } else {
            Entry e;
            e.requestTime = vclock::nowMs();
            e.delay = delay;
            e.cache = cache;
            e.params = *params;
            d->entries.append(e);
        }
    }
    startTimer();
}

void DelayRefreshCache::startTimer()
{
    if (QThread::currentThread() != thread()) {
        // The timer may only be started on its own thread, so calls from other threads are queued
        // there.
        QMetaObject::invokeMethod(this, &DelayRefreshCache::startTimer, Qt::QueuedConnection);
        return;
    }
    // An active timer is not restarted, so repeated adds do not delay its next tick.
    if (!d->timer->isActive())
        d->timer->start();
}

QList<DelayRefreshCache::Entry> DelayRefreshCache::entries() const
{
    QMutexLocker lock(&d->mutex);
    return d->entries;
}

void DelayRefreshCache::clear()
{
    QMutexLocker lock(&d->mutex);
    d->entries.clear();
}

bool DelayRefreshCache::isTimerActive() const
{
    return d->timer->isActive();
}

void DelayRefreshCache::checkRefresh()
{
    // Due entries leave the list first: a refresh may queue a new delayed one.
    QList<Entry> due;
    {
        QMutexLocker lock(&d->mutex);
        const qint64 now = vclock::nowMs();
        // Walking backwards keeps removeAt from skipping entries. Entries whose cache has been
        // destroyed are dropped.
        for (int i = d->entries.size() - 1; i >= 0; --i) {
            const Entry& e = d->entries.at(i);
            if (!e.cache) {
                d->entries.removeAt(i);
                continue;
            }
            // With ticks 5000 ms apart, an entry with delay 3000 runs at the first tick at least
            // 3000 ms after its request.
            if (now - e.requestTime >= e.delay) {
                due.append(e);
                d->entries.removeAt(i);
            }
        }
    }
    for (const Entry& e : qAsConst(due)) {
        // The cache may be destroyed after the lock is released, so the QPointer is checked again.
        if (!e.cache)
            continue;
        qCDebug(lcCache).noquote() << QStringLiteral("延时刷新缓存<%1>").arg(e.cache->caption());
        // Calling refreshCache outside the lock lets a refresh call add without blocking on the
        // mutex.
        e.cache->refreshCache(&e.params);
    }
}
