#pragma once
// Free helpers shared by the framework and business modules.
#include "framework/vframeglobal.h"

#include <QDate>
#include <QMap>
#include <QString>
#include <QTime>
#include <QVariant>

namespace vf {

// yyyymmdd -> "yyyy-mm-dd"; empty unless the value has exactly 8 digits.
VFRAME_EXPORT QString formatDate(int yyyymmdd);
// HHMMSS (or HHMMSSmmm) -> "hh:mm:ss" or, with milliseconds, "hh:mm:ss:zzz".
VFRAME_EXPORT QString formatTime(int value, bool withMillis);
VFRAME_EXPORT QDate intToDate(int yyyymmdd);
VFRAME_EXPORT QTime intToTime(int hhmmss);
// Number of significant decimals (at most 8).
VFRAME_EXPORT int getDecimals(double value);
VFRAME_EXPORT QString editStateToChr(vt::EditState state);
// First character when it fits in 8 bits, else 0.
VFRAME_EXPORT char strToChar(const QString& text);
// vd::DataType of a type letter: I 1, C 2, F 3, L 4, B 7, anything else 0.
VFRAME_EXPORT int strToDataType(const QString& text);
VFRAME_EXPORT void splitToMap(QMap<QString, QString>& map, const QString& text, char pairSep, char valueSep);
VFRAME_EXPORT void splitToMap(QMap<QString, QVariant>& map, const QString& text, char pairSep, char valueSep);
VFRAME_EXPORT QString getLocalMachineName();
VFRAME_EXPORT QString getLocalMachineIp();
VFRAME_EXPORT QString getLocalMachineMac();

} // namespace vf
