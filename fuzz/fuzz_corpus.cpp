// Writes the seed corpus of every harness with our own encoder: fuzz_corpus DIR makes
// DIR/stream (frames), DIR/codec and DIR/server (payloads without their headers).
#include "wire/wirecodec.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

void write(const QString& dir, const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(dir);
    QFile f(QDir(dir).filePath(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_corpus DIR\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const auto s = [](const char* t) { return QString::fromUtf8(t); };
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
    sub.globals = requests.first().globals;
    frames.append(vwire::encodeSubscribe(sub));
    WireAnswer answer;
    answer.id = 21;
    answer.msg = s("登录成功");
    answer.table.describe = s("查询证券行情");
    answer.table.fields = {{s("market"), vwire::vtChar, 1},      {s("stkcode"), vwire::vtString, 16},
                           {s("lastprice"), vwire::vtFloat, 16}, {s("matchqty"), vwire::vtInt64, 16},
                           {s("busidate"), vwire::vtInteger, 8}, {s("phytime"), vwire::vtTime, 9}};
    answer.table.rows = {
        {s("1"), s("600000"), 10.5, qlonglong(1) << 40, 20240105, 93015250},
        {QVariant(), s("平安银行"), 0.0, qlonglong(-1), 0, QDateTime(QDate(2024, 1, 5), QTime(9, 30))}};
    WireTable sub1;
    sub1.describe = s("接收系统参数信息");
    sub1.fields = {{s("paramid"), vwire::vtInteger, 8}, {s("paramvalue"), vwire::vtString, 64}};
    sub1.rows = {{3, s("5")}};
    answer.table.subs = {sub1};
    answer.ext = {{s("CODEEXT"), 3}};
    frames.append(vwire::encodeAnswer(answer));
    frames.append(vwire::encodePush(WirePush{vwire::channelMessages(), s("800501")}));
    frames.append(vwire::encodePush(WirePush{
        vwire::channelQuotes(), QVariantList{QVariantMap{{s("stkcode"), s("600000")},
                                                         {s("lastprice"), 10.5},
                                                         {s("levels"), QVariantList{1, 2.5, s("x")}}}}}));

    QByteArray all;
    for (int i = 0; i < frames.size(); ++i) {
        const QByteArray payload = frames.at(i).mid(vwire::FrameHeaderSize);
        write(root + s("/stream"), s("seed-%1").arg(i), QByteArray(1, char(i * 37)) + frames.at(i));
        write(root + s("/codec"), s("seed-%1").arg(i), payload);
        if (i <= requests.size())
            write(root + s("/server"), s("seed-%1").arg(i), payload);
        all += frames.at(i);
    }
    write(root + s("/stream"), s("seed-all"), QByteArray(1, char(128)) + all);
    std::printf("%d seeds in %s\n", int(frames.size()), qPrintable(root));
    return 0;
}
