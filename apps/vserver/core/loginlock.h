#pragma once
// Wrong passwords, counted per source address and user code (known or not, so the answers do not
// tell which users exist), kept in the store (table loginguard) so a restart forgets nothing.
// Consecutive wrong passwords from one source lock that source out of that user, so a stranger
// can lock out only himself; every source's recent failures (all users) slow its next answers
// down. Wrong logins and wrong old passwords in a password change both count; a right password
// clears the count of its source and user. Callers hold the core's write mutex for the changes.
#include <QSqlDatabase>
#include <QString>

namespace vlock {

// Consecutive wrong passwords that lock: the store's system parameter 3, else fallback.
int attempts(QSqlDatabase db, int fallback);
// The time (vclock ms) until which the source may not log in as the user; 0 when it may at now.
qint64 lockedUntil(QSqlDatabase db, const QString& source, const QString& userCode, qint64 now);
// Counts one wrong password; true when it locked the source out of the user (until now + lockMs).
// Every attempts-th consecutive failure locks again.
bool countFailure(QSqlDatabase db, const QString& source, const QString& userCode, int attempts,
                  qint64 lockMs, qint64 now);
void clearFailures(QSqlDatabase db, const QString& source, const QString& userCode);
// Wrong passwords from the source (all users) whose last one is younger than windowMs.
int sourceFailures(QSqlDatabase db, const QString& source, qint64 now, qint64 windowMs);
// Lifts every lock of the user with this code (and its counts). False with error for an unknown user.
bool unlock(QSqlDatabase db, const QString& userCode, QString* error);

} // namespace vlock
