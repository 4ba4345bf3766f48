/*
 * Checks the client's connection pool and its manager against a local fixture: the settings floors
 * read from the system database, which server entries are chosen and how they are sorted, how the
 * pool grows and is swept, what global parameters are stamped on each request, and how the request
 * trace is laid out. It also checks which connections are warned about as unencrypted and how
 * connect failures are worded for the user. Most cases build a fresh core through
 * ClientFixture::loadCore with a port, some start the fixture's server and log in first, and the
 * rest call static helpers directly. cleanup resets vclock so clock advances made by one case
 * never reach the next.
 */
#include "clientfixture.h"
#include "connections/connectionheartbeatthrd.h"
#include "data/vclock.h"
#include "data/vconnection.h"
#include "data/vdataset.h"
#include "data/vgbusconnect.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "logcapture.h"
#include "queuedspy.h"
#include "session/vbusiness.h"

#include <QAbstractSocket>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

// Each private slot is a Qt Test case, run between init and cleanup; a slot ending in _data
// supplies the rows for the slot of the same name without that suffix.
class tst_ConnectionMgr : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void unencryptedToNetwork_data();
    void unencryptedToNetwork();
    void settingFloors_data();
    void settingFloors();
    void customServers();
    void groupModeSortsBySpeed();
    void noServerParameters();
    void poolGrowsToItsCeiling();
    void preferredConnection();
    void requestsRunOnPooledConnections();
    void globalParameters();
    void stampsTheHandedIdentity_data();
    void stampsTheHandedIdentity();
    void traceLayout();
    void heartbeatSweepRules();
    void heartbeatThread();
    void statusSignal();
    void connectErrorsInTheUsersWords_data();
    void connectErrorsInTheUsersWords();
    void requestNumberNotShown_data();
    void requestNumberNotShown();
    void refusedServerNamedToTheUser();

private:
    // Owned by the test object, created fresh in init and deleted in cleanup, so each case starts
    // from a new test home.
    ClientFixture* m_fixture = nullptr;
};

void tst_ConnectionMgr::init()
{
    // A new fixture per case keeps database edits, pool state and the logged-in session from
    // leaking between cases.
    m_fixture = new ClientFixture;
}

void tst_ConnectionMgr::cleanup()
{
    delete m_fixture;
    m_fixture = nullptr;
    // Cases such as heartbeatThread move the shared clock forward with vclock::advance, so it is
    // put back after each case.
    vclock::reset();
}

// Writes group "Connections" values into the system database of the test home.
static void setSystemConnections(const QMap<QString, QString>& values)
{
    // The database comes from the global core, so a core must already be loaded through the
    // fixture before this is called.
    VSystemDb* db = vCore()->config()->cfgSystemDb();
    // Deleting all four keys first means a key left out of values falls back to its default rather
    // than to a value stored by an earlier call.
    QVERIFY(db->execSQL(QStringLiteral(
                "delete from sysparam where groupname = 'Connections' and paramname in "
                "('MinConnectionCount','MaxConnectionCount','ConnRetentionTimes','HeartTimes')")) >= 0);
    // Each entry becomes one bound insert, with key and value passed as parameters, not spliced
    // into the SQL text.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        QVERIFY(db->execSQL(
                    QStringLiteral(
                        "insert into sysparam(groupname, paramname, paramvalue) values('Connections', ?, ?)"),
                    {it.key(), it.value()}) >= 0);
}

// Each row sets at most one key and lists all four settings expected afterwards, so a row also
// shows that the other three keep their defaults.
void tst_ConnectionMgr::settingFloors_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // empty: key absent
    QTest::addColumn<int>("heart");
    QTest::addColumn<int>("retention");
    QTest::addColumn<int>("minCount");
    QTest::addColumn<int>("maxCount");
    // With no key stored the defaults are heart 15, retention 30, min 2 and max 20.
    QTest::newRow("all absent") << ""
                                << "" << 15 << 30 << 2 << 20;
    // The rows pair a value under its floor with one above it: heart 10 is expected back as 30
    // while 45 stays, min 0 becomes 2 while 4 stays, max 5 becomes 20 while 50 stays, and
    // retention 10 becomes 30.
    QTest::newRow("heart 10 raised") << "HeartTimes"
                                     << "10" << 30 << 30 << 2 << 20;
    QTest::newRow("heart 45") << "HeartTimes"
                              << "45" << 45 << 30 << 2 << 20;
    QTest::newRow("min 0 raised") << "MinConnectionCount"
                                  << "0" << 15 << 30 << 2 << 20;
    QTest::newRow("min 4") << "MinConnectionCount"
                           << "4" << 15 << 30 << 4 << 20;
    QTest::newRow("max 50") << "MaxConnectionCount"
                            << "50" << 15 << 30 << 2 << 50;
    QTest::newRow("max 5 raised") << "MaxConnectionCount"
                                  << "5" << 15 << 30 << 2 << 20;
    QTest::newRow("retention 10 raised") << "ConnRetentionTimes"
                                         << "10" << 15 << 30 << 2 << 20;
}

void tst_ConnectionMgr::settingFloors()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, heart);
    QFETCH(int, retention);
    QFETCH(int, minCount);
    QFETCH(int, maxCount);
    VSystemCore* context = m_fixture->loadCore(0);
    QMap<QString, QString> values;
    if (!key.isEmpty())
        values.insert(key, value);
    // An empty key stores nothing, which gives the "all absent" row.
    setSystemConnections(values);
    // The settings are read again only when netConfigChanged is called, so the write above has no
    // effect until this call.
    context->connMgr()->netConfigChanged();
    const ConnectionSettings s = context->connMgr()->settings();
    QCOMPARE(s.heartTimes, heart);
    QCOMPARE(s.retentionTimes, retention);
    QCOMPARE(s.minConnectionCount, minCount);
    QCOMPARE(s.maxConnectionCount, maxCount);
}

// A custom server set on the core takes the place of the group list; a second local entry with
// port 0 is written to show that an incomplete entry is left out.
void tst_ConnectionMgr::customServers()
{
    VSystemCore* context = m_fixture->loadCore(0);
    // The user, password and order checked below are not passed here; the expected values come
    // from the system database shipped with the test home.
    QVERIFY(context->setCustomServer(QStringLiteral("10.1.2.3"), 9100));
    VLocalDb* local = context->config()->cfgLocalDb();
    local->setGroupValue(QStringLiteral("TradeServer2"), QStringLiteral("address"),
                         QStringLiteral("10.1.2.4"));
    local->setGroupValue(QStringLiteral("TradeServer2"), QStringLiteral("port"), 0); // incomplete: left out
    context->connMgr()->netConfigChanged();
    const QList<SysConnectParam> params = context->connMgr()->serverParams();
    QCOMPARE(params.size(), 1);
    QCOMPARE(params.first().address, QStringLiteral("10.1.2.3"));
    QCOMPARE(params.first().port, 9100);
    QCOMPARE(params.first().order, 1);
    QCOMPARE(params.first().group, QStringLiteral("custom"));
    QCOMPARE(params.first().user, QStringLiteral("TARV00"));
    QCOMPARE(params.first().password, QStringLiteral("531264")); // from the delivered system database
    QVERIFY(params.first().ssl.isEmpty());
    QCOMPARE(context->connMgr()->connectGroup(), QStringLiteral("自定义"));
    // A freshly configured pool holds the minimum count, 2 by default, before anything is
    // requested.
    QCOMPARE(context->connMgr()->connectionCount(), 2);
}

// Three servers in group G with no custom server; measured speeds are stored for a and b only.
void tst_ConnectionMgr::groupModeSortsBySpeed()
{
    VSystemCore* context = m_fixture->loadCore(0);
    VSystemDb* db = context->config()->cfgSystemDb();
    // Every row gets the same port and sno, so only the stored speeds can set the order.
    for (const QString& address : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        QVERIFY(db->execSQL(QStringLiteral("insert into sysconnect(groupname, name, address, port, sno) "
                                           "values('G', ?, ?, 1, 0)"),
                            {address, address}) >= 0);
    VLocalDb* local = context->config()->cfgLocalDb();
    local->setGroupValue(QStringLiteral("Connections"), QStringLiteral("IsUsedCustom"), 0);
    local->setGroupValue(QStringLiteral("Connections"), QStringLiteral("UsedConnGroup"), QStringLiteral("G"));
    // The speeds are a semicolon-separated list of address=milliseconds pairs.
    local->setGroupValue(QStringLiteral("Connections"), QStringLiteral("ConnectionSpeeds"),
                         QStringLiteral("a=30;b=10"));
    context->connMgr()->netConfigChanged();
    QStringList order;
    QList<int> speeds;
    for (const SysConnectParam& p : context->connMgr()->serverParams()) {
        order << p.address;
        speeds << p.order;
    }
    QCOMPARE(order, (QStringList{"b", "a", "c"}));
    // The speed ends up in order: b at 10 and a at 30 come first, and c, which has no measured
    // speed, gets 999999 and sorts last.
    QCOMPARE(speeds, (QList<int>{10, 30, 999999}));
}

// Port 0 gives a core with no server settings, so the pool stays empty and both taking a
// connection and connecting must fail.
void tst_ConnectionMgr::noServerParameters()
{
    LogCapture log;
    VSystemCore* context = m_fixture->loadCore(0); // no server settings at all
    QVERIFY(log.contains(QStringLiteral("没有选择连接分组")));
    VConnectionMgr* mgr = context->connMgr();
    QCOMPARE(mgr->connectionCount(), 0);
    // The second argument is a preferred connection; nullptr means any idle one.
    QVERIFY(!mgr->getIdleConnection(vd::ctTrade, nullptr));
    RecordingNotifier shown;
    // The failure reaches the user as a single message, captured by the RecordingNotifier.
    QVERIFY(!mgr->connectServer(false, true, nullptr, nullptr));
    QCOMPARE(shown.texts(), QStringList{QStringLiteral("没有设置交易服务器连接参数,请设置!")});
}

// Port 9 gives server parameters but, as the comment says, nothing listens, so connections can be
// taken from the pool without any being opened.
void tst_ConnectionMgr::poolGrowsToItsCeiling()
{
    VSystemCore* context = m_fixture->loadCore(9); // nothing listens: connections are never opened
    VConnectionMgr* mgr = context->connMgr();
    // The pool starts at the minimum of 2; the loop below takes 20 and the pool grows by one entry
    // for each request past those two.
    QCOMPARE(mgr->connectionCount(), 2);
    QList<VConnection*> taken;
    for (int i = 0; i < 20; ++i) {
        VConnection* c = mgr->getIdleConnection(vd::ctTrade, nullptr);
        QVERIFY(c);
        QVERIFY(!c->isIdle());
        QVERIFY(!taken.contains(c));
        taken << c;
    }
    // Twenty is the default maximum, so the next request finds neither an idle entry nor room to
    // grow.
    QCOMPARE(mgr->connectionCount(), 20);
    // Entries added on demand start with clocks of 0 (until their idle state changes).
    LogCapture log;
    QVERIFY(!mgr->getIdleConnection(vd::ctTrade, nullptr));
    QVERIFY(log.contains(QStringLiteral("获取连接时系统没有空闲连接[20]。")));

    // With every connection busy a request fails quietly: no dialog, no trace.
    RecordingNotifier dialogs;
    log.clear();
    VDataset request;
    request.setBusiness(true);
    request.setLbm(QStringLiteral("100030"));
    // Even with the second flag set, a request that cannot get a connection shows no box and
    // leaves request.connection() unset.
    QVERIFY(!context->execBiz(request, true, false, vd::ctTrade));
    QCOMPARE(dialogs.boxes.size(), 0);
    QVERIFY(log.texts(QStringLiteral("vframe.net"), 1).isEmpty());
    QVERIFY(!request.connection());
    // The busy flag asks for the busy box.
    QVERIFY(!context->execBiz(request, false, true, vd::ctTrade));
    QCOMPARE(dialogs.boxes.size(), 1);

    // Freeing any one connection makes it available again: the next request returns that same
    // object rather than growing the pool.
    taken.at(5)->setIdle(true);
    QCOMPARE(mgr->getIdleConnection(vd::ctTrade, nullptr), taken.at(5));
}

// Port 9 again, so the two minimum entries exist and are idle without being opened.
void tst_ConnectionMgr::preferredConnection()
{
    VSystemCore* context = m_fixture->loadCore(9);
    VConnectionMgr* mgr = context->connMgr();
    const QVector<ConnectionEntry*> entries = mgr->entries();
    QCOMPARE(entries.size(), 2);
    VConnection* second = entries.at(1)->connection;
    // An idle preferred connection is returned first, ahead of earlier idle entries; taking it
    // marks it busy.
    QCOMPARE(mgr->getIdleConnection(vd::ctTrade, second), second); // even though the first is idle too
    // The preferred one is now busy, so the manager falls back to the first idle entry in pool
    // order.
    QCOMPARE(mgr->getIdleConnection(vd::ctTrade, second), entries.at(0)->connection); // busy: first idle one
}

// A real round trip against the fixture server, first synchronous and then asynchronous, checking
// when each connection is freed.
void tst_ConnectionMgr::requestsRunOnPooledConnections()
{
    QVERIFY(m_fixture->startServer());
    VSystemCore* context = m_fixture->loadCore(m_fixture->port());
    // login returns 0 on success; the session it opens supplies the user and session id the
    // requests carry.
    QCOMPARE(m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()), 0);

    VDataset sync;
    sync.setBusiness(true);
    sync.setLbm(QStringLiteral("600816"));
    // With the exec mode left unset the call waits for the answer, so the return code and record
    // count can be checked right away.
    QVERIFY(context->execBiz(sync, false, false, vd::ctTrade));
    QCOMPARE(sync.returnCode(), 0);
    QCOMPARE(sync.recordCount(), 1);
    QVERIFY(sync.connection());
    QVERIFY(sync.connection()->isIdle()); // a finished synchronous request frees its connection
    // The user is shown busy while a synchronous request runs, and only when asked to be.
    RecordingNotifier shown;
    QVERIFY(context->execBiz(sync, false, true, vd::ctTrade));
    QCOMPARE(shown.busyStates, (QList<bool>{true, false}));

    VDataset async;
    async.setBusiness(true);
    async.setLbm(QStringLiteral("600816"));
    async.setExecMode(vd::emAsync);
    QueuedSpy done(&async, &VDataset::onAfterOpen); // emitted on the connection's I/O thread
    // Only the synchronous call above added a true/false pair to busyStates; the asynchronous one
    // adds nothing.
    QVERIFY(context->execBiz(async, false, true, vd::ctTrade));
    QCOMPARE(shown.busyStates.size(), 2); // nobody waits for an asynchronous answer
    VConnection* connection = async.connection();
    QVERIFY(connection);
    // Busy until the library reports the answer (it marks the answer open before freeing the connection).
    const bool idle = connection->isIdle();
    // The answer may already have arrived by now, so either the connection is still busy or the
    // dataset is already open.
    QVERIFY(!idle || async.isOpen());
    // QueuedSpy is used because onAfterOpen comes from another thread; the wait allows up to 10 s
    // for it to arrive.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
    QTRY_VERIFY(connection->isIdle());
    QCOMPARE(async.returnCode(), 0);
}

// Checks the parameters stamped on a request after login, first in the normal trade mode and then
// in memory trade mode.
void tst_ConnectionMgr::globalParameters()
{
    QVERIFY(m_fixture->startServer());
    VSystemCore* context = m_fixture->loadCore(m_fixture->port());
    QCOMPARE(m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()), 0);
    VConnectionMgr* mgr = context->connMgr();

    VDataset request;
    request.setBusiness(true);
    request.setLbm(QStringLiteral("600816"));
    request.setAuthId(77);
    VGlobalParams params;
    // fillGlobalParams reads the function id and authId from the request and the user, session and
    // station from the manager's identity.
    mgr->fillGlobalParams(&request, params);
    QCOMPARE(params.keys(), (QStringList{"g_checksno", "g_chkuserid", "g_confirmaction", "g_confirmlevel",
                                         "g_funcid", "g_menuid", "g_sessionid", "g_stationaddr", "g_sysid",
                                         "g_trademode", "g_userid", "g_userway"}));
    // The system id is 8, g_menuid carries the authId set on the request (77), and g_funcid
    // carries the lbm.
    QCOMPARE(params.value("g_sysid").toInt(), 8);
    QCOMPARE(params.value("g_menuid").toInt(), 77);
    QCOMPARE(params.value("g_funcid").toString(), QStringLiteral("600816"));
    QCOMPARE(params.value("g_userid").toString(), QStringLiteral("1001"));
    // No password in any request: the login exchange proved it once, the session stands for it.
    QVERIFY(!params.contains("g_userpwd"));
    QCOMPARE(params.value("g_userway").toInt(), 3);
    const QString station = mgr->identity().stationAddress;
    QCOMPARE(params.value("g_stationaddr").toString(), station);
    QVERIFY(!station.isEmpty());
    QCOMPARE(params.value("g_sessionid").toString(), context->business()->sessionId());
    QCOMPARE(params.value("g_trademode").toString(), QStringLiteral("0"));
    for (const char* key : {"g_chkuserid", "g_confirmaction", "g_confirmlevel", "g_checksno"})
        QCOMPARE(params.value(QLatin1String(key)).toString(), QStringLiteral("0"));

    // Memory trade mode stamps "600600" with generalparam alone.
    QVERIFY(context->business()->switchTradeMode(1));
    VDataset general;
    general.setBusiness(true);
    general.setLbm(QStringLiteral("600600"));
    VGlobalParams memory;
    mgr->fillGlobalParams(&general, memory);
    QCOMPARE(memory.keys().join(QLatin1Char(',')), QStringLiteral("g_sessionid,generalparam"));
    QCOMPARE(memory.value("g_sessionid").toString(), context->business()->sessionId());
    // In memory mode generalparam packs function, user, the user way and station, separated by
    // "|", for example "600600|1001|3|" followed by the station address.
    QCOMPARE(memory.value("generalparam").toString(), QStringLiteral("600600|1001|3|") + station);
    // The back-end runs it as the session's own request.
    QVERIFY(context->execBiz(general, false, false, vd::ctTrade));
    QCOMPARE(general.returnCode(), 0);
    QVERIFY(context->business()->switchTradeMode(0));
}

// Each row sets the identity's trade mode and memory flag and a function id, and says whether only
// generalparam and g_sessionid should be sent.
void tst_ConnectionMgr::stampsTheHandedIdentity_data()
{
    QTest::addColumn<bool>("memoryMode");
    QTest::addColumn<QString>("tradeMode");
    QTest::addColumn<QString>("funcId");
    QTest::addColumn<bool>("generalOnly");

    QTest::newRow("normal request") << false << "0"
                                    << "600816" << false;
    QTest::newRow("memory mode, general request") << true << "1"
                                                  << "600600" << true;
    QTest::newRow("memory mode, other request") << true << "1"
                                                << "600816" << false;
    // The login request goes out before any answer said the trade mode: none is sent, not an
    // empty one.
    QTest::newRow("before the login answer") << false << QString() << "600800" << false;
}

// Sets an identity by hand, stamps one request with it, then clears the identity and stamps the
// same request again.
void tst_ConnectionMgr::stampsTheHandedIdentity()
{
    QFETCH(bool, memoryMode);
    QFETCH(QString, tradeMode);
    QFETCH(QString, funcId);
    QFETCH(bool, generalOnly);
    // No session object behind the pool: what it stamps comes from the record alone.
    VConnectionMgr* mgr = m_fixture->loadCore(1)->connMgr();
    VSessionIdentity id;
    id.user = QStringLiteral("1001");
    id.sessionId = QStringLiteral("S-42");
    id.orgId = QStringLiteral("7");
    id.tradeMode = tradeMode;
    id.memoryTradeMode = memoryMode;
    id.stationAddress = QStringLiteral("IP:127.0.0.1;MAC:00-11-22-33-44-55");
    mgr->setIdentity(id);
    QCOMPARE(mgr->identity(), id);

    VConnection* connection = mgr->createConnection(false);
    QVERIFY(connection);
    // A value that fillGlobalParams must overwrite, so the check after the call shows the
    // connection's orgId was set by the stamping.
    connection->setOrgId(QStringLiteral("stale"));
    VDataset request;
    request.setBusiness(true);
    request.setLbm(funcId);
    request.setAuthId(5);
    request.setConnection(connection);
    VGlobalParams params;
    mgr->fillGlobalParams(&request, params);
    // Memory mode sends the organisation on the connection; otherwise none.
    QCOMPARE(connection->orgId(), memoryMode ? id.orgId : QString());
    // The request is detached before the connection is deleted, so it holds no pointer to a freed
    // connection when it is stamped again after clearIdentity.
    request.setConnection(nullptr);
    delete connection;

    if (generalOnly) {
        QCOMPARE(params.keys(), (QStringList{"g_sessionid", "generalparam"}));
        QCOMPARE(params.value("generalparam").toString(), funcId + "|1001|3|" + id.stationAddress);
        QCOMPARE(params.value("g_sessionid").toString(), id.sessionId);
    } else {
        QCOMPARE(params.size(), 12);
        QCOMPARE(params.value("g_userid").toString(), id.user);
        QVERIFY(!params.contains("g_userpwd"));
        QCOMPARE(params.value("g_sessionid").toString(), id.sessionId);
        QCOMPARE(params.value("g_stationaddr").toString(), id.stationAddress);
        QCOMPARE(params.value("g_funcid").toString(), funcId);
        QCOMPARE(params.value("g_menuid").toInt(), 5);
        // A null trade mode must leave g_trademode out entirely (an invalid QVariant), whereas an
        // empty string would still be sent.
        QCOMPARE(params.value("g_trademode").isValid(), !tradeMode.isNull());
        QCOMPARE(params.value("g_trademode").toString(), tradeMode);
    }

    // Cleared (logout): nothing of the user goes out any more.
    mgr->clearIdentity();
    QVERIFY(mgr->identity().isEmpty());
    VGlobalParams after;
    // The same request, now with no connection, is stamped after the identity is cleared.
    mgr->fillGlobalParams(&request, after);
    for (const char* key : {"g_userid", "g_userpwd", "g_sessionid", "g_stationaddr"})
        QVERIFY2(after.value(QLatin1String(key)).toString().isEmpty(), key);
    QVERIFY(!after.value("g_trademode").isValid());
}

// Which connections the status bar warns about: plain ones that leave this machine.
void tst_ConnectionMgr::unencryptedToNetwork_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("ssl");
    QTest::addColumn<bool>("warned");
    // Loopback addresses, including all of 127.x.x.x, "localhost" in any letter case and "::1",
    // are never warned about.
    QTest::newRow("loopback") << "127.0.0.1"
                              << "" << false;
    QTest::newRow("other loopback address") << "127.0.0.2"
                                            << "" << false;
    QTest::newRow("localhost") << "LocalHost"
                               << "" << false;
    QTest::newRow("ipv6 loopback") << "::1"
                                   << "" << false;
    QTest::newRow("network address") << "192.168.1.20"
                                     << "" << true;
    QTest::newRow("host name") << "trade.example.com"
                               << "" << true;
    // Naming ssl is not enough: "NO" still counts as plain, while "YES" or a value starting "yes,"
    // (here followed by a certificate file) counts as encrypted.
    QTest::newRow("ssl named but off") << "192.168.1.20"
                                       << "NO" << true;
    QTest::newRow("network address over tls") << "192.168.1.20"
                                              << "YES" << false;
    QTest::newRow("host name over tls") << "trade.example.com"
                                        << "yes,ca.pem" << false;
}

// unencryptedToNetwork is static and is called with only an address and ssl value set; the port
// plays no part in any row.
void tst_ConnectionMgr::unencryptedToNetwork()
{
    QFETCH(QString, address);
    QFETCH(QString, ssl);
    QFETCH(bool, warned);
    VConnectParam p;
    p.address = address;
    p.port = 9400;
    p.ssl = ssl;
    QCOMPARE(VConnectionMgr::unencryptedToNetwork(p), warned);
}

// Checks the column layout of a dataset dump and, for a business request, the parameter trace that
// follows it.
void tst_ConnectionMgr::traceLayout()
{
    m_fixture->loadCore(0);
    VConnectionMgr* mgr = vCore()->connMgr();
    VDataset ds;
    // The declared sizes differ from the shown widths: stkcode (size 4) is as wide as its name,
    // stkname (size 60) is capped.
    ds.addField(QStringLiteral("stkcode"), QString(), vd::dtString, 4);
    ds.addField(QStringLiteral("stkname"), QString(), vd::dtString, 60);
    ds.addField(QStringLiteral("price"), QString(), vd::dtFloat, 8);
    ds.open();
    for (int i = 0; i < 5; ++i)
        ds.append({QStringLiteral("60000%1").arg(i), QStringLiteral("浦发银行"), 10.5 + i});
    LogCapture log;
    mgr->outputDataset(&ds, QStringLiteral("c1"), 2);
    const QStringList lines = log.texts(QStringLiteral("vframe.net"), 0);
    // stkcode is as wide as its name (7), stkname capped at 32, price 16: 55 + 3 x 3 = 64 dashes.
    const QString rule(64, QLatin1Char('-'));
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0), rule);
    QCOMPARE(lines.at(1), QStringLiteral("stkcode | %1 | %2")
                              .arg(QStringLiteral("stkname"), -32)
                              .arg(QStringLiteral("price"), -16));
    // Values are left-aligned to the column width: "600000" fills the 7-wide stkcode column with
    // one trailing space before " | ".
    QVERIFY(lines.at(2).startsWith(QStringLiteral("600000  | 浦发银行")));
    QVERIFY(lines.at(3).startsWith(QStringLiteral("600001  | ")));
    QCOMPARE(lines.at(4), rule);
    // A dataset that is not a business request produces nothing in the parameter trace.
    QVERIFY(log.texts(QStringLiteral("vframe.net"), 1).isEmpty()); // a local dataset has no parameter trace

    // A business request: header, rules, the eight global lines (no password) and its parameters.
    ds.setBusiness(true);
    ds.setLbm(QStringLiteral("602105"));
    ds.addParam(QStringLiteral("stkcode"), QString(), vd::dtString, 8);
    ds.setParamValue(QStringLiteral("stkcode"), QStringLiteral("600000"));
    log.clear();
    // The same five rows, now sent as request 602105 with one parameter, so the trace gains a
    // header and parameter lines.
    mgr->outputDataset(&ds, QStringLiteral("c1"), 2);
    const QStringList params = log.texts(QStringLiteral("vframe.net"), 1);
    // Twelve lines: the header, a 128-dash rule, eight global lines, a 64-dash rule and the single
    // parameter line.
    QCOMPARE(params.size(), 12);
    QVERIFY(
        QRegularExpression(
            QStringLiteral(
                R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3}\]\[c1\]\[602105\]\[0\]\[\d+/\d+\]\[\d+\]\[5 Row\(s\)\]\[.*\]\[0:.*\]$)"))
            .match(params.at(0))
            .hasMatch());
    QCOMPARE(params.at(1), QString(128, QLatin1Char('-')));
    // Each line is the 1-based index right-aligned in two characters, then the name padded to 16
    // inside brackets, then the value.
    QCOMPARE(params.at(2), QStringLiteral(" 1.[g_sysid         ] = [8]"));
    // g_userid is empty because this core was loaded with no login.
    QCOMPARE(params.at(5), QStringLiteral(" 4.[g_userid        ] = []"));
    QVERIFY(params.at(9).startsWith(QStringLiteral(" 8.[g_trademode     ] = [")));
    QCOMPARE(params.at(10), QString(64, QLatin1Char('-')));
    QCOMPARE(params.at(11), QStringLiteral(" 1.[stkcode         ] = [600000]"));
    for (const QString& line : params)
        QVERIFY(!line.contains(QStringLiteral("userpwd")));
}

// Drives ConnectionHeartbeatThrd::sweep directly on a hand-built pool, with no thread running, to
// see which entries are released.
void tst_ConnectionMgr::heartbeatSweepRules()
{
    // A pool of five unopened connections; the sweep itself, without the thread.
    ConnectionSettings settings; // heart 15 s, retention 30 s, min 2
    QMutex poolMutex;
    QMutex entriesMutex;
    QVector<ConnectionEntry*> pool;
    const qint64 now = vclock::nowMs();
    // The clock runs on between here and the sweep: the age kept stays well inside retention.
    const qint64 ages[5] = {90000, 90000, 90000, 25000, 30000};
    for (int i = 0; i < 5; ++i) {
        auto* c = new VGbusConnect(nullptr);
        c->setName(QStringLiteral("c%1").arg(i));
        pool << new ConnectionEntry{c, now - ages[i], now};
    }
    pool.at(2)->connection->setIdle(false); // busy and old: never touched
    // The thread shares the pool and both mutexes by pointer; nothing is started here, so the
    // calls below run on this thread.
    ConnectionHeartbeatThrd thread(settings, &poolMutex, &entriesMutex, &pool, nullptr);
    // With the default 15 s heart the sweep period is expected to be 14000 ms.
    QCOMPARE(thread.period(), qint64(14000));
    // c4, idle and past retention, is released; c3 is still inside retention; c0 and c1 are old
    // but are the first two and the minimum is 2; c2 is busy.
    thread.sweep();
    QStringList left;
    for (ConnectionEntry* e : pool)
        left << e->connection->name();
    QCOMPARE(left, (QStringList{"c0", "c1", "c2", "c3"})); // 30 s released, 25 s kept, below min kept

    // Every idle one past retention above the minimum goes; the first two stay.
    for (ConnectionEntry* e : pool) {
        e->connection->setIdle(true);
        // A time of 0 makes every entry far older than retention, so only the minimum count can
        // keep an entry.
        e->lastIdleChange = 0;
    }
    thread.sweep();
    QCOMPARE(pool.size(), 2);
    for (ConnectionEntry* e : pool) {
        delete e->connection;
        delete e;
    }
    // Processes any pending deferred deletions now, while the test case is still running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the real heartbeat thread after a login and moves the clock forward until the extra
// connections are released and a heartbeat completes.
void tst_ConnectionMgr::heartbeatThread()
{
    QVERIFY(m_fixture->startServer());
    VSystemCore* context = m_fixture->loadCore(m_fixture->port());
    QCOMPARE(m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()), 0);
    VConnectionMgr* mgr = context->connMgr();
    // The login connection turns idle on its own thread once the answer has been handled.
    QTRY_VERIFY(mgr->entries().at(0)->connection->isIdle() && mgr->entries().at(1)->connection->isIdle());
    QList<VConnection*> taken;
    for (int i = 0; i < 5; ++i)
        taken << mgr->getIdleConnection(vd::ctTrade, nullptr);
    QCOMPARE(mgr->connectionCount(), 5);
    for (VConnection* c : taken)
        c->setIdle(true);

    LogCapture log;
    mgr->startHeart();
    QVERIFY(mgr->isHeartRunning());
    // Drive the clock until the surplus connections have been released.
    QTRY_VERIFY_WITH_TIMEOUT((vclock::advance(5000), mgr->connectionCount() == 2), 20000);
    QVERIFY(log.contains(QStringLiteral("释放空闲连接 ")));
    // The opened login connection is kept alive.
    QTRY_VERIFY_WITH_TIMEOUT((vclock::advance(5000), log.contains(QStringLiteral("执行心跳完成"))), 20000);
    mgr->stopHeart();
    QVERIFY(!mgr->isHeartRunning());
    QVERIFY(log.texts(QStringLiteral("vframe.net.thread"), 4)
                .last()
                .startsWith(QStringLiteral("连接心跳线程结束[")));
}

// Checks the last connect status signal after a login: the entry index, the status and the
// "host:port" text.
void tst_ConnectionMgr::statusSignal()
{
    QVERIFY(m_fixture->startServer());
    VSystemCore* context = m_fixture->loadCore(m_fixture->port());
    // The signal can be emitted from I/O threads, so QueuedSpy collects it through queued
    // delivery.
    QueuedSpy status(context->connMgr(), &VConnectionMgr::onConnectStatusChanged); // from I/O threads too
    QCOMPARE(m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()), 0);
    QTRY_VERIFY(!status.isEmpty());
    const QList<QVariant> last = status.last();
    QCOMPARE(last.at(0).toInt(), 0);
    QCOMPARE(last.at(1).toInt(), int(vd::csConnected));
    QCOMPARE(last.at(2).toString(), QStringLiteral("127.0.0.1:%1").arg(m_fixture->port()));
}

// Each row maps a QAbstractSocket error to the reason expected inside the message.
void tst_ConnectionMgr::connectErrorsInTheUsersWords_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("certificate");
    QTest::addColumn<QString>("reason");

    QTest::newRow("refused") << int(QAbstractSocket::ConnectionRefusedError) << false << "连接被拒绝";
    QTest::newRow("host not found") << int(QAbstractSocket::HostNotFoundError) << false
                                    << "找不到该服务器地址";
    QTest::newRow("timeout") << int(QAbstractSocket::SocketTimeoutError) << false << "连接超时";
    QTest::newRow("remote closed") << int(QAbstractSocket::RemoteHostClosedError) << false
                                   << "服务器断开了连接";
    QTest::newRow("network unreachable") << int(QAbstractSocket::NetworkError) << false << "网络不通";
    QTest::newRow("proxy") << int(QAbstractSocket::ProxyConnectionRefusedError) << false
                           << "无法通过代理服务器连接";
    QTest::newRow("tls handshake") << int(QAbstractSocket::SslHandshakeFailedError) << false
                                   << "加密连接握手失败";
    // The same handshake error gives a different reason when the certificate flag is true.
    QTest::newRow("tls certificate") << int(QAbstractSocket::SslHandshakeFailedError) << true
                                     << "服务器证书未通过验证";
    QTest::newRow("anything else") << int(QAbstractSocket::UnknownSocketError) << false << "网络错误";
}

// What the user reads names the server and says what happened, in the user's words.
void tst_ConnectionMgr::connectErrorsInTheUsersWords()
{
    QFETCH(int, error);
    QFETCH(bool, certificate);
    QFETCH(QString, reason);
    // The message is a fixed prefix, the server text as passed in, and the reason in full-width
    // parentheses.
    QCOMPARE(VGbusConnect::connectErrorText(error, QStringLiteral("127.0.0.1:7001"), certificate),
             QStringLiteral("无法连接到交易服务器 127.0.0.1:7001(%1)").arg(reason));
}

// Each row gives a raw error text and what userMessage should leave of it.
void tst_ConnectionMgr::requestNumberNotShown_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("failure box text") << "执行业务[103205]失败:\n原密码错误"
                                      << "原密码错误";
    // A prefix made of the bracketed request number and a colon, either the ASCII colon or the
    // full-width "：", is removed together with any following space or newline, and repeatedly:
    // both prefixes here go, leaving only the final reason.
    QTest::newRow("full-width colon, twice") << "执行业务[1]失败：执行业务[22]失败: 余额不足"
                                             << "余额不足";
    QTest::newRow("plain reason") << "原密码错误"
                                  << "原密码错误";
    // The prefix is removed only at the very start, and only when the brackets hold digits;
    // otherwise the text is returned unchanged.
    QTest::newRow("not at the start") << "原因: 执行业务[1]失败: x"
                                      << "原因: 执行业务[1]失败: x";
    QTest::newRow("no number") << "执行业务[]失败: x"
                               << "执行业务[]失败: x";
}

// userMessage is static, so no core or fixture is needed for these rows.
void tst_ConnectionMgr::requestNumberNotShown()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(VConnectionMgr::userMessage(text), shown);
}

// A real refusal: a loopback port nobody listens on. The user reads the address and the reason
// in words; the socket's own text is in the log.
void tst_ConnectionMgr::refusedServerNamedToTheUser()
{
    // Binds a loopback port and then closes it when probe goes out of scope, giving a port number
    // with nothing listening on it.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    // The core is configured for that port, so connectServer meets a refusal rather than a
    // timeout.
    VSystemCore* context = m_fixture->loadCore(port);
    const QString expected = QStringLiteral("无法连接到交易服务器 127.0.0.1:%1(连接被拒绝)").arg(port);
    LogCapture log;
    RecordingNotifier shown;
    QVERIFY(!context->connMgr()->connectServer(false, true, nullptr, nullptr));
    QCOMPARE(shown.texts(), QStringList{expected});
    QVERIFY(log.contains(QStringLiteral("Connection refused")));

    // A request that cannot reach the server says the same, without the request's number.
    shown.boxes.clear();
    VDataset request;
    request.setBusiness(true);
    request.setLbm(QStringLiteral("600816"));
    QVERIFY(!context->execBiz(request, true, false, vd::ctTrade));
    QCOMPARE(shown.texts(), QStringList{expected});
    // The same text is stored as the request's return message, not only shown in a box.
    QCOMPARE(request.returnMsg(), expected);
}

// QTEST_MAIN supplies main; the .moc include below is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(tst_ConnectionMgr)
#include "tst_connectionmgr.moc"
