/*
 * Pools connections to the trade servers and runs business requests on them. readConnectConfig
 * loads limits, middleware settings and the server list, and initConnections fills the pool to its
 * minimum under the pool mutex. getIdleConnection lends an idle connection or grows the pool up to
 * its maximum, and execBiz lends one, opens the dataset and returns the connection to idle. The
 * heartbeat thread shares the pool vector and both mutexes; when both are held, the pool mutex is
 * taken first. Every request is stamped with the session identity, kept under a read-write lock,
 * and logged with secret-looking values masked.
 */
#include "connections/vconnectionmgr.h"

#include "connections/connectionheartbeatthrd.h"
#include "data/vclock.h"
#include "data/vdataset.h"
#include "data/vgbusconnect.h"
#include "data/vlocaldb.h"
#include "data/vpushfeed.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "framework/vcorecontext.h"
#include "framework/vfunc.h"
#include "framework/vlogging.h"
#include "framework/vnotifier.h"
#include "framework/vsingleton.h"

#include <QDateTime>
#include <QHostAddress>
#include <QMutex>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>

namespace {

// The arguments are the request id and the reason; userMessage strips this prefix again, as often
// as it repeats, when the text is passed on.
const QString kExecFailed = QStringLiteral("执行业务[%1]失败:\n%2");
const QString kSystemBusy = QStringLiteral("当前系统正忙，请稍后重试!");
const QString kCustomGroup = QStringLiteral("自定义");
const QString kDefaultSsl =
    QStringLiteral("YES,tarvroot.pem,client.pem,000000,ALL:!ADH :!LOW:!EXP:!MD5:@STRENGTH,YES,YES");
// How long getIdleConnection waits for the pool mutex before reporting no connection.
constexpr int kLockTimeoutMs = 5000;
// The order given to a server with no measured speed, placing it after every measured one in
// readConnectConfig's sort.
constexpr int kUnmeasuredSpeed = 999999;

// Deletes at once on the connection's own thread; from any other thread, deletion is left to the
// owning thread's event loop.
void releaseConnection(VConnection* connection)
{
    connection->close();
    if (QThread::currentThread() == connection->thread())
        delete connection;
    else
        connection->deleteLater();
}

// Parameters and answer fields whose values grant access: a session id or a password read from
// a log file would act as the user. The login exchange's messages are kept out too: a proof with
// its nonces is what an offline guess at the password starts from.
bool isSecretName(const QString& name)
{
    // A case-insensitive substring match: "NewPwd", "sessionid" and "accessToken" all count, while
    // "scram" counts only as the whole name.
    const QString n = name.toLower();
    return n.contains(QLatin1String("pwd")) || n.contains(QLatin1String("password")) ||
           n.contains(QLatin1String("passwd")) || n.contains(QLatin1String("session")) ||
           n.contains(QLatin1String("secret")) || n.contains(QLatin1String("token")) ||
           n == QLatin1String("scram");
}

QString maskSecret(const QString& value)
{
    // Empty stays empty, so a log still shows that no value was set; anything else becomes six
    // asterisks whatever its length.
    return value.isEmpty() ? value : QStringLiteral("******");
}

// Pads a cell to a width counted in bytes of the local 8-bit encoding, so wide characters
// keep the columns aligned; longer values are not cut.
QString padCell(const QString& text, int width)
{
    // With width 8, "ab" gets six spaces. In a UTF-8 locale one CJK character counts three bytes,
    // so it uses three of the width.
    const int bytes = text.toLocal8Bit().size();
    return bytes >= width ? text : text + QString(width - bytes, QLatin1Char(' '));
}

} // namespace

class VConnectionMgrPrivate
{
public:
    mutable QReadWriteLock identityLock; // read by every executing thread
    VSessionIdentity identity;
    ConnectionSettings settings;
    // Held while the pool is scanned or rebuilt: by getIdleConnection, initConnections,
    // freeConnections, closeConnections and the heartbeat thread's run loop around each sweep.
    mutable QMutex poolMutex;
    // Guards the vector's structure and the entry clocks. Held only briefly and never while a
    // signal is emitted: the idle-state slot runs directly inside getIdleConnection, which
    // already holds the pool mutex, and the heartbeat thread removes entries concurrently.
    mutable QMutex entriesMutex;
    // The server address of the last connection made, when it crossed the network unencrypted
    // (guarded by entriesMutex).
    QString unencrypted;
    QString connectGroup;
    QHash<QString, QVariant> proxys;
    QList<SysConnectParam> serverParams;
    // Owns its entries; an entry is deleted only after it has left the vector, by freeConnections
    // or by the heartbeat sweep.
    QVector<ConnectionEntry*> pool;
    ConnectionHeartbeatThrd* heartThread = nullptr;

    // Custom-server middleware settings.
    QString tarvUser = QStringLiteral("TARV00");
    QString tarvPwd;
    QString tarvSsl = kDefaultSsl;
    int tarvEncryptMode = 0;
    int tarvCompressMode = 0;

    // Appends under entriesMutex so that code holding only that mutex, such as the idle-state slot
    // and entries(), sees a consistent vector.
    void appendEntry(ConnectionEntry* entry)
    {
        QMutexLocker lock(&entriesMutex);
        pool.append(entry);
    }

    // Converts the configured servers, in their sorted order, to the form taken by connections and
    // the push feed, marking every one valid.
    QVector<VConnectParam> connectParams() const
    {
        QVector<VConnectParam> list;
        for (const SysConnectParam& s : serverParams) {
            VConnectParam p;
            p.group = s.group;
            p.protocol = s.protocol;
            p.port = s.port;
            p.address = s.address;
            p.sendQueue = s.sendQueue;
            p.recvQueue = s.recvQueue;
            p.user = s.user;
            p.password = s.password;
            p.connectTimeout = s.connectTimeout;
            p.callTimeout = s.callTimeout;
            p.encryptMode = s.encryptMode;
            p.compressMode = s.compressMode;
            p.ssl = s.ssl;
            p.valid = true;
            list.append(p);
        }
        return list;
    }

    // Call with entriesMutex held.
    ConnectionEntry* findEntry(QObject* connection) const
    {
        // Matches by pointer, so a connection already removed from the pool yields null.
        for (ConnectionEntry* e : pool) {
            if (e->connection == connection)
                return e;
        }
        return nullptr;
    }
};

VConnectionMgr* VConnectionMgr::createConnMgr(QObject* parent)
{
    return VSingleton<VConnectionMgr>::create(parent);
}

VConnectionMgr* VConnectionMgr::instance()
{
    return VSingleton<VConnectionMgr>::instance();
}

void VConnectionMgr::freeConnMgr()
{
    VSingleton<VConnectionMgr>::destroy();
}

VConnectionMgr::VConnectionMgr(QObject* parent) : QObject(parent), d(new VConnectionMgrPrivate) {}

// The heartbeat thread stops first, since it walks the pool and the mutexes that freeConnections
// then empties.
VConnectionMgr::~VConnectionMgr()
{
    stopHeart();
    freeConnections();
    VPushFeed::freeInstance();
}

void VConnectionMgr::readConnectConfig()
{
    // Every value is reset before reading, so a setting removed from the databases does not linger
    // from an earlier read.
    d->settings = ConnectionSettings();
    d->tarvUser = QStringLiteral("TARV00");
    // The middleware password has no built-in value: it comes from the delivered system database.
    d->tarvPwd.clear();
    d->tarvSsl = kDefaultSsl;
    d->tarvEncryptMode = 0;
    d->tarvCompressMode = 0;

    VCoreContext* context = vCore();
    VConfig* config = context ? context->config() : nullptr;
    // Without a config the defaults stand, while the server list and proxies from any earlier read
    // are left as they were.
    if (!config)
        return;
    VSystemDb* systemDb = config->cfgSystemDb();
    VLocalDb* localDb = config->cfgLocalDb();

    QHash<QString, SysParamItem> group;
    if (systemDb->getGroupParams(QStringLiteral("Connections"), group)) {
        // Applies a setting only when the group has the key and marks it found; an absent key
        // keeps the default just set.
        auto value = [&](const char* key, const std::function<void(const QString&)>& apply) {
            const auto it = group.constFind(QLatin1String(key));
            if (it != group.constEnd() && it->found)
                apply(it->value);
        };
        // Values below a floor are raised to it: at least 2 minimum and 20 maximum connections,
        // and at least 30 s for retention and heartbeat, so a HeartTimes of "10" gives 30.
        value("MinConnectionCount",
              [&](const QString& v) { d->settings.minConnectionCount = qMax(v.toInt(), 2); });
        value("MaxConnectionCount",
              [&](const QString& v) { d->settings.maxConnectionCount = qMax(v.toInt(), 20); });
        value("ConnRetentionTimes",
              [&](const QString& v) { d->settings.retentionTimes = qMax(v.toInt(), 30); });
        value("HeartTimes", [&](const QString& v) { d->settings.heartTimes = qMax(v.toInt(), 30); });
        value("TarvUser", [&](const QString& v) { d->tarvUser = v; });
        value("TarvPwd", [&](const QString& v) { d->tarvPwd = v; });
        value("TarvEncryptMode", [&](const QString& v) { d->tarvEncryptMode = v.toInt(); });
        value("TarvCompressMode", [&](const QString& v) { d->tarvCompressMode = v.toInt(); });
        value("TarvSSL", [&](const QString& v) { d->tarvSsl = v; });
        value("StationAddrFormat", [&](const QString& v) { d->settings.stationAddrFormat = v.toInt(); });
    }

    d->proxys.clear();
    localDb->getCfgParam(QStringLiteral("NetProxys"), d->proxys);
    d->serverParams.clear();

    QHash<QString, QVariant> connections;
    localDb->getCfgParam(QStringLiteral("Connections"), connections);
    // The custom setup uses up to two servers, TradeServer1 and TradeServer2, with the middleware
    // credentials read above, and ignores the named group.
    if (connections.value(QStringLiteral("IsUsedCustom")).toInt() != 0) {
        d->connectGroup = kCustomGroup;
        const bool usedSsl = connections.value(QStringLiteral("usedssl")).toInt() != 0;
        for (int i = 1; i <= 2; ++i) {
            QHash<QString, QVariant> server;
            if (!localDb->getCfgParam(QStringLiteral("TradeServer%1").arg(i), server))
                continue;
            const QString address = server.value(QStringLiteral("address")).toString();
            const QString reqQueue = server.value(QStringLiteral("reqqueue")).toString();
            const QString ansQueue = server.value(QStringLiteral("ansqueue")).toString();
            const int port = server.value(QStringLiteral("port")).toInt();
            // A server missing its address or either queue, or lacking a positive port, is skipped
            // without a message.
            if (address.isEmpty() || reqQueue.isEmpty() || ansQueue.isEmpty() || port <= 0)
                continue;
            SysConnectParam p;
            p.group = QStringLiteral("custom");
            p.name = QStringLiteral("custom_conn");
            p.classify = 0;
            p.code = 9;
            p.protocol = 0;
            p.address = address;
            p.port = port;
            p.connectTimeout = 5;
            p.callTimeout = 120;
            p.user = d->tarvUser;
            p.password = d->tarvPwd;
            p.sendQueue = reqQueue;
            p.recvQueue = ansQueue;
            p.compressMode = char(d->tarvCompressMode);
            p.encryptMode = char(d->tarvEncryptMode);
            p.order = i;
            p.enabled = true;
            // The SSL string is attached only when the user enabled SSL; otherwise p.ssl keeps its
            // default.
            if (usedSsl)
                p.ssl = d->tarvSsl;
            d->serverParams.append(p);
        }
        return;
    }

    d->connectGroup = connections.value(QStringLiteral("UsedConnGroup")).toString();
    if (d->connectGroup.isEmpty()) {
        qCCritical(lcNet).noquote() << QStringLiteral("没有选择连接分组");
        return;
    }
    // The chosen group's servers are then ordered by the speeds stored per address, lower values
    // first.
    systemDb->getConnectParams(d->connectGroup, 0, d->serverParams);
    QMap<QString, QString> speeds;
    vf::splitToMap(speeds, connections.value(QStringLiteral("ConnectionSpeeds")).toString(), ';', '=');
    for (SysConnectParam& p : d->serverParams) {
        const auto it = speeds.constFind(p.address);
        p.order = it == speeds.constEnd() ? kUnmeasuredSpeed : it->toInt();
    }
    // With speeds A=120 and C=40 and B unmeasured, the list becomes C, A, B; stable_sort keeps the
    // group's own order among equal values.
    std::stable_sort(d->serverParams.begin(), d->serverParams.end(),
                     [](const SysConnectParam& a, const SysConnectParam& b) { return a.order < b.order; });
}

// Returns null when no server is configured. trackIdle adds the idle-state and answer-trace wiring
// that pooled connections use. The connection has no QObject parent, so whoever keeps the pointer
// must release it.
VConnection* VConnectionMgr::createConnection(bool trackIdle)
{
    if (d->serverParams.isEmpty())
        return nullptr;
    auto* connection = new VGbusConnect(nullptr);
    connection->addResultDefine(QStringLiteral("CODEEXT"), vd::dtInteger);
    connection->addResultDefine(QStringLiteral("DEBUGMSG"), vd::dtString);
    connection->addResultDefine(QStringLiteral("SQLSTMT"), vd::dtString);
    if (trackIdle) {
        connect(connection, &VConnection::onIdleStateChanged, this,
                &VConnectionMgr::doConnectionIdleStateChanged);
        // Traced on the filling thread: once the requester is released it may merge and close the
        // dataset while a queued trace would still be reading it.
        connect(
            connection, &VConnection::onAnswerFilled, this,
            [this, connection](VDataset* dataset) { traceAnswer(connection, dataset); },
            Qt::DirectConnection);
    }
    // Direct, so the global parameters are written into params on the executing thread before the
    // request leaves.
    connect(connection, &VConnection::onBeforeExecute, this, &VConnectionMgr::doConnectionBeforeExecute,
            Qt::DirectConnection);
    // Read while the answer is still the dataset's: later the connection may carry another.
    connect(
        connection, &VConnection::onAfterExecuted, this,
        [this, connection]() {
            if (VDataset* ds = connection->dataset(); ds && isSessionRefusal(ds->returnCode()))
                emit onSessionRefused(ds->returnCode(), ds->returnMsg());
        },
        Qt::DirectConnection);

    // The default group comes from the first server after sorting, the fastest measured one.
    connection->setDefaultGroup(d->serverParams.first().group);
    connection->clearConnectParams();
    for (const VConnectParam& p : d->connectParams())
        connection->addConnectParam(p);
    if (d->proxys.value(QStringLiteral("ProxyUsed")).toBool()) {
        connection->setProxyProtocol(d->proxys.value(QStringLiteral("ProxyProtocal")).toInt());
        connection->setProxyAddr(d->proxys.value(QStringLiteral("ProxyAddr")).toString());
        connection->setProxyPort(d->proxys.value(QStringLiteral("ProxyPort")).toInt());
        connection->setProxyUser(d->proxys.value(QStringLiteral("ProxyUser")).toString());
        connection->setProxyPwd(d->proxys.value(QStringLiteral("ProxyPwd")).toString());
    } else {
        connection->setProxyProtocol(vd::ppNone);
    }
    // The count logged is the pool size before this connection is added.
    qCDebug(lcNet).noquote()
        << QStringLiteral("创建连接%1,总连接数%2").arg(connection->name()).arg(d->pool.size());
    return connection;
}

void VConnectionMgr::initConnections()
{
    // Reading the config and filling the pool both happen under the pool mutex, so no connection
    // can be lent from a half-built pool.
    QMutexLocker lock(&d->poolMutex);
    readConnectConfig();
    // The quote and message services reach the same servers through the push feed, as this session.
    VPushFeed::instance()->configure(d->connectParams(), [this]() {
        const VSessionIdentity id = identity();
        VGlobalParams globals;
        globals.insert(QStringLiteral("g_userid"), id.user);
        globals.insert(QStringLiteral("g_sessionid"), id.sessionId);
        return globals;
    });
    for (int i = 0; i < d->settings.minConnectionCount; ++i) {
        VConnection* connection = createConnection(true);
        if (!connection)
            continue;
        const qint64 now = vclock::nowMs();
        d->appendEntry(new ConnectionEntry{connection, now, now});
        // Only the first connection reports connect status, so onConnectStatusChanged follows that
        // one connection rather than every pool member.
        if (i == 0) {
            connect(connection, &VConnection::onBeforeConnect, this,
                    &VConnectionMgr::doConnectionStatusChanged);
            connect(connection, &VConnection::onAfterConnected, this,
                    &VConnectionMgr::doConnectionStatusChanged);
            connect(connection, &VConnection::onConnectClosed, this,
                    &VConnectionMgr::doConnectionStatusChanged);
        }
    }
}

VConnection* VConnectionMgr::getIdleConnection(vd::ConnectionType type, VConnection* preferred)
{
    Q_UNUSED(type)
    if (!d->poolMutex.tryLock(kLockTimeoutMs)) {
        qCDebug(lcNet).noquote() << QStringLiteral("获取连接时锁定失败。");
        return nullptr;
    }
    // Adopts the mutex locked above, so every return below unlocks it.
    std::unique_lock<QMutex> lock(d->poolMutex, std::adopt_lock);
    bool pooled;
    {
        QMutexLocker entriesLock(&d->entriesMutex);
        pooled = preferred && d->findEntry(preferred);
    }
    // The preferred connection is reused only while it is still pooled and idle; otherwise the
    // first idle entry in pool order is lent.
    if (pooled && preferred->isIdle()) {
        preferred->setIdle(false);
        return preferred;
    }
    for (ConnectionEntry* e : qAsConst(d->pool)) {
        if (e->connection->isIdle()) {
            e->connection->setIdle(false);
            return e->connection;
        }
    }
    // When every connection is busy and the pool is at its maximum, null is returned; execBiz
    // turns that into the busy notice.
    if (d->pool.size() < d->settings.maxConnectionCount) {
        VConnection* connection = createConnection(true);
        if (!connection)
            return nullptr;
        d->appendEntry(new ConnectionEntry{connection, 0, 0});
        connection->setIdle(false);
        return connection;
    }
    qCDebug(lcNet).noquote() << QStringLiteral("获取连接时系统没有空闲连接[%1]。").arg(d->pool.size());
    return nullptr;
}

bool VConnectionMgr::connectServer(bool async, bool showMessages, QObject* receiver, const char* slot)
{
    bool empty;
    {
        QMutexLocker lock(&d->poolMutex);
        // Checked under the pool mutex, which is released again before getIdleConnection takes it.
        empty = d->serverParams.isEmpty() || d->pool.isEmpty();
    }
    if (empty) {
        if (showMessages)
            VNotifier::info(QStringLiteral("没有设置交易服务器连接参数,请设置!"), QString(), Qt::WindowModal);
        return false;
    }
    VConnection* connection = getIdleConnection(vd::ctTrade, nullptr);
    if (!connection)
        return false;
    // For an async connect, the manager returns the connection to idle once it is connected and
    // the caller's slot is told. UniqueConnection keeps repeated calls from stacking duplicate
    // links.
    if (async && receiver && slot) {
        connect(connection, &VConnection::onAfterConnected, this, &VConnectionMgr::doConnectionAtferConnected,
                Qt::UniqueConnection);
        connect(connection, SIGNAL(onAfterConnected()), receiver, slot, Qt::UniqueConnection);
    }
    // Closed first so that open() makes a fresh connection even when one is already up.
    connection->close();
    if (!connection->open(async)) {
        // A failed open gives the connection back to the pool.
        connection->setIdle(true);
        if (showMessages) {
            // The connection says which server failed and why, in the user's words.
            const QString reason = connection->errMsg();
            VNotifier::warning(reason.isEmpty() ? QStringLiteral("连接交易服务器失败!") : reason,
                               QStringLiteral("连接"), Qt::NonModal);
        }
        return false;
    }
    if (!async && showMessages)
        VNotifier::info(QStringLiteral("连接交易服务器成功"), QStringLiteral("连接"), Qt::NonModal,
                        std::chrono::seconds(3));
    return true;
}

void VConnectionMgr::doConnectionAtferConnected()
{
    auto* connection = qobject_cast<VConnection*>(sender());
    if (!connection)
        return;
    // One-shot: the slot unlinks itself, so a later reconnect of the same connection, made while
    // it is lent out, does not mark it idle.
    disconnect(connection, &VConnection::onAfterConnected, this, &VConnectionMgr::doConnectionAtferConnected);
    connection->setIdle(true);
}

void VConnectionMgr::closeConnections()
{
    {
        QMutexLocker lock(&d->poolMutex);
        for (ConnectionEntry* e : qAsConst(d->pool)) {
            // The connections stay in the pool, idle and closed, and can be opened again.
            e->connection->setIdle(true);
            e->connection->close();
        }
    }
}

void VConnectionMgr::freeConnections()
{
    QMutexLocker lock(&d->poolMutex);
    // The entries leave the pool first: terminating a call marks its connection idle, and the
    // idle-state slot looks the connection up in the pool.
    QVector<ConnectionEntry*> released;
    {
        QMutexLocker entriesLock(&d->entriesMutex);
        released.swap(d->pool);
    }
    for (ConnectionEntry* e : qAsConst(released)) {
        VConnection* connection = e->connection;
        if (!connection->isIdle()) {
            qCDebug(lcNet).noquote()
                << QStringLiteral("释放连接 %1 时,中断业务调用。").arg(connection->name());
            // The entry has already left the pool, so the idle change caused by ending the call
            // finds no entry in the idle-state slot.
            connection->terminateAsynOperate(true);
        }
        qCDebug(lcNet).noquote() << QStringLiteral("释放连接 %1").arg(connection->name());
        // Cuts every signal link from the connection to the manager before the connection is
        // released.
        connection->disconnect(this);
        releaseConnection(connection);
        delete e;
    }
}

// Rebuilds the pool from fresh configuration; connections still lent out have their calls
// interrupted by freeConnections.
void VConnectionMgr::netConfigChanged()
{
    freeConnections();
    initConnections();
}

void VConnectionMgr::setIdentity(const VSessionIdentity& identity)
{
    // Writers take the write lock; identity() and the push-feed callback take the read lock and
    // receive a copy.
    QWriteLocker lock(&d->identityLock);
    d->identity = identity;
}

void VConnectionMgr::clearIdentity()
{
    setIdentity(VSessionIdentity());
}

VSessionIdentity VConnectionMgr::identity() const
{
    QReadLocker lock(&d->identityLock);
    return d->identity;
}

QString VConnectionMgr::connectGroup() const
{
    return d->connectGroup;
}

void VConnectionMgr::startHeart()
{
    // A running thread is left alone, while a finished one is deleted and replaced. The new thread
    // copies heart, retention and minimum from the settings as they are now.
    if (d->heartThread && d->heartThread->isRunning())
        return;
    delete d->heartThread;
    d->heartThread =
        new ConnectionHeartbeatThrd(d->settings, &d->poolMutex, &d->entriesMutex, &d->pool, this);
    connect(d->heartThread, &QThread::finished, this, &VConnectionMgr::heartThreadFinished);
    // Direct, so the manager re-emits its own onHeartbeatFailed on the heartbeat thread.
    connect(d->heartThread, &ConnectionHeartbeatThrd::onHeartbeatFailed, this,
            &VConnectionMgr::onHeartbeatFailed, Qt::DirectConnection);
    d->heartThread->start(QThread::InheritPriority);
}

void VConnectionMgr::stopHeart()
{
    if (!d->heartThread)
        return;
    // The thread must have finished before it is deleted, since it uses this object's pool and
    // mutexes.
    d->heartThread->stoped();
    d->heartThread->wait();
    delete d->heartThread;
    d->heartThread = nullptr;
}

bool VConnectionMgr::isHeartRunning() const
{
    return d->heartThread && d->heartThread->isRunning();
}

void VConnectionMgr::heartThreadFinished() {}

QString VConnectionMgr::userMessage(const QString& text)
{
    // Matches the kExecFailed prefix with either an ASCII or a full-width colon; "执行业务[12]失败:
    // 执行业务[7]失败：no funds" loses both prefixes and gives "no funds".
    static const QRegularExpression prefix(QStringLiteral("^\\s*执行业务\\[\\d+\\]失败[:：]\\s*"));
    QString out = text;
    // A reason passed on through several layers may carry the prefix more than once.
    while (true) {
        const QRegularExpressionMatch m = prefix.match(out);
        if (!m.hasMatch())
            break;
        out.remove(0, m.capturedLength());
    }
    return out.trimmed();
}

bool VConnectionMgr::isSessionRefusal(int code)
{
    // No session, an unknown or expired one, one of another user.
    return code >= 1101 && code <= 1103;
}

// Any change, in either direction, restarts both clocks, so retention and heartbeat intervals
// count from the last time the connection was lent or returned. A sender no longer in the pool is
// ignored.
void VConnectionMgr::doConnectionIdleStateChanged(bool idle)
{
    Q_UNUSED(idle)
    QMutexLocker lock(&d->entriesMutex);
    ConnectionEntry* entry = d->findEntry(sender());
    if (!entry)
        return;
    const qint64 now = vclock::nowMs();
    entry->lastIdleChange = now;
    entry->lastHeartbeat = now;
}

void VConnectionMgr::doConnectionStatusChanged()
{
    auto* connection = qobject_cast<VGbusConnect*>(sender());
    if (!connection)
        return;
    VConnectParam p;
    // The "host:port" of the server in use, or empty when the connection reports none.
    const QString address =
        connection->currentConnectParam(&p) ? QStringLiteral("%1:%2").arg(p.address).arg(p.port) : QString();
    const bool unencrypted =
        connection->status() == vd::csConnected && !address.isEmpty() && unencryptedToNetwork(p);
    // The address is recorded only on a connected status: a connected encrypted session clears it,
    // and closing leaves the last value in place.
    if (connection->status() == vd::csConnected) {
        QMutexLocker lock(&d->entriesMutex);
        d->unencrypted = unencrypted ? address : QString();
    }
    // The first argument is always 0.
    emit onConnectStatusChanged(0, connection->status(), address);
    if (unencrypted)
        emit onUnencryptedConnection(address);
}

QString VConnectionMgr::unencryptedConnection() const
{
    QMutexLocker lock(&d->entriesMutex);
    return d->unencrypted;
}

bool VConnectionMgr::unencryptedToNetwork(const VConnectParam& p)
{
    if (p.usesTls())
        return false;
    const QString host = p.address.trimmed();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return false;
    const QHostAddress address(host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host);
    return address.isNull() || !address.isLoopback();
}

// Lends a connection and opens the dataset on it. The connection goes back to idle once a
// synchronous answer is in or the call fails; an asynchronous call that starts keeps it lent.
bool VConnectionMgr::execBiz(VDataset& dataset, bool showError, bool showBusy, vd::ConnectionType type)
{
    Q_UNUSED(type)
    VConnection* connection = getIdleConnection(vd::ctTrade, nullptr);
    if (!connection) {
        // Detached so the dataset keeps no connection from an earlier call.
        dataset.setConnection(nullptr);
        if (showBusy)
            VNotifier::info(kSystemBusy, QString(), Qt::WindowModal);
        return false;
    }
    dataset.setConnection(connection);
    // The user waits for a synchronous answer.
    const bool busy = showBusy && dataset.execMode() == vd::emSync;
    if (busy)
        VNotifier::setBusy(true);
    // Turns the busy indicator off on every exit from here, exceptions included.
    struct BusyEnd
    {
        bool on;
        ~BusyEnd()
        {
            if (on)
                VNotifier::setBusy(false);
        }
    } busyEnd{busy};
    try {
        if (!dataset.open()) {
            outputDataset(&dataset, connection->name(), 2);
            connection->setIdle(true);
            // The connection's own failures (negative codes) already say in the user's words which
            // server failed and how; the request's number adds nothing for the user there.
            if (showError)
                VNotifier::error(dataset.returnCode() < 0 && !dataset.returnMsg().isEmpty()
                                     ? dataset.returnMsg()
                                     : kExecFailed.arg(dataset.lbm(), dataset.returnMsg()),
                                 QString(), Qt::ApplicationModal);
            return false;
        }
        // Only a synchronous answer is complete at this point.
        if (dataset.execMode() == vd::emSync) {
            outputDataset(&dataset, connection->name(), 2);
            connection->setIdle(true);
            if (isSessionRefusal(dataset.returnCode()))
                emit onSessionRefused(dataset.returnCode(), dataset.returnMsg());
        }
        return true;
    } catch (const std::exception& e) {
        if (showError)
            VNotifier::error(kExecFailed.arg(dataset.lbm(), QString::fromLocal8Bit(e.what())), QString(),
                             Qt::ApplicationModal);
    } catch (...) {
        if (showError)
            VNotifier::error(kExecFailed.arg(dataset.lbm(), QString()), QString(), Qt::ApplicationModal);
    }
    // Reached only after an exception: the connection goes back to the pool and whatever the
    // dataset holds is logged.
    connection->setIdle(true);
    outputDataset(&dataset, connection->name(), 2);
    return false;
}

void VConnectionMgr::fillGlobalParams(VDataset* dataset, VGlobalParams& params) const
{
    const VSessionIdentity id = identity();
    // In memory trade mode, request 600600 gets only generalparam and the session, e.g.
    // "600600|u1|3|station"; every other request gets the full g_ set.
    if (id.memoryTradeMode && dataset->funcId() == QLatin1String("600600")) {
        params.insert(QStringLiteral("generalparam"),
                      QStringList{dataset->funcId(), id.user, QStringLiteral("3"), id.stationAddress}.join(
                          QLatin1Char('|')));
        // The back-end accepts no request without the session that login issued.
        params.insert(QStringLiteral("g_sessionid"), id.sessionId);
    } else {
        params.insert(QStringLiteral("g_sysid"), 8);
        params.insert(QStringLiteral("g_menuid"), dataset->authId());
        params.insert(QStringLiteral("g_funcid"), dataset->funcId());
        params.insert(QStringLiteral("g_userid"), id.user);
        params.insert(QStringLiteral("g_userway"), 3);
        params.insert(QStringLiteral("g_stationaddr"), id.stationAddress);
        // No trade mode at all (not an empty one) until a login answer gave it.
        params.insert(QStringLiteral("g_trademode"),
                      id.tradeMode.isNull() ? QVariant() : QVariant(id.tradeMode));
        params.insert(QStringLiteral("g_chkuserid"), QStringLiteral("0"));
        params.insert(QStringLiteral("g_confirmaction"), QStringLiteral("0"));
        params.insert(QStringLiteral("g_confirmlevel"), QStringLiteral("0"));
        params.insert(QStringLiteral("g_sessionid"), id.sessionId);
        params.insert(QStringLiteral("g_checksno"), QStringLiteral("0"));
    }
    // The org id is sent only in memory trade mode and set empty otherwise.
    if (VConnection* connection = dataset->connection())
        connection->setOrgId(id.memoryTradeMode ? id.orgId : QString());
}

void VConnectionMgr::doConnectionBeforeExecute(VDataset* dataset, VGlobalParams& params)
{
    if (dataset)
        fillGlobalParams(dataset, params);
}

void VConnectionMgr::traceAnswer(VConnection* connection, VDataset* dataset)
{
    // Force-terminated calls are not traced; the log name joins the connection's name and handle.
    if (!dataset || connection->isForceTerminated())
        return;
    outputDataset(dataset, QStringLiteral("%1_%2").arg(connection->name(), connection->handleStr()), 2,
                  false);
}

void VConnectionMgr::outputDataset(VDataset* dataset, const QString& name, int maxRows, bool requireOpen)
{
    if (!dataset)
        return;
    outputDatasetParam(dataset, name);
    // Parameters are logged for every business dataset, rows only when it is open, unless the
    // caller passes requireOpen false.
    if (requireOpen && !dataset->isOpen())
        return;
    outputDatasetData(dataset, maxRows, 32, 16);
    for (int i = 0; i < dataset->subDatasetCount(); ++i) {
        VDataset* sub = dataset->subDataset(i);
        qCDebug(lcNet).noquote() << QStringLiteral("第<%1>子结果集: [ %2 Row(s)] [%3]")
                                        .arg(i + 1)
                                        .arg(sub->recordCount())
                                        .arg(sub->describe());
        // Each sub-dataset shows at most two rows.
        outputDatasetData(sub, 2, 32, 16);
    }
}

void VConnectionMgr::outputDatasetParam(VDataset* dataset, const QString& name)
{
    if (!dataset || !dataset->business())
        return;
    const VSessionIdentity id = identity();
    qCInfo(lcNet).noquote() << QStringLiteral("[%1][%2][%3][%4][%5/%6][%7][%8 Row(s)][%9][%10:%11]")
                                   .arg(QDateTime::currentDateTime().toString(
                                            QStringLiteral("yyyy-MM-dd hh:mm:ss zzz")),
                                        name, dataset->lbm())
                                   .arg(dataset->authId())
                                   .arg(dataset->bizExecTimes())
                                   .arg(dataset->execTimes())
                                   .arg(dataset->timeout())
                                   .arg(dataset->recordCount())
                                   .arg(dataset->describe())
                                   .arg(dataset->returnCode())
                                   .arg(dataset->returnMsg());
    qCInfo(lcNet).noquote() << QString(128, QLatin1Char('-'));
    qCInfo(lcNet).noquote() << QStringLiteral(" 1.[g_sysid         ] = [%1]").arg(8);
    qCInfo(lcNet).noquote() << QStringLiteral(" 2.[g_menuid        ] = [%1]").arg(dataset->authId());
    qCInfo(lcNet).noquote() << QStringLiteral(" 3.[g_funcid        ] = [%1]").arg(dataset->funcId());
    qCInfo(lcNet).noquote() << QStringLiteral(" 4.[g_userid        ] = [%1]").arg(id.user);
    qCInfo(lcNet).noquote() << QStringLiteral(" 5.[g_userway       ] = [%1]").arg(3);
    qCInfo(lcNet).noquote() << QStringLiteral(" 6.[g_stationaddr   ] = [%1]").arg(id.stationAddress);
    // The session id is masked, and the request parameters below are masked when their names look
    // secret.
    qCInfo(lcNet).noquote() << QStringLiteral(" 7.[g_sessionid     ] = [%1]").arg(maskSecret(id.sessionId));
    qCInfo(lcNet).noquote() << QStringLiteral(" 8.[g_trademode     ] = [%1]").arg(id.tradeMode);
    qCInfo(lcNet).noquote() << QString(64, QLatin1Char('-'));
    const QVector<VParam>& params = dataset->params();
    for (int i = 0; i < params.size(); ++i) {
        qCInfo(lcNet).noquote() << QStringLiteral("%1.[%2] = [%3]")
                                       .arg(i + 1, 2)
                                       .arg(params.at(i).name(), -16)
                                       .arg(isSecretName(params.at(i).name())
                                                ? maskSecret(params.at(i).value().toString())
                                                : params.at(i).value().toString());
    }
}

void VConnectionMgr::outputDatasetData(VDataset* dataset, int maxRows, int maxTextWidth, int otherWidth)
{
    if (!dataset)
        return;
    const int columns = dataset->fieldCount();
    QVector<int> widths(columns);
    int total = 0;
    QStringList header;
    for (int c = 0; c < columns; ++c) {
        const VField& f = dataset->field(c);
        int width = otherWidth;
        // A string field "NAME" of size 64 gets width 32, and one named "CODE" of size 2 gets 4,
        // its name's length; other types get otherWidth.
        if (f.dataType() == vd::dtString)
            width = qMax(qMin(f.dataSize(), maxTextWidth), f.name().size());
        widths[c] = width;
        total += width;
        header << padCell(f.name(), width);
    }
    // Each column adds three for its " | " separator.
    const QString rule(total + 3 * columns, QLatin1Char('-'));
    qCDebug(lcNet).noquote() << rule;
    qCDebug(lcNet).noquote() << header.join(QStringLiteral(" | "));
    // A maxRows of zero or less prints every row.
    const int rows = maxRows <= 0 ? dataset->recordCount() : qMin(dataset->recordCount(), maxRows);
    QVector<bool> secret(columns);
    for (int c = 0; c < columns; ++c)
        secret[c] = isSecretName(dataset->field(c).name());
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (int c = 0; c < columns; ++c) {
            const QString text = dataset->fieldValue(r, c).toString();
            cells << padCell(secret.at(c) ? maskSecret(text) : text, widths.at(c));
        }
        qCDebug(lcNet).noquote() << cells.join(QStringLiteral(" | "));
    }
    qCDebug(lcNet).noquote() << rule;
}

ConnectionSettings VConnectionMgr::settings() const
{
    return d->settings;
}

QList<SysConnectParam> VConnectionMgr::serverParams() const
{
    return d->serverParams;
}

QHash<QString, QVariant> VConnectionMgr::proxySettings() const
{
    return d->proxys;
}

int VConnectionMgr::connectionCount() const
{
    QMutexLocker lock(&d->poolMutex);
    return d->pool.size();
}

// A copy of the pointer vector, taken under entriesMutex.
QVector<ConnectionEntry*> VConnectionMgr::entries() const
{
    QMutexLocker lock(&d->entriesMutex);
    return d->pool;
}

QMutex* VConnectionMgr::poolMutex() const
{
    return &d->poolMutex;
}
