/*
 * Client connection that sends requests and subscriptions to a server over TCP or TLS and receives
 * answers and pushes, with all socket work on one private I/O thread whose worker object is the
 * context of every queued call. open, execute and subscribe connect through connectNow on that
 * thread, trying the valid server parameters with the default group first. Each request is entered
 * in a pending table under the shared mutex before its frame is queued for writing. readFrames
 * decodes the replies, and complete hands each answer to a sleeping synchronous caller or fills an
 * asynchronous call's dataset through finish. A lost socket, a protocol error, close or terminate
 * fail every pending call with one code.
 */
#include "data/vgbusconnect.h"

#include "data/vanswerfill_p.h"
#include "data/vdataset.h"
#include "log/voutput.h"
#include "wire/wirecodec.h"
#include "wire/wireframedecoder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QNetworkProxy>
#include <QPointer>
#include <QSharedPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <limits>

namespace {

const QString kUnit = QStringLiteral("vgbusconnect");
// Seconds, used when a server parameter gives zero or less for its connect time-out.
constexpr int kDefaultConnectTimeout = 5;
// Seconds for a call when neither the dataset nor the current server sets one; subscribe always
// waits this long.
constexpr int kDefaultCallTimeout = 120;

// Gives each connection a distinct default name: the first one made is gbus1, the next gbus2.
QAtomicInt g_serial;

// A request waiting for its answer. Synchronous callers sleep on `wake`; asynchronous ones
// are finished on whichever thread completes them (normally the I/O thread).
struct PendingCall
{
    quint64 id = 0;
    bool async = false;
    QString lbm;
    // A QPointer, so an asynchronous answer that arrives after the dataset was destroyed is
    // skipped by finish.
    QPointer<VDataset> dataset;
    // Set under the mutex once the call ends by answer, failure or time-out; synchronous waiters
    // loop on it to ride out spurious wake-ups.
    bool done = false;
    // True only when a server answer arrived; otherwise code and msg hold the local failure.
    bool answered = false;
    WireAnswer answer;
    int code = 0;
    QString msg;
    QTimer* timer = nullptr; // asynchronous time-out, lives on the I/O thread
    QWaitCondition wake;
};
using PendingPtr = QSharedPointer<PendingCall>;

// A relative path is tried beside the executable first and returned unchanged if no file exists
// there. For example, ca.pem becomes appDir/ca.pem when that file exists.
QString resolveFile(const QString& path)
{
    if (path.isEmpty() || QFileInfo(path).isAbsolute())
        return path;
    const QString besideApp = QDir(QCoreApplication::applicationDirPath()).filePath(path);
    return QFileInfo::exists(besideApp) ? besideApp : path;
}

} // namespace

// ssl holds a flag and a CA file separated by a comma; TLS is on when the trimmed first part is
// YES in any case. For example, " yes , ca.pem" gives true here and "ca.pem" from caFile().
bool VConnectParam::usesTls() const
{
    return ssl.section(QLatin1Char(','), 0, 0).trimmed().compare(QLatin1String("YES"), Qt::CaseInsensitive) ==
           0;
}

QString VConnectParam::caFile() const
{
    return ssl.section(QLatin1Char(','), 1, 1).trimmed();
}

// State comes in three groups: the socket, decoder and push numbers, touched only on the I/O
// thread; settings, pending calls and error text, guarded by mutex; status and request ids, kept
// in atomics readable from any thread.
class VGbusConnect::Private
{
public:
    explicit Private(VGbusConnect* owner) : q(owner) {}

    bool onIoThread() const { return QThread::currentThread() == &thread; }

    // Runs f at once when already on the I/O thread, because a blocking queued call to one's own
    // thread would wait forever; otherwise the caller blocks until f has run there.
    template <typename F> void runOnIo(F f)
    {
        if (onIoThread())
            f();
        else
            QMetaObject::invokeMethod(worker, f, Qt::BlockingQueuedConnection);
    }

    void setError(int code, const QString& text)
    {
        QMutexLocker lock(&mutex);
        err = code;
        errText = text;
    }

    // The lost-connection text naming the server last used.
    QString lostText()
    {
        QMutexLocker lock(&mutex);
        return lostConnectionText(hasCurrent ? QStringLiteral("%1:%2").arg(current.address).arg(current.port)
                                             : QString());
    }

    bool connectNow();
    void dropSocket();
    void readFrames();
    void deliverPush(WirePush* push);
    void socketLost(int code, const QString& text);
    void complete(quint64 id, WireAnswer* answer, int code, const QString& msg);
    void failAll(int code, const QString& msg);
    void finish(const PendingPtr& p);
    void fillResult(VDataset& ds, PendingCall& p);

    VGbusConnect* q;
    QThread thread;
    QObject* worker = nullptr; // context of everything that runs on the I/O thread

    // I/O thread only.
    QTcpSocket* socket = nullptr;
    WireFrameDecoder decoder;
    // The last push number seen per channel on the current socket (I/O thread only).
    QHash<QString, quint64> pushSeq;

    // Guards every member below except the atomics. complete wakes synchronous waiters while
    // holding it, which QWaitCondition::wait needs.
    mutable QMutex mutex;
    QVector<VConnectParam> params;
    QString defaultGroup;
    VConnectParam current;
    bool hasCurrent = false;
    int proxyProtocol = vd::ppNone;
    QString proxyAddr;
    int proxyPort = 0;
    QString proxyUser;
    QString proxyPwd;
    // Names of answer extension values, each mapped to the data type fillResult converts it to.
    QHash<QString, int> resultDefines;
    // Extension values of the last answer filled, replaced whole on each answer.
    QVariantMap resultValues;
    qint64 maxFrame = vwire::DefaultMaxFrameSize;
    // Calls keyed by request id. Whoever takes an entry out (answer, failure or time-out)
    // completes it, so each call completes only once.
    QHash<quint64, PendingPtr> pending;
    int err = NoError;
    QString errText;

    std::atomic<int> status{vd::csClosed};
    // Shared by requests and subscriptions, so their ids never collide in pending.
    std::atomic<quint64> nextId{1};
};

// Runs on the I/O thread. It drops any old socket and copies the settings under the mutex, then
// tries each server in turn and keeps the first that connects and, for TLS, finishes its
// handshake. If all of them fail, the error of the last server tried is kept.
bool VGbusConnect::Private::connectNow()
{
    dropSocket();
    QVector<VConnectParam> list;
    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    qint64 frameLimit = 0;
    {
        QMutexLocker lock(&mutex);
        // The default group's servers first, each group in the order given.
        for (const VConnectParam& p : qAsConst(params)) {
            // With an empty default group every valid entry goes in here and the second pass adds
            // none.
            if (p.valid && (defaultGroup.isEmpty() || p.group == defaultGroup))
                list.append(p);
        }
        // Example: entries in groups A, B, A with default group B are tried in the order B, A, A.
        for (const VConnectParam& p : qAsConst(params)) {
            if (p.valid && !defaultGroup.isEmpty() && p.group != defaultGroup)
                list.append(p);
        }
        // Any other protocol code leaves the socket with NoProxy.
        if (proxyProtocol == vd::ppHttp || proxyProtocol == vd::ppSocks5) {
            proxy = QNetworkProxy(proxyProtocol == vd::ppHttp ? QNetworkProxy::HttpProxy
                                                              : QNetworkProxy::Socks5Proxy,
                                  proxyAddr, quint16(proxyPort), proxyUser, proxyPwd);
        }
        frameLimit = maxFrame;
    }
    if (list.isEmpty()) {
        setError(NoParams, QStringLiteral("没有设置服务器连接参数"));
        status = vd::csError;
        return false;
    }
    status = vd::csConnecting;
    int lastCode = ConnectFailed;
    QString lastText;
    for (const VConnectParam& p : qAsConst(list)) {
        {
            QMutexLocker lock(&mutex);
            // Recorded before the attempt, so lostText and currentConnectParam name the server
            // last tried even when it failed.
            current = p;
            hasCurrent = true;
        }
        const QString where = QStringLiteral("%1:%2").arg(p.address).arg(p.port);
        if (p.address.isEmpty() || p.port <= 0 || p.port > 65535) {
            lastCode = ConnectFailed;
            lastText = QStringLiteral("服务器地址%1无效").arg(where);
            continue;
        }
        // Example: a connectTimeout of 0 gives 5000 ms, one budget shared by connecting and the
        // TLS handshake.
        const int ms = (p.connectTimeout > 0 ? p.connectTimeout : kDefaultConnectTimeout) * 1000;
        QSslSocket* ssl = nullptr;
        QTcpSocket* s = nullptr;
        if (p.usesTls()) {
            const QString caPath = resolveFile(p.caFile());
            QFile caFile(caPath);
            QList<QSslCertificate> cas;
            // An empty path or an unreadable file leaves cas empty, which skips this server.
            if (!caPath.isEmpty() && caFile.open(QIODevice::ReadOnly))
                cas = QSslCertificate::fromData(caFile.readAll(), QSsl::Pem);
            if (cas.isEmpty()) {
                // Without the CA the peer cannot be verified, and an unverified peer is never used.
                lastCode = TlsFailed;
                lastText = QStringLiteral("无法读取证书文件%1").arg(p.caFile());
                vlog::output(3, kUnit, __LINE__, QStringLiteral("%1: %2").arg(q->name(), lastText));
                continue;
            }
            ssl = new QSslSocket(worker);
            QSslConfiguration config = ssl->sslConfiguration();
            config.setCaCertificates(cas);
            config.setPeerVerifyMode(QSslSocket::VerifyPeer);
            config.setProtocol(QSsl::TlsV1_2OrLater);
            ssl->setSslConfiguration(config);
            s = ssl;
        } else {
            s = new QTcpSocket(worker);
        }
        s->setProxy(proxy);
        QElapsedTimer clock;
        clock.start();
        if (ssl)
            ssl->connectToHostEncrypted(p.address, quint16(p.port));
        else
            s->connectToHost(p.address, quint16(p.port));
        bool ok = s->waitForConnected(ms);
        // The handshake gets what is left of the same budget, at least 1 ms; with 5000 ms and 4200
        // ms spent connecting, it gets 800.
        if (ok && ssl)
            ok = ssl->waitForEncrypted(int(qMax<qint64>(1, ms - clock.elapsed())));
        if (!ok) {
            // Still connected after a failed wait means TCP worked and only TLS failed.
            const bool handshake = ssl && s->state() == QAbstractSocket::ConnectedState;
            const bool certificate = ssl && !ssl->sslHandshakeErrors().isEmpty();
            lastCode = handshake || certificate ? TlsFailed : ConnectFailed;
            QString reason = s->errorString();
            if (certificate)
                reason = ssl->sslHandshakeErrors().constFirst().errorString();
            // A handshake that does not finish in time leaves the socket without an error.
            QAbstractSocket::SocketError error = s->error();
            if (error == QAbstractSocket::UnknownSocketError && !certificate)
                error = QAbstractSocket::SocketTimeoutError;
            lastText = connectErrorText(error, where, certificate);
            vlog::output(2, kUnit, __LINE__,
                         QStringLiteral("%1: connecting to %2%3 failed: %4 (socket error %5)")
                             .arg(q->name(), where, ssl ? QStringLiteral(" (TLS)") : QString(), reason)
                             .arg(int(error)));
            s->abort();
            // Deleted at once, since no handler has been connected to it yet.
            delete s;
            continue;
        }
        // Decoder and push numbers start fresh for each socket, matching push numbers that restart
        // on each connection.
        socket = s;
        decoder.reset();
        pushSeq.clear();
        decoder.setMaxFrameSize(frameLimit);
        // The worker is the context of both handlers, so they run on the I/O thread.
        QObject::connect(s, &QTcpSocket::readyRead, worker, [this]() { readFrames(); });
        QObject::connect(s, &QTcpSocket::disconnected, worker, [this, s, where]() {
            vlog::output(
                2, kUnit, __LINE__,
                QStringLiteral("%1: connection to %2 lost: %3").arg(q->name(), where, s->errorString()));
            socketLost(Closed, lostConnectionText(where));
        });
        setError(NoError, QString());
        status = vd::csConnected;
        vlog::output(0, kUnit, __LINE__,
                     QStringLiteral("%1 connected to %2%3")
                         .arg(q->name(), where, ssl ? QStringLiteral(" (TLS)") : QString()));
        return true;
    }
    setError(lastCode, lastText);
    status = vd::csError;
    return false;
}

// socket is cleared first, so a reentrant socketLost or readFrames finds none and returns. The
// handlers are cut before abort, so its disconnected signal runs nothing. dropSocket leaves
// pending calls alone; its callers fail them.
void VGbusConnect::Private::dropSocket()
{
    if (!socket)
        return;
    QTcpSocket* s = socket;
    socket = nullptr;
    QObject::disconnect(s, nullptr, worker, nullptr);
    s->abort();
    // It may be the sender of the signal being handled.
    s->deleteLater();
    decoder.reset();
}

// The null check keeps one loss from being handled twice. A buffered partial frame is checked only
// to log a decoder error. Pending calls fail with the given code before onConnectClosed is
// emitted.
void VGbusConnect::Private::socketLost(int code, const QString& text)
{
    if (!socket)
        return;
    if (decoder.bufferedBytes() > 0 && decoder.finish() == WireFrameDecoder::Error)
        vlog::output(2, kUnit, __LINE__, QStringLiteral("%1: %2").arg(q->name(), decoder.errorString()));
    dropSocket();
    status = vd::csClosed;
    setError(code, text);
    failAll(code, text);
    emit q->onConnectClosed();
}

// Decodes every complete message already buffered. A decoder error or an unknown message kind
// closes the connection and fails all pending calls with ProtocolError.
void VGbusConnect::Private::readFrames()
{
    if (!socket)
        return;
    decoder.append(socket->readAll());
    for (;;) {
        WireMessage m;
        const WireFrameDecoder::Status st = decoder.nextMessage(&m);
        if (st == WireFrameDecoder::NeedMore)
            return;
        QString fault;
        if (st == WireFrameDecoder::Error)
            fault = decoder.errorString();
        else if (m.kind == WireMessage::Answer)
            complete(m.answer.id, &m.answer, 0, QString());
        else if (m.kind == WireMessage::Push)
            deliverPush(&m.push);
        else
            fault = QStringLiteral("unexpected message from the server");
        if (!fault.isEmpty()) {
            vlog::output(3, kUnit, __LINE__,
                         QStringLiteral("%1: closing the connection: %2").arg(q->name(), fault));
            dropSocket();
            status = vd::csClosed;
            const QString text = QStringLiteral("通讯数据错误: %1").arg(fault);
            setError(ProtocolError, text);
            failAll(ProtocolError, text);
            emit q->onConnectClosed();
            return;
        }
        // A slot run from complete or deliverPush may have closed the connection, which also
        // resets the decoder, so decoding stops here.
        if (!socket)
            return;
    }
}

// A push numbered 0 skips the gap check. Example: the last number seen is 4 and 7 arrives, so
// onPushGap gets 5 and 7 and the last becomes 7; an unseen channel starts at 0, so a first push of
// 1 is no gap.
void VGbusConnect::Private::deliverPush(WirePush* push)
{
    if (push->seq > 0) {
        quint64& last = pushSeq[push->channel];
        // Numbers start at 1 on each connection: a first push above 1 follows pushes dropped before it.
        if (push->seq != last + 1) {
            vlog::output(2, kUnit, __LINE__,
                         QStringLiteral("%1: pushes on \"%2\" missed: %3 expected, %4 received")
                             .arg(q->name(), push->channel.left(16))
                             .arg(last + 1)
                             .arg(push->seq));
            emit q->onPushGap(push->channel, last + 1, push->seq);
        }
        last = push->seq;
    }
    emit q->onPush(push->channel, push->payload);
}

// Serves both answers (answer set) and local failures (answer null, code and msg used).
// Synchronous callers are only woken and fill their dataset on their own thread. Asynchronous
// calls lose their timer and are finished outside the mutex, so slots may call back into the
// connection.
void VGbusConnect::Private::complete(quint64 id, WireAnswer* answer, int code, const QString& msg)
{
    PendingPtr p;
    {
        QMutexLocker lock(&mutex);
        p = pending.take(id);
        if (!p)
            return; // answered already, timed out or terminated
        if (answer) {
            p->answer = std::move(*answer);
            p->answered = true;
        } else {
            p->code = code;
            p->msg = msg;
        }
        p->done = true;
        if (!p->async) {
            p->wake.wakeAll();
            return;
        }
        if (p->timer) {
            // deleteLater, because this may run inside that very timer's timeout slot.
            p->timer->deleteLater();
            p->timer = nullptr;
        }
    }
    finish(p);
}

// Ids are copied under the lock and completed without it, because complete locks again and finish
// emits signals. Ids taken in the meantime are skipped by complete.
void VGbusConnect::Private::failAll(int code, const QString& msg)
{
    QList<quint64> ids;
    {
        QMutexLocker lock(&mutex);
        ids = pending.keys();
    }
    for (quint64 id : qAsConst(ids))
        complete(id, nullptr, code, msg);
}

// Extension values named by addResultDefine are converted to that type; the rest are kept as
// received. Without an answer only the local code and message are set. countExecution records
// whether an answer came, not whether its code was zero.
void VGbusConnect::Private::fillResult(VDataset& ds, PendingCall& p)
{
    if (p.answered) {
        QVariantMap ext;
        {
            QMutexLocker lock(&mutex);
            for (auto it = p.answer.ext.cbegin(); it != p.answer.ext.cend(); ++it) {
                const auto def = resultDefines.constFind(it.key());
                ext.insert(it.key(),
                           def == resultDefines.cend() ? it.value() : vd::convertValue(it.value(), *def));
            }
            resultValues = ext;
        }
        vd::detail::fillTable(ds, p.answer.table);
        ds.setReturn(p.answer.code, p.answer.msg);
        ds.countExecution(true);
    } else {
        ds.setReturn(p.code, p.msg);
        ds.countExecution(false);
    }
}

// Reached only for asynchronous calls. With the dataset gone, filling is skipped, but
// onAfterExecuted and setIdle still run.
void VGbusConnect::Private::finish(const PendingPtr& p)
{
    if (VDataset* ds = p->dataset.data()) {
        fillResult(*ds, *p);
        emit q->onAnswerFilled(ds);
        ds->finishOpen();
    }
    emit q->onAfterExecuted();
    q->setIdle(true);
}

// -------------------------------------------------------------------------------------------------

QString VGbusConnect::connectErrorText(int socketError, const QString& where, bool certificateRejected)
{
    QString reason;
    // Unlisted errors fall to the default branch, where a rejected certificate also chooses the
    // certificate text.
    switch (QAbstractSocket::SocketError(socketError)) {
    case QAbstractSocket::ConnectionRefusedError:
        reason = QStringLiteral("连接被拒绝");
        break;
    case QAbstractSocket::RemoteHostClosedError:
        reason = QStringLiteral("服务器断开了连接");
        break;
    case QAbstractSocket::HostNotFoundError:
        reason = QStringLiteral("找不到该服务器地址");
        break;
    case QAbstractSocket::SocketTimeoutError:
        reason = QStringLiteral("连接超时");
        break;
    case QAbstractSocket::NetworkError:
        reason = QStringLiteral("网络不通");
        break;
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::SocketResourceError:
        reason = QStringLiteral("本机不允许建立网络连接");
        break;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        reason = QStringLiteral("代理服务器需要用户名和密码");
        break;
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
        reason = QStringLiteral("无法通过代理服务器连接");
        break;
    case QAbstractSocket::SslHandshakeFailedError:
        reason =
            certificateRejected ? QStringLiteral("服务器证书未通过验证") : QStringLiteral("加密连接握手失败");
        break;
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        reason = QStringLiteral("加密连接出错");
        break;
    default:
        reason = certificateRejected ? QStringLiteral("服务器证书未通过验证") : QStringLiteral("网络错误");
        break;
    }
    return QStringLiteral("无法连接到交易服务器 %1(%2)").arg(where, reason);
}

QString VGbusConnect::lostConnectionText(const QString& where)
{
    // An empty where gives the text without a server name, as lostText does before any server was
    // tried.
    return where.isEmpty() ? QStringLiteral("与交易服务器的连接已断开")
                           : QStringLiteral("与交易服务器 %1 的连接已断开").arg(where);
}

VGbusConnect::VGbusConnect(QObject* parent) : VConnection(parent), d(new Private(this))
{
    // The worker has no parent so it can move to the thread. The thread starts here, so sockets
    // and timers made later with the worker as parent live on it.
    setName(QStringLiteral("gbus%1").arg(g_serial.fetchAndAddRelaxed(1) + 1));
    d->thread.setObjectName(QStringLiteral("vgbusconnect-io"));
    d->worker = new QObject;
    d->worker->moveToThread(&d->thread);
    d->thread.start();
}

VGbusConnect::~VGbusConnect()
{
    if (d->onIoThread()) {
        // Deleting a connection from its own answer callback would wait for itself.
        vlog::output(3, kUnit, __LINE__, QStringLiteral("%1 deleted on its own I/O thread").arg(name()));
    } else {
        close();
        QObject* worker = d->worker;
        // The worker is deleted on its own thread, taking with it any socket and timers parented
        // to it, before the thread stops.
        QMetaObject::invokeMethod(
            worker, [worker]() { delete worker; }, Qt::BlockingQueuedConnection);
        d->thread.quit();
        d->thread.wait();
    }
}

void VGbusConnect::addConnectParam(const VConnectParam& param)
{
    QMutexLocker lock(&d->mutex);
    d->params.append(param);
}

void VGbusConnect::clearConnectParams()
{
    QMutexLocker lock(&d->mutex);
    d->params.clear();
    // Only forgets which server was current; an open socket stays open.
    d->hasCurrent = false;
}

QVector<VConnectParam> VGbusConnect::connectParams() const
{
    QMutexLocker lock(&d->mutex);
    return d->params;
}

void VGbusConnect::setDefaultGroup(const QString& group)
{
    QMutexLocker lock(&d->mutex);
    d->defaultGroup = group;
}

QString VGbusConnect::defaultGroup() const
{
    QMutexLocker lock(&d->mutex);
    return d->defaultGroup;
}

bool VGbusConnect::currentConnectParam(VConnectParam* out) const
{
    QMutexLocker lock(&d->mutex);
    // Returns whether any server has been tried since the last clear; out may be null.
    if (d->hasCurrent && out)
        *out = d->current;
    return d->hasCurrent;
}

void VGbusConnect::setProxyProtocol(int protocol)
{
    QMutexLocker lock(&d->mutex);
    d->proxyProtocol = protocol;
}

void VGbusConnect::setProxyAddr(const QString& address)
{
    QMutexLocker lock(&d->mutex);
    d->proxyAddr = address;
}

void VGbusConnect::setProxyPort(int port)
{
    QMutexLocker lock(&d->mutex);
    d->proxyPort = port;
}

void VGbusConnect::setProxyUser(const QString& user)
{
    QMutexLocker lock(&d->mutex);
    d->proxyUser = user;
}

void VGbusConnect::setProxyPwd(const QString& password)
{
    QMutexLocker lock(&d->mutex);
    d->proxyPwd = password;
}

void VGbusConnect::addResultDefine(const QString& name, int dataType)
{
    QMutexLocker lock(&d->mutex);
    d->resultDefines.insert(name, dataType);
}

QVariant VGbusConnect::resultValue(const QString& name) const
{
    QMutexLocker lock(&d->mutex);
    return d->resultValues.value(name);
}

void VGbusConnect::setMaxFrameSize(qint64 bytes)
{
    QMutexLocker lock(&d->mutex);
    // Zero or less restores the default; the limit takes effect on the next connect.
    d->maxFrame = bytes > 0 ? bytes : vwire::DefaultMaxFrameSize;
}

bool VGbusConnect::open(bool async)
{
    // When already connected, asynchronous callers still get onAfterConnected, queued, so they
    // always wait for the same signal.
    if (connected()) {
        if (async)
            QMetaObject::invokeMethod(
                d->worker, [this]() { emit onAfterConnected(); }, Qt::QueuedConnection);
        return true;
    }
    bool any = false;
    {
        QMutexLocker lock(&d->mutex);
        for (const VConnectParam& p : qAsConst(d->params))
            any = any || p.valid;
    }
    // With no valid parameter, this fails without going to the I/O thread.
    if (!any) {
        d->setError(NoParams, QStringLiteral("没有设置服务器连接参数"));
        d->status = vd::csError;
        return false;
    }
    emit onBeforeConnect();
    d->status = vd::csConnecting;
    if (async) {
        // Success or not, onAfterConnected tells the waiting side to look at status().
        QMetaObject::invokeMethod(
            d->worker,
            [this]() {
                d->connectNow();
                emit onAfterConnected();
            },
            Qt::QueuedConnection);
        // true here only means the attempt was queued.
        return true;
    }
    bool ok = false;
    d->runOnIo([&]() { ok = d->connectNow(); });
    if (ok)
        emit onAfterConnected();
    return ok;
}

void VGbusConnect::close()
{
    // Blocks until done on the I/O thread. Pending calls fail with Closed, and onConnectClosed is
    // emitted only if a socket was open.
    d->runOnIo([this]() {
        const bool wasOpen = d->socket != nullptr;
        d->dropSocket();
        d->status = vd::csClosed;
        d->failAll(Closed, QStringLiteral("连接已关闭"));
        if (wasOpen)
            emit onConnectClosed();
    });
}

// Synchronous mode blocks this thread until answer, failure or time-out, fills the dataset here
// and returns whether an answer came. Asynchronous mode returns true once queued; finish fills the
// dataset later on the I/O thread.
bool VGbusConnect::execute(VDataset& dataset)
{
    setDataset(&dataset);
    setForceTerminated(false);
    const bool async = dataset.execMode() != vd::emSync;
    // Waiting here would block the very thread that must read the answer.
    if (!async && d->onIoThread()) {
        dataset.setReturn(WrongThread, QStringLiteral("不能在连接自身的通讯线程中同步执行业务"));
        dataset.countExecution(false);
        return false;
    }

    VGlobalParams globals;
    // Slots may fill globals before the request is built.
    emit onBeforeExecute(&dataset, globals);

    // Connects on demand; onAfterConnected is emitted even when that fails.
    if (!connected()) {
        emit onBeforeConnect();
        bool ok = false;
        d->runOnIo([&]() { ok = d->connectNow(); });
        emit onAfterConnected();
        if (!ok) {
            dataset.setReturn(errCode(), errMsg());
            dataset.countExecution(false);
            return false;
        }
    }

    WireRequest request;
    request.id = d->nextId.fetch_add(1);
    request.lbm = dataset.lbm();
    request.funcId = dataset.funcId();
    request.authId = dataset.authId();
    int callTimeout = kDefaultCallTimeout;
    {
        QMutexLocker lock(&d->mutex);
        if (d->hasCurrent && d->current.callTimeout > 0)
            callTimeout = d->current.callTimeout;
    }
    // Example: a dataset timeout of 0 and a server callTimeout of 30 give 30 s; both at 0 give 120
    // s.
    request.timeout = dataset.timeout() > 0 ? dataset.timeout() : callTimeout;
    const QVector<VParam>& params = dataset.params();
    request.params.reserve(params.size());
    // Values go as the caller set them; the server reads each by its own rules.
    for (const VParam& p : params)
        request.params.append(WireParam{p.name(), p.dataType(), p.value()});
    request.globals = globals;

    auto call = PendingPtr::create();
    call->id = request.id;
    call->async = async;
    call->lbm = request.lbm;
    call->dataset = &dataset;
    const qint64 timeoutMs = qint64(request.timeout) * 1000;
    QString encodeError;
    const QByteArray frame = vwire::encodeRequest(request, &encodeError);
    if (frame.isEmpty()) {
        // Parameters nested past what the server reads: refused here instead of sent changed.
        dataset.setReturn(ProtocolError, QStringLiteral("请求参数无法编码：%1").arg(encodeError));
        dataset.countExecution(false);
        return false;
    }
    {
        QMutexLocker lock(&d->mutex);
        // Entered before the frame is queued, so an answer can never arrive ahead of its entry.
        d->pending.insert(call->id, call);
    }
    const quint64 id = call->id;
    const QString lbm = request.lbm;
    const int seconds = request.timeout;
    QMetaObject::invokeMethod(
        d->worker,
        [this, frame, id, async, timeoutMs, lbm, seconds]() {
            // The socket may have been lost between the connected check and this queued run.
            if (!d->socket) {
                d->complete(id, nullptr, Closed, d->lostText());
                return;
            }
            if (async) {
                QMutexLocker lock(&d->mutex);
                const PendingPtr p = d->pending.value(id);
                // Missing means the call was already failed, for example by terminate from another
                // thread, so no timer is started.
                if (p) {
                    auto* timer = new QTimer(d->worker);
                    timer->setSingleShot(true);
                    QObject::connect(timer, &QTimer::timeout, d->worker, [this, id, lbm, seconds]() {
                        d->complete(id, nullptr, Timeout,
                                    QStringLiteral("业务[%1]调用超时(%2秒)").arg(lbm).arg(seconds));
                    });
                    p->timer = timer;
                    // QTimer takes an int of milliseconds, so very long time-outs are clamped to
                    // the int maximum.
                    timer->start(int(qMin<qint64>(timeoutMs, std::numeric_limits<int>::max())));
                }
            }
            d->socket->write(frame);
            // Out now, not at the event loop's next turn: a waiting caller waits for this.
            d->socket->flush();
        },
        Qt::QueuedConnection);

    if (async)
        return true;

    {
        QMutexLocker lock(&d->mutex);
        // The deadline counts from after queuing, so it includes the time to write the frame.
        QDeadlineTimer deadline(timeoutMs);
        while (!call->done) {
            // wait releases the mutex while sleeping and returns false once the deadline passes.
            if (!call->wake.wait(&d->mutex, deadline))
                break;
        }
        if (!call->done) {
            // Removed under the same lock, so a late answer finds no entry and is dropped.
            d->pending.remove(call->id);
            call->done = true;
            call->code = Timeout;
            call->msg = QStringLiteral("业务[%1]调用超时(%2秒)").arg(lbm).arg(seconds);
        }
    }
    d->fillResult(dataset, *call);
    emit onAnswerFilled(&dataset);
    // True for any answer, even one whose code reports an error; the dataset carries that code.
    return call->answered;
}

// Always synchronous and waits at most kDefaultCallTimeout seconds. Success needs an answer with
// code 0; any failure is left in errCode and errMsg.
bool VGbusConnect::subscribe(const QStringList& channels, bool on, const VGlobalParams& globals)
{
    if (d->onIoThread()) {
        d->setError(WrongThread, QStringLiteral("不能在连接自身的通讯线程中订阅"));
        return false;
    }
    if (!connected()) {
        emit onBeforeConnect();
        bool ok = false;
        d->runOnIo([&]() { ok = d->connectNow(); });
        emit onAfterConnected();
        if (!ok)
            return false;
    }
    WireSubscribe sub;
    sub.id = d->nextId.fetch_add(1);
    sub.subscribe = on;
    sub.channels = channels;
    sub.globals = globals;
    auto call = PendingPtr::create();
    call->id = sub.id;
    call->lbm = QStringLiteral("subscribe");
    {
        QMutexLocker lock(&d->mutex);
        d->pending.insert(call->id, call);
    }
    const QByteArray frame = vwire::encodeSubscribe(sub);
    const quint64 id = call->id;
    QMetaObject::invokeMethod(
        d->worker,
        [this, frame, id]() {
            if (!d->socket) {
                d->complete(id, nullptr, Closed, d->lostText());
                return;
            }
            d->socket->write(frame);
        },
        Qt::QueuedConnection);
    {
        QMutexLocker lock(&d->mutex);
        QDeadlineTimer deadline(qint64(kDefaultCallTimeout) * 1000);
        while (!call->done) {
            if (!call->wake.wait(&d->mutex, deadline))
                break;
        }
        if (!call->done) {
            d->pending.remove(call->id);
            call->done = true;
            call->code = Timeout;
            call->msg = QStringLiteral("订阅推送超时");
        }
    }
    // No answer: the code and text are the local failure, such as a time-out or a lost connection.
    if (!call->answered) {
        d->setError(call->code, call->msg);
        return false;
    }
    if (call->answer.code != 0) {
        d->setError(call->answer.code, call->answer.msg);
        return false;
    }
    return true;
}

void VGbusConnect::terminateAsynOperate(bool force)
{
    // Fails every pending call, synchronous or asynchronous, with Terminated; the connection stays
    // open, and late answers for those ids are dropped.
    if (force)
        setForceTerminated(true);
    d->failAll(Terminated, QStringLiteral("业务调用已中断"));
}

bool VGbusConnect::connected() const
{
    return d->status == vd::csConnected;
}

int VGbusConnect::status() const
{
    return d->status;
}

int VGbusConnect::errCode() const
{
    QMutexLocker lock(&d->mutex);
    return d->err;
}

QString VGbusConnect::errMsg() const
{
    QMutexLocker lock(&d->mutex);
    return d->errText;
}
