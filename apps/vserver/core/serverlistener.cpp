/*
 * Accepts TCP connections, and once setTls has loaded a PEM certificate and private key, wraps
 * each accepted descriptor in a QSslSocket that starts server-side encryption before it is queued
 * as a pending connection. Without a loaded key, connections stay plain TCP exactly as QTcpServer
 * makes them. Whether TLS is used depends only on a key having loaded, so setTls must succeed
 * before the listener starts taking connections.
 */
#include "serverlistener.h"

#include "log/voutput.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>

ServerListener::ServerListener(QObject* parent) : QTcpServer(parent) {}

bool ServerListener::setTls(const QString& certFile, const QString& keyFile, QString* error)
{
    if (!QSslSocket::supportsSsl()) {
        *error = QStringLiteral("TLS is not available (no OpenSSL library found)");
        return false;
    }
    QFile cf(certFile);
    if (!cf.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the certificate %1").arg(certFile);
        return false;
    }
    // The file may hold several certificates: the first is taken as the server's own, and the rest
    // are kept as the chain sent after it.
    m_chain = QSslCertificate::fromData(cf.readAll(), QSsl::Pem);
    if (m_chain.isEmpty() || m_chain.first().isNull()) {
        *error = QStringLiteral("no PEM certificate in %1").arg(certFile);
        return false;
    }
    m_cert = m_chain.takeFirst();
    QFile kf(keyFile);
    if (!kf.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the private key %1").arg(keyFile);
        return false;
    }
    const QByteArray pem = kf.readAll();
    // The PEM text is tried as RSA, then EC, then DSA, and the first algorithm that yields a
    // non-null key is kept.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        m_key = QSslKey(pem, algorithm, QSsl::Pem);
        if (!m_key.isNull())
            break;
    }
    if (m_key.isNull()) {
        *error = QStringLiteral("no usable PEM private key in %1").arg(keyFile);
        return false;
    }
    return true;
}

bool ServerListener::usesTls() const
{
    return !m_key.isNull();
}

void ServerListener::incomingConnection(qintptr descriptor)
{
    if (!usesTls()) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    // The socket is owned by the listener; if it cannot take the descriptor, it is deleted and the
    // connection is dropped unanswered.
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    QSslConfiguration config = socket->sslConfiguration();
    config.setLocalCertificate(m_cert);
    // The chain the client receives starts with the server's own certificate, followed by the
    // other certificates from the file.
    config.setLocalCertificateChain(QList<QSslCertificate>{m_cert} + m_chain);
    config.setPrivateKey(m_key);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    // Clients authenticate with their session, not with certificates.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(config);
    // Using the socket as the context object ties the handler's lifetime to the socket; only the
    // first error of the list is logged, at level 2.
    connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), socket,
            [socket](const QList<QSslError>& errors) {
                vlog::output(2, QStringLiteral("serverlistener"), __LINE__,
                             QStringLiteral("TLS handshake with %1 failed: %2")
                                 .arg(socket->peerAddress().toString(), errors.value(0).errorString()));
            });
    socket->startServerEncryption();
    // QTcpServer announces it with newConnection() once this returns.
    addPendingConnection(socket);
}
