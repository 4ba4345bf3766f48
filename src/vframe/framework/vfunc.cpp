/*
 * Small conversions shared by modules: packed integer dates and times to text or Qt types, the
 * decimal places of a double, edit-state and type letters, delimited key/value text into maps, and
 * the local host's name, IPv4 address and hardware address.
 */
#include "framework/vfunc.h"

#include "data/vdglobal.h"
#include "framework/vconst.h"

#include <QHostInfo>
#include <QNetworkInterface>

namespace vf {

QString formatDate(int yyyymmdd)
{
    // Exactly eight digits: a sign is not a digit.
    if (yyyymmdd < 10000000 || yyyymmdd > 99999999)
        return QString();
    // Splits the digits with no calendar check, so 12345678 gives "1234-56-78".
    const QString s = QString::number(yyyymmdd);
    return s.left(4) + QLatin1Char('-') + s.mid(4, 2) + QLatin1Char('-') + s.mid(6, 2);
}

QString formatTime(int value, bool withMillis)
{
    const int width = withMillis ? 9 : 6;
    QString s = QString::number(value);
    // Short values are zero-padded. Longer ones keep the leading digits, with a zero added first
    // when the leading digit is 3 or more. For example, 93015123 with millis becomes "093015123"
    // and then "09:30:15:123", while 93015 without millis becomes "09:30:15".
    if (s.size() < width)
        s = s.rightJustified(width, QLatin1Char('0'));
    else if (s.at(0) < QLatin1Char('3'))
        s = s.left(width);
    else
        s = QLatin1Char('0') + s.left(width - 1);
    if (withMillis)
        s.insert(6, QLatin1Char(':'));
    s.insert(4, QLatin1Char(':'));
    s.insert(2, QLatin1Char(':'));
    return s;
}

QDate intToDate(int yyyymmdd)
{
    // No range check: impossible parts produce an invalid QDate. The same holds for intToTime,
    // where 93015 gives 9, 30 and 15.
    return QDate(yyyymmdd / 10000, yyyymmdd % 10000 / 100, yyyymmdd % 100);
}

QTime intToTime(int hhmmss)
{
    return QTime(hhmmss / 10000, hhmmss % 10000 / 100, hhmmss % 100, 0);
}

int getDecimals(double value)
{
    // At most eight places are seen. Trailing zeros are trimmed back toward the dot, so 1.25 gives
    // 2 and 3.0 gives 0.
    const QString s = QString::number(value, 'f', 8);
    const int dot = s.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return 0;
    int last = s.size() - 1;
    while (last > 1 && s.at(last) == QLatin1Char('0'))
        --last;
    return qMax(0, last - dot);
}

QString editStateToChr(vt::EditState state)
{
    switch (state) {
    case vt::esAdd:
        return QStringLiteral("A");
    case vt::esModify:
        return QStringLiteral("U");
    case vt::esDelete:
        return QStringLiteral("D");
    // Any value other than add, modify or delete, including esBrowse, gives "B".
    default:
        return QStringLiteral("B");
    }
}

char strToChar(const QString& text)
{
    if (text.isEmpty())
        return 0;
    // Only the first character counts. Empty text, or a first character above Latin-1, gives 0.
    const ushort u = text.at(0).unicode();
    return u <= 255 ? char(u) : 0;
}

int strToDataType(const QString& text)
{
    switch (strToChar(text)) {
    case 'I':
        return vd::dtInteger;
    case 'C':
        return vd::dtChar;
    case 'F':
        return vd::dtFloat;
    case 'L':
        return vd::dtInt64;
    case 'B':
        return vd::dtBlob;
    // The letters are case-sensitive, and empty or unknown text gives dtString.
    default:
        return vd::dtString;
    }
}

// Empty pairs are skipped, and a pair without exactly one valueSep keeps its key with an empty
// value. With ';' and '=', "a=1;b;c=2=3" gives a="1", b="" and c="". Later keys overwrite earlier
// ones, and existing map entries are kept.
template <typename Map, typename Value>
static void splitInto(Map& map, const QString& text, char pairSep, char valueSep)
{
    const QStringList parts = text.split(QLatin1Char(pairSep), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const QStringList pieces = part.split(QLatin1Char(valueSep));
        if (pieces.size() == 2)
            map[pieces.at(0)] = Value(pieces.at(1));
        else
            map[pieces.at(0)] = Value(QString());
    }
}

void splitToMap(QMap<QString, QString>& map, const QString& text, char pairSep, char valueSep)
{
    splitInto<QMap<QString, QString>, QString>(map, text, pairSep, valueSep);
}

void splitToMap(QMap<QString, QVariant>& map, const QString& text, char pairSep, char valueSep)
{
    splitInto<QMap<QString, QVariant>, QVariant>(map, text, pairSep, valueSep);
}

QString getLocalMachineName()
{
    return QHostInfo::localHostName();
}

QString getLocalMachineIp()
{
    // Returns the first non-loopback address that converts to IPv4, in allAddresses order. If none
    // does, it falls back to the IPv4 loopback text.
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress& a : addresses) {
        if (a.isNull() || a.isLoopback() || a == QHostAddress(QHostAddress::LocalHost))
            continue;
        bool ok = false;
        a.toIPv4Address(&ok);
        if (ok)
            return a.toString();
    }
    return QHostAddress(QHostAddress::LocalHost).toString();
}

QString getLocalMachineMac()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    const QString zeros = QStringLiteral("00:00:00:00:00:00:00");
    for (const QNetworkInterface& i : interfaces) {
        const auto flags = i.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        // contains is a substring test, so an empty hardware address is skipped as well.
        if (zeros.contains(i.hardwareAddress()))
            continue;
        return i.hardwareAddress();
    }
    // With no up, running, non-loopback interface, this takes the first interface's address, even
    // a loopback or empty one.
    return interfaces.isEmpty() ? QString() : interfaces.first().hardwareAddress();
}

} // namespace vf
