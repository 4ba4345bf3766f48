/*
 * Shows a pop-up shaped as a rectangle with a triangular pointer whose tip lands on a given screen
 * point. showWindow calls createPolygonWindow, which sets margins that leave room for the pointer,
 * sizes the widget and calls adjustCornerPos to keep it on the screen. When the pointer has to
 * change sides, it places the widget a second time. It then paints the outline into a pixmap that
 * serves both as the window mask and as the image paintEvent draws. showEvent starts an auto-close
 * timer that timerEvent ends with close(), and WA_DeleteOnClose then deletes the widget.
 */
#include "widgets/vshapewidget.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimerEvent>

class VShapeWidgetPrivate
{
public:
    vsw::CornerDirection direction = vsw::CornerBottom;
    vsw::CornerPosition position = vsw::PosSpacing;
    // Depth of the pointer in pixels; its base is twice this wide.
    uint cornerHeight = 6;
    // Distance along the side from its start to the tip for PosSpacing, or from its end for
    // PosEnd.
    int cornerSpacing = 32;
    QColor borderColor = Qt::gray;
    bool autoClose = true;
    // Seconds before auto-close; 0 keeps the pop-up open.
    uint stayTimes = 10;
    // (-1,-1) means no point was set; a pointerless pop-up then goes to the bottom-right of the
    // screen.
    QPoint showPoint{-1, -1};

    int timerId = -1;
    int spacing = 32; // the spacing in effect after placing
    QPolygon outline;
    QPoint internalPoint{-1, -1};
    // The whole painted image, not only its mask bits; paintEvent draws it as is.
    QPixmap mask;
};

// The window flags make it a frameless top-level window even when it has a parent.
VShapeWidget::VShapeWidget(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      d(new VShapeWidgetPrivate)
{
    // Auto-close also goes through close(), so the pop-up is deleted then too.
    setAttribute(Qt::WA_DeleteOnClose);
    // The shape is filled with the tooltip colours: a style sheet's background and colour land there.
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
}

VShapeWidget::~VShapeWidget() = default;

vsw::CornerDirection VShapeWidget::cornerDirect() const
{
    return d->direction;
}
void VShapeWidget::setCornerDirect(vsw::CornerDirection direction)
{
    d->direction = direction;
}
vsw::CornerPosition VShapeWidget::cornerPos() const
{
    return d->position;
}
void VShapeWidget::setCornerPos(vsw::CornerPosition position)
{
    d->position = position;
}
uint VShapeWidget::cornerHeight() const
{
    return d->cornerHeight;
}
void VShapeWidget::setCornerHeight(uint height)
{
    d->cornerHeight = height;
}
int VShapeWidget::cornerSpacing() const
{
    return d->cornerSpacing;
}
void VShapeWidget::setCornerSpacing(int spacing)
{
    d->cornerSpacing = spacing;
}
QColor VShapeWidget::borderColor() const
{
    return d->borderColor;
}
void VShapeWidget::setBorderColor(const QColor& color)
{
    d->borderColor = color;
}
bool VShapeWidget::autoClose() const
{
    return d->autoClose;
}
void VShapeWidget::setAutoClose(bool on)
{
    d->autoClose = on;
}
uint VShapeWidget::displayStayTimes() const
{
    return d->stayTimes;
}
void VShapeWidget::setDisplayStayTimes(uint seconds)
{
    d->stayTimes = seconds;
}
QPoint VShapeWidget::cornerShowPoint() const
{
    return d->showPoint;
}
void VShapeWidget::setCornerShowPoint(const QPoint& point)
{
    d->showPoint = point;
}
QPoint VShapeWidget::cornerInternalPoint() const
{
    return d->internalPoint;
}

void VShapeWidget::showWindow()
{
    createPolygonWindow();
    show();
}

void VShapeWidget::showWindow(const QPoint& tip)
{
    d->showPoint = tip;
    showWindow();
}

void VShapeWidget::showWindow(const QPoint& tip, const QSize& size)
{
    // An invalid size keeps the current one and the content decides the size.
    if (size.isValid() && size != this->size())
        resize(size);
    showWindow(tip);
}

// A pointer on the left side of the pop-up touches the middle of w's right edge, and so on;
// CornerNone uses w's centre and a null widget gives (-1,-1).
QPoint VShapeWidget::getCornerPos(QWidget* w, vsw::CornerDirection direction)
{
    if (!w)
        return QPoint(-1, -1);
    const QRect r = w->rect();
    QPoint local;
    switch (direction) {
    case vsw::CornerLeft:
        local = QPoint(r.right(), r.center().y());
        break;
    case vsw::CornerRight:
        local = QPoint(r.left(), r.center().y());
        break;
    case vsw::CornerTop:
        local = QPoint(r.center().x(), r.bottom());
        break;
    case vsw::CornerBottom:
        local = QPoint(r.center().x(), r.top());
        break;
    default:
        local = r.center();
        break;
    }
    return w->mapToGlobal(local);
}

void VShapeWidget::createPolygonWindow()
{
    // The pointer side gets a margin of its depth plus a one-pixel border, every other side just
    // the border; adjustSize then fits the content inside.
    const int depth = int(d->cornerHeight) + 1;
    auto applyMargins = [this, depth]() {
        setContentsMargins(
            d->direction == vsw::CornerLeft ? depth : 1, d->direction == vsw::CornerTop ? depth : 1,
            d->direction == vsw::CornerRight ? depth : 1, d->direction == vsw::CornerBottom ? depth : 1);
        adjustSize();
    };
    applyMargins();
    // The second placement cannot flip, so the pointer cannot swap sides back and forth.
    if (adjustCornerPos(true)) {
        // The pointer changed sides, and with it the margins: place again on the new side.
        applyMargins();
        adjustCornerPos(false);
    }

    // The vertices run around the body with the pointer's base centred at the spacing and clamped
    // to the sides: CornerBottom with 200x80, height 6 and spacing 32 puts the body's bottom at y
    // 73, the base from x 26 to 38 and the tip at (32,79).
    const int w = width();
    const int h = height();
    const int ch = int(d->cornerHeight);
    const int s = d->spacing;
    QPolygon poly;
    switch (d->direction) {
    case vsw::CornerLeft:
        d->internalPoint = QPoint(0, s);
        poly << QPoint(ch, 0) << QPoint(w - 1, 0) << QPoint(w - 1, h - 1) << QPoint(ch, h - 1)
             << QPoint(ch, qMin(h - 1, s + ch)) << d->internalPoint << QPoint(ch, qMax(0, s - ch));
        break;
    case vsw::CornerRight:
        d->internalPoint = QPoint(w - 1, s);
        poly << QPoint(0, 0) << QPoint(w - 1 - ch, 0) << QPoint(w - 1 - ch, qMax(0, s - ch))
             << d->internalPoint << QPoint(w - 1 - ch, qMin(h - 1, s + ch)) << QPoint(w - 1 - ch, h - 1)
             << QPoint(0, h - 1);
        break;
    case vsw::CornerTop:
        d->internalPoint = QPoint(s, 0);
        poly << QPoint(0, ch) << QPoint(qMax(0, s - ch), ch) << d->internalPoint
             << QPoint(qMin(w - 1, s + ch), ch) << QPoint(w - 1, ch) << QPoint(w - 1, h - 1)
             << QPoint(0, h - 1);
        break;
    case vsw::CornerBottom:
        d->internalPoint = QPoint(s, h - 1);
        poly << QPoint(0, 0) << QPoint(w - 1, 0) << QPoint(w - 1, h - 1 - ch)
             << QPoint(qMin(w - 1, s + ch), h - 1 - ch) << d->internalPoint
             << QPoint(qMax(0, s - ch), h - 1 - ch) << QPoint(0, h - 1 - ch);
        break;
    default:
        d->internalPoint = QPoint(-1, -1);
        poly << QPoint(0, 0) << QPoint(w - 1, 0) << QPoint(w - 1, h - 1) << QPoint(0, h - 1);
        break;
    }
    d->outline = poly;

    // Outside the polygon the pixmap stays transparent, and its mask turns that into the window
    // shape.
    QPixmap pixmap(size());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(d->borderColor);
    painter.setBrush(palette().brush(QPalette::ToolTipBase));
    painter.drawPolygon(poly);
    painter.end();
    d->mask = pixmap;
    setMask(pixmap.mask());
    update();
}

// Works on the screen under the show point, else the primary one, else a fixed default area.
bool VShapeWidget::adjustCornerPos(bool mayFlip)
{
    QScreen* screen = nullptr;
    if (d->showPoint.x() >= 0 || d->showPoint.y() >= 0)
        screen = QGuiApplication::screenAt(d->showPoint);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int w = width();
    const int h = height();
    QPoint tip = d->showPoint;

    switch (d->direction) {
    case vsw::CornerNone:
        // (-1,-1) puts the pop-up in the area's bottom-right corner, (0,0) leaves it where it is,
        // any other point becomes its top-left.
        if (tip == QPoint(-1, -1))
            move(area.right() + 1 - w, area.bottom() + 1 - h);
        else if (tip != QPoint(0, 0))
            move(tip);
        return false;
    case vsw::CornerLeft:
    case vsw::CornerRight: {
        int spacing = d->cornerSpacing;
        if (d->position == vsw::PosCenter)
            spacing = h / 2;
        else if (d->position == vsw::PosEnd)
            spacing = h - d->cornerSpacing;
        // Slides the pointer along the side so the top stays on screen: area top 0, tip y 10 and
        // spacing 32 would start at -22, so spacing becomes 10.
        if (tip.y() - spacing < area.top())
            spacing -= area.top() - (tip.y() - spacing);
        // Checked after the top, so a pop-up taller than the area ends up flush with the bottom.
        if (tip.y() - spacing + h > area.bottom() + 1)
            spacing = tip.y() - (area.bottom() + 1 - h);
        d->spacing = spacing;
        // A left pointer means the body extends right of the tip; if that overflows, only the side
        // changes and the caller redoes the margins and places again. The flip persists, so
        // cornerDirect() reports the new side.
        if (mayFlip && d->direction == vsw::CornerLeft && tip.x() + w > area.right() + 1) {
            d->direction = vsw::CornerRight;
            return true;
        }
        if (mayFlip && d->direction == vsw::CornerRight && tip.x() - w < area.left()) {
            d->direction = vsw::CornerLeft;
            return true;
        }
        // A left pointer starts at the tip; a right one ends with its last pixel column on it.
        move(d->direction == vsw::CornerLeft ? tip.x() : tip.x() - w + 1, tip.y() - spacing);
        return false;
    }
    case vsw::CornerTop:
    case vsw::CornerBottom: {
        int spacing = d->cornerSpacing;
        if (d->position == vsw::PosCenter)
            spacing = w / 2;
        else if (d->position == vsw::PosEnd)
            spacing = w - d->cornerSpacing;
        if (tip.x() - spacing < area.left())
            spacing -= area.left() - (tip.x() - spacing);
        if (tip.x() - spacing + w > area.right() + 1)
            spacing = tip.x() - (area.right() + 1 - w);
        d->spacing = spacing;
        if (mayFlip && d->direction == vsw::CornerTop && tip.y() + h > area.bottom() + 1) {
            d->direction = vsw::CornerBottom;
            return true;
        }
        if (mayFlip && d->direction == vsw::CornerBottom && tip.y() - h < area.top()) {
            d->direction = vsw::CornerTop;
            return true;
        }
        move(tip.x() - spacing, d->direction == vsw::CornerTop ? tip.y() : tip.y() - h + 1);
        return false;
    }
    }
    return false;
}

void VShapeWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, d->mask);
}

void VShapeWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each show restarts the countdown.
    if (d->timerId != -1) {
        killTimer(d->timerId);
        d->timerId = -1;
    }
    // Ten seconds become a 10000 ms coarse timer.
    if (d->autoClose && d->stayTimes > 0)
        d->timerId = startTimer(int(d->stayTimes) * 1000, Qt::CoarseTimer);
}

void VShapeWidget::timerEvent(QTimerEvent* event)
{
    // Timers other than the auto-close one go to the base class.
    if (event->timerId() == d->timerId) {
        killTimer(d->timerId);
        d->timerId = -1;
        close();
        return;
    }
    QWidget::timerEvent(event);
}
