#pragma once
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

// Accepts connections; with a certificate and key each one speaks TLS from its first byte.
class ServerListener : public QTcpServer
{
    Q_OBJECT
public:
    explicit ServerListener(QObject* parent = nullptr);

    // Loads the server's certificate and private key (PEM). False with error on failure.
    bool setTls(const QString& certFile, const QString& keyFile, QString* error);
    bool usesTls() const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslCertificate m_cert;
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
};
