#pragma once
#include "framework/vframeglobal.h"

#include <QFrame>
#include <memory>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QSpinBox;
class VBizTimerPrivate;

namespace vt {
enum TimerState : qint32 {
    tsRunning = 0,
    tsPaused = 1,
    tsStopped = 2,
};
} // namespace vt

// A view's periodic refresh: every N seconds onBizTimingTrigger() is emitted. The module's tool
// button shows an animation while the timer runs and opens this pop-up panel ("每隔" N seconds)
// on a click. The user's choice is kept per timer in the local configuration database (group =
// configKey: "TriggerInterval", "AutoStart"). Seconds are counted on the system clock (vclock).
class VFRAME_EXPORT VBizTimer : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY(VBizTimer)
public:
    explicit VBizTimer(QWidget* parent = nullptr);
    ~VBizTimer() override;

    // Ignored unless 0 <= minInterval <= interval <= maxInterval and maxInterval, interval > 0.
    void setTimerParam(const QString& caption, const QString& configKey, QObject* receiver, const char* slot,
                       QAbstractButton* button, int interval, const QString& movieFile = QString(),
                       int minInterval = 1, int maxInterval = 3600);

    void start();
    void stop();
    void pause();
    void resume();
    vt::TimerState state() const;

    int interval() const;
    // Seconds left until the next trigger.
    int countdown() const;
    bool isConfigured() const;
    QCheckBox* checkBox() const;
    QSpinBox* spinBox() const;
    QLabel* label() const;

signals:
    void onBizTimingTrigger();

protected slots:
    void showSettingPanel();
    void doAnimateFrameChanged(int frame);

protected:
    void readConfig();
    void saveConfig();
    // Counts the whole seconds passed on the clock since the last count.
    void countElapsed();
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::unique_ptr<VBizTimerPrivate> const d;
};
