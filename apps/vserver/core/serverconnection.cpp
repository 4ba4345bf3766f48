#include "serverconnection.h"

#include "bizcall.h"
#include "data/vclock.h"
#include "log/voutput.h"
#include "securitylog.h"
#include "servercore.h"
#include "wire/wirecodec.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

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
// Requests without a session are summed up in the log once per this interval.
constexpr qint64 kAnonymousIntervalMs = 60 * 1000;
// What a connection hands its socket at a time; the rest of a long answer or push waits, shared,
// until the peer has read that much.
constexpr qint64 kOutgoingChunk = 64 * 1024;
// A connection being closed gracefully that has not gone after this long is cut.
constexpr qint64 kClosingMs = 10 * 1000;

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
    m_source = ServerCore::sourceOf(socket->peerAddress());
    m_peer = QStringLiteral("%1:%2").arg(m_source).arg(socket->peerPort());
    m_connectedAt = m_lastReceived = vclock::nowMs();
    connect(m_socket, &QTcpSocket::disconnected, this, &ServerConnection::dropped);
}

void ServerConnection::start()
{
    connect(m_socket, &QTcpSocket::readyRead, this, &ServerConnection::readFrames);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ServerConnection::pump);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ServerConnection::readFrames);
    if (m_socket->bytesAvailable() > 0)
        readFrames();
}

ServerConnection::~ServerConnection() = default;

QString ServerConnection::peer() const
{
    return m_peer;
}

QString ServerConnection::source() const
{
    return m_source;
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
        write(bytes);
}

void ServerConnection::write(const QByteArray& bytes)
{
    if (m_outgoing.isEmpty() && m_socket->bytesToWrite() + bytes.size() <= kOutgoingChunk) {
        m_socket->write(bytes);
        return;
    }
    // Kept as it is (a shared answer or push body is not copied per connection) and handed to the
    // socket a piece at a time as the peer reads.
    m_outgoing.enqueue(bytes);
    m_outgoingBytes += bytes.size();
    pump();
}

void ServerConnection::pump()
{
    while (!m_outgoing.isEmpty() && m_socket->bytesToWrite() < kOutgoingChunk &&
           m_socket->state() == QAbstractSocket::ConnectedState) {
        const QByteArray& front = m_outgoing.head();
        const qint64 n = qMin<qint64>(front.size() - m_outgoingOffset, kOutgoingChunk);
        m_socket->write(front.constData() + m_outgoingOffset, n);
        m_outgoingOffset += n;
        m_outgoingBytes -= n;
        if (m_outgoingOffset == front.size()) {
            m_outgoing.dequeue();
            m_outgoingOffset = 0;
        }
        // Into the kernel's buffer as far as it takes: the loop goes on while it does.
        if (!m_socket->flush())
            break;
    }
    if (m_outgoing.isEmpty() && m_closeWhenSent) {
        m_closeWhenSent = false;
        m_socket->disconnectFromHost();
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            dropped();
    }
}

qint64 ServerConnection::unsentBytes() const
{
    return m_socket->bytesToWrite() + m_outgoingBytes;
}

bool ServerConnection::push(const QString& channel, const QByteArray& body, qint64 pushBound)
{
    if (m_closing)
        return false;
    const qint64 unsent = unsentBytes();
    const qint64 bound = qMax<qint64>(m_core->options().maxUnsentBytes * 16, 64LL * 1024 * 1024);
    if (unsent > bound) {
        vlog::output(2, kUnit, __LINE__,
                     QStringLiteral("closing connection %1: %2 bytes unread").arg(m_peer).arg(unsent));
        m_socket->abort();
        dropped();
        return false;
    }
    const quint64 seq = ++m_pushSeq[channel];
    const qint64 pushLimit =
        pushBound > 0 ? qMin(pushBound, m_core->options().maxUnsentBytes) : m_core->options().maxUnsentBytes;
    if (unsent > pushLimit) {
        // Buffering on for a reader this far behind only makes it later; it learns from the gap.
        if (m_droppedPushes++ % 1000 == 0)
            vlog::output(
                1, kUnit, __LINE__,
                QStringLiteral("connection %1 reads too slowly: push %2 on \"%3\" dropped (%4 so far)")
                    .arg(m_peer)
                    .arg(seq)
                    .arg(channel.left(16))
                    .arg(m_droppedPushes));
        return false;
    }
    send(vwire::encodePushHead(seq, body.size()));
    send(body);
    // Into the kernel's buffer now: what this process holds for the reader is only what does not fit.
    m_socket->flush();
    return true;
}

quint64 ServerConnection::droppedPushes() const
{
    return m_droppedPushes;
}

void ServerConnection::close()
{
    if (m_closing)
        return;
    m_closing = true;
    m_closingSince = vclock::nowMs();
    if (!m_outgoing.isEmpty()) {
        // What is queued still goes out (a last answer among it); pump() closes after it.
        m_closeWhenSent = true;
        return;
    }
    m_socket->disconnectFromHost();
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        dropped();
}

bool ServerConnection::mayTakeFrame() const
{
    if (m_closing)
        return false;
    const int preLoginSecs = m_core->options().preLoginIdleSecs;
    if (!m_authenticated && preLoginSecs > 0 && vclock::nowMs() - m_connectedAt > preLoginSecs * 1000LL)
        return false;
    // Before a session is shown, one frame at a time: the next may only be as large as login allows.
    if (!m_authenticated && (m_busy || !m_waiting.isEmpty()))
        return false;
    if (m_waiting.size() >= kMaxWaiting)
        return false;
    return unsentBytes() <= m_core->options().maxUnsentBytes;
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
            if (!chargeFrameBytes())
                return;
            continue;
        }
        if (status == WireFrameDecoder::Error) {
            protocolError(m_decoder.errorString(), m_decoder.errorId());
            return;
        }
        chargeFrameBytes();
        m_waiting.enqueue(std::move(message));
        dispatch();
    }
}

void ServerConnection::dispatch()
{
    // A message the core answers at once (an inline function, a subscription) calls finished()
    // from inside handle(): the loop here takes the next one instead of a nested call, so a
    // client that sends many small requests back to back does not deepen the stack.
    if (m_dispatching)
        return;
    m_dispatching = true;
    while (!m_busy && !m_waiting.isEmpty() && !m_closing) {
        m_busy = true;
        m_core->handle(this, m_waiting.dequeue());
    }
    m_dispatching = false;
}

void ServerConnection::finished(bool authenticated, int userId)
{
    if (authenticated && !m_authenticated) {
        m_authenticated = true;
        m_userId = userId;
        m_decoder.setMaxFrameSize(m_core->options().maxFrameSize);
        m_decoder.setDecodeOptions(requestOptions(kMaxDecodedRequest));
        m_core->connectionLoggedIn(this);
    }
    m_busy = false;
    // The answer leaves now rather than at the event loop's next turn: the client waits for it.
    if (!m_closing)
        m_socket->flush();
    dispatch();
    readFrames();
}

void ServerConnection::hold(const QByteArray& head, const QByteArray& body, bool authenticated, int userId,
                            qint64 notBefore)
{
    m_held = Held{head, body, authenticated, userId, notBefore};
    m_holding = true;
    const qint64 wait = notBefore - vclock::nowMs();
    // The sweep sends it as well (tests drive the clock); whichever comes first.
    QTimer::singleShot(int(qBound<qint64>(0, wait, 24 * 3600 * 1000)), Qt::PreciseTimer, this,
                       [this]() { releaseHeld(vclock::nowMs()); });
}

void ServerConnection::releaseHeld(qint64 now)
{
    if (!m_holding || now < m_held.notBefore)
        return;
    m_holding = false;
    const Held held = std::move(m_held);
    m_held = Held();
    if (m_closing)
        return;
    send(held.head);
    if (!held.body.isEmpty())
        send(held.body);
    finished(held.authenticated, held.userId);
}

bool ServerConnection::chargeFrameBytes()
{
    const qint64 buffered = m_decoder.bufferedBytes();
    if (!m_authenticated || m_userId <= 0 || buffered == m_chargedBytes)
        return true;
    if (!m_core->chargeFrameBytes(m_userId, buffered - m_chargedBytes)) {
        m_core->security(QStringLiteral("connection %1 of user %2 refused: its unfinished frames would pass"
                                        " the user's budget of %3 bytes")
                             .arg(m_peer)
                             .arg(m_userId)
                             .arg(m_core->userFrameBudget()),
                         QStringLiteral("user %1").arg(m_userId));
        refuse(QStringLiteral("该用户的连接占用的未完成请求过多，连接已关闭"));
        return false;
    }
    m_chargedBytes = buffered;
    return true;
}

// Sends the last answer and ends the connection.
void ServerConnection::answerAndClose(const WireAnswer& answer)
{
    send(vwire::encodeAnswer(answer));
    m_waiting.clear();
    // What it holds is given back now, not when the peer has gone: the user's other connections
    // go on meanwhile.
    m_decoder.reset();
    if (m_chargedBytes > 0)
        m_core->chargeFrameBytes(m_userId, -m_chargedBytes);
    m_chargedBytes = 0;
    // Closing with the peer's bytes unread would reset the connection, and the answer could be
    // lost with it: plain TCP ends its sending half and drains what still comes until the peer
    // closes (or kClosingMs pass).
    m_socket->flush();
    if (qobject_cast<QSslSocket*>(m_socket) || unsentBytes() > 0 ||
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR) != 0) {
        close();
        return;
    }
    m_closing = true;
    m_closingSince = vclock::nowMs();
    disconnect(m_socket, &QTcpSocket::readyRead, this, nullptr);
    connect(m_socket, &QTcpSocket::readyRead, this, [this]() { m_socket->readAll(); });
    m_socket->readAll();
}

void ServerConnection::refuse(const QString& message, quint64 id)
{
    WireAnswer answer;
    answer.id = id;
    answer.code = bizcode::LimitReached;
    answer.msg = message;
    answerAndClose(answer);
}

void ServerConnection::anonymousRequest(const QString& lbm, int code)
{
    const qint64 now = vclock::nowMs();
    if (m_anonymous == 0)
        m_anonymousSince = now;
    ++m_anonymous;
    if (code != 0)
        ++m_anonymousFailed;
    m_anonymousLast = QStringLiteral("lbm=%1 code=%2").arg(lbm.left(32)).arg(code);
    if (now - m_anonymousSince >= kAnonymousIntervalMs)
        summarizeAnonymous();
}

void ServerConnection::summarizeAnonymous()
{
    if (m_anonymous == 0)
        return;
    vlog::output(
        m_anonymousFailed > 0 ? 1 : 0, kUnit, __LINE__,
        QStringLiteral("connection %1: %2 requests without a session (%3 failed) in %4 s, the last %5")
            .arg(m_peer)
            .arg(m_anonymous)
            .arg(m_anonymousFailed)
            .arg(qMax<qint64>(1, (vclock::nowMs() - m_anonymousSince + 999) / 1000))
            .arg(m_anonymousLast));
    m_anonymous = 0;
    m_anonymousFailed = 0;
}

void ServerConnection::protocolError(const QString& reason, quint64 id)
{
    const QString text = QStringLiteral("closing connection %1: %2").arg(m_peer, reason);
    if (m_authenticated)
        vlog::output(3, kUnit, __LINE__, text);
    else
        m_core->securityLog()->noise(3, kUnit, text, m_source);
    // The peer learns why before the connection goes; answers already queued leave first.
    WireAnswer answer;
    answer.id = id;
    answer.code = bizcode::ProtocolError;
    answer.msg = QStringLiteral("请求格式错误：%1").arg(reason.left(200));
    answerAndClose(answer);
}

void ServerConnection::checkTimeouts(qint64 now)
{
    releaseHeld(now);
    if (m_closing) {
        // A peer that reads nothing does not keep a closing connection.
        if (!m_dropped && m_closingSince > 0 && now - m_closingSince > kClosingMs) {
            m_socket->abort();
            dropped();
        }
        return;
    }
    if (m_anonymous > 0 && now - m_anonymousSince >= kAnonymousIntervalMs)
        summarizeAnonymous();
    const VServerOptions& o = m_core->options();
    QString reason;
    auto* ssl = qobject_cast<QSslSocket*>(m_socket);
    if (ssl && !ssl->isEncrypted() && o.tlsHandshakeSecs > 0 &&
        now - m_connectedAt > o.tlsHandshakeSecs * 1000LL)
        reason = QStringLiteral("TLS handshake not done in %1 s").arg(o.tlsHandshakeSecs);
    else if (!m_authenticated && o.preLoginIdleSecs > 0 &&
             now - m_connectedAt > o.preLoginIdleSecs * 1000LL) {
        // A login being checked, or a failed login's answer held back, is answered first (both are
        // bounded), so the client learns why; nothing more is read meanwhile.
        if (m_holding || m_busy)
            return;
        const QString text =
            QStringLiteral("closing connection %1: no login in %2 s").arg(m_peer).arg(o.preLoginIdleSecs);
        m_core->securityLog()->noise(1, kUnit, text, m_source);
        // Gracefully: an answer just sent still reaches the client.
        close();
        return;
    } else if (!m_pushSession.isEmpty() && !m_channels.isEmpty()) {
        // A subscriber waits for pushes by design: it lives as long as its session.
        if (!m_core->sessionValid(m_pushSession))
            reason = QStringLiteral("its session ended");
    } else if (m_authenticated && o.idleTimeoutSecs > 0 && !m_busy &&
               now - m_lastReceived > o.idleTimeoutSecs * 1000LL) {
        reason = QStringLiteral("idle for %1 s").arg(o.idleTimeoutSecs);
    }
    if (reason.isEmpty())
        return;
    const QString text = QStringLiteral("closing connection %1: %2").arg(m_peer, reason);
    if (m_authenticated)
        vlog::output(1, kUnit, __LINE__, text);
    else
        m_core->securityLog()->noise(1, kUnit, text, m_source);
    m_socket->abort();
    dropped();
}

void ServerConnection::dropped()
{
    if (m_dropped)
        return;
    m_dropped = true;
    if (m_decoder.bufferedBytes() > 0 && m_decoder.finish() == WireFrameDecoder::Error) {
        const QString text = QStringLiteral("connection %1 ended: %2").arg(m_peer, m_decoder.errorString());
        if (m_authenticated)
            vlog::output(2, kUnit, __LINE__, text);
        else
            m_core->securityLog()->noise(2, kUnit, text, m_source);
    }
    m_closing = true;
    m_waiting.clear();
    m_outgoing.clear();
    m_outgoingBytes = 0;
    m_outgoingOffset = 0;
    m_closeWhenSent = false;
    m_holding = false;
    summarizeAnonymous();
    if (m_chargedBytes > 0)
        m_core->chargeFrameBytes(m_userId, -m_chargedBytes);
    m_chargedBytes = 0;
    disconnect(m_socket, nullptr, this, nullptr);
    m_core->connectionClosed(this);
}
