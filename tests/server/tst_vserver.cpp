// vserver and VGbusConnect against each other on loopback: login, sessions, the business
// functions, sync and async calls, fail-over, TLS, and broken peers on both sides.
#include "data/vclock.h"
#include "data/vdataset.h"
#include "data/vgbusconnect.h"
#include "encode/vdencode.h"
#include "log/voutput.h"
#include "queuedspy.h"
#include "serverclient.h"
#include "vserver.h"
#include "wire/wirecodec.h"
#include "wire/wireframedecoder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

// The demo password given to every server started here, and one of the secrets that
// cleanupTestCase checks never reaches the log.
const QString kPassword = QStringLiteral("Demo#2024");

// Encodes the password with the user code as key into a 33-byte buffer and returns an empty string
// when VDEncode reports zero or less. The tests compare its result against store columns and log
// lines, so they need the same user and password to give the same text each time.
QString encode(const QString& password, const QString& key)
{
    const QByteArray p = password.toLocal8Bit();
    const QByteArray k = key.toLocal8Bit();
    // Zero-filled so that fromLatin1, which reads up to the first NUL, stops inside the buffer
    // even when VDEncode writes fewer bytes.
    char out[33] = {};
    if (VDEncode(6, p.constData(), p.size(), out, 33, k.constData(), k.size()) <= 0)
        return QString();
    return QString::fromLatin1(out);
}

// A connection plus the globals its pool would fill in before each request.
struct Client
{
    explicit Client(quint16 port, const QString& ssl = QString(), quint16 firstPort = 0)
    {
        if (firstPort) {
            VConnectParam dead;
            dead.address = QStringLiteral("127.0.0.1");
            dead.port = firstPort;
            conn.addConnectParam(dead);
        }
        VConnectParam p;
        p.address = QStringLiteral("127.0.0.1");
        p.port = port;
        p.ssl = ssl;
        p.callTimeout = 20;
        conn.addConnectParam(p);
        conn.addResultDefine(QStringLiteral("CODEEXT"), vd::dtInteger);
        // The slot replaces the whole of g with the test's globals before every request. Edits to
        // globals between two requests therefore reach the next request, and nothing set in g
        // earlier survives.
        QObject::connect(&conn, &VConnection::onBeforeExecute,
                         [this](VDataset*, VGlobalParams& g) { g = globals; });
    }

    // Builds a business dataset for function lbm on this connection with a 20-second timeout, but
    // does not open it; the caller owns it. Each parameter is sized 64 and typed integer when its
    // QVariant holds an int, otherwise string. For example, change(1001, ...) in passwordChange
    // sends userid as an integer, while the stkcode "600519" goes as a string.
    std::unique_ptr<VDataset> request(const QString& lbm, const QList<QPair<QString, QVariant>>& params = {},
                                      int mode = vd::emSync)
    {
        auto ds = std::make_unique<VDataset>();
        ds->setLbm(lbm);
        ds->setBusiness(true);
        ds->setExecMode(mode);
        ds->setTimeout(20);
        ds->setConnection(&conn);
        for (const auto& p : params) {
            // The password change declares newpwd as an integer; its value is still the encoded text.
            const int type = p.second.userType() == QMetaType::Int ? vd::dtInteger : vd::dtString;
            ds->addParam(p.first, p.first, p.first == QLatin1String("newpwd") ? vd::dtInteger : type, 64);
            ds->setParamValue(p.first, p.second);
        }
        return ds;
    }

    // Logs in and keeps the session in the globals; returns the answer code.
    int login(const QString& user, const QString& password, VDataset** answer = nullptr)
    {
        // Resetting globals drops any earlier g_sessionid, so a failed login leaves the Client
        // with no session at all rather than a stale one.
        globals = {{QStringLiteral("g_userid"), user},
                   {QStringLiteral("g_stationaddr"), QStringLiteral("IP[127.0.0.1]")}};
        // The SCRAM secret is the encoded password keyed by user code, not the typed one.
        // demoStore relies on this when it rebuilds the stored keys from encode(kPassword,
        // usercode).
        testserver::Scram scram(user, encode(password, user));
        last = request(QStringLiteral("600800"),
                       {{QStringLiteral("usercode"), user},
                        {QStringLiteral("scram"), QString::fromLatin1(scram.first())}});
        last->open();
        // When the first step is refused, last still holds that first answer and its code is
        // returned; no second step is sent.
        if (last->returnCode() == 0) {
            const QByteArray final =
                scram.final(last->fieldValue(0, QStringLiteral("scram")).toString().toUtf8());
            last = request(QStringLiteral("600800"), {{QStringLiteral("usercode"), user},
                                                      {QStringLiteral("trademode"), QStringLiteral("0")},
                                                      {QStringLiteral("scram"), QString::fromLatin1(final)}});
            last->open();
            // The server's final message must equal the one the exchange expects. If it does not,
            // -2 is returned even though the server reported success, and no session id is kept.
            if (last->returnCode() == 0 &&
                last->fieldValue(0, QStringLiteral("scram")).toString().toUtf8() != scram.serverFinal)
                return -2;
        }
        if (last->returnCode() == 0)
            globals.insert(QStringLiteral("g_sessionid"), last->fieldValue(0, QStringLiteral("sessionid")));
        if (answer)
            *answer = last.get();
        return last->returnCode();
    }

    // The connection under test; its parameters and result define are fixed in the constructor.
    VGbusConnect conn;
    // What onBeforeExecute copies into each request; tests edit it directly to forge or remove
    // sessions and users.
    VGlobalParams globals;
    // The latest login answer, kept here so the pointer login hands out does not dangle.
    std::unique_ptr<VDataset> last;
};

// Makes a CA, a server certificate for 127.0.0.1 signed by it, and an unrelated CA.
bool makeCertificates(const QString& dir, QString* error)
{
    const QString ext = dir + QStringLiteral("/ext.cnf");
    QFile f(ext);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    f.close();
    // Run in order inside dir: a self-signed CA, a server key with its request, the server
    // certificate signed by that CA with ext.cnf, and an unrelated self-signed CA that tls uses as
    // the wrong trust anchor. The third step reads files the first two wrote.
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         "ca.key", "-out", "ca.pem", "-days", "36500", "-subj", "/CN=vframe test CA"},
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
         "server.pem", "-days", "36500", "-extfile", "ext.cnf"},
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         "rogue.key", "-out", "rogue.pem", "-days", "36500", "-subj", "/CN=rogue CA"},
    };
    for (const QStringList& args : steps) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        // Each openssl step gets up to 60 seconds. The first failure stops the sequence and hands
        // its merged output to the caller, which tls shows when it skips.
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            *error = QString::fromLocal8Bit(p.readAll());
            return false;
        }
    }
    return true;
}

// Asks the system for a free loopback port and gives it back once s is destroyed. The returned
// number is a port with no listener, used as the dead first address in failover.
quint16 unusedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort(); // closed again when s goes: connecting there is refused
}

} // namespace

// Most slots share m_server, which is started once in initTestCase. Some also start servers of
// their own in subfolders of m_dir so that their options or stores stay apart.
class tst_VServer : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs these slots in declaration order. passwordChange therefore has to put 1002's
    // password back for demoStore, which later recomputes both users' keys from kPassword.
    void initTestCase();
    void cleanupTestCase();

    void login_data();
    void login();
    void loginAnswer();
    void earlierStoreKeepsPasswords();
    void plainListenerOnLoopbackOnly_data();
    void plainListenerOnLoopbackOnly();
    void sessionCheck_data();
    void sessionCheck();
    void heartbeatAndLogout();
    void passwordChange();
    void marketFunctions();
    void memoryTradeEntry();
    void asyncExecute();
    void failover();
    void callTimeout();
    void brokenServer_data();
    void brokenServer();
    void brokenClient();
    void push();
    void tls();
    void demoStore();
    void storeRefusals_data();
    void storeRefusals();
    void commandLine();

private:
    // The root for every data folder the slots create; it is removed with the test object.
    QTemporaryDir m_dir;
    VServer m_server;
    // The text of every log record emitted while the sink is registered, checked for secrets at
    // the end.
    QStringList m_log;
    // The handle addSink returns, needed to remove the sink; -1 until initTestCase registers it.
    int m_sink = -1;
};

void tst_VServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Registered before the server starts, so records written during start-up are searched for
    // secrets too.
    m_sink = vlog::addSink([this](const vlog::Record& r) { m_log.append(r.text); });
    VServerOptions o;
    o.dataDir = m_dir.filePath(QStringLiteral("data"));
    o.initDemo = true;
    // The 300 securities are what demoStore counts in the store. Because a demo password is set,
    // the server generates none, which the last check confirms.
    o.securities = 300;
    o.demoPassword = kPassword;
    QVERIFY2(m_server.start(o), qPrintable(m_server.errorString()));
    QVERIFY(m_server.port() > 0);
    QVERIFY(m_server.generatedDemoPassword().isEmpty());
}

void tst_VServer::cleanupTestCase()
{
    // Stopping first means records written at shutdown are in m_log before the sink is removed and
    // the lines are searched.
    m_server.stop();
    vlog::removeSink(m_sink);
    // Neither the typed nor the encoded password ever reaches the log.
    const QStringList secrets = {kPassword, encode(kPassword, QStringLiteral("1001")),
                                 encode(QStringLiteral("New#Pass1"), QStringLiteral("1002"))};
    for (const QString& line : qAsConst(m_log)) {
        for (const QString& secret : secrets)
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

// A wrong password, an empty password and an unknown user all get the same 1002 and the same
// message, so the answer never says which part was wrong. Only a missing user code gets its own
// code, 1001.
void tst_VServer::login_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("success") << "1001" << kPassword << 0 << QStringLiteral("登录成功");
    QTest::newRow("second user") << "1002" << kPassword << 0 << QStringLiteral("登录成功");
    QTest::newRow("wrong password") << "1001"
                                    << "wrong" << 1002 << QStringLiteral("用户代码或密码错误");
    QTest::newRow("empty password") << "1002"
                                    << "" << 1002 << QStringLiteral("用户代码或密码错误");
    QTest::newRow("unknown user") << "9999" << kPassword << 1002 << QStringLiteral("用户代码或密码错误");
    QTest::newRow("no user code") << "" << kPassword << 1001 << QStringLiteral("用户代码不能为空");
}

// Each row uses a fresh Client. Whichever login step produced the answer, it is a single dataset
// run once. It holds the one answer record and is open only on success.
void tst_VServer::login()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, message);
    Client c(m_server.port());
    VDataset* answer = nullptr;
    QCOMPARE(c.login(user, password, &answer), code);
    QCOMPARE(answer->returnMsg(), message);
    QCOMPARE(answer->recordCount(), code == 0 ? 1 : 0);
    QCOMPARE(answer->isOpen(), code == 0);
    QCOMPARE(answer->bizExecTimes(), 1);
}

// The 22 answer fields must come in exactly this order, and two of them carry a declared type. The
// busidate checks only require lastsysdate < busidate < nexttradedate, whatever the actual values
// are.
void tst_VServer::loginAnswer()
{
    Client c(m_server.port());
    VDataset* a = nullptr;
    QCOMPARE(c.login(QStringLiteral("1001"), kPassword, &a), 0);
    const QStringList names = {
        "userid",      "username",     "usercode",       "sex",         "orgid",         "orgname",
        "roleid",      "rolename",     "busidate",       "lastsysdate", "nexttradedate", "sessionid",
        "pwdstatus",   "pwdvaliddays", "pwdlastmoddate", "fullupdate",  "lastlogindate", "lastlogintime",
        "lastnetaddr", "trademode",    "importstatus",   "scram"};
    QCOMPARE(a->fieldCount(), names.size());
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(a->field(i).name(), names.at(i));
    QCOMPARE(a->field(a->fieldIndex(QStringLiteral("sex"))).dataType(), int(vd::dtChar));
    QCOMPARE(a->field(a->fieldIndex(QStringLiteral("busidate"))).dataType(), int(vd::dtInteger));
    QCOMPARE(a->fieldValue(0, QStringLiteral("userid")), QVariant(QStringLiteral("1001")));
    QCOMPARE(a->fieldValue(0, QStringLiteral("username")), QVariant(QStringLiteral("张伟")));
    QCOMPARE(a->fieldValue(0, QStringLiteral("trademode")), QVariant(QStringLiteral("0")));
    QCOMPARE(a->fieldValue(0, QStringLiteral("sessionid")).toString().size(), 32);
    const int busi = a->fieldValue(0, QStringLiteral("busidate")).toInt();
    QVERIFY(a->fieldValue(0, QStringLiteral("lastsysdate")).toInt() < busi);
    QVERIFY(a->fieldValue(0, QStringLiteral("nexttradedate")).toInt() > busi);

    // The answer carries two sub-datasets in a fixed order. The first is the 30 menu records,
    // whose first menuid is 1001. The second is the system parameters, where the value in the
    // second row is "90".
    QCOMPARE(a->subDatasetCount(), 2);
    VDataset* menus = a->subDataset(0);
    QCOMPARE(menus->describe(), QStringLiteral("接收用户权限菜单信息"));
    QCOMPARE(menus->field(0).name(), QStringLiteral("menuid"));
    QCOMPARE(menus->recordCount(), 30);
    QCOMPARE(menus->fieldValue(0, 0), QVariant(1001));
    VDataset* params = a->subDataset(1);
    QCOMPARE(params->describe(), QStringLiteral("接收系统参数信息"));
    QCOMPARE(params->field(0).name(), QStringLiteral("paramid"));
    QCOMPARE(params->field(1).name(), QStringLiteral("paramvalue"));
    QVERIFY(params->recordCount() >= 5);
    QCOMPARE(params->fieldValue(1, QStringLiteral("paramvalue")), QVariant(QStringLiteral("90")));

    // A second login records the first one's station and date.
    Client again(m_server.port());
    // The second Client logs in as the same user and must get a session id of its own. lastnetaddr
    // must equal the station address that login puts into globals.
    VDataset* b = nullptr;
    QCOMPARE(again.login(QStringLiteral("1001"), kPassword, &b), 0);
    QCOMPARE(b->fieldValue(0, QStringLiteral("lastnetaddr")), QVariant(QStringLiteral("IP[127.0.0.1]")));
    QVERIFY(b->fieldValue(0, QStringLiteral("lastlogindate")).toInt() > 20000000);
    QVERIFY(b->fieldValue(0, QStringLiteral("sessionid")) != a->fieldValue(0, QStringLiteral("sessionid")));
}

// "valid" is a marker for "keep the session login returned", not a session id. Every other value
// replaces g_sessionid.
void tst_VServer::sessionCheck_data()
{
    QTest::addColumn<QString>("sessionid");
    QTest::addColumn<QString>("userid");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("own session") << "valid"
                                 << "1001" << 0 << QString();
    QTest::newRow("no session") << ""
                                << "1001" << 1101 << QStringLiteral("请求未携带会话号，请先登录");
    QTest::newRow("made-up session") << "0123456789abcdef0123456789abcdef"
                                     << "1001" << 1102 << QStringLiteral("会话无效或已过期，请重新登录");
    QTest::newRow("session of another user")
        << "valid"
        << "1002" << 1103 << QStringLiteral("会话与用户不符，请重新登录");
    QTest::newRow("no user") << "valid"
                             << "" << 1103 << QStringLiteral("会话与用户不符，请重新登录");
}

// Logs in as 1001, then overrides the session unless the marker is given, and always overrides the
// user before calling 600816. An empty sessionid is inserted as an empty string, not removed, and
// still counts as no session (1101). A well-formed but unknown id gets 1102, and a real session
// paired with another or empty user gets 1103. open() is true only when the code is 0.
void tst_VServer::sessionCheck()
{
    QFETCH(QString, sessionid);
    QFETCH(QString, userid);
    QFETCH(int, code);
    QFETCH(QString, message);
    Client c(m_server.port());
    QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0);
    if (sessionid != QLatin1String("valid"))
        c.globals.insert(QStringLiteral("g_sessionid"), sessionid);
    c.globals.insert(QStringLiteral("g_userid"), userid);
    auto ds = c.request(QStringLiteral("600816"));
    QCOMPARE(ds->open(), code == 0);
    QCOMPARE(ds->returnCode(), code);
    QCOMPARE(ds->returnMsg(), message);
    if (code == 0) {
        QCOMPARE(ds->recordCount(), 1);
        const int phytime = ds->fieldValue(0, QStringLiteral("phytime")).toInt();
        // Only bounds are checked on the server's clock fields, so the test does not depend on the
        // time of day it runs. The one exact check is that status is the fourth field.
        QVERIFY(phytime >= 0 && phytime <= 235959999);
        QVERIFY(ds->fieldValue(0, QStringLiteral("phydate")).toInt() > 20200101);
        QVERIFY(ds->fieldValue(0, QStringLiteral("busidate")).toInt() >=
                ds->fieldValue(0, QStringLiteral("phydate")).toInt());
        QCOMPARE(ds->fieldIndex(QStringLiteral("status")), 3);
    }
}

void tst_VServer::heartbeatAndLogout()
{
    Client c(m_server.port());
    // The heartbeat needs no session.
    auto hb = c.request(QStringLiteral("100030"));
    QVERIFY(hb->open());
    QCOMPARE(hb->returnCode(), 0);

    QCOMPARE(c.login(QStringLiteral("1002"), kPassword), 0);
    auto out = c.request(QStringLiteral("600802"));
    QVERIFY(out->open());
    QCOMPARE(out->returnMsg(), QStringLiteral("注销成功"));
    // The session is gone: the same request is refused now.
    auto again = c.request(QStringLiteral("600816"));
    QVERIFY(!again->open());
    QCOMPARE(again->returnCode(), 1102);

    // This also goes out with the logged-out session, yet it gets 1000, not 1102. So an unknown
    // function is reported before the session is looked at.
    auto unknown = c.request(QStringLiteral("999999"));
    QVERIFY(!unknown->open());
    QCOMPARE(unknown->returnCode(), 1000);
    QCOMPARE(unknown->returnMsg(), QStringLiteral("不支持的业务功能[999999]"));
}

// Each call to change sends all three parameters. The refusals come in this order: another user's
// id (1201), a wrong old password (1202), and a new password passed as an int (1203). Only the
// last call with both values encoded succeeds. The fresh Client then shows that the old password
// is refused and the new one works. Changing back through c shows that c's session survives its
// own password change, and it leaves 1002 as demoStore expects.
void tst_VServer::passwordChange()
{
    Client c(m_server.port());
    QCOMPARE(c.login(QStringLiteral("1002"), kPassword), 0);
    const QString newPassword = QStringLiteral("New#Pass1");
    const auto change = [&](const QVariant& user, const QVariant& oldPwd, const QVariant& newPwd) {
        auto ds = c.request(QStringLiteral("103205"), {{QStringLiteral("userid"), user},
                                                       {QStringLiteral("oldpwd"), oldPwd},
                                                       {QStringLiteral("newpwd"), newPwd}});
        ds->open();
        return std::make_pair(ds->returnCode(), ds->returnMsg());
    };
    const QString oldEnc = encode(kPassword, QStringLiteral("1002"));
    const QString newEnc = encode(newPassword, QStringLiteral("1002"));
    // Old and new are both right here, so 1201 comes from the userid alone.
    QCOMPARE(change(1001, oldEnc, newEnc), std::make_pair(1201, QStringLiteral("只能修改本人的密码")));
    QCOMPARE(change(1002, encode(QStringLiteral("nope"), QStringLiteral("1002")), newEnc),
             std::make_pair(1202, QStringLiteral("原密码错误")));
    // 12345678 is an int in the QVariant. newpwd is declared integer anyway, but the value is not
    // an encoded password, which gives 1203.
    QCOMPARE(change(1002, oldEnc, 12345678), std::make_pair(1203, QStringLiteral("新密码格式错误")));
    QCOMPARE(change(1002, oldEnc, newEnc), std::make_pair(0, QStringLiteral("密码修改成功")));

    Client fresh(m_server.port());
    QCOMPARE(fresh.login(QStringLiteral("1002"), kPassword), 1002);
    QCOMPARE(fresh.login(QStringLiteral("1002"), newPassword), 0);
    QCOMPARE(change(1002, newEnc, oldEnc).first, 0);
    QCOMPARE(fresh.login(QStringLiteral("1002"), kPassword), 0);
}

// 602105 returns one 35-field quote record. The limit checks only need maxrisevalue above and
// maxdownvalue below closeprice. An unknown code still opens successfully with zero records,
// unlike an unknown function.
void tst_VServer::marketFunctions()
{
    Client c(m_server.port());
    QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0);

    auto q = c.request(QStringLiteral("602105"), {{QStringLiteral("stkcode"), QStringLiteral("600519")},
                                                  {QStringLiteral("market"), QStringLiteral("1")}});
    QVERIFY(q->open());
    QCOMPARE(q->recordCount(), 1);
    QCOMPARE(q->fieldCount(), 35);
    QCOMPARE(q->fieldValue(0, QStringLiteral("stkcode")), QVariant(QStringLiteral("600519")));
    const double close = q->fieldValue(0, QStringLiteral("closeprice")).toDouble();
    QVERIFY(close > 0);
    QVERIFY(q->fieldValue(0, QStringLiteral("maxrisevalue")).toDouble() > close);
    QVERIFY(q->fieldValue(0, QStringLiteral("maxdownvalue")).toDouble() < close);
    QVERIFY(q->fieldIndex(QStringLiteral("presettprice")) >= 0);
    QVERIFY(q->fieldIndex(QStringLiteral("settprice")) >= 0);
    QVERIFY(q->fieldIndex(QStringLiteral("salevolume5")) >= 0);

    auto none = c.request(QStringLiteral("602105"), {{QStringLiteral("stkcode"), QStringLiteral("999999")},
                                                     {QStringLiteral("market"), QStringLiteral("1")}});
    QVERIFY(none->open());
    QCOMPARE(none->recordCount(), 0);

    // 600820 returns five rows. lookup finds the row whose market is "3" and reads its buyprice;
    // QCOMPARE compares doubles fuzzily.
    auto rates = c.request(QStringLiteral("600820"));
    QVERIFY(rates->open());
    QCOMPARE(rates->recordCount(), 5);
    QCOMPARE(
        rates->lookup(QStringLiteral("market"), {QStringLiteral("3")}, QStringLiteral("buyprice")).toDouble(),
        7.165);

    // 846051 with an empty timeseg returns four segments for market 0. Only the second row's begin
    // and end values are fixed here.
    auto times = c.request(QStringLiteral("846051"), {{QStringLiteral("market"), QStringLiteral("0")},
                                                      {QStringLiteral("timeseg"), QString()}});
    QVERIFY(times->open());
    QCOMPARE(times->recordCount(), 4);
    QCOMPARE(times->fieldValue(1, QStringLiteral("begintime")), QVariant(93000));
    QCOMPARE(times->fieldValue(1, QStringLiteral("endtime")), QVariant(113000));
}

// Replaces all globals, so g_userid is no longer set and the user is named only inside
// generalparam. Without funcid, 600600 answers with importstatus "1". With funcid 602105 it
// returns a quote for the given code. Once the session is removed, the request gets 1101 even
// though generalparam still names 1001.
void tst_VServer::memoryTradeEntry()
{
    Client c(m_server.port());
    QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0);
    const QString session = c.globals.value(QStringLiteral("g_sessionid")).toString();
    // As the pool stamps it in memory trade mode: generalparam (and, here, the session id).
    c.globals = {{QStringLiteral("generalparam"), QStringLiteral("600600|1001|3|IP[127.0.0.1]")},
                 {QStringLiteral("g_sessionid"), session}};
    auto state = c.request(QStringLiteral("600600"));
    QVERIFY(state->open());
    QCOMPARE(state->fieldValue(0, QStringLiteral("importstatus")), QVariant(QStringLiteral("1")));
    auto quote = c.request(QStringLiteral("600600"), {{QStringLiteral("funcid"), QStringLiteral("602105")},
                                                      {QStringLiteral("stkcode"), QStringLiteral("000001")},
                                                      {QStringLiteral("market"), QStringLiteral("0")}});
    QVERIFY(quote->open());
    QCOMPARE(quote->fieldValue(0, QStringLiteral("stkcode")), QVariant(QStringLiteral("000001")));
    // A user named in generalparam is not enough on its own.
    c.globals.remove(QStringLiteral("g_sessionid"));
    auto refused = c.request(QStringLiteral("600600"));
    QVERIFY(!refused->open());
    QCOMPARE(refused->returnCode(), 1101);
}

void tst_VServer::asyncExecute()
{
    Client c(m_server.port());
    QueuedSpy connected(&c.conn, &VConnection::onAfterConnected); // emitted on the I/O thread
    // open(true) returns at once. QTRY keeps the event loop running so that the signal from the
    // I/O thread is counted; status is read only once it has come.
    QVERIFY(c.conn.open(true));
    QTRY_VERIFY_WITH_TIMEOUT(connected.count() > 0, 10000);
    QCOMPARE(c.conn.status(), int(vd::csConnected));
    QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0);

    auto ds = c.request(QStringLiteral("602105"),
                        {{QStringLiteral("stkcode"), QStringLiteral("000001")},
                         {QStringLiteral("market"), QStringLiteral("0")}},
                        vd::emAsync);
    QueuedSpy opened(ds.get(), &VDataset::onAfterOpen);
    QueuedSpy executed(&c.conn, &VConnection::onAfterExecuted);
    // After the execution, the connection must become idle again by itself while still referring
    // to the dataset it last ran.
    c.conn.setIdle(false); // as the pool hands it out
    // In async mode open() only starts the call. Return code, records and isOpen are valid only
    // after onAfterOpen has arrived.
    QVERIFY(ds->open());
    QTRY_COMPARE(opened.count(), 1);
    QCOMPARE(ds->returnCode(), 0);
    QCOMPARE(ds->recordCount(), 1);
    QVERIFY(ds->isOpen());
    QTRY_COMPARE(executed.count(), 1);
    QTRY_VERIFY(c.conn.isIdle());
    QCOMPARE(c.conn.dataset(), ds.get());
}

void tst_VServer::failover()
{
    const quint16 dead = unusedPort();
    {
        // The refused port is tried first, so a successful open(false) must end on the server's
        // own parameter, which currentConnectParam reports.
        Client c(m_server.port(), QString(), dead);
        QVERIFY(c.conn.open(false));
        VConnectParam current;
        QVERIFY(c.conn.currentConnectParam(&current));
        QCOMPARE(current.port, int(m_server.port()));
        QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0);
        QSignalSpy closed(&c.conn, &VConnection::onConnectClosed);
        c.conn.close();
        // Read straight after close() without waiting, so onConnectClosed has to be emitted during
        // close itself, once.
        QCOMPARE(closed.count(), 1);
        QVERIFY(!c.conn.connected());
        // A request on a closed connection connects again by itself.
        QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0);
    }
    {
        // Nothing answers: an asynchronous open still reports, with the failure in status and errCode.
        Client c(dead);
        QueuedSpy connected(&c.conn, &VConnection::onAfterConnected);
        // The only address is refused. The async open still emits onAfterConnected, and the
        // failure is left in status, errCode and errMsg. A request on that connection then fails
        // with ConnectFailed as its own return code.
        QVERIFY(c.conn.open(true));
        QTRY_VERIFY_WITH_TIMEOUT(connected.count() > 0, 10000);
        QVERIFY(c.conn.status() != int(vd::csConnected));
        QCOMPARE(c.conn.errCode(), int(VGbusConnect::ConnectFailed));
        QVERIFY(!c.conn.errMsg().isEmpty());
        auto ds = c.request(QStringLiteral("100030"));
        QVERIFY(!ds->open());
        QCOMPARE(ds->returnCode(), int(VGbusConnect::ConnectFailed));
    }
    // With no parameters at all, open fails with NoParams, and currentConnectParam reports false
    // even when given a null pointer.
    VGbusConnect empty;
    QVERIFY(!empty.open(false));
    QCOMPARE(empty.errCode(), int(VGbusConnect::NoParams));
    QVERIFY(!empty.currentConnectParam(nullptr));
}

void tst_VServer::callTimeout()
{
    // The listener accepts connections but never reads or writes.
    QTcpServer silent; // accepts and never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Client c(silent.serverPort());
    auto ds = c.request(QStringLiteral("100030"));
    // Overrides the 20 seconds request sets. The message names both the function and the timeout,
    // e.g. "(1秒)" for 1.
    ds->setTimeout(1);
    QVERIFY(!ds->open());
    QCOMPARE(ds->returnCode(), int(VGbusConnect::Timeout));
    QCOMPARE(ds->returnMsg(), QStringLiteral("业务[100030]调用超时(1秒)"));

    auto pending = c.request(QStringLiteral("100030"), {}, vd::emAsync);
    QSignalSpy opened(pending.get(), &VDataset::onAfterOpen);
    QVERIFY(pending->open());
    // opened.count() is read right after this call without waiting. terminateAsynOperate(true)
    // must therefore end the pending call and emit onAfterOpen itself, with code Terminated, and
    // leave isForceTerminated set.
    c.conn.terminateAsynOperate(true);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(pending->returnCode(), int(VGbusConnect::Terminated));
    QVERIFY(c.conn.isForceTerminated());
}

void tst_VServer::brokenServer_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("hangUp");
    QTest::addColumn<int>("code");
    // An answer with only its id set, encoded as a whole frame; the truncated row below sends it
    // without its last two bytes.
    WireAnswer a;
    a.id = 1;
    const QByteArray answer = vwire::encodeAnswer(a);
    // A lone 4-byte big-endian length of 100 * 1024 * 1024 = 104857600 with no body. The client
    // must report ProtocolError on the length alone, since the server never hangs up in this row.
    QByteArray huge(4, '\0');
    qToBigEndian(quint32(100 * 1024 * 1024), huge.data());
    QTest::newRow("garbage") << QByteArray("\x00\x00\x00\x05\xff\xff\xff\xff\xff", 9) << false
                             << int(VGbusConnect::ProtocolError);
    QTest::newRow("oversized frame") << huge << false << int(VGbusConnect::ProtocolError);
    // An incomplete frame followed by the server hanging up must end as Closed, not as
    // ProtocolError.
    QTest::newRow("truncated frame") << answer.left(answer.size() - 2) << true << int(VGbusConnect::Closed);
    // A well-formed frame of the wrong kind counts as a protocol error too.
    QTest::newRow("a request instead of an answer")
        << vwire::encodeRequest(WireRequest()) << false << int(VGbusConnect::ProtocolError);
}

void tst_VServer::brokenServer()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, hangUp);
    QFETCH(int, code);
    QTcpServer fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost, 0));
    // The accepted socket's parent is fake, so it goes away with the listener. It answers each
    // burst of bytes from the client with the row's reply, and hangs up afterwards when the row
    // asks for it.
    connect(&fake, &QTcpServer::newConnection, &fake, [&]() {
        QTcpSocket* s = fake.nextPendingConnection();
        connect(s, &QTcpSocket::readyRead, s, [s, reply, hangUp]() {
            s->readAll();
            s->write(reply);
            if (hangUp)
                s->disconnectFromHost();
        });
    });
    Client c(fake.serverPort());
    auto ds = c.request(QStringLiteral("100030"), {}, vd::emAsync);
    QueuedSpy opened(ds.get(), &VDataset::onAfterOpen);
    QueuedSpy closed(&c.conn, &VConnection::onConnectClosed);
    // In every row the dataset gets the row's code with a non-empty message, and the client closes
    // the connection exactly once.
    QVERIFY(ds->open());
    QTRY_VERIFY_WITH_TIMEOUT(opened.count() > 0, 10000);
    QCOMPARE(ds->returnCode(), code);
    QVERIFY(!ds->returnMsg().isEmpty());
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(!c.conn.connected());
}

void tst_VServer::brokenClient()
{
    // Garbage from one client closes that client only.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, m_server.port());
    QVERIFY(raw.waitForConnected(5000));
    QSignalSpy gone(&raw, &QTcpSocket::disconnected);
    // HTTP text instead of a frame. The server must drop this socket, and the login afterwards
    // shows that it keeps serving other clients.
    raw.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    QVERIFY(gone.wait());
    Client c(m_server.port());
    QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0);
}

// Talks to the server as the wire protocol does, over a raw socket and without VGbusConnect. The
// first subscription uses a forged session and gets 1102. The second, on the same socket with the
// same id 7, uses c's real globals and is accepted. A refused subscription therefore does not
// close the socket.
void tst_VServer::push()
{
    Client c(m_server.port());
    QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0);
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, m_server.port());
    QVERIFY(raw.waitForConnected(5000));
    WireFrameDecoder decoder;
    // Returns true only when a whole frame is ready. NeedMore waits up to 5 seconds for more
    // bytes; any other decoder status, or no data in time, returns false.
    const auto next = [&](WireMessage* m) {
        for (;;) {
            const auto st = decoder.nextMessage(m);
            if (st != WireFrameDecoder::NeedMore)
                return st == WireFrameDecoder::FrameReady;
            if (!raw.waitForReadyRead(5000))
                return false;
            decoder.append(raw.readAll());
        }
    };
    WireSubscribe sub;
    sub.id = 7;
    sub.channels = QStringList{vwire::channelMessages()};
    sub.globals = {{QStringLiteral("g_sessionid"), QStringLiteral("forged")},
                   {QStringLiteral("g_userid"), QStringLiteral("1001")}};
    raw.write(vwire::encodeSubscribe(sub));
    WireMessage m;
    QVERIFY(next(&m));
    QCOMPARE(m.answer.code, 1102);

    sub.globals = c.globals;
    raw.write(vwire::encodeSubscribe(sub));
    QVERIFY(next(&m));
    QCOMPARE(m.kind, WireMessage::Answer);
    QCOMPARE(m.answer.id, quint64(7));
    QCOMPARE(m.answer.code, 0);

    // Read as the number of sockets reached. The subscriber is on the messages channel only and
    // belongs to 1001. So a quote push and a message for 1002 reach nobody, and the broadcast
    // reaches just this socket. That is why the next frame read must be the broadcast.
    QCOMPARE(m_server.push(vwire::channelQuotes(), QStringLiteral("q")), 0);
    QCOMPARE(m_server.push(vwire::channelMessages(), QStringLiteral("for 1002"), 1002), 0);
    QCOMPARE(m_server.push(vwire::channelMessages(), QStringLiteral("800501")), 1);
    QVERIFY(next(&m));
    QCOMPARE(m.kind, WireMessage::Push);
    QCOMPARE(m.push.channel, vwire::channelMessages());
    QCOMPARE(m.push.payload, QVariant(QStringLiteral("800501")));
}

// Skipped when openssl cannot make the certificates. A second server on its own folder uses the
// signed certificate. A client trusting ca.pem logs in. A client trusting the rogue CA, or naming
// a CA file that does not exist, fails to open with TlsFailed, and a login then returns that same
// code. A plain client gets no answer within 5 seconds.
void tst_VServer::tls()
{
    QTemporaryDir certs;
    QString error;
    if (!makeCertificates(certs.path(), &error))
        QSKIP(qPrintable(QStringLiteral("openssl could not make test certificates: ") + error));
    VServer server;
    VServerOptions o;
    o.dataDir = m_dir.filePath(QStringLiteral("tls"));
    o.initDemo = true;
    o.securities = 20;
    o.demoPassword = kPassword;
    o.tlsCertFile = certs.filePath(QStringLiteral("server.pem"));
    o.tlsKeyFile = certs.filePath(QStringLiteral("server.key"));
    QVERIFY2(server.start(o), qPrintable(server.errorString()));

    Client good(
        server.port(),
        QStringLiteral("YES,%1,client.pem,000000,ALL,YES,YES").arg(certs.filePath(QStringLiteral("ca.pem"))));
    QCOMPARE(good.login(QStringLiteral("1001"), kPassword), 0);

    Client rogue(server.port(), QStringLiteral("YES,%1").arg(certs.filePath(QStringLiteral("rogue.pem"))));
    QVERIFY(!rogue.conn.open(false));
    QCOMPARE(rogue.conn.errCode(), int(VGbusConnect::TlsFailed));
    QCOMPARE(rogue.login(QStringLiteral("1001"), kPassword), int(VGbusConnect::TlsFailed));

    Client noCa(server.port(), QStringLiteral("YES,%1").arg(certs.filePath(QStringLiteral("missing.pem"))));
    QVERIFY(!noCa.conn.open(false));
    QCOMPARE(noCa.conn.errCode(), int(VGbusConnect::TlsFailed));

    // A plain client gets nothing it could read from a TLS server.
    Client plain(server.port());
    auto ds = plain.request(QStringLiteral("100030"));
    ds->setTimeout(5);
    QVERIFY(!ds->open());

    // A peer that never finishes its handshake is closed once the handshake time-out has passed
    // (well before the time-out for a connection that does not log in).
    VServer quiet;
    o.dataDir = m_dir.filePath(QStringLiteral("tls-quiet"));
    QVERIFY2(quiet.start(o), qPrintable(quiet.errorString()));
    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress::LocalHost, quiet.port());
    QVERIFY(stalled.waitForConnected(5000));
    // Waiting until the server counts the connection ensures it was accepted before the clock
    // moves.
    QTRY_COMPARE(quiet.connectionCount(), 1);
    QSignalSpy closed(&stalled, &QTcpSocket::disconnected);
    // Moves the clock one second past the handshake limit; e.g. a limit of 10 seconds gives a jump
    // of 11000 ms. The socket must then be closed within 10 seconds of real time.
    vclock::advance(qint64(o.tlsHandshakeSecs) * 1000 + 1000);
    QVERIFY(closed.wait(10000));
    // Puts the clock back so later slots run on real time.
    vclock::reset();
}

void tst_VServer::demoStore()
{
    // Passwords are stored as the login exchange's keys only: neither the encoded password nor the
    // salted one (which would let its reader log in) is in the store.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(m_server.storePath());
        QVERIFY(db.open());
        QSqlQuery q(QStringLiteral("SELECT usercode, pwdstoredkey, pwdserverkey, pwdsalt, pwditer FROM users"
                                   " ORDER BY userid"),
                    db);
        QStringList salts;
        while (q.next()) {
            const QByteArray encoded = encode(kPassword, q.value(0).toString()).toLatin1();
            const QByteArray salted = vscram::saltedPassword(
                encoded, QByteArray::fromHex(q.value(3).toByteArray()), q.value(4).toInt());
            QCOMPARE(q.value(1).toByteArray(), vscram::storedKey(salted).toHex());
            QCOMPARE(q.value(2).toByteArray(), vscram::serverKey(salted).toHex());
            const QSqlRecord row = q.record();
            for (int c = 0; c < row.count(); ++c) {
                QVERIFY(!row.value(c).toByteArray().contains(encoded));
                QVERIFY(!row.value(c).toByteArray().contains(salted.toHex()));
            }
            salts << q.value(3).toString();
        }
        QCOMPARE(salts.size(), 2);
        QVERIFY(salts.at(0) != salts.at(1));
        QSqlQuery s(QStringLiteral("SELECT count(*), count(DISTINCT market || stkcode) FROM securities"), db);
        QVERIFY(s.next());
        QCOMPARE(s.value(0).toInt(), 300);
        QCOMPARE(s.value(1).toInt(), 300);
    }
    // The scope above destroyed db and the queries first; removing a connection that is still in
    // use makes Qt warn.
    QSqlDatabase::removeDatabase(QStringLiteral("check"));

    // Without a configured password one is generated and left only in a file of mode 600.
    qunsetenv("VSERVER_DEMO_PASSWORD");
    VServer server;
    VServerOptions o;
    o.dataDir = m_dir.filePath(QStringLiteral("generated"));
    o.initDemo = true;
    o.securities = 10;
    QVERIFY2(server.start(o), qPrintable(server.errorString()));
    const QString generated = server.generatedDemoPassword();
    QVERIFY(generated.size() >= 12);
    QFile f(o.dataDir + QStringLiteral("/demo-password"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()).trimmed(), generated);
    // Only owner bits may be set on the password file. The generated password must work for a
    // login, and a restart on the same store must generate nothing.
    QCOMPARE(f.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
    Client c(server.port());
    QCOMPARE(c.login(QStringLiteral("1001"), generated), 0);
    server.stop();
    // A second start on the same store keeps it and generates nothing.
    QVERIFY(server.start(o));
    QVERIFY(server.generatedDemoPassword().isEmpty());
}

// A store of the layout before kept PBKDF2 of the encoded password (pwdhash); opened, it holds the
// login exchange's keys instead and its users log in with the password they had. Nothing of the
// old hash is left.
void tst_VServer::earlierStoreKeepsPasswords()
{
    // The first server creates the current store and is stopped. The store is then put back to the
    // earlier layout: keys dropped, pwdhash added, schema set to '2'. It is reopened with initDemo
    // off, so the conversion is tested and nothing is recreated. A wrong password is still refused
    // and the old one accepted. Afterwards the schema reads 3 and no pwdhash is left.
    VServerOptions o;
    o.dataDir = m_dir.filePath(QStringLiteral("earlier"));
    o.initDemo = true;
    o.securities = 10;
    o.demoPassword = kPassword;
    {
        VServer server;
        QVERIFY2(server.start(o), qPrintable(server.errorString()));
        server.stop();
    }
    // Back to the earlier layout, with the hash written as that layout wrote it.
    const QByteArray salt = QByteArrayLiteral("0123456789abcdef");
    const int iterations = 1000;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("earlier"));
        db.setDatabaseName(o.dataDir + QStringLiteral("/vserver.db"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE users ADD COLUMN pwdhash TEXT")));
        // DROP COLUMN needs an SQLite that supports it; the QVERIFY fails on one that does not.
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE users DROP COLUMN pwdstoredkey")));
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE users DROP COLUMN pwdserverkey")));
        for (const QString user : {QStringLiteral("1001"), QStringLiteral("1002")}) {
            const QByteArray hash =
                vscram::saltedPassword(encode(kPassword, user).toLatin1(), salt, iterations);
            q.prepare(
                QStringLiteral("UPDATE users SET pwdhash = ?, pwdsalt = ?, pwditer = ? WHERE usercode = ?"));
            q.addBindValue(QString::fromLatin1(hash.toHex()));
            q.addBindValue(QString::fromLatin1(salt.toHex()));
            q.addBindValue(iterations);
            q.addBindValue(user);
            QVERIFY(q.exec());
        }
        QVERIFY(q.exec(QStringLiteral("UPDATE meta SET value = '2' WHERE key = 'schema'")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("earlier"));

    o.initDemo = false;
    VServer server;
    QVERIFY2(server.start(o), qPrintable(server.errorString()));
    for (const QString user : {QStringLiteral("1001"), QStringLiteral("1002")}) {
        Client c(server.port());
        QCOMPARE(c.login(user, QStringLiteral("wrong")), 1002);
        QCOMPARE(c.login(user, kPassword), 0);
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("earlier"));
        db.setDatabaseName(o.dataDir + QStringLiteral("/vserver.db"));
        QVERIFY(db.open());
        QSqlQuery q(QStringLiteral("SELECT value FROM meta WHERE key = 'schema'"), db);
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 3);
        QSqlQuery left(QStringLiteral("SELECT count(*) FROM users WHERE pwdhash IS NOT NULL"), db);
        QVERIFY(left.next());
        QCOMPARE(left.value(0).toInt(), 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("earlier"));
    // Opened again, the store is of this layout and stays as it is.
    server.stop();
    // A third start on the converted store must work as on any store of this layout.
    QVERIFY2(server.start(o), qPrintable(server.errorString()));
    Client again(server.port());
    QCOMPARE(again.login(QStringLiteral("1001"), kPassword), 0);
}

// Without TLS the server listens where only this machine reaches it, unless told otherwise.
void tst_VServer::plainListenerOnLoopbackOnly_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("allowPlain");
    QTest::addColumn<bool>("listens");
    QTest::newRow("loopback") << "127.0.0.1" << false << true;
    QTest::newRow("other loopback address") << "127.0.0.2" << false << true;
    QTest::newRow("localhost") << "localhost" << false << true;
    QTest::newRow("every address") << "0.0.0.0" << false << false;
    QTest::newRow("any, as a star") << "*" << false << false;
    QTest::newRow("every address, allowed") << "0.0.0.0" << true << true;
}

// Every row starts a server with its own host. The loopback addresses and "localhost" listen
// without TLS. Both any-address forms are refused unless allowPlain is set, with an error naming
// both "without TLS" and "--allow-plain".
void tst_VServer::plainListenerOnLoopbackOnly()
{
    QFETCH(QString, host);
    QFETCH(bool, allowPlain);
    QFETCH(bool, listens);
    VServer server;
    VServerOptions o;
    o.dataDir = m_dir.filePath(QStringLiteral("plain"));
    o.initDemo = true;
    o.securities = 10;
    o.demoPassword = kPassword;
    o.host = host;
    o.allowPlain = allowPlain;
    QCOMPARE(server.start(o), listens);
    if (!listens)
        QVERIFY2(server.errorString().contains(QStringLiteral("without TLS")) &&
                     server.errorString().contains(QStringLiteral("--allow-plain")),
                 qPrintable(server.errorString()));
}

// A store the server cannot use is refused with a message that says what is wrong, and left as
// it is; a second server on a data folder in use is refused.
void tst_VServer::storeRefusals_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::newRow("not a database") << QByteArray("PK\x03\x04 a zip file, not a store").repeated(200)
                                    << QStringLiteral("is corrupt (file is not a database");
    QTest::newRow("no vserver store")
        << QByteArray() << QStringLiteral("is no vserver store (it names no layout)");
    QTest::newRow("folder in use") << QByteArray() << QStringLiteral("is in use by another vserver");
}

// The folder name comes from the row tag with spaces turned into dashes, e.g.
// "refused-folder-in-use". The store is set up in one of three ways: held by a running first
// server, an SQLite file with an unrelated table, or the row's raw bytes. Its bytes are read
// before the second start. That start must fail with a message naming the folder, and the file
// must be unchanged afterwards.
void tst_VServer::storeRefusals()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString dir = m_dir.filePath(QStringLiteral("refused-%1")
                                           .arg(QTest::currentDataTag())
                                           .replace(QLatin1Char(' '), QLatin1Char('-')));
    QVERIFY(QDir().mkpath(dir));
    const QString store = dir + QStringLiteral("/vserver.db");
    VServerOptions o;
    o.initDemo = true;
    o.securities = 10;
    o.demoPassword = kPassword;
    VServer first;
    // Only the in-use row starts first. In the other rows first never runs, so the block at the
    // end is skipped.
    if (message.contains(QStringLiteral("in use"))) {
        o.dataDir = dir;
        QVERIFY2(first.start(o), qPrintable(first.errorString()));
    } else if (content.isEmpty()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
        db.setDatabaseName(store);
        QVERIFY(db.open());
        QSqlQuery(QStringLiteral("CREATE TABLE notes(body TEXT)"), db);
        db.close();
    } else {
        QFile f(store);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QFile before(store);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();
    before.close();
    // Called in every row. The "foreign" connection exists only in the empty-content row, and
    // there its scope has already ended.
    QSqlDatabase::removeDatabase(QStringLiteral("foreign"));

    VServer second;
    o.dataDir = dir;
    QVERIFY(!second.start(o));
    QVERIFY2(second.errorString().contains(message) && second.errorString().contains(dir),
             qPrintable(second.errorString()));
    QVERIFY(before.open(QIODevice::ReadOnly));
    QCOMPARE(before.readAll() == bytes, true);
    // The first server must still answer a login. Once it is stopped, the same options start the
    // second one.
    if (first.isRunning()) {
        // The first one is untouched; once it is gone the folder is free.
        Client c(first.port());
        QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0);
        first.stop();
        QVERIFY2(second.start(o), qPrintable(second.errorString()));
    }
}

// The program as a new user meets it: --help names the default address and the environment; a
// port in use after --init-demo made the store still says where the generated password is; --admin
// alone opens no port.
void tst_VServer::commandLine()
{
    // The server program is expected next to the test executable.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/vserver");
    QProcess help;
    help.start(program, {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(30000));
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    for (const char* expected : {"127.0.0.1:9400", "VSERVER_DEMO_PASSWORD", "VFRAME_LOG_LEVEL",
                                 "VFRAME_LOG_STDERR", "--max-connections-per-source"})
        QVERIFY2(text.contains(QLatin1String(expected)), expected);

    // --version answers; a bad command line is a usage error (2), told on standard error.
    const struct
    {
        QStringList args;
        int code;
        const char* said;
    } lines[] = {
        {{QStringLiteral("--version")}, 0, "vserver 1."},
        {{QStringLiteral("--no-such-option")}, 2, "no-such-option"},
        {{QStringLiteral("--listen")}, 2, "listen"},
        {{}, 2, "--data DIR is required"},
    };
    for (const auto& line : lines) {
        QProcess run;
        run.start(program, line.args);
        QVERIFY(run.waitForFinished(30000));
        const QString all = QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
        QVERIFY2(run.exitCode() == line.code && all.contains(QLatin1String(line.said)),
                 qPrintable(line.args.join(QLatin1Char(' ')) + QStringLiteral(": ") + all));
    }

    QTcpServer taken;
    // Port 0 gives a free loopback port. It stays taken while the child runs, so the child cannot
    // listen there.
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    const QString dir = m_dir.filePath(QStringLiteral("port-taken"));
    QProcess busy;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VSERVER_DEMO_PASSWORD"));
    busy.setProcessEnvironment(env);
    // The demo store is created before the listen fails. The run must exit with 1, and standard
    // output must still give the generated password and the file that holds it.
    busy.start(program,
               {QStringLiteral("--data"), dir, QStringLiteral("--listen"),
                QStringLiteral("127.0.0.1:%1").arg(taken.serverPort()), QStringLiteral("--init-demo"),
                QStringLiteral("--securities"), QStringLiteral("10")});
    QVERIFY(busy.waitForFinished(60000));
    QCOMPARE(busy.exitCode(), 1);
    const QString out = QString::fromUtf8(busy.readAllStandardOutput());
    QVERIFY2(QString::fromUtf8(busy.readAllStandardError()).contains(QStringLiteral("cannot listen")), "why");
    QFile password(dir + QStringLiteral("/demo-password"));
    QVERIFY(password.open(QIODevice::ReadOnly));
    const QString generated = QString::fromUtf8(password.readAll()).trimmed();
    QVERIFY2(out.contains(generated) && out.contains(password.fileName()), qPrintable(out));

    // Admin mode on the same folder reads commands from standard input. Output is collected until
    // "\nok" appears or 30 seconds pass without output. It must say "not listening" and never
    // "listening on".
    QProcess admin;
    admin.start(program, {QStringLiteral("--data"), dir, QStringLiteral("--admin")});
    QVERIFY(admin.waitForStarted(30000));
    admin.write("unlock 1001\n");
    QString said;
    while (!said.contains(QStringLiteral("\nok")) && admin.waitForReadyRead(30000))
        said += QString::fromUtf8(admin.readAllStandardOutput());
    QVERIFY2(said.contains(QStringLiteral("not listening")) && !said.contains(QStringLiteral("listening on")),
             qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("\nok")), qPrintable(said));
    admin.terminate();
    QVERIFY(admin.waitForFinished(30000));
}

// The tests need only a QCoreApplication and its event loop, not a GUI.
QTEST_GUILESS_MAIN(tst_VServer)
#include "tst_vserver.moc"
