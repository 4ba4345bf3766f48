/*
 * Writes security events to an append-only file and to the general log, under a rate budget per
 * key. write and noise both pass through admit, which keeps one Budget per key in m_budgets (noise
 * keys carry a "general " prefix). admit counts lines per interval, and once the budget is used up
 * it only counts them as suppressed. summarize turns a suppressed count into one line when an
 * interval rolls over, or when tick drops an expired budget. line cleans the text, rotates the
 * file past MaxBytes and appends a timestamped line. admit, summarize and line expect m_mutex to
 * be held by their caller.
 */
#include "securitylog.h"

#include "data/vclock.h"
#include "log/voutput.h"

#include <QDateTime>
#include <QFileInfo>

bool SecurityLog::open(const QString& path, QString* error)
{
    QMutexLocker lock(&m_mutex);
    m_file.close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        *error = QStringLiteral("cannot write the security log %1: %2").arg(path, m_file.errorString());
        return false;
    }
    // The file is readable and writable by its owner only.
    m_file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

void SecurityLog::close()
{
    QMutexLocker lock(&m_mutex);
    m_file.close();
    m_budgets.clear();
}

QString SecurityLog::path() const
{
    return m_file.fileName();
}

bool SecurityLog::admit(const QString& key, bool general, qint64 now)
{
    // The "general " prefix keeps a noise key and a write key of the same text apart; tick strips
    // these eight characters again for the summary.
    Budget& b = m_budgets[(general ? QStringLiteral("general ") : QString()) + key];
    b.general = general;
    // A new budget has since 0, so its first call opens an interval. The old interval's summary is
    // written before the counts reset.
    if (now - b.since >= IntervalMs) {
        summarize(key, b);
        b.since = now;
        b.lines = 0;
    }
    // Example: the 21st line of one key within the same 60 s goes to suppressed instead of being
    // written.
    if (b.lines >= LinesPerInterval) {
        ++b.suppressed;
        return false;
    }
    ++b.lines;
    return true;
}

void SecurityLog::write(const QString& text, const QString& key)
{
    const qint64 now = vclock::nowMs();
    QMutexLocker lock(&m_mutex);
    if (key.isEmpty() || admit(key, false, now))
        line(text, now);
}

void SecurityLog::noise(int level, const QString& unit, const QString& text, const QString& key)
{
    QMutexLocker lock(&m_mutex);
    if (admit(key, true, vclock::nowMs()))
        vlog::output(level, unit, __LINE__, text);
}

void SecurityLog::tick(qint64 now)
{
    QMutexLocker lock(&m_mutex);
    // Expired budgets are summarised and removed, so keys that go quiet do not stay in the hash.
    for (auto it = m_budgets.begin(); it != m_budgets.end();) {
        if (now - it->since < IntervalMs) {
            ++it;
            continue;
        }
        summarize(it.value().general ? it.key().mid(8) : it.key(), it.value());
        it = m_budgets.erase(it);
    }
}

void SecurityLog::summarize(const QString& key, Budget& b)
{
    if (b.suppressed > 0) {
        const QString text = QStringLiteral("%1 more events of %2 not written in %3 s")
                                 .arg(b.suppressed)
                                 .arg(key)
                                 .arg(IntervalMs / 1000);
        if (b.general)
            vlog::output(2, QStringLiteral("security"), __LINE__, text);
        else
            line(text, vclock::nowMs());
    }
    b.suppressed = 0;
}

void SecurityLog::line(const QString& raw, qint64 now)
{
    // User codes and stations come from clients: one event stays one line.
    QString text = raw;
    for (QChar& c : text) {
        // Every character below 0x20, and DEL, becomes '?'; the general log receives the cleaned
        // text as well.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    vlog::output(1, QStringLiteral("security"), __LINE__, text);
    if (!m_file.isOpen())
        return;
    // Rotation: .9 is removed, .8 down to .1 each move up one, the live file becomes .1, and a new
    // file is opened. If reopening fails the file stays closed, and later lines go to the general
    // log only.
    if (m_file.size() > MaxBytes) {
        const QString base = m_file.fileName();
        m_file.close();
        QFile::remove(QStringLiteral("%1.%2").arg(base).arg(MaxFiles));
        for (int i = MaxFiles - 1; i >= 1; --i)
            QFile::rename(QStringLiteral("%1.%2").arg(base).arg(i),
                          QStringLiteral("%1.%2").arg(base).arg(i + 1));
        QFile::rename(base, base + QStringLiteral(".1"));
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return;
        m_file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(now).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    m_file.write((stamp + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8());
    m_file.flush();
}
