#pragma once
#include "wireframedecoder.h"

#include <QObject>
#include <QSet>

class QTcpSocket;
class ServerCore;

// One client socket: cuts its bytes into frames, hands requests to the core, writes answers.
// A malformed or oversized frame closes it.
class ServerConnection : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ServerConnection)
public:
    ServerConnection(QTcpSocket* socket, ServerCore* core, qint64 maxFrameSize);
    ~ServerConnection() override;

    void send(const QByteArray& frame);
    void close();
    QString peer() const;

    // Session whose pushes this connection receives (bound by a subscription).
    QString pushSession() const;
    void setPushSession(const QString& sessionId);
    QSet<QString>& channels();

private:
    void readFrames();
    void dropped();

    QTcpSocket* m_socket;
    ServerCore* m_core;
    WireFrameDecoder m_decoder;
    QString m_peer;
    QString m_pushSession;
    QSet<QString> m_channels;
    bool m_closing = false;
    bool m_dropped = false;
};
