#pragma once
// Collects the log records written while it lives.
#include "voutput.h"

#include <QMutex>
#include <QStringList>
#include <QVector>

class LogCapture
{
public:
    LogCapture()
    {
        m_id = vlog::addSink([this](const vlog::Record& r) {
            QMutexLocker lock(&m_mutex);
            m_records.append(r);
        });
    }
    ~LogCapture() { vlog::removeSink(m_id); }
    Q_DISABLE_COPY(LogCapture)

    // Callers only read the copy: writing to it would detach while a sink thread appends.
    const QVector<vlog::Record> records() const
    {
        QMutexLocker lock(&m_mutex);
        return m_records;
    }
    QStringList texts(const QString& unit = QString(), int level = -1) const
    {
        QStringList out;
        for (const vlog::Record& r : records()) {
            if ((unit.isEmpty() || r.unit == unit) && (level < 0 || r.level == level))
                out << r.text;
        }
        return out;
    }
    bool contains(const QString& text) const
    {
        for (const vlog::Record& r : records()) {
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
