#pragma once
// What each wire harness does with one input, shared by the libFuzzer harnesses and the
// regression test that replays every input they once failed on. A broken rule aborts.
#include "wire/wirecodec.h"
#include "wire/wireframedecoder.h"
#include "wire/wirereader_p.h"

#include <QVector>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vfuzz {

inline void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz rule broken: %s\n", what);
        std::abort();
    }
}

// The same value: the same type and the same contents (a double bit for bit, so NaN equals NaN).
inline bool sameValue(const QVariant& a, const QVariant& b)
{
    if (a.userType() != b.userType() || a.isNull() != b.isNull())
        return false;
    switch (a.userType()) {
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size(); ++i) {
            if (!sameValue(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it) {
            if (!sameValue(it.value(), y.value(it.key())))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

inline bool sameTable(const WireTable& a, const WireTable& b)
{
    if (a.describe != b.describe || a.fields.size() != b.fields.size() || a.rows.size() != b.rows.size() ||
        a.subs.size() != b.subs.size())
        return false;
    for (int i = 0; i < a.fields.size(); ++i) {
        const WireField& x = a.fields.at(i);
        const WireField& y = b.fields.at(i);
        if (x.name != y.name || x.type != y.type || x.size != y.size)
            return false;
    }
    for (int r = 0; r < a.rows.size(); ++r) {
        if (a.rows.at(r).size() != b.rows.at(r).size())
            return false;
        for (int c = 0; c < a.rows.at(r).size(); ++c) {
            if (!sameValue(a.rows.at(r).at(c), b.rows.at(r).at(c)))
                return false;
        }
    }
    for (int i = 0; i < a.subs.size(); ++i) {
        if (!sameTable(a.subs.at(i), b.subs.at(i)))
            return false;
    }
    return true;
}

// Two decoded messages carry the same content, value types included.
inline bool sameMessage(const WireMessage& a, const WireMessage& b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case WireMessage::Request: {
        const WireRequest& x = a.request;
        const WireRequest& y = b.request;
        if (x.id != y.id || x.lbm != y.lbm || x.funcId != y.funcId || x.authId != y.authId ||
            x.timeout != y.timeout || x.params.size() != y.params.size() ||
            !sameValue(QVariant(x.globals), QVariant(y.globals)))
            return false;
        for (int i = 0; i < x.params.size(); ++i) {
            if (x.params.at(i).name != y.params.at(i).name || x.params.at(i).type != y.params.at(i).type ||
                !sameValue(x.params.at(i).value, y.params.at(i).value))
                return false;
        }
        return true;
    }
    case WireMessage::Answer:
        return a.answer.id == b.answer.id && a.answer.code == b.answer.code && a.answer.msg == b.answer.msg &&
               sameTable(a.answer.table, b.answer.table) &&
               sameValue(QVariant(a.answer.ext), QVariant(b.answer.ext));
    case WireMessage::Push:
        return a.push.seq == b.push.seq && a.push.channel == b.push.channel &&
               sameValue(a.push.payload, b.push.payload);
    case WireMessage::Subscribe:
        return a.subscribe.id == b.subscribe.id && a.subscribe.subscribe == b.subscribe.subscribe &&
               a.subscribe.channels == b.subscribe.channels &&
               sameValue(QVariant(a.subscribe.globals), QVariant(b.subscribe.globals));
    default:
        return true;
    }
}

// Chunk lengths from a small generator the input seeds: the same bytes arrive cut differently.
class Chunks
{
public:
    Chunks(quint32 seed, int longest) : m_state(seed * 2654435761u + 1), m_longest(qMax(1, longest)) {}
    qint64 next()
    {
        m_state = m_state * 1103515245u + 12345u;
        return 1 + qint64((m_state >> 8) % quint32(m_longest));
    }

private:
    quint32 m_state;
    int m_longest;
};

// What one decoder made of a stream: the payloads (or messages) in order, and how it ended.
struct StreamRead
{
    QVector<QByteArray> payloads;
    QVector<WireMessage> messages;
    bool error = false;
    WireFrameDecoder::Status finish = WireFrameDecoder::NeedMore;
};

inline StreamRead readStream(const char* data, qint64 size, Chunks chunks, bool decode,
                             const vwire::DecodeOptions& options)
{
    constexpr int kMaxFrames = 1000;
    WireFrameDecoder decoder(1 << 20);
    decoder.setDecodeOptions(options);
    StreamRead read;
    for (qint64 at = 0; at < size && !read.error;) {
        const qint64 n = qMin(chunks.next(), size - at);
        decoder.append(data + at, n);
        at += n;
        // Everything complete is taken after each read, as a connection does.
        while (read.payloads.size() + read.messages.size() < kMaxFrames) {
            WireFrameDecoder::Status st;
            if (decode) {
                WireMessage m;
                st = decoder.nextMessage(&m);
                if (st == WireFrameDecoder::FrameReady)
                    read.messages.append(m);
            } else {
                QByteArray payload;
                st = decoder.nextFrame(&payload);
                if (st == WireFrameDecoder::FrameReady)
                    read.payloads.append(payload);
            }
            if (st == WireFrameDecoder::Error)
                read.error = true;
            if (st != WireFrameDecoder::FrameReady)
                break;
        }
        if (read.payloads.size() + read.messages.size() >= kMaxFrames)
            return read;
    }
    if (!read.error)
        read.finish = decoder.finish();
    return read;
}

// A byte stream delivered in chunks two ways: one decoder cuts it into frames (nextFrame) that are
// then decoded one by one, another, fed in other chunks, decodes as it goes (nextMessage). Both
// must read the same messages and stop at the same frame; how the bytes were cut never matters.
inline void stream(const char* data, qint64 size)
{
    if (size < 2)
        return;
    const quint32 seed = uchar(data[0]);
    vwire::DecodeOptions options;
    options.maxDecodedBytes = 64 << 20;
    const StreamRead frames =
        readStream(data + 1, size - 1, Chunks(seed, 1 + int(seed) * 64), false, options);
    const StreamRead messages =
        readStream(data + 1, size - 1, Chunks(seed ^ 0x5a, 1 + int(seed % 13)), true, options);
    if (frames.payloads.size() >= 1000 || messages.messages.size() >= 1000)
        return;
    int i = 0;
    for (; i < messages.messages.size(); ++i) {
        require(i < frames.payloads.size(), "a decoded message is a whole frame");
        WireMessage m;
        QString error;
        require(vwire::decodeMessage(frames.payloads.at(i), &m, &error, options),
                "a frame read whole decodes alike");
        require(sameMessage(m, messages.messages.at(i)), "the same frame gives the same message");
    }
    if (messages.error) {
        // The frame it stopped at is bad as a frame, or as a message.
        if (i < frames.payloads.size()) {
            WireMessage m;
            QString error;
            require(!vwire::decodeMessage(frames.payloads.at(i), &m, &error, options),
                    "a message refused in chunks is refused whole");
        } else {
            require(frames.error, "a frame refused in chunks is refused whole");
        }
        return;
    }
    require(i == frames.payloads.size(), "every frame decodes when the stream decodes");
    require(frames.error == messages.error, "a bad frame header is seen however the bytes arrive");
    require(frames.finish == messages.finish, "an unfinished last frame is seen however the bytes arrive");
}

// One payload read twice, by the fast row path and by the general path alone: what the fast path
// takes the general one takes, as the same message; what it refuses (without giving up) the general
// path refuses too.
inline void rows(const char* data, qint64 size)
{
    const QByteArray payload = QByteArray::fromRawData(data, int(size));
    vwire::DecodeOptions options;
    options.maxDecodedBytes = 64 << 20;
    WireMessage fast;
    vwire::detail::Reader fastReader(payload, true, options);
    const bool fastTakes = fastReader.readMessage(&fast);
    WireMessage general;
    vwire::detail::Reader generalReader(payload, false, options);
    const bool generalTakes = generalReader.readMessage(&general);
    require(!generalReader.gaveUp, "the general path never gives up");
    if (fastTakes) {
        require(generalTakes, "what the fast path takes the general path takes");
        require(sameMessage(fast, general), "both paths read the same message");
    } else if (!fastReader.gaveUp) {
        require(!generalTakes, "what the fast path refuses the general path refuses");
    }
}

// One payload: whatever decodes must encode again, decode to the same message and encode to the
// same bytes (one rule for both sides); what a server refuses must also be refused or skipped.
inline void codec(const char* data, qint64 size)
{
    const QByteArray payload = QByteArray::fromRawData(data, int(size));
    vwire::DecodeOptions options;
    options.maxDecodedBytes = 64 << 20;
    WireMessage m;
    QString error;
    if (!vwire::decodeMessage(payload, &m, &error, options)) {
        require(!error.isEmpty(), "a refusal says why");
        return;
    }
    const QByteArray frame = vwire::encodeMessage(m, &error);
    require(!frame.isEmpty(), "what was decoded encodes");
    WireMessage again;
    require(vwire::decodeMessage(frame.mid(vwire::FrameHeaderSize), &again, &error, options),
            "what was encoded decodes");
    require(vwire::encodeMessage(again) == frame, "encoding is stable over a round trip");
    vwire::DecodeOptions server = options;
    server.kinds = vwire::kindBit(WireMessage::Request) | vwire::kindBit(WireMessage::Subscribe);
    WireMessage taken;
    const bool serverTakes = vwire::decodeMessage(payload, &taken, &error, server);
    require(serverTakes == (m.kind == WireMessage::Request || m.kind == WireMessage::Subscribe),
            "a server takes requests and subscriptions only");
}

} // namespace vfuzz
