#pragma once
// The security log, DIR/log/security.log: logins, lock-outs, unlocks and refusals, one line each,
// apart from the general log so that no flood of failing requests rotates it away. Lines of one
// noisy source (a key such as its address) are limited per interval; the rest of the interval is
// summed up in one line. Every line goes to the general log as well. Thread-safe.
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QString>

class SecurityLog
{
public:
    // Lines of one key per interval before they are only counted.
    static constexpr int LinesPerInterval = 20;
    static constexpr qint64 IntervalMs = 60 * 1000;
    // Size at which the file is renamed to .1 (older ones shifted up to .9).
    static constexpr qint64 MaxBytes = 16LL * 1024 * 1024;
    static constexpr int MaxFiles = 9;

    SecurityLog() = default;
    SecurityLog(const SecurityLog&) = delete;
    SecurityLog& operator=(const SecurityLog&) = delete;

    // Opens (appends to) the file; false with error when it cannot be written.
    bool open(const QString& path, QString* error);
    void close();
    QString path() const;
    // One event; with a key, limited per key and interval.
    void write(const QString& text, const QString& key = QString());
    // A line for the general log only, limited per key and interval the same way: failures of
    // clients that have not logged in.
    void noise(int level, const QString& unit, const QString& text, const QString& key);
    // Writes the summary of every key whose interval has passed (called about once a second).
    void tick(qint64 now);

private:
    struct Budget
    {
        qint64 since = 0;
        int lines = 0;
        int suppressed = 0;
        bool general = false; // a key of noise(): its summary goes to the general log only
    };
    bool admit(const QString& key, bool general, qint64 now);
    void line(const QString& text, qint64 now);
    void summarize(const QString& key, Budget& b);

    QMutex m_mutex;
    QFile m_file;
    QHash<QString, Budget> m_budgets;
};
