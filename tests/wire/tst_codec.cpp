#include "wirecodec.h"
#include "wireframedecoder.h"

#include <QCborStreamWriter>
#include <QDateTime>
#include <QtEndian>
#include <QtTest>

Q_DECLARE_METATYPE(WireMessage)

namespace {

WireTable quoteTable()
{
    WireTable t;
    t.describe = QStringLiteral("查询证券行情");
    t.fields = {
        {QStringLiteral("market"), vwire::vtChar, 1},     {QStringLiteral("stkcode"), vwire::vtString, 16},
        {QStringLiteral("stkname"), vwire::vtString, 32}, {QStringLiteral("lastprice"), vwire::vtFloat, 16},
        {QStringLiteral("matchqty"), vwire::vtInt64, 16}, {QStringLiteral("busidate"), vwire::vtInteger, 8},
        {QStringLiteral("phytime"), vwire::vtTime, 9}};
    t.rows.append({QStringLiteral("0"), QStringLiteral("000001"), QStringLiteral("平安银行"), 10.5,
                   qlonglong(9007199254740993LL), 20240105, 93015250});
    t.rows.append({QStringLiteral("1"), QStringLiteral("600519"), QStringLiteral("贵州茅台"), 1688.88,
                   qlonglong(-1), 20240105, 150000000});
    t.rows.append({QVariant(), QString(), QString(QLatin1Char('x')).repeated(2000), 0.0, qlonglong(0), 0, 0});
    return t;
}

// Compares what the codec must keep: names, types, values (as text, so int/qlonglong differences show too).
void compareTables(const WireTable& a, const WireTable& b)
{
    QCOMPARE(a.describe, b.describe);
    QCOMPARE(a.fields.size(), b.fields.size());
    for (int i = 0; i < a.fields.size(); ++i) {
        QCOMPARE(a.fields[i].name, b.fields[i].name);
        QCOMPARE(a.fields[i].type, b.fields[i].type);
        QCOMPARE(a.fields[i].size, b.fields[i].size);
    }
    QCOMPARE(a.rows.size(), b.rows.size());
    for (int r = 0; r < a.rows.size(); ++r) {
        QCOMPARE(a.rows[r].size(), b.rows[r].size());
        for (int c = 0; c < a.rows[r].size(); ++c) {
            const QVariant expected = vwire::coerceValue(a.rows[r][c], a.fields.value(c).type);
            QCOMPARE(b.rows[r][c].userType(), expected.userType());
            QCOMPARE(b.rows[r][c], expected);
        }
    }
    QCOMPARE(a.subs.size(), b.subs.size());
    for (int i = 0; i < a.subs.size(); ++i)
        compareTables(a.subs[i], b.subs[i]);
}

QByteArray frameOf(const QByteArray& payload)
{
    QByteArray frame(4, '\0');
    qToBigEndian(quint32(payload.size()), frame.data());
    return frame + payload;
}

QByteArray cbor(const std::function<void(QCborStreamWriter&)>& write)
{
    QByteArray bytes;
    QCborStreamWriter w(&bytes);
    write(w);
    return bytes;
}

} // namespace

class tst_Codec : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void splitAndJoinedStreams();
    void badInput_data();
    void badInput();
    void chunkedTextAndLateFields();
};

void tst_Codec::roundTrip_data()
{
    QTest::addColumn<WireMessage>("message");

    WireMessage req;
    req.kind = WireMessage::Request;
    req.request.id = 42;
    req.request.lbm = QStringLiteral("600800");
    req.request.funcId = QStringLiteral("600800");
    req.request.authId = 7;
    req.request.timeout = 120;
    req.request.params = {{QStringLiteral("usercode"), vwire::vtString, QStringLiteral("1001")},
                          {QStringLiteral("timestamp"), vwire::vtInt64, qlonglong(1) << 40},
                          {QStringLiteral("price"), vwire::vtFloat, 10.25},
                          {QStringLiteral("empty"), vwire::vtString, QVariant()}};
    req.request.globals = {{QStringLiteral("g_sysid"), 8},
                           {QStringLiteral("g_sessionid"), QStringLiteral("abc")},
                           {QStringLiteral("g_stationaddr"), QStringLiteral("IP[127.0.0.1]MAC[00AABB]")}};
    QTest::newRow("request") << req;

    WireMessage ans;
    ans.kind = WireMessage::Answer;
    ans.answer.id = 42;
    ans.answer.code = 0;
    ans.answer.msg = QStringLiteral("登录成功");
    ans.answer.table = quoteTable();
    WireTable menu;
    menu.describe = QStringLiteral("接收用户权限菜单信息");
    menu.fields = {{QStringLiteral("menuid"), vwire::vtInteger, 8}};
    menu.rows = {{1}, {2}, {3}};
    WireTable nested = quoteTable();
    menu.subs.append(nested);
    ans.answer.table.subs = {menu, WireTable()};
    ans.answer.ext = {{QStringLiteral("CODEEXT"), 3}, {QStringLiteral("DEBUGMSG"), QStringLiteral("dbg")}};
    QTest::newRow("answer with nested result sets") << ans;

    // Cells the fast row reader leaves to the general one: a tagged date-time, a list.
    WireMessage mixed = ans;
    mixed.answer.table.rows[0][2] = QDateTime(QDate(2024, 1, 5), QTime(9, 30));
    mixed.answer.table.rows[1][6] = QVariantList{1, 2};
    QTest::newRow("answer with cells of any kind") << mixed;

    WireMessage failed;
    failed.kind = WireMessage::Answer;
    failed.answer.id = quint64(1) << 60;
    failed.answer.code = -100;
    failed.answer.msg = QStringLiteral("用户代码或密码错误");
    QTest::newRow("empty failed answer") << failed;

    WireMessage msg;
    msg.kind = WireMessage::Push;
    msg.push.channel = vwire::channelMessages();
    msg.push.payload = QStringLiteral("800501:U:stkcode\u0002000001\u0004lastprice\u000210.5\u0003");
    QTest::newRow("message push") << msg;

    WireMessage quot;
    quot.kind = WireMessage::Push;
    quot.push.channel = vwire::channelQuotes();
    quot.push.payload =
        QVariantMap{{QStringLiteral("stkcode"), QStringLiteral("600519")},
                    {QStringLiteral("lastprice"), 1688.5},
                    {QStringLiteral("levels"), QVariantList{1, 2.5, QStringLiteral("x")}},
                    {QStringLiteral("time"), QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15, 250))}};
    QTest::newRow("quote push") << quot;

    WireMessage sub;
    sub.kind = WireMessage::Subscribe;
    sub.subscribe.id = 9;
    sub.subscribe.channels = QStringList{vwire::channelMessages(), vwire::channelQuotes()};
    sub.subscribe.globals = {{QStringLiteral("g_sessionid"), QStringLiteral("s")}};
    QTest::newRow("subscribe") << sub;
    sub.subscribe.subscribe = false;
    QTest::newRow("unsubscribe") << sub;
}

void tst_Codec::roundTrip()
{
    QFETCH(WireMessage, message);
    const QByteArray frame = vwire::encodeMessage(message);
    QVERIFY(frame.size() > 4);
    QCOMPARE(qFromBigEndian<quint32>(frame.constData()), quint32(frame.size() - 4));

    WireFrameDecoder decoder;
    decoder.append(frame);
    WireMessage out;
    QCOMPARE(decoder.nextMessage(&out), WireFrameDecoder::FrameReady);
    QCOMPARE(decoder.bufferedBytes(), 0);
    QCOMPARE(out.kind, message.kind);
    switch (message.kind) {
    case WireMessage::Request:
        QCOMPARE(out.request.id, message.request.id);
        QCOMPARE(out.request.lbm, message.request.lbm);
        QCOMPARE(out.request.funcId, message.request.funcId);
        QCOMPARE(out.request.authId, message.request.authId);
        QCOMPARE(out.request.timeout, message.request.timeout);
        QCOMPARE(out.request.params.size(), message.request.params.size());
        for (int i = 0; i < out.request.params.size(); ++i) {
            QCOMPARE(out.request.params[i].name, message.request.params[i].name);
            QCOMPARE(out.request.params[i].type, message.request.params[i].type);
            QCOMPARE(out.request.params[i].value, message.request.params[i].value);
        }
        QCOMPARE(out.request.globals, message.request.globals);
        QCOMPARE(out.request.param(QStringLiteral("USERCODE")), QVariant(QStringLiteral("1001")));
        break;
    case WireMessage::Answer:
        QCOMPARE(out.answer.id, message.answer.id);
        QCOMPARE(out.answer.code, message.answer.code);
        QCOMPARE(out.answer.msg, message.answer.msg);
        QCOMPARE(out.answer.ext, message.answer.ext);
        compareTables(message.answer.table, out.answer.table);
        break;
    case WireMessage::Push:
        QCOMPARE(out.push.channel, message.push.channel);
        QCOMPARE(out.push.payload, message.push.payload);
        break;
    case WireMessage::Subscribe:
        QCOMPARE(out.subscribe.id, message.subscribe.id);
        QCOMPARE(out.subscribe.subscribe, message.subscribe.subscribe);
        QCOMPARE(out.subscribe.channels, message.subscribe.channels);
        QCOMPARE(out.subscribe.globals, message.subscribe.globals);
        break;
    case WireMessage::None:
        QFAIL("no kind");
    }
}

void tst_Codec::splitAndJoinedStreams()
{
    WireAnswer a;
    a.table = quoteTable();
    QByteArray stream;
    for (int i = 1; i <= 3; ++i) {
        a.id = quint64(i);
        stream += vwire::encodeAnswer(a);
    }

    // One byte at a time: frames come out only when complete, in order.
    WireFrameDecoder slow;
    QList<quint64> ids;
    for (char c : stream) {
        slow.append(&c, 1);
        WireMessage m;
        WireFrameDecoder::Status s;
        while ((s = slow.nextMessage(&m)) == WireFrameDecoder::FrameReady)
            ids.append(m.answer.id);
        QCOMPARE(s, WireFrameDecoder::NeedMore);
    }
    QCOMPARE(ids, (QList<quint64>{1, 2, 3}));
    QCOMPARE(slow.finish(), WireFrameDecoder::NeedMore);

    // All at once.
    WireFrameDecoder fast;
    fast.append(stream);
    WireMessage m;
    for (quint64 id = 1; id <= 3; ++id) {
        QCOMPARE(fast.nextMessage(&m), WireFrameDecoder::FrameReady);
        QCOMPARE(m.answer.id, id);
        compareTables(a.table, m.answer.table);
    }
    QCOMPARE(fast.nextMessage(&m), WireFrameDecoder::NeedMore);
}

void tst_Codec::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("maxFrame");
    QTest::addColumn<bool>("endStream");
    QTest::addColumn<QString>("errorPart");

    WireRequest r;
    r.lbm = QStringLiteral("100030");
    const QByteArray good = vwire::encodeRequest(r);

    QTest::newRow("truncated frame") << good.left(good.size() - 3) << qint64(0) << true
                                     << QStringLiteral("stream ended inside a frame");
    QTest::newRow("truncated header")
        << good.left(2) << qint64(0) << true << QStringLiteral("inside a frame header");
    QByteArray huge(4, '\0');
    qToBigEndian(quint32(65 * 1024 * 1024), huge.data());
    QTest::newRow("oversized frame (default maximum)")
        << huge << qint64(0) << false << QStringLiteral("exceeds the maximum");
    QTest::newRow("oversized frame (configured maximum)")
        << good << qint64(8) << false << QStringLiteral("exceeds the maximum");
    QTest::newRow("empty frame") << QByteArray(4, '\0') << qint64(0) << false
                                 << QStringLiteral("empty frame");
    QTest::newRow("garbage (text protocol)") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << qint64(0)
                                             << false << QStringLiteral("exceeds the maximum");
    QTest::newRow("garbage payload") << frameOf(QByteArray::fromHex("ff00fe13c0de")) << qint64(0) << false
                                     << QStringLiteral("malformed frame");
    QTest::newRow("payload cut inside the map")
        << frameOf(good.mid(4, good.size() - 10)) << qint64(0) << false << QStringLiteral("malformed frame");
    QTest::newRow("not a map") << frameOf(cbor([](QCborStreamWriter& w) {
        w.startArray(1);
        w.append(1);
        w.endArray();
    })) << qint64(0) << false << QStringLiteral("not a CBOR map");
    QTest::newRow("unknown type") << frameOf(cbor([](QCborStreamWriter& w) {
        w.startMap(1);
        w.append(QLatin1String("type"));
        w.append(QLatin1String("boom"));
        w.endMap();
    })) << qint64(0) << false << QStringLiteral("unknown message type");
    QTest::newRow("wrong value type") << frameOf(cbor([](QCborStreamWriter& w) {
        w.startMap(2);
        w.append(QLatin1String("type"));
        w.append(QLatin1String("req"));
        w.append(QLatin1String("lbm"));
        w.append(600800);
        w.endMap();
    })) << qint64(0) << false << QStringLiteral("text expected");
    QTest::newRow("trailing bytes") << frameOf(good.mid(4) + QByteArray("\x01", 1)) << qint64(0) << false
                                    << QStringLiteral("trailing bytes");
    // A map that claims 2^32 entries in a few bytes must not make the reader allocate or spin.
    QTest::newRow("lying length") << frameOf(QByteArray::fromHex("bb0000000100000000647479706563726571"))
                                  << qint64(0) << false << QStringLiteral("malformed frame");
    WireAnswer big;
    big.table = quoteTable();
    for (int i = 0; i < 50; ++i)
        big.table.rows.append(big.table.rows.first());
    big.ext = {{QStringLiteral("CODEEXT"), 1}};
    const QByteArray answer = vwire::encodeAnswer(big).mid(4);
    QTest::newRow("answer cut inside its rows")
        << frameOf(answer.left(answer.size() / 2)) << qint64(0) << false << QStringLiteral("malformed frame");
    QTest::newRow("answer with trailing bytes")
        << frameOf(answer + QByteArray("\x01", 1)) << qint64(0) << false << QStringLiteral("trailing bytes");
    QByteArray deep = QByteArray::fromHex("a2647479706563726571667061796c6f6164");
    deep += QByteArray(10000, '\x81'); // arrays nested 10000 deep
    deep += '\x01';
    QTest::newRow("nesting bomb") << frameOf(deep) << qint64(0) << false << QStringLiteral("malformed frame");
}

void tst_Codec::badInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, maxFrame);
    QFETCH(bool, endStream);
    QFETCH(QString, errorPart);

    WireFrameDecoder decoder(maxFrame);
    decoder.append(bytes);
    WireMessage m;
    WireFrameDecoder::Status s = decoder.nextMessage(&m);
    if (endStream) {
        QCOMPARE(s, WireFrameDecoder::NeedMore);
        s = decoder.finish();
    }
    QCOMPARE(s, WireFrameDecoder::Error);
    QVERIFY2(decoder.errorString().contains(errorPart), qPrintable(decoder.errorString()));
    // The error sticks: nothing more comes out of this stream.
    decoder.append(vwire::encodeRequest(WireRequest()));
    QCOMPARE(decoder.nextMessage(&m), WireFrameDecoder::Error);
    QCOMPARE(decoder.bufferedBytes(), 0);
    decoder.reset();
    decoder.setMaxFrameSize(vwire::DefaultMaxFrameSize);
    decoder.append(vwire::encodeRequest(WireRequest()));
    QCOMPARE(decoder.nextMessage(&m), WireFrameDecoder::FrameReady);
}

void tst_Codec::chunkedTextAndLateFields()
{
    // Another writer may send an indefinite map, texts in chunks and rows before their fields;
    // all of it decodes to the same answer.
    const auto item = [](const QVariant& v) {
        return cbor([&](QCborStreamWriter& w) {
            if (v.userType() == QMetaType::QString)
                w.append(v.toString());
            else
                w.append(v.toLongLong());
        });
    };
    const QString longText = QString::fromUtf8("长文本").repeated(300);
    QByteArray bytes("\xbf", 1);
    bytes += item(QStringLiteral("rows")) + "\x81\x83" + item(5) + item(QStringLiteral("12")) +
             item(QStringLiteral("x"));
    bytes += item(QStringLiteral("msg")) + "\x7f" + item(QStringLiteral("ab")) + item(longText);
    bytes += item(QString()) + "\xff";
    bytes += item(QStringLiteral("type")) + item(QStringLiteral("ans"));
    bytes += item(QStringLiteral("fields")) + "\x83";
    for (int i = 0; i < 3; ++i)
        bytes += "\xa2" + item(QStringLiteral("name")) + item(QString(QChar('a' + i))) +
                 item(QStringLiteral("type")) + item(i);
    bytes += "\xff";

    WireMessage m;
    QString error;
    QVERIFY2(vwire::decodeMessage(bytes, &m, &error), qPrintable(error));
    QCOMPARE(m.kind, WireMessage::Answer);
    QCOMPARE(m.answer.msg, QStringLiteral("ab") + longText);
    QCOMPARE(m.answer.table.rows.size(), 1);
    const auto& row = m.answer.table.rows.first();
    QCOMPARE(row[0], QVariant(QStringLiteral("5")));
    QCOMPARE(row[1], QVariant(12));
    QCOMPARE(row[2], QVariant(QStringLiteral("x")));
}

QTEST_GUILESS_MAIN(tst_Codec)
#include "tst_codec.moc"
