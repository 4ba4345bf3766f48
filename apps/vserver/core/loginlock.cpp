/*
 * Counts wrong passwords in the loginguard table, one row per source and user code, with the code
 * cut to 64 characters by key. countFailure first drops stale rows that no longer lock, then adds
 * one to the pair's count, and sets a lock when the count reaches a multiple of the threshold.
 * lockedUntil reads that lock back, and clearFailures drops one pair. sourceFailures sums the
 * recent counts of a source across all user codes. unlock removes every row of a user code from
 * all sources, along with the user's loginfails rows.
 */
#include "loginlock.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace vlock {

namespace {

// Counts older than this (and not locking) are forgotten, so the table does not grow with every
// user code ever guessed.
constexpr qint64 kForgetMs = 24LL * 3600 * 1000;

QString key(const QString& userCode)
{
    // Every loginguard read and write goes through this cut, so an over-long code always matches
    // the row that was stored for it.
    return userCode.left(64);
}

} // namespace

int attempts(QSqlDatabase db, int fallback)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT paramvalue FROM sysparams WHERE paramid = 3"));
    if (q.exec() && q.next()) {
        bool ok = false;
        // The parameter is stored as text: " 5 " reads as 5, while zero, negative or non-numeric
        // values give the fallback.
        const int n = q.value(0).toString().trimmed().toInt(&ok);
        if (ok && n > 0)
            return n;
    }
    return fallback;
}

qint64 lockedUntil(QSqlDatabase db, const QString& source, const QString& userCode, qint64 now)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT lockeduntil FROM loginguard WHERE source = ? AND usercode = ?"));
    q.addBindValue(source);
    q.addBindValue(key(userCode));
    if (!q.exec() || !q.next())
        return 0;
    const qint64 until = q.value(0).toLongLong();
    // A lock that has passed reads as 0, so callers only test for nonzero; the row itself stays
    // until it is pruned or cleared.
    return until > now ? until : 0;
}

bool countFailure(QSqlDatabase db, const QString& source, const QString& userCode, int attempts,
                  qint64 lockMs, qint64 now)
{
    QSqlQuery q(db);
    // Only rows whose last failure is over a day old and whose lock has expired are pruned; a
    // lockeduntil of 0 counts as expired.
    q.prepare(QStringLiteral("DELETE FROM loginguard WHERE lastfail < ? AND lockeduntil < ?"));
    q.addBindValue(now - kForgetMs);
    q.addBindValue(now);
    q.exec();
    q.prepare(QStringLiteral("INSERT INTO loginguard(source, usercode, failures, lockeduntil, lastfail)"
                             " VALUES(?, ?, 1, 0, ?) ON CONFLICT(source, usercode) DO UPDATE SET"
                             " failures = failures + 1, lastfail = excluded.lastfail"));
    q.addBindValue(source);
    q.addBindValue(key(userCode));
    q.addBindValue(now);
    // With attempts <= 0 failures are still counted but never lock, which also keeps the modulo
    // below from dividing by zero.
    if (!q.exec() || attempts <= 0)
        return false;
    q.prepare(QStringLiteral("SELECT failures FROM loginguard WHERE source = ? AND usercode = ?"));
    q.addBindValue(source);
    q.addBindValue(key(userCode));
    if (!q.exec() || !q.next())
        return false;
    const int failures = q.value(0).toInt();
    // With attempts 5, failures 5, 10 and 15 each lock, while 6 to 9 do not.
    if (failures % attempts != 0)
        return false;
    // The count goes on: after the lock the source has another full round, and its delay stays.
    q.prepare(QStringLiteral("UPDATE loginguard SET lockeduntil = ? WHERE source = ? AND usercode = ?"));
    q.addBindValue(now + lockMs);
    q.addBindValue(source);
    q.addBindValue(key(userCode));
    return q.exec();
}

void clearFailures(QSqlDatabase db, const QString& source, const QString& userCode)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM loginguard WHERE source = ? AND usercode = ?"));
    q.addBindValue(source);
    q.addBindValue(key(userCode));
    q.exec();
}

int sourceFailures(QSqlDatabase db, const QString& source, qint64 now, qint64 windowMs)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT total(failures) FROM loginguard WHERE source = ? AND lastfail >= ?"));
    q.addBindValue(source);
    q.addBindValue(now - windowMs);
    if (!q.exec() || !q.next())
        return 0;
    return int(q.value(0).toDouble());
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
    // Releases the SELECT's result before the same query object is prepared again.
    q.finish();
    // Deletes the pair rows of every source; the user lookup above uses the full code, this uses
    // the cut one.
    q.prepare(QStringLiteral("DELETE FROM loginguard WHERE usercode = ?"));
    q.addBindValue(key(userCode));
    q.exec();
    // The per-user lock of earlier versions.
    q.prepare(QStringLiteral("DELETE FROM loginfails WHERE userid = ?"));
    q.addBindValue(userId);
    q.exec();
    return true;
}

} // namespace vlock
