// Request round trips on one connection against a raw socket ping-pong of the same bytes, and a
// 10,000 x 18 answer decoded into a dataset against QCborValue::fromCbor of the same payload.
// Prints medians with their spread and the ratios; the round-trip goal is a median ratio <= 1.5,
// the decode goal a ratio <= 1.
#include "../common/benchstats.h"
#include "data/vdataset.h"
#include "data/vgbusconnect.h"
#include "vserver.h"
#include "wire/wirecodec.h"
#include "wire/wireframedecoder.h"

#include <QCborValue>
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

void benchDecode()
{
    const int rows = 10000;
    const int columns = 18;
    WireAnswer answer;
    answer.id = 7;
    for (int c = 0; c < columns; ++c) {
        const int type = c % 3 == 0 ? 0 : (c % 3 == 1 ? 3 : 4);
        answer.table.fields.append(WireField{QStringLiteral("field%1").arg(c), type, 16});
    }
    answer.table.rows.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        QVector<QVariant> row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c) {
            if (c % 3 == 0)
                row.append(QStringLiteral("证券%1_%2").arg(r).arg(c));
            else if (c % 3 == 1)
                row.append(r * 0.01 + c);
            else
                row.append(qint64(r) * 1000 + c);
        }
        answer.table.rows.append(row);
    }
    const QByteArray frame = vwire::encodeAnswer(answer);
    const QByteArray payload = frame.mid(vwire::FrameHeaderSize);

    std::vector<double> ours;
    std::vector<double> baseline;
    for (int i = 0; i < 15; ++i) {
        QElapsedTimer t;
        t.start();
        WireMessage m;
        vwire::decodeMessage(payload, &m, nullptr);
        VDataset ds;
        for (const WireField& f : qAsConst(m.answer.table.fields))
            ds.addField(f.name, QString(), f.type, f.size);
        ds.reserveRows(m.answer.table.rows.size());
        for (QVector<QVariant>& row : m.answer.table.rows)
            ds.append(std::move(row));
        ours.push_back(double(t.nsecsElapsed()));

        t.restart();
        const QCborValue tree = QCborValue::fromCbor(payload);
        baseline.push_back(double(t.nsecsElapsed()));
        if (tree.isInvalid())
            std::printf("baseline failed\n");
    }
    const double a = median(ours) / 1e6;
    const double b = median(baseline) / 1e6;
    std::printf("10000x18 answer into a dataset: median %.2f ms; QCborValue::fromCbor: median %.2f ms; ratio "
                "%.2f (goal <= 1)\n",
                a, b, a / b);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("VFRAME_LOG_LEVEL", "3");
    QCoreApplication app(argc, argv);
    benchDecode();
    benchRoundTrip();
    return 0;
}
