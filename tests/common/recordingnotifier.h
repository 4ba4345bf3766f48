#pragma once
// Stands in for the widget part: records the boxes and busy states the core asks for, on the
// thread that would show them, and answers every box with `answer`.
#include "framework/vnotifier.h"

#include <QList>
#include <QStringList>
#include <QThread>
#include <functional>

class RecordingNotifier : public VNotifier
{
public:
    RecordingNotifier() { install(this); }
    ~RecordingNotifier() override { install(nullptr); }
    Q_DISABLE_COPY(RecordingNotifier)

    QStringList texts() const
    {
        QStringList out;
        for (const Message& m : boxes)
            out << m.text;
        return out;
    }

    QList<Message> boxes;
    QList<QThread*> shownOn;
    QList<bool> busyStates;
    bool answer = true;
    // What a password question is answered with (empty: cancelled), and the questions asked.
    QString secretAnswer;
    QStringList secretQuestions;
    // Runs while the box is "on screen", as a modal box's event loop would let other code run.
    std::function<void()> whileShown;

protected:
    bool show(const Message& message) override
    {
        boxes << message;
        shownOn << QThread::currentThread();
        if (whileShown)
            whileShown();
        return answer;
    }
    void busy(bool on) override { busyStates << on; }
    bool askSecret(const Message& message, QString* reply) override
    {
        secretQuestions << message.text;
        *reply = secretAnswer;
        return !secretAnswer.isEmpty();
    }
};
