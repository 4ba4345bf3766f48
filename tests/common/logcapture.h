#pragma once
// Collects the log records written while it lives, the framework's logging categories included.
#include "log/voutput.h"

#include <QMutex>
#include <QStringList>
#include <QVector>

class LogCapture
{
public:
    LogCapture()
    {
        vlog::installQtHandler();
        m_id = vlog::addSink([this](const vlog::Record& r) {
            QMutexLocker lock(&m_mutex);
            m_records.append(r);
        });
    }
    ~LogCapture()
    {
        vlog::removeSink(m_id);
        vlog::removeQtHandler();
    }
    Q_DISABLE_COPY(LogCapture)

    // A copy of its own, not a shared one: a sink thread appending to a vector another thread still
    // shares decides "not shared" from a count it reads unordered, and writes in place.
    const QVector<vlog::Record> records() const
    {
        QMutexLocker lock(&m_mutex);
        QVector<vlog::Record> copy;
        copy.reserve(m_records.size());
        for (const vlog::Record& r : m_records)
            copy.append(r);
        return copy;
    }
    QStringList texts(const QString& unit = QString(), int level = -1) const
    {
        QMutexLocker lock(&m_mutex);
        QStringList out;
        for (const vlog::Record& r : m_records) {
            if ((unit.isEmpty() || r.unit == unit) && (level < 0 || r.level == level))
                out << r.text;
        }
        return out;
    }
    bool contains(const QString& text) const
    {
        QMutexLocker lock(&m_mutex);
        for (const vlog::Record& r : m_records) {
            if (r.text.contains(text))
                return true;
        }
        return false;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_records.clear();
    }

private:
    mutable QMutex m_mutex;
    QVector<vlog::Record> m_records;
    int m_id = 0;
};
