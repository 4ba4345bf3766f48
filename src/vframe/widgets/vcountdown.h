#pragma once
// The auto-close countdown of message boxes and waiting overlays: whole seconds on a one-second
// coarse timer, counted by the clock so that a late tick does not stretch it.
#include "framework/vframeglobal.h"

#include <QObject>
#include <chrono>
#include <memory>

class VFRAME_TESTS_EXPORT VCountdown : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VCountdown)
public:
    explicit VCountdown(QObject* parent = nullptr);
    ~VCountdown() override;

    // Starts again from length in whole seconds (the rest dropped); a length of 0 or less starts
    // nothing.
    void start(std::chrono::milliseconds length);
    void stop();
    bool isRunning() const;
    // Seconds left; 0 when not running.
    int remaining() const;

signals:
    // A second went by and some are left.
    void ticked(int remaining);
    // The last second went by; the countdown has stopped.
    void expired();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Private;
    std::unique_ptr<Private> const d;
};
