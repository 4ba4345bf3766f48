/*
 * Tests how the client recovers when its server goes away, either through a network cut by a
 * loopback proxy or through a server restart that loses its sessions. Each test gets a fresh
 * server from init(), and startClient() logs a client in with short retry intervals. Orders are
 * placed on a separate direct connection, so the client learns of them only from the server. Each
 * test then checks that the client's @order cache, keyed by order number, matches the server's
 * order list.
 */
#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "clientfixture.h"
#include "data/vpushfeed.h"
#include "quot/vquotmgr.h"
#include "serverclient.h"
#include "session/vbusiness.h"
#include "session/vsessionkeeper.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

namespace {

// A loopback proxy between the client and the server. It runs on a thread of its own: the
// client's synchronous calls block the test's thread. While cut it drops every connection and
// refuses new ones, as a network outage does with the server still up.
class Proxy
{
public:
    explicit Proxy(quint16 target)
    {
        // The worker goes to the thread before anything is made, so the server and every socket
        // created as its children live and get their signals on that thread, away from the test
        // thread that the client's synchronous calls block.
        m_worker.moveToThread(&m_thread);
        m_thread.start();
        // run() blocks until the lambda has finished, so m_port is set before the constructor
        // returns; listening on port 0 lets the system pick a free port.
        run([this, target] {
            m_server = new QTcpServer(&m_worker);
            QObject::connect(m_server, &QTcpServer::newConnection, &m_worker, [this, target] {
                // One newConnection signal can stand for several waiting connections, so the loop
                // takes them all until nextPendingConnection returns null.
                while (QTcpSocket* in = m_server->nextPendingConnection())
                    accept(in, target);
            });
            m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
        });
    }
    ~Proxy()
    {
        // Cutting first aborts every open pair before the listener goes; both steps run on the
        // worker thread because the objects belong to it. The thread is stopped only after that.
        run([this] {
            setCutNow(true);
            delete m_server;
        });
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }
    void setCut(bool on)
    {
        run([this, on] { setCutNow(on); });
    }

private:
    void run(const std::function<void()>& f)
    {
        // BlockingQueuedConnection makes the caller wait for f on the worker thread; calling run()
        // from the worker thread itself would deadlock, so only the test thread calls it.
        QMetaObject::invokeMethod(&m_worker, f, Qt::BlockingQueuedConnection);
    }
    void accept(QTcpSocket* in, quint16 target)
    {
        // While cut, a new connection is aborted at once instead of being forwarded, so the client
        // cannot get through even though the server is still listening.
        if (m_cut) {
            in->abort();
            in->deleteLater();
            return;
        }
        auto* out = new QTcpSocket(&m_worker);
        out->connectToHost(QHostAddress::LocalHost, target);
        // Bytes are relayed in each direction as they arrive; nothing is parsed or held back.
        QObject::connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
        QObject::connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
        // Either end closing closes the other, so a pair never stays half open.
        QObject::connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
        QObject::connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
        // QPointer turns a socket already deleted elsewhere into null, which setCutNow checks
        // before aborting it.
        m_pairs.append(qMakePair(QPointer<QTcpSocket>(in), QPointer<QTcpSocket>(out)));
    }
    void setCutNow(bool on)
    {
        m_cut = on;
        // Uncutting only clears the flag: no pairs are left after a cut, and new connections are
        // forwarded again.
        if (!on)
            return;
        for (const auto& pair : qAsConst(m_pairs)) {
            for (QTcpSocket* s : {pair.first.data(), pair.second.data()}) {
                if (s) {
                    s->abort();
                    s->deleteLater();
                }
            }
        }
        m_pairs.clear();
    }

    QThread m_thread;
    QObject m_worker;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    bool m_cut = false;
    // Holds the forwarded client and server sockets as pairs; it is emptied on each cut.
    QList<QPair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> m_pairs;
};

// The trading caches that each test waits to reach cacheNormal before it changes anything.
const QStringList kTrading{QStringLiteral("@stkhold"), QStringLiteral("@stkasset"), QStringLiteral("@order"),
                           QStringLiteral("@match")};

} // namespace

// The client against a server that goes away: a network outage with the server up, and a server
// restart that forgets every session. Afterwards the client holds what the server holds.
class tst_Reconnect : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void outageIsCaughtUp();
    void restartLogsInAgain();
    void refusedReloginAsksForThePassword();

private:
    VSystemCore* startClient(quint16 port);
    testserver::Client* direct();
    QMap<qint64, QString> serverOrders();
    static QMap<qint64, QString> cacheOrders();
    qint64 placeOrder(double price);

    ClientFixture* m_fixture = nullptr;
    std::unique_ptr<testserver::Client> m_direct;
};

void tst_Reconnect::init()
{
    // A new fixture and server for every test, so a restart or a password change in one test does
    // not carry over to the next.
    m_fixture = new ClientFixture;
    QVERIFY(m_fixture->startServer(200));
}

void tst_Reconnect::cleanup()
{
    // The direct connection is closed before the fixture that owns its server is deleted.
    m_direct.reset();
    delete m_fixture;
    m_fixture = nullptr;
}

VSystemCore* tst_Reconnect::startClient(quint16 port)
{
    VSystemCore* context = m_fixture->loadCore(port);
    if (!context || m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()) != 0)
        return nullptr;
    context->run();
    // Short retry intervals let the feed and the session keeper reconnect well within the tests'
    // timeouts.
    VPushFeed::instance()->setRetryInterval(100);
    context->sessionKeeper()->setRetryInterval(100);
    return context;
}

// A connection of the test's own, logged in as the client's user.
testserver::Client* tst_Reconnect::direct()
{
    if (!m_direct) {
        // Made on first use; after m_direct.reset() the next call connects and logs in again,
        // which a restarted server needs. A refused login only warns, and later calls report the
        // error through their return codes.
        m_direct = std::make_unique<testserver::Client>(m_fixture->port());
        if (m_direct->login(QStringLiteral("1001"), ClientFixture::demoPassword()) != 0)
            qWarning("direct login refused");
    }
    return m_direct.get();
}

// Orders as the server holds them now.
QMap<qint64, QString> tst_Reconnect::serverOrders()
{
    QMap<qint64, QString> orders;
    const auto ds = direct()->call(QStringLiteral("600817"));
    for (const QVariantMap& row : testserver::rows(*ds))
        orders.insert(row.value(QStringLiteral("ordersno")).toLongLong(),
                      row.value(QStringLiteral("orderstatus")).toString());
    return orders;
}

QMap<qint64, QString> tst_Reconnect::cacheOrders()
{
    QMap<qint64, QString> orders;
    VCacheItem* cache = vCore()->cacheMgr()->find(QStringLiteral("@order"));
    // Only order number and status are compared; the map collapses duplicate numbers, so the
    // result compares directly with serverOrders().
    for (const QVariant& r : cache->snapshot({QStringLiteral("ordersno"), QStringLiteral("orderstatus")})) {
        const QVariantMap row = r.toMap();
        orders.insert(row.value(QStringLiteral("ordersno")).toLongLong(),
                      row.value(QStringLiteral("orderstatus")).toString());
    }
    return orders;
}

// Placed on the test's own connection: the client learns of it only through the server.
qint64 tst_Reconnect::placeOrder(double price)
{
    const auto ds =
        direct()->call(QStringLiteral("600831"), {{QStringLiteral("acctid"), 1},
                                                  {QStringLiteral("market"), QStringLiteral("1")},
                                                  {QStringLiteral("stkcode"), QStringLiteral("600036")},
                                                  {QStringLiteral("bsflag"), QStringLiteral("B")},
                                                  {QStringLiteral("orderprice"), price},
                                                  {QStringLiteral("orderqty"), 100}});
    // A refused order answers 0, which every caller checks with > 0 or by looking for 0.
    if (ds->returnCode() != 0) {
        qWarning("order: %s", qPrintable(ds->returnMsg()));
        return 0;
    }
    return ds->fieldValue(0, QStringLiteral("ordersno")).toLongLong();
}

void tst_Reconnect::outageIsCaughtUp()
{
    Proxy proxy(m_fixture->port());
    VSystemCore* context = startClient(proxy.port());
    QVERIFY(context);
    for (const QString& name : kTrading)
        QTRY_COMPARE_WITH_TIMEOUT(context->cacheMgr()->find(name)->cacheState(), cacheNormal, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(VPushFeed::existing()->isUp(), 20000);
    VQuotData quot;
    QVERIFY(context->getQuot('1', QStringLiteral("600036"), &quot));
    // A buy at the lower limit, or at the previous close when no limit is known, is meant to stay
    // open, so the order list changes only by the orders placed here.
    const double price = quot.downLimit > 0 ? quot.downLimit : quot.preClose;

    const qint64 before = placeOrder(price);
    QVERIFY(before > 0);
    QTRY_VERIFY_WITH_TIMEOUT(cacheOrders().contains(before), 20000);

    // The feed is waited down before orders are placed, so their pushes cannot reach the client.
    proxy.setCut(true);
    QTRY_VERIFY_WITH_TIMEOUT(!VPushFeed::existing()->isUp(), 20000);
    QList<qint64> during;
    for (int i = 0; i < 3; ++i)
        during << placeOrder(price);
    QVERIFY(!during.contains(0));
    proxy.setCut(false);

    // Pushed while the feed was down, these orders reach the client only by catching up.
    QTRY_VERIFY_WITH_TIMEOUT(VPushFeed::existing()->isUp(), 20000);
    const QMap<qint64, QString> expected = serverOrders();
    // At least one order from before the cut plus the three placed during it.
    QVERIFY(expected.size() >= 4);
    QTRY_COMPARE_WITH_TIMEOUT(cacheOrders(), expected, 30000);
}

void tst_Reconnect::restartLogsInAgain()
{
    VSystemCore* context = startClient(m_fixture->port());
    QVERIFY(context);
    VBusiness* business = context->business();
    QTRY_VERIFY_WITH_TIMEOUT(VPushFeed::existing()->isUp(), 20000);
    for (const QString& name : kTrading)
        QTRY_COMPARE_WITH_TIMEOUT(context->cacheMgr()->find(name)->cacheState(), cacheNormal, 20000);
    VQuotData quot;
    QVERIFY(context->getQuot('1', QStringLiteral("600036"), &quot));
    const QString oldSession = business->sessionId();
    QSignalSpy reconnected(business, &VBusiness::onReconnected);

    QVERIFY(m_fixture->restartServer());
    // The restarted server has forgotten the direct connection's session too; dropping it makes
    // placeOrder log in afresh.
    m_direct.reset();
    // A change while the client holds a session the server no longer knows.
    const qint64 placed = placeOrder(quot.downLimit > 0 ? quot.downLimit : quot.preClose);
    QVERIFY(placed > 0);

    // The first argument is the result code, where 0 means logged in again; the last emission is
    // checked because earlier attempts may have failed.
    QTRY_VERIFY_WITH_TIMEOUT(!reconnected.isEmpty() && reconnected.last().first().toInt() == 0, 30000);
    QVERIFY(business->loginSuccess());
    QVERIFY(!business->sessionId().isEmpty() && business->sessionId() != oldSession);
    QTRY_VERIFY_WITH_TIMEOUT(VPushFeed::existing()->isUp(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(cacheOrders(), serverOrders(), 30000);
    QVERIFY(cacheOrders().contains(placed));

    // The new session works for requests as well as for the feed.
    VDataset ds;
    ds.setBusiness(true);
    ds.setLbm(QStringLiteral("600816"));
    // A trade request on the new session shows that requests work again, not only the feed.
    QVERIFY(context->execBiz(ds, false, false, vd::ctTrade));
    QCOMPARE(ds.returnCode(), 0);
}

void tst_Reconnect::refusedReloginAsksForThePassword()
{
    RecordingNotifier notifier;
    VSystemCore* context = startClient(m_fixture->port());
    QVERIFY(context);
    VBusiness* business = context->business();
    QTRY_VERIFY_WITH_TIMEOUT(VPushFeed::existing()->isUp(), 20000);
    QSignalSpy reconnected(business, &VBusiness::onReconnected);

    // The password changes elsewhere while the server is restarted.
    const QString newPassword = QStringLiteral("Other#2026pass");
    // The password is changed through the direct connection, so the client still holds the old one
    // and its first login after the restart must be refused.
    const auto changed =
        direct()->call(QStringLiteral("103205"),
                       {{QStringLiteral("userid"), 1001},
                        {QStringLiteral("oldpwd"),
                         testserver::encode(ClientFixture::demoPassword(), QStringLiteral("1001"))},
                        {QStringLiteral("newpwd"), testserver::encode(newPassword, QStringLiteral("1001"))}});
    QCOMPARE(changed->returnCode(), 0);
    // The answer is set before the restart, so it is ready when the client asks for the password.
    notifier.secretAnswer = newPassword;
    QVERIFY(m_fixture->restartServer());

    // First refused with the password held, then the user is told, asked, and logged in again.
    QTRY_VERIFY_WITH_TIMEOUT(!reconnected.isEmpty() && reconnected.last().first().toInt() == 0, 30000);
    // A positive code marks the refused attempt made with the old password.
    QVERIFY(std::any_of(reconnected.cbegin(), reconnected.cend(),
                        [](const QList<QVariant>& args) { return args.first().toInt() > 0; }));
    QVERIFY(notifier.texts().join(QLatin1Char('\n')).contains(QStringLiteral("重新登录交易服务器失败")));
    // The user is asked exactly once; the given answer is enough to log in again.
    QCOMPARE(notifier.secretQuestions.size(), 1);
    QVERIFY(business->loginSuccess());
    QTRY_VERIFY_WITH_TIMEOUT(VPushFeed::existing()->isUp(), 20000);
}

QTEST_MAIN(tst_Reconnect)
#include "tst_reconnect.moc"
