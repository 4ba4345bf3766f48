#pragma once
#include "connections/vsessionidentity.h"
#include "data/vdglobal.h"
#include "framework/vframeglobal.h"

#include <QHash>
#include <QObject>
#include <QVariant>
#include <QVector>
#include <memory>

template <typename T> class VSingleton;
class QMutex;
class VConnection;
class VDataset;
class VConnectionMgrPrivate;
struct SysConnectParam;
struct VConnectParam;

// One pooled connection and the two clocks the heartbeat reads (ms since the epoch).
struct ConnectionEntry
{
    VConnection* connection = nullptr;
    qint64 lastIdleChange = 0;
    qint64 lastHeartbeat = 0;
};

struct ConnectionSettings
{
    int heartTimes = 15;     // seconds
    int retentionTimes = 30; // seconds
    int minConnectionCount = 2;
    int maxConnectionCount = 20;
    int stationAddrFormat = 0;
};

// The pool of connections to the trading back-end and the one way requests are executed.
class VFRAME_EXPORT VConnectionMgr : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VConnectionMgr)
    friend class VSingleton<VConnectionMgr>;

public:
    static VConnectionMgr* createConnMgr(QObject* parent);
    static VConnectionMgr* instance();
    static void freeConnMgr();

    void initConnections();
    VConnection* createConnection(bool trackIdle);
    VConnection* getIdleConnection(vd::ConnectionType type, VConnection* preferred);
    bool connectServer(bool async, bool showMessages, QObject* receiver, const char* slot);
    void closeConnections();
    void freeConnections();
    void netConfigChanged();
    QString connectGroup() const;
    // Who the requests go out for, as the session handed it; an empty record stamps no user,
    // password or session. Safe from any thread.
    void setIdentity(const VSessionIdentity& identity);
    void clearIdentity();
    VSessionIdentity identity() const;
    void startHeart();
    void stopHeart();
    bool isHeartRunning() const;

    bool execBiz(VDataset& dataset, bool showError, bool showBusy, vd::ConnectionType type);
    // With requireOpen false the rows are traced before the dataset is marked open (answer hook).
    void outputDataset(VDataset* dataset, const QString& name, int maxRows, bool requireOpen = true);
    void outputDatasetParam(VDataset* dataset, const QString& name);
    void outputDatasetData(VDataset* dataset, int maxRows, int maxTextWidth, int otherWidth);

    // What the pool runs with (read from the configuration by initConnections).
    ConnectionSettings settings() const;
    QList<SysConnectParam> serverParams() const;
    QHash<QString, QVariant> proxySettings() const;
    int connectionCount() const;
    QVector<ConnectionEntry*> entries() const; // tests and diagnostics; guarded by poolMutex()
    QMutex* poolMutex() const;

    // The thirteen global request parameters (or generalparam in memory trade mode), from the
    // identity record.
    void fillGlobalParams(VDataset* dataset, VGlobalParams& params) const;

    // A request's failure as the user reads it: without the "执行业务[number]失败:" that the
    // failure boxes put before the server's reason.
    static QString userMessage(const QString& text);

    // True when a connection made with p would cross the network unencrypted: no TLS, and an address
    // that is not this machine's loopback (a name other than localhost counts as the network).
    static bool unencryptedToNetwork(const VConnectParam& p);
    // The server address when the last connection made crossed the network unencrypted, else
    // empty (what a window opened after login shows; later ones come as onUnencryptedConnection).
    QString unencryptedConnection() const;

    // Answer codes with which the server says it does not know the session a request carried.
    static bool isSessionRefusal(int code);

signals:
    void onConnectStatusChanged(int kind, int status, const QString& address);
    // A connection to the server was made without encryption over the network (after the
    // onConnectStatusChanged that tells it is connected): whoever watches the network sees the
    // session of every request.
    void onUnencryptedConnection(const QString& address);
    // A request was refused for its session (see isSessionRefusal); emitted on the thread
    // that received the answer.
    void onSessionRefused(int code, const QString& message);
    // A heartbeat failed: the server may be gone or may no longer know the session.
    void onHeartbeatFailed(int code, const QString& message);

public slots:
    void doConnectionIdleStateChanged(bool idle);
    void doConnectionBeforeExecute(VDataset* dataset, VGlobalParams& params);
    void doConnectionStatusChanged();
    void doConnectionAtferConnected();
    void heartThreadFinished();

private:
    explicit VConnectionMgr(QObject* parent);
    ~VConnectionMgr() override;
    void readConnectConfig();
    // Traces an answer on the thread that filled it, before its requester may touch it again.
    void traceAnswer(VConnection* connection, VDataset* dataset);

    std::unique_ptr<VConnectionMgrPrivate> const d;
};
