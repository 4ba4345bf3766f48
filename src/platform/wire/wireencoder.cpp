// Writing frames. The encoder keeps the rules its decoder enforces (nesting of values and of
// result sets): what it cannot write within them it refuses instead of changing it.
#include "wire/wirecodec.h"
#include "wire/wirelimits_p.h"

#include <QBuffer>
#include <QCborStreamWriter>
#include <QDateTime>
#include <QtEndian>

#include <limits>

namespace {

using vwire::detail::kMaxTableDepth;
using vwire::detail::kMaxValueDepth;

// A frame being written: the CBOR map goes after room for the length, which end() fills in. The
// first rule broken is kept in error; the frame is then refused.
class FrameWriter
{
public:
    FrameWriter() : buffer(&frame)
    {
        frame.reserve(256);
        // Resizing to FrameHeaderSize reserves the length prefix. Its bytes stay unset until end()
        // writes the payload length over them, so every later write must append after them.
        frame.resize(vwire::FrameHeaderSize);
        // QCborStreamWriter(QByteArray*) writes from position 0; appending keeps the header's room.
        buffer.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
        w.setDevice(&buffer);
    }

    QByteArray end(QString* errorOut)
    {
        // The writer is detached before the buffer closes, so nothing more can reach the frame
        // once its length is measured.
        w.setDevice(nullptr);
        buffer.close();
        // The first refusal recorded by refuse() wins. Even then the CBOR was written out in full,
        // with nulls or empty arrays in place of what was refused, but the frame is dropped here.
        if (!error.isEmpty()) {
            if (errorOut)
                *errorOut = error;
            return QByteArray();
        }
        // The prefix is a 32-bit length of the payload alone, the header excluded. A payload that
        // cannot be counted in a quint32 is refused rather than truncated.
        if (frame.size() - vwire::FrameHeaderSize > qint64(std::numeric_limits<quint32>::max())) {
            if (errorOut)
                *errorOut = QStringLiteral("message too large for a frame");
            return QByteArray();
        }
        // For example, a 10-byte CBOR map after the header gives a big-endian prefix of 10.
        qToBigEndian(quint32(frame.size() - vwire::FrameHeaderSize), frame.data());
        // The frame is moved out, so a FrameWriter yields one frame and is not reused.
        return std::move(frame);
    }

    void refuse(const QString& what)
    {
        if (error.isEmpty())
            error = what;
    }

    // Works for both QVariantMap and QVariantHash. Keys go out as text, and the values sit one
    // level deeper than the map itself.
    template <typename Map> void writeMap(const Map& map, int depth)
    {
        w.startMap(quint64(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            w.append(it.key());
            writeValue(it.value(), depth + 1);
        }
        w.endMap();
    }

    void writeValue(const QVariant& v, int depth = 0)
    {
        // Dispatching on userType() lets the common types be read straight from constData()
        // without a conversion.
        switch (v.userType()) {
        case QMetaType::UnknownType:
            w.appendNull();
            return;
        case QMetaType::QString:
            w.append(*static_cast<const QString*>(v.constData()));
            return;
        case QMetaType::Int:
            // Every signed width is widened to qint64, so the reader sees one integer kind
            // whatever the sender's type was.
            w.append(qint64(*static_cast<const int*>(v.constData())));
            return;
        case QMetaType::LongLong:
            w.append(qint64(*static_cast<const qlonglong*>(v.constData())));
            return;
        case QMetaType::Double:
            w.append(*static_cast<const double*>(v.constData()));
            return;
        case QMetaType::Bool:
            w.append(v.toBool());
            return;
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
        case QMetaType::UChar:
            // Unsigned types stay unsigned, so values above the qint64 range keep their full
            // value.
            w.append(quint64(v.toULongLong()));
            return;
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::SChar:
            w.append(qint64(v.toLongLong()));
            return;
        case QMetaType::Char:
            // A char travels as a one-character text, like the character fields it comes from.
            w.append(QString(QChar(uchar(v.value<char>()))));
            return;
        case QMetaType::QChar:
            w.append(QString(v.toChar()));
            return;
        case QMetaType::Float:
            // A float is widened to double, which holds every float exactly.
            w.append(double(v.toFloat()));
            return;
        case QMetaType::QByteArray: {
            const QByteArray& bytes = *static_cast<const QByteArray*>(v.constData());
            w.appendByteString(bytes.constData(), bytes.size());
            return;
        }
        case QMetaType::QDateTime:
            // A tag is no level of its own: it qualifies the text that follows.
            w.append(QCborKnownTags::DateTimeString);
            // ISODateWithMs keeps the milliseconds that plain ISODate would drop.
            w.append(v.toDateTime().toString(Qt::ISODateWithMs));
            return;
        case QMetaType::QDate:
            w.append(v.toDate().toString(Qt::ISODate));
            return;
        case QMetaType::QTime:
            w.append(v.toTime().toString(Qt::ISODateWithMs));
            return;
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
            // A container at depth d holds its items at d + 1. The top value is at depth 0, so a
            // container reached at depth kMaxValueDepth is refused.
            if (depth >= kMaxValueDepth) {
                refuse(QStringLiteral("values nested deeper than %1 levels").arg(kMaxValueDepth));
                // The null keeps the item count of the enclosing map or array correct, so the
                // stream stays well formed even though the frame will be refused.
                w.appendNull();
                return;
            }
            if (v.userType() == QMetaType::QVariantMap) {
                writeMap(*static_cast<const QVariantMap*>(v.constData()), depth);
            } else if (v.userType() == QMetaType::QVariantHash) {
                writeMap(*static_cast<const QVariantHash*>(v.constData()), depth);
            } else {
                // A QStringList also goes through toList(), so it is written as an array of texts.
                const QVariantList list = v.toList();
                w.startArray(quint64(list.size()));
                for (const QVariant& item : list)
                    writeValue(item, depth + 1);
                w.endArray();
            }
            return;
        default:
            break;
        }
        // Any other type is sent as its text form if QVariant can make one, and as null otherwise.
        if (v.canConvert<QString>())
            w.append(v.toString());
        else
            w.appendNull();
    }

    // Opens the map of a field or a parameter: name, type and a third key that the caller writes.
    void startNamed(const QString& name, int type)
    {
        // The map declares three entries: name, type and the third key the caller writes before
        // endMap().
        w.startMap(3);
        w.append(QLatin1String("name"));
        w.append(name);
        w.append(QLatin1String("type"));
        w.append(qint64(type));
    }

    void writeFields(const QVector<WireField>& fields)
    {
        w.startArray(quint64(fields.size()));
        for (const WireField& f : fields) {
            startNamed(f.name, f.type);
            w.append(QLatin1String("size"));
            // The third key of a field map is its size. For a parameter it is the value.
            w.append(qint64(f.size));
            w.endMap();
        }
        w.endArray();
    }

    void writeRows(const QVector<QVector<QVariant>>& rows)
    {
        w.startArray(quint64(rows.size()));
        for (const QVector<QVariant>& row : rows) {
            // Each row is an array of its own, and its length may differ from the number of
            // fields.
            w.startArray(quint64(row.size()));
            for (const QVariant& cell : row)
                writeValue(cell);
            w.endArray();
        }
        w.endArray();
    }

    // The four table keys, written into the map that is open; depth 0 is the answer's own table.
    void writeTable(const WireTable& table, int depth)
    {
        w.append(QLatin1String("describe"));
        w.append(table.describe);
        // Fields come before rows so that a reader converts each cell as it streams past.
        w.append(QLatin1String("fields"));
        writeFields(table.fields);
        w.append(QLatin1String("rows"));
        writeRows(table.rows);
        w.append(QLatin1String("subs"));
        // Only a table that has subs is checked. Empty subs are allowed at any depth, so with a
        // limit L a table at depth L-1 may only have an empty list.
        if (!table.subs.isEmpty() && depth + 1 >= kMaxTableDepth) {
            refuse(QStringLiteral("result sets nested deeper than %1 levels").arg(kMaxTableDepth));
            // The empty array keeps the parent's four-entry map complete.
            w.startArray(0);
            w.endArray();
            return;
        }
        w.startArray(quint64(table.subs.size()));
        for (const WireTable& sub : table.subs) {
            // Four entries, matching the four keys writeTable writes.
            w.startMap(4);
            writeTable(sub, depth + 1);
            w.endMap();
        }
        w.endArray();
    }

    QByteArray frame;
    QBuffer buffer;
    // The writer starts with no device, and the constructor then points it at the buffer. The
    // buffer and frame are declared first so they exist before the writer uses them.
    QCborStreamWriter w{static_cast<QIODevice*>(nullptr)};
    QString error;
};

} // namespace

namespace vwire {

QByteArray encodeRequest(const WireRequest& request, QString* error)
{
    FrameWriter fw;
    QCborStreamWriter& w = fw.w;
    // Eight keys: type, id, lbm, funcid, authid, timeout, params and globals. This count must
    // change with any key that is added.
    w.startMap(8);
    w.append(QLatin1String("type"));
    w.append(QLatin1String("req"));
    w.append(QLatin1String("id"));
    w.append(request.id);
    w.append(QLatin1String("lbm"));
    w.append(request.lbm);
    w.append(QLatin1String("funcid"));
    w.append(request.funcId);
    w.append(QLatin1String("authid"));
    w.append(qint64(request.authId));
    w.append(QLatin1String("timeout"));
    w.append(qint64(request.timeout));
    w.append(QLatin1String("params"));
    w.startArray(quint64(request.params.size()));
    for (const WireParam& p : request.params) {
        fw.startNamed(p.name, p.type);
        w.append(QLatin1String("value"));
        // The value is the third entry of the map that startNamed opened.
        fw.writeValue(p.value);
        w.endMap();
    }
    w.endArray();
    w.append(QLatin1String("globals"));
    // The globals map is at depth 0, so its values start at depth 1.
    fw.writeMap(request.globals, 0);
    w.endMap();
    return fw.end(error);
}

QByteArray encodeAnswerBody(const WireAnswer& answer, int* entries, QString* error)
{
    // Written as the entries of a map, without the map's start: the head supplies it.
    QByteArray body;
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    FrameWriter fw;
    // The writer is pointed away from its own header-prefixed frame, so the body has no length
    // room. Errors are then read from fw.error directly instead of through end().
    fw.w.setDevice(&buffer);
    QCborStreamWriter& w = fw.w;
    w.append(QLatin1String("code"));
    w.append(qint64(answer.code));
    w.append(QLatin1String("msg"));
    w.append(answer.msg);
    fw.writeTable(answer.table, 0);
    *entries = 6;
    if (!answer.ext.isEmpty()) {
        w.append(QLatin1String("ext"));
        // ext is written only when it is non-empty, and it brings the count to 7.
        fw.writeMap(answer.ext, 0);
        ++*entries;
    }
    fw.w.setDevice(nullptr);
    if (!fw.error.isEmpty()) {
        if (error)
            *error = fw.error;
        return QByteArray();
    }
    return body;
}

namespace {

// An unsigned integer in CBOR's shortest form, written by hand into a head.
void appendUnsigned(QByteArray* head, quint64 v)
{
    // Values below 24 fit in the initial byte. For example, 23 is written as the single byte 0x17.
    if (v < 24) {
        *head += char(v);
        return;
    }
    // For example, 300 needs two bytes. It is written as 0x19 followed by 0x01 0x2c, most
    // significant byte first.
    const int bytes = v <= 0xff ? 1 : v <= 0xffff ? 2 : v <= 0xffffffffULL ? 4 : 8;
    *head += char(bytes == 1 ? 0x18 : bytes == 2 ? 0x19 : bytes == 4 ? 0x1a : 0x1b);
    for (int i = bytes - 1; i >= 0; --i)
        *head += char((v >> (8 * i)) & 0xff);
}

} // namespace

QByteArray encodeAnswerHead(quint64 id, int entries, qint64 bodySize)
{
    // Written by hand: a map that the body completes cannot be opened through the stream writer.
    QByteArray head(FrameHeaderSize, '\0');
    // The map head carries the body's entries plus the two written here, type and id. Six or seven
    // entries give a map of eight or nine.
    head += char(0xa0 + entries + 2); // a map of fewer than 24 entries
    head += "\x64type\x63"
            "ans"
            "\x62id";
    appendUnsigned(&head, id);
    // The prefix counts the head bytes after the header plus the body that will follow. The body
    // must therefore be exactly bodySize bytes.
    qToBigEndian(quint32(head.size() - FrameHeaderSize + bodySize), head.data());
    return head;
}

QByteArray encodeAnswer(const WireAnswer& answer, QString* error)
{
    int entries = 0;
    const QByteArray body = encodeAnswerBody(answer, &entries, error);
    // A successful body always holds at least the code key, so an empty body means
    // encodeAnswerBody refused it and has already set error.
    if (body.isEmpty())
        return QByteArray();
    // The 64 bytes of slack cover the head, so head plus body still fits the 32-bit length.
    if (body.size() + 64 > qint64(std::numeric_limits<quint32>::max())) {
        if (error)
            *error = QStringLiteral("message too large for a frame");
        return QByteArray();
    }
    // The head is built after the body because it needs both the entry count and the body's size.
    return encodeAnswerHead(answer.id, entries, body.size()) + body;
}

QByteArray encodePushBody(const WirePush& push, QString* error)
{
    // The entries after the sequence number, without the map's start: the head supplies it.
    QByteArray body;
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    FrameWriter fw;
    fw.w.setDevice(&buffer);
    QCborStreamWriter& w = fw.w;
    w.append(QLatin1String("channel"));
    w.append(push.channel);
    w.append(QLatin1String("payload"));
    fw.writeValue(push.payload);
    fw.w.setDevice(nullptr);
    if (!fw.error.isEmpty()) {
        if (error)
            *error = fw.error;
        return QByteArray();
    }
    if (body.size() + 64 > qint64(std::numeric_limits<quint32>::max())) {
        if (error)
            *error = QStringLiteral("message too large for a frame");
        return QByteArray();
    }
    return body;
}

QByteArray encodePushHead(quint64 seq, qint64 bodySize)
{
    QByteArray head(FrameHeaderSize, '\0');
    // The map has exactly four entries, so the head is fixed.
    head += char(0xa4); // type, seq and the body's channel and payload
    head += "\x64type\x64"
            "push"
            "\x63seq";
    appendUnsigned(&head, seq);
    qToBigEndian(quint32(head.size() - FrameHeaderSize + bodySize), head.data());
    return head;
}

QByteArray encodePush(const WirePush& push, QString* error)
{
    // Only a positive seq uses the head-and-body path, which carries a seq key. A seq of 0 falls
    // through to the three-entry map that has no seq.
    if (push.seq > 0) {
        const QByteArray body = encodePushBody(push, error);
        // An empty body means a refusal whose error encodePushBody has already set.
        return body.isEmpty() ? QByteArray() : encodePushHead(push.seq, body.size()) + body;
    }
    FrameWriter fw;
    QCborStreamWriter& w = fw.w;
    // Three keys: type, channel and payload.
    w.startMap(3);
    w.append(QLatin1String("type"));
    w.append(QLatin1String("push"));
    w.append(QLatin1String("channel"));
    w.append(push.channel);
    w.append(QLatin1String("payload"));
    fw.writeValue(push.payload);
    w.endMap();
    return fw.end(error);
}

QByteArray encodeSubscribe(const WireSubscribe& subscribe, QString* error)
{
    FrameWriter fw;
    QCborStreamWriter& w = fw.w;
    // Four keys: type, id, channels and globals.
    w.startMap(4);
    w.append(QLatin1String("type"));
    // The type text alone tells a subscribe from an unsubscribe. The rest of the map is the same
    // for both.
    w.append(subscribe.subscribe ? QLatin1String("sub") : QLatin1String("unsub"));
    w.append(QLatin1String("id"));
    w.append(subscribe.id);
    w.append(QLatin1String("channels"));
    w.startArray(quint64(subscribe.channels.size()));
    // Channel names are plain texts, so they pass no depth check.
    for (const QString& c : subscribe.channels)
        w.append(c);
    w.endArray();
    w.append(QLatin1String("globals"));
    fw.writeMap(subscribe.globals, 0);
    w.endMap();
    return fw.end(error);
}

QByteArray encodeMessage(const WireMessage& message, QString* error)
{
    // Each kind encodes only its own member of the message. None falls out of the switch into the
    // error below.
    switch (message.kind) {
    case WireMessage::Request:
        return encodeRequest(message.request, error);
    case WireMessage::Answer:
        return encodeAnswer(message.answer, error);
    case WireMessage::Push:
        return encodePush(message.push, error);
    case WireMessage::Subscribe:
        return encodeSubscribe(message.subscribe, error);
    case WireMessage::None:
        break;
    }
    if (error)
        *error = QStringLiteral("no message to encode");
    return QByteArray();
}

} // namespace vwire
