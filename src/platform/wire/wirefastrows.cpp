// The fast path for the rows of an answer: plain definite-length cells read straight from the
// bytes. Anything else (tags, nested items, chunked strings, half floats) makes it give up, and the
// whole message is read again by the general path. Cells take their types by the same rule.
#include "wire/wirereader_p.h"

#include <QVarLengthArray>
#include <QtEndian>

#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace vwire {
namespace detail {

namespace {

// Cells of a new row are written in place: a number or a text goes straight into the empty
// variant, without a temporary variant made and destroyed for each of them. A text is kept
// inside the variant, as QVariant itself keeps it; should a Qt build keep it elsewhere, texts
// take the ordinary assignment.
bool textsInPlace()
{
    static const bool inPlace = !QVariant(QStringLiteral("x")).data_ptr().is_shared;
    return inPlace;
}

template <typename T> void putNumber(QVariant* cell, QMetaType::Type type, T value)
{
    QVariant::Private& d = cell->data_ptr();
    if (d.type != QVariant::Invalid || d.is_shared) {
        *cell = QVariant::fromValue(value);
        return;
    }
    d.type = uint(type);
    d.is_null = false;
    if constexpr (std::is_same<T, double>::value)
        d.data.d = value;
    else if constexpr (std::is_same<T, qlonglong>::value)
        d.data.ll = value;
    else
        d.data.i = value;
}

void putText(QVariant* cell, QString&& text)
{
    QVariant::Private& d = cell->data_ptr();
    if (!textsInPlace() || d.type != QVariant::Invalid || d.is_shared) {
        moveText(std::move(text), cell);
        return;
    }
    new (&d.data) QString(std::move(text));
    d.type = QMetaType::QString;
    d.is_null = false;
}

} // namespace

// The argument of the item at p; false when the bytes end or the encoding is not definite.
inline bool Reader::head(const uchar*& p, const uchar* end, int* major, quint64* value) const
{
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

// The field's rule for the cells the cases below do not take themselves; out of line, so that the
// common cells carry no strings of their own.
Q_NEVER_INLINE bool Reader::typedSlow(const QVariant& value, int type, QVariant* out)
{
    QString why;
    return typedCell(value, type, out, &why) || fail(why);
}

Q_NEVER_INLINE bool Reader::typedIntSlow(qint64 value, int type, QVariant* out)
{
    QString why;
    return typedInt(value, type, out, &why) || fail(why);
}

// A text or byte string cell of length bytes at text, already charged.
Q_NEVER_INLINE bool Reader::fastString(const char* text, quint64 length, bool utf8, int type, QVariant* out)
{
    if (!utf8)
        return typedSlow(QByteArray(text, int(length)), type, out);
    QString s;
    if (!decodeUtf8(text, qsizetype(length), &s))
        return fail(QStringLiteral("text is not valid UTF-8"));
    if (type == vtString || type == vtChar || type < 0) {
        putText(out, std::move(s));
        return true;
    }
    return typedSlow(s, type, out);
}

bool Reader::fastCell(const uchar*& p, const uchar* end, int type, QVariant* out)
{
    if (!charge(kCostValue))
        return false;
    const uchar first = *p;
    if ((first >> 5) == 7) {
        ++p;
        const int info = first & 0x1f;
        if (info == 22 || info == 23) {
            *out = QVariant();
            return true;
        }
        if ((info == 27 && end - p >= 8) || (info == 26 && end - p >= 4)) {
            double d;
            if (info == 27) {
                const quint64 bits = qFromBigEndian<quint64>(p);
                memcpy(&d, &bits, sizeof d);
                p += 8;
            } else {
                const quint32 bits = qFromBigEndian<quint32>(p);
                float f;
                memcpy(&f, &bits, sizeof f);
                p += 4;
                d = double(f);
            }
            // A number for a number field, or beyond the fields, is kept as it is (typedCell's rule).
            if (type == vtFloat || type < 0) {
                putNumber(out, QMetaType::Double, d);
                return true;
            }
            return typedSlow(d, type, out);
        }
        if (info == 20 || info == 21)
            return typedSlow(info == 21, type, out);
        return giveUp();
    }
    int major = 0;
    quint64 v = 0;
    if (!head(p, end, &major, &v))
        return giveUp();
    switch (major) {
    case 0:
        // Past qint64 the value is unsigned: the general path reads it and applies the field's rule.
        if (v > quint64(std::numeric_limits<qint64>::max()))
            return giveUp();
        if (type == vtInt64) {
            putNumber(out, QMetaType::LongLong, qlonglong(v));
            return true;
        }
        return typedIntSlow(qint64(v), type, out);
    case 1:
        if (v > quint64(std::numeric_limits<qint64>::max()))
            return fail(QStringLiteral("negative integer out of range"));
        if (type == vtInt64) {
            putNumber(out, QMetaType::LongLong, qlonglong(-1 - qint64(v)));
            return true;
        }
        return typedIntSlow(-1 - qint64(v), type, out);
    case 2:
    case 3: {
        if (v > quint64(end - p))
            return giveUp();
        const char* text = reinterpret_cast<const char*>(p);
        p += v;
        if (!charge(kCostString + qint64(v) * (major == 3 ? 2 : 1)))
            return false;
        return fastString(text, v, major == 3, type, out);
    }
    default:
        return giveUp();
    }
}

// Reads the rows array at data[start]; endOffset receives the offset behind it.
bool Reader::fastRows(qint64 start, const QVector<WireField>& fields, QVector<QVector<QVariant>>* rows,
                      qint64* endOffset)
{
    const uchar* const begin = reinterpret_cast<const uchar*>(data.constData());
    const uchar* const end = begin + size;
    const uchar* p = begin + start;
    int major = 0;
    quint64 count = 0;
    if (!head(p, end, &major, &count) || major != 4)
        return giveUp();
    // A declared length is trusted no further than a small reservation: a lie costs nothing.
    rows->reserve(int(qMin<quint64>(count, qMin<quint64>(quint64(end - p), 1 << 16))));
    const int fieldCount = fields.size();
    QVarLengthArray<int, 64> types(fieldCount);
    for (int f = 0; f < fieldCount; ++f)
        types[f] = fields.at(f).type;
    for (quint64 i = 0; i < count; ++i) {
        quint64 cells = 0;
        if (!head(p, end, &major, &cells) || major != 4 || cells > quint64(end - p))
            return giveUp();
        if (!charge(kCostContainer + 8))
            return false;
        if (cells <= quint64(fieldCount + 8)) {
            // A row of the declared width (or a few cells more) is made whole and filled in place.
            QVector<QVariant> row(static_cast<int>(cells));
            QVariant* cell = row.data();
            for (quint64 c = 0; c < cells; ++c) {
                if (p >= end)
                    return giveUp();
                if (!fastCell(p, end, qint64(c) < fieldCount ? types[int(c)] : -1, cell + c))
                    return false;
            }
            rows->append(std::move(row));
            continue;
        }
        // A longer row grows as its cells come: its declared length is not trusted.
        QVector<QVariant> row;
        row.reserve(fieldCount + 8);
        for (quint64 c = 0; c < cells; ++c) {
            if (p >= end)
                return giveUp();
            QVariant cell;
            if (!fastCell(p, end, qint64(c) < fieldCount ? types[int(c)] : -1, &cell))
                return false;
            row.append(std::move(cell));
        }
        rows->append(std::move(row));
    }
    *endOffset = p - begin;
    return true;
}

} // namespace detail
} // namespace vwire
