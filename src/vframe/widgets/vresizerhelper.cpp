#include "widgets/vresizerhelper.h"

#include "widgets/vsizelimits.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>

class VResizerHelperPrivate
{
public:
    QPointer<QWidget> widget;
    QPointer<QWidget> content;
    int border = 0;
    VResizerHelper::VSizeActions actions = VResizerHelper::Move | VResizerHelper::Resize;
    bool moving = true;
    bool sizeProtection = true;
    bool buttonDown = false;
    bool pressedOnSelf = false;
    int frameWidth = 0;
    int extraHeight = 0;
    VResizerHelper::VMousePosition position = VResizerHelper::None;
    QPoint pressPoint;
    QPoint toBottomRight;

    void setCursorFor(VResizerHelper::VMousePosition pos);
    void drag(const QMouseEvent* event);
};

void VResizerHelperPrivate::setCursorFor(VResizerHelper::VMousePosition pos)
{
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (pos) {
    case VResizerHelper::TopLeft:
    case VResizerHelper::BottomRight:
        shape = Qt::SizeFDiagCursor;
        break;
    case VResizerHelper::BottomLeft:
    case VResizerHelper::TopRight:
        shape = Qt::SizeBDiagCursor;
        break;
    case VResizerHelper::Top:
    case VResizerHelper::Bottom:
        shape = Qt::SizeVerCursor;
        break;
    case VResizerHelper::Left:
    case VResizerHelper::Right:
        shape = Qt::SizeHorCursor;
        break;
    default:
        break;
    }
    if (widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == shape)
        return;
    // Children would otherwise show the edge cursor of their parent.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (!child->testAttribute(Qt::WA_SetCursor))
            child->setCursor(Qt::ArrowCursor);
    }
    widget->setCursor(shape);
}

void VResizerHelperPrivate::drag(const QMouseEvent* event)
{
    QWidget* w = widget;
    QPoint p = w->isWindow() ? event->globalPos() : w->mapToParent(event->pos());
    if (!w->isWindow() && w->parentWidget()) {
        p.setX(qMax(0, p.x()));
        p.setY(qMax(0, p.y()));
        if (sizeProtection) {
            p.setX(qMin(p.x(), w->parentWidget()->width() - 1));
            p.setY(qMin(p.y(), w->parentWidget()->height() - 1));
        }
    }
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableVirtualGeometry();
            p.setX(qBound(area.left(), p.x(), area.right()));
            p.setY(qBound(area.top(), p.y(), area.bottom()));
        }
    }

    QRect g = w->geometry();
    if (position == VResizerHelper::Center) {
        if (!moving || !pressedOnSelf)
            return;
        g.moveTopLeft(p - pressPoint);
    } else {
        const bool left = position == VResizerHelper::Left || position == VResizerHelper::TopLeft ||
                          position == VResizerHelper::BottomLeft;
        const bool right = position == VResizerHelper::Right || position == VResizerHelper::TopRight ||
                           position == VResizerHelper::BottomRight;
        const bool top = position == VResizerHelper::Top || position == VResizerHelper::TopLeft ||
                         position == VResizerHelper::TopRight;
        const bool bottom = position == VResizerHelper::Bottom || position == VResizerHelper::BottomLeft ||
                            position == VResizerHelper::BottomRight;
        const QWidget* c = content ? content.data() : w;
        QSize minSize = vf::smartMinimumSize(c);
        QSize maxSize = c->maximumSize();
        if (c != w) {
            const QSize frame(2 * frameWidth, 2 * frameWidth + extraHeight);
            minSize += frame;
            maxSize = QSize(qMin(QWIDGETSIZE_MAX, maxSize.width() + frame.width()),
                            qMin(QWIDGETSIZE_MAX, maxSize.height() + frame.height()));
        }
        minSize = minSize.expandedTo(w->minimumSize());
        maxSize = maxSize.boundedTo(w->maximumSize());
        if (left)
            g.setLeft(qBound(g.right() + 1 - maxSize.width(), p.x(), g.right() + 1 - minSize.width()));
        if (right)
            g.setRight(qBound(g.left() + minSize.width() - 1, p.x() + toBottomRight.x(),
                              g.left() + maxSize.width() - 1));
        if (top)
            g.setTop(qBound(g.bottom() + 1 - maxSize.height(), p.y(), g.bottom() + 1 - minSize.height()));
        if (bottom)
            g.setBottom(qBound(g.top() + minSize.height() - 1, p.y() + toBottomRight.y(),
                               g.top() + maxSize.height() - 1));
    }
    if (!w->isWindow() && w->parentWidget() && !w->parentWidget()->rect().intersects(g))
        return;
    if (g != w->geometry())
        w->setGeometry(g);
}

VResizerHelper::VResizerHelper(QWidget* widget, QWidget* content, int borderWidth)
    : QObject(widget), d(new VResizerHelperPrivate)
{
    d->widget = widget;
    d->content = content ? content : widget;
    d->border = borderWidth;
    if (widget) {
        widget->installEventFilter(this);
        widget->setMouseTracking(true);
    }
}

VResizerHelper::~VResizerHelper()
{
    delete d;
}

void VResizerHelper::setActive(bool active)
{
    setActive(Move | Resize, active);
}

void VResizerHelper::setActive(VSizeActions actions, bool active)
{
    if (active)
        d->actions |= actions;
    else
        d->actions &= ~actions;
}

bool VResizerHelper::isActive() const
{
    return d->actions != 0;
}

bool VResizerHelper::isActive(VSizeAction action) const
{
    return d->actions.testFlag(action);
}

void VResizerHelper::setMovingEnabled(bool enabled)
{
    d->moving = enabled;
}

bool VResizerHelper::isMovingEnabled() const
{
    return d->moving;
}

void VResizerHelper::setSizeProtection(bool on)
{
    d->sizeProtection = on;
}

void VResizerHelper::setFrameWidth(int width)
{
    d->frameWidth = width;
}

void VResizerHelper::setExtraHeight(int height)
{
    d->extraHeight = height;
}

bool VResizerHelper::isButtonDown() const
{
    return d->buttonDown;
}

VResizerHelper::VMousePosition VResizerHelper::mousePosition(const QPoint& pos) const
{
    const QWidget* w = d->widget;
    if (!w)
        return None;
    if (w->isMinimized() || !isActive(Resize))
        return Center;
    const int m = d->border;
    const int x = pos.x();
    const int y = pos.y();
    const int width = w->width();
    const int height = w->height();
    const bool nearLeft = x >= 0 && x < m;
    const bool nearTop = y >= 0 && y < m;
    const bool nearRight = x >= width - m && x < width;
    const bool nearBottom = y >= height - m && y < height;
    if (nearLeft && nearTop)
        return TopLeft;
    if (nearRight && nearBottom)
        return BottomRight;
    if (nearLeft && nearBottom)
        return BottomLeft;
    if (nearTop && nearRight)
        return TopRight;
    if (nearTop)
        return Top;
    if (nearBottom)
        return Bottom;
    if (nearLeft)
        return Left;
    if (nearRight)
        return Right;
    if (w->rect().contains(pos))
        return Center;
    return None;
}

bool VResizerHelper::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched != d->widget || d->actions == 0 ||
        (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove))
        return false;
    if (QApplication::activePopupWidget()) {
        if (type == QEvent::MouseButtonRelease)
            d->buttonDown = false;
        return false;
    }
    QWidget* w = d->widget;
    if (w->isMaximized())
        return false;
    auto* me = static_cast<QMouseEvent*>(event);
    switch (type) {
    case QEvent::MouseButtonPress:
        if (me->button() != Qt::LeftButton || !w->rect().contains(me->pos()))
            return false;
        emit activate();
        d->pressedOnSelf = w->childAt(me->pos()) == nullptr;
        d->position = mousePosition(me->pos());
        d->buttonDown = true;
        d->pressPoint = me->pos();
        d->toBottomRight = QPoint(w->width() - 1 - me->pos().x(), w->height() - 1 - me->pos().y());
        break;
    case QEvent::MouseMove:
        if (!d->buttonDown) {
            d->position = mousePosition(me->pos());
            d->setCursorFor(d->position);
        } else {
            d->drag(me);
        }
        break;
    case QEvent::MouseButtonRelease:
        if (me->button() == Qt::LeftButton) {
            d->buttonDown = false;
            w->releaseMouse();
            w->releaseKeyboard();
        }
        break;
    default:
        break;
    }
    return !(d->position == Center && !d->moving);
}
