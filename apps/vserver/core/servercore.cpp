/*
 * Runs the server: opens the data folder, store and security log, listens for clients, and turns
 * each request into a wire answer. Requests arrive from ServerConnection::dispatch through
 * handle(), which runs the function on this thread or in a worker lane; the outcome comes back
 * here through answered(). Sessions live in m_sessions under m_sessionMutex and are read from
 * worker threads as well as from this one. Pushes go only to connections subscribed to a channel
 * whose bound session is still live, and the sweeper drives every connection's time-outs once a
 * second.
 */
#include "servercore.h"

#include "bizfunctions.h"
#include "data/vclock.h"
#include "demodata.h"
#include "log/voutput.h"
#include "loginlock.h"
#include "marketsim.h"
#include "pushpayload.h"
#include "serveradmin.h"
#include "serverconnection.h"
#include "serverlistener.h"
#include "serverstore.h"
#include "storeutil.h"
#include "tradeengine.h"
#include "wire/wirecodec.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLockFile>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kUnit = QStringLiteral("servercore");

// Unsent pushes all subscribers together may hold before the slowest miss pushes.
constexpr qint64 kPushBacklogBudget = 128LL * 1024 * 1024;
constexpr qint64 kMinPushBacklog = 256 * 1024;

// Sixteen bytes from the system generator as 32 hex characters, so an id cannot be guessed from
// earlier ones.
QString newSessionId()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

// Written with O_EXCL and mode 600 from the start, so the password is never readable by others.
bool writeSecretFile(const QString& path, const QByteArray& content, QString* error)
{
    // Removing any old file first lets O_EXCL succeed, and the new file never inherits an old
    // file's looser mode.
    const QByteArray name = QFile::encodeName(path);
    ::unlink(name.constData());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    qint64 done = 0;
    // write() may take fewer bytes than asked, so it loops until all are written; an error or a
    // zero write stops the loop and shows up as a short count below.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    if (done != content.size()) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

} // namespace

// Every business function is registered here, before start(), so m_functions is complete before
// any request can look a name up.
ServerCore::ServerCore(const VServerOptions& options, QObject* parent) : QObject(parent), m_options(options)
{
    registerSessionFunctions(this);
    registerMarketFunctions(this);
    registerCacheFunctions(this);
    registerTradeFunctions(this);
}

ServerCore::~ServerCore()
{
    stop();
}

// The order matters: the folder lock, then the security log, then the store, then the workers, and
// the listener last. Each failure calls stop(), which takes down whatever was already made.
bool ServerCore::start(QString* error)
{
    // One server per data folder: a second one would share the store's writer and the lock-outs.
    if (m_options.dataDir.isEmpty() || !QDir().mkpath(m_options.dataDir)) {
        *error = QStringLiteral("cannot create the data folder \"%1\"").arg(m_options.dataDir);
        return false;
    }
    m_lock = new QLockFile(QDir(m_options.dataDir).filePath(QStringLiteral("vserver.lock")));
    // tryLock(0) returns at once, so a second server fails straight away and does not wait.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        qint64 pid = 0;
        QString host;
        QString app;
        // The holder's process id goes into the error message so the operator can find the other
        // server.
        m_lock->getLockInfo(&pid, &host, &app);
        *error = m_lock->error() == QLockFile::LockFailedError
                     ? QStringLiteral("the data folder %1 is in use by another vserver (process %2)")
                           .arg(m_options.dataDir)
                           .arg(pid)
                     : QStringLiteral("cannot lock the data folder %1 (%2)")
                           .arg(m_options.dataDir,
                                QDir(m_options.dataDir).filePath(QStringLiteral("vserver.lock")));
        delete m_lock;
        m_lock = nullptr;
        return false;
    }
    {
        const QString logDir = QDir(m_options.dataDir).filePath(QStringLiteral("log"));
        QDir().mkpath(logDir);
        if (!m_security.open(QDir(logDir).filePath(QStringLiteral("security.log")), error)) {
            stop();
            return false;
        }
    }
    // The store opens after the security log, so security events from its use always have
    // somewhere to go.
    m_store = new ServerStore(m_options.dataDir);
    if (!m_store->open(error)) {
        stop();
        return false;
    }
    if (m_store->createdNow() && m_options.initDemo) {
        // The password is taken from the options first, then from VSERVER_DEMO_PASSWORD. Only when
        // neither gives one is a password generated, written to the demo-password file and kept
        // for generatedPassword().
        QString password = m_options.demoPassword;
        if (password.isEmpty())
            password = qEnvironmentVariable("VSERVER_DEMO_PASSWORD");
        if (password.isEmpty()) {
            password = vdemo::generatePassword();
            if (!writeSecretFile(QDir(m_options.dataDir).filePath(QStringLiteral("demo-password")),
                                 password.toUtf8() + '\n', error)) {
                stop();
                return false;
            }
            m_generatedPassword = password;
        }
        QString demoError;
        if (!vdemo::create(m_store->database(), m_options.securities, password, &demoError,
                           m_options.positions)) {
            *error = demoError;
            // The path is taken before stop(), because stop() deletes m_store.
            const QString path = m_store->path();
            stop();
            // A half-made store would stop the next start from creating the demo data.
            QFile::remove(path);
            QFile::remove(path + QStringLiteral("-wal"));
            QFile::remove(path + QStringLiteral("-shm"));
            return false;
        }
        vlog::output(1, kUnit, __LINE__,
                     QStringLiteral("demo data created with %1 securities").arg(m_options.securities));
    }
    {
        QString dayError;
        // Opens the current trading day on the store. A failure is only logged, and the server
        // starts all the same.
        TradeEngine engine(m_store->database());
        if (!engine.rollDay(vstore::tradeDate(), &dayError))
            vlog::output(3, kUnit, __LINE__, QStringLiteral("cannot open the trading day: %1").arg(dayError));
    }
    m_admin = new ServerAdmin(this);
    m_simulator = new MarketSimulator(this, m_options);
    {
        // With the defaults and 8 cores this gives 8 general threads and 4 key threads; with 1
        // core it gives 2 and 1. The callback closes the store connection of the thread it runs
        // on.
        const int cores = qMax(1, QThread::idealThreadCount());
        ServerStore* store = m_store;
        m_workers = new ServerWorkers(m_options.workerThreads > 0 ? m_options.workerThreads : qMax(2, cores),
                                      m_options.keyThreads > 0 ? m_options.keyThreads : qMax(1, cores / 2),
                                      [store]() { store->closeThreadConnection(); });
    }

    // The sweeper is made in both modes, but it is only started when listening, because only
    // connections have time-outs to check.
    m_sweeper = new QTimer(this);
    m_sweeper->setInterval(1000);
    connect(m_sweeper, &QTimer::timeout, this, &ServerCore::sweep);
    if (!m_options.listen) {
        // Administration of the store alone: no port, no clients.
        if (m_options.simulate)
            m_simulator->start();
        vlog::output(1, kUnit, __LINE__, QStringLiteral("not listening (administration only)"));
        return true;
    }
    m_listener = new ServerListener(this);
    // TLS needs both files: giving only one is an error and is not treated as plain.
    if (!m_options.tlsCertFile.isEmpty() || !m_options.tlsKeyFile.isEmpty()) {
        if (m_options.tlsCertFile.isEmpty() || m_options.tlsKeyFile.isEmpty()) {
            *error = QStringLiteral("TLS needs both a certificate and a key");
            stop();
            return false;
        }
        if (!m_listener->setTls(m_options.tlsCertFile, m_options.tlsKeyFile, error)) {
            stop();
            return false;
        }
    }
    QHostAddress address;
    // An empty host or "*" means every interface. "localhost" is the loopback. Anything else must
    // parse as an address, and one that does not parse gives a null address, which is refused
    // below.
    if (m_options.host.isEmpty() || m_options.host == QLatin1String("*"))
        address = QHostAddress::Any;
    else if (m_options.host == QLatin1String("localhost"))
        address = QHostAddress::LocalHost;
    else
        address = QHostAddress(m_options.host);
    if (address.isNull()) {
        *error = QStringLiteral("bad listen address \"%1\"").arg(m_options.host);
        stop();
        return false;
    }
    // A plain listener others can reach shows every session id to whoever watches the network.
    if (!address.isLoopback() && m_options.tlsCertFile.isEmpty() && !m_options.allowPlain) {
        *error = QStringLiteral("refusing to listen on %1 without TLS: give --tls-cert and --tls-key, or"
                                " --allow-plain to accept unencrypted connections from the network")
                     .arg(m_options.host.isEmpty() ? QStringLiteral("*") : m_options.host);
        stop();
        return false;
    }
    if (!m_listener->listen(address, m_options.port)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(m_options.host)
                     .arg(m_options.port)
                     .arg(m_listener->errorString());
        stop();
        return false;
    }
    // Past the cap connections wait in the kernel's backlog, not in the listener's list. The
    // backlog Qt asks for (50) overflows when a floor of clients connects at once while this
    // thread is busy: the system's bound instead.
    m_listener->setMaxPendingConnections(1);
    ::listen(int(m_listener->socketDescriptor()), SOMAXCONN);
    // New connections are only noticed once the signal is connected, and the sweeper starts
    // together with them.
    connect(m_listener, &QTcpServer::newConnection, this, &ServerCore::acceptConnections);
    m_sweeper->start();
    if (m_options.simulate)
        m_simulator->start();
    vlog::output(1, kUnit, __LINE__,
                 QStringLiteral("listening on %1:%2%3")
                     .arg(m_listener->serverAddress().toString())
                     .arg(m_listener->serverPort())
                     .arg(m_listener->usesTls() ? QStringLiteral(" (TLS)") : QString()));
    return true;
}

// Each pointer is set to null after it is deleted, so calling stop() again (the destructor does so
// after a failed start) deletes nothing twice.
void ServerCore::stop()
{
    // Workers first: no function may be running once the store and the sessions go.
    delete m_workers;
    m_workers = nullptr;
    delete m_sweeper;
    m_sweeper = nullptr;
    delete m_simulator;
    m_simulator = nullptr;
    delete m_admin;
    m_admin = nullptr;
    if (m_listener) {
        m_listener->close();
        delete m_listener;
        m_listener = nullptr;
    }
    // The list is emptied before the deletes, so m_connections never holds a pointer that has
    // already been deleted.
    const QList<ServerConnection*> connections = m_connections;
    m_connections.clear();
    qDeleteAll(connections);
    {
        // Sessions are cleared under their mutex because worker threads read them; by this point
        // the workers are gone.
        QMutexLocker lock(&m_sessionMutex);
        m_sessions.clear();
    }
    // The store goes after the workers and the connections, which are the users of its database.
    delete m_store;
    m_store = nullptr;
    m_preLogin.clear();
    m_preLoginOf.clear();
    m_userFrameBytes.clear();
    m_security.close();
    // The lock is released last, so another server cannot take the folder while this one is still
    // shutting down.
    if (m_lock) {
        m_lock->unlock();
        delete m_lock;
        m_lock = nullptr;
    }
}

// 0 when the server is not listening.
quint16 ServerCore::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

QString ServerCore::generatedPassword() const
{
    return m_generatedPassword;
}

QString ServerCore::storePath() const
{
    return m_store ? m_store->path() : QString();
}

QSqlDatabase ServerCore::database() const
{
    // An invalid, default QSqlDatabase when no store is open.
    return m_store ? m_store->database() : QSqlDatabase();
}

const VServerOptions& ServerCore::options() const
{
    return m_options;
}

QRecursiveMutex* ServerCore::writeMutex()
{
    return &m_writeMutex;
}

// Inserting a name again replaces the earlier function. needsSession decides whether execute()
// asks authorize() first, and lane picks where handle() runs it.
void ServerCore::registerFunction(const QString& lbm, BizHandler handler, bool needsSession,
                                  ServerWorkers::Lane lane)
{
    m_functions.insert(lbm, Function{std::move(handler), needsSession, lane});
}

// Calls the handler directly, with no session check and on the caller's thread; false only when
// the name is unknown.
bool ServerCore::runFunction(const QString& lbm, BizCall& call)
{
    const auto it = m_functions.constFind(lbm);
    if (it == m_functions.constEnd())
        return false;
    it->handler(call);
    return true;
}

void ServerCore::acceptConnections()
{
    // The loop takes every pending connection while there is room. Once at the cap, it pauses the
    // listener and leaves the rest pending.
    while (m_listener && m_listener->hasPendingConnections()) {
        if (m_connections.size() >= m_options.maxConnections) {
            // Full: the rest wait in the backlog until a connection ends, and the listener stops
            // being read meanwhile, so a full server does not spin on it.
            m_listener->pauseAccepting();
            return;
        }
        QTcpSocket* socket = m_listener->nextPendingConnection();
        const QString source = sourceOf(socket->peerAddress());
        auto* connection = new ServerConnection(socket, this);
        // A connection refused below is still listed, so it counts against maxConnections until
        // connectionClosed() removes it.
        m_connections.append(connection);
        // Counts per source the connections that have not logged in yet. operator[] starts a new
        // source at 0.
        int& waiting = m_preLogin[source];
        if (m_options.maxConnectionsPerSource > 0 && waiting >= m_options.maxConnectionsPerSource) {
            if (waiting == 0)
                m_preLogin.remove(source);
            security(QStringLiteral("connection %1 refused: %2 connections from %3 have not logged in")
                         .arg(connection->peer())
                         .arg(m_options.maxConnectionsPerSource)
                         .arg(source),
                     source);
            connection->refuse(QStringLiteral("来自本地址的未登录连接过多，请稍后再试"));
            continue;
        }
        // Only connections that are let in are counted and mapped to their source, so
        // connectionLoggedIn() later undoes exactly this increment.
        ++waiting;
        m_preLoginOf.insert(connection, source);
        connection->start();
    }
    // After this batch the cap may be reached, and the listener is paused before more arrive.
    if (m_listener && m_connections.size() >= m_options.maxConnections)
        m_listener->pauseAccepting();
}

// An IPv4 address seen in IPv4-mapped IPv6 form becomes plain dotted IPv4, so both forms of one
// client count as the same source.
QString ServerCore::sourceOf(const QHostAddress& address)
{
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip).toString() : address.toString();
}

// Frees the connection's pre-login slot at most once, because the map entry is erased. The
// per-source count is removed when it falls to 0.
void ServerCore::connectionLoggedIn(ServerConnection* connection)
{
    const auto it = m_preLoginOf.find(connection);
    if (it == m_preLoginOf.end())
        return;
    const auto count = m_preLogin.find(it.value());
    if (count != m_preLogin.end() && --count.value() <= 0)
        m_preLogin.erase(count);
    m_preLoginOf.erase(it);
}

// maxUserFrameBytes when set; otherwise twice the frame limit. For example, a 1 MiB maxFrameSize
// gives a 2 MiB budget per user.
qint64 ServerCore::userFrameBudget() const
{
    if (m_options.maxUserFrameBytes > 0)
        return m_options.maxUserFrameBytes;
    return 2 * (m_options.maxFrameSize > 0 ? m_options.maxFrameSize : vwire::DefaultMaxFrameSize);
}

// A positive delta is refused when it would take the user past the budget, and then nothing is
// charged. A negative delta always goes through. For example, with a 2 MiB budget, 1.5 MiB held
// and 0.6 MiB asked, the answer is false.
bool ServerCore::chargeFrameBytes(int userId, qint64 delta)
{
    qint64& held = m_userFrameBytes[userId];
    if (delta > 0 && held + delta > userFrameBudget()) {
        // Removes the empty entry that operator[] made for a user who held nothing.
        if (held == 0)
            m_userFrameBytes.remove(userId);
        return false;
    }
    held += delta;
    // A user's entry disappears once all its bytes are released, so the hash only holds users with
    // bytes outstanding.
    if (held <= 0)
        m_userFrameBytes.remove(userId);
    return true;
}

void ServerCore::security(const QString& text, const QString& key)
{
    m_security.write(text, key);
}

SecurityLog* ServerCore::securityLog()
{
    return &m_security;
}

// Also frees the connection's pre-login slot, for a connection that closes before it logs in.
// deleteLater() is used because the connection may still be on the call stack.
void ServerCore::connectionClosed(ServerConnection* connection)
{
    connectionLoggedIn(connection);
    if (m_connections.removeOne(connection))
        connection->deleteLater();
    // A freed place reopens the listener.
    if (m_listener && m_connections.size() < m_options.maxConnections) {
        m_listener->resumeAccepting();
        // Those accepted while full are still pending.
        QMetaObject::invokeMethod(this, &ServerCore::acceptConnections, Qt::QueuedConnection);
    }
}

int ServerCore::connectionCount() const
{
    return m_connections.size();
}

// Walks a copy of the list, because checkTimeouts() may close a connection and so remove it from
// m_connections.
void ServerCore::sweep()
{
    const qint64 now = vclock::nowMs();
    const QList<ServerConnection*> connections = m_connections;
    for (ServerConnection* c : connections)
        c->checkTimeouts(now);
    m_security.tick(now);
}

// Subscriptions are handled here on this thread. An unknown function goes to the General lane and
// is refused there by execute().
void ServerCore::handle(ServerConnection* connection, const WireMessage& message)
{
    if (message.kind == WireMessage::Subscribe) {
        subscribe(connection, message.subscribe);
        return;
    }
    // The decoder takes requests and subscriptions only.
    const WireRequest& request = message.request;
    const auto it = m_functions.constFind(request.lbm);
    const ServerWorkers::Lane lane = it == m_functions.constEnd() ? ServerWorkers::General : it->lane;
    // An Inline function is served and answered here, before handle() returns.
    if (lane == ServerWorkers::Inline) {
        answered(connection, serve(request, connection->peer(), connection->source()));
        return;
    }
    // The QPointer lets answered() drop the outcome of a connection that closed meanwhile. peer
    // and source are copied now because the worker must not touch the connection.
    const QPointer<ServerConnection> target(connection);
    const QString peer = connection->peer();
    const QString source = connection->source();
    m_workers->post(
        lane,
        [this, target, request, peer, source]() {
            const Outcome outcome = serve(request, peer, source);
            // The answer is queued back to this thread, because sending on the connection's socket
            // happens here.
            QMetaObject::invokeMethod(
                this, [this, target, outcome]() { answered(target, outcome); }, Qt::QueuedConnection);
        },
        source);
}

// Runs on a worker thread, or inline for Inline functions. It builds the answer head, and the body
// when the handler supplied a shared, pre-encoded one, along with what answered() needs to finish
// the request.
ServerCore::Outcome ServerCore::serve(const WireRequest& request, const QString& peer, const QString& source)
{
    QElapsedTimer timer;
    timer.start();
    WireAnswer answer;
    ServerSession session;
    // call.session points to this local session, which execute() fills from authorize() or
    // findSession(), or sets to null.
    BizCall call{request, answer, *this, &session, false, QByteArray(), 0, 0, source, 0};
    execute(request, call);
    answer.id = request.id;
    Outcome outcome;
    outcome.body = call.sharedBody;
    int rows = answer.table.rows.size();
    // A handler that used sharedAnswer() left the encoded body in call.sharedBody. Only a head
    // with its entry count and body size is encoded here, and the row count comes from the shared
    // answer.
    if (!outcome.body.isEmpty()) {
        outcome.head = vwire::encodeAnswerHead(request.id, call.sharedEntries, outcome.body.size());
        rows = call.sharedRows;
    } else {
        QString error;
        outcome.head = vwire::encodeAnswer(answer, &error);
        // An answer that cannot be encoded is replaced by a StoreFailure answer with the same id,
        // so the client still gets a reply to its request.
        if (outcome.head.isEmpty()) {
            vlog::output(3, kUnit, __LINE__,
                         QStringLiteral("answer to %1 lbm=%2 cannot be encoded: %3")
                             .arg(peer, request.lbm.left(32), error));
            WireAnswer refused;
            refused.id = request.id;
            refused.code = bizcode::StoreFailure;
            refused.msg = QStringLiteral("服务器应答无法编码");
            outcome.head = vwire::encodeAnswer(refused);
        }
    }
    // Globals stay out of the log: they carry the encoded password. Requests without a
    // session are summed up by their connection instead, so junk cannot flood the log.
    if (call.authenticated)
        vlog::output(0, kUnit, __LINE__,
                     QStringLiteral("%1 lbm=%2 user=%3 code=%4 rows=%5 %6ms")
                         .arg(peer, request.lbm.left(32),
                              request.globals.value(QStringLiteral("g_userid")).toString().left(32))
                         .arg(answer.code)
                         .arg(rows)
                         .arg(timer.elapsed()));
    outcome.lbm = request.lbm;
    outcome.code = answer.code;
    outcome.authenticated = call.authenticated;
    // Without a session, loggedInUser carries the user that a login call proved;
    // connectionLoggedIn() is reached through finished() with it.
    outcome.userId = call.session ? call.session->userId : call.loggedInUser;
    outcome.holdMs = call.holdMs;
    return outcome;
}

// Runs on this thread. It sends the head and then the body, and finished() then lets the
// connection take its next message.
void ServerCore::answered(QPointer<ServerConnection> connection, const Outcome& outcome)
{
    if (!connection)
        return;
    // Unauthenticated requests are counted for the connection's periodic log summary, apart from
    // the one excluded lbm.
    if (!outcome.authenticated && outcome.lbm != QLatin1String("600800"))
        connection->anonymousRequest(outcome.lbm, outcome.code);
    // A held answer is sent later by checkTimeouts() at notBefore, and finished() waits until
    // then, so the connection takes no new request meanwhile.
    if (outcome.holdMs > 0) {
        connection->hold(outcome.head, outcome.body, outcome.authenticated, outcome.userId,
                         vclock::nowMs() + outcome.holdMs);
        vlog::output(
            0, kUnit, __LINE__,
            QStringLiteral("answer to %1 held back %2 ms").arg(connection->peer()).arg(outcome.holdMs));
        return;
    }
    connection->send(outcome.head);
    if (!outcome.body.isEmpty())
        connection->send(outcome.body);
    connection->finished(outcome.authenticated, outcome.userId);
}

// Fills call.answer with an error when the function is unknown or its session check fails.
// Otherwise it sets call.authenticated and call.session and runs the handler.
void ServerCore::execute(const WireRequest& request, BizCall& call)
{
    WireAnswer* answer = &call.answer;
    const auto it = m_functions.constFind(request.lbm);
    if (it == m_functions.constEnd()) {
        answer->code = bizcode::UnknownFunction;
        answer->msg = QStringLiteral("不支持的业务功能[%1]").arg(request.lbm.left(32));
        return;
    }
    if (it->needsSession) {
        QString message;
        // authorize() copies the live session into *call.session, which still points to serve()'s
        // local one here.
        const int code = authorize(request.globals, call.session, &message);
        if (code != 0) {
            answer->code = code;
            answer->msg = message;
            return;
        }
        call.authenticated = true;
    } else if (findSession(request.globals.value(QStringLiteral("g_sessionid")).toString(), call.session)) {
        // A heartbeat with a valid session keeps that session alive.
        call.authenticated = true;
    } else {
        // A function that needs no session gets a null session, and its handler must cope with
        // that.
        call.session = nullptr;
    }
    it->handler(call);
}

// Returns 0 and fills *session, or returns a bizcode and a message. The session must exist and be
// unexpired, and the user named by the request must match it by code or by numeric id.
int ServerCore::authorize(const QVariantMap& globals, ServerSession* session, QString* message)
{
    const QString id = globals.value(QStringLiteral("g_sessionid")).toString();
    if (id.isEmpty()) {
        *message = QStringLiteral("请求未携带会话号，请先登录");
        return bizcode::NoSession;
    }
    ServerSession s;
    // findSession() also refreshes the session's lastSeenMs, so each authorized request keeps it
    // alive.
    if (!findSession(id, &s)) {
        *message = QStringLiteral("会话无效或已过期，请重新登录");
        return bizcode::BadSession;
    }
    // The user named by the request: g_userid, or the second item of the generic entry's generalparam.
    QString user = globals.value(QStringLiteral("g_userid")).toString();
    if (user.isEmpty())
        user = globals.value(QStringLiteral("generalparam")).toString().section(QLatin1Char('|'), 1, 1);
    if (user != s.userCode && user != QString::number(s.userId)) {
        *message = QStringLiteral("会话与用户不符，请重新登录");
        return bizcode::SessionUserMismatch;
    }
    *session = s;
    return 0;
}

// Checks the session, then every channel, before anything changes. One unknown channel rejects the
// whole request and leaves the connection's subscriptions as they were.
void ServerCore::subscribe(ServerConnection* connection, const WireSubscribe& request)
{
    WireAnswer answer;
    answer.id = request.id;
    ServerSession session;
    QString message;
    const int code = authorize(request.globals, &session, &message);
    if (code != 0) {
        answer.code = code;
        answer.msg = message;
    } else {
        for (const QString& channel : request.channels) {
            if (channel != vwire::channelMessages() && channel != vwire::channelQuotes()) {
                answer.code = bizcode::BadParameter;
                answer.msg = QStringLiteral("不支持的推送频道[%1]").arg(channel.left(16));
                break;
            }
        }
    }
    if (answer.code == 0) {
        // The connection's pushes follow this session: pushNow() skips the connection once the
        // session ends or expires.
        connection->setPushSession(session.id);
        for (const QString& channel : request.channels) {
            if (request.subscribe)
                connection->channels().insert(channel);
            else
                connection->channels().remove(channel);
        }
        answer.msg = request.subscribe ? QStringLiteral("订阅成功") : QStringLiteral("退订成功");
    }
    // The answer is sent before the snapshot push, so the client sees the subscription confirmed
    // first.
    connection->send(vwire::encodeAnswer(answer));
    // A new quote subscriber starts with the quotes its holdings and open orders are valued at.
    if (answer.code == 0 && request.subscribe && request.channels.contains(vwire::channelQuotes()) &&
        m_store) {
        const QVariantList quotes = MarketSimulator::quoteSnapshot(m_store->database(), session.userId);
        if (!quotes.isEmpty())
            connection->push(vwire::channelQuotes(),
                             vwire::encodePushBody(WirePush{vwire::channelQuotes(), quotes}));
    }
    // finished() reports authentication only on success, and it is always called so the connection
    // goes on to its next message.
    connection->finished(answer.code == 0, session.userId);
}

// A timeout of 0 turns expiry off. For example, 1800 s expires a session once more than 1,800,000
// ms have passed since it was last seen.
bool ServerCore::expired(const ServerSession& session, qint64 now) const
{
    return m_options.sessionTimeoutSecs > 0 &&
           now - session.lastSeenMs > qint64(m_options.sessionTimeoutSecs) * 1000;
}

ServerSession ServerCore::createSession(int userId, const QString& userCode, const QString& orgId,
                                        const QString& station)
{
    const qint64 now = vclock::nowMs();
    ServerSession s;
    s.id = newSessionId();
    s.userId = userId;
    s.userCode = userCode;
    s.orgId = orgId;
    s.station = station;
    s.lastSeenMs = now;
    QMutexLocker lock(&m_sessionMutex);
    // Expired sessions are purged only here, and in findSession() one at a time, so the map does
    // not grow with abandoned sessions.
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (expired(it.value(), now))
            it = m_sessions.erase(it);
        else
            ++it;
    }
    m_sessions.insert(s.id, s);
    return s;
}

bool ServerCore::findSession(const QString& id, ServerSession* out)
{
    if (id.isEmpty())
        return false;
    QMutexLocker lock(&m_sessionMutex);
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return false;
    const qint64 now = vclock::nowMs();
    if (expired(it.value(), now)) {
        m_sessions.erase(it);
        return false;
    }
    // Seeing a session slides its expiry forward, so each request made with it restarts the
    // timeout.
    it->lastSeenMs = now;
    *out = it.value();
    return true;
}

// A read-only check: unlike findSession(), it neither refreshes nor removes the session.
bool ServerCore::sessionValid(const QString& id) const
{
    QMutexLocker lock(&m_sessionMutex);
    const auto it = m_sessions.constFind(id);
    return it != m_sessions.constEnd() && !expired(it.value(), vclock::nowMs());
}

void ServerCore::endSession(const QString& id)
{
    QMutexLocker lock(&m_sessionMutex);
    m_sessions.remove(id);
}

int ServerCore::sessionCount() const
{
    QMutexLocker lock(&m_sessionMutex);
    return m_sessions.size();
}

int ServerCore::publish(const QVector<TradeEvent>& events)
{
    if (!m_store)
        return 0;
    // The users of each account are looked up once per call, however many of its events there are.
    QHash<int, QList<int>> users;
    int reached = 0;
    for (const TradeEvent& e : events) {
        auto it = users.find(e.acctid);
        if (it == users.end())
            it = users.insert(e.acctid, vstore::usersOfAccount(m_store->database(), e.acctid));
        const QVariantMap payload = vpush::row(e.cache, e.row);
        // reached counts deliveries. A user with several subscribed connections adds one for each,
        // and a call from another thread adds 0 (see push()).
        for (int user : qAsConst(it.value()))
            reached += push(vwire::channelMessages(), payload, user);
    }
    return reached;
}

QList<int> ServerCore::loggedInUsers() const
{
    const qint64 now = vclock::nowMs();
    QMutexLocker lock(&m_sessionMutex);
    QList<int> out;
    // A user with several sessions is listed once, and the list comes back sorted by id.
    for (const ServerSession& s : m_sessions) {
        if (!expired(s, now) && !out.contains(s.userId))
            out.append(s.userId);
    }
    std::sort(out.begin(), out.end());
    return out;
}

MarketSimulator* ServerCore::simulator() const
{
    return m_simulator;
}

ServerAdmin* ServerCore::admin() const
{
    return m_admin;
}

int ServerCore::push(const QString& channel, const QVariant& payload, int userId)
{
    // Connections live on this thread, so a call from a worker is queued to it and returns 0,
    // because the number reached is not known yet.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, channel, payload, userId]() { pushNow(channel, payload, userId); },
            Qt::QueuedConnection);
        return 0;
    }
    return pushNow(channel, payload, userId);
}

int ServerCore::pushNow(const QString& channel, const QVariant& payload, int userId)
{
    WirePush p;
    p.channel = channel;
    p.payload = payload;
    QByteArray body;
    int reached = 0;
    const qint64 now = vclock::nowMs();
    // The session mutex is held across the whole delivery, so sessions cannot change while targets
    // are chosen and pushed to.
    QMutexLocker lock(&m_sessionMutex);
    // A connection closed by push() leaves the list: walk a copy.
    QVector<ServerConnection*> targets;
    for (ServerConnection* c : qAsConst(m_connections)) {
        if (!c->channels().contains(channel))
            continue;
        const auto it = m_sessions.constFind(c->pushSession());
        // A connection whose bound session is gone or expired gets no pushes, even though it is
        // still subscribed.
        if (it == m_sessions.constEnd() || expired(it.value(), now))
            continue;
        // A userId of 0 or less sends to every subscriber of the channel.
        if (userId > 0 && it->userId != userId)
            continue;
        targets.append(c);
    }
    // What the server holds for subscribers that read slowly stays within one budget however many
    // they are: each may fall behind by its share (and never by less than kMinPushBacklog).
    const qint64 share = targets.isEmpty() ? 0 : kPushBacklogBudget / targets.size();
    // For example, 4 subscribers may each fall behind by 32 MiB. With 1000 subscribers the share,
    // 134217 bytes, is under the floor, so each gets 256 KiB.
    const qint64 pushBound = qMax(kMinPushBacklog, share);
    for (ServerConnection* c : qAsConst(targets)) {
        // The body is encoded once, and only when at least one target exists; every target then
        // gets the same bytes.
        if (body.isEmpty()) {
            QString error;
            body = vwire::encodePushBody(p, &error);
            if (body.isEmpty()) {
                vlog::output(3, kUnit, __LINE__,
                             QStringLiteral("push on %1 not sent: %2").arg(channel, error));
                return 0;
            }
        }
        if (c->push(channel, body, pushBound))
            ++reached;
    }
    return reached;
}

// Returns the cached body for key while its version matches. Otherwise it rebuilds it under
// m_sharedMutex, so concurrent callers wait for a single build and do not each build their own.
QByteArray ServerCore::sharedAnswer(const QString& key, qint64 version,
                                    const std::function<WireAnswer()>& build, int* entries, int* rows,
                                    WireAnswer* failed)
{
    QMutexLocker lock(&m_sharedMutex);
    SharedAnswer& shared = m_shared[key];
    if (shared.version != version || shared.body.isEmpty()) {
        // The entry is reset before the build, so a failed build leaves an empty body and the next
        // call tries again.
        shared = SharedAnswer();
        WireAnswer answer = build();
        // A failed build goes back to the caller through *failed and an empty result, and nothing
        // is cached.
        if (answer.code != 0) {
            *failed = answer;
            return QByteArray();
        }
        QString error;
        shared.body = vwire::encodeAnswerBody(answer, &shared.entries, &error);
        if (shared.body.isEmpty()) {
            failed->code = bizcode::StoreFailure;
            failed->msg = QStringLiteral("服务器应答无法编码");
            vlog::output(3, kUnit, __LINE__, QStringLiteral("shared answer %1: %2").arg(key, error));
            return QByteArray();
        }
        shared.rows = answer.table.rows.size();
        shared.version = version;
    }
    *entries = shared.entries;
    *rows = shared.rows;
    return shared.body;
}

bool ServerCore::unlockUser(const QString& userCode, QString* error)
{
    // The write mutex keeps the unlock apart from other writes to the store.
    QMutexLocker lock(&m_writeMutex);
    if (!m_store) {
        *error = QStringLiteral("the server is not running");
        return false;
    }
    if (!vlock::unlock(m_store->database(), userCode, error))
        return false;
    // Logged only after the store accepted the unlock.
    security(QStringLiteral("user %1 unlocked by the administrator").arg(userCode.left(32)));
    return true;
}
