/*
 * Exercises the vwire codec end to end: the encode functions turn messages into frames of a 4-byte
 * big-endian length followed by a CBOR map, and WireFrameDecoder takes stream bytes in any split
 * while vwire::decodeMessage decodes one bare payload under DecodeOptions that limit accepted
 * kinds and decoded size. Tests round-trip every message kind, feed split and joined streams,
 * check that errors stick until reset, and feed malformed, oversized and deeply nested input.
 * Others pin down exact integer handling, the nesting limits the encoder shares with the decoder,
 * and agreement between the fast and the general row readers. File-local helpers build sample
 * tables, wrap payloads in frames and write raw CBOR by hand.
 */
#include "wire/wirecodec.h"
#include "wire/wireframedecoder.h"

#include <QCborStreamWriter>
#include <QDateTime>
#include <QtEndian>
#include <QtTest>

// Registered so data-driven tests can carry a WireMessage in a column.
Q_DECLARE_METATYPE(WireMessage)

namespace {

// Seven fields with rows that mix types on purpose: an int64 of 2^53 + 1, which a double cannot
// hold exactly, a negative int64, and a third row of a null cell, an empty code and a
// 2000-character name far past its declared size of 32.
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
            // The expected cell is the sent one coerced to its field's type; for a column beyond
            // the declared fields, fields.value(c) returns a default-constructed field, so such
            // cells are coerced with its type.
            const QVariant expected = vwire::coerceValue(a.rows[r][c], a.fields.value(c).type);
            // Comparing userType first makes an int decoded where a qlonglong was expected fail
            // even when the values compare equal.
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
    // Four zero bytes are overwritten with the payload length in big-endian order, the same header
    // roundTrip checks on encoder output, so hand-made payloads can go through WireFrameDecoder.
    QByteArray frame(4, '\0');
    qToBigEndian(quint32(payload.size()), frame.data());
    return frame + payload;
}

// Runs the callback against a stream writer on a fresh byte array and returns the CBOR it wrote.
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
    void hostilePayloads_data();
    void hostilePayloads();
    void exactNumbers();
    void decodedSizeIsBounded();
    void largestFrameWithinDefaultBudget();
    void partsOfOtherKindsAreSkipped();
    void encoderKeepsTheDecodersLimits_data();
    void encoderKeepsTheDecodersLimits();
    void rowPathsAgree();
    void rowTexts_data();
    void rowTexts();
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
    // The last parameter has no value, checking that a null variant survives the trip.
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
    // Sub results hold a table with its own nested copy of the quote table next to an empty one,
    // covering both deep and empty nesting.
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
    // An id of 2^60 needs the full 64-bit width.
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
    // Numbered pushes: the head carries the number in each of CBOR's integer widths.
    for (const quint64 seq : {quint64(1), quint64(23), quint64(24), quint64(255), quint64(256),
                              quint64(65536), quint64(1) << 40}) {
        WireMessage numbered = quot;
        numbered.push.seq = seq;
        QTest::newRow(qPrintable(QStringLiteral("quote push number %1").arg(seq))) << numbered;
    }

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
    // The header must equal the frame size less its 4 header bytes.
    QCOMPARE(qFromBigEndian<quint32>(frame.constData()), quint32(frame.size() - 4));

    WireFrameDecoder decoder;
    decoder.append(frame);
    WireMessage out;
    QCOMPARE(decoder.nextMessage(&out), WireFrameDecoder::FrameReady);
    // Nothing left buffered shows the decoder consumed exactly the one frame.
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
        // Looked up in upper case yet found, so lookup by parameter name ignores case.
        QCOMPARE(out.request.param(QStringLiteral("USERCODE")), QVariant(QStringLiteral("1001")));
        break;
    case WireMessage::Answer:
        QCOMPARE(out.answer.id, message.answer.id);
        QCOMPARE(out.answer.code, message.answer.code);
        QCOMPARE(out.answer.msg, message.answer.msg);
        QCOMPARE(out.answer.ext, message.answer.ext);
        // compareTables coerces from its first argument, so the sent table must come first.
        compareTables(message.answer.table, out.answer.table);
        break;
    case WireMessage::Push:
        QCOMPARE(out.push.channel, message.push.channel);
        QCOMPARE(out.push.payload, message.push.payload);
        QCOMPARE(out.push.seq, message.push.seq);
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
        // Each answer gets its own id so the decoding order can be checked.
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
        // Draining stops on the first status that is not FrameReady; it must be NeedMore, never
        // Error, for a valid stream.
        QCOMPARE(s, WireFrameDecoder::NeedMore);
    }
    QCOMPARE(ids, (QList<quint64>{1, 2, 3}));
    // At a frame boundary finish() reports NeedMore, unlike a stream that stops mid-frame, which
    // badInput shows ends in Error.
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
    // 0 stands for the decoder's default maximum, as the row names show.
    QTest::addColumn<qint64>("maxFrame");
    // Set when the input stops mid-frame, so the error surfaces only from finish().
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
    // 65 MiB declared, one MiB past the 64 MiB default maximum.
    qToBigEndian(quint32(65 * 1024 * 1024), huge.data());
    QTest::newRow("oversized frame (default maximum)")
        << huge << qint64(0) << false << QStringLiteral("exceeds the maximum");
    QTest::newRow("oversized frame (configured maximum)")
        << good << qint64(8) << false << QStringLiteral("exceeds the maximum");
    QTest::newRow("empty frame") << QByteArray(4, '\0') << qint64(0) << false
                                 << QStringLiteral("empty frame");
    // The first four characters of a text request, read as a big-endian length, give well over a
    // gigabyte, so the frame is refused from its header alone.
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
        // Only finish() can tell a truncated stream from one still arriving.
        s = decoder.finish();
    }
    QCOMPARE(s, WireFrameDecoder::Error);
    QVERIFY2(decoder.errorString().contains(errorPart), qPrintable(decoder.errorString()));
    // The error sticks: nothing more comes out of this stream.
    decoder.append(vwire::encodeRequest(WireRequest()));
    QCOMPARE(decoder.nextMessage(&m), WireFrameDecoder::Error);
    // The request appended after the error was discarded rather than buffered.
    QCOMPARE(decoder.bufferedBytes(), 0);
    decoder.reset();
    // reset() clears the error; the maximum is set explicitly so the next request is judged under
    // the default whatever this row configured.
    decoder.setMaxFrameSize(vwire::DefaultMaxFrameSize);
    decoder.append(vwire::encodeRequest(WireRequest()));
    QCOMPARE(decoder.nextMessage(&m), WireFrameDecoder::FrameReady);
}

void tst_Codec::chunkedTextAndLateFields()
{
    // Another writer may send an indefinite map, texts in chunks and rows before their fields;
    // all of it decodes to the same answer.
    const auto item = [](const QVariant& v) {
        // Encodes one value as a standalone CBOR item, text for strings and an integer otherwise,
        // so pieces can be glued into a hand-built stream.
        return cbor([&](QCborStreamWriter& w) {
            if (v.userType() == QMetaType::QString)
                w.append(v.toString());
            else
                w.append(v.toLongLong());
        });
    };
    const QString longText = QString::fromUtf8("长文本").repeated(300);
    QByteArray bytes("\xbf", 1);
    // One row of three cells, an integer then two texts, arrives before any fields are known.
    bytes += item(QStringLiteral("rows")) + "\x81\x83" + item(5) + item(QStringLiteral("12")) +
             item(QStringLiteral("x"));
    // The message text comes in chunks: "ab", then about 2700 bytes of UTF-8, then an empty chunk
    // before the string ends.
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
    // Though the rows came first, each cell is still coerced by its field once known: the integer
    // 5 reads back as text and the text "12" as an int.
    QCOMPARE(row[0], QVariant(QStringLiteral("5")));
    QCOMPARE(row[1], QVariant(12));
    QCOMPARE(row[2], QVariant(QStringLiteral("x")));
}

// Payloads (without frame header) each refused at once, without allocating from a declared
// length and without spinning; kinds limits what the decoder takes, as a server does.
void tst_Codec::hostilePayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("kinds");
    QTest::addColumn<QString>("errorPart");
    // The default options take every kind; server takes only requests and subscriptions.
    const int all = vwire::DecodeOptions().kinds;
    const int server = vwire::kindBit(WireMessage::Request) | vwire::kindBit(WireMessage::Subscribe);
    const auto hex = [](const char* h) { return QByteArray::fromHex(h); };
    // Each prefix starts a map holding the named key, so the bytes appended after it are the value
    // under test.
    const QByteArray channels = hex("a168") + "channels";
    const QByteArray payload = hex("a167") + "payload";
    const QByteArray rows = hex("a164") + "rows";
    const QByteArray params = hex("a166") + "params";

    // ~4 billion items declared; the first is followed by a stray break byte.
    QTest::newRow("text list, stray break") << channels + hex("9a7fffffff60ff") << all << "Invalid CBOR";
    QTest::newRow("array value, stray break") << payload + hex("9a7fffffff00ff") << all << "Invalid CBOR";
    QTest::newRow("rows, stray break") << rows + hex("9a7fffffff80ff") << all << "Invalid CBOR";
    QTest::newRow("params, stray break") << params + hex("9a7fffffffa0ff") << all << "Invalid CBOR";
    QTest::newRow("map value, stray break")
        << payload + hex("bb000000007fffffff616100ff") << all << "Invalid CBOR";
    // Strings declared far longer than the frame: read, skipped, chunked.
    QTest::newRow("2 GiB byte string") << payload + hex("5a7fffffff00") << all << "longer than its frame";
    QTest::newRow("2 GiB byte string, skipped")
        << hex("a163") + "zzz" + hex("5a7fffffff00") << all << "longer than its frame";
    QTest::newRow("2 GiB chunk of a byte string")
        << payload + hex("5f5a7fffffff00ff") << all << "longer than its frame";
    QTest::newRow("2 GiB text") << payload + hex("7a7fffffff00") << all << "longer than its frame";
    // Even with only server kinds accepted, a rows part in a request whose declared length runs
    // past the frame is refused with the length error.
    QTest::newRow("2 GiB rows before login")
        << hex("a264") + "type" + hex("63") + "req" + hex("64") + "rows" + hex("5a7fffffff") << server
        << "longer than its frame";
    // Numbers that have no exact integer meaning where one is expected.
    QTest::newRow("NaN id") << hex("a162") + "id" + hex("fb7ff8000000000000") << all
                            << "non-negative integer";
    QTest::newRow("negative id") << hex("a162") + "id" + hex("20") << all << "non-negative integer";
    QTest::newRow("fractional authid")
        << hex("a166") + "authid" + hex("fb3ffe666666666666") << all << "where an integer is expected";
    QTest::newRow("infinite timeout")
        << hex("a167") + "timeout" + hex("fb7ff0000000000000") << all << "where an integer is expected";
    QTest::newRow("authid of -2^64") << hex("a166") + "authid" + hex("3bffffffffffffffff") << all
                                     << "out of range";
    QTest::newRow("authid of 2^63") << hex("a166") + "authid" + hex("1b8000000000000000") << all
                                    << "out of range";
    QTest::newRow("code beyond int") << hex("a164") + "code" + hex("1a80000000") << all << "out of range";
    QTest::newRow("generic value of -2^64") << payload + hex("3bffffffffffffffff") << all << "out of range";
    QTest::newRow("invalid UTF-8 text") << hex("a163") + "msg" + hex("62c328") << all << "UTF-8";
    QTest::newRow("overlong UTF-8") << hex("a163") + "msg" + hex("62c0af") << all << "UTF-8";
    QTest::newRow("UTF-8 surrogate") << hex("a163") + "msg" + hex("63eda080") << all << "UTF-8";
    QTest::newRow("tag of a tag") << payload + hex("c0c06161") << all << "tag of a tag";
}

void tst_Codec::hostilePayloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, kinds);
    QFETCH(QString, errorPart);
    vwire::DecodeOptions options;
    options.kinds = kinds;
    WireMessage m;
    QString error;
    QVERIFY(!vwire::decodeMessage(payload, &m, &error, options));
    QVERIFY2(error.contains(errorPart), qPrintable(error));
    // A refused payload leaves the kind at None, so no partial message is reported.
    QCOMPARE(m.kind, WireMessage::None);
}

// Integers travel exactly or not at all: cells and parameters declared as integers refuse
// fractions, non-finite numbers and values out of range, on the fast and the general row path.
void tst_Codec::exactNumbers()
{
    // Encodes a two-column answer and drops the 4-byte header so decodeMessage gets the bare
    // payload.
    const auto answerWith = [](int type, const QVariant& cell, bool forceGeneral) {
        WireAnswer a;
        a.table.fields = {{QStringLiteral("v"), type, 8}, {QStringLiteral("t"), vwire::vtString, 8}};
        // A date-time cell is left to the general path, so it reads the whole answer.
        a.table.rows = {{cell, forceGeneral ? QVariant(QDateTime(QDate(2024, 1, 5), QTime(9, 30)))
                                            : QVariant(QStringLiteral("x"))}};
        return vwire::encodeAnswer(a).mid(4);
    };
    const struct
    {
        const char* name;
        int type;
        QVariant cell;
        QVariant expected; // invalid: refused
    } cases[] = {
        {"NaN integer", vwire::vtInteger, std::numeric_limits<double>::quiet_NaN(), QVariant()},
        {"fraction", vwire::vtInteger, 1.9, QVariant()},
        {"integral double", vwire::vtInt64, 3.0, QVariant(qlonglong(3))},
        {"beyond int", vwire::vtInteger, qlonglong(1) << 32, QVariant()},
        {"below int", vwire::vtDate, -(qlonglong(1) << 40), QVariant()},
        {"2^63 in int64", vwire::vtInt64, qulonglong(1) << 63, QVariant()},
        {"-2^63 in int64", vwire::vtInt64, std::numeric_limits<qlonglong>::min(),
         QVariant(std::numeric_limits<qlonglong>::min())},
        {"text number", vwire::vtInteger, QStringLiteral(" 42 "), QVariant(42)},
        {"text that is no number", vwire::vtInteger, QStringLiteral("12abc"), QVariant()},
        {"infinite float", vwire::vtFloat, std::numeric_limits<double>::infinity(),
         QVariant(std::numeric_limits<double>::infinity())},
    };
    for (const auto& c : cases) {
        // Each case runs on both row paths; general puts a date-time in the second column.
        for (const bool general : {false, true}) {
            WireMessage m;
            QString error;
            const bool ok = vwire::decodeMessage(answerWith(c.type, c.cell, general), &m, &error);
            QVERIFY2(ok == c.expected.isValid(), qPrintable(QStringLiteral("%1 (%2): %3")
                                                                .arg(QLatin1String(c.name))
                                                                .arg(general ? "general" : "fast", error)));
            if (ok) {
                QCOMPARE(m.answer.table.rows.at(0).at(0).userType(), c.expected.userType());
                QCOMPARE(m.answer.table.rows.at(0).at(0), c.expected);
            } else {
                // Refusals must be worded with "expected" or "range", whichever rule was broken.
                QVERIFY2(error.contains(QLatin1String("expected")) || error.contains(QLatin1String("range")),
                         qPrintable(error));
            }
        }
    }

    WireRequest r;
    r.id = std::numeric_limits<quint64>::max();
    // Declared vtInteger but sent as the double 2.0; it reads back as qlonglong 2.
    r.params = {{QStringLiteral("acctid"), vwire::vtInteger, 2.0}};
    WireMessage m;
    QString error;
    QVERIFY2(vwire::decodeMessage(vwire::encodeRequest(r).mid(4), &m, &error), qPrintable(error));
    // The largest quint64 as id checks the full unsigned width survives.
    QCOMPARE(m.request.id, std::numeric_limits<quint64>::max());
    QCOMPARE(m.request.param(QStringLiteral("acctid")), QVariant(qlonglong(2)));
    // 1e19 is integral, so it is refused for its range, not as a fraction.
    for (const double bad : {1.9, std::numeric_limits<double>::quiet_NaN(), 1e19}) {
        r.params = {{QStringLiteral("acctid"), vwire::vtInteger, bad}};
        QVERIFY(!vwire::decodeMessage(vwire::encodeRequest(r).mid(4), &m, &error));
        QVERIFY2(error.contains(QLatin1String("parameter \"acctid\"")), qPrintable(error));
        QCOMPARE(m.request.id, std::numeric_limits<quint64>::max()); // the refusal can name the request
    }
}

// A small frame must not decode into far more memory than it is worth.
void tst_Codec::decodedSizeIsBounded()
{
    QByteArray bomb = QByteArray::fromHex("a267") + "payload" + QByteArray::fromHex("9a000186a0");
    bomb += QByteArray(100000, '\xa0'); // 100,000 empty maps
    bomb += QByteArray::fromHex("64") + "type" + QByteArray::fromHex("64") + "push";
    vwire::DecodeOptions options;
    // With a 1 MiB budget the 100000 maps are refused, so each empty map is charged more than
    // 1048576 / 100000 ≈ 10.5 bytes while the payload spends one byte on it.
    options.maxDecodedBytes = 1 << 20;
    WireMessage m;
    QString error;
    QVERIFY(!vwire::decodeMessage(bomb, &m, &error, options));
    QVERIFY2(error.contains(QLatin1String("decodes to more than 1048576 bytes")), qPrintable(error));
    // A 64 MiB budget takes the same payload, which then decodes in full.
    options.maxDecodedBytes = 64 << 20;
    QVERIFY2(vwire::decodeMessage(bomb, &m, &error, options), qPrintable(error));
    QCOMPARE(m.push.payload.toList().size(), 100000);

    // Rows are charged on the fast path too.
    WireAnswer big;
    big.table = quoteTable();
    // 2000 more rows alternating copies of the first two, 2003 in all, against a budget of 100000
    // bytes.
    for (int i = 0; i < 2000; ++i)
        big.table.rows.append(big.table.rows.at(i % 2));
    options.maxDecodedBytes = 100000;
    QVERIFY(!vwire::decodeMessage(vwire::encodeAnswer(big).mid(4), &m, &error, options));
    QVERIFY2(error.contains(QLatin1String("decodes to more than")), qPrintable(error));
}

// A client's budget by default: the largest frame it takes (64 MiB) of the cheapest values, empty
// maps, would cost over 4 GB; it is refused once it passes 128 MiB, with the reason.
void tst_Codec::largestFrameWithinDefaultBudget()
{
    // Leaves 64 bytes of the frame for the header, keys and count.
    const qint64 maps = vwire::DefaultMaxFrameSize - 64;
    QByteArray bomb = QByteArray::fromHex("a267") + "payload" + QByteArray::fromHex("9a") +
                      QByteArray::fromHex(QByteArray::number(maps, 16).rightJustified(8, '0'));
    bomb += QByteArray(int(maps), '\xa0');
    bomb += QByteArray::fromHex("64") + "type" + QByteArray::fromHex("64") + "push";
    // The payload fits the default maximum frame size, so only the decoded-size budget can stop
    // it.
    QVERIFY(bomb.size() + vwire::FrameHeaderSize <= vwire::DefaultMaxFrameSize);
    WireMessage m;
    QString error;
    QVERIFY(!vwire::decodeMessage(bomb, &m, &error));
    const QRegularExpressionMatch refused =
        QRegularExpression(
            QStringLiteral("^message decodes to more than 134217728 bytes \\(at byte (\\d+)\\)$"))
            .match(error);
    QVERIFY2(refused.hasMatch(), qPrintable(error));
    // Given up within the first few MB of the frame: nothing near the cost of the rest was built.
    QVERIFY2(refused.captured(1).toLongLong() < 4 << 20, qPrintable(error));
    QCOMPARE(m.kind, WireMessage::None);

    // Through the frame decoder a client reads with, in pieces as a socket delivers them.
    const QByteArray frame =
        QByteArray::fromHex(QByteArray::number(bomb.size(), 16).rightJustified(8, '0')) + bomb;
    WireFrameDecoder decoder;
    for (qint64 at = 0; at < frame.size(); at += 8 << 20)
        decoder.append(frame.mid(at, 8 << 20));
    QCOMPARE(decoder.nextMessage(&m), WireFrameDecoder::Error);
    QVERIFY2(decoder.errorString().contains(QLatin1String("decodes to more than 134217728 bytes")),
             qPrintable(decoder.errorString()));
}

// A server takes requests and subscriptions only: an answer's parts in a request are skipped
// unread, and a message of another kind is refused.
void tst_Codec::partsOfOtherKindsAreSkipped()
{
    vwire::DecodeOptions server;
    server.kinds = vwire::kindBit(WireMessage::Request) | vwire::kindBit(WireMessage::Subscribe);
    // A small budget: decoding the thousands of spliced rows would charge against it.
    server.maxDecodedBytes = 64 * 1024;
    WireTable rows = quoteTable();
    for (int i = 0; i < 3000; ++i)
        rows.rows.append(rows.rows.at(0));
    // An answer holding the rows, header dropped; its table parts are cut out and spliced into a
    // request.
    const QByteArray rowsCbor = vwire::encodeAnswer(WireAnswer{1, 0, QString(), rows, {}}).mid(4);
    // The request map with the answer's keys spliced in: type req, lbm, then describe/fields/rows/subs.
    QByteArray payload = QByteArray::fromHex("a7") + QByteArray::fromHex("64") + "type" +
                         QByteArray::fromHex("63") + "req" + QByteArray::fromHex("63") + "lbm" +
                         QByteArray::fromHex("66") + "100030";
    // One byte before the text "describe" is that key's header, so the splice starts at the key.
    const int tableAt = rowsCbor.indexOf("describe") - 1;
    payload += rowsCbor.mid(tableAt); // describe, fields, rows, subs (4 entries) + nothing else
    payload += QByteArray::fromHex("64") + "ext" + QByteArray::fromHex("a0");
    payload[0] = char(0xa7); // type, lbm, describe, fields, rows, subs, ext (the ext key is 3 long)
    // The header before "ext" sits five bytes from the end (header, three letters, empty map) and
    // was written for a four-letter key; it is replaced so the key reads as three letters.
    payload.replace(payload.size() - 5, 1, QByteArray::fromHex("63"));
    WireMessage m;
    QString error;
    QVERIFY2(vwire::decodeMessage(payload, &m, &error, server), qPrintable(error));
    QCOMPARE(m.kind, WireMessage::Request);
    QCOMPARE(m.request.lbm, QStringLiteral("100030"));
    // The answer part stays empty: the spliced table was passed over, not decoded into it.
    QVERIFY(m.answer.table.rows.isEmpty());
    QVERIFY(m.answer.table.fields.isEmpty());

    // The same answer on its own is refused outright because answers are not among the server's
    // kinds.
    QVERIFY(!vwire::decodeMessage(rowsCbor, &m, &error, server));
    QVERIFY2(error.contains(QLatin1String("unexpected message type \"ans\"")), qPrintable(error));
}

namespace {

QVariant nestedLists(int levels, const QVariant& inner)
{
    // Wraps inner in levels lists; with levels 0 it returns inner itself.
    QVariant v = inner;
    for (int i = 0; i < levels; ++i)
        v = QVariantList{v};
    return v;
}

WireTable nestedTables(int levels)
{
    // A chain of levels + 1 tables, each holding the next as its only sub result, ending in a
    // table with none.
    WireTable t;
    t.describe = QStringLiteral("level %1").arg(levels);
    if (levels > 0)
        t.subs = {nestedTables(levels - 1)};
    return t;
}

} // namespace

// One rule on both sides: what the encoder writes the decoder reads back the same, and what the
// decoder would refuse the encoder refuses instead of changing it.
void tst_Codec::encoderKeepsTheDecodersLimits_data()
{
    QTest::addColumn<WireMessage>("message");
    QTest::addColumn<bool>("accepted");
    const QVariant date = QDateTime(QDate(2024, 1, 5), QTime(9, 30, 0, 5));
    const auto push = [](const QVariant& payload) {
        WireMessage m;
        m.kind = WireMessage::Push;
        m.push.channel = vwire::channelQuotes();
        m.push.payload = payload;
        return m;
    };
    // 32 lists around a scalar pass and 33 fail; a date at the bottom adds no level but an empty
    // list does.
    QTest::newRow("32 nested lists") << push(nestedLists(32, 1)) << true;
    QTest::newRow("33 nested lists") << push(nestedLists(33, 1)) << false;
    QTest::newRow("date inside 32 nested lists") << push(nestedLists(32, date)) << true;
    QTest::newRow("list inside 32 nested lists") << push(nestedLists(32, QVariantList())) << false;
    WireMessage req;
    req.kind = WireMessage::Request;
    // Inside globals the limit is one lower: 31 lists pass, 32 fail.
    req.request.globals = {{QStringLiteral("deep"), nestedLists(31, 1)}};
    QTest::newRow("globals at the limit") << req << true;
    req.request.globals = {{QStringLiteral("deep"), nestedLists(32, 1)}};
    QTest::newRow("globals past the limit") << req << false;
    WireMessage ans;
    ans.kind = WireMessage::Answer;
    // Seven levels of sub results below the top table pass, eight are refused.
    ans.answer.table = nestedTables(7);
    QTest::newRow("7 levels of sub results") << ans << true;
    ans.answer.table = nestedTables(8);
    QTest::newRow("8 levels of sub results") << ans << false;
}

void tst_Codec::encoderKeepsTheDecodersLimits()
{
    QFETCH(WireMessage, message);
    QFETCH(bool, accepted);
    QString error;
    const QByteArray frame = vwire::encodeMessage(message, &error);
    // The encoder signals refusal with an empty frame and an error.
    QCOMPARE(!frame.isEmpty(), accepted);
    if (!accepted) {
        QVERIFY2(error.contains(QLatin1String("nested deeper than")), qPrintable(error));
        return;
    }
    WireMessage out;
    // Decodes the payload without its 4-byte header.
    QVERIFY2(vwire::decodeMessage(frame.mid(4), &out, &error), qPrintable(error));
    // What was read encodes to the very same bytes.
    QCOMPARE(vwire::encodeMessage(out), frame);
}

// The fast and the general row path agree on every cell, those beyond the declared fields too.
void tst_Codec::rowPathsAgree()
{
    WireAnswer a;
    a.table.fields = {{QStringLiteral("n"), vwire::vtInteger, 8},
                      {QStringLiteral("big"), vwire::vtString, 20}};
    // Eight cells against two declared fields: the unsigned maximum goes into a text field and the
    // last six cells lie beyond the fields.
    a.table.rows = {{7, std::numeric_limits<qulonglong>::max(), 8, QStringLiteral("x"), 2.5,
                     qlonglong(1) << 40, QVariant(), true}};
    WireMessage fast;
    WireMessage general;
    QString error;
    QVERIFY2(vwire::decodeMessage(vwire::encodeAnswer(a).mid(4), &fast, &error), qPrintable(error));
    // The added date-time row sends this second encoding down the general path, while row 0 is the
    // same in both.
    a.table.rows.append({1, QDateTime(QDate(2024, 1, 5), QTime(9, 30))}); // not for the fast path
    QVERIFY2(vwire::decodeMessage(vwire::encodeAnswer(a).mid(4), &general, &error), qPrintable(error));
    const auto& f = fast.answer.table.rows.at(0);
    const auto& g = general.answer.table.rows.at(0);
    QCOMPARE(f.size(), g.size());
    for (int i = 0; i < f.size(); ++i) {
        QCOMPARE(f.at(i).userType(), g.at(i).userType());
        QCOMPARE(f.at(i), g.at(i));
    }
    // The text field receives the unsigned maximum as its decimal digits.
    QCOMPARE(f.at(1), QVariant(QStringLiteral("18446744073709551615")));
    // A cell beyond the fields keeps its integer as int.
    QCOMPARE(f.at(2), QVariant(8));
}

void tst_Codec::rowTexts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text"); // null: the bytes are refused
    const auto hex = [](const char* h) { return QByteArray::fromHex(h); };
    const auto kept = [](const QString& t) { return t.toUtf8(); };
    const QString mixed = QString::fromUtf8("长文本a").repeated(50);
    // The byte order mark must be kept as a character, not stripped.
    const QString bom = QString(QChar(0xfeff)) + QString::fromUtf8("平安");
    // A character beyond the basic plane takes four UTF-8 bytes and a surrogate pair in QString.
    const QString astral = QString::fromUcs4(U"\U0002000Bx");
    QTest::newRow("code") << kept(QStringLiteral("600000")) << QStringLiteral("600000");
    QTest::newRow("Chinese") << kept(QStringLiteral("平安银行")) << QStringLiteral("平安银行");
    QTest::newRow("two-byte") << kept(QStringLiteral("café")) << QStringLiteral("café");
    QTest::newRow("leading byte order mark") << kept(bom) << bom;
    QTest::newRow("beyond the basic plane") << kept(astral) << astral;
    QTest::newRow("long, mixed") << kept(mixed) << mixed;
    // Empty bytes give an empty but non-null string, so this row is not read as a refusal.
    QTest::newRow("empty") << QByteArray() << QString(QLatin1String(""));
    QTest::newRow("bad continuation") << hex("c328") << QString();
    QTest::newRow("overlong, two bytes") << hex("c0af") << QString();
    QTest::newRow("overlong, three bytes") << hex("e08080") << QString();
    QTest::newRow("surrogate") << hex("eda080") << QString();
    QTest::newRow("beyond U+10FFFF") << hex("f4908080") << QString();
    QTest::newRow("cut inside a character") << hex("41e4b8") << QString();
    QTest::newRow("five-byte lead") << hex("f888808080") << QString();
    QTest::newRow("lone continuation") << hex("80") << QString();
    // The invalid byte comes only after 200 valid ones.
    QTest::newRow("long, bad at the end") << QByteArray(200, 'a') + hex("ff") << QString();
}

// A row's texts are checked and decoded alike on the fast row path and the general one: every
// character kept as sent, bytes that are no UTF-8 refused.
void tst_Codec::rowTexts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    for (const bool general : {false, true}) {
        const QByteArray payload = cbor([&](QCborStreamWriter& w) {
            // Four entries: type, fields, rows and id.
            w.startMap(4);
            w.append(QLatin1String("type"));
            w.append(QLatin1String("ans"));
            w.append(QLatin1String("fields"));
            w.startArray(1);
            w.startMap(2);
            w.append(QLatin1String("name"));
            w.append(QLatin1String("t"));
            w.append(QLatin1String("type"));
            w.append(vwire::vtString);
            w.endMap();
            w.endArray();
            w.append(QLatin1String("rows"));
            // The general variant carries one extra row ahead of the text row.
            w.startArray(general ? 2 : 1);
            if (general) {
                // A tagged date the fast path does not take: the whole answer goes the general way.
                w.startArray(1);
                w.append(QCborKnownTags::DateTimeString);
                w.append(QLatin1String("2024-01-05T09:30:00Z"));
                w.endArray();
            }
            w.startArray(1);
            // appendTextString writes the row's bytes as given, so invalid UTF-8 reaches the
            // decoder unchanged.
            w.appendTextString(bytes.constData(), bytes.size());
            w.endArray();
            w.endArray();
            w.append(QLatin1String("id"));
            w.append(1);
            w.endMap();
        });
        WireMessage m;
        QString error;
        const bool ok = vwire::decodeMessage(payload, &m, &error);
        if (text.isNull()) {
            QVERIFY2(!ok, general ? "general path" : "fast path");
            QVERIFY2(error.contains(QLatin1String("UTF-8")), qPrintable(error));
            continue;
        }
        QVERIFY2(ok, qPrintable(error));
        // The text cell sits in the last row whichever path was taken.
        QCOMPARE(m.answer.table.rows.size(), general ? 2 : 1);
        const QVariant cell = m.answer.table.rows.last().at(0);
        QCOMPARE(cell.userType(), int(QMetaType::QString));
        QCOMPARE(cell.toString(), text);
    }
}

QTEST_GUILESS_MAIN(tst_Codec)
#include "tst_codec.moc"
