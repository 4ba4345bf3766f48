/*
 * Tests the two service singletons, VQuotMgr and VMsgMgr. cleanup calls CloseQuotServer and
 * CloseMsgServer after each test, so every test starts with no instance. Quotes are stored by
 * market and code, and each update emits onQuotUpdated. getQuots hands out heap copies only while
 * the server is started; outstandingQuots counts them until freeQuots takes them back. The message
 * test checks that delivered messages and rows come back through onMessage and onRow unchanged.
 */
#include "msg/vmsgmgr.h"
#include "quot/vquotmgr.h"

#include <QSignalSpy>
#include <QtTest>

class tst_Services : public QObject
{
    Q_OBJECT
private:
    // Builds a quote with only the market, code and last price set.
    static VQuotData quot(char market, const char* code, double price)
    {
        VQuotData q;
        q.market = market;
        q.code = QString::fromLatin1(code);
        q.lastPrice = price;
        return q;
    }

private slots:
    void cleanup()
    {
        CloseQuotServer();
        CloseMsgServer();
    }

    void quotSingleton()
    {
        // This relies on cleanup having closed any earlier instance.
        QVERIFY(!VQuotMgr::instance());
        VQuotMgr* mgr = VQuotMgr::createQuotMgr();
        // A second createQuotMgr returns the existing instance.
        QCOMPARE(VQuotMgr::createQuotMgr(), mgr);
        QCOMPARE(VQuotMgr::instance(), mgr);
        CloseQuotServer();
        QVERIFY(!VQuotMgr::instance());
    }

    void getQuot()
    {
        VQuotMgr* mgr = VQuotMgr::createQuotMgr();
        QSignalSpy updated(mgr, &VQuotMgr::onQuotUpdated);
        mgr->updateQuot(quot('1', "600000", 10.5));
        mgr->updateQuot(quot('2', "600000", 99.0)); // same code, other market
        // The same market and code replaces the first quote, so three updates leave two quotes.
        mgr->updateQuot(quot('1', "600000", 10.6));
        QCOMPARE(updated.count(), 3);
        QCOMPARE(mgr->quotCount(), 2);

        VQuotData q;
        QVERIFY(mgr->getQuot('1', QStringLiteral("600000"), &q));
        QCOMPARE(q.lastPrice, 10.6);
        QVERIFY(mgr->getQuot('2', QStringLiteral("600000"), &q));
        QCOMPARE(q.lastPrice, 99.0);
        QVERIFY(!mgr->getQuot('1', QStringLiteral("000001"), &q));
        // A null output pointer makes getQuot return false even for a known quote.
        QVERIFY(!mgr->getQuot('1', QStringLiteral("600000"), nullptr));
    }

    void getAndFreeQuots()
    {
        VQuotMgr* mgr = VQuotMgr::createQuotMgr();
        mgr->updateQuot(quot('1', "600000", 10.0));
        mgr->updateQuot(quot('2', "600000", 20.0));
        mgr->updateQuot(quot('2', "000001", 30.0));
        QMultiMap<QString, char> codes;
        codes.insert(QStringLiteral("600000"), '1');
        codes.insert(QStringLiteral("600000"), '2');
        codes.insert(QStringLiteral("000001"), '2');
        codes.insert(QStringLiteral("999999"), '1'); // no quote: left out

        QHash<QString, VQuotData*> byCode;
        // Requests before startQuotServer fail.
        QVERIFY(!mgr->getQuots(codes, &byCode)); // not started
        mgr->startQuotServer(QStringLiteral("1001"), QStringLiteral("secret"));
        QVERIFY(mgr->isStarted());

        QVERIFY(mgr->getQuots(codes, &byCode));
        // The hash is keyed by code alone: 600000 appears once, 000001 once and 999999 not at all.
        QCOMPARE(byCode.size(), 2);
        QCOMPARE(mgr->outstandingQuots(), 2); // the replaced market's copy was released
        QVERIFY(byCode.value(QStringLiteral("000001")));
        QCOMPARE(byCode.value(QStringLiteral("000001"))->lastPrice, 30.0);

        QList<VQuotData*> list;
        QVERIFY(mgr->getQuots(codes, &list));
        QCOMPARE(list.size(), 3);
        // The list keeps all three quotes found, so 2 + 3 = 5 copies are out.
        QCOMPARE(mgr->outstandingQuots(), 5);

        // The copies are the caller's: a later quote does not change them.
        mgr->updateQuot(quot('2', "000001", 31.0));
        QCOMPARE(byCode.value(QStringLiteral("000001"))->lastPrice, 30.0);

        mgr->freeQuots(QStringLiteral("test"), &byCode);
        QVERIFY(byCode.isEmpty());
        // Freeing the hash returns its 2 copies and empties it: 5 - 2 = 3 remain.
        QCOMPARE(mgr->outstandingQuots(), 3);
        mgr->freeQuots(QStringLiteral("test"), &list);
        QCOMPARE(mgr->outstandingQuots(), 0);

        mgr->stopQuotServer();
        QVERIFY(!mgr->isStarted());
        // After stopQuotServer, requests fail again.
        QVERIFY(!mgr->getQuots(codes, &list));
    }

    void tradeTimes()
    {
        VQuotMgr* mgr = VQuotMgr::createQuotMgr();
        MarketTradeTime t;
        t.market = '1';
        t.segment = '1';
        t.beginTime = 93000000;
        t.endTime = 113000000;
        // The map is stored under the key it is given and read back by that key.
        mgr->initMarketTradeTimes({{QStringLiteral("1_1"), t}});
        QCOMPARE(mgr->marketTradeTimes().value(QStringLiteral("1_1")).endTime, 113000000);
    }

    void messages()
    {
        VMsgMgr* mgr = VMsgMgr::createMsgMgr();
        QCOMPARE(VMsgMgr::createMsgMgr(), mgr);
        mgr->startMsgServer(QStringLiteral("1001"), QStringLiteral("secret"));
        QVERIFY(mgr->isStarted());
        QSignalSpy messages(mgr, &VMsgMgr::onMessage);
        QSignalSpy rows(mgr, &VMsgMgr::onRow);
        // The text, control character included, must come back through onMessage exactly as given.
        mgr->deliverMessage(QStringLiteral("DataClass\x02@stk"));
        mgr->deliverRow(QStringLiteral("@stkhold"), {{QStringLiteral("stkid"), 7}});
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("DataClass\x02@stk"));
        QCOMPARE(rows.count(), 1);
        QCOMPARE(rows.at(0).at(0).toString(), QStringLiteral("@stkhold"));
        QCOMPARE(rows.at(0).at(1).toMap().value(QStringLiteral("stkid")).toInt(), 7);
        mgr->stopMsgServer();
        QVERIFY(!mgr->isStarted());
        // CloseMsgServer removes the singleton, so instance() is null afterwards.
        CloseMsgServer();
        QVERIFY(!VMsgMgr::instance());
    }
};

QTEST_MAIN(tst_Services)
#include "tst_services.moc"
