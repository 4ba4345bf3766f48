// Reading frames by streaming with QCborStreamReader. Hostile input is the normal case for a
// server: every loop looks at the reader's error, no length is trusted further than the bytes that
// could hold it, and what a message decodes to is bounded as well as its frame.
#include "wire/wirereader_p.h"

#include <QDateTime>

#include <cmath>
#include <cstring>
#include <limits>

namespace vwire {
namespace detail {

namespace {

// Sentinel that sequenceAt returns for bytes that are no UTF-8; it lies above 0x10ffff, the
// largest code point, so no decoded character can be mistaken for it.
constexpr quint32 kNoCodePoint = 0xffffffffu;

// The code point of the multi-byte sequence at p (its first byte is not ASCII) and its length in
// bytes; kNoCodePoint when it is no UTF-8: a bad lead or trail byte, a cut sequence, an overlong
// form, a surrogate or a code point past Unicode's range.
inline quint32 sequenceAt(const uchar* p, const uchar* end, int* length)
{
    // The lead byte's high bits give the sequence length: 110xxxxx is two bytes, 1110xxxx three,
    // 11110xxx four; a continuation byte (10xxxxxx) or 11111xxx in lead position reaches the final
    // else and is refused.
    const uchar c = *p;
    int extra = 0;
    quint32 cp = 0;
    quint32 min = 0;
    if ((c & 0xe0) == 0xc0) {
        extra = 1;
        cp = c & 0x1f;
        // min is the smallest code point that needs this many bytes; a smaller one decoded at this
        // length is an overlong form, e.g. C0 80 decodes to 0 while min is 0x80, so it is refused.
        min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
        extra = 2;
        cp = c & 0x0f;
        min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
        extra = 3;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return kNoCodePoint;
    }
    // The sequence needs extra bytes after p: with extra 2 and only two bytes left (end - p == 2)
    // it is cut and refused before any p[i] past end is read.
    if (end - p <= extra)
        return kNoCodePoint;
    for (int i = 1; i <= extra; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return kNoCodePoint;
        // Each continuation byte adds six payload bits; for E4 B8 AD: 0x4, then 0x4 << 6 | 0x38 =
        // 0x138, then 0x138 << 6 | 0x2d = 0x4e2d.
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    // Surrogate halves D800..DFFF exist only in UTF-16 and are never valid in UTF-8; anything
    // above 0x10ffff is past Unicode.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return kNoCodePoint;
    *length = extra + 1;
    return cp;
}

} // namespace

// Validates UTF-8 and counts the UTF-16 code units it decodes to, in one pass, or returns -1 at
// the first invalid sequence; fromCheckedUtf8 relies on that count to size its QString exactly.
qsizetype utf16Length(const char* data, qsizetype size)
{
    const auto* p = reinterpret_cast<const uchar*>(data);
    const uchar* const end = p + size;
    qsizetype units = 0;
    while (p < end) {
        // Eight plain ASCII bytes at a time: most texts are codes and numbers.
        if (end - p >= 8) {
            quint64 word;
            // memcpy makes the unaligned 8-byte load well defined; the mask tests the top bit of
            // each byte, and all bits clear means eight ASCII bytes.
            memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                units += 8;
                continue;
            }
        }
        // Fewer than eight bytes are left, or one of the eight is not ASCII: the scan goes on byte
        // by byte from p.
        const uchar c = *p;
        if (c < 0x80) {
            ++p;
            ++units;
            continue;
        }
        int length = 0;
        const quint32 cp = sequenceAt(p, end, &length);
        if (cp == kNoCodePoint)
            return -1;
        p += length;
        // Code points from 0x10000 need a surrogate pair, two units: a 4-byte emoji adds 2 units,
        // a 3-byte CJK character 1, a 2-byte accented letter 1.
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

namespace {

// Writes the UTF-16 of valid UTF-8 to d; returns the end of what it wrote.
char16_t* writeUtf16(const uchar* p, const uchar* const end, char16_t* d)
{
    // Has no checks of its own: the bytes must already have passed utf16Length, otherwise
    // p[1]..p[3] could be read past end. Lead bytes are told apart by range alone because validity
    // is already known.
    while (p < end) {
        const uchar c = *p;
        if (c < 0x80) {
            *d++ = c;
            ++p;
        } else if (c < 0xe0) {
            *d++ = char16_t(((c & 0x1f) << 6) | (p[1] & 0x3f));
            p += 2;
        } else if (c < 0xf0) {
            *d++ = char16_t(((c & 0x0f) << 12) | ((p[1] & 0x3f) << 6) | (p[2] & 0x3f));
            p += 3;
        } else {
            // The code point minus 0x10000 is split into a high surrogate (top ten bits) and a low
            // one (bottom ten); U+1F600 gives 0xf600, so D83D DE00.
            const quint32 cp =
                ((c & 0x07u) << 18) | ((p[1] & 0x3fu) << 12) | ((p[2] & 0x3fu) << 6) | (p[3] & 0x3fu);
            *d++ = char16_t(0xd800 + ((cp - 0x10000) >> 10));
            *d++ = char16_t(0xdc00 + ((cp - 0x10000) & 0x3ff));
            p += 4;
        }
    }
    return d;
}

} // namespace

// Every character is kept as sent, a leading byte order mark too.
QString fromCheckedUtf8(const char* data, qsizetype size, qsizetype units)
{
    // units equals size only when every byte is ASCII, since each multi-byte sequence yields fewer
    // units than bytes (2 bytes give 1, 3 give 1, 4 give 2); ASCII is Latin-1, so fromLatin1
    // widens the bytes directly.
    if (units == size)
        return QString::fromLatin1(data, int(size));
    // Allocated at the exact unit count, so writeUtf16 fills it completely; a count that does not
    // match data would leave the string short or overrun it.
    QString s(int(units), Qt::Uninitialized);
    const auto* p = reinterpret_cast<const uchar*>(data);
    writeUtf16(p, p + size, reinterpret_cast<char16_t*>(s.data()));
    return s;
}

// On invalid UTF-8 returns false before out is assigned, so out keeps its previous value.
bool decodeUtf8(const char* data, qsizetype size, QString* out)
{
    // A short text is checked and decoded in one pass on the stack, then copied once.
    constexpr qsizetype kShort = 128;
    // Above 128 bytes the two-pass route is taken; at most 128 bytes decode to at most 128 units,
    // so the stack buffer below cannot overflow.
    if (size > kShort) {
        const qsizetype units = utf16Length(data, size);
        if (units < 0)
            return false;
        *out = fromCheckedUtf8(data, size, units);
        return true;
    }
    char16_t buffer[kShort];
    char16_t* d = buffer;
    bool ascii = true;
    const auto* p = reinterpret_cast<const uchar*>(data);
    const uchar* const end = p + size;
    while (p < end) {
        const uchar c = *p;
        if (c < 0x80) {
            *d++ = c;
            ++p;
            continue;
        }
        // ascii turns false at the first non-ASCII byte; an all-ASCII text is later built with
        // fromLatin1 from the original bytes rather than from buffer.
        ascii = false;
        // Three bytes, the common case of Chinese text, checked on their own.
        if ((c & 0xf0) == 0xe0 && end - p > 2 && (p[1] & 0xc0) == 0x80 && (p[2] & 0xc0) == 0x80) {
            // Only continuation bits and the remaining length were checked above; overlong forms
            // and surrogates are refused on the next line, and any other lead byte falls through
            // to sequenceAt.
            const quint32 cp = ((c & 0x0fu) << 12) | ((p[1] & 0x3fu) << 6) | (p[2] & 0x3fu);
            if (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))
                return false;
            *d++ = char16_t(cp);
            p += 3;
            continue;
        }
        int length = 0;
        const quint32 cp = sequenceAt(p, end, &length);
        if (cp == kNoCodePoint)
            return false;
        p += length;
        // A four-byte character takes two buffer slots, still within kShort because it used four
        // input bytes.
        if (cp >= 0x10000) {
            *d++ = char16_t(0xd800 + ((cp - 0x10000) >> 10));
            *d++ = char16_t(0xdc00 + ((cp - 0x10000) & 0x3ff));
        } else {
            *d++ = char16_t(cp);
        }
    }
    // The QString is copied out of the stack buffer here, the one allocation of this path.
    if (ascii)
        *out = QString::fromLatin1(data, int(size));
    else
        *out = QString(reinterpret_cast<const QChar*>(buffer), int(d - buffer));
    return true;
}

namespace {

bool integralDouble(double d, double lowest, double above, qint64* out)
{
    // lowest and above are powers of two, exact in a double: the range check itself is exact.
    if (!std::isfinite(d) || d != std::trunc(d) || d < lowest || d >= above)
        return false;
    *out = qint64(d);
    return true;
}

// Type codes whose values are whole numbers; vtFloat is not among them and gets its own branches.
bool isIntegerType(int type)
{
    return type == vtInteger || type == vtDate || type == vtInt64 || type == vtTime;
}

} // namespace

// Shapes an integer for its field: int for vtInteger and vtDate, qlonglong for vtInt64, the
// narrower of int and qlonglong for vtTime and unknown codes, double for vtFloat, decimal text for
// text fields. Only the int range check can fail: 5000000000 is refused in vtInteger but becomes a
// qlonglong in vtTime.
bool typedInt(qint64 v, int type, QVariant* out, QString* why)
{
    switch (type) {
    case vtInteger:
    case vtDate:
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
            *why = QStringLiteral("integer %1 out of range for its field").arg(v);
            return false;
        }
        *out = int(v);
        return true;
    case vtInt64:
        *out = qlonglong(v);
        return true;
    case vtTime:
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            *out = int(v);
        else
            *out = qlonglong(v);
        return true;
    case vtFloat:
        *out = double(v);
        return true;
    case vtString:
    case vtChar:
        *out = QString::number(v);
        return true;
    default:
        // Beyond the declared fields, or a type code of no conversion: the value as read.
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            *out = int(v);
        else
            *out = qlonglong(v);
        return true;
    }
}

// Converts a decoded cell to its field's type, or returns false with the reason in why; null and
// invalid values become an invalid QVariant whatever the type. readCell uses it per cell,
// readTableEntry for rows that arrived before their fields.
bool typedCell(const QVariant& value, int type, QVariant* out, QString* why)
{
    if (!value.isValid() || value.isNull()) {
        *out = QVariant();
        return true;
    }
    const int have = value.userType();
    // Containers (and byte strings or date-times in a number field) have no conversion to the
    // field's type: they are kept as they came, never turned into 0 or an empty text.
    const bool container = have == QMetaType::QVariantList || have == QMetaType::QVariantMap;
    if (container || ((isIntegerType(type) || type == vtFloat) &&
                      (have == QMetaType::QByteArray || have == QMetaType::QDateTime))) {
        *out = value;
        return true;
    }
    // Numeric fields: the branch depends on the QVariant type readValue produced from the CBOR
    // item.
    if (isIntegerType(type) || type == vtFloat) {
        switch (have) {
        case QMetaType::Int:
        case QMetaType::LongLong:
            return typedInt(value.toLongLong(), type, out, why);
        // readValue yields ULongLong only for integers above the qint64 maximum; a double can hold
        // them (rounded) but no integer field can.
        case QMetaType::ULongLong:
            if (type == vtFloat) {
                *out = double(value.toULongLong());
                return true;
            }
            *why = QStringLiteral("integer %1 out of range for its field").arg(value.toULongLong());
            return false;
        // true and false become 1 and 0, then go through the same range and shape rules as any
        // integer.
        case QMetaType::Bool:
            return typedInt(value.toBool() ? 1 : 0, type, out, why);
        // 7.0 in a vtInteger field becomes int 7, 7.25 is refused; in vtFloat the double is kept
        // as it is.
        case QMetaType::Double: {
            const double d = value.toDouble();
            if (type == vtFloat) {
                *out = d;
                return true;
            }
            qint64 v = 0;
            if (!integralDouble(d, -9223372036854775808.0, 9223372036854775808.0, &v)) {
                *why = QStringLiteral("number %1 where an integer is expected").arg(d);
                return false;
            }
            return typedInt(v, type, out, why);
        }
        case QMetaType::QString: {
            // Surrounding whitespace is ignored and blank text counts as null: " 12 " in vtInteger
            // gives 12, "12abc" is refused; left(32) keeps the fault message short whatever the
            // text's length.
            const QString text = value.toString().trimmed();
            if (text.isEmpty()) {
                *out = QVariant();
                return true;
            }
            bool ok = false;
            if (type == vtFloat) {
                const double d = text.toDouble(&ok);
                if (ok) {
                    *out = d;
                    return true;
                }
            } else {
                const qint64 v = text.toLongLong(&ok);
                if (ok)
                    return typedInt(v, type, out, why);
            }
            *why = QStringLiteral("text \"%1\" where a number is expected").arg(text.left(32));
            return false;
        }
        // Every other QVariant type has no numeric reading and is refused, with its type name in
        // the reason.
        default:
            *why = QStringLiteral("a %1 where a number is expected").arg(QLatin1String(value.typeName()));
            return false;
        }
    }
    // Text fields go through coerceValue, whose conversions cannot fail, so numbers become their
    // text.
    if (type == vtString || type == vtChar) {
        *out = coerceValue(value, type);
        return true;
    }
    *out = value;
    return true;
}

// fastRows decides whether readMessage may hand the rows to the fast path; size is kept so offsets
// can be checked against the whole payload after the stream reader is replaced.
Reader::Reader(const QByteArray& payload, bool fastRows, const DecodeOptions& opts)
    : data(payload), r(std::make_unique<QCborStreamReader>(payload)), size(payload.size()), fast(fastRows),
      options(opts)
{
}

// Keeps only the first fault, so the message names the earliest cause even when callers fail again
// on the way out. The offset adds base because a restarted stream reader counts from where it
// started, not from the payload's start. Always false, for use as return fail(...).
bool Reader::fail(const QString& what)
{
    if (error.isEmpty()) {
        const QCborError e = r->lastError();
        const qint64 at = base + r->currentOffset();
        error = e.c != QCborError::NoError
                    ? QStringLiteral("%1 (%2 at byte %3)").arg(what, e.toString()).arg(at)
                    : QStringLiteral("%1 (at byte %2)").arg(what).arg(at);
    }
    return false;
}

// Guards loops over container items: stops at the first error, ours or the reader's. Qt's reader
// goes on answering "has next" once it is in an error state.
bool Reader::more()
{
    // Stops the loop once ok() reports a recorded fault.
    if (!ok())
        return false;
    if (r->lastError().c != QCborError::NoError)
        return fail(QStringLiteral("malformed CBOR"));
    return r->hasNext();
}

// Bytes of the payload after the reader's position; no string chunk may claim more than this.
qint64 Reader::remaining() const
{
    return size - base - r->currentOffset();
}

// Always false; the budget itself is checked by charge.
bool Reader::overBudget()
{
    return fail(QStringLiteral("message decodes to more than %1 bytes").arg(options.maxDecodedBytes));
}

// The chunks of the text or byte string at the reader. One short chunk (nearly every text) goes
// into the caller's stack buffer, so a cell costs one allocation; a chunk is never read into a
// smaller buffer (the reader would drop the rest). No chunk is sized before its bytes are there.
bool Reader::readChunks(QByteArray* joined, char* small, qsizetype smallSize, qsizetype* smallLength)
{
    *smallLength = -1;
    // One pass per chunk: an indefinite-length string arrives as several chunks.
    for (;;) {
        if (r->lastError().c != QCborError::NoError)
            return fail(QStringLiteral("malformed string"));
        const qsizetype next = r->currentStringChunkSize();
        // A chunk header claiming a gigabyte in a 100-byte frame is refused here, before any
        // buffer is sized from it.
        if (next < 0 || next > remaining())
            return fail(QStringLiteral("string longer than its frame"));
        // Charged before the bytes are copied, so an over-budget string never gets allocated.
        if (!charge(next))
            return false;
        char none = 0;
        QCborStreamReader::StringResult<qsizetype> res;
        // small takes only the first chunk, and only if it fits whole; every later chunk goes to
        // joined.
        if (*smallLength < 0 && joined->isEmpty() && next <= smallSize && small) {
            res = r->readStringChunk(small, smallSize);
            if (res.status == QCborStreamReader::Ok)
                *smallLength = res.data;
        } else if (next == 0) {
            // An empty chunk is consumed with a zero-byte buffer.
            res = r->readStringChunk(&none, 0);
        } else {
            // A second chunk has come: the first chunk's bytes move from small into joined so the
            // chunks join in order, and smallLength -1 tells the caller the text is now in joined.
            if (*smallLength >= 0) {
                *joined = QByteArray(small, int(*smallLength));
                *smallLength = -1;
            }
            const int at = joined->size();
            joined->resize(at + int(next));
            res = r->readStringChunk(joined->data() + at, next);
            // Trims joined back to the bytes actually read, dropping the tail reserved for a chunk
            // that failed.
            joined->resize(at + int(res.status == QCborStreamReader::Ok ? res.data : 0));
        }
        // EndOfString ends the string; Ok goes on to the next chunk.
        if (res.status == QCborStreamReader::EndOfString)
            break;
        if (res.status != QCborStreamReader::Ok)
            return fail(QStringLiteral("malformed string"));
    }
    if (r->lastError().c != QCborError::NoError)
        return fail(QStringLiteral("malformed string"));
    return true;
}

// Reads a text string, checks its UTF-8 and charges kCostString plus its byte length on top of the
// chunk charge. A one-chunk text of up to 512 bytes never leaves the stack buffer until the
// QString is built.
bool Reader::readText(QString* out)
{
    if (!r->isString())
        return fail(QStringLiteral("text expected"));
    char small[512];
    qsizetype smallLength = -1;
    QByteArray joined;
    if (!readChunks(&joined, small, sizeof small, &smallLength))
        return false;
    const char* text = smallLength >= 0 ? small : joined.constData();
    const qsizetype length = smallLength >= 0 ? smallLength : joined.size();
    const qsizetype units = utf16Length(text, length);
    if (units < 0)
        return fail(QStringLiteral("text is not valid UTF-8"));
    // Charged only after validation, at the byte length, which bounds the UTF-16 size for ASCII
    // text.
    if (!charge(kCostString + length))
        return false;
    *out = fromCheckedUtf8(text, length, units);
    return true;
}

// Byte strings get no small buffer (null small forces every chunk into out); their bytes are
// charged in readChunks and kCostString once here.
bool Reader::readBytes(QByteArray* out)
{
    if (!r->isByteArray())
        return fail(QStringLiteral("byte string expected"));
    qsizetype unused = -1;
    out->clear();
    return readChunks(out, nullptr, 0, &unused) && charge(kCostString);
}

// Reads any CBOR number that holds an exact qint64: unsigned up to 2^63 - 1, negative down to
// -2^63, or a float with no fraction (2.0 gives 2, 2.5 is refused). Moves the reader past the item
// on success.
bool Reader::readInt(qint64* out)
{
    if (r->isUnsignedInteger()) {
        const quint64 u = r->toUnsignedInteger();
        if (u > quint64(std::numeric_limits<qint64>::max()))
            return fail(QStringLiteral("integer %1 out of range").arg(u));
        *out = qint64(u);
    } else if (r->isNegativeInteger()) {
        // The magnitude; 0 stands for 2^64.
        const quint64 m = quint64(r->toNegativeInteger());
        // The value is minus the magnitude; magnitude 2^63 is exactly qint64's minimum, which
        // -qint64(m) could not produce, hence its own case; magnitude 1 gives -1.
        if (m == 0 || m > quint64(1) << 63)
            return fail(QStringLiteral("negative integer out of range"));
        *out = m == quint64(1) << 63 ? std::numeric_limits<qint64>::min() : -qint64(m);
    } else if (r->isDouble() || r->isFloat() || r->isFloat16()) {
        // Half and single precision are widened through float to double before the integral check.
        const double d = r->isDouble()  ? r->toDouble()
                         : r->isFloat() ? double(r->toFloat())
                                        : double(float(r->toFloat16()));
        if (!integralDouble(d, -9223372036854775808.0, 9223372036854775808.0, out))
            return fail(QStringLiteral("number %1 where an integer is expected").arg(d));
    } else {
        return fail(QStringLiteral("integer expected"));
    }
    // next() moves past the number; its failure is a fault too.
    return r->next() || fail(QStringLiteral("bad integer"));
}

// The 64-bit reading narrowed to int: 3000000000 is refused with its value in the message.
bool Reader::readInt(int* out)
{
    qint64 v = 0;
    if (!readInt(&v))
        return false;
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return fail(QStringLiteral("integer %1 out of range").arg(v));
    *out = int(v);
    return true;
}

// Message ids are unsigned 64-bit numbers on both sides.
bool Reader::readUInt(quint64* out)
{
    // Negative or floating ids are refused; every unsigned 64-bit value is accepted.
    if (!r->isUnsignedInteger())
        return fail(QStringLiteral("id must be a non-negative integer"));
    *out = r->toUnsignedInteger();
    return r->next() || fail(QStringLiteral("bad integer"));
}

// Skips a value without building it; strings are measured against the frame before the reader
// touches them (its own skip sizes a buffer from the declared length).
bool Reader::skipValue(int depth)
{
    // Nothing skipped is charged to the budget, since nothing is kept.
    switch (r->type()) {
    case QCborStreamReader::String:
    case QCborStreamReader::ByteArray:
        for (;;) {
            if (r->lastError().c != QCborError::NoError)
                return fail(QStringLiteral("malformed string"));
            const qsizetype next = r->currentStringChunkSize();
            // The same frame bound as readChunks: a chunk claiming more bytes than remain is
            // refused before the reader sizes anything.
            if (next < 0 || next > remaining())
                return fail(QStringLiteral("string longer than its frame"));
            char none = 0;
            // Reading into no room drops the chunk: that is the skip.
            const auto res = r->readStringChunk(&none, 0);
            if (res.status == QCborStreamReader::EndOfString)
                break;
            if (res.status != QCborStreamReader::Ok)
                return fail(QStringLiteral("malformed string"));
        }
        return r->lastError().c == QCborError::NoError || fail(QStringLiteral("malformed string"));
    case QCborStreamReader::Array:
    case QCborStreamReader::Map:
        // depth counts array and map levels only; past kMaxValueDepth the value is refused rather
        // than recursed into.
        if (depth >= kMaxValueDepth)
            return fail(QStringLiteral("values nested too deeply"));
        if (!r->enterContainer())
            return fail(QStringLiteral("bad container"));
        while (more()) {
            if (!skipValue(depth + 1))
                return false;
        }
        // leaveContainer is reached only after more() returned false without a fault.
        if (!ok() || !r->leaveContainer())
            return fail(QStringLiteral("bad container"));
        return true;
    case QCborStreamReader::Tag:
        // The tag is stepped over and the item it qualifies is skipped at the same depth.
        if (!r->next())
            return fail(QStringLiteral("bad tag"));
        if (r->isTag())
            return fail(QStringLiteral("tag of a tag"));
        return skipValue(depth);
    case QCborStreamReader::Invalid:
        return fail(QStringLiteral("malformed CBOR"));
    default:
        // Numbers, simple values and the rest have no payload to walk: moving past them is the
        // skip.
        return r->next() || fail(QStringLiteral("cannot skip value"));
    }
}

// Any value, as the QVariant closest to its CBOR type.
bool Reader::readValue(QVariant* out, int depth)
{
    // Every value is charged, scalars too, so a frame of many tiny items still counts against the
    // budget.
    if (!charge(kCostValue))
        return false;
    switch (r->type()) {
    case QCborStreamReader::UnsignedInteger: {
        // 5 becomes int, 3000000000 qlonglong, and only values above the qint64 maximum
        // qulonglong.
        const quint64 u = r->toUnsignedInteger();
        if (u <= quint64(std::numeric_limits<int>::max()))
            *out = int(u);
        else if (u <= quint64(std::numeric_limits<qint64>::max()))
            *out = qlonglong(u);
        else
            *out = qulonglong(u);
        return r->next() || fail(QStringLiteral("bad integer"));
    }
    // readInt advances the reader and refuses values below -2^63; -5 becomes int, -3000000000
    // qlonglong.
    case QCborStreamReader::NegativeInteger: {
        qint64 v = 0;
        if (!readInt(&v))
            return false;
        if (v >= std::numeric_limits<int>::min())
            *out = int(v);
        else
            *out = qlonglong(v);
        return true;
    }
    case QCborStreamReader::String: {
        QString s;
        if (!readText(&s))
            return false;
        *out = std::move(s);
        return true;
    }
    case QCborStreamReader::ByteArray: {
        QByteArray b;
        if (!readBytes(&b))
            return false;
        *out = std::move(b);
        return true;
    }
    // The float cases break to the shared next() at the end of the function.
    case QCborStreamReader::Float16:
        *out = double(float(r->toFloat16()));
        break;
    case QCborStreamReader::Float:
        *out = double(r->toFloat());
        break;
    case QCborStreamReader::Double:
        *out = r->toDouble();
        break;
    // true and false become bool; null, undefined and every other simple value become a null
    // QVariant.
    case QCborStreamReader::SimpleType:
        if (r->isFalse() || r->isTrue())
            *out = r->isTrue();
        else
            *out = QVariant();
        break;
    case QCborStreamReader::Tag: {
        // A tag qualifies the item after it and is no level of nesting; a tag of a tag is refused,
        // so a chain of them cannot recurse without bound.
        const QCborTag tag = r->toTag();
        if (!r->next())
            return fail(QStringLiteral("bad tag"));
        if (r->isTag())
            return fail(QStringLiteral("tag of a tag"));
        QVariant inner;
        if (!readValue(&inner, depth))
            return false;
        // Only the date-time string tag changes the value: its text is parsed as an ISO date with
        // milliseconds. Any other tag is dropped and the inner value kept.
        if (tag == QCborTag(QCborKnownTags::DateTimeString) && inner.userType() == QMetaType::QString)
            *out = QDateTime::fromString(inner.toString(), Qt::ISODateWithMs);
        else
            *out = inner;
        return true;
    }
    case QCborStreamReader::Array: {
        if (depth >= kMaxValueDepth)
            return fail(QStringLiteral("values nested too deeply"));
        QVariantList list;
        // If charge has already failed, fail keeps the over-budget message rather than "bad
        // container".
        if (!charge(kCostContainer) || !r->enterContainer())
            return fail(QStringLiteral("bad container"));
        while (more()) {
            QVariant item;
            // Each list item costs kCostListItem on top of its own value's cost.
            if (!charge(kCostListItem) || !readValue(&item, depth + 1))
                return false;
            list.append(std::move(item));
        }
        if (!ok() || !r->leaveContainer())
            return fail(QStringLiteral("bad array"));
        *out = std::move(list);
        return true;
    }
    case QCborStreamReader::Map: {
        if (depth >= kMaxValueDepth)
            return fail(QStringLiteral("values nested too deeply"));
        QVariantMap map;
        if (!charge(kCostContainer) || !r->enterContainer())
            return fail(QStringLiteral("bad container"));
        while (more()) {
            QString key;
            QVariant item;
            // Keys must be text, or readText fails; with a repeated key, insert keeps the last
            // value.
            if (!charge(kCostMapEntry) || !readText(&key) || !readValue(&item, depth + 1))
                return false;
            map.insert(key, std::move(item));
        }
        if (!ok() || !r->leaveContainer())
            return fail(QStringLiteral("bad map"));
        *out = std::move(map);
        return true;
    }
    default:
        return fail(QStringLiteral("unexpected CBOR item"));
    }
    return r->next() || fail(QStringLiteral("bad value"));
}

// A row cell, converted on the way to the type of its field (the hot path of big answers).
bool Reader::readCell(QVariant* out, int type)
{
    // A text cell in a text field skips the QVariant round trip through typedCell; it is charged
    // kCostValue as readValue would charge it.
    if (r->type() == QCborStreamReader::String && (type == vtString || type == vtChar)) {
        if (!charge(kCostValue))
            return false;
        QString s;
        if (!readText(&s))
            return false;
        moveText(std::move(s), out);
        return true;
    }
    QVariant v;
    if (!readValue(&v))
        return false;
    QString why;
    // fail(why) runs only when typedCell returned false, which always fills why.
    return typedCell(v, type, out, &why) || fail(why);
}

// An array of maps, one item each: readEntry(key, &item) reads the value of each key (and skips
// those it does not know). plural and singular name the array and an item in fault messages.
template <typename Item, typename ReadEntry>
bool Reader::readMaps(QVector<Item>* items, const char* plural, const char* singular, ReadEntry readEntry)
{
    // Each item is charged sizeof(Item) plus kCostContainer before it is built; keys an item lacks
    // keep Item's default values.
    if (!r->isArray())
        return fail(QStringLiteral("%1: array expected").arg(QLatin1String(plural)));
    if (!r->enterContainer())
        return fail(QStringLiteral("bad container"));
    while (more()) {
        if (!r->isMap())
            return fail(QStringLiteral("%1: map expected").arg(QLatin1String(singular)));
        if (!charge(qint64(sizeof(Item)) + kCostContainer))
            return false;
        Item item;
        if (!r->enterContainer())
            return fail(QStringLiteral("bad container"));
        while (more()) {
            QString key;
            // Item keys must be text; readEntry reads or skips each value.
            if (!readText(&key) || !readEntry(key, &item))
                return false;
        }
        if (!ok() || !r->leaveContainer())
            return fail(QStringLiteral("bad %1").arg(QLatin1String(singular)));
        items->append(std::move(item));
    }
    if (!ok() || !r->leaveContainer())
        return fail(QStringLiteral("bad %1").arg(QLatin1String(plural)));
    return true;
}

bool Reader::readFields(QVector<WireField>* fields)
{
    // With a repeated key the last value wins; unknown keys are skipped.
    return readMaps(fields, "fields", "field", [this](const QString& key, WireField* f) {
        if (key == QLatin1String("name"))
            return readText(&f->name);
        if (key == QLatin1String("type"))
            return readInt(&f->type);
        if (key == QLatin1String("size"))
            return readInt(&f->size);
        return skipValue();
    });
}

// Reads rows as arrays of cells, typing each cell by the field at its column; fields must already
// be read for typing to happen.
bool Reader::readRows(const QVector<WireField>& fields, QVector<QVector<QVariant>>* rows)
{
    if (!r->isArray())
        return fail(QStringLiteral("rows: array expected"));
    // A declared length is trusted no further than a small reservation: a lie costs nothing.
    if (r->isLengthKnown())
        rows->reserve(int(qMin<quint64>(r->length(), qMin<qint64>(remaining(), 1 << 16))));
    const int fieldCount = fields.size();
    if (!r->enterContainer())
        return fail(QStringLiteral("bad container"));
    while (more()) {
        if (!r->isArray())
            return fail(QStringLiteral("row: array expected"));
        // Each row is charged its container and eight bytes before any cell.
        if (!charge(kCostContainer + 8))
            return false;
        QVector<QVariant> row;
        // A declared row length is believed only up to eight cells past the field count.
        row.reserve(r->isLengthKnown() ? int(qMin<quint64>(r->length(), quint64(fieldCount + 8)))
                                       : fieldCount);
        if (!r->enterContainer())
            return fail(QStringLiteral("bad container"));
        int column = 0;
        while (more()) {
            QVariant cell;
            // A cell past the declared fields gets type -1, which typedCell keeps as read.
            if (!readCell(&cell, column < fieldCount ? fields.at(column).type : -1))
                return false;
            row.append(std::move(cell));
            ++column;
        }
        if (!ok() || !r->leaveContainer())
            return fail(QStringLiteral("bad row"));
        rows->append(std::move(row));
    }
    if (!ok() || !r->leaveContainer())
        return fail(QStringLiteral("bad rows"));
    return true;
}

// One key of a table's map; a key that is not a table key is skipped.
bool Reader::readTableEntry(const QString& key, WireTable* table, int depth)
{
    // Rows read before their fields had no fields to go by, so each cell is still as read; this
    // loop types them in place, e.g. text "42" under a vtInteger field becomes int 42.
    if (key == QLatin1String("fields")) {
        if (!readFields(&table->fields))
            return false;
        // Rows that came before their fields were read as they were: they take the same types now.
        const int n = table->fields.size();
        QString why;
        for (auto& row : table->rows) {
            for (int i = 0; i < row.size() && i < n; ++i) {
                if (!typedCell(row.at(i), table->fields.at(i).type, &row[i], &why))
                    return fail(why);
            }
        }
        return true;
    }
    // Rows after their fields are typed while read.
    if (key == QLatin1String("rows"))
        return readRows(table->fields, &table->rows);
    if (key == QLatin1String("describe"))
        return readText(&table->describe);
    if (key == QLatin1String("subs"))
        return readSubs(&table->subs, depth);
    // Unknown table keys are skipped.
    return skipValue();
}

// The sub result sets of a table at depth; each of them is at depth + 1.
bool Reader::readSubs(QVector<WireTable>* subs, int depth)
{
    // When the array announces entries, a sub that would sit too deep is refused before reading;
    // an empty array is fine at any depth. The check in the lambda covers arrays of unknown
    // length, firing at a sub's first key.
    if (r->isArray() && r->isLengthKnown() && r->length() > 0 && depth + 1 >= kMaxTableDepth)
        return fail(QStringLiteral("result sets nested too deeply"));
    return readMaps(subs, "subs", "sub result set", [&](const QString& key, WireTable* sub) {
        if (depth + 1 >= kMaxTableDepth)
            return fail(QStringLiteral("result sets nested too deeply"));
        return readTableEntry(key, sub, depth + 1);
    });
}

bool Reader::readParams(QVector<WireParam>* params)
{
    return readMaps(params, "params", "param", [this](const QString& key, WireParam* p) {
        if (key == QLatin1String("name"))
            return readText(&p->name);
        if (key == QLatin1String("type"))
            return readInt(&p->type);
        if (key == QLatin1String("value"))
            return readValue(&p->value);
        return skipValue();
    });
}

// Reads the whole map through readValue, so depth and budget limits apply, then takes it as a
// QVariantMap.
bool Reader::readMap(QVariantMap* map)
{
    if (!r->isMap())
        return fail(QStringLiteral("map expected"));
    QVariant v;
    if (!readValue(&v))
        return false;
    *map = v.toMap();
    return true;
}

// Each item must be text; a non-text item fails in readText.
bool Reader::readTextList(QStringList* list)
{
    if (!r->isArray())
        return fail(QStringLiteral("array expected"));
    if (!r->enterContainer())
        return fail(QStringLiteral("bad container"));
    while (more()) {
        QString s;
        if (!charge(kCostListItem) || !readText(&s))
            return false;
        list->append(s);
    }
    if (!ok() || !r->leaveContainer())
        return fail(QStringLiteral("bad list"));
    return true;
}

// Whether a key of the message map belongs to a kind the caller takes; the others are skipped.
bool Reader::wanted(const QString& key) const
{
    // Keys of kinds the caller does not take are skipped unread, e.g. a reader that takes only
    // requests never builds an answer's rows. "type", "id" and unknown keys are always wanted;
    // unknown ones are skipped later in readTableEntry.
    static const QLatin1String answerKeys[] = {
        QLatin1String("code"), QLatin1String("msg"),  QLatin1String("describe"), QLatin1String("fields"),
        QLatin1String("rows"), QLatin1String("subs"), QLatin1String("ext")};
    static const QLatin1String requestKeys[] = {QLatin1String("lbm"), QLatin1String("funcid"),
                                                QLatin1String("authid"), QLatin1String("timeout"),
                                                QLatin1String("params")};
    const int kinds = options.kinds;
    for (const QLatin1String& k : answerKeys) {
        if (key == k)
            return kinds & kindBit(WireMessage::Answer);
    }
    for (const QLatin1String& k : requestKeys) {
        if (key == k)
            return kinds & kindBit(WireMessage::Request);
    }
    if (key == QLatin1String("channel") || key == QLatin1String("payload") || key == QLatin1String("seq"))
        return kinds & kindBit(WireMessage::Push);
    if (key == QLatin1String("channels"))
        return kinds & kindBit(WireMessage::Subscribe);
    if (key == QLatin1String("globals"))
        return kinds & (kindBit(WireMessage::Request) | kindBit(WireMessage::Subscribe));
    return true;
}

// A reader stops after one top-level item, so once detached from the message map each key and
// value gets a reader of its own, starting where the last one stopped.
void Reader::restart()
{
    // The new reader starts at the byte the old one stopped at, measured from the payload's start.
    startAt(base + r->currentOffset());
}

// fromRawData does not copy: it points into data, which holds the payload for the Reader's life.
void Reader::startAt(qint64 offset)
{
    base = offset;
    r = std::make_unique<QCborStreamReader>(
        QByteArray::fromRawData(data.constData() + base, int(size - base)));
}

// Returns false, so a fast-path step can stop with return giveUp(); gaveUp tells decodeMessage to
// try the general path.
bool Reader::giveUp()
{
    gaveUp = true;
    return false;
}

// Keys may come in any order; values go into the request, answer, push or subscribe part of m, and
// the kind is settled from type only once the whole map is read.
bool Reader::readMessage(WireMessage* m)
{
    if (!r->isMap())
        return fail(QStringLiteral("frame is not a CBOR map"));
    QString type;
    quint64 id = 0;
    // The bulk of a big answer, its rows, is read by the fast path when the map says how many
    // entries it has: after the rows the reader restarts behind them and counts the rest.
    const bool counted = r->isLengthKnown();
    // After detaching there is no container left to ask hasNext, so the announced entry count is
    // the only way to know where the map ends.
    const quint64 entries = counted ? r->length() : 0;
    quint64 entry = 0;
    bool detached = false;
    if (!r->enterContainer())
        return fail(QStringLiteral("bad container"));
    // Inside the map, more() decides; once detached, the count of entries read so far does.
    while (detached ? entry < entries : more()) {
        ++entry;
        QString key;
        if (!readText(&key))
            return false;
        // A detached reader stops after the key, one top-level item; the value needs a fresh
        // reader.
        if (detached)
            restart();
        if (!wanted(key)) {
            if (!skipValue())
                return false;
        } else if (fast && counted && key == QLatin1String("rows") && !m->answer.table.fields.isEmpty()) {
            const qint64 start = base + r->currentOffset();
            qint64 end = 0;
            if (!fastRows(start, m->answer.table.fields, &m->answer.table.rows, &end))
                return false;
            // fastRows reports where the rows end; the new reader starts there, outside the map,
            // so everything after is read as top-level items.
            startAt(end);
            detached = true;
            continue;
        } else if (key == QLatin1String("type")) {
            if (!readText(&type))
                return false;
        } else if (key == QLatin1String("id")) {
            if (!readUInt(&id))
                return false;
            idSeen = id;
        } else if (key == QLatin1String("lbm")) {
            if (!readText(&m->request.lbm))
                return false;
        } else if (key == QLatin1String("funcid")) {
            if (!readText(&m->request.funcId))
                return false;
        } else if (key == QLatin1String("authid")) {
            if (!readInt(&m->request.authId))
                return false;
        } else if (key == QLatin1String("timeout")) {
            if (!readInt(&m->request.timeout))
                return false;
        } else if (key == QLatin1String("params")) {
            if (!readParams(&m->request.params))
                return false;
        } else if (key == QLatin1String("globals")) {
            if (!readMap(&m->request.globals))
                return false;
        } else if (key == QLatin1String("code")) {
            if (!readInt(&m->answer.code))
                return false;
        } else if (key == QLatin1String("msg")) {
            if (!readText(&m->answer.msg))
                return false;
        } else if (key == QLatin1String("ext")) {
            if (!readMap(&m->answer.ext))
                return false;
        } else if (key == QLatin1String("channel")) {
            if (!readText(&m->push.channel))
                return false;
        } else if (key == QLatin1String("payload")) {
            if (!readValue(&m->push.payload))
                return false;
        } else if (key == QLatin1String("seq")) {
            if (!readUInt(&m->push.seq))
                return false;
        } else if (key == QLatin1String("channels")) {
            if (!readTextList(&m->subscribe.channels))
                return false;
        } else if (!readTableEntry(key, &m->answer.table, 0)) {
            return false;
        }
        if (detached)
            restart();
    }
    // A detached reader never entered the map, so there is no container to leave.
    if (!ok() || (!detached && !r->leaveContainer()))
        return fail(QStringLiteral("bad message map"));
    // A detached reader restarted at the payload's very end has no item left, so an error it
    // reports there is accepted.
    if (r->lastError().c != QCborError::NoError && !(detached && base + r->currentOffset() == size))
        return fail(QStringLiteral("bad message"));
    // The map must end exactly at the payload's end.
    if (base + r->currentOffset() != size)
        return fail(QStringLiteral("trailing bytes after the message"));

    // A missing type is empty text and is refused as unknown.
    WireMessage::Kind kind = WireMessage::None;
    if (type == QLatin1String("req"))
        kind = WireMessage::Request;
    else if (type == QLatin1String("ans"))
        kind = WireMessage::Answer;
    else if (type == QLatin1String("push"))
        kind = WireMessage::Push;
    else if (type == QLatin1String("sub") || type == QLatin1String("unsub"))
        kind = WireMessage::Subscribe;
    else
        return fail(QStringLiteral("unknown message type \"%1\"").arg(type.left(32)));
    // Kinds the caller did not ask for are refused even when well formed.
    if (!(options.kinds & kindBit(kind)))
        return fail(QStringLiteral("unexpected message type \"%1\"").arg(type));

    // Parameters declared as integers carry integers: a fraction or a non-finite number is refused
    // here instead of being cut down by whoever reads it.
    for (WireParam& p : m->request.params) {
        // 5.0 for a vtInteger parameter becomes qlonglong 5, 5.5 is refused; note the result is
        // qlonglong whatever the integer type.
        if (isIntegerType(p.type) && p.value.userType() == QMetaType::Double) {
            qint64 v = 0;
            if (!integralDouble(p.value.toDouble(), -9223372036854775808.0, 9223372036854775808.0, &v))
                return fail(QStringLiteral("parameter \"%1\": number %2 where an integer is expected")
                                .arg(p.name.left(32))
                                .arg(p.value.toDouble()));
            p.value = qlonglong(v);
        }
    }

    // The id goes to the part of the chosen kind; a push has none.
    m->kind = kind;
    switch (kind) {
    case WireMessage::Request:
        m->request.id = id;
        break;
    case WireMessage::Answer:
        m->answer.id = id;
        break;
    case WireMessage::Subscribe:
        m->subscribe.id = id;
        m->subscribe.subscribe = type == QLatin1String("sub");
        // globals is always read into request.globals, so a subscribe takes its copy from there.
        m->subscribe.globals = m->request.globals;
        break;
    default:
        break;
    }
    return true;
}

} // namespace detail

bool decodeMessage(const QByteArray& payload, WireMessage* out, QString* error, const DecodeOptions& options)
{
    // The loop tries the fast path first, then the general one.
    QString fault;
    quint64 id = 0;
    // Rows the fast path does not read make it give up: the general path reads the whole message again.
    for (const bool fast : {true, false}) {
        *out = WireMessage();
        detail::Reader reader(payload, fast, options);
        if (reader.readMessage(out))
            return true;
        fault = reader.error;
        id = reader.idSeen;
        // Only a give-up earns a second attempt; any other fault is final.
        if (!reader.gaveUp)
            break;
    }
    if (error)
        *error = fault.isEmpty() ? QStringLiteral("malformed message") : fault;
    *out = WireMessage();
    // On failure out holds only the id the decoder got to.
    out->request.id = id;
    return false;
}

// Unlike typedCell this never fails: Qt's conversions give 0 or empty text for what does not
// convert, e.g. "abc" for vtInteger gives 0. Null and invalid values come back unchanged.
QVariant coerceValue(const QVariant& value, int type)
{
    if (!value.isValid() || value.isNull())
        return value;
    const int have = value.userType();
    switch (type) {
    case vtString:
        return have == QMetaType::QString ? value : QVariant(value.toString());
    case vtChar: {
        if (have == QMetaType::QString)
            return value;
        // A single char becomes a one-character text, its byte taken as Latin-1.
        if (have == QMetaType::Char)
            return QString(QChar(uchar(value.value<char>())));
        return QVariant(value.toString());
    }
    case vtInteger:
    case vtDate:
        return have == QMetaType::Int ? value : QVariant(value.toInt());
    case vtInt64:
        return have == QMetaType::LongLong ? value : QVariant(value.toLongLong());
    case vtFloat:
        return have == QMetaType::Double ? value : QVariant(value.toDouble());
    default:
        return value;
    }
}

} // namespace vwire
