// The fast path for the rows of an answer: plain definite-length cells read straight from the
// bytes. Anything else (tags, nested items, chunked strings, half floats) makes it give up, and the
// whole message is read again by the general path. Cells take their types by the same rule.
#include "wire/wirereader_p.h"

#include <QtEndian>

#include <cstring>
#include <limits>

namespace vwire {
namespace detail {

// The argument of the item at p; false when the bytes end or the encoding is not definite.
bool Reader::head(const uchar*& p, const uchar* end, int* major, quint64* value) const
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

bool Reader::fastCell(const uchar*& p, const uchar* end, int type, QVariant* out)
{
    if (!charge(kCostValue))
        return false;
    const uchar first = *p;
    QString why;
    if ((first >> 5) == 7) {
        ++p;
        const int info = first & 0x1f;
        if (info == 22 || info == 23) {
            *out = QVariant();
            return true;
        }
        QVariant value;
        if (info == 27 && end - p >= 8) {
            const quint64 bits = qFromBigEndian<quint64>(p);
            double d;
            memcpy(&d, &bits, sizeof d);
            p += 8;
            value = d;
        } else if (info == 26 && end - p >= 4) {
            const quint32 bits = qFromBigEndian<quint32>(p);
            float f;
            memcpy(&f, &bits, sizeof f);
            p += 4;
            value = double(f);
        } else if (info == 20 || info == 21) {
            value = info == 21;
        } else {
            return giveUp();
        }
        return typedCell(value, type, out, &why) || fail(why);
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
        return typedInt(qint64(v), type, out, &why) || fail(why);
    case 1:
        if (v > quint64(std::numeric_limits<qint64>::max()))
            return fail(QStringLiteral("negative integer out of range"));
        return typedInt(-1 - qint64(v), type, out, &why) || fail(why);
    case 2:
    case 3: {
        if (v > quint64(end - p))
            return giveUp();
        const char* text = reinterpret_cast<const char*>(p);
        p += v;
        if (!charge(kCostString + qint64(v) * (major == 3 ? 2 : 1)))
            return false;
        if (major == 2)
            return typedCell(QByteArray(text, int(v)), type, out, &why) || fail(why);
        if (!isValidUtf8(text, qsizetype(v)))
            return fail(QStringLiteral("text is not valid UTF-8"));
        QString s = QString::fromUtf8(text, int(v));
        if (type == vtString || type == vtChar || type < 0) {
            *out = std::move(s);
            return true;
        }
        return typedCell(s, type, out, &why) || fail(why);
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
    for (quint64 i = 0; i < count; ++i) {
        quint64 cells = 0;
        if (!head(p, end, &major, &cells) || major != 4 || cells > quint64(end - p))
            return giveUp();
        if (!charge(kCostContainer + 8))
            return false;
        QVector<QVariant> row;
        row.reserve(int(qMin<quint64>(cells, quint64(fieldCount + 8))));
        for (quint64 c = 0; c < cells; ++c) {
            if (p >= end)
                return giveUp();
            QVariant cell;
            if (!fastCell(p, end, qint64(c) < fieldCount ? fields.at(int(c)).type : -1, &cell))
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
