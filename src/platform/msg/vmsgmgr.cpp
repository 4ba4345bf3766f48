/*
 * Keeps one process-wide message manager, made by createMsgMgr and destroyed by freeMsgMgr or
 * CloseMsgServer, with the shared pointer guarded by one mutex. startMsgServer stores the
 * credentials and connects to the push feed's "msg" channel. Pushes on that channel are parsed by
 * applyFeed on the thread that emits them, and each item is re-emitted as onMessage or onRow. A
 * gap report is instead queued to this manager's thread as onFeedGap. Row items pass only if their
 * cache is in the row-target set, and an empty set accepts every cache.
 */
#include "msg/vmsgmgr.h"

#include "data/vpushfeed.h"

#include "log/voutput.h"

#include <QMutex>
#include <QSet>

#include <atomic>

namespace {

// Function-local statics are built on first use, so the lock and the pointer exist before any
// manager call, whatever the static initialisation order.
QMutex& instanceMutex()
{
    static QMutex mutex;
    return mutex;
}

VMsgMgr*& instancePtr()
{
    static VMsgMgr* mgr = nullptr;
    return mgr;
}

} // namespace

class VMsgMgrPrivate
{
public:
    // Set from attachFeed's result. stopMsgServer exchanges it back to false, so detachFeed runs
    // once per successful start.
    std::atomic<bool> started{false};
    QString user;
    QString password;

    QMetaObject::Connection feedConnection;
    QMetaObject::Connection gapConnection;
    QMutex targetsMutex;
    QSet<QString> rowTargets;

    // An empty set means no targets were named, so every cache passes. The lock is taken because
    // applyFeed runs on the feed's thread while the setters may run on another.
    bool isRowTarget(const QString& cache)
    {
        QMutexLocker lock(&targetsMutex);
        return rowTargets.isEmpty() || rowTargets.contains(cache);
    }

    // The back-end's message channel, delivered as change messages and pushed rows.
    bool attachFeed(VMsgMgr* q)
    {
        VPushFeed* feed = VPushFeed::instance();
        // A live handle doubles as a flag: a second start keeps the existing connection, so each
        // push is applied once, not twice.
        if (!feedConnection)
            feedConnection = QObject::connect(
                feed, &VPushFeed::onPush, q,
                [q](const QString& channel, const QVariant& payload) {
                    if (channel == QLatin1String("msg"))
                        q->applyFeed(payload);
                },
                Qt::DirectConnection);
        // Seen on the feed's I/O thread, before the push after the gap; the caches reload from
        // this manager's thread.
        if (!gapConnection)
            gapConnection = QObject::connect(
                feed, &VPushFeed::onPushGap, q,
                [q](const QString& channel, quint64, quint64) {
                    if (channel == QLatin1String("msg"))
                        QMetaObject::invokeMethod(q, &VMsgMgr::onFeedGap, Qt::QueuedConnection);
                },
                Qt::DirectConnection);
        // When the feed is not configured, the connections are still made but nothing is
        // subscribed, and success is reported either way.
        if (feed->isConfigured())
            feed->subscribe(QStringLiteral("msg"));
        return true;
    }
    void detachFeed()
    {
        QObject::disconnect(feedConnection);
        QObject::disconnect(gapConnection);
        feedConnection = QMetaObject::Connection();
        gapConnection = QMetaObject::Connection();
        // Unsubscribes only when existing() returns a feed.
        if (VPushFeed* feed = VPushFeed::existing())
            feed->unsubscribe(QStringLiteral("msg"));
    }
};

VMsgMgr* VMsgMgr::createMsgMgr()
{
    QMutexLocker lock(&instanceMutex());
    VMsgMgr*& mgr = instancePtr();
    if (!mgr)
        mgr = new VMsgMgr;
    return mgr;
}

VMsgMgr* VMsgMgr::instance()
{
    QMutexLocker lock(&instanceMutex());
    return instancePtr();
}

// The pointer is cleared under the lock before deletion, so instance() returns null rather than a
// manager being destroyed. The destructor stops the server. A second call deletes null, which does
// nothing.
void VMsgMgr::freeMsgMgr()
{
    VMsgMgr* mgr;
    {
        QMutexLocker lock(&instanceMutex());
        mgr = instancePtr();
        instancePtr() = nullptr;
    }
    delete mgr;
}

VMsgMgr::VMsgMgr() : d(new VMsgMgrPrivate) {}

VMsgMgr::~VMsgMgr()
{
    stopMsgServer();
}

bool VMsgMgr::startMsgServer(const QString& user, const QString& password)
{
    d->user = user;
    d->password = password;
    const bool ok = d->attachFeed(this);
    d->started.store(ok);
    return ok;
}

void VMsgMgr::stopMsgServer()
{
    if (d->started.exchange(false))
        d->detachFeed();
    d->password.clear();
}

bool VMsgMgr::isStarted() const
{
    return d->started.load();
}

void VMsgMgr::deliverMessage(const QString& message)
{
    emit onMessage(message);
}

void VMsgMgr::deliverRow(const QString& cacheName, const QMap<QString, QVariant>& row)
{
    emit onRow(cacheName, row);
}

// Each item is handled on its own: an unknown kind is skipped silently. For the list
// [{kind:"message",text:"a"}, {kind:"row",cache:""}, {kind:"x"}], only the message is delivered,
// and the result is 1.
int VMsgMgr::applyFeed(const QVariant& payload)
{
    // One item or a list; each {"kind": "message", "text": ...} or {"kind": "row", "cache": ..., "row":
    // {...}}.
    const QVariantList items = payload.type() == QVariant::List ? payload.toList() : QVariantList{payload};
    int applied = 0;
    for (const QVariant& item : items) {
        const QVariantMap m = item.toMap();
        const QString kind = m.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("message")) {
            deliverMessage(m.value(QStringLiteral("text")).toString());
            ++applied;
        } else if (kind == QLatin1String("row")) {
            const QString cache = m.value(QStringLiteral("cache")).toString();
            if (cache.isEmpty())
                continue;
            if (!d->isRowTarget(cache)) {
                // Logged at level 2, with the cache name cut to 64 characters, and then dropped
                // without counting.
                vlog::output(2, QStringLiteral("vmsgmgr"), __LINE__,
                             QStringLiteral("推送行的缓存<%1>不存在,已丢弃").arg(cache.left(64)));
                continue;
            }
            deliverRow(cache, m.value(QStringLiteral("row")).toMap());
            ++applied;
        }
    }
    return applied;
}

// Replaces the whole set. Passing an empty list goes back to accepting every cache.
void VMsgMgr::setRowTargets(const QStringList& cacheNames)
{
    QMutexLocker lock(&d->targetsMutex);
    d->rowTargets = QSet<QString>(cacheNames.cbegin(), cacheNames.cend());
}

void VMsgMgr::addRowTarget(const QString& cacheName)
{
    QMutexLocker lock(&d->targetsMutex);
    d->rowTargets.insert(cacheName);
}

extern "C" void CloseMsgServer()
{
    VMsgMgr::freeMsgMgr();
}
