// Cold start: from the click on the login button to the workbench showing the trader's 10,000
// holdings (the server knowing 50,000 securities), beside receiving the same answers raw.
//
// Each run is a fresh client process with an empty home (nothing kept from before) that logs in
// through its login window to a real server (a process of its own) through a relay that records
// the conversation: every connection's bytes each way, and how long the server took to answer
// each turn. The raw baseline replays that conversation: plain sockets send the client's bytes
// and a replaying server answers each turn with the recorded bytes after the recorded answering
// time; it takes until every connection has received everything the client received. The raw
// side opens its connections before its clock starts and sends without waiting for anything
// but the answers, so it is the fastest the same answers can arrive.
//
// bench_coldstart [--runs N] [--positions N] [--securities N]
#include "../common/benchclient.h"
#include "../common/benchstats.h"
#include "app/vframework.h"
#include "clienthost.h"
#include "components/icomponent.h"
#include "datawidgets/vtableview.h"
#include "loginform.h"
#include "mainwindow.h"
#include "widgets/vmsgdlg.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using bench::waitFor;

// The one password both sides use: main hands it to the server process through
// VSERVER_DEMO_PASSWORD, and each child client types it into its login window.
const QString kPassword = QStringLiteral("Bench#2026pass");

// --- the client's side: one cold start in this process ------------------------------------

// Paints of a widget after a moment.
class PaintWatch : public QObject
{
public:
    // A paint counts only once armed is set, so paints made while rows were still arriving do not
    // end the measurement; returning false lets the widget paint as usual.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && armed)
            painted = true;
        return false;
    }
    // Set by runClient just before it asks for a repaint, after the table holds all the rows.
    bool armed = false;
    bool painted = false;
};

// Runs in the child process started with --child: loads the framework offscreen, logs in through
// the relay at port, and prints "rows N" and "coldstart-ms T" for the parent to parse; any failure
// returns 1 without the coldstart-ms line, which the parent reports as a failed cold start.
int runClient(int argc, char** argv, quint16 port, int positions)
{
    // Set before QApplication is built, since the platform is chosen then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    VMsgDlg::setNonInteractive(true);
    VContext* context = LoadFrameWork();
    if (!context) {
        std::printf("framework did not load\n");
        return 1;
    }
    // Keeps the application running when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    bench::Client client(context, port, kPassword);
    // Serves events for 200 ms (the condition is never true, so waitFor's false result is ignored)
    // before the clock starts.
    waitFor(200, [] { return false; });

    // The measured span starts just before logIn clicks the button and ends after the full table
    // is painted.
    QElapsedTimer clock;
    clock.start();
    if (!client.logIn(120000))
        return 1;
    VTableView* table = client.holdingsTable(120000);
    if (!table)
        return 1;
    PaintWatch paints;
    // Watches the viewport, where the table's rows are painted.
    table->viewport()->installEventFilter(&paints);
    // Waits until the model holds at least positions rows; with positions 0 this is met as soon as
    // the table has a model.
    if (!waitFor(120000, [&] { return table->model() && table->model()->rowCount() >= positions; })) {
        std::printf("holdings table shows %d rows\n", table->model() ? table->model()->rowCount() : -1);
        return 1;
    }
    // Shown: the rows painted on the screen.
    paints.armed = true;
    // Asks for a paint after arming, so the time ends on a paint of the full table; if no paint
    // comes within 10 s the time is taken anyway.
    table->viewport()->update();
    waitFor(10000, [&] { return paints.painted; });
    // Nanoseconds to milliseconds with fractions: 2345678901 ns prints as 2345.679.
    const double ms = clock.nsecsElapsed() / 1e6;
    std::printf("rows %d\ncoldstart-ms %.3f\n", table->model()->rowCount(), ms);
    // Flushed before the shutdown, so the parent can read the figure while the child still runs.
    std::fflush(stdout);
    client.shutdown();
    UnloadFrameWork();
    return 0;
}

// --- the relay that records the conversation -----------------------------------------------

struct Chunk
{
    // True for bytes from the client to the server.
    bool toServer;
    qint64 atNs; // since the relay's clock started
    QByteArray bytes;
};

// One relayed connection: when it opened on the relay's clock, and each read in either direction
// kept as its own chunk in arrival order.
struct Conversation
{
    qint64 openedNs = 0;
    std::vector<Chunk> chunks;
};

class Relay : public QObject
{
public:
    Relay(quint16 serverPort) : m_serverPort(serverPort) {}
    // Listens on a local port the system picks and returns it for the child to connect to. Each
    // accepted client socket gets its own socket to the real server, created as its child so both
    // go together, and a Conversation whose index is fixed at accept time. Times are taken from
    // clock, started right after listen.
    quint16 start()
    {
        m_listener = new QTcpServer(this);
        connect(m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_listener->nextPendingConnection()) {
                // The index follows the order of acceptance, which ReplayServer relies on to give
                // its i-th accepted connection conversation i.
                const int index = int(conversations.size());
                conversations.push_back(Conversation{clock.nsecsElapsed(), {}});
                auto* server = new QTcpSocket(client);
                // Low delay on both legs, so small turns are not held back and the recorded times
                // are not stretched.
                client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                server->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                auto forward = [this, index](QTcpSocket* from, QTcpSocket* to, bool toServer) {
                    const QByteArray bytes = from->readAll();
                    if (bytes.isEmpty())
                        return;
                    // Bytes still pass through when recording is off; only the record stops
                    // growing.
                    if (recording)
                        conversations[size_t(index)].chunks.push_back(
                            Chunk{toServer, clock.nsecsElapsed(), bytes});
                    to->write(bytes);
                };
                // Bytes from the client wait in its socket until the server's is connected.
                connect(server, &QTcpSocket::connected, client, [=] { forward(client, server, true); });
                // Until the server socket connects, client bytes stay unread here; the connected
                // handler then forwards them all in one read.
                connect(client, &QTcpSocket::readyRead, server, [=] {
                    if (server->state() == QAbstractSocket::ConnectedState)
                        forward(client, server, true);
                });
                connect(server, &QTcpSocket::readyRead, client, [=] { forward(server, client, false); });
                // A close on either side closes the other; the client socket is deleted later,
                // taking its child server socket with it.
                connect(client, &QTcpSocket::disconnected, client, [=] {
                    server->disconnectFromHost();
                    client->deleteLater();
                });
                connect(server, &QTcpSocket::disconnected, client, [=] { client->disconnectFromHost(); });
                server->connectToHost(QHostAddress::LocalHost, m_serverPort);
            }
        });
        m_listener->listen(QHostAddress::LocalHost, 0);
        clock.start();
        return m_listener->serverPort();
    }
    QElapsedTimer clock;
    bool recording = true;
    std::vector<Conversation> conversations;

private:
    quint16 m_serverPort;
    QTcpServer* m_listener = nullptr;
};

// --- the raw replay -------------------------------------------------------------------------

// One connection's conversation as turns: runs of bytes one way, the server's with the time it
// took to start answering (after the client's last bytes, or after the connection opened).
struct Turn
{
    bool toServer;
    QByteArray bytes;
    qint64 thinkNs;
};

// Merges consecutive chunks going the same way into one turn. A server turn's thinkNs is the gap
// from the chunk before it (or the opening) to its first chunk; client turns get 0. Example:
// opened at 0, client chunk at 1 ms, server chunks at 4 ms and 5 ms give a client turn and one
// server turn with thinkNs 3 ms holding both server chunks.
std::vector<Turn> turnsOf(const Conversation& c)
{
    std::vector<Turn> turns;
    qint64 lastNs = c.openedNs;
    for (const Chunk& chunk : c.chunks) {
        if (turns.empty() || turns.back().toServer != chunk.toServer)
            turns.push_back(Turn{chunk.toServer, QByteArray(), chunk.toServer ? 0 : chunk.atNs - lastNs});
        turns.back().bytes += chunk.bytes;
        lastNs = chunk.atNs;
    }
    return turns;
}

// Answers the i-th connection it accepts with conversation i, turn by turn.
class ReplayServer : public QObject
{
public:
    explicit ReplayServer(std::vector<std::vector<Turn>> conversations)
        : m_conversations(std::move(conversations))
    {
    }
    void start()
    {
        m_listener = new QTcpServer(this);
        // Connections are matched to conversations by acceptance order; any beyond the recorded
        // count are closed at once.
        connect(m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_listener->nextPendingConnection()) {
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                const size_t index = m_accepted++;
                if (index >= m_conversations.size()) {
                    s->close();
                    continue;
                }
                // Shared by the readyRead handler and advance, so either can move the conversation
                // on; bytes beyond the current client turn are carried into the next one.
                auto state = std::make_shared<std::pair<size_t, qint64>>(0, 0); // turn, bytes received
                auto advance = std::make_shared<std::function<void()>>();
                const std::vector<Turn>* turns = &m_conversations[index];
                *advance = [s, state, turns, advance] {
                    while (state->first < turns->size()) {
                        const Turn& t = turns->at(state->first);
                        if (t.toServer) {
                            if (state->second < t.bytes.size())
                                return;
                            state->second -= t.bytes.size();
                            ++state->first;
                            continue;
                        }
                        ++state->first;
                        // Whole milliseconds, truncated: 1.9 ms waits 1 ms, and 0.9 ms is sent at
                        // once.
                        const int ms = int(t.thinkNs / 1000000);
                        if (ms <= 0) {
                            s->write(t.bytes);
                            continue;
                        }
                        const QByteArray bytes = t.bytes;
                        // The socket is the timer's context, so the write is dropped if the socket
                        // is deleted first.
                        QTimer::singleShot(ms, Qt::PreciseTimer, s, [s, bytes, advance] {
                            s->write(bytes);
                            (*advance)();
                        });
                        return;
                    }
                };
                connect(s, &QTcpSocket::readyRead, s, [s, state, advance] {
                    state->second += s->readAll().size();
                    (*advance)();
                });
                connect(s, &QTcpSocket::disconnected, s, [s, advance] {
                    *advance = nullptr;
                    s->deleteLater();
                });
                (*advance)();
            }
        });
        // Read by the main thread only after its blocking call to start returns.
        m_listener->listen(QHostAddress::LocalHost, 0);
        port = m_listener->serverPort();
    }
    quint16 port = 0;

private:
    std::vector<std::vector<Turn>> m_conversations;
    size_t m_accepted = 0;
    QTcpServer* m_listener = nullptr;
};

// Replays the client's side on plain sockets; answers the time until every connection received
// all its bytes (ms), or -1 when they did not arrive.
double replayRaw(const std::vector<Conversation>& recorded, long long* bytesReceived)
{
    // Turns rebuilt from the recording; the same list drives the replay server and the client
    // sockets below.
    std::vector<std::vector<Turn>> conversations;
    for (const Conversation& c : recorded)
        conversations.push_back(turnsOf(c));
    // The replay server runs on its own thread, apart from the event loop serving the client
    // sockets here.
    QThread thread;
    auto* server = new ReplayServer(conversations);
    server->moveToThread(&thread);
    thread.start();
    // Blocks until start has run on the server's thread, so port is set before any socket
    // connects.
    QMetaObject::invokeMethod(
        server, [server] { server->start(); }, Qt::BlockingQueuedConnection);

    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // Connections open one after another and all are connected before the clock starts; each waits
    // for its handshake, so socket i is accepted i-th and meets conversation i. A 5 s timeout
    // gives -1.
    for (size_t i = 0; i < conversations.size(); ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, server->port);
        if (!s->waitForConnected(5000))
            return -1;
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        sockets.push_back(std::move(s));
    }
    size_t done = 0;
    *bytesReceived = 0;
    QEventLoop loop;
    // turn[i] is connection i's next turn; got[i] counts its received bytes not yet matched to a
    // server turn.
    std::vector<size_t> turn(conversations.size(), 0);
    std::vector<qint64> got(conversations.size(), 0);
    // Writes each client turn at once and passes a server turn only when its full length has
    // arrived. When all turns are through, turn[i] is stepped one past the end so done counts each
    // connection once; the loop quits when all have finished.
    auto drive = [&](size_t i) {
        const std::vector<Turn>& turns = conversations[i];
        QTcpSocket* s = sockets[i].get();
        while (turn[i] < turns.size()) {
            const Turn& t = turns[turn[i]];
            if (t.toServer) {
                s->write(t.bytes);
                ++turn[i];
                continue;
            }
            if (got[i] < t.bytes.size())
                return;
            got[i] -= t.bytes.size();
            ++turn[i];
        }
        if (turn[i] == turns.size()) {
            ++turn[i];
            if (++done == conversations.size())
                loop.quit();
        }
    };
    QElapsedTimer clock;
    clock.start();
    for (size_t i = 0; i < sockets.size(); ++i) {
        // Every received byte counts toward bytesReceived, whether or not its turn completes.
        QObject::connect(sockets[i].get(), &QTcpSocket::readyRead, [&, i] {
            const qint64 n = sockets[i]->readAll().size();
            got[i] += n;
            *bytesReceived += n;
            drive(i);
        });
        // The first drive sends any opening client turn; a connection with no turns finishes here.
        drive(i);
    }
    // Caps the replay at 120 s; if reached, done stays short and -1 is returned.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    // When every connection already finished in the first drives, exec would only wait for the
    // timer, so it is skipped.
    if (done < conversations.size())
        loop.exec();
    const double ms = clock.nsecsElapsed() / 1e6;
    sockets.clear();
    // The server is deleted on its own thread, where its sockets live, before that thread stops.
    QMetaObject::invokeMethod(
        server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    return done == conversations.size() ? ms : -1;
}

} // namespace

int main(int argc, char** argv)
{
    // Line-buffered, so each printed line reaches the parent's pipe as soon as it ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A child is started as "--child port positions"; both values must follow the flag, hence i +
    // 2 < argc.
    for (int i = 1; i + 2 < argc; ++i) {
        if (QByteArray(argv[i]) == "--child")
            return runClient(argc, argv, quint16(QByteArray(argv[i + 1]).toUInt()),
                             QByteArray(argv[i + 2]).toInt());
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption runsOpt(QStringLiteral("runs"), QStringLiteral("Cold starts."),
                                     QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption positionsOpt(QStringLiteral("positions"), QStringLiteral("Demo positions."),
                                          QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption securitiesOpt(QStringLiteral("securities"), QStringLiteral("Demo securities."),
                                           QStringLiteral("N"), QStringLiteral("50000"));
    parser.addOptions({runsOpt, positionsOpt, securitiesOpt});
    parser.process(app);
    // At least one run, even for 0 or an unreadable value.
    const int runs = std::max(1, parser.value(runsOpt).toInt());
    const int positions = parser.value(positionsOpt).toInt();

    QTemporaryDir serverDir;
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VSERVER_DEMO_PASSWORD"), kPassword);
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vserver"),
                 {QStringLiteral("--data"), serverDir.path(), QStringLiteral("--listen"),
                  QStringLiteral("127.0.0.1:0"), QStringLiteral("--init-demo"),
                  QStringLiteral("--securities"), parser.value(securitiesOpt), QStringLiteral("--positions"),
                  QString::number(positions)});
    quint16 port = 0;
    QByteArray out;
    // Polls the server's output for up to 180 s until "listening on host:port" appears or the
    // process ends.
    waitFor(180000, [&] {
        server.waitForReadyRead(20);
        out += server.readAllStandardOutput();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("listening on [^:]+:(\\d+)")).match(QString::fromUtf8(out));
        if (m.hasMatch())
            port = quint16(m.captured(1).toUInt());
        return port != 0 || server.state() == QProcess::NotRunning;
    });
    if (!port) {
        std::printf("server did not start: %s\n", out.constData());
        return 1;
    }
    std::printf("server up: %d positions, %s securities; %d cold starts\n", positions,
                qPrintable(parser.value(securitiesOpt)), runs);

    std::vector<double> client;
    std::vector<double> raw;
    std::vector<double> ratio;
    for (int run = 0; run < runs; ++run) {
        // A fresh relay and empty home each run, so nothing from an earlier run is reused; the
        // server process is shared by all runs.
        Relay relay(port);
        const quint16 relayPort = relay.start();
        QTemporaryDir home;
        QProcess child;
        QProcessEnvironment childEnv = QProcessEnvironment::systemEnvironment();
        childEnv.insert(QStringLiteral("VFRAME_HOME"), home.path());
        child.setProcessEnvironment(childEnv);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The child is this same program with --child, pointed at the relay rather than the
        // server.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), QString::number(relayPort), QString::number(positions)});
        QByteArray said;
        double ms = -1;
        int rows = 0;
        // Reads the child's output until coldstart-ms appears, then takes the rows figure printed
        // before it; a child that ends without the line leaves ms at -1.
        waitFor(300000, [&] {
            said += child.readAllStandardOutput();
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("coldstart-ms ([0-9.]+)")).match(QString::fromUtf8(said));
            if (m.hasMatch()) {
                ms = m.captured(1).toDouble();
                const QRegularExpressionMatch r =
                    QRegularExpression(QStringLiteral("rows (\\d+)")).match(QString::fromUtf8(said));
                rows = r.hasMatch() ? r.captured(1).toInt() : 0;
            }
            return ms >= 0 || child.state() == QProcess::NotRunning;
        });
        // What arrived after the workbench showed the rows is no part of the cold start.
        relay.recording = false;
        if (ms < 0) {
            std::printf("cold start %d failed: %s\n", run + 1, said.constData());
            return 1;
        }
        bench::requireWork(rows, positions, "holdings shown after the cold start");
        // The replay starts only after the child exits or 60 s pass.
        child.waitForFinished(60000);
        // Only server-to-client bytes count: what the replay must deliver in full.
        long long answerBytes = 0;
        for (const Conversation& c : relay.conversations)
            for (const Chunk& chunk : c.chunks)
                answerBytes += chunk.toServer ? 0 : chunk.bytes.size();
        long long received = 0;
        const double rawMs = replayRaw(relay.conversations, &received);
        // A failed replay counts as no bytes received, so the run fails.
        bench::requireWork(rawMs >= 0 ? received : 0, answerBytes, "answer bytes received raw");
        std::printf("run %d: cold start %.1f ms; the same %.1f MiB of answers raw on %d connections %.1f ms; "
                    "ratio %.2f\n",
                    run + 1, ms, answerBytes / 1048576.0, int(relay.conversations.size()), rawMs, ms / rawMs);
        client.push_back(ms);
        raw.push_back(rawMs);
        ratio.push_back(ms / rawMs);
    }
    std::printf("cold start, login click to %d holdings shown (ms): ", positions);
    bench::printSpread(bench::spreadOf(client), 1);
    std::printf("\nthe same answers received raw (ms): ");
    bench::printSpread(bench::spreadOf(raw), 1);
    std::printf("\n");
    std::printf("cold start vs receiving the same answers raw (ratio): median ");
    bench::printSpread(bench::spreadOf(ratio), 2);
    std::printf("\n");
    // The shared server is stopped only after all runs.
    server.terminate();
    server.waitForFinished(10000);
    return 0;
}
