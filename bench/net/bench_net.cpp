// Request round trips on one connection against a raw socket ping-pong of the same bytes.
// Prints medians with their spread and the ratio; the goal is a median ratio <= 1.5. The decoding
// of a big answer is measured by bench_decode.
#include "../common/benchstats.h"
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
#include <cstdlib>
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

// Requests answered on one pooled connection against a raw socket ping-pong of frames of the
// same sizes, in the same run: the two take turns round trip by round trip, so load on the
// machine falls on both alike. Each run's figure is its median round trip; the ratio is per run.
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
        std::fprintf(stderr, "server: %s\n", qPrintable(server.errorString()));
        std::exit(1);
    }
    VGbusConnect connection;
    VConnectParam p;
    p.address = QStringLiteral("127.0.0.1");
    p.port = server.port();
    connection.addConnectParam(p);
    if (!connection.open(false)) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(connection.errMsg()));
        std::exit(1);
    }
    VDataset heartbeat;
    heartbeat.setBusiness(true);
    heartbeat.setLbm(QStringLiteral("100030"));
    heartbeat.setConnection(&connection);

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
    if (!raw.waitForConnected(5000)) {
        std::fprintf(stderr, "raw connect failed\n");
        std::exit(1);
    }
    raw.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    WireFrameDecoder decoder;

    const int runs = 9;
    const int rounds = 2000;
    std::vector<double> pooledUs;
    std::vector<double> rawUs;
    std::vector<double> ratios;
    for (int run = 0; run < runs; ++run) {
        std::vector<double> pooled;
        std::vector<double> rawTimes;
        pooled.reserve(rounds);
        rawTimes.reserve(rounds);
        long long answered = 0;
        long long echoed = 0;
        // One of each in turn: a burst of load on the machine falls on both sides alike.
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer t;
            t.start();
            heartbeat.close();
            if (heartbeat.open() && heartbeat.returnCode() == 0)
                ++answered;
            pooled.push_back(double(t.nsecsElapsed()));

            t.restart();
            raw.write(requestFrame);
            raw.flush();
            QByteArray payload;
            for (;;) {
                if (decoder.nextFrame(&payload) == WireFrameDecoder::FrameReady)
                    break;
                if (!raw.waitForReadyRead(5000))
                    break;
                decoder.append(raw.readAll());
            }
            WireMessage m;
            if (vwire::decodeMessage(payload, &m, nullptr) && m.kind == WireMessage::Answer)
                ++echoed;
            rawTimes.push_back(double(t.nsecsElapsed()));
        }
        bench::requireWork(answered, rounds, "heartbeats answered on the pooled connection");
        bench::requireWork(echoed, rounds, "raw ping-pong answers");
        const double a = median(pooled) / 1000.0;
        const double b = median(rawTimes) / 1000.0;
        pooledUs.push_back(a);
        rawUs.push_back(b);
        ratios.push_back(a / b);
    }
    raw.disconnectFromHost();
    QMetaObject::invokeMethod(
        echo, [echo]() { delete echo; }, Qt::BlockingQueuedConnection);
    echoThread.quit();
    echoThread.wait();

    std::printf("round trip on a pooled connection (heartbeat), median of each run in us: ");
    bench::printSpread(bench::spreadOf(pooledUs), 1);
    std::printf("\nraw socket ping-pong of the same frames, median of each run in us: ");
    bench::printSpread(bench::spreadOf(rawUs), 1);
    std::printf("\n");
    bench::goalLine("pooled round trip vs raw socket ping-pong, ratio", bench::spreadOf(ratios), 1.5);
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
