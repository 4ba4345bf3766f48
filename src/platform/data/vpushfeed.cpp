/*
 * Keeps one process-wide push connection subscribed to a set of channels. subscribe adds a channel
 * and resubscribes the whole set. The connection is created lazily on the first resubscribe and
 * wired so that pushes and gaps are re-emitted straight from its I/O thread. A dropped connection
 * is reported back on this object's thread, which marks the feed down and arms a single-shot retry
 * timer that calls resubscribe again. One mutex guards the shared state; it is released around
 * each blocking subscribe call, so other callers are not held while the server answers.
 */
#include "data/vpushfeed.h"

#include "log/voutput.h"

#include <QMutex>
#include <QPointer>
#include <QTimer>

#include <atomic>

namespace {
VPushFeed* g_feed = nullptr;
const QString kUnit = QStringLiteral("vpushfeed");
} // namespace

class VPushFeed::Private
{
public:
    mutable QMutex mutex;
    QVector<VConnectParam> params;
    IdentityProvider identity;
    QSet<QString> channels;
    VGbusConnect* connection = nullptr;
    // Single-shot; it is started only through scheduleRetry, which queues the start onto the
    // timer's own thread.
    QTimer retry;
    // Result of the last subscription of the whole set; compared before and after, so
    // onFeedStateChanged is emitted only when it changes.
    bool up = false;
    // Incremented on the I/O thread without the mutex, hence atomic.
    std::atomic<int> gaps{0};
};

VPushFeed* VPushFeed::instance()
{
    if (!g_feed)
        g_feed = new VPushFeed;
    return g_feed;
}

VPushFeed* VPushFeed::existing()
{
    return g_feed;
}

void VPushFeed::freeInstance()
{
    VPushFeed* feed = g_feed;
    g_feed = nullptr;
    delete feed;
}

VPushFeed::VPushFeed() : d(new Private)
{
    d->retry.setSingleShot(true);
    d->retry.setInterval(3000);
    connect(&d->retry, &QTimer::timeout, this, [this]() { resubscribe(); });
}

VPushFeed::~VPushFeed()
{
    d->retry.stop();
    delete d->connection;
}

void VPushFeed::configure(const QVector<VConnectParam>& params, IdentityProvider identity)
{
    QMutexLocker lock(&d->mutex);
    d->params = params;
    d->identity = std::move(identity);
    // An existing connection is closed and given the new servers; the channels are not subscribed
    // again here, the next resubscribe does that.
    if (d->connection) {
        d->connection->close();
        d->connection->clearConnectParams();
        for (const VConnectParam& p : params)
            d->connection->addConnectParam(p);
    }
}

bool VPushFeed::isConfigured() const
{
    QMutexLocker lock(&d->mutex);
    return !d->params.isEmpty();
}

bool VPushFeed::subscribe(const QString& channel)
{
    {
        QMutexLocker lock(&d->mutex);
        d->channels.insert(channel);
    }
    return resubscribe();
}

void VPushFeed::unsubscribe(const QString& channel)
{
    QMutexLocker lock(&d->mutex);
    // The channel leaves the set even when nothing is sent, i.e. when there is no connection or it
    // is down.
    if (!d->channels.remove(channel) || !d->connection || !d->connection->connected())
        return;
    VGbusConnect* connection = d->connection;
    const VGlobalParams globals = d->identity ? d->identity() : VGlobalParams();
    // Unlocked for the blocking call; the server's answer to leaving is not checked.
    lock.unlock();
    connection->subscribe({channel}, false, globals);
    lock.relock();
    // With no channel left the connection is closed and up drops to false here, without
    // onFeedStateChanged.
    if (d->channels.isEmpty()) {
        d->connection->close();
        d->up = false;
    }
}

QStringList VPushFeed::channels() const
{
    QMutexLocker lock(&d->mutex);
    return d->channels.values();
}

bool VPushFeed::isUp() const
{
    QMutexLocker lock(&d->mutex);
    return d->up;
}

void VPushFeed::setRetryInterval(int ms)
{
    d->retry.setInterval(ms);
}

bool VPushFeed::resubscribe()
{
    QMutexLocker lock(&d->mutex);
    // Nothing to subscribe without channels or servers, so subscribe() reports false.
    if (d->channels.isEmpty() || d->params.isEmpty())
        return false;
    if (!d->connection) {
        d->connection = new VGbusConnect;
        d->connection->setName(QStringLiteral("pushfeed"));
        for (const VConnectParam& p : qAsConst(d->params))
            d->connection->addConnectParam(p);
        // Direct connection: pushes are re-emitted on the connection's I/O thread, as the header
        // states.
        connect(d->connection, &VGbusConnect::onPush, this, &VPushFeed::onPush, Qt::DirectConnection);
        connect(
            d->connection, &VGbusConnect::onPushGap, this,
            [this](const QString& channel, quint64 expected, quint64 received) {
                ++d->gaps;
                emit onPushGap(channel, expected, received);
            },
            Qt::DirectConnection);
        // A dropped feed is picked up again from this object's thread.
        connect(
            d->connection, &VConnection::onConnectClosed, this,
            [this]() {
                bool wasUp;
                {
                    QMutexLocker l(&d->mutex);
                    wasUp = d->up;
                    d->up = false;
                }
                if (wasUp)
                    emit onFeedStateChanged(false);
                scheduleRetry();
            },
            Qt::QueuedConnection);
    }
    // Snapshot under the lock; subscribe() below blocks until the answer or the time-out, so it
    // runs unlocked.
    VGbusConnect* connection = d->connection;
    const QStringList channels = d->channels.values();
    const VGlobalParams globals = d->identity ? d->identity() : VGlobalParams();
    lock.unlock();

    const bool ok = connection->subscribe(channels, true, globals);
    lock.relock();
    // Example: the feed was up and the server now refuses; changed is true, up becomes false, and
    // onFeedStateChanged(false) follows the refusal signal and the log line.
    const bool changed = d->up != ok;
    d->up = ok;
    lock.unlock();
    // Positive codes come from the server's answer. The negative Error values, such as
    // ConnectFailed (-2), are transport failures: they are only logged and retried.
    if (!ok && connection->errCode() > 0)
        emit onSubscribeRefused(connection->errCode(), connection->errMsg());
    if (!ok) {
        vlog::output(
            2, kUnit, __LINE__,
            QStringLiteral("订阅推送[%1]失败:%2").arg(channels.join(QLatin1Char(',')), connection->errMsg()));
        scheduleRetry();
    }
    if (changed)
        emit onFeedStateChanged(ok);
    return ok;
}

bool VPushFeed::reconnect()
{
    {
        QMutexLocker lock(&d->mutex);
        // Closing first makes resubscribe connect again and send the identity as it is now.
        if (d->connection)
            d->connection->close();
    }
    return resubscribe();
}

bool VPushFeed::refresh(const QString& channel)
{
    QMutexLocker lock(&d->mutex);
    // Works only on a live subscription; a failure is logged but neither changes up nor schedules
    // a retry.
    if (!d->channels.contains(channel) || !d->connection || !d->connection->connected())
        return false;
    VGbusConnect* connection = d->connection;
    const VGlobalParams globals = d->identity ? d->identity() : VGlobalParams();
    lock.unlock();
    const bool ok = connection->subscribe({channel}, true, globals);
    if (!ok)
        vlog::output(2, kUnit, __LINE__,
                     QStringLiteral("推送[%1]补发失败:%2").arg(channel.left(16), connection->errMsg()));
    return ok;
}

int VPushFeed::gapCount() const
{
    return d->gaps.load();
}

void VPushFeed::scheduleRetry()
{
    QMutexLocker lock(&d->mutex);
    // resubscribe may run on a caller's thread while a QTimer must be started from its own thread,
    // so the start is queued; an active timer or an empty channel set skips it.
    if (!d->channels.isEmpty() && !d->retry.isActive())
        QMetaObject::invokeMethod(&d->retry, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}
