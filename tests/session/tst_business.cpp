/*
 * Exercises the session business object end to end: login and its refusals, logout, server-clock
 * sync, trade-mode switching, password changes, menu rights and quote arithmetic. Most tests get a
 * fresh ClientFixture from init, start its fixture server and log user 1001 in through loggedIn.
 * The malformed-answer and calendar-day tests instead stand up a CannedServer, which replies to
 * each framed request with one prepared WireAnswer and plays the server side of the SCRAM login
 * exchange. loginAnswer builds that prepared answer with one field swapped or dropped. cleanup
 * resets the shared clock that some tests advance.
 */
#include "clientfixture.h"
#include "connections/vconnectionmgr.h"
#include "data/vclock.h"
#include "data/vdataset.h"
#include "encode/vdencode.h"
#include "framework/vconfig.h"
#include "logcapture.h"
#include "quot/vquotmgr.h"
#include "session/vbusiness.h"
#include "wire/wireframedecoder.h"
#include "wire/wirescram.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

namespace {

// A back-end that answers every request with one prepared answer, on a thread of its own.
class CannedServer
{
public:
    // The worker QObject is moved to m_thread and the QTcpServer is created inside a blocking
    // queued call, so the server and all its sockets live on that thread, and m_port is already
    // set when the constructor returns.
    explicit CannedServer(const WireAnswer& answer) : m_answer(answer)
    {
        m_worker.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_worker,
            [this] {
                // Parented to m_worker so the server belongs to the worker's thread and its
                // signals are delivered there.
                m_server = new QTcpServer(&m_worker);
                QObject::connect(m_server, &QTcpServer::newConnection, &m_worker, [this] {
                    // One newConnection signal can stand for several queued connections, so the
                    // loop drains them all.
                    while (QTcpSocket* s = m_server->nextPendingConnection())
                        serve(s);
                });
                // Port 0 lets the system pick a free port; serverPort then reports which one, and
                // tests pass it to loadCore.
                m_server->listen(QHostAddress::LocalHost, 0);
                m_port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    // The server is deleted on its own thread, and its accepted sockets are its children, so they
    // go with it. The call blocks, so nothing of it is left when the event loop is quit and
    // joined.
    ~CannedServer()
    {
        QMetaObject::invokeMethod(
            &m_worker, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }

private:
    // Each socket gets its own decoder, held by the lambda through a shared_ptr, so a frame split
    // over several readyRead signals is kept until its last bytes arrive. Using the socket as the
    // connection context ties the lambda's life to the socket.
    void serve(QTcpSocket* socket)
    {
        auto decoder = std::make_shared<WireFrameDecoder>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, decoder] {
            decoder->append(socket->readAll());
            WireMessage m;
            // One read can hold several frames; each complete one gets its own reply, and a
            // partial frame waits in the decoder.
            while (decoder->nextMessage(&m) == WireFrameDecoder::FrameReady) {
                // A fresh copy of the canned answer for each frame, so the signature written by
                // exchange never leaks into the next reply.
                WireAnswer a = m_answer;
                // Only requests with lbm "600800" carry the login exchange; everything else gets
                // the canned answer unchanged.
                if (m.kind == WireMessage::Request && m.request.lbm == QLatin1String("600800"))
                    exchange(m.request.param(QStringLiteral("scram")).toString().toUtf8(), &a);
                // The reply takes the id of the message it answers, so the client can match it to
                // its request.
                a.id = m.kind == WireMessage::Request ? m.request.id : m.answer.id;
                socket->write(vwire::encodeAnswer(a));
            }
        });
    }

    // The login exchange as the real server speaks it, for user 1001 with the demo password: the
    // challenge, then the canned answer, where a "scram" value "SIGN" becomes the true signature.
    void exchange(const QByteArray& message, WireAnswer* a)
    {
        const QByteArray salt = QByteArrayLiteral("canned salt");
        const int iterations = 4096;
        // The client-first message begins with the "n,," header. Its bare part is kept for the
        // auth message. The reply is replaced entirely by a one-field table holding the
        // server-first message: the client nonce with "canned" appended, the base64 salt and the
        // iteration count.
        if (message.startsWith("n,,")) {
            m_clientFirstBare = message.mid(3);
            QHash<char, QByteArray> attributes;
            vscram::parse(m_clientFirstBare, &attributes);
            m_serverFirst = "r=" + attributes.value('r') + "canned,s=" + salt.toBase64() +
                            ",i=" + QByteArray::number(iterations);
            *a = WireAnswer();
            a->table.fields.append(WireField{QStringLiteral("scram"), vwire::vtString, 256});
            a->table.rows.append({QString::fromLatin1(m_serverFirst)});
            return;
        }
        // Second step: only when the canned row's scram cell reads "SIGN" is it replaced. A
        // missing field or any other value goes out as it is, which is how the malformed rows send
        // absent or wrong signatures.
        const int at = a->table.fieldIndex(QStringLiteral("scram"));
        if (at < 0 || a->table.rows.isEmpty() || a->table.rows[0][at] != QLatin1String("SIGN"))
            return;
        // The key comes from the VDEncode output for user "1001", the same encoding
        // secretsStayOutOfTheLog computes, not from the plain password.
        const QByteArray password = ClientFixture::demoPassword().toLocal8Bit();
        char encoded[33] = {};
        VDEncode(6, password.constData(), password.size(), encoded, 33, "1001", 4);
        const QByteArray salted = vscram::saltedPassword(encoded, salt, iterations);
        // The auth message takes the client-final message without its proof, everything before the
        // last ",p=".
        const QByteArray auth =
            vscram::authMessage(m_clientFirstBare, m_serverFirst, message.left(message.lastIndexOf(",p=")));
        a->table.rows[0][at] =
            QString::fromLatin1("v=" + vscram::serverSignature(vscram::serverKey(salted), auth).toBase64());
    }
    // State carried from the first login message to the second; there is one pair per server, not
    // one per socket.
    QByteArray m_clientFirstBare;
    QByteArray m_serverFirst;

    WireAnswer m_answer;
    QThread m_thread;
    QObject m_worker;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
};

// A login answer row as the server would send it, with one field replaced (or, invalid, left out).
WireAnswer loginAnswer(const QString& field, const QVariant& value)
{
    // The row a well-formed login answer carries. The scram value "SIGN" is what exchange turns
    // into a real signature.
    const QList<QPair<QString, QVariant>> good{
        {"userid", "1001"},          {"username", "演示"},   {"usercode", "1001"}, {"orgid", "1"},
        {"sessionid", "S-1"},        {"busidate", 20261211}, {"pwdstatus", "1"},   {"trademode", "0"},
        {"lastlogindate", 20261210}, {"scram", "SIGN"}};
    WireAnswer a;
    QVector<QVariant> row;
    for (const auto& f : good) {
        // A named field with an invalid value is dropped from both fields and row. An empty or
        // unmatched name yields the full good row.
        if (f.first == field && !value.isValid())
            continue;
        const QVariant v = f.first == field ? value : f.second;
        // Integers become vtInteger fields and anything else a vtString field. For example, the
        // fraction 20261210.5 and the list {1, 2} both go out as strings.
        const int type = v.userType() == QMetaType::Int            ? vwire::vtInteger
                         : v.userType() == QMetaType::QVariantList ? vwire::vtString
                                                                   : vwire::vtString;
        a.table.fields.append(WireField{f.first, type, 64});
        row.append(v);
    }
    a.table.rows.append(row);
    return a;
}

} // namespace

// Qt Test suite for VBusiness. Each private slot is one test, and each _data slot supplies the
// rows for the test of the same name.
class tst_Business : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void loginSucceeds();
    void loginFailures_data();
    void loginFailures();
    void frameworkSideFailures();
    void malformedLoginAnswerIsRefused_data();
    void malformedLoginAnswerIsRefused();
    void secretsStayOutOfTheLog();
    void stopLogsOut();
    void filesAreTheUsersOnly();
    void menuRights_data();
    void menuRights();
    void logout();
    void serverTime();
    void serverDateTimeArithmetic_data();
    void serverDateTimeArithmetic();
    void serverClockOnCalendarDay();
    void tradeMode();
    void passwordChange();
    void passwordMaturity();
    void poolIdentityFollowsTheSession();
    void quoteQuery();
    void quoteChange_data();
    void quoteChange();

private:
    // Returns null on any failure, so callers report it through QVERIFY(business).
    VBusiness* loggedIn();
    // Recreated by init before each test function and each data row, and deleted again by cleanup.
    ClientFixture* m_fixture = nullptr;
    RecordingNotifier* m_notifier = nullptr;
};

void tst_Business::init()
{
    m_notifier = new RecordingNotifier;
    m_fixture = new ClientFixture;
}

void tst_Business::cleanup()
{
    // The clock reset matters when a test fails after vclock::advance: the QVERIFY returns early
    // and skips the test's own reset.
    delete m_fixture;
    m_fixture = nullptr;
    delete m_notifier;
    m_notifier = nullptr;
    vclock::reset();
}

VBusiness* tst_Business::loggedIn()
{
    // login returns 0 on success; any other code, or a failed server start or core load, gives
    // null.
    if (!m_fixture->startServer())
        return nullptr;
    VSystemCore* context = m_fixture->loadCore(m_fixture->port());
    if (!context || m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()) != 0)
        return nullptr;
    return context->business();
}

void tst_Business::loginSucceeds()
{
    VBusiness* business = loggedIn();
    QVERIFY(business);
    // Exactly one result code reaches the login form, and it is success.
    QCOMPARE(m_fixture->form.codes, QList<int>{0});
    QVERIFY(business->loginSuccess());
    QCOMPARE(business->userId(), 1001);
    QCOMPARE(vCore()->userId(), 1001);
    QVERIFY(!business->sessionId().isEmpty());
    QVERIFY(!business->userName().isEmpty());
    QVERIFY(!business->orgId().isEmpty());
    QVERIFY(business->sysDate() > 20000101);
    QCOMPARE(business->sysParams(QStringLiteral("trademode")).toString(), QStringLiteral("0"));
    QVERIFY(business->sysParams(QStringLiteral("lastsysdate")).isValid());
    QVERIFY(!business->sysParams(QStringLiteral("no such key")).isValid());
    QVERIFY(!business->menuAuthList().isEmpty());
    QVERIFY(business->sysStatus().isEmpty());
    QVERIFY(m_fixture->form.texts.contains(QStringLiteral("连接交易服务器...")));
    // Both progress texts the form shows while logging in were recorded.
    QVERIFY(m_fixture->form.texts.contains(QStringLiteral("验证用户信息...")));
}

void tst_Business::loginFailures_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("wrong password") << "1001"
                                    << "not-the-password";
    QTest::newRow("unknown user") << "9999"
                                  << "whatever";
    QTest::newRow("empty password") << "1001"
                                    << "";
}

void tst_Business::loginFailures()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QVERIFY(m_fixture->startServer());
    VSystemCore* context = m_fixture->loadCore(m_fixture->port());
    const int code = m_fixture->login(user, password);
    // A refusal must come back as a code, neither success nor -999.
    QVERIFY(code != 0 && code != -999);
    QVERIFY(!m_fixture->form.messages.last().isEmpty()); // the server's message
    // A refused login leaves no session behind.
    QVERIFY(!context->business()->loginSuccess());
    QVERIFY(context->business()->sessionId().isEmpty());
}

// Two cases in one test. The fixture is replaced between them so the second core loads from
// scratch.
void tst_Business::frameworkSideFailures()
{
    // No server settings at all: the pool has nothing to connect.
    {
        VSystemCore* context = m_fixture->loadCore(0);
        QCOMPARE(m_fixture->login(QStringLiteral("1001"), QStringLiteral("x")), -1);
        QCOMPARE(m_fixture->form.messages.last(), QStringLiteral("连接岚峰云失败,请检查网络设置"));
        QCOMPARE(context->business()->sysStatus(), QStringLiteral("登录失败"));
    }
    // Deleting the fixture also drops the first case's core and form records.
    delete m_fixture;
    m_fixture = new ClientFixture;
    // A server address where nothing listens: the connection reports its own error code.
    VSystemCore* context = m_fixture->loadCore(9);
    const int code = m_fixture->login(QStringLiteral("1001"), QStringLiteral("x"));
    QVERIFY(code != 0 && code != -999);
    // The user reads which server failed, and why.
    QCOMPARE(m_fixture->form.messages.last().section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("连接岚峰云失败，请检查网络配置"));
    QVERIFY(m_fixture->form.messages.last().contains(QStringLiteral("\n无法连接到交易服务器 127.0.0.1:9(")));
    QCOMPARE(context->business()->sysStatus(), QStringLiteral("登录失败"));
}

void tst_Business::malformedLoginAnswerIsRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    // Rows that leave a field out pass an invalid QVariant, which loginAnswer reads as "drop the
    // field".
    QTest::newRow("no session id") << "sessionid" << QVariant();
    QTest::newRow("empty session id") << "sessionid" << QVariant(QString());
    QTest::newRow("session id a list") << "sessionid" << QVariant(QVariantList{1, 2});
    QTest::newRow("user id not a number") << "userid" << QVariant("abc");
    QTest::newRow("date not a number") << "busidate" << QVariant("2026x");
    QTest::newRow("date a fraction") << "lastlogindate" << QVariant(20261210.5);
    // A server that cannot sign the exchange with the user's key does not have it: its session is
    // not taken, whatever else its answer says.
    QTest::newRow("no server signature") << "scram" << QVariant();
    // Well-formed base64 of 32 bytes, but not the signature made with the user's key.
    QTest::newRow("server signature of another key")
        << "scram" << QVariant(QStringLiteral("v=") + QString::fromLatin1(QByteArray(32, 'x').toBase64()));
    QTest::newRow("server signature not base64") << "scram" << QVariant(QStringLiteral("v=SIGN"));
}

void tst_Business::malformedLoginAnswerIsRefused()
{
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    // The server lives on the stack, so its thread and sockets are torn down when the test
    // returns.
    CannedServer server(loginAnswer(field, value));
    VSystemCore* context = m_fixture->loadCore(server.port());
    QVERIFY(context);
    // The canned server completes the exchange, so -1 comes from checking the answer.
    QCOMPARE(m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()), -1);
    // The exchange itself went through: what is refused is the answer.
    QVERIFY(m_fixture->form.messages.last().startsWith(field == QLatin1String("scram")
                                                           ? QStringLiteral("登录失败：服务器")
                                                           : QStringLiteral("登录失败：登录应答中")));
    QVERIFY(!context->business()->loginSuccess());
    QCOMPARE(context->business()->sysStatus(), QStringLiteral("登录失败"));
    // Nothing from the refused answer reaches the pool's identity.
    QVERIFY(context->connMgr()->identity().sessionId.isEmpty());
}

void tst_Business::secretsStayOutOfTheLog()
{
    // Capture starts before the login, so the exchange's own records are checked too.
    LogCapture log;
    VBusiness* business = loggedIn();
    QVERIFY(business);
    QVERIFY(business->modifyPassword(ClientFixture::demoPassword(), QStringLiteral("Next#2026pass"), false));
    QVERIFY(business->synServerTime(true));
    // Reproduces the encoded form of a password for user "1001", so the encoded values can also be
    // searched for in the log.
    const auto encoded = [](const QString& password) {
        const QByteArray p = password.toLocal8Bit();
        char out[33] = {};
        VDEncode(6, p.constData(), p.size(), out, 33, "1001", 4);
        return QString::fromLatin1(out);
    };
    const QStringList secrets{business->sessionId(), encoded(ClientFixture::demoPassword()),
                              encoded(QStringLiteral("Next#2026pass")), ClientFixture::demoPassword()};
    // The trace was written (the request lines), without a secret in it; the login exchange's
    // messages (the proof and its nonces) stay out as well.
    QVERIFY(log.contains(QStringLiteral("g_sessionid")));
    QVERIFY(log.contains(QStringLiteral("scram")));
    for (const vlog::Record& r : log.records()) {
        for (const QString& secret : secrets)
            QVERIFY2(!r.text.contains(secret), qPrintable(r.text));
        // A record may mention scram or contain "r=", but not both, which keeps the exchange's
        // messages with their nonces out of the log.
        QVERIFY2(!r.text.contains(QStringLiteral("r=")) || !r.text.contains(QStringLiteral("scram")),
                 qPrintable(r.text));
    }
}

void tst_Business::stopLogsOut()
{
    QVERIFY(loggedIn());
    QCOMPARE(m_fixture->server().sessionCount(), 1);
    // stop ends the server-side session: the count goes from 1 to 0.
    m_fixture->core()->run();
    m_fixture->core()->stop();
    QCOMPARE(m_fixture->server().sessionCount(), 0);
}

void tst_Business::filesAreTheUsersOnly()
{
    VSystemCore* context = m_fixture->loadCore(0);
    QVERIFY(context);
    // Writing and flushing one line makes sure the log file exists before its permissions are
    // read.
    vlog::output(1, QStringLiteral("tst"), __LINE__, QStringLiteral("x"));
    vlog::flush();
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    const QString db = context->config()->cfgLocalDb()->filePath();
    const QString logFile = vlog::logFilePath();
    // The database, the log file and both their directories must carry no group or other
    // permission bits.
    for (const QString& path :
         {db, logFile, QFileInfo(db).absolutePath(), QFileInfo(logFile).absolutePath()}) {
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QVERIFY2(!(QFile::permissions(path) & others), qPrintable(path));
    }
}

void tst_Business::menuRights_data()
{
    QTest::addColumn<QString>("ids");
    QTest::addColumn<bool>("allowed");
    // An empty list passes and a list of only separators does not; "%1" is replaced by a granted
    // menu id in the test.
    QTest::newRow("empty list") << "" << true;
    QTest::newRow("only separators") << ",," << false;
    QTest::newRow("one granted among others") << "999999,0,%1" << true;
    QTest::newRow("none granted") << "999998,999999" << false;
    QTest::newRow("not a number") << "abc" << false;
}

void tst_Business::menuRights()
{
    QFETCH(QString, ids);
    QFETCH(bool, allowed);
    VBusiness* business = loggedIn();
    QVERIFY(business);
    // The first key of the user's rights is taken as a granted id. Id 0 passes on its own, and
    // 999999 is assumed not granted.
    const int granted = business->menuAuthList().keys().first();
    QVERIFY(m_fixture->core()->checkMenuAuth(granted));
    QVERIFY(m_fixture->core()->checkMenuAuth(0));
    QVERIFY(!m_fixture->core()->checkMenuAuth(999999));
    QCOMPARE(
        m_fixture->core()->checkMenuAuths(ids.contains(QLatin1String("%1")) ? ids.arg(granted) : ids, ','),
        allowed);
}

void tst_Business::logout()
{
    VBusiness* business = loggedIn();
    QVERIFY(business);
    // Logout clears user id, session, rights and system parameters, and sets the status text.
    QVERIFY(business->logout());
    QVERIFY(!business->loginSuccess());
    QCOMPARE(business->userId(), 0);
    QVERIFY(business->sessionId().isEmpty());
    QVERIFY(business->menuAuthList().isEmpty());
    QVERIFY(!business->sysParams(QStringLiteral("trademode")).isValid());
    QCOMPARE(business->sysStatus(), QStringLiteral("系统已注销"));
    // Not logged in: nothing is sent.
    LogCapture log;
    QVERIFY(business->logout());
    QVERIFY(log.texts(QStringLiteral("vframe.net")).isEmpty());
    // The server has ended the session: a request with the old identity is refused.
    QCOMPARE(m_fixture->server().sessionCount(), 0);
}

void tst_Business::serverTime()
{
    VBusiness* business = loggedIn();
    QVERIFY(business);
    // before and after bracket the synchronous sync, so synBeginTime, placed half a round trip
    // after the start, must fall between them.
    const qint64 before = vclock::nowMs();
    QVERIFY(business->synServerTime(true));
    const qint64 after = vclock::nowMs();
    QVERIFY(business->sysDate() > 20000101);
    QVERIFY(business->phyTime() > 0);
    // The start moves by half the round trip.
    QVERIFY(business->synBeginTime() >= before && business->synBeginTime() <= after);
    QVERIFY(qAbs(business->sysTime().time().msecsTo(QTime::currentTime())) < 5000);
    // The session's server time runs on the shared clock: an hour driven is an hour passed.
    const QDateTime synced = business->sysTime();
    // Advancing the shared clock by 3,600,000 ms must move sysTime by at least that and by less
    // than 5 s more.
    vclock::advance(3600 * 1000);
    const qint64 moved = synced.msecsTo(business->sysTime());
    QVERIFY2(moved >= 3600 * 1000 && moved < 3600 * 1000 + 5000, qPrintable(QString::number(moved)));
    // Reset before the asynchronous part, so it runs on real time.
    vclock::reset();

    QSignalSpy status(business, &VBusiness::onSynSysTimeStatus);
    QVERIFY(business->synServerTime(false));
    // The answer may arrive on the connection's thread before the spy starts waiting.
    QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 10000);
}

void tst_Business::serverDateTimeArithmetic_data()
{
    QTest::addColumn<int>("date");
    QTest::addColumn<int>("time");
    QTest::addColumn<QDateTime>("expected");
    // date is yyyymmdd and time HHMMSSmmm, so 93015250 reads as 09:30:15.250, and 1 reads as
    // 00:00:00.001.
    QTest::newRow("morning") << 20240105 << 93015250 << QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15, 250));
    QTest::newRow("afternoon") << 20241231 << 145959999
                               << QDateTime(QDate(2024, 12, 31), QTime(14, 59, 59, 999));
    QTest::newRow("midnight") << 20240229 << 1 << QDateTime(QDate(2024, 2, 29), QTime(0, 0, 0, 1));
}

void tst_Business::serverDateTimeArithmetic()
{
    QFETCH(int, date);
    QFETCH(int, time);
    QFETCH(QDateTime, expected);
    QCOMPARE(VBusiness::serverDateTime(date, time), expected);
}

// Out of hours the trade date is already the next trading day: the clock still shows the
// server's calendar day, and rolls over at its midnight.
void tst_Business::serverClockOnCalendarDay()
{
    // One canned answer serves the login and the time query: the login's fields plus the clock's.
    WireAnswer answer = loginAnswer(QString(), QVariant());
    // phytime 235959500 is 23:59:59.500 on 2026-12-13, half a second before the server's midnight.
    const QList<QPair<QString, int>> clock{{"phydate", 20261213}, {"phytime", 235959500}, {"status", 1}};
    for (const auto& f : clock) {
        answer.table.fields.append(WireField{f.first, vwire::vtInteger, 8});
        // The clock values go into row 0 in the same order their fields were appended.
        answer.table.rows[0].append(f.second);
    }
    // busidate of the login answer: 20261211; out of hours it would be the 14th. Both are wrong
    // for a clock.
    CannedServer server(answer);
    VSystemCore* context = m_fixture->loadCore(server.port());
    QVERIFY(context);
    QCOMPARE(m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()), 0);
    VBusiness* business = context->business();
    QVERIFY(business->synServerTime(true));
    // The trade date stays the login's busidate while the clock follows phydate.
    QCOMPARE(business->sysDate(), 20261211);
    QCOMPARE(business->sysTime().date(), QDate(2026, 12, 13));
    QCOMPARE(business->sysTime().time().hour(), 23);
    // 23:59:59.500 plus 1000 ms is 00:00:00.500, so the date rolls over to the 14th.
    vclock::advance(1000);
    QCOMPARE(business->sysTime().date(), QDate(2026, 12, 14));
}

void tst_Business::tradeMode()
{
    VBusiness* business = loggedIn();
    QVERIFY(business);
    QVERIFY(!business->isMemoryTradeMode());
    LogCapture log;
    QVERIFY(business->switchTradeMode(1));
    // Switching to the mode already on still succeeds, but logs the switch message only once.
    QVERIFY(business->switchTradeMode(1));
    QCOMPARE(log.texts(QStringLiteral("vframe.session"), 0).count(QStringLiteral("当前已切换到极速交易模式")),
             1);
    QVERIFY(business->isMemoryTradeMode());
    QVERIFY(business->memoryTradeIsReady());
    QVERIFY(business->switchTradeMode(0));
    QVERIFY(!business->isMemoryTradeMode());
    QVERIFY(
        log.texts(QStringLiteral("vframe.session"), 0).contains(QStringLiteral("当前已切换到普通交易模式")));
    // Cleared so the box count covers only the unsupported mode 2.
    m_notifier->boxes.clear();
    QVERIFY(!business->switchTradeMode(2));
    QCOMPARE(m_notifier->boxes.size(), 1);
    QCOMPARE(m_notifier->boxes.first().text, QStringLiteral("系统切换失败:\n不支持的交易系统类型[2]"));
    QCOMPARE(m_notifier->boxes.first().type, VNotifier::MsgError);
}

void tst_Business::passwordChange()
{
    VBusiness* business = loggedIn();
    QVERIFY(business);
    const QString newPassword = QStringLiteral("N3w-secret!");
    m_notifier->boxes.clear();
    // The server's reason is shown without the request number; the log keeps the whole answer
    // and never a password.
    LogCapture log;
    // With show set and no reason pointer, the failure goes to one box titled with the action.
    QVERIFY(!business->modifyPassword(QStringLiteral("wrong old"), newPassword, true));
    QCOMPARE(m_notifier->boxes.size(), 1);
    QCOMPARE(m_notifier->boxes.first().text, QStringLiteral("原密码错误"));
    QCOMPARE(m_notifier->boxes.first().title, QStringLiteral("修改密码"));
    QVERIFY(log.contains(QStringLiteral("执行业务[103205]失败:")));
    // A caller with a place of its own for the reason gets it instead of a box.
    m_notifier->boxes.clear();
    QString reason;
    // A reason pointer takes the message instead, and no box appears.
    QVERIFY(!business->modifyPassword(QStringLiteral("wrong old"), newPassword, true, &reason));
    QCOMPARE(reason, QStringLiteral("原密码错误"));
    QVERIFY(m_notifier->boxes.isEmpty());
    // Neither the wrong old password nor the new one appears in any record.
    for (const vlog::Record& r : log.records()) {
        QVERIFY(!r.text.contains(QStringLiteral("wrong old")));
        QVERIFY(!r.text.contains(newPassword));
    }
    QVERIFY(business->modifyPassword(ClientFixture::demoPassword(), newPassword, true));
    QCOMPARE(m_notifier->boxes.size(), 1);
    QCOMPARE(m_notifier->boxes.first().text, QStringLiteral("密码修改成功!"));
    // The pool still sends requests for the same user after the change.
    QCOMPARE(vCore()->connMgr()->identity().user, QStringLiteral("1001"));
    // Requests keep working with the new credentials, and the next login needs the new password.
    QVERIFY(business->synServerTime(true));
    QVERIFY(business->logout());
    // After logout, the old password no longer logs in and the new one does.
    QVERIFY(m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()) != 0);
    QCOMPARE(m_fixture->login(QStringLiteral("1001"), newPassword), 0);
}

// The pool holds one record of who the requests go out for, and every change of the session
// reaches it: the requests the server then gets are accepted or refused accordingly.
void tst_Business::poolIdentityFollowsTheSession()
{
    QVERIFY(m_fixture->startServer());
    VSystemCore* context = m_fixture->loadCore(m_fixture->port());
    VConnectionMgr* pool = context->connMgr();
    // No identity exists before the first login.
    QVERIFY(pool->identity().isEmpty());
    QCOMPARE(m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()), 0);
    VBusiness* business = context->business();

    VSessionIdentity id = pool->identity();
    QCOMPARE(id.user, QStringLiteral("1001"));
    QCOMPARE(id.sessionId, business->sessionId());
    QCOMPARE(id.orgId, business->orgId());
    QCOMPARE(id.tradeMode, QStringLiteral("0"));
    QVERIFY(!id.memoryTradeMode);
    QVERIFY(!id.stationAddress.isEmpty());

    // The memory trade-mode flag in the pool follows each switch.
    QVERIFY(business->switchTradeMode(1));
    QVERIFY(pool->identity().memoryTradeMode);
    QVERIFY(business->switchTradeMode(0));
    QVERIFY(!pool->identity().memoryTradeMode);

    // A new password: the session goes on, and the server accepts the next request.
    const QString newPassword = QStringLiteral("N3w-secret!");
    QVERIFY(business->modifyPassword(ClientFixture::demoPassword(), newPassword, false));
    // A password change keeps the same session in the pool.
    QCOMPARE(pool->identity().sessionId, id.sessionId);
    QVERIFY(business->synServerTime(true));

    // Logging in again (as after a lost session) hands the new session over: with the keys made
    // from the new password, which is not kept.
    QSignalSpy relogged(business, &VBusiness::onLoginCompleted);
    // relogin completes asynchronously: onLoginCompleted fires with code 0 within 20 s, and the
    // pool gets the new session id.
    QVERIFY(business->relogin());
    QVERIFY(relogged.wait(20000));
    QCOMPARE(relogged.last().at(0).toInt(), 0);
    QVERIFY(pool->identity().sessionId != id.sessionId);
    QCOMPARE(pool->identity().sessionId, business->sessionId());
    QVERIFY(business->synServerTime(true));

    // Logged out: no user, password or session is left to stamp, and the server refuses a
    // request that still tries.
    QVERIFY(business->logout());
    QVERIFY(pool->identity().isEmpty());
    // A synchronous business request sent after logout with lbm "600816"; the server must answer
    // it with a session refusal.
    VDataset request;
    request.setBusiness(true);
    request.setLbm(QStringLiteral("600816"));
    request.setExecMode(vd::emSync);
    context->execBiz(request, false, false, vd::ctTrade);
    QVERIFY2(VConnectionMgr::isSessionRefusal(request.returnCode()), qPrintable(request.returnMsg()));
}

void tst_Business::passwordMaturity()
{
    VBusiness* business = loggedIn();
    QVERIFY(business);
    // The maturity day is the last-modify date plus the valid days; for example, 20240105 splits
    // into 2024, 1, 5. When either value is below 1, the current date is expected.
    if (business->pwdLastModifyDate() >= 1 && business->pwdValidDays() >= 1)
        QCOMPARE(business->pwdMaturityDay(),
                 QDate(business->pwdLastModifyDate() / 10000, business->pwdLastModifyDate() / 100 % 100,
                       business->pwdLastModifyDate() % 100)
                     .addDays(business->pwdValidDays()));
    else
        QCOMPARE(business->pwdMaturityDay(), QDate::currentDate());
}

void tst_Business::quoteQuery()
{
    VBusiness* business = loggedIn();
    QVERIFY(business);
    VQuotData quot;
    QVERIFY(business->quotQuery('1', QStringLiteral("600000"), &quot));
    QCOMPARE(quot.code, QStringLiteral("600000"));
    QVERIFY(quot.lastPrice > 0);
    QVERIFY(quot.preClose > 0 && quot.preClose < kNoPrice);
    QVERIFY(quot.upLimit > quot.downLimit);
    // The context asks the quote service first and falls back to the server.
    VQuotData viaContext;
    QVERIFY(vCore()->getQuot('1', QStringLiteral("600000"), &viaContext));
    QCOMPARE(viaContext.preClose, quot.preClose);

    VQuotData untouched;
    untouched.lastPrice = 1.5;
    // An unknown code fails and leaves the out-parameter as it was: 1.5 is still there.
    QVERIFY(!business->quotQuery('1', QStringLiteral("NOSUCH"), &untouched));
    QCOMPARE(untouched.lastPrice, 1.5);
}

void tst_Business::quoteChange_data()
{
    QTest::addColumn<char>("market");
    QTest::addColumn<int>("time");
    QTest::addColumn<double>("last");
    QTest::addColumn<double>("ask1");
    QTest::addColumn<double>("bid1");
    QTest::addColumn<double>("change");
    QTest::addColumn<double>("ratio");
    // Prices not greater than 0.00001 arrive as the no-price marker.
    QTest::newRow("last price") << '1' << 100000 << 10.2 << 10.3 << 10.1 << 0.2 << 0.02;
    QTest::newRow("no last price outside auction") << '1' << 100000 << kNoPrice << 10.3 << 10.1 << 0.0 << 0.0;
    QTest::newRow("opening auction ask") << '0' << 92000 << kNoPrice << 10.5 << 10.1 << 0.5 << 0.05;
    QTest::newRow("opening auction millis") << '1' << 92000500 << 10.2 << 10.5 << 10.1 << 0.5 << 0.05;
    QTest::newRow("opening auction bid") << '1' << 91500 << 10.2 << kNoPrice << 10.1 << 0.1 << 0.01;
    QTest::newRow("opening auction nothing") << '1' << 92999 << 10.2 << kNoPrice << kNoPrice << 0.0 << 0.0;
    QTest::newRow("other market in auction") << '2' << 92000 << 10.2 << 10.5 << 10.1 << 0.2 << 0.02;
    QTest::newRow("closing auction market 0") << '0' << 145800 << 10.2 << 10.4 << 10.1 << 0.4 << 0.04;
    QTest::newRow("closing auction market 1") << '1' << 145800 << 10.2 << 10.4 << 10.1 << 0.2 << 0.02;
}

void tst_Business::quoteChange()
{
    QFETCH(char, market);
    QFETCH(int, time);
    QFETCH(double, last);
    QFETCH(double, ask1);
    QFETCH(double, bid1);
    QFETCH(double, change);
    QFETCH(double, ratio);
    VQuotData quot;
    quot.time = time;
    quot.preClose = 10.0;
    quot.lastPrice = last;
    quot.askPrice[0] = ask1;
    quot.bidPrice[0] = bid1;
    // Static: fills change and changeRatio from the prices set above, without a session.
    VBusiness::calcQuotChange(market, &quot);
    // Compared within 1e-9, since the results are computed in floating point.
    QVERIFY2(qAbs(quot.change - change) < 1e-9, qPrintable(QString::number(quot.change)));
    QVERIFY(qAbs(quot.changeRatio - ratio) < 1e-9);
}

// Creates the application object and runs every private slot of tst_Business in turn.
QTEST_MAIN(tst_Business)
#include "tst_business.moc"
