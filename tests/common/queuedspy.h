#pragma once
// Records a signal's emissions on the test thread. A QSignalSpy appends on the emitting thread, so
// spying on a signal an I/O thread emits races with the test reading the spy; this one receives
// through a queued connection and reads like a QSignalSpy: count(), at(), last(), wait().
#include <QList>
#include <QObject>
#include <QTest>
#include <QVariant>

class QueuedSpy : public QObject
{
public:
    template <typename Sender, typename Signal> QueuedSpy(const Sender* sender, Signal signal)
    {
        connect(
            sender, signal, this,
            [this](const auto&... args) { m_calls.append(QVariantList{QVariant::fromValue(args)...}); },
            Qt::QueuedConnection);
    }
    Q_DISABLE_COPY(QueuedSpy)

    int count() const { return m_calls.size(); }
    bool isEmpty() const { return m_calls.isEmpty(); }
    const QVariantList& at(int i) const { return m_calls.at(i); }
    const QVariantList& first() const { return m_calls.first(); }
    const QVariantList& last() const { return m_calls.last(); }

    // True once a further emission has arrived, as QSignalSpy::wait.
    bool wait(int timeoutMs = 5000)
    {
        const int before = m_calls.size();
        return QTest::qWaitFor([&] { return m_calls.size() > before; }, timeoutMs);
    }

private:
    QList<QVariantList> m_calls;
};
