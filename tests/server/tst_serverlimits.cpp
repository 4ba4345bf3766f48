// What no single client may do to vserver: hold memory or threads before login, flood it with
// requests it does not read, guess passwords, read another organisation, or leave it silent about
// why it was cut off. Real server on loopback, raw frames where the client library would not send them.
#include "data/vclock.h"
#include "log/voutput.h"
#include "serverclient.h"

#include <algorithm>

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

const QString kPassword = QStringLiteral("Demo#2024");

QVariantMap loginGlobals(const QString& user)
{
    return {{QStringLiteral("g_userid"), user},
            {QStringLiteral("g_stationaddr"), QStringLiteral("IP[127.0.0.1]")}};
}

QVector<WireParam> scramParams(const QString& user, const QByteArray& message)
{
    return {{QStringLiteral("usercode"), vwire::vtString, user},
            {QStringLiteral("scram"), vwire::vtString, QString::fromLatin1(message)}};
}

QByteArray requestFrame(quint64 id, const QString& lbm, const QVector<WireParam>& params = {},
                        const QVariantMap& globals = {})
{
    WireRequest r;
    r.id = id;
    r.lbm = lbm;
    r.params = params;
    r.globals = globals;
    return vwire::encodeRequest(r);
}

// A socket that speaks frames: what a hostile or a careless client sends.
class Raw
{
public:
    // source: the local address the connection comes from (127.0.0.2 plays a stranger).
    bool open(quint16 port, const char* source = "127.0.0.1")
    {
        if (!socket.bind(QHostAddress(QLatin1String(source))))
            return false;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(10000);
    }

    // Starts the login exchange on this connection; the server-first message, or empty with the
    // code in last.
    QByteArray challenge(testserver::Scram& scram)
    {
        globals = loginGlobals(scram.user);
        request(QStringLiteral("600800"), scramParams(scram.user, scram.first()), globals);
        WireMessage m;
        if (!next(&m))
            return QByteArray();
        last = m.answer;
        if (m.answer.code != 0 || m.answer.table.rows.isEmpty())
            return QByteArray();
        return m.answer.table.rows.at(0)
            .at(m.answer.table.fieldIndex(QStringLiteral("scram")))
            .toString()
            .toUtf8();
    }

    // The frame that ends the exchange with the proof of password (which may be wrong).
    QByteArray finalFrame(testserver::Scram& scram, const QByteArray& serverFirst)
    {
        return requestFrame(++lastId, QStringLiteral("600800"),
                            scramParams(scram.user, scram.final(serverFirst)), globals);
    }

    // Logs in on this connection; the answer code. A session it got goes into globals.
    int login(const QString& user, const QString& password)
    {
        testserver::Scram scram(user, testserver::encode(password, user));
        const QByteArray serverFirst = challenge(scram);
        if (serverFirst.isEmpty())
            return last.code;
        send(finalFrame(scram, serverFirst));
        WireMessage m;
        if (!next(&m))
            return -1;
        last = m.answer;
        if (m.answer.code == 0)
            globals.insert(
                QStringLiteral("g_sessionid"),
                m.answer.table.rows.at(0).at(m.answer.table.fieldIndex(QStringLiteral("sessionid"))));
        return m.answer.code;
    }

    void send(const QByteArray& frame) { socket.write(frame); }

    quint64 request(const QString& lbm, const QVector<WireParam>& params = {},
                    const QVariantMap& requestGlobals = {})
    {
        WireRequest r;
        r.id = ++lastId;
        r.lbm = lbm;
        r.params = params;
        r.globals = requestGlobals;
        send(vwire::encodeRequest(r));
        return r.id;
    }

    // The next answer; false when the connection ended (or stayed silent for a long while) first.
    bool next(WireMessage* m)
    {
        for (;;) {
            const auto st = decoder.nextMessage(m);
            if (st != WireFrameDecoder::NeedMore)
                return st == WireFrameDecoder::FrameReady;
            if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
                return false;
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(30000))
                return socket.bytesAvailable() > 0 && next(m);
            decoder.append(socket.readAll());
        }
    }

    // Waits until the server has closed the connection.
    bool closedByServer()
    {
        if (socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        QSignalSpy gone(&socket, &QTcpSocket::disconnected);
        return gone.wait(30000) || socket.state() == QAbstractSocket::UnconnectedState;
    }

    QTcpSocket socket;
    WireFrameDecoder decoder;
    quint64 lastId = 0;
    QVariantMap globals;
    WireAnswer last;
};

QByteArray frameOf(const QByteArray& payload)
{
    QByteArray frame(4, '\0');
    qToBigEndian(quint32(payload.size()), frame.data());
    return frame + payload;
}

} // namespace

class tst_ServerLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void hostileFramesGetAnErrorAnswer_data();
    void hostileFramesGetAnErrorAnswer();
    void framesBeforeLoginAreSmall();
    void idleConnectionsAreClosed();
    void connectionCap();
    void slowReaderHoldsUpNobody();
    void loginsDoNotBlockOtherRequests();
    void longIdLists();
    void lockOut();
    void tradersOfOwnOrganisationOnly();
    void securityMasterSharedAndIncremental();
    void lockOutIsPerSource();
    void sameAnswersForKnownAndUnknownUsers();
    void failedLoginsSlowDown();
    void preLoginBoundsPerSource();
    void loginFloodFromOneSource();
    void userFrameBudget();
    void anonymousNoiseIsSummedUp();
    void loginExchangeCannotBeReplayed();
    void burstOfSmallRequestsAnsweredInOrder();
    void slowSubscriberSeesGapsInNumbers();
    void lastAnswerFollowsALongOne();

private:
    bool startOwn(VServer* server, const QString& name, const std::function<void(VServerOptions&)>& tweak);
    quint16 port() const { return m_server.port(); }

    QTemporaryDir m_dir;
    VServer m_server;
};

void tst_ServerLimits::initTestCase()
{
    QVERIFY(m_dir.isValid());
    VServerOptions o;
    o.dataDir = m_dir.filePath(QStringLiteral("data"));
    o.initDemo = true;
    o.securities = 20000;
    o.demoPassword = kPassword;
    // Wrong passwords slow their source down only a little here; failedLoginsSlowDown shows the delay.
    o.loginDelayMs = 10;
    o.loginDelayMaxMs = 100;
    QVERIFY2(m_server.start(o), qPrintable(m_server.errorString()));
}

bool tst_ServerLimits::startOwn(VServer* server, const QString& name,
                                const std::function<void(VServerOptions&)>& tweak)
{
    VServerOptions o;
    o.dataDir = m_dir.filePath(name);
    o.initDemo = true;
    o.securities = 10;
    o.demoPassword = kPassword;
    tweak(o);
    const bool ok = server->start(o);
    if (!ok)
        qWarning("%s", qPrintable(server->errorString()));
    return ok;
}

void tst_ServerLimits::cleanup()
{
    vclock::reset();
}

// Each frame is refused with an answer that says why (naming the request when its id was read),
// then the connection is closed; the server stays up for everyone else.
void tst_ServerLimits::hostileFramesGetAnErrorAnswer_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<quint64>("id");
    QTest::addColumn<QString>("reason");
    const auto hex = [](const char* h) { return QByteArray::fromHex(h); };
    const QByteArray req =
        hex("a3") + hex("64") + "type" + hex("63") + "req" + hex("62") + "id" + hex("184d");
    // 28 bytes: ~2 billion empty texts declared, the first followed by a stray break.
    QTest::newRow("endless list") << frameOf(hex("a168") + "channels" + hex("9a7fffffff60ff")) << quint64(0)
                                  << QStringLiteral("Invalid CBOR");
    QTest::newRow("2 GiB byte string") << frameOf(req + hex("67") + "payload" + hex("5a7fffffff00"))
                                       << quint64(77) << QStringLiteral("longer than its frame");
    QTest::newRow("fractional timeout") << frameOf(req + hex("67") + "timeout" + hex("fb3ffe666666666666"))
                                        << quint64(77) << QStringLiteral("integer is expected");
    QTest::newRow("lbm that is no text")
        << frameOf(req + hex("63") + "lbm" + hex("01")) << quint64(77) << QStringLiteral("text expected");
    QTest::newRow("an answer from a client")
        << vwire::encodeAnswer(WireAnswer{5, 0, QString(), WireTable(), {}}) << quint64(5)
        << QStringLiteral("unexpected message type");
    QByteArray big(4, '\0');
    qToBigEndian(quint32(1 << 20), big.data());
    QTest::newRow("1 MiB frame before login") << big << quint64(0) << QStringLiteral("exceeds the maximum");
}

void tst_ServerLimits::hostileFramesGetAnErrorAnswer()
{
    QFETCH(QByteArray, frame);
    QFETCH(quint64, id);
    QFETCH(QString, reason);
    Raw raw;
    QVERIFY(raw.open(port()));
    raw.send(frame);
    WireMessage m;
    QVERIFY(raw.next(&m));
    QCOMPARE(m.kind, WireMessage::Answer);
    QCOMPARE(m.answer.id, id);
    QCOMPARE(m.answer.code, 1005);
    QVERIFY2(m.answer.msg.startsWith(QStringLiteral("请求格式错误：")) && m.answer.msg.contains(reason),
             qPrintable(m.answer.msg));
    QVERIFY(raw.closedByServer());

    testserver::Client c(port());
    QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0);
}

// Until a connection has logged in its frames are small; a login lifts the limit on that connection.
void tst_ServerLimits::framesBeforeLoginAreSmall()
{
    const QVector<WireParam> big = {
        {QStringLiteral("filler"), vwire::vtString, QString(200000, QLatin1Char('x'))}};
    Raw anonymous;
    QVERIFY(anonymous.open(port()));
    anonymous.request(QStringLiteral("100030"), big);
    WireMessage m;
    QVERIFY(anonymous.next(&m));
    QCOMPARE(m.answer.code, 1005);
    QVERIFY(anonymous.closedByServer());

    Raw user;
    QVERIFY(user.open(port()));
    QCOMPARE(user.login(QStringLiteral("1001"), kPassword), 0);
    const quint64 id = user.request(QStringLiteral("100030"), big, user.globals);
    QVERIFY(user.next(&m));
    QCOMPARE(m.answer.id, id);
    QCOMPARE(m.answer.code, 0);
}

// Time is driven through the clock: a silent connection goes after 30 s before login and after
// 15 minutes once logged in; a push subscriber stays as long as its session.
void tst_ServerLimits::idleConnectionsAreClosed()
{
    Raw silent;
    QVERIFY(silent.open(port()));
    testserver::Client user(port());
    QCOMPARE(user.login(QStringLiteral("1001"), kPassword), 0);
    testserver::Feed feed;
    QVERIFY(feed.subscribe(port(), user.globals, {vwire::channelMessages()}));
    QTRY_VERIFY(m_server.connectionCount() >= 3);

    vclock::advance(31 * 1000);
    QVERIFY(silent.closedByServer());
    QVERIFY(user.conn.connected());

    vclock::advance(15 * 60 * 1000);
    QTRY_VERIFY_WITH_TIMEOUT(!user.conn.connected(), 10000);
    // The feed's session is still valid, so pushes still reach it; the pool reconnects on its next call.
    QVERIFY(m_server.push(vwire::channelMessages(), QStringLiteral("still there")) >= 1);
    QCOMPARE(user.call(QStringLiteral("100030"))->returnCode(), 0);
}

// Past the cap a connection waits in the backlog, unserved, and is taken as soon as one ends.
void tst_ServerLimits::connectionCap()
{
    VServer capped;
    VServerOptions o;
    o.dataDir = m_dir.filePath(QStringLiteral("capped"));
    o.initDemo = true;
    o.securities = 10;
    o.demoPassword = kPassword;
    o.maxConnections = 2;
    QVERIFY2(capped.start(o), qPrintable(capped.errorString()));
    Raw a;
    Raw b;
    QVERIFY(a.open(capped.port()));
    QVERIFY(b.open(capped.port()));
    QTRY_COMPARE(capped.connectionCount(), 2);
    Raw c;
    QVERIFY(c.open(capped.port())); // the kernel accepts it into the backlog
    c.request(QStringLiteral("100030"));
    // A round trip on b: the server has run its loop since c arrived, and still serves two.
    const quint64 id = b.request(QStringLiteral("100030"));
    WireMessage m;
    QVERIFY(b.next(&m));
    QCOMPARE(m.answer.id, id);
    QCOMPARE(capped.connectionCount(), 2);
    QCOMPARE(c.socket.bytesAvailable(), qint64(0));

    a.socket.disconnectFromHost();
    QVERIFY(c.next(&m));
    QCOMPARE(m.answer.code, 0);
    QCOMPARE(capped.connectionCount(), 2);
}

// A client that pipelines big requests and reads nothing gets them answered in order when it
// reads, and others are served meanwhile.
void tst_ServerLimits::slowReaderHoldsUpNobody()
{
    testserver::Client owner(port());
    QCOMPARE(owner.login(QStringLiteral("1001"), kPassword), 0);
    Raw greedy;
    QVERIFY(greedy.open(port()));
    QVariantMap globals = owner.globals;
    const int count = 20;
    // The incremental form: each answer is built on its own, not shared.
    const QVector<WireParam> params = {{QStringLiteral("timestamp"), vwire::vtInt64, qlonglong(1)}};
    QByteArray burst;
    for (int i = 1; i <= count; ++i) {
        WireRequest r;
        r.id = quint64(i);
        r.lbm = QStringLiteral("600811");
        r.params = params;
        r.globals = globals;
        burst += vwire::encodeRequest(r);
    }
    greedy.send(burst);
    greedy.socket.flush();

    testserver::Client other(port());
    QCOMPARE(other.login(QStringLiteral("1002"), kPassword), 0);
    QCOMPARE(other.call(QStringLiteral("600816"))->returnCode(), 0);

    for (int i = 1; i <= count; ++i) {
        WireMessage m;
        QVERIFY2(greedy.next(&m), qPrintable(QString::number(i)));
        QCOMPARE(m.answer.id, quint64(i));
        QCOMPARE(m.answer.code, 0);
        QVERIFY(m.answer.table.rows.size() > 19000);
    }
}

// Key derivation runs on threads of its own: a burst of logins (wrong ones here, from another
// source) does not hold up a logged-in client's requests behind it.
void tst_ServerLimits::loginsDoNotBlockOtherRequests()
{
    testserver::Client user(port());
    QCOMPARE(user.login(QStringLiteral("1001"), kPassword), 0);
    const int burst = 40;
    std::vector<std::unique_ptr<Raw>> guessers;
    for (int i = 0; i < burst; ++i) {
        guessers.push_back(std::make_unique<Raw>());
        QVERIFY(guessers.back()->open(port(), "127.0.0.2"));
    }
    // Each guesser has its challenge; the wrong proofs go out together.
    QVector<QByteArray> proofs;
    for (int i = 0; i < burst; ++i) {
        testserver::Scram scram(QStringLiteral("9%1").arg(i, 3, 10, QLatin1Char('0')),
                                QStringLiteral("wrong"));
        const QByteArray serverFirst = guessers.at(size_t(i))->challenge(scram);
        QVERIFY(!serverFirst.isEmpty());
        proofs << guessers.at(size_t(i))->finalFrame(scram, serverFirst);
    }
    for (int i = 0; i < burst; ++i) {
        guessers.at(size_t(i))->send(proofs.at(i));
        guessers.at(size_t(i))->socket.flush();
    }
    QCOMPARE(user.call(QStringLiteral("600816"))->returnCode(), 0);
    // Answered before the burst of logins was through.
    int answered = 0;
    for (auto& g : guessers) {
        g->decoder.append(g->socket.readAll());
        WireMessage m;
        if (g->decoder.nextMessage(&m) == WireFrameDecoder::FrameReady)
            ++answered;
    }
    QVERIFY2(answered < burst, qPrintable(QString::number(answered)));
    for (auto& g : guessers) {
        WireMessage m;
        if (g->decoder.nextMessage(&m) != WireFrameDecoder::FrameReady)
            QVERIFY(g->next(&m));
    }
}

// Lists of ids are bound as one value, handled in linear time, and not limited by SQLite's count
// of placeholders.
void tst_ServerLimits::longIdLists()
{
    testserver::Client c(port());
    QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0);
    QStringList ids;
    for (int i = 1; i <= 80000; ++i)
        ids.append(QString::number(i));
    const QString list = ids.join(QLatin1Char(','));
    for (const QString& lbm : {QStringLiteral("600817"), QStringLiteral("600818")}) {
        auto ds = c.call(lbm, {{QStringLiteral("ordersno"), list}});
        QVERIFY2(ds->returnCode() == 0, qPrintable(lbm + QLatin1Char(' ') + ds->returnMsg()));
    }
    auto funds = c.call(QStringLiteral("600809"),
                        {{QStringLiteral("fundids"), QString(list + QStringLiteral(",10010001"))}});
    QCOMPARE(funds->returnCode(), 0);
    QCOMPARE(funds->recordCount(), 1);
    auto holds = c.call(QStringLiteral("600814"), {{QStringLiteral("stkid"), list}});
    QCOMPARE(holds->returnCode(), 0);
}

// The demo store says: lock after 5 consecutive wrong passwords (from one source, here all from
// 127.0.0.1). Wrong old passwords in a password change count the same; the lock ends after its time
// or by the admin command.
void tst_ServerLimits::lockOut()
{
    testserver::Client c(port());
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(c.login(QStringLiteral("1002"), QStringLiteral("wrong")), 1002);
    QCOMPARE(c.login(QStringLiteral("1002"), kPassword), 0); // a right one resets the count
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(c.login(QStringLiteral("1002"), QStringLiteral("wrong")), 1002);
    QCOMPARE(c.login(QStringLiteral("1002"), QStringLiteral("wrong")), 1004);
    QCOMPARE(c.login(QStringLiteral("1002"), kPassword), 1004);
    QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0); // per user

    // Each jump of the clock ends c's connection (idle past 15 min, then no login within 30 s);
    // the next call waits for that, so it does not race the close.
    vclock::advance(29 * 60 * 1000);
    QTRY_VERIFY_WITH_TIMEOUT(!c.conn.connected(), 10000);
    QCOMPARE(c.login(QStringLiteral("1002"), kPassword), 1004);
    vclock::advance(2 * 60 * 1000);
    QTRY_VERIFY_WITH_TIMEOUT(!c.conn.connected(), 10000);
    QCOMPARE(c.login(QStringLiteral("1002"), kPassword), 0);

    // Wrong old passwords in the password change.
    const auto change = [&](const QString& oldPassword) {
        return c
            .call(QStringLiteral("103205"),
                  {{QStringLiteral("userid"), QStringLiteral("1002")},
                   {QStringLiteral("oldpwd"), testserver::encode(oldPassword, QStringLiteral("1002"))},
                   {QStringLiteral("newpwd"), testserver::encode(kPassword, QStringLiteral("1002"))}})
            ->returnCode();
    };
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(change(QStringLiteral("wrong")), 1202);
    QCOMPARE(change(QStringLiteral("wrong")), 1004);
    QCOMPARE(change(kPassword), 1004);
    testserver::Client again(port());
    QCOMPARE(again.login(QStringLiteral("1002"), kPassword), 1004);

    QCOMPARE(m_server.adminCommand(QStringLiteral("unlock 1002")), QStringLiteral("ok"));
    QCOMPARE(again.login(QStringLiteral("1002"), kPassword), 0);
    QVERIFY(m_server.adminCommand(QStringLiteral("unlock nobody")).startsWith(QStringLiteral("error:")));
}

void tst_ServerLimits::tradersOfOwnOrganisationOnly()
{
    testserver::Client c(port());
    QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0); // organisation 3101
    auto own = c.call(QStringLiteral("103202"));
    QCOMPARE(own->returnCode(), 0);
    QCOMPARE(own->recordCount(), 3);
    for (const QVariantMap& row : testserver::rows(*own))
        QCOMPARE(row.value(QStringLiteral("orgid")).toString(), QStringLiteral("3101"));
    QCOMPARE(
        c.call(QStringLiteral("103202"), {{QStringLiteral("orgid"), QStringLiteral("3101")}})->recordCount(),
        3);
    auto foreign = c.call(QStringLiteral("103202"), {{QStringLiteral("orgid"), QStringLiteral("4403")}});
    QCOMPARE(foreign->returnCode(), 1104);
    QCOMPARE(foreign->recordCount(), 0);
}

// The full master is encoded once and shared: every caller gets the same rows, a change is seen by
// the next full answer, and a caller with the newest timestamp gets no rows again.
void tst_ServerLimits::securityMasterSharedAndIncremental()
{
    testserver::Client a(port());
    testserver::Client b(port());
    QCOMPARE(a.login(QStringLiteral("1001"), kPassword), 0);
    QCOMPARE(b.login(QStringLiteral("1002"), kPassword), 0);
    auto first = a.call(QStringLiteral("600811"), {{QStringLiteral("timestamp"), qlonglong(0)}});
    auto second = b.call(QStringLiteral("600811"), {{QStringLiteral("timestamp"), qlonglong(0)}});
    QCOMPARE(first->returnCode(), 0);
    QCOMPARE(first->recordCount(), 20000);
    QCOMPARE(testserver::rows(*second), testserver::rows(*first));

    qint64 newest = 0;
    for (int r = 0; r < first->recordCount(); ++r)
        newest = qMax(newest, first->fieldValue(r, QStringLiteral("timestamp")).toLongLong());
    QCOMPARE(a.call(QStringLiteral("600811"), {{QStringLiteral("timestamp"), newest}})->recordCount(), 0);

    QString error;
    QVERIFY2(m_server.upsertSecurity({{QStringLiteral("market"), QStringLiteral("1")},
                                      {QStringLiteral("stkcode"), QStringLiteral("900999")},
                                      {QStringLiteral("stkname"), QStringLiteral("新上市")}},
                                     &error),
             qPrintable(error));
    auto after = a.call(QStringLiteral("600811"), {{QStringLiteral("timestamp"), qlonglong(0)}});
    QCOMPARE(after->recordCount(), 20001);
    auto changed = b.call(QStringLiteral("600811"), {{QStringLiteral("timestamp"), newest}});
    QCOMPARE(changed->recordCount(), 1);
    QCOMPARE(changed->fieldValue(0, QStringLiteral("stkname")).toString(), QStringLiteral("新上市"));
}

// A stranger guessing from 127.0.0.2 locks only himself out of the user: the user logs in from
// 127.0.0.1 meanwhile and after a restart, while the stranger stays locked out (the right password
// included) until the administrator lifts it.
void tst_ServerLimits::lockOutIsPerSource()
{
    VServer server;
    const auto noDelay = [](VServerOptions& o) { o.loginDelayMs = 0; };
    QVERIFY(startOwn(&server, QStringLiteral("per-source"), noDelay));
    Raw stranger;
    QVERIFY(stranger.open(server.port(), "127.0.0.2"));
    QList<int> codes;
    for (int i = 0; i < 6; ++i)
        codes << stranger.login(QStringLiteral("1001"), QStringLiteral("guess%1").arg(i));
    QCOMPARE(codes, (QList<int>{1002, 1002, 1002, 1002, 1004, 1004}));
    QCOMPARE(stranger.login(QStringLiteral("1001"), kPassword), 1004);
    testserver::Client victim(server.port());
    QCOMPARE(victim.login(QStringLiteral("1001"), kPassword), 0);

    server.stop();
    QVERIFY(startOwn(&server, QStringLiteral("per-source"), noDelay));
    Raw again;
    QVERIFY(again.open(server.port(), "127.0.0.2"));
    QCOMPARE(again.login(QStringLiteral("1001"), kPassword), 1004);
    testserver::Client back(server.port());
    QCOMPARE(back.login(QStringLiteral("1001"), kPassword), 0);
    QCOMPARE(server.adminCommand(QStringLiteral("unlock 1001")), QStringLiteral("ok"));
    QCOMPARE(again.login(QStringLiteral("1001"), kPassword), 0);
}

// Wrong passwords for a user that exists and for one that does not get the same answers, the
// lock included.
void tst_ServerLimits::sameAnswersForKnownAndUnknownUsers()
{
    QList<QPair<int, QString>> answers[2];
    const QStringList users = {QStringLiteral("1002"), QStringLiteral("8888")};
    for (int u = 0; u < 2; ++u) {
        Raw guesser;
        QVERIFY(guesser.open(port(), "127.0.0.2"));
        for (int i = 0; i < 6; ++i) {
            guesser.login(users.at(u), QStringLiteral("guess"));
            answers[u] << qMakePair(guesser.last.code, guesser.last.msg);
        }
    }
    QCOMPARE(answers[1], answers[0]);
    QCOMPARE(answers[0].at(4).first, 1004);
    QCOMPARE(m_server.adminCommand(QStringLiteral("unlock 1002")), QStringLiteral("ok"));
}

// The second wrong password of a source is answered only after the delay (the clock drives it
// here); another source, typo included, is answered at once meanwhile.
void tst_ServerLimits::failedLoginsSlowDown()
{
    VServer server;
    QVERIFY(startOwn(&server, QStringLiteral("slow"), [](VServerOptions& o) {
        o.loginDelayMs = 20000;
        o.loginDelayMaxMs = 20000;
    }));
    QAtomicInt held;
    const int sink = vlog::addSink([&held](const vlog::Record& r) {
        if (r.text.contains(QLatin1String("held back 20000 ms")))
            held.ref();
    });
    const auto removeSink = qScopeGuard([sink]() { vlog::removeSink(sink); });
    Raw stranger;
    QVERIFY(stranger.open(server.port(), "127.0.0.2"));
    QCOMPARE(stranger.login(QStringLiteral("1001"), QStringLiteral("guess")), 1002);
    testserver::Scram guess(QStringLiteral("1002"), QStringLiteral("guess"));
    const QByteArray serverFirst = stranger.challenge(guess);
    QVERIFY(!serverFirst.isEmpty());
    stranger.send(stranger.finalFrame(guess, serverFirst));
    QTRY_COMPARE_WITH_TIMEOUT(held.loadAcquire(), 1, 30000);

    testserver::Client victim(server.port());
    QCOMPARE(victim.login(QStringLiteral("1002"), QStringLiteral("typo")), 1002);
    QCOMPARE(victim.login(QStringLiteral("1002"), kPassword), 0);
    QCOMPARE(held.loadAcquire(), 1);
    QCOMPARE(stranger.socket.bytesAvailable(), qint64(0));

    vclock::advance(21 * 1000);
    WireMessage m;
    QVERIFY(stranger.next(&m));
    QCOMPARE(m.answer.code, 1002);
}

// A source has a bounded number of connections without login: one more is told so and closed,
// other sources are still served, and a connection that logs in frees its place. A connection
// without login goes 30 s after it came, however it trickles bytes in meanwhile.
void tst_ServerLimits::preLoginBoundsPerSource()
{
    VServer server;
    QVERIFY(startOwn(&server, QStringLiteral("sources"),
                     [](VServerOptions& o) { o.maxConnectionsPerSource = 3; }));
    Raw a;
    Raw b;
    Raw c;
    for (Raw* r : {&a, &b, &c})
        QVERIFY(r->open(server.port(), "127.0.0.2"));
    QTRY_COMPARE(server.connectionCount(), 3);
    Raw over;
    QVERIFY(over.open(server.port(), "127.0.0.2"));
    WireMessage m;
    QVERIFY(over.next(&m));
    QCOMPARE(m.answer.code, 1006);
    QVERIFY2(!m.answer.msg.isEmpty(), "the refusal says why");
    QVERIFY(over.closedByServer());

    Raw other;
    QVERIFY(other.open(server.port()));
    other.request(QStringLiteral("100030"));
    QVERIFY(other.next(&m));
    QCOMPARE(m.answer.code, 0);
    QCOMPARE(a.login(QStringLiteral("1001"), kPassword), 0);
    Raw next;
    QVERIFY(next.open(server.port(), "127.0.0.2"));
    next.request(QStringLiteral("100030"));
    QVERIFY(next.next(&m));
    QCOMPARE(m.answer.code, 0);

    // b trickles a heartbeat in, a byte every 10 s; a round trip on a lets the server read each.
    const QByteArray frame = requestFrame(7, QStringLiteral("100030"));
    for (int i = 0; i < 3; ++i) {
        b.send(frame.mid(i, 1));
        b.socket.flush();
        a.request(QStringLiteral("100030"), {}, a.globals);
        QVERIFY(a.next(&m));
        vclock::advance(i < 2 ? 10 * 1000 : 11 * 1000);
    }
    QVERIFY(b.closedByServer());
    a.request(QStringLiteral("100030"), {}, a.globals);
    QVERIFY(a.next(&m));
    QCOMPARE(m.answer.code, 0);
}

// Password checks are served in turn per source: behind a flood of logins from 127.0.0.2 (one key
// thread, no delays) a login from 127.0.0.1 waits for a check or two of the flood, not for all.
void tst_ServerLimits::loginFloodFromOneSource()
{
    VServer server;
    QVERIFY(startOwn(&server, QStringLiteral("flood"), [](VServerOptions& o) {
        o.keyThreads = 1;
        o.loginDelayMs = 0;
        // The guessers connect together and are challenged one by one: on a busy machine the
        // last would pass the 30 s given to log in, which is not what this shows.
        o.preLoginIdleSecs = 300;
    }));
    const int flood = 150;
    std::vector<std::unique_ptr<Raw>> guessers;
    for (int i = 0; i < flood; ++i) {
        guessers.push_back(std::make_unique<Raw>());
        QVERIFY(guessers.back()->open(server.port(), "127.0.0.2"));
    }
    // The victim has its challenge before the flood and sends its proof right after it.
    Raw victim;
    QVERIFY(victim.open(server.port()));
    testserver::Scram victimScram(QStringLiteral("1001"),
                                  testserver::encode(kPassword, QStringLiteral("1001")));
    const QByteArray victimFirst = victim.challenge(victimScram);
    QVERIFY(!victimFirst.isEmpty());
    const QByteArray victimProof = victim.finalFrame(victimScram, victimFirst);
    // Challenged and encoded first, then sent at once: the flood of wrong proofs is queued before
    // the server has checked much of it.
    QVector<QByteArray> frames;
    for (int i = 0; i < flood; ++i) {
        testserver::Scram scram(QStringLiteral("7%1").arg(i, 3, 10, QLatin1Char('0')),
                                QStringLiteral("wrong"));
        const QByteArray serverFirst = guessers.at(size_t(i))->challenge(scram);
        QVERIFY2(!serverFirst.isEmpty(), qPrintable(QStringLiteral("guesser %1: %2 %3")
                                                        .arg(i)
                                                        .arg(guessers.at(size_t(i))->last.code)
                                                        .arg(guessers.at(size_t(i))->last.msg)));
        frames << guessers.at(size_t(i))->finalFrame(scram, serverFirst);
    }
    for (int i = 0; i < flood; ++i) {
        guessers.at(size_t(i))->send(frames.at(i));
        guessers.at(size_t(i))->socket.flush();
    }
    victim.send(victimProof);
    WireMessage answer;
    QVERIFY(victim.next(&answer));
    QCOMPARE(answer.answer.code, 0);
    int answeredBefore = 0;
    for (auto& g : guessers) {
        g->socket.waitForReadyRead(0);
        if (g->socket.bytesAvailable() > 0)
            ++answeredBefore;
    }
    QVERIFY2(answeredBefore < flood / 2, qPrintable(QString::number(answeredBefore)));
}

// The unfinished frames of one user's connections share a budget: of two connections each holding
// most of a 3 MiB frame under a 4 MiB budget, one is refused (told why) and closed, the other
// finishes its frame and is answered.
void tst_ServerLimits::userFrameBudget()
{
    VServer server;
    QVERIFY(startOwn(&server, QStringLiteral("budget"),
                     [](VServerOptions& o) { o.maxUserFrameBytes = 4 * 1024 * 1024; }));
    Raw a;
    Raw b;
    QVERIFY(a.open(server.port()));
    QVERIFY(b.open(server.port()));
    QCOMPARE(a.login(QStringLiteral("1001"), kPassword), 0);
    QCOMPARE(b.login(QStringLiteral("1001"), kPassword), 0);
    const QVector<WireParam> big = {
        {QStringLiteral("filler"), vwire::vtString, QString(3 * 1024 * 1024, QLatin1Char('x'))}};
    const auto frameOn = [&big](const Raw& r) {
        return requestFrame(99, QStringLiteral("100030"), big, r.globals);
    };
    const QByteArray frameA = frameOn(a);
    const QByteArray frameB = frameOn(b);
    QSignalSpy heardA(&a.socket, &QTcpSocket::readyRead);
    QSignalSpy heardB(&b.socket, &QTcpSocket::readyRead);
    a.send(frameA.chopped(1));
    b.send(frameB.chopped(1));
    QTRY_VERIFY_WITH_TIMEOUT(heardA.count() + heardB.count() > 0, 30000);
    const bool aRefused = heardA.count() > 0;
    Raw& refused = aRefused ? a : b;
    Raw& kept = aRefused ? b : a;
    WireMessage m;
    QVERIFY(refused.next(&m));
    QCOMPARE(m.answer.code, 1006);
    QVERIFY2(!m.answer.msg.isEmpty(), "the refusal says why");
    QVERIFY(refused.closedByServer());
    kept.send((aRefused ? frameB : frameA).right(1));
    QVERIFY(kept.next(&m));
    QCOMPARE(m.answer.id, quint64(99));
    QCOMPARE(m.answer.code, 0);
}

// Requests without a session are summed up per connection, not logged one by one, and security
// events go to a file of their own that such noise leaves alone.
void tst_ServerLimits::anonymousNoiseIsSummedUp()
{
    testserver::Client user(port());
    QCOMPARE(user.login(QStringLiteral("1001"), kPassword), 0);
    // A user code with a line break of its own does not forge a line.
    Raw forger;
    QVERIFY(forger.open(port(), "127.0.0.2"));
    QCOMPARE(forger.login(QStringLiteral("x\nuser 1001 (1001) logged in"), QStringLiteral("guess")), 1002);
    QFile security(m_dir.filePath(QStringLiteral("data/log/security.log")));
    QVERIFY(security.open(QIODevice::ReadOnly));
    const QByteArray before = security.readAll();
    QVERIFY(before.contains("user 1001 (1001) logged in from 127.0.0.1"));
    QVERIFY(!before.contains("\nuser "));

    Raw junk;
    QVERIFY(junk.open(port(), "127.0.0.2"));
    // The peer as the server writes it, followed by no further digit of a port.
    const QRegularExpression peer(QStringLiteral("127\\.0\\.0\\.2:%1(?!\\d)").arg(junk.socket.localPort()));
    QMutex mutex;
    QStringList lines;
    const int sink = vlog::addSink([&](const vlog::Record& r) {
        if (r.text.contains(peer)) {
            QMutexLocker lock(&mutex);
            lines << r.text;
        }
    });
    const auto removeSink = qScopeGuard([sink]() { vlog::removeSink(sink); });
    const int count = 300;
    QByteArray burst;
    for (int i = 1; i <= count; ++i)
        burst += requestFrame(quint64(i), QStringLiteral("999999"));
    junk.send(burst);
    for (int i = 1; i <= count; ++i) {
        WireMessage m;
        QVERIFY(junk.next(&m));
        QCOMPARE(m.answer.code, 1000);
    }
    junk.socket.disconnectFromHost();
    QTRY_VERIFY([&]() {
        QMutexLocker lock(&mutex);
        return !lines.isEmpty();
    }());
    QMutexLocker lock(&mutex);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QStringLiteral("300 requests without a session (300 failed)")),
             qPrintable(lines.first()));
    QCOMPARE(security.size(), qint64(before.size()));
}

// What one who saw a login or a request on the wire can do with it: nothing. The proof is bound to
// the server's nonce of that one exchange, requests carry no password, and the encoded password
// alone (what earlier requests carried) logs no one in.
void tst_ServerLimits::loginExchangeCannotBeReplayed()
{
    const QString user = QStringLiteral("1001");
    const QString encoded = testserver::encode(kPassword, user);
    Raw seen;
    QVERIFY(seen.open(port()));
    testserver::Scram scram(user, encoded);
    const QByteArray serverFirst = seen.challenge(scram);
    QVERIFY(!serverFirst.isEmpty());
    const QByteArray proof = seen.finalFrame(scram, serverFirst);
    seen.send(proof);
    WireMessage m;
    QVERIFY(seen.next(&m));
    QCOMPARE(m.answer.code, 0);
    const int signature = m.answer.table.fieldIndex(QStringLiteral("scram"));
    QCOMPARE(m.answer.table.rows.at(0).at(signature).toString().toUtf8(), scram.serverFinal);

    // The captured proof again, on a new connection, on the same one, and after a fresh challenge
    // with the captured client-first: refused each time, and no session.
    Raw replay;
    QVERIFY(replay.open(port()));
    replay.send(proof);
    QVERIFY(replay.next(&m));
    QCOMPARE(m.answer.code, 1002);
    QVERIFY(m.answer.table.rows.isEmpty());
    seen.send(proof);
    QVERIFY(seen.next(&m));
    QCOMPARE(m.answer.code, 1002);
    testserver::Scram again = scram;
    QVERIFY(replay.challenge(again) != serverFirst);
    replay.send(proof);
    QVERIFY(replay.next(&m));
    QCOMPARE(m.answer.code, 1002);

    // An exchange begun from one source cannot be finished from another.
    Raw here;
    Raw there;
    QVERIFY(here.open(port()));
    QVERIFY(there.open(port(), "127.0.0.2"));
    testserver::Scram split(user, encoded);
    const QByteArray splitFirst = here.challenge(split);
    there.send(there.finalFrame(split, splitFirst));
    QVERIFY(there.next(&m));
    QCOMPARE(m.answer.code, 1002);

    // The fields of an ordinary request, plus the encoded password as earlier requests carried
    // it, make no login.
    Raw old;
    QVERIFY(old.open(port()));
    QVariantMap globals = seen.globals;
    globals.insert(QStringLiteral("g_userpwd"), encoded);
    old.request(QStringLiteral("600800"),
                {{QStringLiteral("usercode"), vwire::vtString, user},
                 {QStringLiteral("trademode"), vwire::vtString, QStringLiteral("0")}},
                globals);
    QVERIFY(old.next(&m));
    QCOMPARE(m.answer.code, 1005);
    QVERIFY(m.answer.table.rows.isEmpty());

    // A wrong proof is a wrong password, counted towards the source's lock-out like any other.
    QCOMPARE(m_server.adminCommand(QStringLiteral("unlock 1001")), QStringLiteral("ok"));
    Raw guesser;
    QVERIFY(guesser.open(port(), "127.0.0.2"));
    QList<int> codes;
    for (int i = 0; i < 5; ++i)
        codes << guesser.login(user, QStringLiteral("guess"));
    QCOMPARE(codes, (QList<int>{1002, 1002, 1002, 1002, 1004}));
    QCOMPARE(m_server.adminCommand(QStringLiteral("unlock 1001")), QStringLiteral("ok"));

    // An unknown user's challenge looks like a known one's, the same salt each time.
    QByteArray salts[3];
    const QStringList users = {user, QStringLiteral("8888"), QStringLiteral("8888")};
    QByteArray rounds[3];
    for (int i = 0; i < 3; ++i) {
        Raw probe;
        QVERIFY(probe.open(port()));
        testserver::Scram s(users.at(i), encoded);
        QHash<char, QByteArray> a;
        QVERIFY(vscram::parse(probe.challenge(s), &a));
        salts[i] = QByteArray::fromBase64(a.value('s'));
        rounds[i] = a.value('i');
    }
    QCOMPARE(salts[1].size(), salts[0].size());
    QCOMPARE(salts[2], salts[1]);
    QVERIFY(salts[1] != salts[0]);
    QCOMPARE(rounds[1], rounds[0]);
}

// Small functions are answered on the I/O thread, the others on workers: a burst of both kinds in
// one write is answered completely, in the order of the requests.
void tst_ServerLimits::burstOfSmallRequestsAnsweredInOrder()
{
    Raw raw;
    QVERIFY(raw.open(port()));
    QCOMPARE(raw.login(QStringLiteral("1001"), kPassword), 0);
    const QStringList lbms{QStringLiteral("100030"), QStringLiteral("600816"), QStringLiteral("600820"),
                           QStringLiteral("600812"), QStringLiteral("846051")};
    const int count = 2000;
    QByteArray burst;
    const quint64 first = raw.lastId + 1;
    for (int i = 0; i < count; ++i)
        burst += requestFrame(first + quint64(i), lbms.at(i % lbms.size()), {}, raw.globals);
    raw.send(burst);
    for (int i = 0; i < count; ++i) {
        WireMessage m;
        QVERIFY2(raw.next(&m), qPrintable(QString::number(i)));
        QCOMPARE(m.kind, WireMessage::Answer);
        QCOMPARE(m.answer.id, first + quint64(i));
        QCOMPARE(m.answer.code, 0);
    }
}

// A subscriber that stops reading does not make the server buffer without end: past its bound
// pushes are dropped, and the numbers on the pushes it does get show exactly which.
void tst_ServerLimits::slowSubscriberSeesGapsInNumbers()
{
    VServer server;
    QVERIFY(startOwn(&server, QStringLiteral("slowsub"),
                     [](VServerOptions& o) { o.maxUnsentBytes = 64 * 1024; }));
    Raw sub;
    QVERIFY(sub.open(server.port()));
    QCOMPARE(sub.login(QStringLiteral("1001"), kPassword), 0);
    WireSubscribe request;
    request.id = ++sub.lastId;
    request.channels = QStringList{vwire::channelQuotes()};
    request.globals = sub.globals;
    sub.send(vwire::encodeSubscribe(request));
    WireMessage m;
    QVERIFY(sub.next(&m));
    QCOMPARE(m.answer.code, 0);

    // The subscriber reads nothing meanwhile (this thread does not run its socket).
    QVariantList big;
    for (int i = 0; i < 200; ++i)
        big.append(QVariantMap{{QStringLiteral("code"), QString(300, QLatin1Char('x'))}});
    QVector<bool> sent;
    int dropped = 0;
    while (dropped < 3 && sent.size() < 5000) {
        const bool reached = server.push(vwire::channelQuotes(), big) == 1;
        sent.append(reached);
        dropped += reached ? 0 : 1;
    }
    QCOMPARE(dropped, 3);

    // Everything that was sent arrives; then a last push, sent once the buffer is read.
    QVector<quint64> numbers;
    quint64 firstNumber = 0;
    const int arriving = int(std::count(sent.cbegin(), sent.cend(), true));
    while (numbers.size() < arriving) {
        QVERIFY(sub.next(&m));
        QCOMPARE(m.kind, WireMessage::Push);
        if (m.push.payload.toList().size() != big.size()) {
            firstNumber = m.push.seq; // the quotes of the user's holdings, sent on subscribing
            continue;
        }
        numbers.append(m.push.seq);
    }
    QCOMPARE(server.push(vwire::channelQuotes(), QVariantList{}), 1);
    QVERIFY(sub.next(&m));
    QCOMPARE(m.kind, WireMessage::Push);

    // Numbers run on from the snapshot (1, when the user holds anything) without a gap except
    // where a push was dropped.
    QVERIFY(firstNumber <= 1);
    QVector<quint64> expected;
    for (int i = 0; i < sent.size(); ++i) {
        if (sent.at(i))
            expected.append(firstNumber + 1 + quint64(i));
    }
    QCOMPARE(numbers, expected);
    QCOMPARE(m.push.seq, firstNumber + 1 + quint64(sent.size()));
}

// A long answer leaves a piece at a time as the peer reads. A bad frame behind its request is
// answered after it, and only then is the connection closed: nothing queued is lost.
void tst_ServerLimits::lastAnswerFollowsALongOne()
{
    Raw raw;
    QVERIFY(raw.open(port()));
    QCOMPARE(raw.login(QStringLiteral("1001"), kPassword), 0);
    const quint64 id = raw.request(
        QStringLiteral("600811"), {{QStringLiteral("timestamp"), vwire::vtInt64, qlonglong(0)}}, raw.globals);
    // The answer has begun to arrive (the rest waits on the server: nothing reads it meanwhile).
    QVERIFY(raw.socket.waitForReadyRead(30000));
    raw.send(frameOf(QByteArray::fromHex("01")));
    raw.socket.flush();
    WireMessage m;
    QVERIFY(raw.next(&m));
    QCOMPARE(m.answer.id, id);
    QCOMPARE(m.answer.code, 0);
    QVERIFY(m.answer.table.rows.size() > 19000);
    QVERIFY(raw.next(&m));
    QCOMPARE(m.answer.code, 1005);
    QVERIFY(raw.closedByServer());
}

QTEST_MAIN(tst_ServerLimits)
#include "tst_serverlimits.moc"
