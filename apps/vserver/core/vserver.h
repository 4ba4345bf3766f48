#pragma once
// The trading back-end: business functions over the wire protocol on an SQLite store.
// Runs on a thread of its own, so a test (or a client blocking in a synchronous call) can
// share a process with it.
#include <QString>
#include <QVariant>

struct VServerOptions
{
    QString dataDir;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0; // 0: any free port, see VServer::port()
    // False: no port is opened (administration of the store only); port() is then 0.
    bool listen = true;
    // Creates the demo data when dataDir holds no store yet.
    bool initDemo = false;
    int securities = 50000;
    // Holdings of the demo user's stock account, at least this many (0: the few hand-picked ones);
    // sized for load runs, limited by the securities there are.
    int positions = 0;
    // Demo users' password; empty: VSERVER_DEMO_PASSWORD, else a generated one.
    QString demoPassword;
    // Both set: the server speaks TLS.
    QString tlsCertFile;
    QString tlsKeyFile;
    // Without TLS the server listens on loopback addresses only, unless this is set.
    bool allowPlain = false;
    qint64 maxFrameSize = 0; // 0: the wire default
    // Until a connection has logged in (or shown a valid session) its frames are this small.
    qint64 preLoginMaxFrameSize = 64 * 1024;
    // Connections served at once; beyond it new ones wait in the listen backlog.
    int maxConnections = 1000;
    // Connections from one source address that have not logged in (nor shown a session); one more
    // gets an answer that says so and is closed. 0: no bound.
    int maxConnectionsPerSource = 250;
    // A connection that has not logged in this long after it was accepted is closed, whatever it
    // sends meanwhile. A connection that sends nothing for idleTimeoutSecs after login is closed
    // (push subscribers excepted: they live as long as their session), and a TLS handshake not done.
    int preLoginIdleSecs = 30;
    int idleTimeoutSecs = 900;
    int tlsHandshakeSecs = 10;
    // A connection whose unsent answers pass this is not read until they drain (backpressure).
    qint64 maxUnsentBytes = 4 * 1024 * 1024;
    // Worker threads for business functions (0: one per core, at least 2) and for key derivation
    // in logins and password changes (0: half the cores, at least 1).
    int workerThreads = 0;
    int keyThreads = 0;
    // Consecutive wrong passwords that lock a user (when the store's system parameter 3 does not
    // say), and how long the lock lasts (the admin command "unlock" lifts it earlier).
    // The lock is per source address and user code: a source that guessed wrong this often may not
    // try that user code again for lockoutMinutes; other sources may.
    int lockoutAttempts = 5;
    int lockoutMinutes = 30;
    // Wrong passwords from one source (any user, within an hour) hold back its failed logins'
    // answers: the second by loginDelayMs, each further one twice as long, up to loginDelayMaxMs.
    int loginDelayMs = 250;
    int loginDelayMaxMs = 8000;
    // Bytes of unfinished frames the connections of one logged-in user may hold together; a
    // connection that would pass it is refused and closed. 0: twice the largest frame.
    qint64 maxUserFrameBytes = 0;
    int sessionTimeoutSecs = 8 * 3600; // idle time after which a session expires
    // Simulated market: a timer on the server thread calls VServer::simulateTick() every interval
    // (0: no timer, ticks only on demand). The seed makes a run repeatable (0: a random one).
    bool simulate = false;
    int simulateIntervalMs = 1000;
    quint32 simulateSeed = 0;
    // Securities moved per tick besides the held ones and those with open orders.
    int simulateQuotes = 300;
};

class VServer
{
public:
    VServer();
    ~VServer();
    VServer(const VServer&) = delete;
    VServer& operator=(const VServer&) = delete;

    // Opens (or creates) the store and listens. False with errorString() on failure.
    bool start(const VServerOptions& options);
    void stop();
    bool isRunning() const;
    quint16 port() const;
    QString errorString() const;
    // The demo password when this start generated one (to be shown once), else empty.
    QString generatedDemoPassword() const;
    QString storePath() const;

    // Sends a payload to every connection subscribed to the channel whose session is valid;
    // userId > 0 limits it to that user's sessions. Returns the number of connections reached.
    int push(const QString& channel, const QVariant& payload, int userId = 0);
    int sessionCount() const;
    // Client connections being served (those waiting in the backlog beyond the cap not counted).
    int connectionCount() const;

    // One step of the simulated market (see marketsim.h), whatever VServerOptions::simulate says.
    // Returns the number of changes it pushed (quotes, orders, matches, holdings, cash).
    int simulateTick();

    // Administration while clients are connected; each change gets a new timestamp and pushes the
    // cache change message that makes connected clients refresh ("800501", "800513").
    // Security fields: market, stkcode (both required), stkname, stktype, closeprice, priceunit,
    // tradeunit, stopflag, convertunit, marginrate.
    bool upsertSecurity(const QVariantMap& fields, QString* error = nullptr);
    bool deleteSecurity(const QString& market, const QString& code, QString* error = nullptr);
    // Account fields: acctid (required), fundid, acctname, accttype, fundaccttype, status, cash.
    bool upsertAccount(const QVariantMap& fields, QString* error = nullptr);
    bool deleteAccount(int acctid, QString* error = nullptr);
    // One line of the admin language (see serveradmin.h); the reply text.
    QString adminCommand(const QString& line);

private:
    class Private;
    Private* d;
};
