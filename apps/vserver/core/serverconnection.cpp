#include "serverconnection.h"

#include "servercore.h"
#include "voutput.h"

#include <QHostAddress>
#include <QTcpSocket>

ServerConnection::ServerConnection(QTcpSocket* socket, ServerCore* core, qint64 maxFrameSize)
    : QObject(core), m_socket(socket), m_core(core), m_decoder(maxFrameSize)
{
    m_socket->setParent(this);
    m_peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    connect(m_socket, &QTcpSocket::readyRead, this, &ServerConnection::readFrames);
    connect(m_socket, &QTcpSocket::disconnected, this, &ServerConnection::dropped);
    if (m_socket->bytesAvailable() > 0)
        readFrames();
}

ServerConnection::~ServerConnection() = default;

QString ServerConnection::peer() const
{
    return m_peer;
}

QString ServerConnection::pushSession() const
{
    return m_pushSession;
}

void ServerConnection::setPushSession(const QString& sessionId)
{
    m_pushSession = sessionId;
}

QSet<QString>& ServerConnection::channels()
{
    return m_channels;
}

void ServerConnection::send(const QByteArray& frame)
{
    if (!m_closing && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(frame);
}

void ServerConnection::close()
{
    if (m_closing)
        return;
    m_closing = true;
    m_socket->disconnectFromHost();
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        dropped();
}

void ServerConnection::readFrames()
{
    if (m_closing)
        return;
    m_decoder.append(m_socket->readAll());
    for (;;) {
        WireMessage message;
        const WireFrameDecoder::Status status = m_decoder.nextMessage(&message);
        if (status == WireFrameDecoder::NeedMore)
            return;
        if (status == WireFrameDecoder::Error) {
            vlog::output(3, QStringLiteral("serverconnection"), __LINE__,
                         QStringLiteral("closing connection %1: %2").arg(m_peer, m_decoder.errorString()));
            m_socket->abort();
            dropped();
            return;
        }
        m_core->handle(this, message);
        if (m_closing)
            return;
    }
}

void ServerConnection::dropped()
{
    if (m_dropped)
        return;
    m_dropped = true;
    if (m_decoder.bufferedBytes() > 0 && m_decoder.finish() == WireFrameDecoder::Error)
        vlog::output(2, QStringLiteral("serverconnection"), __LINE__,
                     QStringLiteral("connection %1 ended: %2").arg(m_peer, m_decoder.errorString()));
    m_closing = true;
    disconnect(m_socket, nullptr, this, nullptr);
    m_core->connectionClosed(this);
}
