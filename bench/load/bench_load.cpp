// A trading floor on one server: a real vserver process (50,000 securities, simulating a market
// that moves quotes every 100 ms) and 100, 300 and 1,000 clients on loopback. Each client logs in
// (the login exchange), loads the security master, subscribes to quotes and then reads pushes.
// Per client count it reports login-to-loaded (p95, and the spread over the clients), each
// client's quote lag p99 (now against the quote's own time stamp), the quote changes the server
// numbered and the client received, the gaps in push numbers (each noticed gap is refreshed by
// subscribing again, as the client library does) and the server's memory (peak resident, from
// /proc). Fails when a client did not load, or did not receive a quote.
//
// Usage: bench_load [--clients 100,300,1000] [--securities 50000] [--quotes 10000] [--seconds 10]
//   --quotes: quote changes a second the server makes (in steps of 100 ms); vserver is taken from
//   beside this program. The clients share this program's one thread: they compete with the
//   server for the same cores, as the figures say.
#include "../common/benchstats.h"
#include "encode/vdencode.h"
#include "wire/wirecodec.h"
#include "wire/wirescram.h"

#include <QCborStreamReader>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("Bench#2024");
// What of a frame a client keeps: whole when this small, else the start (a push's number, its
// channel and its first quote record lie within it).
constexpr qint64 kKeepWhole = 256 * 1024;
constexpr qint64 kKeepPrefix = 8 * 1024;

// Client-side work that real clients do on their own machines: done once per user and salt here,
// so that the one thread of this program is left for reading what the server sends.
QByteArray saltedPassword(const QString& user, const QByteArray& salt, int iterations)
{
    static QHash<QString, QByteArray> done;
    const QString key = user + QLatin1Char('/') + QString::fromLatin1(salt.toBase64()) + QLatin1Char('/') +
                        QString::number(iterations);
    const auto it = done.constFind(key);
    if (it != done.constEnd())
        return it.value();
    char out[33] = {};
    const QByteArray p = kPassword.toUtf8();
    const QByteArray k = user.toUtf8();
    VDEncode(6, p.constData(), p.size(), out, 33, k.constData(), k.size());
    const QByteArray salted = vscram::saltedPassword(QByteArray(out), salt, iterations);
    done.insert(key, salted);
    return salted;
}

qint64 msOfDay()
{
    return QTime::currentTime().msecsSinceStartOfDay();
}

// HHMMSSmmm as milliseconds of the day.
qint64 quoteMs(qint64 t)
{
    const qint64 ms = t % 1000;
    const qint64 s = (t / 1000) % 100;
    const qint64 m = (t / 100000) % 100;
    const qint64 h = t / 10000000;
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

QString readText(QCborStreamReader& r)
{
    QString out;
    auto chunk = r.readString();
    while (chunk.status == QCborStreamReader::Ok) {
        out += chunk.data;
        chunk = r.readString();
    }
    return out;
}

// What a client needs of a push, read from the start of its frame: its number, its channel, how
// many records it carries and the time of its first quote.
struct PushHead
{
    bool isPush = false;
    quint64 seq = 0;
    QString channel;
    qint64 records = -1;
    qint64 time = -1;
};

PushHead readPushHead(const QByteArray& prefix)
{
    PushHead h;
    QCborStreamReader r(prefix);
    if (!r.isMap() || !r.enterContainer())
        return h;
    while (r.lastError() == QCborError::NoError && r.hasNext()) {
        if (!r.isString())
            return h;
        const QString key = readText(r);
        if (key == QLatin1String("type") && r.isString()) {
            h.isPush = readText(r) == QLatin1String("push");
        } else if (key == QLatin1String("seq") && r.isUnsignedInteger()) {
            h.seq = quint64(r.toUnsignedInteger());
            r.next();
        } else if (key == QLatin1String("channel") && r.isString()) {
            h.channel = readText(r);
        } else if (key == QLatin1String("payload") && r.isArray()) {
            h.records = r.isLengthKnown() ? qint64(r.length()) : -1;
            if (!r.enterContainer() || !r.hasNext() || !r.isMap() || !r.enterContainer())
                return h;
            while (r.lastError() == QCborError::NoError && r.hasNext()) {
                if (!r.isString())
                    return h;
                const QString field = readText(r);
                if (field == QLatin1String("time") && r.isInteger()) {
                    h.time = r.toInteger();
                    return h;
                }
                r.next();
            }
            return h;
        } else {
            r.next();
        }
    }
    return h;
}

struct Shared
{
    QElapsedTimer clock;
    // Quotes received from this time on count for the lag (all clients loaded).
    qint64 windowFrom = -1;
    qint64 windowTo = -1;
    // The security master frame's size, as the checking client received it whole.
    qint64 fullFrame = -1;
    int loaded = 0;
};

// One client: login, the security master, a subscription to quotes, then pushes.
class LoadClient : public QObject
{
public:
    LoadClient(Shared* shared, quint16 port, const QString& user, bool check)
        : m_shared(shared), m_user(user), m_check(check)
    {
        connect(&m_socket, &QTcpSocket::connected, this, [this]() { login(); });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this]() { read(); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this]() {
            fail(QStringLiteral("connection closed by the server at step %1").arg(int(m_step)));
        });
        m_started = m_shared->clock.elapsed();
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }

    QString error;
    qint64 loginToLoadedMs = -1;
    std::vector<double> lagsMs;
    qint64 pushes = 0;
    qint64 records = 0;
    quint64 lastSeq = 0;
    // The numbers of the first and the last push received in the window.
    quint64 windowFirstSeq = 0;
    quint64 windowLastSeq = 0;
    qint64 gaps = 0;
    qint64 missed = 0;
    qint64 refreshes = 0;
    qint64 refreshAnswers = 0;
    WireMessage master;

private:
    enum Step { Challenge, Proof, Master, Subscribe, Streaming };

    void send(const QString& lbm, const QVector<WireParam>& params)
    {
        WireRequest r;
        r.id = ++m_id;
        r.lbm = lbm;
        r.params = params;
        r.globals = m_globals;
        m_socket.write(vwire::encodeRequest(r));
    }

    void subscribe()
    {
        WireSubscribe s;
        s.id = ++m_id;
        s.channels = QStringList{vwire::channelQuotes()};
        s.globals = m_globals;
        m_socket.write(vwire::encodeSubscribe(s));
    }

    void login()
    {
        m_globals = {{QStringLiteral("g_userid"), m_user}};
        m_bare = "n=" + vscram::escapeName(m_user.toUtf8()) + ",r=" + vscram::nonce();
        m_step = Challenge;
        send(QStringLiteral("600800"),
             {{QStringLiteral("scram"), vwire::vtString, QString::fromLatin1("n,," + m_bare)}});
    }

    void read()
    {
        while (!m_failed && m_socket.bytesAvailable() > 0) {
            if (m_left == 0) {
                if (m_socket.bytesAvailable() < 4)
                    return;
                char head[4];
                m_socket.read(head, 4);
                m_left = m_size = qFromBigEndian<quint32>(head);
                m_frame.clear();
                m_keep = m_size <= kKeepWhole || (m_check && m_step == Master) ? m_size : kKeepPrefix;
            }
            const qint64 want = qMin(m_left, m_socket.bytesAvailable());
            const qint64 keep = qMin(want, m_keep - m_frame.size());
            if (keep > 0)
                m_frame += m_socket.read(keep);
            for (qint64 skip = want - qMax<qint64>(0, keep); skip > 0;) {
                static char scratch[64 * 1024];
                const qint64 n = m_socket.read(scratch, qMin<qint64>(skip, sizeof scratch));
                if (n <= 0)
                    return;
                skip -= n;
            }
            m_left -= want;
            if (m_left == 0)
                frameDone();
        }
    }

    WireAnswer answerOf(const char* what)
    {
        WireMessage m;
        QString e;
        if (!vwire::decodeMessage(m_frame, &m, &e) || m.kind != WireMessage::Answer) {
            fail(QStringLiteral("%1: %2").arg(QLatin1String(what), e));
            return WireAnswer();
        }
        if (m.answer.code != 0)
            fail(QStringLiteral("%1: %2").arg(QLatin1String(what), m.answer.msg));
        return m.answer;
    }

    void frameDone()
    {
        switch (m_step) {
        case Challenge: {
            const WireAnswer a = answerOf("login");
            if (m_failed)
                return;
            const QByteArray serverFirst = a.table.rows.value(0)
                                               .value(a.table.fieldIndex(QStringLiteral("scram")))
                                               .toString()
                                               .toLatin1();
            QHash<char, QByteArray> fields;
            if (!vscram::parse(serverFirst, &fields))
                return fail(QStringLiteral("login: no challenge"));
            const QByteArray salted =
                saltedPassword(m_user, QByteArray::fromBase64(fields.value('s')), fields.value('i').toInt());
            const QByteArray withoutProof = "c=biws,r=" + fields.value('r');
            const QByteArray proof =
                vscram::clientProof(salted, vscram::authMessage(m_bare, serverFirst, withoutProof))
                    .toBase64();
            m_step = Proof;
            send(QStringLiteral("600800"), {{QStringLiteral("scram"), vwire::vtString,
                                             QString::fromLatin1(withoutProof + ",p=" + proof)}});
            return;
        }
        case Proof: {
            const WireAnswer a = answerOf("login");
            if (m_failed)
                return;
            m_globals.insert(QStringLiteral("g_sessionid"),
                             a.table.rows.value(0).value(a.table.fieldIndex(QStringLiteral("sessionid"))));
            m_step = Master;
            send(QStringLiteral("600811"), {{QStringLiteral("timestamp"), vwire::vtInt64, qlonglong(0)}});
            return;
        }
        case Master:
            if (m_check) {
                QString e;
                if (!vwire::decodeMessage(m_frame, &master, &e) || master.answer.code != 0)
                    return fail(QStringLiteral("securities: %1 %2").arg(e, master.answer.msg));
                m_shared->fullFrame = m_size;
            } else if (m_shared->fullFrame >= 0 && m_size != m_shared->fullFrame) {
                return fail(
                    QStringLiteral("securities: %1 bytes, not %2").arg(m_size).arg(m_shared->fullFrame));
            }
            m_masterSize = m_size;
            m_step = Subscribe;
            subscribe();
            return;
        case Subscribe:
            answerOf("subscribe");
            if (m_failed)
                return;
            loginToLoadedMs = m_shared->clock.elapsed() - m_started;
            ++m_shared->loaded;
            m_step = Streaming;
            return;
        case Streaming:
            streamed();
            return;
        }
    }

    void streamed()
    {
        const PushHead h = readPushHead(m_frame);
        if (!h.isPush) {
            // The answer to a subscription made again after a gap.
            answerOf("subscribe again");
            ++refreshAnswers;
            return;
        }
        if (h.channel != vwire::channelQuotes())
            return;
        if (h.seq == 0)
            return fail(QStringLiteral("a push without a number"));
        if (h.seq != lastSeq + 1) {
            // Pushes the server dropped for this client: fetch the quotes again, as the client
            // library does.
            ++gaps;
            missed += qint64(h.seq - lastSeq - 1);
            ++refreshes;
            subscribe();
        }
        lastSeq = h.seq;
        const qint64 now = m_shared->clock.elapsed();
        if (m_shared->windowFrom < 0 || now < m_shared->windowFrom ||
            (m_shared->windowTo >= 0 && now > m_shared->windowTo))
            return;
        ++pushes;
        if (windowFirstSeq == 0)
            windowFirstSeq = h.seq;
        windowLastSeq = h.seq;
        records += qMax<qint64>(0, h.records);
        if (h.time >= 0) {
            qint64 lag = msOfDay() - quoteMs(h.time);
            if (lag < -12 * 3600 * 1000LL)
                lag += 24 * 3600 * 1000LL;
            lagsMs.push_back(double(lag));
        }
    }

    void fail(const QString& why)
    {
        if (m_failed)
            return;
        m_failed = true;
        error = why;
        m_socket.abort();
    }

    Shared* m_shared;
    QTcpSocket m_socket;
    QString m_user;
    bool m_check;
    bool m_failed = false;
    qint64 m_started = 0;
    QVariantMap m_globals;
    Step m_step = Challenge;
    quint64 m_id = 0;
    QByteArray m_bare;
    qint64 m_size = 0;
    qint64 m_left = 0;
    qint64 m_keep = 0;
    qint64 m_masterSize = 0;
    QByteArray m_frame;
};

qint64 procKb(qint64 pid, const char* key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts vserver on the store in dir with the extra arguments; the port it listens on, 0 on failure.
quint16 startServer(QProcess* p, const QString& dir, const QStringList& extra)
{
    QStringList args = {QStringLiteral("--data"), dir, QStringLiteral("--listen"),
                        QStringLiteral("127.0.0.1:0")};
    args << extra;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VSERVER_DEMO_PASSWORD"), kPassword);
    // BENCH_LOAD_SERVER_LOG: the server's log level (its log stays in the data folder, which
    // BENCH_LOAD_KEEP keeps).
    env.insert(QStringLiteral("VFRAME_LOG_LEVEL"),
               qEnvironmentVariable("BENCH_LOAD_SERVER_LOG", QStringLiteral("3")));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QCoreApplication::applicationDirPath() + QStringLiteral("/vserver"), args);
    if (!p->waitForStarted(10000))
        return 0;
    while (p->waitForReadyRead(300000)) {
        while (p->canReadLine()) {
            const QByteArray line = p->readLine();
            if (line.contains("listening on "))
                return quint16(line.mid(line.lastIndexOf(':') + 1).trimmed().split(' ').value(0).toUInt());
        }
    }
    return 0;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t at = size_t(std::ceil(p * double(v.size()))) - 1;
    return v[std::min(at, v.size() - 1)];
}

struct Point
{
    int clients = 0;
    double loadedP95 = 0;
    double lagMedian = 0;
    double lagWorst = 0;
    double received = 0;
    double share = 0;
    qint64 gaps = 0;
    double peakMb = 0;
};

Point runPoint(const QString& data, int securities, int clients, int quotesPerTick, int seconds)
{
    Point point;
    point.clients = clients;
    QProcess server;
    // Per-source and total bounds raised for this run only: every client comes from 127.0.0.1, and
    // a crowd that logs in at once waits longer than the 30 s a single connection is given.
    const QString bound = QString::number(clients + 100);
    const quint16 port =
        startServer(&server, data,
                    {QStringLiteral("--simulate"), QStringLiteral("--tick-ms"), QStringLiteral("100"),
                     QStringLiteral("--quotes-per-tick"), QString::number(quotesPerTick),
                     QStringLiteral("--seed"), QStringLiteral("7"), QStringLiteral("--max-connections"),
                     bound, QStringLiteral("--max-connections-per-source"), bound,
                     QStringLiteral("--login-within"), QStringLiteral("600")});
    if (!port) {
        std::fprintf(stderr, "benchmark failed: cannot start vserver\n");
        std::exit(1);
    }
    const qint64 idleKb = procKb(server.processId(), "VmRSS:");

    Shared shared;
    shared.clock.start();
    std::vector<std::unique_ptr<LoadClient>> all;
    // The checking client loads first, so the others can be held to its answer.
    all.push_back(std::make_unique<LoadClient>(&shared, port, QStringLiteral("1001"), true));
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (shared.fullFrame >= 0 && int(all.size()) < clients) {
            while (int(all.size()) < clients)
                all.push_back(std::make_unique<LoadClient>(
                    &shared, port, all.size() % 2 ? QStringLiteral("1002") : QStringLiteral("1001"), false));
        }
        int failed = 0;
        for (const auto& c : all)
            failed += c->error.isEmpty() ? 0 : 1;
        if (shared.loaded + failed >= clients && int(all.size()) == clients)
            loop.quit();
    });
    poll.start();
    QTimer::singleShot(600000, &loop, &QEventLoop::quit); // a broken server must not hang the bench
    loop.exec();
    poll.stop();
    // The checking client loads alone first; the figures are the crowd's.
    std::vector<double> loadedSecs;
    int failed = 0;
    QString firstError;
    for (size_t i = 0; i < all.size(); ++i) {
        const LoadClient& c = *all[i];
        if (!c.error.isEmpty() || c.loginToLoadedMs < 0) {
            ++failed;
            if (firstError.isEmpty())
                firstError = c.error.isEmpty() ? QStringLiteral("not loaded") : c.error;
        } else if (i > 0 || clients == 1) {
            loadedSecs.push_back(double(c.loginToLoadedMs) / 1000.0);
        }
    }
    if (failed)
        std::fprintf(stderr, "%d clients failed: %s\n", failed, qPrintable(firstError));
    bench::requireWork(shared.loaded, clients, "clients logged in and loaded");

    // Quotes stream to everyone now: the window in which lags count.
    shared.windowFrom = shared.clock.elapsed();
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    shared.windowTo = shared.clock.elapsed();
    const double window = double(shared.windowTo - shared.windowFrom) / 1000.0;
    const qint64 peakKb = procKb(server.processId(), "VmHWM:");
    const qint64 endKb = procKb(server.processId(), "VmRSS:");

    std::vector<double> lagP99;
    std::vector<double> receivedPerSec;
    std::vector<double> receivedShare;
    std::vector<double> numberedPerSec;
    qint64 withQuotes = 0;
    qint64 gaps = 0;
    qint64 missed = 0;
    qint64 refreshes = 0;
    qint64 refreshAnswers = 0;
    int clientsWithGaps = 0;
    for (const auto& c : all) {
        if (!c->lagsMs.empty()) {
            ++withQuotes;
            lagP99.push_back(percentile(c->lagsMs, 0.99));
        }
        receivedPerSec.push_back(double(c->records) / window);
        if (c->pushes > 0)
            numberedPerSec.push_back(double(c->windowLastSeq - c->windowFirstSeq + 1) / window);
        if (c->pushes > 0)
            receivedShare.push_back(100.0 * double(c->pushes) /
                                    double(c->windowLastSeq - c->windowFirstSeq + 1));
        gaps += c->gaps;
        missed += c->missed;
        refreshes += c->refreshes;
        refreshAnswers += c->refreshAnswers;
        clientsWithGaps += c->gaps > 0 ? 1 : 0;
    }
    bench::requireWork(withQuotes, clients, "clients that received quotes in the window");
    const int masterRows = int(all.front()->master.answer.table.rows.size());
    bench::requireWork(masterRows, securities, "securities in the answer");
    all.clear();
    server.terminate();
    server.waitForFinished(30000);

    std::printf(
        "== %d clients: %d securities (%.1f MB answer), %d quotes moved a step, a step every 100 ms\n",
        clients, masterRows, double(shared.fullFrame) / 1048576.0, quotesPerTick);
    const bench::Spread loaded = bench::spreadOf(loadedSecs);
    point.loadedP95 = percentile(loadedSecs, 0.95);
    std::printf("login to loaded, s, over the clients: ");
    bench::printSpread(loaded, 2);
    std::printf("\np95 login-to-loaded: %.2f s (goal <= 2.00: %s)\n", point.loadedP95,
                point.loadedP95 <= 2.0 ? "met" : "NOT met");
    const bench::Spread lag = bench::spreadOf(lagP99);
    point.lagMedian = lag.median;
    point.lagWorst = lag.max;
    std::printf("quote lag p99 of each client, ms, over the clients: ");
    bench::printSpread(lag, 1);
    std::printf("\nquote lag p99 of the worst client: %.1f ms (goal <= 100.0: %s)\n", lag.max,
                lag.max <= 100.0 ? "met" : "NOT met");
    const bench::Spread received = bench::spreadOf(receivedPerSec);
    point.received = received.median;
    std::printf("quote changes received a second by each client, over the clients: ");
    bench::printSpread(received, 0);
    std::printf(" (asked of the server: %d)\n", quotesPerTick * 10);
    std::printf("quote pushes the server made a second for each client (numbers used), over the clients: ");
    bench::printSpread(bench::spreadOf(numberedPerSec), 1);
    std::printf(" (asked: 10, each of about %d quotes)\n", quotesPerTick);
    const bench::Spread share = bench::spreadOf(receivedShare);
    point.share = share.median;
    std::printf("share of the numbered quote pushes each client received in the window, %%: ");
    bench::printSpread(share, 1);
    std::printf("\n");
    point.gaps = gaps;
    std::printf("pushes missed (gaps in the numbers): %lld gaps, %lld pushes, at %d of %d clients; every gap "
                "noticed and refreshed (%lld subscriptions again, %lld answered)\n",
                gaps, missed, clientsWithGaps, clients, refreshes, refreshAnswers);
    point.peakMb = double(peakKb) / 1024.0;
    std::printf("server memory: %.0f MB idle, peak %.0f MB, %.0f MB at the end (goal <= 300 MB: %s)\n",
                double(idleKb) / 1024.0, point.peakMb, double(endKb) / 1024.0,
                point.peakMb <= 300 ? "met" : "NOT met");
    std::fflush(stdout);
    return point;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> counts{100, 300, 1000};
    int securities = 50000;
    int quotes = 10000;
    int seconds = 10;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& name = args.at(i);
        const QString& value = args.at(i + 1);
        if (name == QLatin1String("--clients")) {
            counts.clear();
            for (const QString& n : value.split(QLatin1Char(',')))
                counts << n.toInt();
        } else if (name == QLatin1String("--securities")) {
            securities = value.toInt();
        } else if (name == QLatin1String("--quotes")) {
            quotes = value.toInt();
        } else if (name == QLatin1String("--seconds")) {
            seconds = value.toInt();
        } else {
            std::fprintf(stderr,
                         "usage: bench_load [--clients 100,300,1000] [--securities N] [--quotes N a second]"
                         " [--seconds N]\n");
            return 2;
        }
    }
    QTemporaryDir dir;
    if (qEnvironmentVariableIsSet("BENCH_LOAD_KEEP")) {
        dir.setAutoRemove(false);
        std::fprintf(stderr, "data kept in %s\n", qPrintable(dir.path()));
    }
    const QString data = dir.filePath(QStringLiteral("data"));
    {
        // The store is made by a server of its own, so the memory measured is that of serving.
        QProcess maker;
        if (!startServer(&maker, data,
                         {QStringLiteral("--init-demo"), QStringLiteral("--securities"),
                          QString::number(securities)})) {
            std::fprintf(stderr, "cannot start vserver to make the store\n");
            return 1;
        }
        maker.terminate();
        maker.waitForFinished(30000);
    }
    std::vector<Point> curve;
    for (int clients : counts)
        curve.push_back(runPoint(data, securities, clients, qMax(1, quotes / 10), seconds));
    std::printf(
        "== the curve: clients, p95 login-to-loaded s, quote lag p99 ms (median client, worst client), "
        "quote changes received/s (median client), pushes received %% (median client), gaps, server peak "
        "MB\n");
    for (const Point& p : curve)
        std::printf("%5d  %7.2f  %8.1f %8.1f  %8.0f  %5.1f  %6lld  %5.0f\n", p.clients, p.loadedP95,
                    p.lagMedian, p.lagWorst, p.received, p.share, p.gaps, p.peakMb);
    return 0;
}
