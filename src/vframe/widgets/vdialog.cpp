/*
 * Implements the frameless dialog. A VFrameChrome draws the border, shadow, title bar and system
 * buttons, while the dialog caches the title text as an outline path, lays out title widgets on a
 * debounced timer, and moves or resizes itself from mouse events on the title and the frame.
 * Style, font, title and icon changes mark the title dirty; the outline is rebuilt on the next
 * paint, size query or layout, and each rebuild queues a title-widget layout because the text's
 * right edge decides where those widgets may go. On show the dialog centres itself over its
 * top-level window.
 */
#include "widgets/vdialog.h"

#include "framework/vconfig.h"
#include "framework/vcorecontext.h"
#include "framework/vguifunc.h"
#include "style/vstylemgr.h"
#include "widgets/vfocusswitchhelper.h"
#include "widgets/vframechrome.h"
#include "widgets/vframeedges.h"
#include "widgets/vsizelimits.h"

#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QtMath>

namespace {

// Title-widget layout requests made within this many milliseconds collapse into one run; see
// delayLayoutTitleBarWidgets().
constexpr int kLayoutDelayMs = 300;

} // namespace

// Without a core context the options stay as a default-constructed VFocusSwitchOptions holds them;
// with a context but no configuration, both are on.
VFocusSwitchOptions VFocusSwitchOptions::fromContext()
{
    VFocusSwitchOptions options;
    // With the system running, both options are on unless the configuration turns them off.
    if (VCoreContext* core = vCore()) {
        VConfig* config = core->config();
        options.returnInsteadTab = !config || config->returnInsteadTabKey();
        options.upDownInsteadTab = !config || config->upDownInsteadTabKey();
    }
    return options;
}

class VDialogPrivate
{
public:
    explicit VDialogPrivate(VDialog* dialog) : chrome(dialog, 29, 35, 29) {}

    VFrameChrome chrome;
    int iconTextSpace = 9;
    bool allowResize = false;
    bool forbidTopOut = false;
    bool forbidEscape = false;
    bool showMin = false;
    bool showMax = false;
    bool showClose = true;
    // x just past the title text plus one more icon-text space, set by createTitlePainterPath();
    // titleTextMaxRightPos is what the chrome's layout returns from it.
    int titleTextRightPos = 0;
    int titleTextMaxRightPos = 0;

    QAction* closeAction = nullptr;
    QAction* maxAction = nullptr;
    QAction* minAction = nullptr;
    QPainterPath titlePath;
    // True until the title outline is built; size, font, title and icon changes set it again.
    bool titleDirty = true;
    // Set while a delayed layout is queued, so repeated requests queue only one.
    bool layoutPending = false;
    // A left press on the title sets moving, one on a frame edge sets resizing; a left release
    // clears both.
    bool moving = false;
    bool resizing = false;
    QPoint pressPoint;
    // The press point's offset to the bottom-right corner, so the right and bottom edges keep that
    // distance from the pointer while resizing.
    QPoint pressToBottomRight;
    vframeedges::Edges edge = vframeedges::NoEdge;
    VFocusSwitchHelper<VDialog>* helper = nullptr;

    int frame() const { return chrome.frame(); }
    // Where margins overlap, a dialog prefers its right and bottom edges.
    vframeedges::Edges edgeAt(const QSize& size, const QPoint& pos) const
    {
        using namespace vframeedges;
        // Near a corner several edges match at once; the list gives the order of preference, so a
        // point in both the bottom and right margins yields BottomRight.
        return pick(edgesAt(size, frame(), pos),
                    {BottomRight, TopRight, BottomLeft, TopLeft, Right, Bottom, Left, Top});
    }
};

// The chrome is built first in the initializer; the actions must exist before createButtons()
// takes them, and the focus helper and style hook come last, once the icons are set.
VDialog::VDialog(QWidget* parent, int shadowWidth, int borderWidth)
    : QDialog(parent), d(std::make_unique<VDialogPrivate>(this))
{
    setWinShadowWidth(shadowWidth);
    setWinBorderWidth(borderWidth);

    setMouseTracking(true);
    // Frameless, so the dialog draws and handles its own title bar and edges; the hints keep the
    // system menu, minimize and maximize available to the window manager.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    updateContentsMargins();

    d->closeAction = new QAction(QStringLiteral("关闭"), this);
    d->maxAction = new QAction(QStringLiteral("最大化"), this);
    d->minAction = new QAction(QStringLiteral("最小化"), this);
    connect(d->closeAction, &QAction::triggered, this, [this]() { doActionCloseTriggered(); });
    connect(d->maxAction, &QAction::triggered, this, [this]() { doActionMaxTriggered(); });
    connect(d->minAction, &QAction::triggered, this, [this]() { doActionMinTriggered(); });

    // The close button starts wider, until the button sizes are set.
    d->chrome.createButtons(d->closeAction, d->maxAction, d->minAction, 8);
    // Each button and its action follow the show flags, so at first only close is visible.
    d->chrome.closeBtn->setVisible(d->showClose);
    d->closeAction->setVisible(d->showClose);
    d->chrome.maxBtn->setVisible(d->showMax);
    d->maxAction->setVisible(d->showMax);
    d->chrome.minBtn->setVisible(d->showMin);
    d->minAction->setVisible(d->showMin);

    // Blocks input to the parent window chain only, not to the whole application.
    setWindowModality(Qt::WindowModal);
    // Sets the action icons once, before any style-change signal arrives.
    doSystemStyleChanged();
    d->helper = new VFocusSwitchHelper<VDialog>(this);
    if (VStyleMgr* styles = VStyleMgr::instance())
        connect(styles, &VStyleMgr::onSystemStyleChanged, this, &VDialog::doSystemStyleChanged);
}

VDialog::~VDialog() = default;

VFocusSwitchHelper<VDialog>* VDialog::iFSHelper() const
{
    return d->helper;
}

// A null widget is ignored; a hidden dialog lays out on its next show anyway, so only a visible
// one queues a layout.
void VDialog::addTitleBarWidget(QWidget* widget, int alignment, int spacing, bool stretch)
{
    if (!widget)
        return;
    d->chrome.addTitleWidget(widget, alignment, spacing, stretch);
    if (isVisible())
        delayLayoutTitleBarWidgets();
}

int VDialog::winShadowWidth() const
{
    return d->chrome.shadowWidth;
}
int VDialog::winBorderWidth() const
{
    return d->chrome.borderWidth;
}
int VDialog::winTitleBarHeight() const
{
    return d->chrome.titleBarHeight;
}
int VDialog::winTitleBarButtonHeight() const
{
    return d->chrome.buttonHeight;
}
int VDialog::winTitleBarButtonWidth() const
{
    return d->chrome.buttonWidth;
}
QColor VDialog::winTitleFontColor() const
{
    return d->chrome.titleFontColor;
}
QColor VDialog::winBorderColor() const
{
    return d->chrome.borderColor;
}
QColor VDialog::winBorderActiveColor() const
{
    return d->chrome.borderActiveColor;
}
QColor VDialog::winShadowColor() const
{
    return d->chrome.shadowColor;
}
QSize VDialog::winIconSize() const
{
    return d->chrome.iconSize;
}
int VDialog::winIconTextSpace() const
{
    return d->iconTextSpace;
}
bool VDialog::allowResize() const
{
    return d->allowResize;
}
bool VDialog::forbidTopBorderOutScreen() const
{
    return d->forbidTopOut;
}
bool VDialog::forbidEscapeKeyClose() const
{
    return d->forbidEscape;
}
bool VDialog::showMinimumButton() const
{
    return d->showMin;
}
bool VDialog::showMaximumButton() const
{
    return d->showMax;
}
bool VDialog::showCloseButton() const
{
    return d->showClose;
}
int VDialog::titleTextRightPos() const
{
    return d->titleTextRightPos;
}
int VDialog::titleTextMaxRightPos() const
{
    return d->titleTextMaxRightPos;
}

// Nothing changes when the chrome does not take the width. A shadow needs a translucent background
// so the area outside the border stays see-through.
void VDialog::setWinShadowWidth(int width)
{
    if (!d->chrome.setShadowWidth(width))
        return;
    setAttribute(Qt::WA_TranslucentBackground, width > 0);
    updateContentsMargins();
    setTitleDirty();
}

void VDialog::setWinBorderWidth(int width)
{
    if (!d->chrome.setBorderWidth(width))
        return;
    updateContentsMargins();
    setTitleDirty();
}

// The button height is compared before and after because the chrome may change it along with the
// title bar; only then are the buttons resized.
void VDialog::setWinTitleBarHeight(int height)
{
    const int buttonHeight = d->chrome.buttonHeight;
    if (!d->chrome.setTitleBarHeight(height))
        return;
    updateContentsMargins();
    if (d->chrome.buttonHeight != buttonHeight)
        adjustSysButtonSize();
    setTitleDirty();
}

void VDialog::setWinTitleBarButtonHeight(int height)
{
    if (d->chrome.setButtonHeight(height))
        adjustSysButtonSize();
}

void VDialog::setWinTitleBarButtonWidth(int width)
{
    if (d->chrome.setButtonWidth(width))
        adjustSysButtonSize();
}

void VDialog::setWinTitleFontColor(const QColor& color)
{
    d->chrome.titleFontColor = color;
    update();
}

// Border and shadow colours take effect on the next paint; no repaint is requested here.
void VDialog::setWinBorderColor(const QColor& color)
{
    d->chrome.borderColor = color;
}
void VDialog::setWinBorderActiveColor(const QColor& color)
{
    d->chrome.borderActiveColor = color;
}
void VDialog::setWinShadowColor(const QColor& color)
{
    d->chrome.shadowColor = color;
}

void VDialog::setWinIconSize(const QSize& size)
{
    d->chrome.iconSize = size;
    setTitleDirty();
}

void VDialog::setWinIconTextSpace(int space)
{
    d->iconTextSpace = space;
    setTitleDirty();
}

// WA_Hover makes Qt send HoverLeave, which event() uses to reset the resize cursor.
void VDialog::setAllowResize(bool on)
{
    d->allowResize = on;
    setAttribute(Qt::WA_Hover, on);
}

void VDialog::setForbidTopBorderOutScreen(bool on)
{
    d->forbidTopOut = on;
}
void VDialog::setForbidEscapeKeyClose(bool on)
{
    d->forbidEscape = on;
}

// Showing or hiding a button changes the room left for title widgets, so a layout is queued.
void VDialog::setShowMinimumButton(bool on)
{
    d->showMin = on;
    d->chrome.minBtn->setVisible(on);
    d->minAction->setVisible(on);
    delayLayoutTitleBarWidgets();
}

void VDialog::setShowMaximumButton(bool on)
{
    d->showMax = on;
    d->chrome.maxBtn->setVisible(on);
    d->maxAction->setVisible(on);
    delayLayoutTitleBarWidgets();
}

void VDialog::setShowCloseButton(bool on)
{
    d->showClose = on;
    d->chrome.closeBtn->setVisible(on);
    d->closeAction->setVisible(on);
    delayLayoutTitleBarWidgets();
}

void VDialog::setTitleDirty()
{
    d->titleDirty = true;
    update();
}

// The maximize icon is chosen by the current state, so a maximized dialog keeps the restore icon
// after a style change.
void VDialog::doSystemStyleChanged()
{
    d->closeAction->setIcon(QIcon(QStringLiteral(":/pexa/img/win/win_close")));
    d->maxAction->setIcon(QIcon(isMaximized() ? QStringLiteral(":/pexa/img/win/win_restore")
                                              : QStringLiteral(":/pexa/img/win/win_max")));
    d->minAction->setIcon(QIcon(QStringLiteral(":/pexa/img/win/win_min")));
    setTitleDirty();
    update();
}

void VDialog::doActionCloseTriggered()
{
    close();
}

void VDialog::doActionMinTriggered()
{
    showMinimized();
}

// Toggles the state and swaps the action's icon and text to match the new state.
void VDialog::doActionMaxTriggered()
{
    if (isMaximized()) {
        showNormal();
        d->maxAction->setIcon(QIcon(QStringLiteral(":/pexa/img/win/win_max")));
        d->maxAction->setText(QStringLiteral("最大化"));
    } else {
        showMaximized();
        d->maxAction->setIcon(QIcon(QStringLiteral(":/pexa/img/win/win_restore")));
        d->maxAction->setText(QStringLiteral("还原"));
    }
}

QRect VDialog::titleRect() const
{
    return d->chrome.titleRect();
}

// Each border rect is one frame() wide along a full side, so the corners belong to two rects.
QRect VDialog::leftBorder() const
{
    return QRect(0, 0, d->frame(), height());
}
QRect VDialog::rightBorder() const
{
    return QRect(width() - d->frame(), 0, d->frame(), height());
}
QRect VDialog::topBorder() const
{
    return QRect(0, 0, width(), d->frame());
}
QRect VDialog::bottomBorder() const
{
    return QRect(0, height() - d->frame(), width(), d->frame());
}

bool VDialog::mouseOnWinBorder(const QPoint& pos) const
{
    return vframeedges::edgesAt(size(), d->frame(), pos) != vframeedges::NoEdge;
}

bool VDialog::mouseOnWinTitle(const QPoint& pos) const
{
    return titleRect().contains(pos);
}

void VDialog::setMouseResizeCursor(const QPoint& pos)
{
    d->edge = d->edgeAt(size(), pos);
    setCursor(vframeedges::cursor(d->edge));
}

// Per dimension, the larger of the layout-derived minimum and the minimum size set on the widget.
QSize VDialog::calcMinSize() const
{
    return vf::smartMinimumSize(this).expandedTo(minimumSize());
}

void VDialog::changeSize(QMouseEvent* event)
{
    // The left and top edges go to the pointer, the others keep their distance from it.
    const QRect g = vframeedges::drag(geometry(), d->edge, event->globalPos(), QPoint(),
                                      d->pressToBottomRight, calcMinSize(), maximumSize());
    QWidget* top = window();
    // Geometry is set only when it differs, so an unchanged mouse move causes no resize event.
    if (g != top->geometry())
        top->setGeometry(g);
}

// minWidth = title text right edge + frame + width and spacing of each visible, non-stretching
// title widget. E.g. text ending at 120, frame 2, one 24 px widget with spacing 4: 120 + 2 + 28 =
// 150. The outline is built first if dirty, since the right edge comes from it.
void VDialog::sizeParameters(int* margin, int* minWidth) const
{
    if (margin)
        *margin = d->frame();
    if (!minWidth)
        return;
    if (d->titleDirty)
        const_cast<VDialog*>(this)->createTitlePainterPath(windowTitle());
    int width = d->titleTextRightPos + d->frame();
    for (const VTitleBarEntry& e : d->chrome.titleWidgets) {
        if (e.widget && !e.stretch && e.widget->isVisibleTo(const_cast<VDialog*>(this)))
            width += e.widget->width() + e.spacing;
    }
    *minWidth = width;
}

// Height is the title bar plus the frame twice, plus the layout's minimum; width is the larger of
// the title row and the layout plus both frames. A minimized dialog skips the layout.
QSize VDialog::minimumSizeHint() const
{
    int f = 0;
    int minWidth = 0;
    sizeParameters(&f, &minWidth);
    QSize size(minWidth, d->chrome.titleBarHeight + 2 * f);
    if (!isMinimized() && layout()) {
        const QSize inner = layout()->minimumSize();
        if (inner.isValid()) {
            size.setWidth(qMax(size.width(), 2 * f + inner.width()));
            size.setHeight(size.height() + inner.height());
        }
    }
    return size;
}

// The preferred size is the minimum, so a dialog opens no larger than its contents need.
QSize VDialog::sizeHint() const
{
    return minimumSizeHint();
}

void VDialog::updateContentsMargins()
{
    setContentsMargins(d->chrome.contentsMargins());
}

void VDialog::adjustSysButtonSize()
{
    d->chrome.resizeButtons();
    delayLayoutTitleBarWidgets();
}

// Each non-empty title line becomes text in the path; the block is centred vertically in the title
// bar and starts after the icon when there is one.
void VDialog::createTitlePainterPath(const QString& title)
{
    QFont f = font();
    f.setStyleStrategy(QFont::ForceOutline);
    const QFontMetrics fm(f);
    const QStringList lines = title.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const int frame = d->frame();
    const int lineHeight = fm.height();
    const int baseline = fm.ascent() + 1 + frame + (d->chrome.titleBarHeight - lineHeight * lines.size()) / 2;
    int x = frame + d->iconTextSpace;
    if (!windowIcon().isNull())
        x += d->chrome.iconSize.width() + d->iconTextSpace;
    QPainterPath path;
    int widest = 0;
    for (int i = 0; i < lines.size(); ++i) {
        path.addText(x, baseline + i * lineHeight, f, lines.at(i));
        widest = qMax(widest, fm.horizontalAdvance(lines.at(i)));
    }
    d->titlePath = path;
    d->titleTextRightPos = x + d->iconTextSpace + widest;
    d->titleDirty = false;
    // Title widgets are placed from this edge, so their layout is queued.
    delayLayoutTitleBarWidgets();
}

// The first call queues a single shot after kLayoutDelayMs; later calls return until it runs. The
// timer is bound to this, so it is dropped if the dialog is deleted first.
void VDialog::delayLayoutTitleBarWidgets()
{
    if (d->layoutPending)
        return;
    d->layoutPending = true;
    QTimer::singleShot(kLayoutDelayMs, this, [this]() {
        d->layoutPending = false;
        layoutTitleBarWidgets();
    });
}

// Runs at once; rebuilds the outline if needed so the chrome places widgets from a current right
// edge, and stores the limit it returns.
void VDialog::layoutTitleBarWidgets()
{
    if (d->titleDirty)
        createTitlePainterPath(windowTitle());
    d->titleTextMaxRightPos = d->chrome.layoutTitleWidgets(d->titleTextRightPos);
}

void VDialog::drawWindowBorder(QPainter* painter)
{
    const bool active = isActiveWindow();
    d->chrome.drawBorder(painter, active);
    d->chrome.drawShadow(painter);
}

void VDialog::drawSystemTitleBar(QPainter* painter)
{
    // The icon sits one icon-text space after the frame, centred in height.
    const int f = d->frame();
    const QSize s = d->chrome.iconSize;
    d->chrome.drawTitleBar(
        painter, isActiveWindow(),
        QRect(f + d->iconTextSpace, f + (d->chrome.titleBarHeight - s.height()) / 2, s.width(), s.height()));
}

// Fills the cached outline and strokes it with a thin round pen in the title colour, antialiased;
// the painter state is saved and restored around it.
void VDialog::drawSystemTitleText(QPainter* painter, const QString& title)
{
    if (d->titleDirty)
        createTitlePainterPath(title);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(d->chrome.titleFontColor, 0.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(d->chrome.titleFontColor);
    painter->drawPath(d->titlePath);
    painter->restore();
}

// Paint order is border and shadow, then the title bar, then the text on top.
void VDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawWindowBorder(&painter);
    drawSystemTitleBar(&painter);
    drawSystemTitleText(&painter, windowTitle());
}

// A title press starts a move, with the press point in widget coordinates; a border press starts a
// resize only when resizing is allowed and the dialog is not maximized. Other presses go to
// QDialog.
void VDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (titleRect().contains(event->pos())) {
            event->accept();
            d->moving = true;
            d->pressPoint = event->pos();
            return;
        }
        if (d->allowResize && !isMaximized() && mouseOnWinBorder(event->pos())) {
            event->accept();
            setMouseResizeCursor(event->pos());
            // A press in the margin may still map to no edge, and then no resize begins.
            d->resizing = d->edge != vframeedges::NoEdge;
            d->pressPoint = event->pos();
            d->pressToBottomRight = rect().bottomRight() - event->pos();
            return;
        }
    }
    QDialog::mousePressEvent(event);
}

void VDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (d->moving) {
        event->accept();
        // Dragging a maximized dialog's title restores it first; moving starts with the next
        // event.
        if (isMaximized()) {
            // Keep the pointer over the same share of the title when the dialog shrinks back.
            const int oldWidth = qMax(1, width());
            doActionMaxTriggered();
            // E.g. pressed at x 600 on a 1200 px wide dialog, restored to 400 wide: x becomes 600
            // * 400 / 1200 = 200.
            d->pressPoint.setX(d->pressPoint.x() * width() / oldWidth);
            return;
        }
        QPoint topLeft = event->globalPos() - d->pressPoint;
        // Only the global y is clamped, at 0; x may still go off screen.
        if (d->forbidTopOut && topLeft.y() < 0)
            topLeft.setY(0);
        move(topLeft);
        return;
    }
    if (d->resizing) {
        event->accept();
        changeSize(event);
        return;
    }
    // With no drag under way the cursor follows the edge under the pointer; leaving the margins
    // resets it once.
    if (!isMaximized() && d->allowResize) {
        if (mouseOnWinBorder(event->pos())) {
            setMouseResizeCursor(event->pos());
        } else if (d->edge != vframeedges::NoEdge) {
            d->edge = vframeedges::NoEdge;
            setCursor(Qt::ArrowCursor);
        }
    }
    QDialog::mouseMoveEvent(event);
}

void VDialog::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        d->moving = false;
        d->resizing = false;
    }
    QDialog::mouseReleaseEvent(event);
}

void VDialog::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A title double-click toggles maximize only when the maximize button is shown.
    if (event->button() == Qt::LeftButton && titleRect().contains(event->pos()) && d->showMax) {
        doActionMaxTriggered();
        return;
    }
    QDialog::mouseDoubleClickEvent(event);
}

void VDialog::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Escape is swallowed; with any modifier it still reaches QDialog.
    if (d->forbidEscape && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void VDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    delayLayoutTitleBarWidgets();
}

// Lays out title widgets at once rather than delayed, so they are placed for the first paint, then
// centres a dialog in normal state. The area is the available screen under the top-level window;
// if the dialog does not fit there, e.g. 400 wide over a 300 wide window, the whole available area
// is used.
void VDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    ensurePolished();
    layoutTitleBarWidgets();
    if (isMaximized() || isMinimized())
        return;
    QScreen* screen = nullptr;
    QWidget* top = vf::getTopParentWindow(this);
    if (top)
        screen = top->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect area = top ? available.intersected(top->frameGeometry()) : available;
    if (area.width() < width() || area.height() < height())
        area = available;
    QRect g(QPoint(0, 0), size());
    g.moveCenter(area.center());
    move(g.topLeft());
}

// Changes that alter the title outline mark it dirty, a state change moves the title widgets, and
// activation repaints the border.
void VDialog::changeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::WindowTitleChange:
    case QEvent::WindowIconChange:
        setTitleDirty();
        break;
    case QEvent::WindowStateChange:
        delayLayoutTitleBarWidgets();
        break;
    case QEvent::ActivationChange:
        update();
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

// Resets the resize cursor when the pointer leaves, unless a resize is under way.
bool VDialog::event(QEvent* event)
{
    if (event->type() == QEvent::HoverLeave && !d->resizing && d->edge != vframeedges::NoEdge) {
        d->edge = vframeedges::NoEdge;
        setCursor(Qt::ArrowCursor);
    }
    return QDialog::event(event);
}
