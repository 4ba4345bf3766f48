/*
 * Compares and converts QVariant values according to a field data type. compareValues returns -1,
 * 0 or 1: integer-like types compare as integers, floats compare equal within a tolerance, and
 * every other type compares as strings with the given case sensitivity. convertValue turns a value
 * into the storage type of its data type.
 */
#include "data/vdglobal.h"

#include <QByteArray>
#include <QChar>
#include <cmath>

namespace {

// Example: 1.000003 and 1.000001 differ by 2e-6 and compare equal.
constexpr double kFloatTolerance = 1e-5;

// Needs only operator< and returns -1, 0 or 1.
template <typename T> int sign(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Integer view of a value of the integer-like types. A character field may hold a single
// non-digit character ("S", 'Z'): it compares by its code instead of collapsing to 0, so such
// keys stay distinct and ordered.
int intValue(const QVariant& v)
{
    // "12" converts to 12. "AB" fails and, being longer than one character, gives 0.
    bool ok = false;
    const int n = v.toInt(&ok);
    if (ok)
        return n;
    switch (v.userType()) {
    case QMetaType::QString: {
        const QString& s = *static_cast<const QString*>(v.constData());
        return s.size() == 1 ? s.at(0).unicode() : 0;
    }
    case QMetaType::QChar:
        return static_cast<const QChar*>(v.constData())->unicode();
    case QMetaType::QByteArray: {
        const QByteArray& b = *static_cast<const QByteArray*>(v.constData());
        return b.size() == 1 ? uchar(b.at(0)) : 0;
    }
    default:
        return 0;
    }
}

int compareStrings(const QVariant& a, const QVariant& b, Qt::CaseSensitivity cs)
{
    // Avoid a QString copy when the values already are strings (the common case).
    if (a.userType() == QMetaType::QString && b.userType() == QMetaType::QString)
        return QString::compare(*static_cast<const QString*>(a.constData()),
                                *static_cast<const QString*>(b.constData()), cs);
    return QString::compare(a.toString(), b.toString(), cs);
}

} // namespace

namespace vd {

int compareValues(const QVariant& a, const QVariant& b, int dataType, Qt::CaseSensitivity cs)
{
    switch (dataType) {
    case dtInteger:
    case dtChar:
    case dtDate:
    case dtTime:
        return sign(intValue(a), intValue(b));
    case dtFloat: {
        const double diff = a.toDouble() - b.toDouble();
        if (std::fabs(diff) <= kFloatTolerance)
            return 0;
        return diff < 0 ? -1 : 1;
    }
    case dtInt64:
        return sign(a.toLongLong(), b.toLongLong());
    default: {
        const int c = compareStrings(a, b, cs);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    }
}

QVariant convertValue(const QVariant& value, int dataType)
{
    // An invalid value passes through, so a missing value stays missing.
    if (!value.isValid())
        return value;
    switch (dataType) {
    case dtInteger:
    case dtDate:
    case dtTime:
        // A value already of the target type is returned as it is; for example, a QString "5" for
        // dtInteger becomes int 5.
        return value.userType() == QMetaType::Int ? value : QVariant(value.toInt());
    case dtChar:
        // A single character becomes a one-character QString, so character fields hold strings.
        if (value.userType() == QMetaType::Char || value.userType() == QMetaType::QChar)
            return QVariant(QString(value.toChar()));
        return value.userType() == QMetaType::QString ? value : QVariant(value.toString());
    case dtFloat:
        return value.userType() == QMetaType::Double ? value : QVariant(value.toDouble());
    case dtInt64:
        return value.userType() == QMetaType::LongLong ? value : QVariant(value.toLongLong());
    case dtBlob:
        return value.userType() == QMetaType::QByteArray ? value : QVariant(value.toByteArray());
    default:
        // Any other data type stores its value as a QString.
        return value.userType() == QMetaType::QString ? value : QVariant(value.toString());
    }
}

} // namespace vd
