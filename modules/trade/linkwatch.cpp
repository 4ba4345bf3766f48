/*
 * Keeps one online flag for the trading link, fed by three sources: the push feed's state,
 * heartbeat failures of the connection pool, and session reconnection results. Each source is
 * connected queued and ends in setOnline, which emits onOnlineChanged only when the flag flips.
 */
#include "linkwatch.h"

#include "components/vcontext.h"
#include "connections/vconnectionmgr.h"
#include "data/vpushfeed.h"
#include "session/vbusiness.h"

namespace {

const QString kLost = QStringLiteral("与交易服务器的连接已断开,正在重新连接");

} // namespace

LinkWatch::LinkWatch(QObject* parent) : QObject(parent)
{
    // The feed and the pool report from their own threads: queued, so state changes here only.
    if (VPushFeed* feed = VPushFeed::existing()) {
        // Starts offline only when a configured feed with channels is down; an unconfigured or
        // channel-less feed leaves the start state online.
        if (feed->isConfigured() && !feed->channels().isEmpty() && !feed->isUp())
            setOnline(false, kLost);
        connect(
            feed, &VPushFeed::onFeedStateChanged, this, [this](bool up) { setOnline(up, kLost); },
            Qt::QueuedConnection);
    }
    VContext* context = vContext();
    if (VConnectionMgr* pool = context ? context->connMgr() : nullptr) {
        connect(
            pool, &VConnectionMgr::onHeartbeatFailed, this, [this] { setOnline(false, kLost); },
            Qt::QueuedConnection);
    }
    if (VBusiness* session = context ? context->business() : nullptr) {
        connect(
            session, &VBusiness::onReconnected, this,
            [this](int code, const QString& message) {
                // Code 0 is a successful reconnection; any other code keeps the link offline, with
                // the server's message appended to the standard text.
                if (code == 0)
                    setOnline(true, QString());
                else
                    setOnline(false, message.isEmpty() ? kLost : kLost + QStringLiteral(":") + message);
            },
            Qt::QueuedConnection);
    }
}

LinkWatch::~LinkWatch() = default;

bool LinkWatch::isOnline() const
{
    return m_online;
}

QString LinkWatch::reason() const
{
    return m_reason;
}

QDateTime LinkWatch::lostAt() const
{
    return m_lostAt;
}

void LinkWatch::setOnline(bool online, const QString& reason)
{
    // The reason is updated even when the state does not change, so a later failure replaces the
    // text. lostAt keeps the time of the first loss, and no signal is repeated.
    m_reason = online ? QString() : reason;
    if (online == m_online)
        return;
    m_online = online;
    m_lostAt = online ? QDateTime() : QDateTime::currentDateTime();
    emit onOnlineChanged(online);
}
