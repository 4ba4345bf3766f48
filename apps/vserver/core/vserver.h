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
    // Creates the demo data when dataDir holds no store yet.
    bool initDemo = false;
    int securities = 50000;
    // Demo users' password; empty: VSERVER_DEMO_PASSWORD, else a generated one.
    QString demoPassword;
    // Both set: the server speaks TLS.
    QString tlsCertFile;
    QString tlsKeyFile;
    qint64 maxFrameSize = 0;           // 0: the wire default
    int sessionTimeoutSecs = 8 * 3600; // idle time after which a session expires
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

private:
    class Private;
    Private* d;
};
