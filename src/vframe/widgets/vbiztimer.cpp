/*
 * A popup frame that counts down a configurable number of seconds and emits onBizTimingTrigger
 * each time the count runs out. Its check box, spin box and label let the user switch it on and
 * set the interval. setTimerParam must be called first: it checks the ranges, wires the trigger to
 * one receiver slot and a button that opens the panel, then reads the stored interval and
 * auto-start flag from the local configuration database. A one-second coarse timer drives
 * countElapsed, which counts whole seconds from the clock rather than counting ticks. Showing the
 * panel freezes the count; hiding it applies the check box and spin box, then saves if anything
 * changed.
 */
#include "widgets/vbiztimer.h"

#include "data/vclock.h"
#include "data/vlocaldb.h"
#include "framework/vconfig.h"
#include "framework/vcorecontext.h"
#include "style/vstylemgr.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QScreen>
#include <QSpinBox>
#include <QTimerEvent>

namespace {

const QString kDefaultMovie = QStringLiteral(":/pexa/img/ani/search");

// Null when there is no core context or no configuration; readConfig and saveConfig then do
// nothing.
VLocalDb* localDb()
{
    VCoreContext* context = vCore();
    return context && context->config() ? context->config()->cfgLocalDb() : nullptr;
}

} // namespace

class VBizTimerPrivate
{
public:
    QString configKey;
    // The bounds that setTimerParam and readConfig check the interval and the stored value
    // against.
    int maxInterval = 3600;
    int minInterval = 1;
    int interval = 0;
    // Seconds left before the next trigger. It is reset to interval on start, after each trigger,
    // and when the panel is hidden with a changed interval.
    int countdown = 0;
    QCheckBox* checkBox = nullptr;
    QSpinBox* spinBox = nullptr;
    QLabel* label = nullptr;
    QPointer<QAbstractButton> button;
    // The receiver connected to the trigger, so that a second setting replaces it.
    QPointer<QObject> receiver;
    QByteArray slot;
    QMovie movie;
    int timerId = 0;
    // start does nothing until setTimerParam has set this; dirty marks panel settings not yet
    // written by saveConfig.
    bool configured = false;
    bool running = false;
    bool paused = false;
    bool dirty = false;
    // Clock time up to which whole seconds were counted.
    qint64 countedMs = 0;
};

VBizTimer::VBizTimer(QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), d(new VBizTimerPrivate)
{
    setObjectName(QStringLiteral("VBizTimer"));
    // Closing the popup hides it rather than deleting it, so the timer keeps running and hideEvent
    // applies the settings.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("bizTimerPanel"));
    frame->setFrameShape(QFrame::StyledPanel);
    outer->addWidget(frame);
    auto* inner = new QHBoxLayout(frame);
    inner->setContentsMargins(16, 16, 16, 16);
    inner->setSpacing(3);
    d->checkBox = new QCheckBox(QStringLiteral("每隔"), frame);
    d->checkBox->setCheckable(true);
    d->spinBox = new QSpinBox(frame);
    d->spinBox->setRange(1, 3600);
    d->spinBox->setSuffix(QStringLiteral(" 秒"));
    d->label = new QLabel(QStringLiteral("自动刷新"), frame);
    for (QWidget* w : {static_cast<QWidget*>(d->checkBox), static_cast<QWidget*>(d->spinBox),
                       static_cast<QWidget*>(d->label)}) {
        w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        inner->addWidget(w);
    }
    connect(&d->movie, &QMovie::frameChanged, this, &VBizTimer::doAnimateFrameChanged);
    // The animation is read from the skin library as it plays: after a switch the old library is
    // gone, so the movie must reopen its file from the new one, in the state it was in.
    if (VStyleMgr* styles = VStyleMgr::instance())
        connect(styles, &VStyleMgr::onSystemStyleChanged, this, [this] {
            const QMovie::MovieState state = d->movie.state();
            const QString file = d->movie.fileName();
            d->movie.stop();
            d->movie.setFileName(QString());
            d->movie.setFileName(file);
            if (state != QMovie::NotRunning)
                d->movie.start();
            if (state == QMovie::Paused)
                d->movie.setPaused(true);
        });
}

VBizTimer::~VBizTimer()
{
    stop();
}

void VBizTimer::setTimerParam(const QString& caption, const QString& configKey, QObject* receiver,
                              const char* slot, QAbstractButton* button, int interval,
                              const QString& movieFile, int minInterval, int maxInterval)
{
    // An invalid combination is rejected as a whole and leaves the timer as it was. For example,
    // interval 5 with minInterval 10 returns here.
    if (minInterval < 0 || maxInterval <= 0 || interval <= 0 || minInterval > maxInterval ||
        interval < minInterval || interval > maxInterval)
        return;
    if (!caption.isEmpty())
        d->label->setText(caption);
    d->movie.stop();
    d->movie.setFileName(movieFile.isEmpty() ? kDefaultMovie : movieFile);
    d->interval = interval;
    d->minInterval = minInterval;
    d->maxInterval = maxInterval;
    d->configKey = configKey;
    d->spinBox->setValue(interval);
    if (d->button)
        disconnect(d->button, &QAbstractButton::clicked, this, &VBizTimer::showSettingPanel);
    d->button = button;
    if (button && button->icon().isNull())
        button->setIcon(QIcon(kDefaultMovie));
    // Setting the timer again replaces its receiver: each trigger reaches one slot once.
    if (d->receiver && !d->slot.isEmpty())
        disconnect(this, SIGNAL(onBizTimingTrigger()), d->receiver, d->slot.constData());
    d->receiver = receiver;
    // The slot signature is copied so that it stays valid after the caller's string is gone, and
    // so that the next call can disconnect exactly this connection.
    d->slot = slot ? QByteArray(slot) : QByteArray();
    if (receiver && slot)
        connect(this, SIGNAL(onBizTimingTrigger()), receiver, slot, Qt::UniqueConnection);
    if (button)
        connect(button, &QAbstractButton::clicked, this, &VBizTimer::showSettingPanel, Qt::UniqueConnection);
    d->configured = true;
    // This can start the timer at once if the stored AutoStart flag is set.
    readConfig();
}

void VBizTimer::readConfig()
{
    VLocalDb* db = localDb();
    if (d->configKey.isEmpty() || !db)
        return;
    bool ok = false;
    const int stored = db->getGroupValue(d->configKey, QStringLiteral("TriggerInterval")).toInt(&ok);
    // A stored value that is not a number or lies outside the bounds is ignored, and the interval
    // passed to setTimerParam is kept.
    if (ok && stored >= d->minInterval && stored <= d->maxInterval)
        d->spinBox->setValue(stored);
    // The stored interval is the one counted, not only the one shown.
    d->interval = d->spinBox->value();
    const QString autoStart = db->getGroupValue(d->configKey, QStringLiteral("AutoStart"));
    // Only "1" or "true" in any letter case starts the timer; anything else, including no entry,
    // leaves it stopped.
    if (autoStart == QLatin1String("1") || autoStart.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        start();
}

void VBizTimer::saveConfig()
{
    VLocalDb* db = localDb();
    // Writes only after hideEvent has marked a change, so opening and closing the panel without
    // edits writes nothing.
    if (d->configKey.isEmpty() || !d->dirty || !db)
        return;
    d->interval = d->spinBox->value();
    db->setGroupValue(d->configKey, QStringLiteral("TriggerInterval"), QString::number(d->interval));
    db->setGroupValue(d->configKey, QStringLiteral("AutoStart"),
                      d->checkBox->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    d->dirty = false;
}

void VBizTimer::start()
{
    if (!d->configured || d->running)
        return;
    d->checkBox->setChecked(true);
    d->movie.start();
    // The count restarts from the full interval and from now; time before a start never counts.
    d->countdown = d->interval;
    d->countedMs = vclock::nowMs();
    d->timerId = startTimer(1000, Qt::CoarseTimer);
    d->paused = false;
    d->running = true;
}

void VBizTimer::stop()
{
    // The check box is cleared even when the timer is not running, so the panel always shows it as
    // off after a stop.
    d->checkBox->setChecked(false);
    if (d->running) {
        d->movie.stop();
        if (d->timerId)
            killTimer(d->timerId);
        d->timerId = 0;
        d->running = false;
    }
    d->paused = false;
}

void VBizTimer::pause()
{
    // The seconds up to now still count; those while paused do not.
    countElapsed();
    d->paused = true;
    if (d->running)
        d->movie.setPaused(true);
}

void VBizTimer::resume()
{
    d->paused = false;
    // Moving the mark to now drops the time spent paused, because countElapsed counts only from
    // here.
    d->countedMs = vclock::nowMs();
    if (d->running) {
        if (d->movie.state() == QMovie::Paused)
            d->movie.setPaused(false);
        else
            d->movie.start();
    }
}

vt::TimerState VBizTimer::state() const
{
    if (!d->running)
        return vt::tsStopped;
    return d->paused ? vt::tsPaused : vt::tsRunning;
}

int VBizTimer::interval() const
{
    return d->interval;
}

int VBizTimer::countdown() const
{
    return d->countdown;
}

bool VBizTimer::isConfigured() const
{
    return d->configured;
}

QCheckBox* VBizTimer::checkBox() const
{
    return d->checkBox;
}

QSpinBox* VBizTimer::spinBox() const
{
    return d->spinBox;
}

QLabel* VBizTimer::label() const
{
    return d->label;
}

void VBizTimer::countElapsed()
{
    if (!d->running || d->paused)
        return;
    const qint64 now = vclock::nowMs();
    // Only whole seconds are counted, and countedMs advances by them rather than to now, so the
    // remainder carries over. For example, countedMs 0 and now 2700 count 2 seconds and leave
    // countedMs at 2000, with 700 ms kept for the next tick.
    qint64 seconds = (now - d->countedMs) / 1000;
    if (seconds <= 0)
        return;
    d->countedMs += seconds * 1000;
    // A late tick (a busy event loop, a driven clock) counts every second it missed.
    while (seconds-- > 0 && d->running && !d->paused) {
        // With interval 3, the countdown goes 3, 2, 1; the next second takes it below 1, so it
        // resets to 3 and emits, which gives one trigger every 3 seconds.
        if (--d->countdown < 1) {
            d->countdown = d->interval;
            emit onBizTimingTrigger();
        }
    }
}

void VBizTimer::timerEvent(QTimerEvent* event)
{
    // Timers that this class did not start are passed to QFrame.
    if (event->timerId() != d->timerId || d->timerId == 0) {
        QFrame::timerEvent(event);
        return;
    }
    countElapsed();
}

void VBizTimer::doAnimateFrameChanged(int frame)
{
    Q_UNUSED(frame)
    if (d->button)
        d->button->setIcon(QIcon(d->movie.currentPixmap()));
}

void VBizTimer::showSettingPanel()
{
    adjustSize();
    const QSize size = sizeHint().expandedTo(minimumSizeHint());
    resize(size);
    QPoint pos;
    QScreen* screen = nullptr;
    if (d->button) {
        pos = d->button->mapToGlobal(QPoint(0, d->button->height() + 1));
        screen = d->button->screen();
    }
    if (!screen)
        screen = QGuiApplication::screenAt(pos);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // QRect's right and bottom are inclusive, so right + 1 is the first x past the screen.
        // With an area of 0..1919 and a width of 300, x 1700 becomes 1620.
        if (pos.x() + size.width() > area.right() + 1)
            pos.setX(area.right() + 1 - size.width());
        if (pos.y() + size.height() > area.bottom() + 1)
            pos.setY(area.bottom() + 1 - size.height());
        // Never past the left or top edge either, whatever the size.
        pos.setX(qMax(pos.x(), area.left()));
        pos.setY(qMax(pos.y(), area.top()));
    }
    move(pos);
    show();
}

void VBizTimer::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // While the panel is open, the count is frozen: the seconds up to now are counted first, then
    // counting pauses.
    if (d->running && d->checkBox->isChecked()) {
        countElapsed();
        d->paused = true;
        d->movie.setPaused(true);
    }
}

void VBizTimer::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // A changed interval restarts the countdown from the new value.
    if (d->spinBox->value() != d->interval) {
        d->interval = d->spinBox->value();
        d->countdown = d->interval;
        d->dirty = true;
    }
    if (d->checkBox->isChecked() != d->running)
        d->dirty = true;
    // If the box is unchecked, the timer stops. If it is checked and the timer is not paused or
    // not running, start is called, and start returns at once if the timer already runs. If it is
    // checked and paused by showEvent, counting resumes from now and the countdown is kept.
    if (!d->checkBox->isChecked()) {
        stop();
    } else if (!d->paused || !d->running) {
        start();
    } else {
        d->paused = false;
        d->countedMs = vclock::nowMs();
        d->movie.setPaused(false);
    }
    saveConfig();
}
