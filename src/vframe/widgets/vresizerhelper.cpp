/*
 * Turns mouse events on one widget into moves and edge resizes without a title bar. The
 * constructor installs the helper as the widget's event filter and turns mouse tracking on. A left
 * press records the zone under the pointer, the press point and the distance to the bottom-right
 * corner. Moves without a button only update the cursor; moves with the button held go to
 * VResizerHelperPrivate::drag, which turns the pointer into new geometry within the size limits.
 * All drag state lives in the private object, and a release clears the button flag.
 */
#include "widgets/vresizerhelper.h"

#include "widgets/vframeedges.h"
#include "widgets/vsizelimits.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace {

using namespace vframeedges;

// Positions in the order they are told apart, with the edges each grabs.
constexpr struct
{
    VResizerHelper::VMousePosition position;
    Edges edges;
} kPositions[] = {
    {VResizerHelper::TopLeft, TopLeft},
    {VResizerHelper::BottomRight, BottomRight},
    {VResizerHelper::BottomLeft, BottomLeft},
    {VResizerHelper::TopRight, TopRight},
    {VResizerHelper::Top, Top},
    {VResizerHelper::Bottom, Bottom},
    {VResizerHelper::Left, Left},
    {VResizerHelper::Right, Right},
};

// A linear search of kPositions; None and Center have no entry, so they map to NoEdge.
Edges edgesOf(VResizerHelper::VMousePosition position)
{
    for (const auto& p : kPositions) {
        if (p.position == position)
            return p.edges;
    }
    return NoEdge;
}

} // namespace

class VResizerHelperPrivate
{
public:
    // Guarded, so it reads null once the widget is deleted.
    QPointer<QWidget> widget;
    // The widget whose size limits bound a resize; the constructor stores the widget itself when
    // none is given.
    QPointer<QWidget> content;
    int border = 0;
    // Both actions are on until setActive clears them; with none set, eventFilter passes every
    // event through.
    VResizerHelper::VSizeActions actions = VResizerHelper::Move | VResizerHelper::Resize;
    bool moving = true;
    // When on, drag also clamps the pointer to the parent's last pixel column and row, not just to
    // its top-left.
    bool sizeProtection = true;
    bool buttonDown = false;
    // True when a press hit the widget itself rather than a child; a Center drag moves only then.
    bool pressedOnSelf = false;
    // frameWidth and extraHeight are added to the content's limits only when content is a
    // different widget from the one resized.
    int frameWidth = 0;
    int extraHeight = 0;
    VResizerHelper::VMousePosition position = VResizerHelper::None;
    // The press point in widget coordinates; a move keeps it under the pointer.
    QPoint pressPoint;
    // The offset from the press point to the bottom-right pixel, e.g. a 200x100 widget pressed at
    // (190,95) stores (9,4).
    QPoint toBottomRight;

    void setCursorFor(VResizerHelper::VMousePosition pos);
    void drag(const QMouseEvent* event);
};

void VResizerHelperPrivate::setCursorFor(VResizerHelper::VMousePosition pos)
{
    const Qt::CursorShape shape = cursor(edgesOf(pos));
    // Skips the child walk on every mouse move while the widget already shows this cursor as its
    // own.
    if (widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == shape)
        return;
    // Children would otherwise show the edge cursor of their parent.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        // setCursor marks the child with WA_SetCursor, so each child is forced to the arrow only
        // once and keeps any cursor it set itself.
        if (!child->testAttribute(Qt::WA_SetCursor))
            child->setCursor(Qt::ArrowCursor);
    }
    widget->setCursor(shape);
}

void VResizerHelperPrivate::drag(const QMouseEvent* event)
{
    QWidget* w = widget;
    // A window's geometry is in screen coordinates and a child's is in its parent's, so the
    // pointer is taken in the same frame as the geometry.
    QPoint p = w->isWindow() ? event->globalPos() : w->mapToParent(event->pos());
    if (!w->isWindow() && w->parentWidget()) {
        // The pointer stops at the parent's top-left; with size protection also at its far edge,
        // e.g. x 450 in a 400-wide parent becomes 399.
        p.setX(qMax(0, p.x()));
        p.setY(qMax(0, p.y()));
        if (sizeProtection) {
            p.setX(qMin(p.x(), w->parentWidget()->width() - 1));
            p.setY(qMin(p.y(), w->parentWidget()->height() - 1));
        }
    }
    // On the X11 platform the pointer is also kept inside the available desktop area.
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
        // Keeps the press point under the pointer: pointer (300,200), pressed at (10,5), top-left
        // goes to (290,195).
        g.moveTopLeft(p - pressPoint);
    } else {
        const QWidget* c = content ? content.data() : w;
        QSize minSize = vf::smartMinimumSize(c);
        QSize maxSize = c->maximumSize();
        if (c != w) {
            // With frameWidth 4 and extraHeight 30, a content minimum of 100x50 becomes 108x88 for
            // the outer widget; the maximum is capped at QWIDGETSIZE_MAX so an unbounded content
            // stays unbounded.
            const QSize frame(2 * frameWidth, 2 * frameWidth + extraHeight);
            minSize += frame;
            maxSize = QSize(qMin(QWIDGETSIZE_MAX, maxSize.width() + frame.width()),
                            qMin(QWIDGETSIZE_MAX, maxSize.height() + frame.height()));
        }
        // The resized widget's own minimum and maximum still win over those derived from content.
        minSize = minSize.expandedTo(w->minimumSize());
        maxSize = maxSize.boundedTo(w->maximumSize());
        // The left and top edges go to the pointer, the others keep their distance from it.
        g = vframeedges::drag(g, edgesOf(position), p, QPoint(), toBottomRight, minSize, maxSize);
    }
    // A geometry that would leave no part inside the parent is dropped, so a child cannot be
    // dragged out of reach.
    if (!w->isWindow() && w->parentWidget() && !w->parentWidget()->rect().intersects(g))
        return;
    if (g != w->geometry())
        w->setGeometry(g);
}

// The helper is the widget's QObject child and is deleted with it; with a null widget no filter is
// installed and mousePosition returns None.
VResizerHelper::VResizerHelper(QWidget* widget, QWidget* content, int borderWidth)
    : QObject(widget), d(std::make_unique<VResizerHelperPrivate>())
{
    d->widget = widget;
    d->content = content ? content : widget;
    d->border = borderWidth;
    if (widget) {
        widget->installEventFilter(this);
        widget->setMouseTracking(true);
    }
}

VResizerHelper::~VResizerHelper() = default;

void VResizerHelper::setActive(bool active)
{
    setActive(Move | Resize, active);
}

// Only the given flags change; e.g. setActive(Resize, false) leaves Move as it was.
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
    // A minimized widget, or one with resizing off, is all Center, so it can only be moved.
    if (w->isMinimized() || !isActive(Resize))
        return Center;
    const Edges near = edgesAt(w->size(), d->border, pos);
    // Corners are listed before sides, so a point near both the top and the left edge is TopLeft,
    // not Top.
    for (const auto& p : kPositions) {
        if ((near & p.edges) == p.edges)
            return p.position;
    }
    // Points inside the widget but away from every edge are Center; points outside are None.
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
    // With a pop-up open events pass through, but a release still ends the drag so it does not
    // resume after the pop-up closes.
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
        // Emitted before the press is recorded, on each left press inside the widget.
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
            // Drops any mouse or keyboard grab the widget holds once the left button is up.
            w->releaseMouse();
            w->releaseKeyboard();
        }
        break;
    default:
        break;
    }
    // The event is consumed unless the last zone is Center with moving off, so plain clicks on the
    // body still reach the widget then.
    return !(d->position == Center && !d->moving);
}
