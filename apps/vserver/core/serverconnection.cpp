#include "serverconnection.h"

#include "bizcall.h"
#include "data/vclock.h"
#include "log/voutput.h"
#include "servercore.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>

namespace {

const QString kUnit = QStringLiteral("serverconnection");

// Requests decoded ahead of the one being handled.
constexpr int kMaxWaiting = 8;
// Bytes taken from the socket at a time; the socket's own buffer is bounded as well, so a client
// that sends faster than it is served meets TCP's flow control.
constexpr qint64 kReadChunk = 256 * 1024;
// What a logged-in request may decode to.
constexpr qint64 kMaxDecodedRequest = 128LL * 1024 * 1024;
constexpr qint64 kMaxDecodedPreLogin = 1024 * 1024;

vwire::DecodeOptions requestOptions(qint64 maxDecoded)
{
    vwire::DecodeOptions o;
    o.kinds = vwire::kindBit(WireMessage::Request) | vwire::kindBit(WireMessage::Subscribe);
    o.maxDecodedBytes = maxDecoded;
    return o;
}

} // namespace

ServerConnection::ServerConnection(QTcpSocket* socket, ServerCore* core)
    : QObject(core), m_socket(socket), m_core(core), m_decoder(core->options().preLoginMaxFrameSize)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadChunk);
    m_decoder.setDecodeOptions(requestOptions(kMaxDecodedPreLogin));
    m_peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    m_connectedAt = m_lastReceived = vclock::nowMs();
    connect(m_socket, &QTcpSocket::readyRead, this, &ServerConnection::readFrames);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ServerConnection::readFrames);
    connect(m_socket, &QTcpSocket::disconnected, this, &ServerConnection::dropped);
    if (m_socket->bytesAvailable() > 0)
        readFrames();
}

ServerConnection::~ServerConnection() = default;

QString ServerConnection::peer() const
{
    return m_peer;
}

bool ServerConnection::authenticated() const
{
    return m_authenticated;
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

void ServerConnection::send(const QByteArray& bytes)
{
    if (!m_closing && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(bytes);
}

void ServerConnection::push(const QByteArray& frame)
{
    if (m_closing)
        return;
    const qint64 bound = qMax<qint64>(m_core->options().maxUnsentBytes * 16, 64LL * 1024 * 1024);
    if (m_socket->bytesToWrite() > bound) {
        vlog::output(2, kUnit, __LINE__,
                     QStringLiteral("closing connection %1: %2 bytes of pushes unread")
                         .arg(m_peer)
                         .arg(m_socket->bytesToWrite()));
        m_socket->abort();
        dropped();
        return;
    }
    send(frame);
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

bool ServerConnection::mayTakeFrame() const
{
    if (m_closing)
        return false;
    // Before a session is shown, one frame at a time: the next may only be as large as login allows.
    if (!m_authenticated && (m_busy || !m_waiting.isEmpty()))
        return false;
    if (m_waiting.size() >= kMaxWaiting)
        return false;
    return m_socket->bytesToWrite() <= m_core->options().maxUnsentBytes;
}

void ServerConnection::readFrames()
{
    while (mayTakeFrame()) {
        WireMessage message;
        const WireFrameDecoder::Status status = m_decoder.nextMessage(&message);
        if (status == WireFrameDecoder::NeedMore) {
            if (m_socket->bytesAvailable() <= 0)
                return;
            m_decoder.append(m_socket->read(qMin(m_socket->bytesAvailable(), kReadChunk)));
            m_lastReceived = vclock::nowMs();
            continue;
        }
        if (status == WireFrameDecoder::Error) {
            protocolError(m_decoder.errorString(), m_decoder.errorId());
            return;
        }
        m_waiting.enqueue(std::move(message));
        dispatch();
    }
}

void ServerConnection::dispatch()
{
    if (m_busy || m_waiting.isEmpty() || m_closing)
        return;
    m_busy = true;
    m_core->handle(this, m_waiting.dequeue());
}

void ServerConnection::finished(bool authenticated)
{
    if (authenticated && !m_authenticated) {
        m_authenticated = true;
        m_decoder.setMaxFrameSize(m_core->options().maxFrameSize);
        m_decoder.setDecodeOptions(requestOptions(kMaxDecodedRequest));
    }
    m_busy = false;
    dispatch();
    readFrames();
}

void ServerConnection::protocolError(const QString& reason, quint64 id)
{
    vlog::output(3, kUnit, __LINE__, QStringLiteral("closing connection %1: %2").arg(m_peer, reason));
    // The peer learns why before the connection goes; answers already queued leave first.
    WireAnswer answer;
    answer.id = id;
    answer.code = bizcode::ProtocolError;
    answer.msg = QStringLiteral("请求格式错误：%1").arg(reason.left(200));
    send(vwire::encodeAnswer(answer));
    m_waiting.clear();
    close();
}

void ServerConnection::checkTimeouts(qint64 now)
{
    if (m_closing)
        return;
    const VServerOptions& o = m_core->options();
    QString reason;
    auto* ssl = qobject_cast<QSslSocket*>(m_socket);
    if (ssl && !ssl->isEncrypted() && o.tlsHandshakeSecs > 0 &&
        now - m_connectedAt > o.tlsHandshakeSecs * 1000LL)
        reason = QStringLiteral("TLS handshake not done in %1 s").arg(o.tlsHandshakeSecs);
    else if (!m_authenticated && o.preLoginIdleSecs > 0 && !m_busy &&
             now - m_lastReceived > o.preLoginIdleSecs * 1000LL)
        reason = QStringLiteral("no login in %1 s").arg(o.preLoginIdleSecs);
    else if (!m_pushSession.isEmpty() && !m_channels.isEmpty()) {
        // A subscriber waits for pushes by design: it lives as long as its session.
        if (!m_core->sessionValid(m_pushSession))
            reason = QStringLiteral("its session ended");
    } else if (m_authenticated && o.idleTimeoutSecs > 0 && !m_busy &&
               now - m_lastReceived > o.idleTimeoutSecs * 1000LL) {
        reason = QStringLiteral("idle for %1 s").arg(o.idleTimeoutSecs);
    }
    if (reason.isEmpty())
        return;
    vlog::output(1, kUnit, __LINE__, QStringLiteral("closing connection %1: %2").arg(m_peer, reason));
    m_socket->abort();
    dropped();
}

void ServerConnection::dropped()
{
    if (m_dropped)
        return;
    m_dropped = true;
    if (m_decoder.bufferedBytes() > 0 && m_decoder.finish() == WireFrameDecoder::Error)
        vlog::output(2, kUnit, __LINE__,
                     QStringLiteral("connection %1 ended: %2").arg(m_peer, m_decoder.errorString()));
    m_closing = true;
    m_waiting.clear();
    disconnect(m_socket, nullptr, this, nullptr);
    m_core->connectionClosed(this);
}
