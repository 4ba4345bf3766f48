// Writes the seed corpus of every harness with our own encoder: fuzz_corpus DIR makes
// DIR/stream (frames), DIR/codec, DIR/server and DIR/rows (payloads without their headers),
// DIR/fill (a byte picking the declared fields, then an answer's payload) and DIR/feed (frames of
// the push connection).
#include "wire/wirecodec.h"
#include "wire/wirequote.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// The directory and its parents are created on every call; an existing file is truncated, and one
// that cannot be opened is skipped without notice.
void write(const QString& dir, const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(dir);
    QFile f(QDir(dir).filePath(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// Every request gets the same three globals and a timeout of 30; the 32-character run of 'S' is
// what the server harness swaps for its session id.
WireRequest request(quint64 id, const QString& lbm, const QVector<WireParam>& params)
{
    WireRequest r;
    r.id = id;
    r.lbm = lbm;
    r.timeout = 30;
    r.params = params;
    // The server harness puts a valid session in place of the run of 'S'.
    r.globals = {{QStringLiteral("g_userid"), QStringLiteral("1001")},
                 {QStringLiteral("g_sessionid"), QString(32, QLatin1Char('S'))},
                 {QStringLiteral("g_stationaddr"), QStringLiteral("IP[127.0.0.1]")}};
    return r;
}

// An answer of the shape the big queries have: every value type, nulls, and cells that are not of
// their field's type (text numbers, integers in float fields).
WireAnswer securities(quint64 id, int rows)
{
    const auto s = [](const char* t) { return QString::fromUtf8(t); };
    WireAnswer a;
    a.id = id;
    a.table.describe = s("查询证券信息");
    a.table.fields = {{s("stkid"), vwire::vtInteger, 8},    {s("market"), vwire::vtChar, 1},
                      {s("stkcode"), vwire::vtString, 16},  {s("stkname"), vwire::vtString, 32},
                      {s("lastprice"), vwire::vtFloat, 16}, {s("matchqty"), vwire::vtInt64, 16},
                      {s("busidate"), vwire::vtDate, 8},    {s("phytime"), vwire::vtTime, 9}};
    // Row i holds stkid i+1, market '0' or '1' by parity, code 600000+i, price 10+i/100 and
    // quantity i*1000, so row 0 has price 10.0 and quantity 0.
    for (int i = 0; i < rows; ++i) {
        QVector<QVariant> row = {i + 1,
                                 QString(QLatin1Char(i % 2 ? '1' : '0')),
                                 QStringLiteral("%1").arg(600000 + i),
                                 QString(s("证券") + QString::number(i)),
                                 10.0 + i / 100.0,
                                 qlonglong(i) * 1000,
                                 20240105,
                                 93000000 + i};
        // Rows 3, 10, 17 and so on get a null price.
        if (i % 7 == 3)
            row[4] = QVariant();
        // Rows 5, 16, 27 and so on carry their quantity as text; row 5's becomes "5".
        if (i % 11 == 5)
            row[5] = QString::number(i);
        // Rows 6, 19 and 32 lose their last cell, leaving seven cells for eight fields.
        if (i % 13 == 6)
            row.removeLast();
        a.table.rows.append(row);
    }
    return a;
}

// Builds one push on the message channel holding a single row record for the @stkhold cache.
// Action carries 'A' as an int, and costchg is ten times the change, so holdRow(2, 5, ..., -50)
// gives a cost change of -500.
QByteArray holdRow(int acctid, int stkid, const QString& code, double qtyChange)
{
    const QVariantMap row = {{QStringLiteral("DataClass"), QStringLiteral("@stkhold")},
                             {QStringLiteral("Action"), int('A')},
                             {QStringLiteral("acctid"), acctid},
                             {QStringLiteral("combid"), 0},
                             {QStringLiteral("schemeid"), 0},
                             {QStringLiteral("stkid"), stkid},
                             {QStringLiteral("direction"), QStringLiteral("0")},
                             {QStringLiteral("secuid"), QStringLiteral("A000001")},
                             {QStringLiteral("market"), QStringLiteral("1")},
                             {QStringLiteral("stkcode"), code},
                             {QStringLiteral("holdqtychg"), qtyChange},
                             {QStringLiteral("costchg"), qtyChange * 10},
                             {QStringLiteral("avlqtychg"), qtyChange}};
    return vwire::encodePush(
        WirePush{vwire::channelMessages(),
                 QVariantList{QVariantMap{{QStringLiteral("kind"), QStringLiteral("row")},
                                          {QStringLiteral("cache"), QStringLiteral("@stkhold")},
                                          {QStringLiteral("row"), row}}}});
}

// Emits count quote records in one push, with codes counted from 600000+first. quotes(10, 1, 0.0)
// gives one record with code 600010, name Q10, last 0.0 and a first bid of -0.01; the first
// record's volume is always 0.
QByteArray quotes(int first, int count, double price)
{
    QVariantList records;
    for (int i = 0; i < count; ++i) {
        WireQuote q;
        q.market = QStringLiteral("1");
        q.code = QString::number(600000 + first + i);
        q.name = QStringLiteral("Q%1").arg(first + i);
        q.last = price + i;
        q.preclose = price;
        q.volume = 100 * i;
        q.bid[0] = price - 0.01;
        q.bidvol[0] = 100;
        q.time = 93015000;
        records.append(vwire::quoteRecord(q));
    }
    return vwire::encodePush(WirePush{vwire::channelQuotes(), records});
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Exits with 2 when no directory is given.
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_corpus DIR\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const auto s = [](const char* t) { return QString::fromUtf8(t); };
    // Requests get ids 1 to 18 in order, so their frames take indices 0 to 17.
    QVector<WireRequest> requests = {
        request(1, s("600800"),
                {{s("usercode"), vwire::vtString, s("1001")}, {s("trademode"), vwire::vtString, s("0")}}),
        request(2, s("100030"), {}),
        request(3, s("600816"), {}),
        request(4, s("600811"), {{s("timestamp"), vwire::vtInt64, qlonglong(0)}}),
        request(5, s("600811"), {{s("timestamp"), vwire::vtInt64, qlonglong(1)}}),
        request(6, s("600809"), {{s("fundids"), vwire::vtString, s("10010001,10010002")}}),
        request(7, s("600812"), {{s("acctids"), vwire::vtString, s("1,2,3")}}),
        request(8, s("600813"), {}),
        request(9, s("600814"), {{s("stkid"), vwire::vtString, s("1,2")}}),
        request(10, s("600817"),
                {{s("ordersno"), vwire::vtString, s("0")}, {s("ordergroup"), vwire::vtString, s("1")}}),
        request(11, s("600818"), {}),
        request(12, s("600830"), {}),
        request(13, s("103202"), {{s("orgid"), vwire::vtString, s("3101")}}),
        request(14, s("602105"),
                {{s("market"), vwire::vtChar, s("1")}, {s("stkcode"), vwire::vtString, s("600000")}}),
        request(15, s("600831"),
                {{s("acctid"), vwire::vtInteger, 1},
                 {s("stkid"), vwire::vtInteger, 1},
                 {s("bsflag"), vwire::vtChar, s("B")},
                 {s("orderprice"), vwire::vtFloat, 10.5},
                 {s("orderqty"), vwire::vtFloat, 100.0}}),
        request(16, s("600832"), {{s("ordersno"), vwire::vtInt64, qlonglong(1)}}),
        request(17, s("600600"), {{s("funcid"), vwire::vtString, s("600813")}}),
        request(18, s("103205"),
                {{s("userid"), vwire::vtString, s("1001")},
                 {s("oldpwd"), vwire::vtString, s("x")},
                 {s("newpwd"), vwire::vtString, s("y")}}),
    };
    QVector<QByteArray> frames;
    for (const WireRequest& r : requests)
        frames.append(vwire::encodeRequest(r));
    WireSubscribe sub;
    sub.id = 20;
    sub.channels = QStringList{vwire::channelMessages(), vwire::channelQuotes()};
    // The subscription reuses the first request's globals, including the session run the server
    // harness replaces.
    sub.globals = requests.first().globals;
    // The subscription lands at index 18, just after the requests.
    frames.append(vwire::encodeSubscribe(sub));
    WireAnswer answer;
    answer.id = 21;
    answer.msg = s("登录成功");
    answer.table.describe = s("查询证券行情");
    answer.table.fields = {{s("market"), vwire::vtChar, 1},      {s("stkcode"), vwire::vtString, 16},
                           {s("lastprice"), vwire::vtFloat, 16}, {s("matchqty"), vwire::vtInt64, 16},
                           {s("busidate"), vwire::vtInteger, 8}, {s("phytime"), vwire::vtTime, 9}};
    // The second row breaks its fields' types on purpose: a null market, a name in the code field
    // and a date-time in a time field.
    answer.table.rows = {
        {s("1"), s("600000"), 10.5, qlonglong(1) << 40, 20240105, 93015250},
        {QVariant(), s("平安银行"), 0.0, qlonglong(-1), 0, QDateTime(QDate(2024, 1, 5), QTime(9, 30))}};
    WireTable sub1;
    sub1.describe = s("接收系统参数信息");
    sub1.fields = {{s("paramid"), vwire::vtInteger, 8}, {s("paramvalue"), vwire::vtString, 64}};
    sub1.rows = {{3, s("5")}};
    answer.table.subs = {sub1};
    answer.ext = {{s("CODEEXT"), 3}};
    // The answer lands at index 19; the two pushes below take 20 and 21, for 22 frames in all.
    frames.append(vwire::encodeAnswer(answer));
    // This push carries a bare string rather than a list of records.
    frames.append(vwire::encodePush(WirePush{vwire::channelMessages(), s("800501")}));
    // The levels list mixes an integer, a float and a string.
    frames.append(vwire::encodePush(WirePush{
        vwire::channelQuotes(), QVariantList{QVariantMap{{s("stkcode"), s("600000")},
                                                         {s("lastprice"), 10.5},
                                                         {s("levels"), QVariantList{1, 2.5, s("x")}}}}}));

    QByteArray all;
    for (int i = 0; i < frames.size(); ++i) {
        // Codec and server seeds drop the frame header and keep only the payload.
        const QByteArray payload = frames.at(i).mid(vwire::FrameHeaderSize);
        // Each stream seed starts with one extra byte that varies with i (i*37 cut to a byte),
        // followed by the whole frame.
        write(root + s("/stream"), s("seed-%1").arg(i), QByteArray(1, char(i * 37)) + frames.at(i));
        write(root + s("/codec"), s("seed-%1").arg(i), payload);
        // i up to requests.size() (18) covers the 18 requests and the subscription but not the
        // answer or the pushes.
        if (i <= requests.size())
            write(root + s("/server"), s("seed-%1").arg(i), payload);
        all += frames.at(i);
    }
    // One more stream seed holds every frame back to back behind the byte 128.
    write(root + s("/stream"), s("seed-all"), QByteArray(1, char(128)) + all);

    // The fast row path and the answer fill: answers of several sizes and shapes.
    const QVector<WireAnswer> answers = {answer, securities(30, 1), securities(31, 40), securities(32, 0)};
    for (int i = 0; i < answers.size(); ++i) {
        const QByteArray payload = vwire::encodeAnswer(answers.at(i)).mid(vwire::FrameHeaderSize);
        write(root + s("/rows"), s("seed-%1").arg(i), payload);
        // Each answer yields four fill seeds, the leading byte running from 0 to 3 ahead of the
        // same payload.
        for (char pick = 0; pick < 4; ++pick)
            write(root + s("/fill"), s("seed-%1-%2").arg(i).arg(int(pick)), QByteArray(1, pick) + payload);
    }

    // The push connection: messages, cache rows, quotes, and frames of other kinds between them.
    const QByteArray message = vwire::encodePush(
        WirePush{vwire::channelMessages(),
                 QVariantList{QVariantMap{{s("kind"), s("message")}, {s("text"), s("800501")}}}});
    // The last seed uses frames.at(19), the answer frame, so a frame of another kind comes before
    // a quote push.
    const QVector<QByteArray> pushes = {
        message,
        holdRow(1, 1, s("600000"), 100) + quotes(0, 3, 10.5),
        quotes(0, 20, 8.25) + holdRow(2, 5, s("600004"), -50) + message,
        frames.at(requests.size() + 1) + quotes(10, 1, 0.0),
    };
    for (int i = 0; i < pushes.size(); ++i)
        write(root + s("/feed"), s("seed-%1").arg(i), pushes.at(i));
    // The count printed is only the 22 frames, not every seed written.
    std::printf("%d seeds in %s\n", int(frames.size()), qPrintable(root));
    return 0;
}
