#pragma once
// Demo data for a new store: two users, an organisation, funds and accounts, menu rights,
// system parameters, securities with quotes, rates and trading-time segments.
#include <QSqlDatabase>
#include <QString>

namespace vdemo {

// Writes the demo data in one transaction. password: the demo users' typed password. positions:
// holdings of the demo user's stock account to make up, beyond the hand-picked ones.
bool create(QSqlDatabase db, int securities, const QString& password, QString* error, int positions = 0);
// A random password of letters and digits.
QString generatePassword();
// The value a client sends for a typed password (VDEncode mode 6 keyed by the user code).
QByteArray encodePassword(const QString& password, const QString& key);

} // namespace vdemo
