#pragma once
#include "bizcall.h"
#include "serversession.h"
#include "vserver.h"

#include <QHash>
#include <QObject>
#include <QSqlDatabase>

class MarketSimulator;
class ServerAdmin;
class ServerConnection;
class ServerListener;
class ServerStore;
struct TradeEvent;

// The server proper, living on the server thread: listener, connections, sessions, business
// functions by lbm, and the store.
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
    QSqlDatabase database() const;

    // needsSession: the request must carry a valid session of its user (all but login and heartbeat).
    void registerFunction(const QString& lbm, BizHandler handler, bool needsSession = true);
    // Runs a registered function for a call already checked (the generic entry uses it).
    bool runFunction(const QString& lbm, BizCall& call);

    void handle(ServerConnection* connection, const WireMessage& message);
    void connectionClosed(ServerConnection* connection);

    ServerSession createSession(int userId, const QString& userCode, const QString& orgId,
                                const QString& station);
    // The valid session with this id (touched), or null.
    ServerSession* findSession(const QString& id);
    void endSession(const QString& id);
    int sessionCount() const;

    int push(const QString& channel, const QVariant& payload, int userId);
    // Pushes each event's row on "msg" to the users with rights to its account, in order.
    int publish(const QVector<TradeEvent>& events);
    // Users with a valid session, ascending.
    QList<int> loggedInUsers() const;

    MarketSimulator* simulator() const;
    ServerAdmin* admin() const;

private:
    struct Function
    {
        BizHandler handler;
        bool needsSession = true;
    };

    void execute(ServerConnection* connection, const WireRequest& request, WireAnswer* answer);
    // Checks the session globals of a request; 0 or an answer code with its message.
    int authorize(const QVariantMap& globals, ServerSession** session, QString* message);
    void subscribe(ServerConnection* connection, const WireSubscribe& request);
    bool expired(const ServerSession& session, qint64 now) const;
    void acceptConnections();

    VServerOptions m_options;
    ServerStore* m_store = nullptr;
    ServerListener* m_listener = nullptr;
    QList<ServerConnection*> m_connections;
    QHash<QString, Function> m_functions;
    QHash<QString, ServerSession> m_sessions;
    QString m_generatedPassword;
    MarketSimulator* m_simulator = nullptr;
    ServerAdmin* m_admin = nullptr;
};
