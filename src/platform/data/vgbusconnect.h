#pragma once
#include "data/vconnection.h"

#include <QVector>
#include <memory>

// One server address a connection may use. The SSL text is a comma-separated list: field 1
// "YES" turns TLS on, field 2 names the CA file (PEM) the server's certificate must chain to;
// the peer is always verified. A relative CA path is looked up beside the executable first.
struct VDATA_EXPORT VConnectParam
{
    QString group;
    int protocol = 0;
    QString address;
    int port = 0;
    QString sendQueue;
    QString recvQueue;
    QString user;
    QString password;
    int connectTimeout = 5; // seconds
    int callTimeout = 120;  // seconds, for requests whose dataset has no time-out of its own
    int encryptMode = 0;
    int compressMode = 0;
    QString ssl;
    bool valid = true;

    bool usesTls() const;
    QString caFile() const;
};

// Connection to vserver over the wire protocol. The socket lives on an I/O thread owned by the
// connection. open() tries the valid parameters in order until one connects (fail-over).
// execute(): synchronous datasets block the caller until the answer or the time-out;
// asynchronous ones return once sent, and the answer is filled in, onAfterOpen and
// onAfterExecuted are emitted and the connection is marked idle on the I/O thread.
class VDATA_EXPORT VGbusConnect : public VConnection
{
    Q_OBJECT
    Q_DISABLE_COPY(VGbusConnect)
public:
    // errCode() values.
    enum Error {
        NoError = 0,
        NoParams = -1,
        ConnectFailed = -2,
        TlsFailed = -3,
        Timeout = -4,
        ProtocolError = -5,
        Closed = -6,
        Terminated = -7,
        WrongThread = -8,
    };

    explicit VGbusConnect(QObject* parent = nullptr);
    ~VGbusConnect() override;

    void addConnectParam(const VConnectParam& param);
    void clearConnectParams();
    QVector<VConnectParam> connectParams() const;
    void setDefaultGroup(const QString& group);
    QString defaultGroup() const;
    // Copies the parameter of the current (or last tried) server into *out; false before any open
    // and after clearConnectParams(). A copy: the I/O thread replaces it on every (re)connect.
    bool currentConnectParam(VConnectParam* out) const;

    // Proxy (vd::ProxyProtocol: 0 none, 1 HTTP, 2 SOCKS5), applied on the next connect.
    void setProxyProtocol(int protocol);
    void setProxyAddr(const QString& address);
    void setProxyPort(int port);
    void setProxyUser(const QString& user);
    void setProxyPwd(const QString& password);

    // Extra result values every answer may carry ("CODEEXT" integer, "DEBUGMSG" ...), typed here.
    void addResultDefine(const QString& name, int dataType);
    // The named extra value of the last answer; invalid when it had none.
    QVariant resultValue(const QString& name) const;

    // Largest answer frame accepted; bigger ones close the connection (default 64 MiB).
    void setMaxFrameSize(qint64 bytes);

    // Subscribes to (on) or leaves push channels with the caller's session globals; waits for
    // the server's answer (connecting first when needed). False with errMsg() on refusal.
    bool subscribe(const QStringList& channels, bool on, const VGlobalParams& globals);

    // What the user reads when the server at where ("host:port") cannot be reached: the socket
    // error (a QAbstractSocket::SocketError) in the user's words, e.g. "无法连接到交易服务器
    // 127.0.0.1:7001(连接被拒绝)". certificateRejected: a TLS handshake failed on the server's
    // certificate. The socket's own text goes to the log only.
    static QString connectErrorText(int socketError, const QString& where, bool certificateRejected = false);
    // The same for an established connection the server or the network dropped.
    static QString lostConnectionText(const QString& where);

    bool open(bool async = false) override;
    void close() override;
    bool execute(VDataset& dataset) override;
    void terminateAsynOperate(bool force) override;
    bool connected() const override;
    int status() const override;
    int errCode() const override;
    QString errMsg() const override;

signals:
    // A push of the server on a subscribed channel; emitted on the I/O thread.
    void onPush(const QString& channel, const QVariant& payload);
    // The server numbers its pushes per connection and channel; pushes it had to drop (a reader
    // too slow) leave a gap. Emitted on the I/O thread before the push that shows the gap: its
    // number (received) and the one that was due (expected). Whoever keeps pushed state refreshes it.
    void onPushGap(const QString& channel, quint64 expected, quint64 received);

private:
    class Private;
    std::unique_ptr<Private> const d;
};
