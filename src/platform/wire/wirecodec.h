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
//   push:  channel ("msg" | "quot"), payload
//   sub/unsub: id, channels [text], globals {name: value}
#include "wiremessage.h"

#include <QByteArray>

namespace vwire {

constexpr qint64 DefaultMaxFrameSize = 64 * 1024 * 1024;
constexpr int FrameHeaderSize = 4;

// Complete frames, header included.
QByteArray encodeRequest(const WireRequest& request);
QByteArray encodeAnswer(const WireAnswer& answer);
QByteArray encodePush(const WirePush& push);
QByteArray encodeSubscribe(const WireSubscribe& subscribe);
QByteArray encodeMessage(const WireMessage& message);

// Decodes one frame payload (the CBOR map, without the header). On failure returns false and
// describes the fault in error; out is then unspecified.
bool decodeMessage(const QByteArray& payload, WireMessage* out, QString* error);

// The QVariant of the type a value type code asks for (numbers from text, text from numbers ...);
// an invalid value stays invalid.
QVariant coerceValue(const QVariant& value, int type);

} // namespace vwire
