#include "loginlock.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace vlock {

int attempts(QSqlDatabase db, int fallback)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT paramvalue FROM sysparams WHERE paramid = 3"));
    if (q.exec() && q.next()) {
        bool ok = false;
        const int n = q.value(0).toString().trimmed().toInt(&ok);
        if (ok && n > 0)
            return n;
    }
    return fallback;
}

qint64 lockedUntil(QSqlDatabase db, int userId, qint64 now)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT lockeduntil FROM loginfails WHERE userid = ?"));
    q.addBindValue(userId);
    if (!q.exec() || !q.next())
        return 0;
    const qint64 until = q.value(0).toLongLong();
    return until > now ? until : 0;
}

bool countFailure(QSqlDatabase db, int userId, int attempts, qint64 lockMs, qint64 now)
{
    if (attempts <= 0)
        return false;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO loginfails(userid, failures, lockeduntil) VALUES(?, 1, 0)"
                             " ON CONFLICT(userid) DO UPDATE SET failures = failures + 1"));
    q.addBindValue(userId);
    if (!q.exec())
        return false;
    q.prepare(QStringLiteral("SELECT failures FROM loginfails WHERE userid = ?"));
    q.addBindValue(userId);
    if (!q.exec() || !q.next() || q.value(0).toInt() < attempts)
        return false;
    // The lock starts a new count: after it ends, the user has the full number of tries again.
    q.prepare(QStringLiteral("UPDATE loginfails SET failures = 0, lockeduntil = ? WHERE userid = ?"));
    q.addBindValue(now + lockMs);
    q.addBindValue(userId);
    return q.exec();
}

void clearFailures(QSqlDatabase db, int userId)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM loginfails WHERE userid = ?"));
    q.addBindValue(userId);
    q.exec();
}

bool unlock(QSqlDatabase db, const QString& userCode, QString* error)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT userid FROM users WHERE usercode = ?"));
    q.addBindValue(userCode);
    if (!q.exec() || !q.next()) {
        *error = QStringLiteral("no user %1").arg(userCode.left(32));
        return false;
    }
    const int userId = q.value(0).toInt();
    clearFailures(db, userId);
    return true;
}

} // namespace vlock
