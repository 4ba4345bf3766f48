/*
 * Implements an overlay frame that covers a busy widget with a looping animation and an optional
 * message. It follows the target's moves and resizes through an event filter. The overlay ends in
 * one of three ways: the target is destroyed, a finish signal arrives, or the user clicks a
 * cancelable overlay. When a VCountdown started with the timeout expires, it terminates the
 * dataset's asynchronous operation and closes the overlay. The static factories build it, wire the
 * finish and cancel connections, then show it and raise it above its siblings.
 */
#include "widgets/waitingfor.h"

#include "style/vstylemgr.h"

#include "data/vdataset.h"
#include "widgets/vcountdown.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPointer>

namespace {

// Upper bounds for the overlay over a large target; a target smaller than these is covered whole.
constexpr int kMaxHeight = 130;
constexpr int kMaxWidth = 550;
constexpr int kPad = 6;

} // namespace

// Private state. target and dataset are QPointers, so they read as null once either object is
// destroyed elsewhere.
class WaitingForPrivate
{
public:
    QLabel* text = nullptr;
    QLabel* movieLabel = nullptr;
    QMovie* movie = nullptr;
    QPointer<QWidget> target;
    QPointer<VDataset> dataset;
    QString message;
    // Records whether the constructor disabled the target, so waitingFinished re-enables only a
    // target this overlay turned off.
    bool disabledTarget = false;
    bool cancelable = false;
    // Guards onCancelWaitingFor so it fires at most once, however many times closeEvent runs.
    bool closed = false;
    VCountdown* countdown = nullptr;
};

// The parent is the target's parent, which makes the overlay a sibling laid over it. A target with
// no parent becomes the parent itself, and placeOverTarget then uses the target's own rect.
WaitingFor::WaitingFor(QWidget* target, const QString& movie, VDataset* dataset, const QString& message,
                       bool cancelable, int timeout, bool deleteOnClose, bool disableTarget)
    : QFrame(target ? (target->parentWidget() ? target->parentWidget() : target) : nullptr),
      d(std::make_unique<WaitingForPrivate>())
{
    d->countdown = new VCountdown(this);
    d->target = target;
    d->dataset = dataset;
    d->message = message;
    d->cancelable = cancelable;
    if (target && disableTarget) {
        target->setEnabled(false);
        d->disabledTarget = true;
    }
    setAttribute(Qt::WA_DeleteOnClose, deleteOnClose);
    if (target) {
        // If the target is destroyed, the overlay tears down and closes as if the work had
        // finished.
        connect(target, &QObject::destroyed, this, &WaitingFor::waitingFinished);
        target->installEventFilter(this);
    }
    if (cancelable)
        setToolTip(QStringLiteral("点击将取消当前正在执行的操作."));

    d->movieLabel = new QLabel(this);
    d->movieLabel->setObjectName(QStringLiteral("movie"));
    d->movieLabel->setAlignment(Qt::AlignCenter);
    d->text = new QLabel(this);
    d->text->setObjectName(QStringLiteral("text"));
    d->text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    d->text->setText(message);
    d->text->setVisible(!message.isEmpty());
    // A framed, filled background is set only with a message; without one the overlay shows just
    // the animation.
    if (!message.isEmpty()) {
        setFrameShape(QFrame::StyledPanel);
        setFrameShadow(QFrame::Plain);
        setAutoFillBackground(true);
    }
    d->movie = new QMovie(movie, QByteArray(), this);
    d->movieLabel->setMovie(d->movie);
    // Geometry is set before the movie starts, so layoutContents has already chosen the scaled
    // frame size.
    placeOverTarget();
    d->movie->start();
    // The animation is read from the skin as it plays: a switch must not leave it on the old library.
    if (VStyleMgr* styles = VStyleMgr::instance())
        connect(styles, &VStyleMgr::onSystemStyleChanged, this, [this] {
            const QString file = d->movie->fileName();
            d->movie->stop();
            d->movie->setFileName(QString());
            d->movie->setFileName(file);
            d->movie->start();
        });

    // Each tick repaints so paintEvent can show the remaining seconds.
    connect(d->countdown, &VCountdown::ticked, this, [this]() { update(); });
    connect(d->countdown, &VCountdown::expired, this, [this]() {
        if (d->dataset)
            d->dataset->terminateAsynOperate(true);
        close();
    });
    d->countdown->start(std::chrono::seconds(timeout));
}

WaitingFor::~WaitingFor()
{
    // QPointer makes this check false if the target is already gone; waitingFinished also clears
    // it after removing the filter itself.
    if (d->target)
        d->target->removeEventFilter(this);
}

QWidget* WaitingFor::target() const
{
    return d->target;
}

QString WaitingFor::message() const
{
    return d->message;
}

int WaitingFor::remainingSeconds() const
{
    return d->countdown->remaining();
}

void WaitingFor::placeOverTarget()
{
    QWidget* target = d->target;
    if (!target)
        return;
    // A sibling's geometry is in the shared parent's coordinates; when the target is the parent,
    // its rect is already in overlay coordinates.
    QRect r = target->parentWidget() == parentWidget() ? target->geometry() : target->rect();
    // A 200-pixel-tall target gives top += 35 and height 130, which centres the band vertically.
    if (r.height() > kMaxHeight) {
        r.setTop(r.top() + (r.height() - kMaxHeight) / 2);
        r.setHeight(kMaxHeight);
    }
    // For an 800-wide target and a 600-pixel message, width = max(550, 700) = 700 and side = 50.
    // For a 650-wide target the same message gives side -25, so side becomes 8 and width 634.
    if (r.width() > kMaxWidth) {
        int width = kMaxWidth;
        if (!d->message.isEmpty())
            width = qMax(kMaxWidth, d->text->fontMetrics().horizontalAdvance(d->message) + 100);
        int side = (r.width() - width) / 2;
        if (side < 0) {
            side = 8;
            width = r.width() - 2 * side;
        }
        r.setLeft(r.left() + side);
        r.setWidth(width);
    }
    setGeometry(r);
    layoutContents();
}

void WaitingFor::layoutContents()
{
    const int h = height();
    if (d->message.isEmpty()) {
        // Without a message, the animation fills the overlay inside the padding.
        d->movieLabel->setGeometry(rect().adjusted(kPad, kPad, -kPad, -kPad));
    } else {
        // With a message, the animation takes a square as tall as the inner height, and the text
        // fills the rest to the right. At height 130 the square is 118 and the text starts at x
        // 130.
        const int side = qMax(0, h - 2 * kPad);
        d->movieLabel->setGeometry(kPad, kPad, side, side);
        const int x = kPad + side + kPad;
        d->text->setGeometry(x, kPad, qMax(0, width() - x), qMax(0, h - 2 * kPad));
    }
    // The frame is 15 pixels smaller than the label, clamped to 18–56. A 118 label gives 56, and
    // an 18 label gives 18.
    const int size = qBound(18, d->movieLabel->height() - 15, 56);
    d->movie->setScaledSize(QSize(size, size));
}

bool WaitingFor::eventFilter(QObject* watched, QEvent* event)
{
    // Follow the target; the target still gets the event, its own layout needs it.
    if (watched == d->target && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeOverTarget();
    return QFrame::eventFilter(watched, event);
}

void WaitingFor::mouseReleaseEvent(QMouseEvent* event)
{
    // A left click on a cancelable overlay ends the dataset's operation, if any, before closing.
    // Non-cancelable overlays pass the click to QFrame.
    if (event->button() == Qt::LeftButton && d->cancelable) {
        if (d->dataset)
            d->dataset->terminateAsynOperate(true);
        close();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void WaitingFor::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    // The countdown number is drawn only on message-less overlays, centred over the animation.
    if (!d->countdown->isRunning() || !d->message.isEmpty())
        return;
    QPainter painter(this);
    QFont f = font();
    f.setPointSize(8);
    painter.setFont(f);
    painter.setPen(Qt::red);
    painter.drawText(rect(), Qt::AlignCenter, QString::number(d->countdown->remaining()));
}

void WaitingFor::closeEvent(QCloseEvent* event)
{
    // Stopping first keeps a pending expiry from closing the overlay a second time.
    d->countdown->stop();
    if (!d->closed) {
        d->closed = true;
        emit onCancelWaitingFor();
    }
    QFrame::closeEvent(event);
}

void WaitingFor::waitingFinished()
{
    // The target is re-enabled and unhooked here, then cleared so the destructor does not remove
    // the filter again.
    if (d->target) {
        if (d->disabledTarget)
            d->target->setEnabled(true);
        d->target->removeEventFilter(this);
    }
    d->target.clear();
    close();
}

WaitingFor* WaitingFor::showWaitingForWithMsg(QWidget* target, VDataset* dataset, const QString& message,
                                              bool cancelable, QObject* receiver, const char* slot,
                                              int timeout, bool deleteOnClose)
{
    // The dataset variants never disable the target; the dataset's open result or termination ends
    // the overlay.
    auto* overlay = new WaitingFor(target, QStringLiteral(":/pexa/img/ani/waiting"), dataset, message,
                                   cancelable, timeout, deleteOnClose, false);
    if (dataset) {
        connect(dataset, &VDataset::onAfterOpen, overlay, &WaitingFor::waitingFinished);
        connect(dataset, &VDataset::onTerminateAsynOperate, overlay, &WaitingFor::waitingFinished);
    }
    // String-based connect lets callers pass any SLOT() macro as text.
    if (receiver && slot)
        connect(overlay, SIGNAL(onCancelWaitingFor()), receiver, slot);
    // Raising after show puts the overlay above the target sibling it covers.
    overlay->show();
    overlay->raise();
    return overlay;
}

WaitingFor* WaitingFor::showWaitingFor(QWidget* target, VDataset* dataset, bool cancelable, QObject* receiver,
                                       const char* slot, int timeout, bool deleteOnClose)
{
    return showWaitingForWithMsg(target, dataset, QString(), cancelable, receiver, slot, timeout,
                                 deleteOnClose);
}

WaitingFor* WaitingFor::showWaitingForWithMsg(QWidget* target, const QString& message, QObject* finishSender,
                                              const char* finishSignal, QObject* receiver, const char* slot,
                                              bool cancelable, int timeout, bool deleteOnClose,
                                              bool disableTarget)
{
    auto* overlay = new WaitingFor(target, QStringLiteral(":/pexa/img/ani/waiting"), nullptr, message,
                                   cancelable, timeout, deleteOnClose, disableTarget);
    // Either argument being null leaves no finish connection; the overlay then ends only by
    // cancel, timeout or target destruction.
    if (finishSender && finishSignal)
        connect(finishSender, finishSignal, overlay, SLOT(waitingFinished()));
    if (receiver && slot)
        connect(overlay, SIGNAL(onCancelWaitingFor()), receiver, slot);
    overlay->show();
    overlay->raise();
    return overlay;
}

WaitingFor* WaitingFor::showWaitingFor(QWidget* target, bool cancelable, QObject* finishSender,
                                       const char* finishSignal, QObject* receiver, const char* slot,
                                       int timeout, bool deleteOnClose)
{
    // Message-less and disables the target while waiting.
    return showWaitingForWithMsg(target, QString(), finishSender, finishSignal, receiver, slot, cancelable,
                                 timeout, deleteOnClose, true);
}

WaitingFor* WaitingFor::showWaitingForWithMsg(QWidget* target, VDataset* dataset, bool cancelable,
                                              int timeout, bool deleteOnClose)
{
    // With no dataset, the message has an empty description.
    const QString message = QStringLiteral("正在%1,请稍后...").arg(dataset ? dataset->describe() : QString());
    return showWaitingForWithMsg(target, dataset, message, cancelable, nullptr, nullptr, timeout,
                                 deleteOnClose);
}
