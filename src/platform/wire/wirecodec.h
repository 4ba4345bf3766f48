#pragma once
// Frames: a 4-byte big-endian payload length followed by one CBOR map. Written with
// QCborStreamWriter and read by streaming with QCborStreamReader, never through a QCborValue tree;
// the rows of an answer (the bulk of a big one) are read straight from the bytes when every cell is
// a plain number, text or null, which keeps a 10,000-row answer cheaper than QCborValue::fromCbor.
//
// Map keys: "type" ("req" | "ans" | "push" | "sub" | "unsub") and
//   req:   id, lbm, funcid, authid, timeout, params [{name, type, value}], globals {name: value}
//   ans:   id, code, msg, describe, fields [{name, type, size}], rows [[value ...]],
//          subs [{describe, fields, rows, subs}], ext {name: value}
//   push:  seq, channel ("msg" | "quot"), payload; seq numbers a connection's pushes on each
//          channel from 1 without a gap: a push the server had to drop leaves its number out, so
//          the receiver knows it missed one (a push without seq comes from an older server)
//   sub/unsub: id, channels [text], globals {name: value}
#include "wire/wiremessage.h"

#include <QByteArray>

namespace vwire {

constexpr qint64 DefaultMaxFrameSize = 64 * 1024 * 1024;
constexpr int FrameHeaderSize = 4;
// What a decoded message may cost in memory (an estimate over its values), whatever its frame
// size: a small frame of empty containers must not decode into gigabytes. The largest real answer,
// the security master of 50,000 securities (20 fields, a 3.9 MB frame), costs about 38 MB: this is
// three times that and more. A frame that would cost more is refused before it is built.
constexpr qint64 DefaultMaxDecodedBytes = 128LL * 1024 * 1024;

// Complete frames, header included. A message the decoder would refuse (values or result sets
// nested too deeply) is not written: the result is empty and error says why.
QByteArray encodeRequest(const WireRequest& request, QString* error = nullptr);
QByteArray encodeAnswer(const WireAnswer& answer, QString* error = nullptr);
QByteArray encodePush(const WirePush& push, QString* error = nullptr);
QByteArray encodeSubscribe(const WireSubscribe& subscribe, QString* error = nullptr);
QByteArray encodeMessage(const WireMessage& message, QString* error = nullptr);

// An answer in two parts, so that one encoded body can be shared by many answers: the body holds
// every entry after the id (entries of them), the head the frame header, the map's start, the type
// and the id. encodeAnswer() is the two together.
QByteArray encodeAnswerBody(const WireAnswer& answer, int* entries, QString* error = nullptr);
QByteArray encodeAnswerHead(quint64 id, int entries, qint64 bodySize);
// A numbered push in two parts likewise, so that one body (channel and payload) is encoded once for
// every subscriber and only the head carries each one's number. encodePush() of a push with a seq
// is the two together.
QByteArray encodePushBody(const WirePush& push, QString* error = nullptr);
QByteArray encodePushHead(quint64 seq, qint64 bodySize);

// Bit of a message kind in DecodeOptions::kinds.
constexpr int kindBit(WireMessage::Kind kind)
{
    return 1 << int(kind);
}

struct DecodeOptions
{
    // The kinds the caller takes: keys that only other kinds carry (an answer's rows for a server)
    // are skipped unread, and a message of another kind is refused.
    int kinds = kindBit(WireMessage::Request) | kindBit(WireMessage::Answer) | kindBit(WireMessage::Push) |
                kindBit(WireMessage::Subscribe);
    qint64 maxDecodedBytes = DefaultMaxDecodedBytes;
};

// Decodes one frame payload (the CBOR map, without the header). On failure returns false and
// describes the fault in error; out->kind is then None and out->request.id holds the message's id
// when the decoder got as far as reading it (0 otherwise), so that a refusal can name the request.
bool decodeMessage(const QByteArray& payload, WireMessage* out, QString* error,
                   const DecodeOptions& options = DecodeOptions());

// The QVariant of the type a value type code asks for (numbers from text, text from numbers ...);
// an invalid value stays invalid.
QVariant coerceValue(const QVariant& value, int type);

} // namespace vwire
