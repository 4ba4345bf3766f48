#pragma once
// Trading days of the demo market: Monday to Friday (no holiday table yet).
#include <QDate>

namespace vtradedate {

bool isTradeDay(const QDate& date);
// The trading day a calendar day belongs to: itself, or the next trading day on a weekend.
QDate tradeDateOf(const QDate& date);
QDate previousTradeDay(const QDate& date);
QDate nextTradeDay(const QDate& date);
// yyyymmdd
int toInt(const QDate& date);

} // namespace vtradedate
