#pragma once
#include "bizcall.h"
#include "securitylog.h"
#include "serversession.h"
#include "serverworkers.h"
#include "vserver.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QSqlDatabase>

class MarketSimulator;
class QHostAddress;
class QLockFile;
class QTimer;
class ServerAdmin;
class ServerConnection;
class ServerListener;
class ServerStore;
struct TradeEvent;

// The server proper. The listener, the connections, pushes, the simulator and the admin path live
// on the server thread (the I/O thread); business functions run on ServerWorkers. Sessions, the
// shared answers and the store's writer are guarded, so functions may use them from any thread.
class ServerCore : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ServerCore)
public:
    explicit ServerCore(const VServerOptions& options, QObject* parent = nullptr);
    ~ServerCore() override;

    bool start(QString* error);
    void stop();
    quint16 port() const;
    QString generatedPassword() const;
    QString storePath() const;
    const VServerOptions& options() const;
    // The calling thread's connection to the store.
    QSqlDatabase database() const;
    // Held by whoever writes the store, so that writers never meet inside SQLite.
    QRecursiveMutex* writeMutex();

    // needsSession: the request must carry a valid session of its user (all but login and heartbeat).
    // lane: where it runs; functions that derive keys from passwords have a lane of their own, and
    // small read-only ones run on the I/O thread (ServerWorkers::Inline).
    void registerFunction(const QString& lbm, BizHandler handler, bool needsSession = true,
                          ServerWorkers::Lane lane = ServerWorkers::General);
    // Runs a registered function for a call already checked (the generic entry uses it).
    bool runFunction(const QString& lbm, BizCall& call);

    // I/O thread: a connection hands over its next message when its previous one is answered. An
    // inline function and a subscription are answered before this returns.
    void handle(ServerConnection* connection, const WireMessage& message);
    void connectionClosed(ServerConnection* connection);
    // A connection proved a session: it no longer counts against its source's bound.
    void connectionLoggedIn(ServerConnection* connection);
    int connectionCount() const;
    // A peer's address as wrong passwords and connections are counted by (IPv4 mapped into IPv6
    // as plain IPv4).
    static QString sourceOf(const QHostAddress& address);
    // I/O thread: bytes of unfinished frames a connection of the user holds more (or, negative,
    // less); false, and nothing counted, when more would pass the user's budget.
    bool chargeFrameBytes(int userId, qint64 delta);
    qint64 userFrameBudget() const;

    // Security events (see securitylog.h); key: limited per key and interval, such as a source.
    void security(const QString& text, const QString& key = QString());
    SecurityLog* securityLog();

    // Sessions, from any thread.
    ServerSession createSession(int userId, const QString& userCode, const QString& orgId,
                                const QString& station);
    // Copies the valid session with this id into out (and touches it); false when there is none.
    bool findSession(const QString& id, ServerSession* out);
    bool sessionValid(const QString& id) const;
    void endSession(const QString& id);
    int sessionCount() const;
    // Users with a valid session, ascending.
    QList<int> loggedInUsers() const;

    // Sends a payload to every connection subscribed to the channel whose session is valid. From
    // another thread it is queued to the I/O thread (after what that thread already queued) and 0
    // is returned; on the I/O thread it returns the number of connections reached.
    int push(const QString& channel, const QVariant& payload, int userId);
    // Pushes each event's row on "msg" to the users with rights to its account, in order.
    int publish(const QVector<TradeEvent>& events);

    // The body of an answer that many callers share (the full security master): built by build()
    // once per version and encoded once; concurrent callers wait for the one build. Empty when
    // build() answered a failure (it is then in *failed).
    QByteArray sharedAnswer(const QString& key, qint64 version, const std::function<WireAnswer()>& build,
                            int* entries, int* rows, WireAnswer* failed);

    // Lock-out after consecutive wrong passwords; lifted after VServerOptions::lockoutMinutes or here.
    bool unlockUser(const QString& userCode, QString* error);

    MarketSimulator* simulator() const;
    ServerAdmin* admin() const;

private:
    struct Function
    {
        BizHandler handler;
        bool needsSession = true;
        ServerWorkers::Lane lane = ServerWorkers::General;
    };
    struct SharedAnswer
    {
        qint64 version = -1;
        QByteArray body;
        int entries = 0;
        int rows = 0;
    };

    void execute(const WireRequest& request, BizCall& call);
    struct Outcome
    {
        QByteArray head;
        QByteArray body;
        QString lbm;
        int code = 0;
        bool authenticated = false;
        int userId = 0;
        qint64 holdMs = 0;
    };
    // Runs a request on the calling thread and encodes its answer.
    Outcome serve(const WireRequest& request, const QString& peer, const QString& source);
    void answered(QPointer<ServerConnection> connection, const Outcome& outcome);
    // Checks the session globals of a request; 0 or an answer code with its message.
    int authorize(const QVariantMap& globals, ServerSession* session, QString* message);
    void subscribe(ServerConnection* connection, const WireSubscribe& request);
    bool expired(const ServerSession& session, qint64 now) const;
    void acceptConnections();
    void sweep();
    int pushNow(const QString& channel, const QVariant& payload, int userId);

    VServerOptions m_options;
    ServerStore* m_store = nullptr;
    ServerListener* m_listener = nullptr;
    ServerWorkers* m_workers = nullptr;
    QTimer* m_sweeper = nullptr;
    QList<ServerConnection*> m_connections;
    // Connections per source that have not logged in yet.
    QHash<QString, int> m_preLogin;
    QHash<ServerConnection*, QString> m_preLoginOf;
    // Bytes of unfinished frames per logged-in user.
    QHash<int, qint64> m_userFrameBytes;
    SecurityLog m_security;
    QLockFile* m_lock = nullptr;
    QHash<QString, Function> m_functions; // filled before start, read-only after
    mutable QMutex m_sessionMutex;
    QHash<QString, ServerSession> m_sessions;
    QMutex m_sharedMutex;
    QHash<QString, SharedAnswer> m_shared;
    QRecursiveMutex m_writeMutex;
    QString m_generatedPassword;
    MarketSimulator* m_simulator = nullptr;
    ServerAdmin* m_admin = nullptr;
};
