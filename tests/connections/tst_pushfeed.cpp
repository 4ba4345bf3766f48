/*
 * Tests that a logged-in client receives pushed quotes and messages, that without a session
 * nothing is delivered, and that malformed quote records are dropped. Every test builds a fresh
 * ClientFixture in init and deletes it in cleanup. The first test starts the fixture's server,
 * loads the core against its port, logs in, runs the core, and waits until VPushFeed reports two
 * channels. It then pushes "quot" and "msg" payloads through the server and reads the results back
 * from the quote manager and the message manager's signals.
 */
#include "clientfixture.h"
#include "data/vpushfeed.h"
#include "msg/vmsgmgr.h"
#include "queuedspy.h"
#include "quot/vquotmgr.h"

#include <QtTest>

// The quote and message services fed by the back-end's push channels after login.
class tst_PushFeed : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void quotesAndMessagesArrive();
    void refusedWithoutSession();
    void badRecordsAreSkipped();

private:
    // Created anew in init and deleted in cleanup, so no server, core or login carries over from
    // one test to the next.
    ClientFixture* m_fixture = nullptr;
};

void tst_PushFeed::init()
{
    m_fixture = new ClientFixture;
}

void tst_PushFeed::cleanup()
{
    delete m_fixture;
    m_fixture = nullptr;
}

void tst_PushFeed::quotesAndMessagesArrive()
{
    QVERIFY(m_fixture->startServer());
    VSystemCore* context = m_fixture->loadCore(m_fixture->port());
    QCOMPARE(m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()), 0);
    m_fixture->core()->run();
    // The feed comes up asynchronously after run(), so the test polls instead of checking once.
    QTRY_VERIFY(VPushFeed::instance()->isUp());
    QCOMPARE(VPushFeed::instance()->channels().size(), 2);

    // Both come from the push connection's I/O thread.
    QueuedSpy messages(context->msgMgr(), &VMsgMgr::onMessage);
    // The first argument of each recorded row signal is the cache name ("@order" below).
    QueuedSpy rows(context->msgMgr(), &VMsgMgr::onRow);
    const QVariantMap quote{{"market", "1"}, {"code", "600000"}, {"last", 10.25}, {"preclose", 10.0},
                            {"bid1", 10.24}, {"bid2", 10.23},    {"ask1", 10.26}, {"time", 93001000}};
    // The result is read as a count of deliveries: at least one here, and 0 in
    // refusedWithoutSession where no subscription was accepted.
    QVERIFY(m_fixture->server().push(QStringLiteral("quot"), QVariantList{quote}) >= 1);
    VQuotData quot;
    // Polls until the pushed record has been stored. getQuot takes the market as a char, while the
    // pushed map carries it as the string "1".
    QTRY_VERIFY(context->quotMgr()->getQuot('1', QStringLiteral("600000"), &quot) && quot.lastPrice == 10.25);
    QCOMPARE(quot.bid1(), 10.24);
    QCOMPARE(quot.ask1(), 10.26);
    // The pushed "bid2" value 10.23 is read back from bidPrice[1].
    QCOMPARE(quot.bidPrice[1], 10.23);

    // One push carries both kinds. The "kind" key decides whether an item becomes an onMessage or
    // an onRow emission.
    const QVariantList items{
        QVariantMap{{"kind", "message"}, {"text", "800501"}},
        QVariantMap{{"kind", "row"}, {"cache", "@order"}, {"row", QVariantMap{{"orderid", 7}}}}};
    QVERIFY(m_fixture->server().push(QStringLiteral("msg"), items) >= 1);
    QTRY_COMPARE(messages.count(), 1);
    QCOMPARE(messages.first().first().toString(), QStringLiteral("800501"));
    QTRY_COMPARE(rows.count(), 1);
    QCOMPARE(rows.first().at(0).toString(), QStringLiteral("@order"));

    // Stopping the framework leaves the channels.
    m_fixture->core()->stop();
    // Checked at once after stop(), without polling.
    QVERIFY(VPushFeed::instance()->channels().isEmpty());
}

void tst_PushFeed::refusedWithoutSession()
{
    QVERIFY(m_fixture->startServer());
    VSystemCore* context = m_fixture->loadCore(m_fixture->port());
    // No login: the server refuses the subscription and nothing is delivered.
    VPushFeed::instance()->setRetryInterval(3600 * 1000);
    QVERIFY(context->quotMgr()->startQuotServer(QStringLiteral("0"), QString()));
    QVERIFY(!VPushFeed::instance()->isUp());
    // Even an empty push reaches no one, because no channel is up.
    QCOMPARE(m_fixture->server().push(QStringLiteral("quot"), QVariantList{}), 0);
}

void tst_PushFeed::badRecordsAreSkipped()
{
    // No server is needed here: applyFeed is called directly on the managers.
    VSystemCore* context = m_fixture->loadCore(0);
    const QVariantList payload{QVariantMap{{"market", ""}, {"code", "600000"}},
                               QVariantMap{{"market", "1"}, {"code", ""}},
                               QVariantMap{{"market", "12"}, {"code", "600000"}},
                               QVariantMap{{"market", "2"}, {"code", "000001"}, {"last", 9.5}}};
    // Only the fourth record counts: the first has an empty market, the second an empty code, and
    // the third a two-character market.
    QCOMPARE(context->quotMgr()->applyFeed(payload), 1);
    VQuotData quot;
    QVERIFY(context->quotMgr()->getQuot('2', QStringLiteral("000001"), &quot));
    QCOMPARE(quot.lastPrice, 9.5);
    // A row item with an empty row and no "cache" key is not applied, so the count is 0.
    QCOMPARE(context->msgMgr()->applyFeed(QVariantMap{{"kind", "row"}, {"row", QVariantMap()}}), 0);
}

QTEST_MAIN(tst_PushFeed)
#include "tst_pushfeed.moc"
