/*
 * Watches the connection manager and the push feed and logs in again when the server refuses the
 * session. Queued refusals and heartbeat failures lead to startRelogin. Its answer comes back
 * through doReloginCompleted. Success clears every loss flag, resubscribes the feed and catches up
 * the trading caches. A negative code rearms the retry timer. Any other failure goes to
 * reloginRefused, which asks the user for a password. A feed that comes back up after a gap
 * triggers only the cache catch-up. Nothing happens unless setArmed(true) was called.
 */
#include "session/vsessionkeeper.h"

#include "cache/vcachemgr.h"
#include "connections/vconnectionmgr.h"
#include "data/vpushfeed.h"
#include "framework/vcorecontext.h"
#include "framework/vlogging.h"
#include "framework/vnotifier.h"
#include "session/vbusiness.h"

namespace {

// This is the default retry delay, and setRetryInterval replaces it.
constexpr int kRetryMs = 3000;

const QStringList& tradingCaches()
{
    // The list is built once, on the first call. catchUpTradingCaches refreshes these caches in
    // this order.
    static const QStringList names{QStringLiteral("@stkasset"), QStringLiteral("@ftasset"),
                                   QStringLiteral("@stkhold"),  QStringLiteral("@fthold"),
                                   QStringLiteral("@order"),    QStringLiteral("@match")};
    return names;
}

} // namespace

VSessionKeeper::VSessionKeeper(VBusiness* business, VConnectionMgr* connMgr, QObject* parent)
    : QObject(parent), m_business(business), m_connMgr(connMgr)
{
    // The timer is single-shot, so each unreachable answer rearms it in doReloginCompleted. A new
    // attempt therefore only follows the previous one's answer.
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &VSessionKeeper::startRelogin);
    if (m_connMgr) {
        // The connections are queued, so the handlers run later from this object's event loop, not
        // inside the emitter's call.
        connect(m_connMgr, &VConnectionMgr::onSessionRefused, this, &VSessionKeeper::doSessionRefused,
                Qt::QueuedConnection);
        connect(m_connMgr, &VConnectionMgr::onHeartbeatFailed, this, &VSessionKeeper::doHeartbeatFailed,
                Qt::QueuedConnection);
    }
    if (VPushFeed* feed = VPushFeed::instance()) {
        connect(feed, &VPushFeed::onFeedStateChanged, this, &VSessionKeeper::doFeedStateChanged,
                Qt::QueuedConnection);
        connect(feed, &VPushFeed::onSubscribeRefused, this, &VSessionKeeper::doSessionRefused,
                Qt::QueuedConnection);
    }
}

VSessionKeeper::~VSessionKeeper() = default;

void VSessionKeeper::setArmed(bool armed)
{
    m_armed = armed;
    // Disarming forgets any loss, refusal or pending password. m_relogging is kept, because a
    // login still in flight reports through doReloginCompleted, which clears it.
    if (!armed) {
        m_retry.stop();
        m_lost = false;
        m_feedGap = false;
        m_refused = false;
        m_toldUnreachable = false;
        m_newPassword.clear();
    }
}

bool VSessionKeeper::isArmed() const
{
    return m_armed;
}

bool VSessionKeeper::isSessionLost() const
{
    return m_lost;
}

void VSessionKeeper::setRetryInterval(int ms)
{
    m_retry.setInterval(ms);
}

void VSessionKeeper::doSessionRefused(int code, const QString& message)
{
    // A refusal is ignored while a login runs, while a retry is pending (the timer will log in),
    // or after the held password was refused (the keeper waits for the user).
    if (!m_armed || !VConnectionMgr::isSessionRefusal(code) || m_relogging || m_retry.isActive() || m_refused)
        return;
    qCWarning(lcSession).noquote()
        << QStringLiteral("服务器不再接受本会话[%1]%2,重新登录...").arg(code).arg(message);
    m_lost = true;
    startRelogin();
}

void VSessionKeeper::doHeartbeatFailed(int code, const QString& message)
{
    if (!m_armed || m_relogging || m_refused)
        return;
    qCWarning(lcSession).noquote() << QStringLiteral("连接心跳失败[%1]%2").arg(code).arg(message);
    if (VConnectionMgr::isSessionRefusal(code)) {
        doSessionRefused(code, message);
        return;
    }
    // The push feed asks with the session: a refusal there shows whether the server still knows it.
    VPushFeed* feed = VPushFeed::existing();
    if (feed && !feed->channels().isEmpty())
        feed->reconnect();
    else if (m_business)
        m_business->synServerTime(false);
}

void VSessionKeeper::doFeedStateChanged(bool up)
{
    if (!m_armed)
        return;
    if (!up) {
        // Going down only records the gap. The catch-up waits until the feed is up again.
        m_feedGap = true;
        return;
    }
    // Changes pushed while the feed was down are lost: ask for what the server holds now.
    if (m_feedGap && !m_lost && !m_relogging) {
        m_feedGap = false;
        qCInfo(lcSession).noquote() << QStringLiteral("推送恢复,追补交易缓存");
        catchUpTradingCaches();
    }
}

void VSessionKeeper::startRelogin()
{
    // An empty login code means there was no login, or a logout followed it, so there is nothing
    // to repeat.
    if (!m_armed || !m_business || m_relogging || m_business->loginCode().isEmpty())
        return;
    m_relogging = true;
    // UniqueConnection keeps repeated starts from connecting twice.
    connect(m_business, &VBusiness::onLoginCompleted, this, &VSessionKeeper::doReloginCompleted,
            Qt::UniqueConnection);
    // A password from the user is used for this attempt only. Later retries pass an empty one and
    // rely on the last login's keys.
    const QString password = m_newPassword;
    m_newPassword.clear();
    // A login that cannot start answers through onLoginCompleted as well.
    m_business->relogin(password);
}

void VSessionKeeper::doReloginCompleted(int code, const QString& message)
{
    // Disconnecting first keeps logins started elsewhere from reaching this slot.
    disconnect(m_business, &VBusiness::onLoginCompleted, this, &VSessionKeeper::doReloginCompleted);
    m_relogging = false;
    // If the keeper was disarmed meanwhile, the answer is dropped.
    if (!m_armed)
        return;
    if (code == 0) {
        m_lost = false;
        m_refused = false;
        m_toldUnreachable = false;
        m_feedGap = false;
        qCInfo(lcSession).noquote() << QStringLiteral("重新登录成功");
        // Subscribed first, so that no change falls between the answers and the feed.
        VPushFeed* feed = VPushFeed::existing();
        if (feed && !feed->channels().isEmpty())
            feed->reconnect();
        catchUpTradingCaches();
        emit m_business->onReconnected(0, message);
        return;
    }
    if (code < 0) {
        // The server cannot be reached (yet): try again. The user hears of it once per loss.
        qCWarning(lcSession).noquote() << QStringLiteral("重新登录失败[%1]%2,%3毫秒后重试")
                                              .arg(code)
                                              .arg(message)
                                              .arg(m_retry.interval());
        if (!m_toldUnreachable) {
            m_toldUnreachable = true;
            emit m_business->onReconnected(code, message);
            VNotifier::warning(QStringLiteral("与交易服务器的连接已断开,正在重新连接..."),
                               QStringLiteral("重新登录"), Qt::NonModal);
        }
        m_retry.start();
        return;
    }
    // Positive codes mean the server answered and refused.
    reloginRefused(code, message);
}

void VSessionKeeper::reloginRefused(int code, const QString& message)
{
    qCCritical(lcSession).noquote() << QStringLiteral("重新登录被拒绝[%1]%2").arg(code).arg(message);
    // Trying the same password again would only count towards the account's lock-out.
    m_refused = true;
    // m_refused stays true until a later login succeeds, so doSessionRefused and doHeartbeatFailed
    // stay silent meanwhile.
    emit m_business->onReconnected(code, message);
    VNotifier::error(QStringLiteral("重新登录交易服务器失败:%1").arg(message), QStringLiteral("重新登录"));
    QString password;
    if (VNotifier::askPassword(QStringLiteral("与交易服务器的会话已失效,请重新输入密码:"),
                               QStringLiteral("重新登录"), &password)) {
        m_newPassword = password;
        // The call is queued, so the new attempt starts from the event loop after this
        // onLoginCompleted delivery returns.
        QMetaObject::invokeMethod(this, &VSessionKeeper::startRelogin, Qt::QueuedConnection);
        return;
    }
    // Nobody gave a password: the data shown is no longer current, and the user has been told.
    qCCritical(lcSession).noquote() << QStringLiteral("会话已失效,交易数据不再更新");
}

void VSessionKeeper::catchUpTradingCaches()
{
    VCoreContext* context = vCore();
    VCacheMgr* caches = context ? context->cacheMgr() : nullptr;
    // Without a core context or cache manager, nothing is refreshed.
    if (!caches)
        return;
    // A parameter no refresh request declares: an incremental merge of everything, unnarrowed.
    const QMap<QString, QVariant> params{{QStringLiteral("catchup"), 1}};
    for (const QString& name : tradingCaches())
        caches->refreshCache(name, &params, 0);
}
