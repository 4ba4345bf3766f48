// The cache and trading functions of vserver against a real server on loopback: answer layouts,
// the security master's full and incremental answers, account rights, orders placed and
// cancelled, the simulated market's pushes, and admin changes reaching connected clients.
#include "serverclient.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace testserver;

namespace {

// The demo password handed to the server in initTestCase; every login in these tests uses it, and
// Client::login encodes it with the user code as key before the login exchange.
const QString kPassword = QStringLiteral("Demo#2024");

// Collects the distinct values of a column as integers, sorts them ascending and joins them with
// commas, so duplicate rows and row order do not matter: acctid rows 2, 1, 2 give "1,2". An empty
// answer gives an empty string, and a value that does not convert to a number counts as 0.
QString sortedValues(const VDataset& ds, const QString& column)
{
    QSet<qint64> values;
    for (int r = 0; r < ds.recordCount(); ++r)
        values.insert(ds.fieldValue(r, column).toLongLong());
    // QSet keeps no order, so the values are sorted before joining; without this the compared
    // strings would vary between runs.
    QList<qint64> list = values.values();
    std::sort(list.begin(), list.end());
    QStringList out;
    for (qint64 v : list)
        out << QString::number(v);
    return out.join(QLatin1Char(','));
}

// The changed row carried by a cache push, taken from the payload's "row" entry; an empty map when
// the payload has none.
QVariantMap rowOf(const WirePush& p)
{
    return p.payload.toMap().value(QStringLiteral("row")).toMap();
}

// The name of the cache a push is for, such as "@order" or "@stkasset", from the payload's "cache"
// entry.
QString cacheOf(const WirePush& p)
{
    return p.payload.toMap().value(QStringLiteral("cache")).toString();
}

// The text of a push whose kind is "message", and an empty string for any other kind; adminPushes
// uses the empty result to tell cache rows from message texts.
QString textOf(const WirePush& p)
{
    const QVariantMap m = p.payload.toMap();
    return m.value(QStringLiteral("kind")) == QLatin1String("message")
               ? m.value(QStringLiteral("text")).toString()
               : QString();
}

// Best first-level bid and ask and the day's upper and lower price limits of one security; all
// four stay 0 when the quote call did not answer exactly one row.
struct Quote
{
    double bid = 0;
    double ask = 0;
    double up = 0;
    double down = 0;
};

// Asks function 602105 for one security's quote by market and code. Any answer other than one row
// leaves the zero Quote, which callers catch with checks such as q.ask > 0 before using the
// prices.
Quote quoteOf(Client& c, const QString& market, const QString& code)
{
    auto q = c.call(QStringLiteral("602105"),
                    {{QStringLiteral("market"), market}, {QStringLiteral("stkcode"), code}});
    Quote out;
    if (q->recordCount() == 1) {
        out.bid = q->fieldValue(0, QStringLiteral("buyprice1")).toDouble();
        out.ask = q->fieldValue(0, QStringLiteral("saleprice1")).toDouble();
        out.up = q->fieldValue(0, QStringLiteral("maxrisevalue")).toDouble();
        out.down = q->fieldValue(0, QStringLiteral("maxdownvalue")).toDouble();
    }
    return out;
}

} // namespace

// One server serves every test function, so state carries over: orders, cash, accounts and
// securities changed by one test are there for the tests declared after it. Each test opens its
// own client connections and push feeds against that server.
class tst_ServerCaches : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answerLayouts_data();
    void answerLayouts();
    void rights_data();
    void rights();
    void securityMaster();
    void placeRefused_data();
    void placeRefused();
    void placeAndCancel();
    void futuresOrders();
    void simulation();
    void adminPushes();
    void adminCommands_data();
    void adminCommands();

private:
    // Holds the server's data directory. Members are destroyed in reverse order, so the server
    // below goes away before this directory is removed.
    QTemporaryDir m_dir;
    // Started once in initTestCase; every Client and Feed reads its port from here.
    VServer m_server;
};

void tst_ServerCaches::initTestCase()
{
    // Without a usable temporary directory the server has no place for its data, so the whole run
    // stops here.
    QVERIFY(m_dir.isValid());
    VServerOptions o;
    o.dataDir = m_dir.filePath(QStringLiteral("data"));
    // Demo data with 300 securities and the demo password, plus the simulated market with a fixed
    // seed.
    o.initDemo = true;
    o.securities = 300;
    o.demoPassword = kPassword;
    o.simulate = true;
    o.simulateIntervalMs = 0; // ticks only when a test asks
    o.simulateSeed = 7;
    o.simulateQuotes = 40;
    // On failure the server's own error text becomes the message, so the log shows why start
    // refused.
    QVERIFY2(m_server.start(o), qPrintable(m_server.errorString()));
}

// The client caches copy answer fields by position into fields of these names and types.
void tst_ServerCaches::answerLayouts_data()
{
    // Each row is a function code and its expected answer fields as name:dataType pairs in answer
    // order, the same form answerLayouts builds with QString::arg.
    QTest::addColumn<QString>("lbm");
    QTest::addColumn<QString>("layout");
    // The whole layout is compared as one string, so a field added, dropped, renamed, moved or
    // retyped shows as a mismatch on the row's name.
    QTest::newRow("securities")
        << "600811"
        << "stkid:0,market:0,stkcode:0,stkname:0,stktype:0,trdid:0,spellid:0,stopflag:0,"
           "fixprice:3,priceunit:3,buyunit:1,saleunit:1,maxqty:1,minqty:1,convertunit:1,"
           "ticketprice:3,transfertype:0,stkstatus:0,action:0,timestamp:4";
    QTest::newRow("funds") << "600809"
                           << "fundid:1,fundname:0,status:0";
    QTest::newRow("portfolios")
        << "600810"
        << "combid:1,combname:0,combtype:0,acctid:1,defaultflag:1,action:0,timestamp:4";
    QTest::newRow("accounts")
        << "600812"
        << "acctid:1,acctname:0,parentacctid:1,accttype:0,fundaccttype:0,status:0,fundid:1,"
           "fundname:0,authflag:1,action:0,timestamp:4";
    QTest::newRow("shareholders")
        << "600830"
        << "key:0,fundid:1,acctid:1,market:0,secuid:0,seat:0,fundacct:0,ft_hedgeflag:0,"
           "fundaccttype:0,action:0,timestamp:4";
    QTest::newRow("stock assets")
        << "600813"
        << "acctid:1,totalasset:3,netasset:3,t1_avl:3,t2_avl:3,floatprofit:3,sumprofit:3,"
           "cashasset:3,stkasset:3,bondasset:3,fundasset:3,bb_buyasset:3,bb_saleasset:3,"
           "action:0,timestamp:4";
    QTest::newRow("stock holdings")
        << "600814"
        << "key:0,acctid:1,combid:1,market:0,stkcode:0,stkid:0,stktype:0,secuid:0,direction:0,stopflag:0,"
           "buycost:3,"
           "costprice:3,holdqty:3,avlqty:3,lastprice:3,buyprice1:3,saleprice1:3,maxrisevalue:3,maxdownvalue:"
           "3,"
           "closeprice:3,marketvalue:3,floatprofit:3,floatprofitrate:3,profitcostprice:3,profitcost:3,"
           "lastsurplus:3,upfsurplus:3,schemeid:1,action:0,timestamp:4";
    QTest::newRow("futures assets")
        << "600815"
        << "acctid:1,lastmargin:3,margin:3,premargin:3,closeprofit:3,floatprofit:3,"
           "dynright:3,riskdegree:3,fee:3,t1_avl:3,action:0,timestamp:4";
    QTest::newRow("orders")
        << "600817"
        << "orderkey:4,ordergroup:1,ordersno:1,ordertime:6,acctid:1,combid:1,market:2,stkcode:0,"
           "stkid:0,stktype:0,bsflag:0,hedgeflag:0,pricetype:2,orderprice:3,orderqty:3,"
           "orderamt:3,orderstatus:0,cancelqty:3,matchprice:3,matchqty:3,remark:0,action:0,"
           "timestamp:4";
    QTest::newRow("matches")
        << "600818"
        << "matchsno:1,ordersno:1,ordergroup:1,acctid:1,combid:1,market:2,stkcode:0,stkid:0,"
           "bsflag:0,matchtime:6,matchtype:0,matchprice:3,matchqty:3,matchamt:3,remark:0,"
           "action:0,timestamp:4";
    QTest::newRow("futures holdings")
        << "600819"
        << "key:0,acctid:1,combid:1,market:0,stkcode:0,stkid:0,stktype:0,secuid:0,direction:0,hedgeflag:0,"
           "stopflag:0,holdprice:3,holdqty:3,avlqty:3,tdavlqty:3,lastprice:3,margin:3,marginrate:3,"
           "floatprofit:3,"
           "floatprofitrate:3,closeprofit:3,marketvalue:3,marketvaluerate:3,convertunit:1,action:0,timestamp:"
           "4";
    QTest::newRow("traders") << "103202"
                             << "traderid:1,tradername:0,orgid:0,status:0";
}

// Logs in as 1001 and calls the function without parameters, then joins the field names and type
// numbers and compares them with the row's layout. The answer must also hold at least one row.
void tst_ServerCaches::answerLayouts()
{
    QFETCH(QString, lbm);
    QFETCH(QString, layout);
    Client c(m_server.port());
    QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0);
    auto ds = c.call(lbm);
    QCOMPARE(ds->returnCode(), 0);
    QStringList fields;
    // dataType is formatted as a number after the colon, e.g. a field "acctid" of type 1 becomes
    // "acctid:1".
    for (const VField& f : ds->fields())
        fields << QStringLiteral("%1:%2").arg(f.name()).arg(f.dataType());
    QCOMPARE(fields.join(QLatin1Char(',')), layout);
    QVERIFY(ds->recordCount() > 0);
}

// Each row gives a user, a function, an optional acctids filter, the column to collect and the
// expected sorted distinct values. With exact false the values only need to be a non-empty subset
// of the expected list, for answers such as orders and matches whose rows depend on what earlier
// tests and ticks did.
void tst_ServerCaches::rights_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("lbm");
    QTest::addColumn<QString>("acctids");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("exact"); // else: a non-empty subset
    // Without acctids, user 1001 sees accounts 1, 2 and 4 and user 1002 sees 3 and 5; the filtered
    // rows below are checked against these sets.
    QTest::newRow("1001 accounts") << "1001"
                                   << "600812"
                                   << ""
                                   << "acctid"
                                   << "1,2,4" << true;
    QTest::newRow("1002 accounts") << "1002"
                                   << "600812"
                                   << ""
                                   << "acctid"
                                   << "3,5" << true;
    // A foreign account named together with an own one is dropped silently: asking for "3,1" as
    // 1001 returns only 1.
    QTest::newRow("1001 names a foreign account") << "1001"
                                                  << "600812"
                                                  << "3,1"
                                                  << "acctid"
                                                  << "1" << true;
    // Naming only foreign accounts gives return code 0 and no rows, not an error; sortedValues
    // then yields the empty expected string.
    QTest::newRow("1002 names only foreign ones") << "1002"
                                                  << "600812"
                                                  << "1,2"
                                                  << "acctid"
                                                  << "" << true;
    QTest::newRow("1001 funds") << "1001"
                                << "600809"
                                << ""
                                << "fundid"
                                << "10010001,10010002,10010003" << true;
    QTest::newRow("1002 portfolios") << "1002"
                                     << "600810"
                                     << ""
                                     << "acctid"
                                     << "3,5" << true;
    QTest::newRow("1001 shareholders") << "1001"
                                       << "600830"
                                       << ""
                                       << "acctid"
                                       << "1,4" << true;
    QTest::newRow("1001 stock assets") << "1001"
                                       << "600813"
                                       << ""
                                       << "acctid"
                                       << "1,2" << true;
    QTest::newRow("1002 stock assets by acctids") << "1002"
                                                  << "600813"
                                                  << "3,1"
                                                  << "acctid"
                                                  << "3" << true;
    QTest::newRow("1002 holdings") << "1002"
                                   << "600814"
                                   << ""
                                   << "acctid"
                                   << "3" << true;
    QTest::newRow("1001 futures holdings") << "1001"
                                           << "600819"
                                           << ""
                                           << "acctid"
                                           << "4" << true;
    QTest::newRow("1002 futures assets") << "1002"
                                         << "600815"
                                         << ""
                                         << "acctid"
                                         << "5" << true;
    QTest::newRow("1001 orders") << "1001"
                                 << "600817"
                                 << ""
                                 << "acctid"
                                 << "1,2" << false;
    QTest::newRow("1002 matches") << "1002"
                                  << "600818"
                                  << ""
                                  << "acctid"
                                  << "3" << false;
    // Traders are compared by traderid, and each user sees their own id among them.
    QTest::newRow("1001 traders") << "1001"
                                  << "103202"
                                  << ""
                                  << "traderid"
                                  << "1001,1003,1004" << true;
    QTest::newRow("1002 traders") << "1002"
                                  << "103202"
                                  << ""
                                  << "traderid"
                                  << "1002,1005,1006" << true;
}

// Logs in as the row's user and sends acctids only when the row has one, so an empty column means
// no filter rather than an empty filter.
void tst_ServerCaches::rights()
{
    QFETCH(QString, user);
    QFETCH(QString, lbm);
    QFETCH(QString, acctids);
    QFETCH(QString, column);
    QFETCH(QString, expected);
    QFETCH(bool, exact);
    Client c(m_server.port());
    QCOMPARE(c.login(user, kPassword), 0);
    Params params;
    if (!acctids.isEmpty())
        params.append({QStringLiteral("acctids"), acctids});
    auto ds = c.call(lbm, params);
    QCOMPARE(ds->returnCode(), 0);
    const QString got = sortedValues(*ds, column);
    // Subset case: the got list must not be empty and each of its values must appear in the
    // expected list, e.g. "1" against "1,2" passes while "3" fails with the whole got list as
    // message.
    if (exact) {
        QCOMPARE(got, expected);
    } else {
        QVERIFY(!got.isEmpty());
        const QStringList allowed = expected.split(QLatin1Char(','));
        for (const QString& v : got.split(QLatin1Char(',')))
            QVERIFY2(allowed.contains(v), qPrintable(got));
    }
}

// Full answer in key order without deletions; incremental answer with exactly the rows changed
// since, deleted ones marked "D", and nothing for a security both made and deleted since.
void tst_ServerCaches::securityMaster()
{
    Client c(m_server.port());
    QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0);
    // Timestamp 0 asks for the full answer of the security master.
    const auto full = c.call(QStringLiteral("600811"), {{QStringLiteral("timestamp"), qlonglong(0)}});
    QCOMPARE(full->returnCode(), 0);
    const QVector<QVariantMap> before = rows(*full);
    QVERIFY(before.size() > 10);
    // newest becomes the highest timestamp in the full answer; the incremental call below asks for
    // changes after it.
    qlonglong newest = 0;
    for (int i = 0; i < before.size(); ++i) {
        QVERIFY(before.at(i).value(QStringLiteral("action")).toString().isEmpty());
        newest = qMax(newest, before.at(i).value(QStringLiteral("timestamp")).toLongLong());
        // Each stkid, compared as a string, must be greater than the one before, which checks the
        // key order of the full answer.
        if (i > 0)
            QVERIFY(before.at(i - 1).value(QStringLiteral("stkid")).toString() <
                    before.at(i).value(QStringLiteral("stkid")).toString());
    }
    // Rows 3 and 4 of the sorted answer are picked to be renamed and deleted; the check that more
    // than 10 rows came back makes sure both exist.
    const QVariantMap renamed = before.at(3);
    const QVariantMap deleted = before.at(4);
    // market and stkcode joined by "|" identify a security across answers, e.g. market 1 and code
    // 688901 give "1|688901"; this works for the new security, whose stkid the test does not know.
    const auto key = [](const QVariantMap& r) -> QString {
        return r.value(QStringLiteral("market")).toString() + QLatin1Char('|') +
               r.value(QStringLiteral("stkcode")).toString();
    };

    QString error;
    // A code not in the master, with a name and a close price: it must come back as a plain added
    // row.
    QVERIFY2(m_server.upsertSecurity({{QStringLiteral("market"), QStringLiteral("1")},
                                      {QStringLiteral("stkcode"), QStringLiteral("688901")},
                                      {QStringLiteral("stkname"), QStringLiteral("测试新股")},
                                      {QStringLiteral("closeprice"), 25.0}},
                                     &error),
             qPrintable(error));
    // Only the name is given for an existing security, so this is an update of row 3.
    QVERIFY2(m_server.upsertSecurity({{QStringLiteral("market"), renamed.value(QStringLiteral("market"))},
                                      {QStringLiteral("stkcode"), renamed.value(QStringLiteral("stkcode"))},
                                      {QStringLiteral("stkname"), QStringLiteral("改名证券")}},
                                     &error),
             qPrintable(error));
    QVERIFY2(m_server.deleteSecurity(deleted.value(QStringLiteral("market")).toString(),
                                     deleted.value(QStringLiteral("stkcode")).toString(), &error),
             qPrintable(error));
    // This security is made and deleted between the two answers; the second delete must fail
    // because it is already gone, and the incremental answer must not mention it at all.
    QVERIFY(m_server.upsertSecurity({{QStringLiteral("market"), QStringLiteral("0")},
                                     {QStringLiteral("stkcode"), QStringLiteral("300999")},
                                     {QStringLiteral("stkname"), QStringLiteral("昙花一现")}},
                                    &error));
    QVERIFY(m_server.deleteSecurity(QStringLiteral("0"), QStringLiteral("300999"), &error));
    QVERIFY(!m_server.deleteSecurity(QStringLiteral("0"), QStringLiteral("300999"), &error));

    // Asks only for changes with a timestamp after newest.
    const auto inc = c.call(QStringLiteral("600811"), {{QStringLiteral("timestamp"), newest}});
    QCOMPARE(inc->returnCode(), 0);
    QHash<QString, QVariantMap> changed;
    for (const QVariantMap& r : rows(*inc)) {
        // Every row of the incremental answer must be newer than newest.
        QVERIFY(r.value(QStringLiteral("timestamp")).toLongLong() > newest);
        changed.insert(key(r), r);
    }
    // Exactly three changes are expected: the new, the renamed and the deleted security, with
    // nothing for 0|300999.
    QCOMPARE(changed.size(), 3);
    QCOMPARE(changed.value(QStringLiteral("1|688901")).value(QStringLiteral("stkname")).toString(),
             QStringLiteral("测试新股"));
    QCOMPARE(changed.value(QStringLiteral("1|688901")).value(QStringLiteral("action")).toString(), QString());
    QCOMPARE(changed.value(key(renamed)).value(QStringLiteral("stkname")).toString(),
             QStringLiteral("改名证券"));
    QCOMPARE(changed.value(key(renamed)).value(QStringLiteral("action")).toString(), QString());
    QCOMPARE(changed.value(key(deleted)).value(QStringLiteral("action")).toString(), QStringLiteral("D"));
    // The deletion row carries the same stkid as the row it removes from a client's copy.
    QCOMPARE(changed.value(key(deleted)).value(QStringLiteral("stkid")),
             deleted.value(QStringLiteral("stkid")));

    // Without a timestamp parameter the answer is checked as a full one: no deletion marks, the
    // new security present, the deleted ones absent.
    const auto again = c.call(QStringLiteral("600811"));
    QCOMPARE(again->returnCode(), 0);
    QSet<QString> now;
    for (const QVariantMap& r : rows(*again)) {
        QVERIFY(r.value(QStringLiteral("action")).toString().isEmpty());
        now.insert(key(r));
    }
    // One added and one removed security leave the count equal to the first full answer.
    QCOMPARE(now.size(), before.size());
    QVERIFY(now.contains(QStringLiteral("1|688901")));
    QVERIFY(!now.contains(key(deleted)));
    QVERIFY(!now.contains(QStringLiteral("0|300999")));

    // newest2 is the newest change seen; asking from 100 past it must return no rows.
    qlonglong newest2 = 0;
    for (const QVariantMap& r : qAsConst(changed))
        newest2 = qMax(newest2, r.value(QStringLiteral("timestamp")).toLongLong());
    const auto none = c.call(QStringLiteral("600811"), {{QStringLiteral("timestamp"), newest2 + 100}});
    QCOMPARE(none->recordCount(), 0);
}

void tst_ServerCaches::placeRefused_data()
{
    // Every row is tried as user 1002, whose own account is 3; account 1 belongs to 1001. The
    // price column names how placeRefused derives the price from the quote.
    QTest::addColumn<int>("acctid");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("price"); // ask, bid, beyond (the limit-up and a tick), offtick
    QTest::addColumn<double>("qty");
    QTest::addColumn<int>("answer");
    // Expected answer codes are compared as numbers; only the foreign account row has a code of
    // its own.
    QTest::newRow("another user's account") << 1 << "600519"
                                            << "B"
                                            << "ask" << 100.0 << 1104;
    QTest::newRow("beyond limit-up") << 3 << "600519"
                                     << "B"
                                     << "beyond" << 100.0 << 1301;
    QTest::newRow("between ticks") << 3 << "600519"
                                   << "B"
                                   << "offtick" << 100.0 << 1301;
    QTest::newRow("odd lot bought") << 3 << "600519"
                                    << "B"
                                    << "ask" << 150.0 << 1301;
    QTest::newRow("negative quantity") << 3 << "600519"
                                       << "B"
                                       << "ask" << -100.0 << 1301;
    QTest::newRow("more than the cash") << 3 << "600519"
                                        << "B"
                                        << "ask" << 100000000.0 << 1301;
    // A sale of 1000000 shares of 601318 on account 3, a quantity larger than account 3's holding.
    QTest::newRow("more than held") << 3 << "601318"
                                    << "S"
                                    << "bid" << 1000000.0 << 1301;
    QTest::newRow("not held") << 3 << "000002"
                              << "S"
                              << "bid" << 100.0 << 1301;
    QTest::newRow("no such security") << 3 << "999998"
                                      << "B"
                                      << "ask" << 100.0 << 1301;
}

// A refused order answers its code and leaves orders and cash as they were.
void tst_ServerCaches::placeRefused()
{
    // Each refusal must leave account 3's order list and cash unchanged, read before and after the
    // attempt.
    QFETCH(int, acctid);
    QFETCH(QString, code);
    QFETCH(QString, side);
    QFETCH(QString, price);
    QFETCH(double, qty);
    QFETCH(int, answer);
    Client c(m_server.port());
    QCOMPARE(c.login(QStringLiteral("1002"), kPassword), 0);
    // Codes starting with 6 go to market "1", all others to "0": 600519 gives "1", 000002 and
    // 999998 give "0".
    const QString market = code.startsWith(QLatin1Char('6')) ? QStringLiteral("1") : QStringLiteral("0");
    const Quote q = quoteOf(c, market, code);
    // The bid is taken for "bid" and the ask otherwise; "beyond" then becomes the upper limit plus
    // 0.01 and "offtick" the ask plus 0.005, e.g. an ask of 1800.00 gives 1800.005.
    double p = price == QLatin1String("bid") ? q.bid : q.ask;
    if (price == QLatin1String("beyond"))
        p = q.up + 0.01;
    else if (price == QLatin1String("offtick"))
        p = q.ask + 0.005;
    // An unknown code has no quote, so its price would be 0; a fixed 10.0 keeps the price from
    // being the reason for the refusal.
    if (code == QLatin1String("999998"))
        p = 10.0;
    const int ordersBefore = c.call(QStringLiteral("600817"))->recordCount();
    // fieldValue(0, 3) reads the fourth field of the stock assets answer by position, which per
    // answerLayouts is t1_avl.
    const double cashBefore =
        c.call(QStringLiteral("600813"), {{QStringLiteral("acctids"), QStringLiteral("3")}})
            ->fieldValue(0, 3)
            .toDouble();

    auto ds = c.call(QStringLiteral("600831"), {{QStringLiteral("acctid"), acctid},
                                                {QStringLiteral("market"), market},
                                                {QStringLiteral("stkcode"), code},
                                                {QStringLiteral("bsflag"), side},
                                                {QStringLiteral("orderprice"), p},
                                                {QStringLiteral("orderqty"), qty}});
    // Besides its code, each refusal must carry a non-empty message.
    QCOMPARE(ds->returnCode(), answer);
    QVERIFY(!ds->returnMsg().isEmpty());
    QCOMPARE(c.call(QStringLiteral("600817"))->recordCount(), ordersBefore);
    QCOMPARE(c.call(QStringLiteral("600813"), {{QStringLiteral("acctids"), QStringLiteral("3")}})
                 ->fieldValue(0, 3)
                 .toDouble(),
             cashBefore);
}

// Placing freezes cash, cancelling releases it, a tick fills a marketable order; each step is
// pushed to the account's user only, in the order it happened.
void tst_ServerCaches::placeAndCancel()
{
    Client c(m_server.port());
    QCOMPARE(c.login(QStringLiteral("1002"), kPassword), 0);
    // A client and feed of user 1001 check that pushes and cancellations stay with the owner of
    // account 3.
    Client other(m_server.port());
    QCOMPARE(other.login(QStringLiteral("1001"), kPassword), 0);
    Feed feed;
    QVERIFY(feed.subscribe(m_server.port(), c.globals, {vwire::channelMessages()}));
    Feed otherFeed;
    QVERIFY(otherFeed.subscribe(m_server.port(), other.globals, {vwire::channelMessages()}));

    const Quote q = quoteOf(c, QStringLiteral("1"), QStringLiteral("600519"));
    // Both prices are used to place orders, so a missing quote stops the test here.
    QVERIFY(q.ask > 0 && q.down > 0);
    // Places a buy of 100 shares of 600519 on account 3 and returns the new order number, or the
    // negated answer code when refused, so a check of > 0 separates both: code 1301 comes back as
    // -1301.
    const auto place = [&](double price) {
        auto ds = c.call(QStringLiteral("600831"), {{QStringLiteral("acctid"), 3},
                                                    {QStringLiteral("market"), QStringLiteral("1")},
                                                    {QStringLiteral("stkcode"), QStringLiteral("600519")},
                                                    {QStringLiteral("bsflag"), QStringLiteral("B")},
                                                    {QStringLiteral("orderprice"), price},
                                                    {QStringLiteral("orderqty"), 100.0}});
        return ds->returnCode() == 0 ? ds->fieldValue(0, QStringLiteral("ordersno")).toInt()
                                     : -ds->returnCode();
    };
    // At the ask the order can fill and does so on the next tick; at the lower limit it waits and
    // is the one cancelled.
    const int filled = place(q.ask);
    QVERIFY(filled > 0);
    const int cancelled = place(q.down);
    QVERIFY(cancelled > 0);
    const auto cancel = [](Client& who, int sno) {
        return who.call(QStringLiteral("600832"), {{QStringLiteral("ordersno"), sno}})->returnCode();
    };
    QCOMPARE(cancel(other, cancelled), 1302); // not 1001's order: answered as if there were none
    QCOMPARE(cancel(c, cancelled), 0);
    // A second cancel of the same order gets the same answer as cancelling another user's order.
    QCOMPARE(cancel(c, cancelled), 1302);

    // Each push becomes "cache Source ordersno status+matchtype matchqty avlbalchg", with fields a
    // row lacks read as 0 or empty; that is why the stock asset lines read "2 0  0" with two
    // spaces.
    QStringList got;
    for (const WirePush& p : feed.drain(m_server)) {
        const QVariantMap r = rowOf(p);
        got << QStringLiteral("%1 %2 %3 %4 %5 %6")
                   .arg(cacheOf(p))
                   .arg(r.value(QStringLiteral("Source")).toInt())
                   .arg(r.value(QStringLiteral("ordersno")).toInt())
                   .arg(r.value(QStringLiteral("orderstatus")).toString() +
                        r.value(QStringLiteral("matchtype")).toString())
                   .arg(r.value(QStringLiteral("matchqty")).toDouble())
                   .arg(r.value(QStringLiteral("avlbalchg")).toDouble(), 0, 'f', 2);
    }
    const auto cash = [](double v) -> QString { return QString::number(v, 'f', 2); };
    // Each placement is an order row followed by a cash change of minus price times 100; the
    // cancel follows as a match row of 100 for the cancelled order, that order's new status and
    // the cash given back. E.g. a lower limit of 1500.00 gives "-150000.00" then "150000.00".
    QCOMPARE(got, QStringList({QStringLiteral("@order 1 %1 2 0 0.00").arg(filled),
                               QStringLiteral("@stkasset 2 0  0 %1").arg(cash(-q.ask * 100)),
                               QStringLiteral("@order 1 %1 2 0 0.00").arg(cancelled),
                               QStringLiteral("@stkasset 2 0  0 %1").arg(cash(-q.down * 100)),
                               QStringLiteral("@match 1 %1 2 100 0.00").arg(cancelled),
                               QStringLiteral("@order 3 %1 6 0 0.00").arg(cancelled),
                               QStringLiteral("@stkasset 2 0  0 %1").arg(cash(q.down * 100))}));
    // User 1001's feed, drained with its own marker, must have received none of these pushes.
    QVERIFY(otherFeed.drain(m_server).isEmpty());

    // One tick fills the order placed at the ask; only pushes for that order and for the 600519
    // holding are kept, since the demo market's other orders also move on a tick.
    m_server.simulateTick();
    QStringList fill;
    for (const WirePush& p : feed.drain(m_server)) {
        const QVariantMap r = rowOf(p);
        if (r.value(QStringLiteral("ordersno")).toInt() == filled)
            fill << QStringLiteral("%1 %2%3 %4 %5")
                        .arg(cacheOf(p), r.value(QStringLiteral("matchtype")).toString(),
                             r.value(QStringLiteral("orderstatus")).toString())
                        .arg(r.value(QStringLiteral("matchqty")).toDouble())
                        .arg(r.value(QStringLiteral("matchprice")).toDouble());
        else if (cacheOf(p) == QLatin1String("@stkhold") &&
                 r.value(QStringLiteral("stkcode")) == QLatin1String("600519"))
            fill << QStringLiteral("@stkhold %1 %2")
                        .arg(r.value(QStringLiteral("holdqtychg")).toDouble())
                        .arg(r.value(QStringLiteral("costchg")).toDouble(), 0, 'f', 2);
    }
    // Expected in order: a match of 100 at the ask, the order's new status, and the holding grown
    // by 100 with a cost change of the ask times 100.
    QCOMPARE(fill, QStringList({QStringLiteral("@match 0 100 %1").arg(q.ask), QStringLiteral("@order 8 0 0"),
                                QStringLiteral("@stkhold 100 %1").arg(cash(q.ask * 100))}));
    // The order query by number must agree with the pushed status and filled quantity.
    auto order = c.call(QStringLiteral("600817"), {{QStringLiteral("ordersno"), filled}});
    QCOMPARE(order->recordCount(), 1);
    QCOMPARE(order->fieldValue(0, QStringLiteral("orderstatus")).toString(), QStringLiteral("8"));
    QCOMPARE(order->fieldValue(0, QStringLiteral("matchqty")).toDouble(), 100.0);
}

// A futures order opens or closes a position: margin is frozen while an opening order waits and
// comes back when it is cancelled; fills move the position, and a close books its profit.
void tst_ServerCaches::futuresOrders()
{
    Client c(m_server.port());
    QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0);
    // Account 4 holds futures per rights_data; the first long position, direction "B", is the one
    // traded below.
    auto holds = c.call(QStringLiteral("600819"), {{QStringLiteral("acctids"), QStringLiteral("4")}});
    int row = -1;
    for (int r = 0; r < holds->recordCount() && row < 0; ++r) {
        if (holds->fieldValue(r, QStringLiteral("direction")).toString() == QLatin1String("B"))
            row = r;
    }
    QVERIFY(row >= 0);
    const QString stkid = holds->fieldValue(row, QStringLiteral("stkid")).toString();
    const QString code = holds->fieldValue(row, QStringLiteral("stkcode")).toString();
    // held is the starting quantity; the position checks below compare against it.
    const double held = holds->fieldValue(row, QStringLiteral("holdqty")).toDouble();
    const Quote q = quoteOf(c, holds->fieldValue(row, QStringLiteral("market")).toString(), code);
    QVERIFY(q.ask > 0 && q.bid > 0 && q.down > 0);
    // Function 600834 gives the contract's multiplier and margin rate, the factors of the margin
    // frozen for an opening order.
    auto info = c.call(QStringLiteral("600834"), {{QStringLiteral("stkid"), stkid}});
    QCOMPARE(info->recordCount(), 1);
    const int multiplier = info->fieldValue(0, QStringLiteral("convertunit")).toInt();
    const double rate = info->fieldValue(0, QStringLiteral("marginrate")).toDouble();
    QVERIFY(multiplier > 1 && rate > 0);

    // Places a futures order on the chosen contract and returns its number, or the negated answer
    // code when refused; the refusal text is written to message when a pointer is given.
    const auto place = [&](int acct, const QString& direction, const QString& offset, double price,
                           double qty, QString* message = nullptr) {
        auto ds = c.call(QStringLiteral("600833"), {{QStringLiteral("acctid"), acct},
                                                    {QStringLiteral("stkid"), stkid},
                                                    {QStringLiteral("direction"), direction},
                                                    {QStringLiteral("offsetflag"), offset},
                                                    {QStringLiteral("orderprice"), price},
                                                    {QStringLiteral("orderqty"), qty}});
        if (message)
            *message = ds->returnMsg();
        return ds->returnCode() == 0 ? ds->fieldValue(0, QStringLiteral("ordersno")).toInt()
                                     : -ds->returnCode();
    };
    // The frozen margin of account 4, or -1.0 when the answer does not hold exactly one row.
    const auto premargin = [&] {
        auto a = c.call(QStringLiteral("600815"), {{QStringLiteral("acctids"), QStringLiteral("4")}});
        return a->recordCount() == 1 ? a->fieldValue(0, QStringLiteral("premargin")).toDouble() : -1.0;
    };
    // A field of account 4's long position in this contract, or -1.0 when there is no long row,
    // which any compare against held fails.
    const auto position = [&](const char* field) {
        auto h = c.call(QStringLiteral("600819"),
                        {{QStringLiteral("acctids"), QStringLiteral("4")}, {QStringLiteral("stkid"), stkid}});
        for (int r = 0; r < h->recordCount(); ++r) {
            if (h->fieldValue(r, QStringLiteral("direction")).toString() == QLatin1String("B"))
                return h->fieldValue(r, QLatin1String(field)).toDouble();
        }
        return -1.0;
    };

    // Each case changes one thing from an opening order at the lower limit: a close of one more
    // than held, an open of 500, account 1, offset flag "2" and direction "X"; each must be
    // refused with the listed text.
    const struct
    {
        int acct;
        const char* direction;
        const char* offset;
        double qty;
        const char* message;
    } refused[] = {{4, "B", "1", held + 1, "可平仓数量不足"},
                   {4, "B", "0", 500, "可用资金不足"},
                   {1, "B", "0", 1, "账户[1]不是期货账户"},
                   {4, "B", "2", 1, "开平标志无效"},
                   {4, "X", "0", 1, "多空方向无效"}};
    for (const auto& r : refused) {
        QString message;
        QVERIFY(place(r.acct, QLatin1String(r.direction), QLatin1String(r.offset), q.down, r.qty, &message) <
                0);
        QCOMPARE(message, QString::fromUtf8(r.message));
    }

    // Waiting at the limit-down price: its margin is frozen until it is cancelled.
    const double before = premargin();
    // Two lots opened at the lower limit wait, so the frozen margin grows by price times quantity
    // times multiplier times rate, e.g. 3000 × 2 × 10 × 0.1 = 6000.
    const int waiting = place(4, QStringLiteral("B"), QStringLiteral("0"), q.down, 2);
    QVERIFY(waiting > 0);
    QCOMPARE(premargin(), before + q.down * 2 * multiplier * rate);
    // Cancelling the waiting order must give its frozen margin back in full.
    QCOMPARE(c.call(QStringLiteral("600832"), {{QStringLiteral("ordersno"), waiting}})->returnCode(), 0);
    QCOMPARE(premargin(), before);

    // Bought at the ask, then sold back at the bid: the position grows and shrinks again.
    QVERIFY(place(4, QStringLiteral("B"), QStringLiteral("0"), q.ask, 1) > 0);
    // After the fill the position is one lot larger and no margin stays frozen for the filled
    // order.
    m_server.simulateTick();
    QCOMPARE(position("holdqty"), held + 1);
    QCOMPARE(premargin(), before);
    // Booked profit before the close, compared after it.
    const double closed = position("closeprofit");
    // Prices may have moved with the tick, so a fresh bid is taken for the closing sale.
    const Quote now = quoteOf(c, holds->fieldValue(row, QStringLiteral("market")).toString(), code);
    // Offset flag "1" closes one lot of the long position.
    QVERIFY(place(4, QStringLiteral("B"), QStringLiteral("1"), now.bid, 1) > 0);
    // Placing the close takes the lot out of the available quantity at once, before any fill.
    QCOMPARE(position("avlqty"), held);
    m_server.simulateTick();
    // The tick fills the close, bringing the holding back to where it started.
    QCOMPARE(position("holdqty"), held);
    QVERIFY(position("closeprofit") != closed);
}

// Ticks of the simulated market: the pushed rows, applied to a first answer, give the answers
// after the ticks; fills, cancellations, order quantities and holdings agree with each other.
void tst_ServerCaches::simulation()
{
    Client c(m_server.port());
    QCOMPARE(c.login(QStringLiteral("1001"), kPassword), 0);
    Feed feed;
    // Subscribes to messages and quotes, so cache rows and quote pushes arrive on one ordered
    // feed.
    QVERIFY(feed.subscribe(m_server.port(), c.globals, {vwire::channelMessages(), vwire::channelQuotes()}));
    // The first drain holds what came after subscribing and before the marker.
    const QVector<WirePush> snapshot = feed.drain(m_server);
    QCOMPARE(snapshot.size(), 1); // the quotes of 1001's holdings and open orders
    QVERIFY(snapshot.first().payload.toList().size() > 5);

    // Starting holdings, available quantities and cash per account, to which the pushed changes
    // are added; after the ticks these sums must equal the answers.
    QHash<QString, double> hold;
    QHash<QString, double> avail;
    for (const QVariantMap& r : rows(*c.call(QStringLiteral("600814")))) {
        hold.insert(r.value(QStringLiteral("key")).toString(), r.value(QStringLiteral("holdqty")).toDouble());
        avail.insert(r.value(QStringLiteral("key")).toString(), r.value(QStringLiteral("avlqty")).toDouble());
    }
    QHash<int, double> cash;
    for (const QVariantMap& r : rows(*c.call(QStringLiteral("600813"))))
        cash.insert(r.value(QStringLiteral("acctid")).toInt(), r.value(QStringLiteral("t1_avl")).toDouble());
    // Order and match numbers known before the ticks, so the new ones can be told apart at the
    // end.
    QSet<int> ordersBefore;
    for (const QVariantMap& r : rows(*c.call(QStringLiteral("600817"))))
        ordersBefore.insert(r.value(QStringLiteral("ordersno")).toInt());
    QSet<int> matchesBefore;
    for (const QVariantMap& r : rows(*c.call(QStringLiteral("600818"))))
        matchesBefore.insert(r.value(QStringLiteral("matchsno")).toInt());

    QSet<int> newOrders;
    QSet<int> newMatches;
    QHash<int, QString> lastStatus;
    // Per acctid|stkid, the sum of pushed holding changes and of signed filled quantities; both
    // must agree at the end.
    QHash<QString, double> holdChange; // acct|stkid
    QHash<QString, double> filledQty;  // acct|stkid, sells negative
    int fills = 0;
    int cancels = 0;
    int ticks = 0;
    // Ticks at least 5 times and until 3 new orders, 3 fills and 1 cancellation were seen, at most
    // 300 times; the check after the loop reports the counts if the limit was reached.
    while (ticks < 300 && (ticks < 5 || newOrders.size() < 3 || fills < 3 || cancels < 1)) {
        // Each tick must report a positive count.
        QVERIFY(m_server.simulateTick() > 0);
        ++ticks;
        for (const WirePush& p : feed.drain(m_server)) {
            // Quote pushes only check that each last price lies within its day's limits, with 1e-9
            // of slack for rounding, and are then skipped.
            if (p.channel == vwire::channelQuotes()) {
                for (const QVariant& v : p.payload.toList()) {
                    const QVariantMap m = v.toMap();
                    const double last = m.value(QStringLiteral("last")).toDouble();
                    QVERIFY(last >= m.value(QStringLiteral("downlimit")).toDouble() - 1e-9);
                    QVERIFY(last <= m.value(QStringLiteral("uplimit")).toDouble() + 1e-9);
                }
                continue;
            }
            const QVariantMap r = rowOf(p);
            const QString cache = cacheOf(p);
            // Each cache row must name its own cache in DataClass and belong to account 1, 2 or 4,
            // the accounts of user 1001.
            QCOMPARE(r.value(QStringLiteral("DataClass")).toString(), cache);
            QVERIFY2(QList<int>({1, 2, 4}).contains(r.value(QStringLiteral("acctid")).toInt()),
                     qPrintable(cache));
            // Position key acctid|stkid, e.g. account 2 gives "2|" followed by the row's stkid.
            const QString at = QStringLiteral("%1|%2")
                                   .arg(r.value(QStringLiteral("acctid")).toInt())
                                   .arg(r.value(QStringLiteral("stkid")).toString());
            const int source = r.value(QStringLiteral("Source")).toInt();
            // An order row with Source 1 is counted as a new order and one with Source 3 as a
            // change of a known one; for both, the last status seen per order is kept for
            // comparison with the final answer.
            if (cache == QLatin1String("@order") && source == 1) {
                newOrders.insert(r.value(QStringLiteral("ordersno")).toInt());
                lastStatus.insert(r.value(QStringLiteral("ordersno")).toInt(),
                                  r.value(QStringLiteral("orderstatus")).toString());
            } else if (cache == QLatin1String("@order") && source == 3) {
                lastStatus.insert(r.value(QStringLiteral("ordersno")).toInt(),
                                  r.value(QStringLiteral("orderstatus")).toString());
            } else if (cache == QLatin1String("@match")) {
                newMatches.insert(r.value(QStringLiteral("matchsno")).toInt());
                // Matchtype "0" counts as a fill signed by side, so a buy of 200 adds 200 and a
                // sale of 200 subtracts 200; any other matchtype counts as a cancellation.
                if (r.value(QStringLiteral("matchtype")) == QLatin1String("0")) {
                    ++fills;
                    const double qty = r.value(QStringLiteral("matchqty")).toDouble();
                    filledQty[at] += r.value(QStringLiteral("bsflag")) == QLatin1String("B") ? qty : -qty;
                } else {
                    ++cancels;
                }
            } else if (cache == QLatin1String("@stkhold")) {
                // Holding rows must carry updateflag 0; their changes are added under DataKey,
                // which must be the same key as the holdings answer's key field for the final
                // compare to hold.
                QCOMPARE(r.value(QStringLiteral("updateflag")).toInt(), 0);
                hold[r.value(QStringLiteral("DataKey")).toString()] +=
                    r.value(QStringLiteral("holdqtychg")).toDouble();
                avail[r.value(QStringLiteral("DataKey")).toString()] +=
                    r.value(QStringLiteral("avlqtychg")).toDouble();
                holdChange[at] += r.value(QStringLiteral("holdqtychg")).toDouble();
            } else if (cache == QLatin1String("@stkasset")) {
                cash[r.value(QStringLiteral("acctid")).toInt()] +=
                    r.value(QStringLiteral("avlbalchg")).toDouble();
            } else {
                // A row of any other cache fails the test with the cache's name.
                QFAIL(qPrintable(cache));
            }
        }
    }
    QVERIFY2(newOrders.size() >= 3 && fills >= 3 && cancels >= 1,
             qPrintable(QStringLiteral("%1 ticks: %2 orders, %3 fills, %4 cancellations")
                            .arg(ticks)
                            .arg(newOrders.size())
                            .arg(fills)
                            .arg(cancels)));

    // Holdings and cash moved exactly by the pushed changes; holdings by the fills.
    for (const QVariantMap& r : rows(*c.call(QStringLiteral("600814")))) {
        const QString key = r.value(QStringLiteral("key")).toString();
        // Sums of double changes are compared within 1e-6; quantities must also never end below
        // zero.
        QVERIFY2(std::fabs(r.value(QStringLiteral("holdqty")).toDouble() - hold.value(key)) < 1e-6,
                 qPrintable(key));
        QVERIFY2(std::fabs(r.value(QStringLiteral("avlqty")).toDouble() - avail.value(key)) < 1e-6,
                 qPrintable(key));
        QVERIFY(r.value(QStringLiteral("holdqty")).toDouble() >= 0);
        QVERIFY(r.value(QStringLiteral("avlqty")).toDouble() >= 0);
    }
    for (const QVariantMap& r : rows(*c.call(QStringLiteral("600813")))) {
        const int acct = r.value(QStringLiteral("acctid")).toInt();
        // Cash sums are compared within 0.005, each account against its start plus every pushed
        // change.
        QVERIFY2(std::fabs(r.value(QStringLiteral("t1_avl")).toDouble() - cash.value(acct)) < 0.005,
                 qPrintable(QString::number(acct)));
    }
    // Positions seen in either fills or holding changes, so a holding change without a fill, or a
    // fill without one, fails; a missing value counts as 0.
    QSet<QString> positions(filledQty.keyBegin(), filledQty.keyEnd());
    positions.unite(QSet<QString>(holdChange.keyBegin(), holdChange.keyEnd()));
    for (const QString& at : qAsConst(positions))
        QVERIFY2(std::fabs(holdChange.value(at) - filledQty.value(at)) < 1e-6, qPrintable(at));

    // Every new order and match was pushed; order sums agree with the matches.
    QHash<int, double> matched;
    QHash<int, double> cancelledQty;
    QSet<int> matchesAfter;
    // Sums matchqty per order from the match answer, into matched for matchtype "0" and into
    // cancelledQty for any other.
    for (const QVariantMap& r : rows(*c.call(QStringLiteral("600818")))) {
        matchesAfter.insert(r.value(QStringLiteral("matchsno")).toInt());
        const int sno = r.value(QStringLiteral("ordersno")).toInt();
        (r.value(QStringLiteral("matchtype")) == QLatin1String("0") ? matched : cancelledQty)[sno] +=
            r.value(QStringLiteral("matchqty")).toDouble();
    }
    // The matches new since the start must be exactly those pushed during the ticks.
    QCOMPARE(matchesAfter - matchesBefore, newMatches);
    QSet<int> ordersAfter;
    for (const QVariantMap& r : rows(*c.call(QStringLiteral("600817")))) {
        const int sno = r.value(QStringLiteral("ordersno")).toInt();
        ordersAfter.insert(sno);
        const double qty = r.value(QStringLiteral("orderqty")).toDouble();
        const double m = r.value(QStringLiteral("matchqty")).toDouble();
        const double x = r.value(QStringLiteral("cancelqty")).toDouble();
        const QString status = r.value(QStringLiteral("orderstatus")).toString();
        QCOMPARE(m, matched.value(sno));
        QCOMPARE(x, cancelledQty.value(sno));
        // Filled plus cancelled may not exceed the ordered quantity, with 1e-6 of slack.
        QVERIFY(m + x <= qty + 1e-6);
        // The expected status follows from the sums: any cancel with a fill gives "5", a cancel
        // alone "6", a fill of the whole quantity "8", a partial fill "7", nothing "2"; e.g. qty
        // 100 with 40 filled and 60 cancelled gives "5".
        const QString expected = x > 0      ? (m > 0 ? QStringLiteral("5") : QStringLiteral("6"))
                                 : m >= qty ? QStringLiteral("8")
                                 : m > 0    ? QStringLiteral("7")
                                            : QStringLiteral("2");
        QCOMPARE(status, expected);
        // An order pushed during the ticks must end in the status last pushed for it.
        if (lastStatus.contains(sno))
            QCOMPARE(lastStatus.value(sno), status);
    }
    // The orders new since the start must be exactly those pushed with Source 1.
    QCOMPARE(ordersAfter - ordersBefore, newOrders);
}

// Admin changes reach exactly the users concerned, as the message texts that refresh their caches.
void tst_ServerCaches::adminPushes()
{
    Client c1(m_server.port());
    QCOMPARE(c1.login(QStringLiteral("1001"), kPassword), 0);
    Client c2(m_server.port());
    QCOMPARE(c2.login(QStringLiteral("1002"), kPassword), 0);
    // One feed per user shows which of the two each admin change reaches.
    Feed f1;
    QVERIFY(f1.subscribe(m_server.port(), c1.globals, {vwire::channelMessages()}));
    Feed f2;
    QVERIFY(f2.subscribe(m_server.port(), c2.globals, {vwire::channelMessages()}));
    // Demo orders of the logged-in users stay out of the way: no tick runs here.
    const auto texts = [this](Feed& f) {
        QStringList out;
        // A message push shows as its text; any other push as its cache and avlbalchg, e.g. a cash
        // change of 1000 reads "@stkasset 1000".
        for (const WirePush& p : f.drain(m_server))
            out << (textOf(p).isEmpty()
                        ? cacheOf(p) + QLatin1Char(' ') +
                              QString::number(rowOf(p).value(QStringLiteral("avlbalchg")).toDouble())
                        : textOf(p));
        return out;
    };

    QString error;
    // A change to security 600000 reaches both users with the same message text.
    QVERIFY2(m_server.upsertSecurity({{QStringLiteral("market"), QStringLiteral("1")},
                                      {QStringLiteral("stkcode"), QStringLiteral("600000")},
                                      {QStringLiteral("stopflag"), QStringLiteral("T")}},
                                     &error),
             qPrintable(error));
    QCOMPARE(texts(f1), QStringList{QStringLiteral("800501")});
    QCOMPARE(texts(f2), QStringList{QStringLiteral("800501")});

    // Renaming account 3, which belongs to 1002, must reach only 1002's feed.
    QVERIFY2(m_server.upsertAccount(
                 {{QStringLiteral("acctid"), 3}, {QStringLiteral("acctname"), QStringLiteral("李娜主账户")}},
                 &error),
             qPrintable(error));
    QCOMPARE(texts(f1), QStringList());
    QCOMPARE(texts(f2), QStringList{QStringLiteral("800513")});
    // The new name is in 1002's account answer as soon as the push has arrived.
    QCOMPARE(c2.call(QStringLiteral("600812"), {{QStringLiteral("acctids"), QStringLiteral("3")}})
                 ->fieldValue(0, QStringLiteral("acctname"))
                 .toString(),
             QStringLiteral("李娜主账户"));

    // A new account comes with shareholder codes, so the shareholder cache is told too.
    QVERIFY2(m_server.upsertAccount({{QStringLiteral("acctid"), 77},
                                     {QStringLiteral("fundid"), 10010001},
                                     {QStringLiteral("acctname"), QStringLiteral("张伟新账户")},
                                     {QStringLiteral("cash"), 50000.0}},
                                    &error),
             qPrintable(error));
    // The account and shareholder texts arrive as one message, separated by the \x05 control
    // character.
    QCOMPARE(texts(f1), QStringList{QStringLiteral("800513\x05"
                                                   "806101")});
    QCOMPARE(texts(f2), QStringList());
    // Fund 10010001 is one of 1001's funds per rights_data, so account 77 shows for 1001 and not
    // for 1002.
    QCOMPARE(sortedValues(*c1.call(QStringLiteral("600812")), QStringLiteral("acctid")),
             QStringLiteral("1,2,4,77"));
    QCOMPARE(sortedValues(*c2.call(QStringLiteral("600812")), QStringLiteral("acctid")),
             QStringLiteral("3,5"));

    // A deposit is a cash movement of the asset cache besides the account message.
    QVERIFY(
        m_server.upsertAccount({{QStringLiteral("acctid"), 77}, {QStringLiteral("cash"), 51000.0}}, &error));
    // Raising cash from 50000 to 51000 sends the account message and then a cash change of 1000 in
    // the asset cache.
    QCOMPARE(texts(f1), QStringList({QStringLiteral("800513"), QStringLiteral("@stkasset 1000")}));

    QVERIFY(m_server.deleteAccount(77, &error));
    QCOMPARE(texts(f1), QStringList{QStringLiteral("800513")});
    QCOMPARE(sortedValues(*c1.call(QStringLiteral("600812")), QStringLiteral("acctid")),
             QStringLiteral("1,2,4"));
    // Deleting the same account a second time must fail.
    QVERIFY(!m_server.deleteAccount(77, &error));
}

void tst_ServerCaches::adminCommands_data()
{
    // Each row is an admin console line and the start of its expected reply.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reply");
    QTest::newRow("quoted name") << "stk set 0 000002 name=\"万科 A\""
                                 << "ok";
    // A code holding quote and semicolon characters is refused by the stkcode rule, so nothing of
    // it reaches the data.
    QTest::newRow("statement in a code") << "stk set 1 600000';DROP name=x"
                                         << "error: stkcode must be 1 to 32 letters or digits";
    QTest::newRow("negative price") << "stk set 1 600000 close=-1"
                                    << "error: closeprice is out of range";
    QTest::newRow("unknown option") << "stk set 1 600000 colour=red"
                                    << "error: unknown option \"colour=red\"";
    QTest::newRow("new without name") << "stk set 1 609999 close=5"
                                      << "error: a new security needs stkname";
    QTest::newRow("unknown fund") << "acct set 88 fund=999 name=x"
                                  << "error: no fund 999";
    QTest::newRow("unknown account") << "acct del 4242"
                                     << "error: no account 4242";
    QTest::newRow("unknown command") << "frobnicate"
                                     << "error: unknown command, try help";
    // tick 2 runs two ticks of the simulated market and says how many ran.
    QTest::newRow("two ticks") << "tick 2"
                               << "ok 2 ticks";
}

void tst_ServerCaches::adminCommands()
{
    QFETCH(QString, line);
    QFETCH(QString, reply);
    // Replies are compared by prefix, so "ok" matches any reply starting with it; a failure prints
    // the full reply.
    const QString got = m_server.adminCommand(line);
    QVERIFY2(got.startsWith(reply), qPrintable(got));
}

// Creates a QCoreApplication rather than a GUI one, then runs the test functions in declaration
// order.
QTEST_GUILESS_MAIN(tst_ServerCaches)
#include "tst_servercaches.moc"
