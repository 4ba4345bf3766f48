// Request round trips on one connection against a raw socket ping-pong of the same bytes.
// Prints medians and the ratio; the goal is a round-trip ratio within 3. The decoding of a big
// answer is measured by bench_decode.
#include "data/vdataset.h"
#include "data/vgbusconnect.h"
#include "vserver.h"
#include "wire/wirecodec.h"
#include "wire/wireframedecoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Answers every frame it receives with a fixed reply, on a thread of its own.
class EchoServer : public QObject
{
public:
    explicit EchoServer(QByteArray reply) : m_reply(std::move(reply)) {}
    quint16 start()
    {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, [this]() {
            QTcpSocket* s = m_server->nextPendingConnection();
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto* decoder = new WireFrameDecoder;
            connect(s, &QTcpSocket::readyRead, s, [this, s, decoder]() {
                decoder->append(s->readAll());
                QByteArray payload;
                while (decoder->nextFrame(&payload) == WireFrameDecoder::FrameReady)
                    s->write(m_reply);
            });
            connect(s, &QTcpSocket::disconnected, s, [s, decoder]() {
                delete decoder;
                s->deleteLater();
            });
        });
        m_server->listen(QHostAddress::LocalHost, 0);
        return m_server->serverPort();
    }

private:
    QByteArray m_reply;
    QTcpServer* m_server = nullptr;
};

void benchRoundTrip()
{
    QTemporaryDir dir;
    VServer server;
    VServerOptions options;
    options.dataDir = dir.path();
    options.initDemo = true;
    options.securities = 100;
    options.demoPassword = QStringLiteral("bench-password");
    if (!server.start(options)) {
        std::printf("server: %s\n", qPrintable(server.errorString()));
        return;
    }
    VGbusConnect connection;
    VConnectParam p;
    p.address = QStringLiteral("127.0.0.1");
    p.port = server.port();
    connection.addConnectParam(p);
    if (!connection.open(false)) {
        std::printf("connect: %s\n", qPrintable(connection.errMsg()));
        return;
    }
    VDataset heartbeat;
    heartbeat.setBusiness(true);
    heartbeat.setLbm(QStringLiteral("100030"));
    heartbeat.setConnection(&connection);

    const int rounds = 3000;
    std::vector<double> pooled;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        heartbeat.close();
        heartbeat.open();
        pooled.push_back(double(t.nsecsElapsed()));
    }

    // The raw baseline sends and receives frames of the same sizes.
    WireRequest request;
    request.id = 1;
    request.lbm = QStringLiteral("100030");
    const QByteArray requestFrame = vwire::encodeRequest(request);
    WireAnswer answer;
    answer.id = 1;
    answer.msg = QStringLiteral("心跳成功");
    const QByteArray replyFrame = vwire::encodeAnswer(answer);
    QThread echoThread;
    auto* echo = new EchoServer(replyFrame);
    echo->moveToThread(&echoThread);
    echoThread.start();
    quint16 port = 0;
    QMetaObject::invokeMethod(
        echo, [&]() { port = echo->start(); }, Qt::BlockingQueuedConnection);
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, port);
    raw.waitForConnected(5000);
    raw.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    std::vector<double> rawTimes;
    WireFrameDecoder decoder;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        raw.write(requestFrame);
        raw.flush();
        QByteArray payload;
        for (;;) {
            if (decoder.nextFrame(&payload) == WireFrameDecoder::FrameReady)
                break;
            raw.waitForReadyRead(5000);
            decoder.append(raw.readAll());
        }
        WireMessage m;
        vwire::decodeMessage(payload, &m, nullptr);
        rawTimes.push_back(double(t.nsecsElapsed()));
    }
    raw.disconnectFromHost();
    QMetaObject::invokeMethod(
        echo, [echo]() { delete echo; }, Qt::BlockingQueuedConnection);
    echoThread.quit();
    echoThread.wait();

    const double a = median(pooled) / 1000.0;
    const double b = median(rawTimes) / 1000.0;
    std::printf("round trip on a connection: median %.1f us; raw socket ping-pong: median %.1f us; ratio "
                "%.2f (goal <= 3)\n",
                a, b, a / b);
    connection.close();
    server.stop();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("VFRAME_LOG_LEVEL", "3");
    QCoreApplication app(argc, argv);
    benchRoundTrip();
    return 0;
}
