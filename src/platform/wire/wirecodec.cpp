/*
 * Encodes and decodes the messages of the wire protocol as one CBOR map per frame, whose type key
 * makes it a request, answer, push or subscription. Encoding writes fixed key sets through a
 * FrameWriter, which puts the big-endian length of the map into the header room before it.
 * Decoding takes the map without that header and runs Reader at most twice: first with a fast path
 * that parses answer rows straight from the bytes, then, only if that path gave up, with the
 * general QCborStreamReader path. Row cells are converted to their field types through intCell and
 * coerceValue.
 */
#include "wirecodec.h"

#include <QBuffer>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QDateTime>
#include <QtEndian>

#include <cstring>
#include <limits>
#include <memory>

namespace {

// Nesting allowed in generic values and result sets: deep enough for any real answer, shallow
// enough that hostile input cannot exhaust the stack.
constexpr int kMaxValueDepth = 32;
// Table nesting is counted apart from value nesting: a table at depth 8 is written with an empty
// subs array instead of its sub tables.
constexpr int kMaxTableDepth = 8;

// ---------------------------------------------------------------------------------------------
// Writing

void writeValue(QCborStreamWriter& w, const QVariant& v, int depth = 0);

// A QVariantMap or QVariantHash.
template <typename Map> void writeMap(QCborStreamWriter& w, const Map& map, int depth)
{
    // The size is declared up front, so exactly map.size() pairs must follow; both map types have
    // QString keys.
    w.startMap(quint64(map.size()));
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        w.append(it.key());
        // Each level adds one to depth; at kMaxValueDepth writeValue no longer recurses and falls
        // to its text conversion.
        writeValue(w, it.value(), depth + 1);
    }
    w.endMap();
}

void writeValue(QCborStreamWriter& w, const QVariant& v, int depth)
{
    // Scalars are matched by exact type first; containers follow, behind the depth check.
    switch (v.userType()) {
    case QMetaType::UnknownType:
        w.appendNull();
        return;
    case QMetaType::QString:
        w.append(*static_cast<const QString*>(v.constData()));
        return;
    case QMetaType::Int:
        // Signed integers go out as CBOR integers; readValue returns int when the value fits in 32
        // bits, else qlonglong.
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
        // Unsigned types are written as unsigned CBOR integers; a value above qint64's maximum
        // comes back from readValue as qulonglong.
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
        w.append(double(v.toFloat()));
        return;
    case QMetaType::QByteArray: {
        const QByteArray& bytes = *static_cast<const QByteArray*>(v.constData());
        w.appendByteString(bytes.constData(), bytes.size());
        return;
    }
    case QMetaType::QDateTime:
        // The DateTimeString tag lets readValue turn the text back into a QDateTime; QDate and
        // QTime go untagged and return as plain text.
        w.append(QCborKnownTags::DateTimeString);
        w.append(v.toDateTime().toString(Qt::ISODateWithMs));
        return;
    case QMetaType::QDate:
        w.append(v.toDate().toString(Qt::ISODate));
        return;
    case QMetaType::QTime:
        w.append(v.toTime().toString(Qt::ISODateWithMs));
        return;
    default:
        break;
    }
    // At the depth limit a container is not recursed into and reaches the text conversion below
    // instead.
    if (depth < kMaxValueDepth) {
        if (v.userType() == QMetaType::QVariantMap) {
            writeMap(w, v.toMap(), depth);
            return;
        }
        if (v.userType() == QMetaType::QVariantHash) {
            writeMap(w, v.toHash(), depth);
            return;
        }
        // A QStringList is written as an array of texts and therefore reads back as a
        // QVariantList.
        if (v.userType() == QMetaType::QVariantList || v.userType() == QMetaType::QStringList) {
            const QVariantList list = v.toList();
            w.startArray(quint64(list.size()));
            for (const QVariant& item : list)
                writeValue(w, item, depth + 1);
            w.endArray();
            return;
        }
    }
    // Any other type goes out as its text when QVariant can convert it, else as null.
    if (v.canConvert<QString>())
        w.append(v.toString());
    else
        w.appendNull();
}

// Opens the map of a field or a parameter: name, type and a third key that the caller writes.
void startNamed(QCborStreamWriter& w, const QString& name, int type)
{
    // The map is declared with three pairs, so the caller must append exactly one key and value
    // and then call endMap.
    w.startMap(3);
    w.append(QLatin1String("name"));
    w.append(name);
    w.append(QLatin1String("type"));
    w.append(qint64(type));
}

void writeFields(QCborStreamWriter& w, const QVector<WireField>& fields)
{
    w.startArray(quint64(fields.size()));
    for (const WireField& f : fields) {
        startNamed(w, f.name, f.type);
        w.append(QLatin1String("size"));
        w.append(qint64(f.size));
        w.endMap();
    }
    w.endArray();
}

void writeRows(QCborStreamWriter& w, const QVector<QVector<QVariant>>& rows)
{
    // Rows are arrays of arrays; each cell goes through writeValue at depth 0.
    w.startArray(quint64(rows.size()));
    for (const QVector<QVariant>& row : rows) {
        w.startArray(quint64(row.size()));
        for (const QVariant& cell : row)
            writeValue(w, cell);
        w.endArray();
    }
    w.endArray();
}

void writeTable(QCborStreamWriter& w, const WireTable& table, int depth);

void writeSubs(QCborStreamWriter& w, const QVector<WireTable>& subs, int depth)
{
    w.startArray(quint64(subs.size()));
    for (const WireTable& sub : subs) {
        // Four pairs, matching the four keys writeTable appends.
        w.startMap(4);
        writeTable(w, sub, depth + 1);
        w.endMap();
    }
    w.endArray();
}

// The four table keys, written into the map that is open.
void writeTable(QCborStreamWriter& w, const WireTable& table, int depth)
{
    w.append(QLatin1String("describe"));
    w.append(table.describe);
    // Fields come before rows so that a reader converts each cell as it streams past.
    w.append(QLatin1String("fields"));
    writeFields(w, table.fields);
    w.append(QLatin1String("rows"));
    writeRows(w, table.rows);
    w.append(QLatin1String("subs"));
    // Beyond kMaxTableDepth the subs key still gets a value, an empty array, so the map keeps its
    // declared four pairs.
    if (depth < kMaxTableDepth) {
        writeSubs(w, table.subs, depth);
    } else {
        w.startArray(0);
        w.endArray();
    }
}

// A frame being written: the CBOR map goes after room for the length, which end() fills in.
class FrameWriter
{
public:
    // frame is declared before buffer and buffer before writer, so each exists before the next one
    // is built on it.
    FrameWriter() : buffer(&frame)
    {
        frame.reserve(256);
        // resize, not only reserve, so the header bytes exist and the CBOR starts behind them.
        frame.resize(vwire::FrameHeaderSize);
        // QCborStreamWriter(QByteArray*) writes from position 0; appending keeps the header's room.
        buffer.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
        writer.setDevice(&buffer);
    }

    QByteArray end()
    {
        // Detaching and closing first puts every written byte into frame before the length is
        // patched in.
        writer.setDevice(nullptr);
        buffer.close();
        // The length counts only the CBOR bytes: a 120-byte map gives 120 in the first four bytes
        // whatever the header size.
        qToBigEndian(quint32(frame.size() - vwire::FrameHeaderSize), frame.data());
        // frame is moved out, so the writer is finished after end().
        return std::move(frame);
    }

    QByteArray frame;
    QBuffer buffer;
    QCborStreamWriter writer{static_cast<QIODevice*>(nullptr)};
};

// ---------------------------------------------------------------------------------------------
// Reading

// An integer row cell as the type of its field asks; both row readers convert through it.
inline QVariant intCell(qint64 v, int type)
{
    // Integers become int for vtInteger and vtDate, qlonglong for vtInt64, double for vtFloat, int
    // or qlonglong by range for vtTime, and decimal text for any other type: 42 in a vtString
    // column gives "42".
    switch (type) {
    case vwire::vtInteger:
    case vwire::vtDate:
        return int(v);
    case vwire::vtInt64:
        return qlonglong(v);
    case vwire::vtFloat:
        return double(v);
    case vwire::vtTime:
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            return int(v);
        return qlonglong(v);
    default:
        return QString::number(v);
    }
}

class Reader
{
public:
    // Only a reference to payload is held, for the fast path and startAt, so the bytes must
    // outlive the Reader.
    explicit Reader(const QByteArray& payload, bool fastRows)
        : data(payload), r(std::make_unique<QCborStreamReader>(payload)), size(payload.size()), fast(fastRows)
    {
    }

    bool fail(const QString& what)
    {
        // Only the first failure is kept: later calls on the way out of nested reads leave its
        // message and offset as they are.
        if (error.isEmpty()) {
            const QCborError e = r->lastError();
            error = e.c != QCborError::NoError
                        ? QStringLiteral("%1 (%2 at byte %3)").arg(what, e.toString()).arg(r->currentOffset())
                        : QStringLiteral("%1 (at byte %2)").arg(what).arg(r->currentOffset());
        }
        return false;
    }

    // Every reader call that can fail is checked where it is made; this only says whether one did.
    bool ok() const { return error.isEmpty(); }

    // Guards loops over container items: stop at the first error.
    bool more()
    {
        if (!ok())
            return false;
        return r->hasNext();
    }

    bool readText(QString* out)
    {
        if (!r->isString())
            return fail(QStringLiteral("text expected"));
        // Nearly every text is one short chunk: it goes through a stack buffer, so a cell costs one
        // allocation. A chunk is never read into a smaller buffer (the reader would drop the rest).
        char small[512];
        qsizetype smallLength = -1;
        QByteArray joined;
        for (;;) {
            const qsizetype next = r->currentStringChunkSize();
            // A chunk larger than the whole payload cannot be real and is refused before any
            // buffer is sized from it.
            if (next < 0 || next > size)
                return fail(QStringLiteral("bad text"));
            // Only the first chunk goes to the stack buffer; smallLength then holds its length.
            if (smallLength < 0 && joined.isEmpty() && next <= qsizetype(sizeof small)) {
                const auto res = r->readStringChunk(small, sizeof small);
                // EndOfString on the first call means a text without chunks: smallLength stays -1
                // and the empty joined gives an empty text.
                if (res.status == QCborStreamReader::EndOfString)
                    break;
                if (res.status != QCborStreamReader::Ok)
                    return fail(QStringLiteral("bad text"));
                smallLength = res.data;
                continue;
            }
            char none = 0;
            // A zero-length chunk after the small one is consumed without moving the text into
            // joined.
            if (smallLength >= 0 && next == 0) {
                const auto res = r->readStringChunk(&none, 0);
                if (res.status == QCborStreamReader::EndOfString)
                    break;
                if (res.status != QCborStreamReader::Ok)
                    return fail(QStringLiteral("bad text"));
                continue;
            }
            if (smallLength >= 0) {
                // A second non-empty chunk: the first chunk's bytes move into joined, and
                // everything after is appended there.
                joined = QByteArray(small, int(smallLength));
                smallLength = -1;
            }
            const int at = joined.size();
            joined.resize(at + int(next));
            // When next is 0, &none gives readStringChunk a valid pointer for zero bytes.
            const auto res = r->readStringChunk(next > 0 ? joined.data() + at : &none, next);
            if (res.status == QCborStreamReader::EndOfString) {
                // EndOfString consumed nothing, so the room added for this round is dropped.
                joined.resize(at);
                break;
            }
            if (res.status != QCborStreamReader::Ok)
                return fail(QStringLiteral("bad text"));
            // Shrinks to what the chunk actually held.
            joined.resize(at + int(res.data));
            // Joined text can never exceed the payload's size; this stops repeated chunks from
            // growing it past that.
            if (joined.size() > size)
                return fail(QStringLiteral("bad text"));
        }
        if (smallLength >= 0)
            *out = QString::fromUtf8(small, int(smallLength));
        else
            *out = QString::fromUtf8(joined);
        return true;
    }

    bool readBytes(QByteArray* out)
    {
        out->clear();
        // readByteArray returns chunk after chunk with status Ok until EndOfString; any other end
        // fails.
        auto res = r->readByteArray();
        while (res.status == QCborStreamReader::Ok) {
            *out += res.data;
            res = r->readByteArray();
        }
        if (res.status != QCborStreamReader::EndOfString)
            return fail(QStringLiteral("bad byte string"));
        return true;
    }

    bool readInt(qint64* out)
    {
        if (r->isUnsignedInteger()) {
            // Unsigned values above qint64's maximum become that maximum, and doubles are cut
            // toward zero: 3.9 gives 3.
            const quint64 u = r->toUnsignedInteger();
            *out = u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                   : qint64(u);
        } else if (r->isNegativeInteger()) {
            *out = r->toInteger();
        } else if (r->isDouble()) {
            *out = qint64(r->toDouble());
        } else {
            return fail(QStringLiteral("integer expected"));
        }
        // next() moves past the item; its failure is reported as a bad integer.
        return r->next() || fail(QStringLiteral("bad integer"));
    }

    bool readInt(int* out)
    {
        qint64 v = 0;
        if (!readInt(&v))
            return false;
        // The range is checked on the 64-bit value, so 2147483648 fails instead of wrapping.
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return fail(QStringLiteral("integer out of range"));
        *out = int(v);
        return true;
    }

    bool skip()
    {
        // next with a depth skips a whole item, nested containers included, up to kMaxValueDepth
        // levels.
        if (!r->next(kMaxValueDepth))
            return fail(QStringLiteral("cannot skip value"));
        return true;
    }

    // Any value, as the QVariant closest to its CBOR type.
    bool readValue(QVariant* out, int depth = 0)
    {
        switch (r->type()) {
        case QCborStreamReader::UnsignedInteger: {
            const quint64 u = r->toUnsignedInteger();
            // Unsigned values become int up to 2147483647, qlonglong up to qint64's maximum and
            // qulonglong above.
            if (u <= quint64(std::numeric_limits<int>::max()))
                *out = int(u);
            else if (u <= quint64(std::numeric_limits<qint64>::max()))
                *out = qlonglong(u);
            else
                *out = qulonglong(u);
            return r->next() || fail(QStringLiteral("bad integer"));
        }
        case QCborStreamReader::NegativeInteger: {
            const qint64 v = r->toInteger();
            // Negative values that fit an int stay int; smaller ones become qlonglong.
            if (v >= std::numeric_limits<int>::min())
                *out = int(v);
            else
                *out = qlonglong(v);
            return r->next() || fail(QStringLiteral("bad integer"));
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
        // The scalar cases break to the shared next() at the end; text, bytes, tags and containers
        // consume their own items and return.
        case QCborStreamReader::Float16:
            *out = double(float(r->toFloat16()));
            break;
        case QCborStreamReader::Float:
            *out = double(r->toFloat());
            break;
        case QCborStreamReader::Double:
            *out = r->toDouble();
            break;
        case QCborStreamReader::SimpleType:
            // Simple values other than false and true, such as null and undefined, become an
            // invalid QVariant.
            if (r->isFalse() || r->isTrue())
                *out = r->isTrue();
            else
                *out = QVariant();
            break;
        case QCborStreamReader::Tag: {
            // The tag is taken, then next() steps onto the tagged value, which counts one level
            // deeper.
            const QCborTag tag = r->toTag();
            if (!r->next())
                return fail(QStringLiteral("bad tag"));
            if (depth >= kMaxValueDepth)
                return fail(QStringLiteral("values nested too deeply"));
            QVariant inner;
            if (!readValue(&inner, depth + 1))
                return false;
            // Only a DateTimeString tag on a text is converted; any other tag is dropped and its
            // inner value kept.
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
            if (!r->enterContainer())
                return fail(QStringLiteral("bad container"));
            while (more()) {
                QVariant item;
                if (!readValue(&item, depth + 1))
                    return false;
                list.append(std::move(item));
            }
            // ok() tells a loop that stopped at an error from one that reached the container's
            // end.
            if (!ok() || !r->leaveContainer())
                return fail(QStringLiteral("bad array"));
            *out = std::move(list);
            return true;
        }
        case QCborStreamReader::Map: {
            if (depth >= kMaxValueDepth)
                return fail(QStringLiteral("values nested too deeply"));
            QVariantMap map;
            if (!r->enterContainer())
                return fail(QStringLiteral("bad container"));
            while (more()) {
                QString key;
                // Map keys must be text; a key of any other type fails the read.
                if (!readText(&key))
                    return false;
                QVariant item;
                if (!readValue(&item, depth + 1))
                    return false;
                // A repeated key keeps its last value.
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
    bool readCell(QVariant* out, int type)
    {
        // Common pairs are handled without an intermediate QVariant: text for string or char
        // fields, any integer, a double for a float field, and null or undefined; anything else is
        // read by readValue and converted by coerceValue.
        switch (r->type()) {
        case QCborStreamReader::String:
            // Text in a column of another type, such as vtInteger, takes the general path so
            // coerceValue can convert it.
            if (type == vwire::vtString || type == vwire::vtChar) {
                QString s;
                if (!readText(&s))
                    return false;
                *out = std::move(s);
                return true;
            }
            break;
        case QCborStreamReader::UnsignedInteger:
        case QCborStreamReader::NegativeInteger: {
            // Unsigned values above qint64's maximum are clamped to it before intCell.
            const qint64 v =
                r->isUnsignedInteger()
                    ? qint64(qMin(r->toUnsignedInteger(), quint64(std::numeric_limits<qint64>::max())))
                    : r->toInteger();
            *out = intCell(v, type);
            return r->next() || fail(QStringLiteral("bad integer"));
        }
        case QCborStreamReader::Double:
            if (type == vwire::vtFloat) {
                *out = r->toDouble();
                return r->next() || fail(QStringLiteral("bad number"));
            }
            break;
        case QCborStreamReader::SimpleType:
            // Null and undefined stay an invalid QVariant whatever the field type.
            if (r->isNull() || r->isUndefined()) {
                *out = QVariant();
                return r->next() || fail(QStringLiteral("bad value"));
            }
            break;
        default:
            break;
        }
        QVariant v;
        if (!readValue(&v))
            return false;
        *out = vwire::coerceValue(v, type);
        return true;
    }

    // An array of maps, one item each: readEntry(key, &item) reads the value of each key (and
    // skips those it does not know), finish(&item) completes the item once its map is read.
    // plural and singular name the array and an item in fault messages.
    template <typename Item, typename ReadEntry, typename Finish>
    bool readMaps(QVector<Item>* items, const char* plural, const char* singular, ReadEntry readEntry,
                  Finish finish)
    {
        // Both the outer value and each item are checked for their CBOR type before entering, so a
        // wrong shape fails with the names given.
        if (!r->isArray())
            return fail(QStringLiteral("%1: array expected").arg(QLatin1String(plural)));
        if (!r->enterContainer())
            return fail(QStringLiteral("bad container"));
        while (more()) {
            if (!r->isMap())
                return fail(QStringLiteral("%1: map expected").arg(QLatin1String(singular)));
            Item item;
            if (!r->enterContainer())
                return fail(QStringLiteral("bad container"));
            while (more()) {
                QString key;
                // readEntry must consume exactly the value of its key, skipping unknown ones, so
                // that the next key lines up.
                if (!readText(&key) || !readEntry(key, &item))
                    return false;
            }
            if (!ok() || !r->leaveContainer())
                return fail(QStringLiteral("bad %1").arg(QLatin1String(singular)));
            finish(&item);
            items->append(std::move(item));
        }
        if (!ok() || !r->leaveContainer())
            return fail(QStringLiteral("bad %1").arg(QLatin1String(plural)));
        return true;
    }

    bool readFields(QVector<WireField>* fields)
    {
        // The declared count is capped by the payload size before reserving, so a forged count
        // cannot force a huge allocation.
        if (r->isArray() && r->isLengthKnown())
            fields->reserve(int(qMin<quint64>(r->length(), quint64(size))));
        return readMaps(
            fields, "fields", "field",
            [this](const QString& key, WireField* f) {
                if (key == QLatin1String("name"))
                    return readText(&f->name);
                if (key == QLatin1String("type"))
                    return readInt(&f->type);
                if (key == QLatin1String("size"))
                    return readInt(&f->size);
                return skip();
            },
            [](WireField*) {});
    }

    bool readRows(const QVector<WireField>& fields, QVector<QVector<QVariant>>* rows)
    {
        if (!r->isArray())
            return fail(QStringLiteral("rows: array expected"));
        // Never trust a declared length further than the bytes that could hold it.
        if (r->isLengthKnown())
            rows->reserve(int(qMin<quint64>(r->length(), quint64(size - r->currentOffset()))));
        const int fieldCount = fields.size();
        if (!r->enterContainer())
            return fail(QStringLiteral("bad container"));
        while (more()) {
            if (!r->isArray())
                return fail(QStringLiteral("row: array expected"));
            QVector<QVariant> row;
            // A row of indefinite length reserves one slot per field.
            row.reserve(r->isLengthKnown()
                            ? int(qMin<quint64>(r->length(), quint64(size - r->currentOffset())))
                            : fieldCount);
            if (!r->enterContainer())
                return fail(QStringLiteral("bad container"));
            int column = 0;
            while (more()) {
                QVariant cell;
                // Cells past the last field have no type, -1, and are read as generic values.
                const int type = column < fieldCount ? fields.at(column).type : -1;
                if (!(type < 0 ? readValue(&cell) : readCell(&cell, type)))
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
    bool readTableEntry(const QString& key, WireTable* table, bool* rowsBeforeFields, int depth)
    {
        if (key == QLatin1String("fields"))
            return readFields(&table->fields);
        if (key == QLatin1String("rows")) {
            // Rows that come before any fields are read without types; the flag makes the caller
            // convert them once the fields are known.
            if (table->fields.isEmpty())
                *rowsBeforeFields = true;
            return readRows(table->fields, &table->rows);
        }
        if (key == QLatin1String("describe"))
            return readText(&table->describe);
        if (key == QLatin1String("subs"))
            return readSubs(&table->subs, depth);
        return skip();
    }

    bool readSubs(QVector<WireTable>* subs, int depth)
    {
        // Refuses only an array at the limit; a value of another type is left for readMaps to
        // reject.
        if (r->isArray() && depth >= kMaxTableDepth)
            return fail(QStringLiteral("result sets nested too deeply"));
        // late is shared by the subs and reset after each, so one sub's key order does not affect
        // the next.
        bool late = false;
        return readMaps(
            subs, "subs", "sub result set",
            [&](const QString& key, WireTable* sub) { return readTableEntry(key, sub, &late, depth + 1); },
            [&late](WireTable* sub) {
                if (late)
                    retypeRows(sub);
                late = false;
            });
    }

    // Rows read before their fields were known: convert them now.
    static void retypeRows(WireTable* table)
    {
        // Only cells that have a field are converted; extra cells keep their generic value.
        const int n = table->fields.size();
        for (auto& row : table->rows) {
            for (int i = 0; i < row.size() && i < n; ++i)
                row[i] = vwire::coerceValue(row.at(i), table->fields.at(i).type);
        }
    }

    bool readParams(QVector<WireParam>* params)
    {
        return readMaps(
            params, "params", "param",
            [this](const QString& key, WireParam* p) {
                if (key == QLatin1String("name"))
                    return readText(&p->name);
                if (key == QLatin1String("type"))
                    return readInt(&p->type);
                if (key == QLatin1String("value"))
                    return readValue(&p->value);
                return skip();
            },
            [](WireParam*) {});
    }

    bool readMap(QVariantMap* map)
    {
        if (!r->isMap())
            return fail(QStringLiteral("map expected"));
        // Goes through readValue, so the value depth limit also holds for globals and ext.
        QVariant v;
        if (!readValue(&v))
            return false;
        *map = v.toMap();
        return true;
    }

    bool readTextList(QStringList* list)
    {
        if (!r->isArray())
            return fail(QStringLiteral("array expected"));
        if (!r->enterContainer())
            return fail(QStringLiteral("bad container"));
        while (more()) {
            QString s;
            if (!readText(&s))
                return false;
            list->append(s);
        }
        if (!ok() || !r->leaveContainer())
            return fail(QStringLiteral("bad list"));
        return true;
    }

    // ---- Fast path for rows: plain definite-length cells read straight from the bytes. Anything
    // else (tags, nested items, chunked strings) makes it give up, and the whole message is read
    // again by the general path.

    // The argument of the item at p; false when the bytes end or the encoding is not definite.
    bool head(const uchar*& p, const uchar* end, int* major, quint64* value) const
    {
        // Decodes one CBOR initial byte: the major type from the top three bits, the argument from
        // the low five bits below 24 or from the 1, 2, 4 or 8 big-endian bytes that follow for 24
        // to 27. Example: 0x19 0x01 0x00 gives major 0 and value 256. Indefinite lengths and
        // reserved values fail.
        if (p >= end)
            return false;
        const uchar b = *p++;
        *major = b >> 5;
        const int info = b & 0x1f;
        if (info < 24) {
            *value = quint64(info);
            return true;
        }
        int n = 0;
        switch (info) {
        case 24:
            n = 1;
            break;
        case 25:
            n = 2;
            break;
        case 26:
            n = 4;
            break;
        case 27:
            n = 8;
            break;
        default:
            return false;
        }
        if (end - p < n)
            return false;
        quint64 v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        p += n;
        *value = v;
        return true;
    }

    bool fastCell(const uchar*& p, const uchar* end, int type, QVariant* out) const
    {
        // Major type 7 is decoded by hand: 22 and 23 are null and undefined, 20 and 21 false and
        // true, 26 and 27 single and double floats.
        const uchar first = *p;
        int major = 0;
        quint64 v = 0;
        if ((first >> 5) == 7) {
            ++p;
            const int info = first & 0x1f;
            if (info == 22 || info == 23) {
                *out = QVariant();
                return true;
            }
            double d = 0;
            // Any other major-7 value, half floats included, fails and so makes the fast path give
            // up.
            if (info == 27 && end - p >= 8) {
                const quint64 bits = qFromBigEndian<quint64>(p);
                memcpy(&d, &bits, sizeof d);
                p += 8;
            } else if (info == 26 && end - p >= 4) {
                const quint32 bits = qFromBigEndian<quint32>(p);
                float f;
                memcpy(&f, &bits, sizeof f);
                d = f;
                p += 4;
            } else if (info == 20 || info == 21) {
                *out = vwire::coerceValue(QVariant(info == 21), type);
                return true;
            } else {
                return false;
            }
            *out = type == vwire::vtFloat ? QVariant(d) : vwire::coerceValue(QVariant(d), type);
            return true;
        }
        if (!head(p, end, &major, &v))
            return false;
        switch (major) {
        case 0:
        case 1:
            // A negative integer is -1 minus the argument: argument 9 gives -10; arguments above
            // qint64's maximum give up.
            if (v > quint64(std::numeric_limits<qint64>::max()))
                return false;
            *out = intCell(major == 0 ? qint64(v) : -1 - qint64(v), type);
            return true;
        case 2:
        case 3: {
            // The length must fit in the bytes left; the bytes are read in place rather than
            // through the stream reader.
            if (v > quint64(end - p))
                return false;
            const char* text = reinterpret_cast<const char*>(p);
            p += v;
            if (major == 2) {
                *out = vwire::coerceValue(QByteArray(text, int(v)), type);
                return true;
            }
            QString s = QString::fromUtf8(text, int(v));
            *out = type == vwire::vtString || type == vwire::vtChar ? QVariant(std::move(s))
                                                                    : vwire::coerceValue(s, type);
            return true;
        }
        // Arrays, maps and tags, majors 4 to 6, give up.
        default:
            return false;
        }
    }

    // Reads the rows array at data[start]; end receives the offset behind it.
    bool fastRows(qint64 start, const QVector<WireField>& fields, QVector<QVector<QVariant>>* rows,
                  qint64* endOffset)
    {
        const uchar* const begin = reinterpret_cast<const uchar*>(data.constData());
        const uchar* const end = begin + size;
        const uchar* p = begin + start;
        int major = 0;
        quint64 count = 0;
        // The rows value must be a definite-length array; an indefinite one fails head and gives
        // up.
        if (!head(p, end, &major, &count) || major != 4)
            return giveUp();
        // Each row takes at least one byte, so the bytes left cap the reservation.
        rows->reserve(int(qMin<quint64>(count, quint64(end - p))));
        const int fieldCount = fields.size();
        for (quint64 i = 0; i < count; ++i) {
            quint64 cells = 0;
            // A row cannot declare more cells than bytes remain, since each cell takes at least
            // one byte.
            if (!head(p, end, &major, &cells) || major != 4 || cells > quint64(end - p))
                return giveUp();
            QVector<QVariant> row;
            row.reserve(int(cells));
            for (quint64 c = 0; c < cells; ++c) {
                if (p >= end)
                    return giveUp();
                QVariant cell;
                if (!fastCell(p, end, int(c) < fieldCount ? fields.at(int(c)).type : -1, &cell))
                    return giveUp();
                row.append(std::move(cell));
            }
            rows->append(std::move(row));
        }
        *endOffset = p - begin;
        // endOffset is relative to data, behind the last row, which startAt needs.
        return true;
    }

    // A reader stops after one top-level item, so once detached from the message map each key and
    // value gets a reader of its own, starting where the last one stopped.
    void restart() { startAt(base + r->currentOffset()); }

    void startAt(qint64 offset)
    {
        // base keeps the offset of the new reader's first byte, so reader offsets can be turned
        // back into positions in data.
        base = offset;
        // fromRawData shares the bytes of data instead of copying them.
        r = std::make_unique<QCborStreamReader>(
            QByteArray::fromRawData(data.constData() + base, int(size - base)));
    }

    bool giveUp()
    {
        // Marks a fast-path failure that decodeMessage retries, as opposed to a fault of the
        // message.
        gaveUp = true;
        return false;
    }

    bool gaveUp = false;

    bool readMessage(WireMessage* m)
    {
        if (!r->isMap())
            return fail(QStringLiteral("frame is not a CBOR map"));
        QString type;
        qint64 id = 0;
        bool late = false;
        // The bulk of a big answer, its rows, is read by the fast path when the map says how many
        // entries it has: after the rows the reader restarts behind them and counts the rest.
        const bool counted = r->isLengthKnown();
        // After the fast path has read the rows the map can no longer be left through r, so the
        // loop counts entries against this declared total instead.
        const quint64 entries = counted ? r->length() : 0;
        quint64 entry = 0;
        bool detached = false;
        if (!r->enterContainer())
            return fail(QStringLiteral("bad container"));
        // Before detaching, more() ends the loop at the map's end; afterwards the count does.
        while (detached ? entry < entries : more()) {
            ++entry;
            QString key;
            if (!readText(&key))
                return false;
            // A fresh reader starts at the value behind the key just read.
            if (detached)
                restart();
            // The fast path needs a counted map, fast mode and fields already read; a message that
            // sends rows before fields reads them on the general path.
            if (fast && counted && key == QLatin1String("rows") && !m->answer.table.fields.isEmpty()) {
                // base plus the reader's offset gives the rows' position in data.
                const qint64 start = base + r->currentOffset();
                qint64 end = 0;
                // fastRows fails only by giving up, so decodeMessage reads the message again
                // without the fast path.
                if (!fastRows(start, m->answer.table.fields, &m->answer.table.rows, &end))
                    return false;
                startAt(end);
                detached = true;
                // continue skips the restart below, because startAt already placed the reader
                // behind the rows.
                continue;
            } else if (key == QLatin1String("type")) {
                if (!readText(&type))
                    return false;
            } else if (key == QLatin1String("id")) {
                if (!readInt(&id))
                    return false;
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
            } else if (key == QLatin1String("channels")) {
                if (!readTextList(&m->subscribe.channels))
                    return false;
            } else if (!readTableEntry(key, &m->answer.table, &late, 0)) {
                return false;
            }
            // The value has been read, so a new reader starts at the next key.
            if (detached)
                restart();
        }
        // A detached reader works on a slice of the map and cannot leave its container, so leaving
        // is checked only when never detached.
        if (!ok() || (!detached && !r->leaveContainer()))
            return fail(QStringLiteral("bad message map"));
        // When detached, the last restart leaves a reader over zero bytes; a reader error is
        // accepted there only when the position is exactly the payload's end.
        if (r->lastError().c != QCborError::NoError && !(detached && base + r->currentOffset() == size))
            return fail(QStringLiteral("bad message"));
        // The payload must hold exactly one map and nothing after it.
        if (base + r->currentOffset() != size)
            return fail(QStringLiteral("trailing bytes after the message"));
        if (late)
            retypeRows(&m->answer.table);

        if (type == QLatin1String("req")) {
            m->kind = WireMessage::Request;
            m->request.id = quint64(id);
        } else if (type == QLatin1String("ans")) {
            m->kind = WireMessage::Answer;
            m->answer.id = quint64(id);
        } else if (type == QLatin1String("push")) {
            m->kind = WireMessage::Push;
        } else if (type == QLatin1String("sub") || type == QLatin1String("unsub")) {
            m->kind = WireMessage::Subscribe;
            m->subscribe.id = quint64(id);
            m->subscribe.subscribe = type == QLatin1String("sub");
            // Subscriptions use the same globals key as requests, so it was read into
            // request.globals and is copied here.
            m->subscribe.globals = m->request.globals;
        } else {
            // A missing or unknown type fails; at most 32 characters of it appear in the message.
            return fail(QStringLiteral("unknown message type \"%1\"").arg(type.left(32)));
        }
        return true;
    }

    const QByteArray& data;
    std::unique_ptr<QCborStreamReader> r;
    qint64 size;
    qint64 base = 0; // offset of r's first byte in data
    bool fast;
    QString error;
};

} // namespace

// -------------------------------------------------------------------------------------------------

int WireTable::fieldIndex(const QString& name) const
{
    // First field whose name matches ignoring case, or -1.
    for (int i = 0; i < fields.size(); ++i) {
        if (fields.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

namespace {

const WireParam* findParam(const QVector<WireParam>& params, const QString& name)
{
    for (const WireParam& p : params) {
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    }
    return nullptr;
}

} // namespace

QVariant WireRequest::param(const QString& name) const
{
    const WireParam* p = findParam(params, name);
    // An absent name and a parameter sent as null both give an invalid QVariant; hasParam tells
    // them apart.
    return p ? p->value : QVariant();
}

bool WireRequest::hasParam(const QString& name) const
{
    return findParam(params, name) != nullptr;
}

namespace vwire {

QByteArray encodeRequest(const WireRequest& request)
{
    FrameWriter fw;
    QCborStreamWriter& w = fw.writer;
    // Exactly eight keys follow, matching the declared count.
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
        startNamed(w, p.name, p.type);
        w.append(QLatin1String("value"));
        writeValue(w, p.value);
        w.endMap();
    }
    w.endArray();
    w.append(QLatin1String("globals"));
    writeMap(w, request.globals, 0);
    w.endMap();
    return fw.end();
}

QByteArray encodeAnswer(const WireAnswer& answer)
{
    FrameWriter fw;
    QCborStreamWriter& w = fw.writer;
    // Eight pairs, or nine with ext: type, id, code, msg, the four table keys, and ext only when
    // it has entries.
    w.startMap(answer.ext.isEmpty() ? 8 : 9);
    w.append(QLatin1String("type"));
    w.append(QLatin1String("ans"));
    w.append(QLatin1String("id"));
    w.append(answer.id);
    w.append(QLatin1String("code"));
    w.append(qint64(answer.code));
    w.append(QLatin1String("msg"));
    w.append(answer.msg);
    // writeTable appends describe, fields, rows and subs into this map, rows after fields so the
    // decoder's fast path can use the types.
    writeTable(w, answer.table, 0);
    if (!answer.ext.isEmpty()) {
        w.append(QLatin1String("ext"));
        writeMap(w, answer.ext, 0);
    }
    w.endMap();
    return fw.end();
}

QByteArray encodePush(const WirePush& push)
{
    FrameWriter fw;
    QCborStreamWriter& w = fw.writer;
    w.startMap(3);
    w.append(QLatin1String("type"));
    w.append(QLatin1String("push"));
    w.append(QLatin1String("channel"));
    w.append(push.channel);
    w.append(QLatin1String("payload"));
    writeValue(w, push.payload);
    w.endMap();
    return fw.end();
}

QByteArray encodeSubscribe(const WireSubscribe& subscribe)
{
    FrameWriter fw;
    QCborStreamWriter& w = fw.writer;
    w.startMap(4);
    w.append(QLatin1String("type"));
    w.append(subscribe.subscribe ? QLatin1String("sub") : QLatin1String("unsub"));
    w.append(QLatin1String("id"));
    w.append(subscribe.id);
    w.append(QLatin1String("channels"));
    w.startArray(quint64(subscribe.channels.size()));
    for (const QString& c : subscribe.channels)
        w.append(c);
    w.endArray();
    w.append(QLatin1String("globals"));
    writeMap(w, subscribe.globals, 0);
    w.endMap();
    return fw.end();
}

QByteArray encodeMessage(const WireMessage& message)
{
    switch (message.kind) {
    case WireMessage::Request:
        return encodeRequest(message.request);
    case WireMessage::Answer:
        return encodeAnswer(message.answer);
    case WireMessage::Push:
        return encodePush(message.push);
    case WireMessage::Subscribe:
        return encodeSubscribe(message.subscribe);
    case WireMessage::None:
        break;
    }
    // None gives an empty QByteArray, without even a frame header.
    return QByteArray();
}

bool decodeMessage(const QByteArray& payload, WireMessage* out, QString* error)
{
    QString fault;
    // Rows the fast path does not read make it give up: the general path reads the whole message again.
    for (const bool fast : {true, false}) {
        *out = WireMessage();
        // Each pass decodes into a freshly cleared message, so rows a fast pass appended before
        // giving up do not remain.
        Reader reader(payload, fast);
        if (reader.readMessage(out))
            return true;
        fault = reader.error;
        // Only a give-up of the fast path earns the second pass; any other fault ends decoding
        // with its message.
        if (!reader.gaveUp)
            break;
    }
    // error may be null; an empty fault is reported with a fixed text.
    if (error)
        *error = fault.isEmpty() ? QStringLiteral("malformed message") : fault;
    // None marks the failure, though other members may hold partly read values.
    out->kind = WireMessage::None;
    return false;
}

QVariant coerceValue(const QVariant& value, int type)
{
    // Invalid and null values pass through unchanged, so a null cell stays null in any column.
    if (!value.isValid() || value.isNull())
        return value;
    const int have = value.userType();
    switch (type) {
    case vtString:
        return have == QMetaType::QString ? value : QVariant(value.toString());
    case vtChar: {
        if (have == QMetaType::QString)
            return value;
        // A char becomes a one-character text, as writeValue sends it.
        if (have == QMetaType::Char)
            return QString(QChar(uchar(value.value<char>())));
        return QVariant(value.toString());
    }
    case vtInteger:
    case vtDate:
        // vtDate is held as an int like vtInteger; text that is not a number converts to 0.
        return have == QMetaType::Int ? value : QVariant(value.toInt());
    case vtInt64:
        return have == QMetaType::LongLong ? value : QVariant(value.toLongLong());
    case vtFloat:
        return have == QMetaType::Double ? value : QVariant(value.toDouble());
    default:
        // Unknown field types keep the value as read.
        return value;
    }
}

} // namespace vwire
