// 200 clients start together against a real vserver process (50,000 securities): each logs in
// and loads the whole security master, then asks again with the newest timestamp it holds. The
// baseline, in the same run, is one client doing the same alone. Prints the wall time of the whole
// start (goal <= 20 s on a 2-core machine), the server's peak memory while serving (goal <= 300 MB,
// from /proc), and the size of the incremental answer against the full one.
//
// Usage: bench_load [clients] [securities]   (vserver is taken from beside this program)
#include "encode/vdencode.h"
#include "wire/wirecodec.h"
#include "wire/wireframedecoder.h"
#include "wire/wirescram.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("Bench#2024");

// Client-side work that 200 real clients do on 200 machines: done once per user here.
QString encode(const QString& user)
{
    static QHash<QString, QString> done;
    if (done.contains(user))
        return done.value(user);
    char out[33] = {};
    const QByteArray p = kPassword.toUtf8();
    const QByteArray k = user.toUtf8();
    VDEncode(6, p.constData(), p.size(), out, 33, k.constData(), k.size());
    done.insert(user, QString::fromLatin1(out));
    return done.value(user);
}

// One client: login, then the securities (timestamp 0), then again since the newest timestamp.
// The big answer is hashed as it streams in, never held, except by the client that checks it.
class LoadClient : public QObject
{
public:
    LoadClient(quint16 port, const QString& user, bool keep, qint64 since, std::function<void()> done)
        : m_user(user), m_keep(keep), m_since(since), m_done(std::move(done))
    {
        connect(&m_socket, &QTcpSocket::connected, this, [this]() { login(); });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this]() { read(); });
        connect(&m_socket, &QTcpSocket::disconnected, this,
                [this]() { finish(QStringLiteral("connection closed")); });
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }

    QString error;
    QByteArray digest;
    qint64 fullBytes = 0;
    qint64 incrementalBytes = 0;
    QByteArray kept;
    bool finished = false;

private:
    void send(quint64 id, const QString& lbm, const QVector<WireParam>& params)
    {
        WireRequest r;
        r.id = id;
        r.lbm = lbm;
        r.params = params;
        r.globals = m_globals;
        m_socket.write(vwire::encodeRequest(r));
    }

    void login()
    {
        // The login exchange: the challenge first (step 0), then the proof (step 1).
        m_globals = {{QStringLiteral("g_userid"), m_user}};
        m_bare = "n=" + vscram::escapeName(m_user.toUtf8()) + ",r=" + vscram::nonce();
        m_step = 0;
        send(1, QStringLiteral("600800"),
             {{QStringLiteral("scram"), vwire::vtString, QString::fromLatin1("n,," + m_bare)}});
    }

    void read()
    {
        while (!finished && m_socket.bytesAvailable() > 0) {
            if (m_left == 0) {
                if (m_socket.bytesAvailable() < 4)
                    return;
                char head[4];
                m_socket.read(head, 4);
                m_left = qFromBigEndian<quint32>(head);
                m_frame.clear();
                m_hash.reset();
            }
            const QByteArray chunk = m_socket.read(m_left);
            m_left -= chunk.size();
            if (m_step != 2 || m_keep)
                m_frame += chunk;
            else
                m_hash.addData(chunk);
            if (m_step == 2)
                fullBytes += chunk.size();
            if (m_left == 0)
                frameDone();
        }
    }

    void frameDone()
    {
        if (m_step == 0) {
            WireMessage m;
            QString e;
            QHash<char, QByteArray> a;
            if (!vwire::decodeMessage(m_frame, &m, &e) || m.answer.code != 0)
                return finish(QStringLiteral("login: %1 %2").arg(e, m.answer.msg));
            const QByteArray serverFirst = m.answer.table.rows.value(0)
                                               .value(m.answer.table.fieldIndex(QStringLiteral("scram")))
                                               .toString()
                                               .toLatin1();
            if (!vscram::parse(serverFirst, &a))
                return finish(QStringLiteral("login: no challenge"));
            const QByteArray salted = vscram::saltedPassword(
                encode(m_user).toLatin1(), QByteArray::fromBase64(a.value('s')), a.value('i').toInt());
            const QByteArray withoutProof = "c=biws,r=" + a.value('r');
            const QByteArray proof =
                vscram::clientProof(salted, vscram::authMessage(m_bare, serverFirst, withoutProof))
                    .toBase64();
            m_step = 1;
            send(1, QStringLiteral("600800"),
                 {{QStringLiteral("scram"), vwire::vtString,
                   QString::fromLatin1(withoutProof + ",p=" + proof)}});
        } else if (m_step == 1) {
            WireMessage m;
            QString e;
            if (!vwire::decodeMessage(m_frame, &m, &e) || m.answer.code != 0)
                return finish(QStringLiteral("login: %1 %2").arg(e, m.answer.msg));
            m_globals.insert(
                QStringLiteral("g_sessionid"),
                m.answer.table.rows.value(0).value(m.answer.table.fieldIndex(QStringLiteral("sessionid"))));
            m_step = 2;
            send(2, QStringLiteral("600811"), {{QStringLiteral("timestamp"), vwire::vtInt64, qlonglong(0)}});
        } else if (m_step == 2) {
            if (m_keep) {
                kept = m_frame;
                m_hash.addData(m_frame);
            }
            digest = m_hash.result();
            m_step = 3;
            send(3, QStringLiteral("600811"),
                 {{QStringLiteral("timestamp"), vwire::vtInt64, qlonglong(m_since)}});
        } else {
            incrementalBytes = m_frame.size() + 4;
            WireMessage m;
            QString e;
            if (!vwire::decodeMessage(m_frame, &m, &e) || m.answer.code != 0)
                return finish(QStringLiteral("incremental: %1 %2").arg(e, m.answer.msg));
            m_incrementalRows = m.answer.table.rows.size();
            finish(QString());
        }
    }

    void finish(const QString& why)
    {
        if (finished)
            return;
        finished = true;
        error = why;
        m_socket.abort();
        m_done();
    }

    QTcpSocket m_socket;
    QString m_user;
    bool m_keep;
    qint64 m_since;
    std::function<void()> m_done;
    QVariantMap m_globals;
    int m_step = 0;
    QByteArray m_bare;
    qint64 m_left = 0;
    QByteArray m_frame;
    QCryptographicHash m_hash{QCryptographicHash::Sha1};

public:
    int m_incrementalRows = -1;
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

// Starts vserver on the store in dir; the port it listens on, 0 on failure.
quint16 startServer(QProcess* p, const QString& dir, bool initDemo, int securities)
{
    QStringList args = {QStringLiteral("--data"), dir, QStringLiteral("--listen"),
                        QStringLiteral("127.0.0.1:0")};
    if (initDemo)
        args << QStringLiteral("--init-demo") << QStringLiteral("--securities")
             << QString::number(securities);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VSERVER_DEMO_PASSWORD"), kPassword);
    env.insert(QStringLiteral("VFRAME_LOG_LEVEL"), QStringLiteral("3"));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QCoreApplication::applicationDirPath() + QStringLiteral("/vserver"), args);
    if (!p->waitForStarted(10000))
        return 0;
    while (p->waitForReadyRead(300000)) {
        while (p->canReadLine()) {
            const QByteArray line = p->readLine();
            const int at = line.indexOf("listening on ");
            if (at >= 0)
                return quint16(line.mid(line.lastIndexOf(':') + 1).trimmed().split(' ').value(0).toUInt());
        }
    }
    return 0;
}

struct Run
{
    double seconds = 0;
    int failed = 0;
    QString firstError;
    std::vector<std::unique_ptr<LoadClient>> clients;
};

Run runClients(quint16 port, int count, qint64 since)
{
    Run run;
    QEventLoop loop;
    int open = count;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        run.clients.push_back(std::make_unique<LoadClient>(
            port, i % 2 ? QStringLiteral("1002") : QStringLiteral("1001"), i == 0, since, [&]() {
                if (--open == 0)
                    loop.quit();
            }));
    QTimer::singleShot(600000, &loop, &QEventLoop::quit); // a broken server must not hang the bench
    loop.exec();
    run.seconds = timer.elapsed() / 1000.0;
    for (const auto& c : run.clients) {
        if (!c->finished || !c->error.isEmpty()) {
            ++run.failed;
            if (run.firstError.isEmpty())
                run.firstError = c->finished ? c->error : QStringLiteral("not finished");
        }
    }
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int clients = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    const int securities = argc > 2 ? QByteArray(argv[2]).toInt() : 50000;
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    {
        // The store is made by a server of its own, so the peak measured below is that of serving.
        QProcess maker;
        if (!startServer(&maker, data, true, securities)) {
            std::fprintf(stderr, "cannot start vserver to make the store\n");
            return 1;
        }
        maker.terminate();
        maker.waitForFinished(30000);
    }
    QProcess server;
    const quint16 port = startServer(&server, data, false, securities);
    if (!port) {
        std::fprintf(stderr, "cannot start vserver\n");
        return 1;
    }
    const qint64 idleKb = procKb(server.processId(), "VmRSS:");

    // The newest timestamp a client holds after its full load.
    Run alone = runClients(port, 1, 0);
    WireMessage full;
    QString error;
    if (alone.failed || !vwire::decodeMessage(alone.clients.front()->kept, &full, &error)) {
        std::fprintf(stderr, "baseline failed: %s %s\n", qPrintable(alone.firstError), qPrintable(error));
        return 1;
    }
    qint64 newest = 0;
    const int ts = full.answer.table.fieldIndex(QStringLiteral("timestamp"));
    for (const auto& row : full.answer.table.rows)
        newest = qMax(newest, row.value(ts).toLongLong());
    alone = runClients(port, 1, newest);

    Run load = runClients(port, clients, newest);
    const qint64 peakKb = procKb(server.processId(), "VmHWM:");
    int wrong = 0;
    for (const auto& c : load.clients) {
        if (c->digest != alone.clients.front()->digest || c->m_incrementalRows != 0)
            ++wrong;
    }
    server.terminate();
    server.waitForFinished(30000);

    const LoadClient& one = *alone.clients.front();
    std::printf("securities answer: %d rows, %.1f MB; incremental answer since the newest timestamp: %lld "
                "bytes, %d rows\n",
                int(full.answer.table.rows.size()), one.fullBytes / 1048576.0, one.incrementalBytes,
                one.m_incrementalRows);
    std::printf("one client alone (baseline): %.2f s\n", alone.seconds);
    std::printf(
        "%d clients together: %.2f s (goal <= 20 s), %.1fx the time of one alone; %d failed%s%s, %d with "
        "other data\n",
        clients, load.seconds, alone.seconds > 0 ? load.seconds / alone.seconds : 0.0, load.failed,
        load.firstError.isEmpty() ? "" : ": ", qPrintable(load.firstError), wrong);
    std::printf("server memory: %.0f MB idle, peak %.0f MB while serving (goal <= 300 MB)\n", idleKb / 1024.0,
                peakKb / 1024.0);
    return load.failed || wrong ? 1 : 0;
}
