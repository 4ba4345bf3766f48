#pragma once
#include "wire/wireframedecoder.h"

#include <QObject>
#include <QQueue>
#include <QSet>

class QTcpSocket;
class ServerCore;

// One client socket on the I/O thread: cuts its bytes into frames and hands the messages to the
// core one at a time, so answers leave in the order of the requests. Until the connection has
// proved a session its frames are small and it is served one frame at a time; it is not read
// while its unsent answers exceed a bound or enough requests wait. A frame that cannot be read
// gets an error answer, then the connection is closed.
class ServerConnection : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ServerConnection)
public:
    ServerConnection(QTcpSocket* socket, ServerCore* core);
    ~ServerConnection() override;

    // An answer (or part of one) to the message being handled.
    void send(const QByteArray& bytes);
    // A push; a subscriber that has stopped reading is dropped instead of buffered without end.
    void push(const QByteArray& frame);
    // The message handed over is answered; authenticated: it proved a valid session.
    void finished(bool authenticated);
    void close();
    QString peer() const;
    bool authenticated() const;
    // Closes the connection when one of its time-outs has passed (now from vclock).
    void checkTimeouts(qint64 now);

    // Session whose pushes this connection receives (bound by a subscription).
    QString pushSession() const;
    void setPushSession(const QString& sessionId);
    QSet<QString>& channels();

private:
    void readFrames();
    bool mayTakeFrame() const;
    void dispatch();
    void protocolError(const QString& reason, quint64 id);
    void dropped();

    QTcpSocket* m_socket;
    ServerCore* m_core;
    WireFrameDecoder m_decoder;
    QQueue<WireMessage> m_waiting;
    bool m_busy = false;
    bool m_authenticated = false;
    qint64 m_lastReceived = 0;
    qint64 m_connectedAt = 0;
    QString m_peer;
    QString m_pushSession;
    QSet<QString> m_channels;
    bool m_closing = false;
    bool m_dropped = false;
};
