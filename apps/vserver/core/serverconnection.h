#pragma once
#include "wire/wireframedecoder.h"

#include <QHash>
#include <QObject>
#include <QQueue>
#include <QSet>

class QTcpSocket;
class ServerCore;

// One client socket on the I/O thread: cuts its bytes into frames and hands the messages to the
// core one at a time, so answers leave in the order of the requests. Until the connection has
// proved a session its frames are small and it is served one frame at a time; it is not read
// while its unsent answers exceed a bound or enough requests wait. A frame that cannot be read
// gets an error answer, then the connection is closed. Once logged in, the bytes of its
// unfinished frame count against its user's budget (ServerCore::chargeFrameBytes).
class ServerConnection : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ServerConnection)
public:
    ServerConnection(QTcpSocket* socket, ServerCore* core);
    ~ServerConnection() override;

    // Starts reading requests (a connection refused at once never does).
    void start();

    // An answer (or part of one) to the message being handled.
    void send(const QByteArray& bytes);
    // A push on a channel (its body from vwire::encodePushBody), numbered for this connection. A
    // subscriber whose unsent bytes pass pushBound (at most VServerOptions::maxUnsentBytes; 0: that)
    // misses it: the number is used all the same, so the client sees the gap and refreshes. One
    // that reads nothing for much longer is closed. False when the push was not sent.
    bool push(const QString& channel, const QByteArray& body, qint64 pushBound = 0);
    // Pushes this connection missed so far.
    quint64 droppedPushes() const;
    // The message handed over is answered; authenticated: it proved a valid session of userId.
    void finished(bool authenticated, int userId = 0);
    // The answer to the message handed over, sent at notBefore (vclock ms) and then finished().
    void hold(const QByteArray& head, const QByteArray& body, bool authenticated, int userId,
              qint64 notBefore);
    // A request answered without a session; counted and summed up in the log once per interval.
    void anonymousRequest(const QString& lbm, int code);
    // Refuses the connection with an answer (code 1006) that says why, and closes it.
    void refuse(const QString& message, quint64 id = 0);
    void close();
    QString peer() const;
    // The peer's address without the port.
    QString source() const;
    bool authenticated() const;
    // Closes the connection when one of its time-outs has passed, sends a held answer whose time
    // has come (now from vclock).
    void checkTimeouts(qint64 now);

    // Session whose pushes this connection receives (bound by a subscription).
    QString pushSession() const;
    void setPushSession(const QString& sessionId);
    QSet<QString>& channels();

private:
    struct Held
    {
        QByteArray head;
        QByteArray body;
        bool authenticated = false;
        int userId = 0;
        qint64 notBefore = 0;
    };

    void readFrames();
    // Queues bytes behind what is queued already; pump() hands them to the socket.
    void write(const QByteArray& bytes);
    void pump();
    // Bytes given to send() or push() that the kernel has not taken yet.
    qint64 unsentBytes() const;
    bool mayTakeFrame() const;
    void dispatch();
    void protocolError(const QString& reason, quint64 id);
    void answerAndClose(const WireAnswer& answer);
    void dropped();
    // Tells the core how many bytes of an unfinished frame this connection holds; false when its
    // user's budget refused them (the connection is then refused).
    bool chargeFrameBytes();
    void releaseHeld(qint64 now);
    void summarizeAnonymous();

    QTcpSocket* m_socket;
    ServerCore* m_core;
    WireFrameDecoder m_decoder;
    QQueue<WireMessage> m_waiting;
    // Answers and pushes not yet handed to the socket, the first one from m_outgoingOffset on.
    QQueue<QByteArray> m_outgoing;
    qint64 m_outgoingOffset = 0;
    qint64 m_outgoingBytes = 0;
    bool m_closeWhenSent = false;
    bool m_busy = false;
    bool m_dispatching = false;
    bool m_authenticated = false;
    int m_userId = 0;
    qint64 m_chargedBytes = 0;
    qint64 m_lastReceived = 0;
    qint64 m_connectedAt = 0;
    QString m_peer;
    QString m_source;
    QString m_pushSession;
    QSet<QString> m_channels;
    // The last number given to a push on each channel (see push()).
    QHash<QString, quint64> m_pushSeq;
    quint64 m_droppedPushes = 0;
    bool m_closing = false;
    qint64 m_closingSince = 0;
    bool m_dropped = false;
    Held m_held;
    bool m_holding = false;
    // Requests without a session in the current interval.
    int m_anonymous = 0;
    int m_anonymousFailed = 0;
    qint64 m_anonymousSince = 0;
    QString m_anonymousLast;
};
