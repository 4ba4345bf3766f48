#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "clientfixture.h"
#include "data/vpushfeed.h"
#include "msg/vmsgmgr.h"
#include "quot/vquotmgr.h"
#include "serverclient.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

// The client against a server that has to drop pushes: the client's push connection stops reading
// while quotes move and orders are placed, the server's buffer for it fills, and what does not fit
// is dropped with its number. Afterwards the client holds what the server holds.
class tst_PushGap : public QObject
{
    Q_OBJECT
private slots:
    void lostPushesAreFetchedAgain();
};

namespace {

QMap<qint64, QString> cacheOrders()
{
    QMap<qint64, QString> orders;
    VCacheItem* cache = vCore()->cacheMgr()->find(QStringLiteral("@order"));
    for (const QVariant& r : cache->snapshot({QStringLiteral("ordersno"), QStringLiteral("orderstatus")})) {
        const QVariantMap row = r.toMap();
        orders.insert(row.value(QStringLiteral("ordersno")).toLongLong(),
                      row.value(QStringLiteral("orderstatus")).toString());
    }
    return orders;
}

QMap<qint64, QString> serverOrders(testserver::Client& direct)
{
    QMap<qint64, QString> orders;
    const auto ds = direct.call(QStringLiteral("600817"));
    for (const QVariantMap& row : testserver::rows(*ds))
        orders.insert(row.value(QStringLiteral("ordersno")).toLongLong(),
                      row.value(QStringLiteral("orderstatus")).toString());
    return orders;
}

double serverLast(testserver::Client& direct, const QString& market, const QString& code)
{
    const auto ds = direct.call(QStringLiteral("602105"),
                                {{QStringLiteral("market"), market}, {QStringLiteral("stkcode"), code}});
    return ds->recordCount() == 1 ? ds->fieldValue(0, QStringLiteral("lastprice")).toDouble() : -1;
}

// Quote records large enough to fill the server's buffer for a reader that stopped.
QVariantList filler()
{
    QVariantList records;
    for (int i = 0; i < 200; ++i)
        records.append(QVariantMap{{QStringLiteral("market"), QStringLiteral("9")},
                                   {QStringLiteral("code"), QStringLiteral("F%1").arg(i)},
                                   {QStringLiteral("name"), QString(300, QLatin1Char('x'))}});
    return records;
}

} // namespace

void tst_PushGap::lostPushesAreFetchedAgain()
{
    QTemporaryDir dir;
    VServer server;
    VServerOptions options;
    options.dataDir = dir.path();
    options.initDemo = true;
    options.securities = 200;
    options.demoPassword = ClientFixture::demoPassword();
    // A subscriber more than this behind misses pushes (the default is 4 MiB).
    options.maxUnsentBytes = 64 * 1024;
    QVERIFY2(server.start(options), qPrintable(server.errorString()));

    ClientFixture fixture;
    VSystemCore* context = fixture.loadCore(server.port());
    QVERIFY(context);
    QCOMPARE(fixture.login(QStringLiteral("1001"), ClientFixture::demoPassword()), 0);
    context->run();
    QTRY_VERIFY_WITH_TIMEOUT(VPushFeed::existing() && VPushFeed::existing()->isUp(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(context->cacheMgr()->find(QStringLiteral("@order"))->cacheState(), cacheNormal,
                              20000);
    VPushFeed* feed = VPushFeed::existing();
    VQuotData held;
    QTRY_VERIFY(context->getQuot('1', QStringLiteral("600036"), &held));
    testserver::Client direct(server.port());
    QCOMPARE(direct.login(QStringLiteral("1001"), ClientFixture::demoPassword()), 0);
    QSignalSpy cacheGaps(context->msgMgr(), &VMsgMgr::onFeedGap);

    // The push connection's thread stops at a marker quote until released.
    QSemaphore stopped;
    QSemaphore release;
    const QMetaObject::Connection stall = connect(
        feed, &VPushFeed::onPush, feed,
        [&](const QString& channel, const QVariant& payload) {
            if (channel == QLatin1String("quot") &&
                payload.toList().value(0).toMap().value(QStringLiteral("code")) == QLatin1String("STALL")) {
                stopped.release();
                release.acquire();
            }
        },
        Qt::DirectConnection);
    QCOMPARE(server.push(QStringLiteral("quot"),
                         QVariantList{QVariantMap{{QStringLiteral("market"), QStringLiteral("9")},
                                                  {QStringLiteral("code"), QStringLiteral("STALL")}}}),
             1);
    QVERIFY(stopped.tryAcquire(1, 30000));

    int dropped = 0;
    for (int i = 0; i < 5000 && dropped == 0; ++i) {
        if (server.push(QStringLiteral("quot"), filler()) == 0)
            ++dropped;
    }
    QVERIFY(dropped > 0);
    // Missed by the client: an order (its rows on "msg") and a tick that moves every held quote.
    const auto order =
        direct.call(QStringLiteral("600831"),
                    {{QStringLiteral("acctid"), 1},
                     {QStringLiteral("market"), QStringLiteral("1")},
                     {QStringLiteral("stkcode"), QStringLiteral("600036")},
                     {QStringLiteral("bsflag"), QStringLiteral("B")},
                     {QStringLiteral("orderprice"), held.downLimit > 0 ? held.downLimit : held.preClose},
                     {QStringLiteral("orderqty"), 100}});
    QCOMPARE(order->returnCode(), 0);
    const qint64 placed = order->fieldValue(0, QStringLiteral("ordersno")).toLongLong();
    double moved = held.lastPrice;
    for (int tick = 0; tick < 20 && moved == held.lastPrice; ++tick) {
        QVERIFY(server.simulateTick() > 0);
        moved = serverLast(direct, QStringLiteral("1"), QStringLiteral("600036"));
    }
    QVERIFY(moved > 0 && moved != held.lastPrice);
    release.release();
    disconnect(stall);

    // Once the client has read what was buffered, the next pushes carry numbers past the gap.
    QVERIFY(QTest::qWaitFor(
        [&]() {
            server.push(QStringLiteral("quot"), QVariantList{});
            server.push(QStringLiteral("msg"), QVariantList{});
            return feed->gapCount() >= 2;
        },
        30000));
    QTRY_VERIFY_WITH_TIMEOUT(context->quotMgr()->refreshCount() >= 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        context->getQuot('1', QStringLiteral("600036"), &held) && held.lastPrice == moved, 20000);
    QVERIFY(cacheGaps.count() >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(cacheOrders().contains(placed), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(cacheOrders(), serverOrders(direct), 20000);
}

QTEST_MAIN(tst_PushGap)
#include "tst_pushgap.moc"
