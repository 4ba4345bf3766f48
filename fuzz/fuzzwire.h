#pragma once
// What each wire harness does with one input, shared by the libFuzzer harnesses and the
// regression test that replays every input they once failed on. A broken rule aborts.
#include "wire/wirecodec.h"
#include "wire/wireframedecoder.h"

#include <cstdio>
#include <cstdlib>

namespace vfuzz {

inline void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz rule broken: %s\n", what);
        std::abort();
    }
}

// A byte stream cut at a point the input chooses, read frame by frame as a connection reads it.
inline void stream(const char* data, qint64 size)
{
    if (size < 1)
        return;
    const qint64 cut = qint64(uchar(data[0])) * size / 256;
    WireFrameDecoder decoder(1 << 20);
    vwire::DecodeOptions options;
    options.maxDecodedBytes = 64 << 20;
    decoder.setDecodeOptions(options);
    decoder.append(data + 1, qMax<qint64>(0, cut - 1));
    const auto drain = [&]() {
        for (int frames = 0; frames < 1000; ++frames) {
            WireMessage m;
            if (decoder.nextMessage(&m) != WireFrameDecoder::FrameReady)
                return;
        }
    };
    drain();
    decoder.append(data + qMax<qint64>(1, cut), size - qMax<qint64>(1, cut));
    drain();
    decoder.finish();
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
