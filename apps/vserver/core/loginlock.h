#pragma once
// Lock-out after consecutive wrong passwords, per user, kept in the store (table loginfails) so a
// restart does not lift it. Wrong logins and wrong old passwords in a password change both count;
// a right password resets the count. Callers hold the core's write mutex for the changes.
#include <QSqlDatabase>
#include <QString>

namespace vlock {

// Consecutive wrong passwords that lock: the store's system parameter 3, else fallback.
int attempts(QSqlDatabase db, int fallback);
// The time (vclock ms) until which the user is locked; 0 when not locked at now.
qint64 lockedUntil(QSqlDatabase db, int userId, qint64 now);
// Counts one wrong password; true when it locked the user (until now + lockMs).
bool countFailure(QSqlDatabase db, int userId, int attempts, qint64 lockMs, qint64 now);
void clearFailures(QSqlDatabase db, int userId);
// Lifts the lock of the user with this code (and its count). False with error for an unknown user.
bool unlock(QSqlDatabase db, const QString& userCode, QString* error);

} // namespace vlock
