#include "widgets/vwindow.h"

#include "framework/vlogging.h"
#include "style/vstylemgr.h"
#include "widgets/vframechrome.h"
#include "widgets/vframeedges.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QWindowStateChangeEvent>
#include <array>

namespace {

// Bits of an operation's change mask.
enum ChangeFlag : uint {
    // Move bits mean the drag shifts the left or top edge, and Resize bits mean it changes the
    // width or height. Reverse bits mark the resizes that grow as the pointer goes left or up;
    // initOperationMap always pairs them with the matching Move bit.
    HMove = 1,
    VMove = 2,
    HResize = 4,
    VResize = 8,
    HResizeReverse = 16,
    VResizeReverse = 32,
};

// One entry per Operation in ops. The region is in window coordinates; getOperation tests it, and
// updateDirtyRegions rebuilds it whenever the size, state or title widgets change.
struct OperationInfo
{
    uint changeFlags = 0;
    vframeedges::Edges edges = vframeedges::NoEdge; // the edges a resize drags
    Qt::CursorShape cursor = Qt::ArrowCursor;
    bool hasCursor = false;
    bool resize = false;
    QRegion region;
};

// Quiet time after the last resize before the hit regions are rebuilt; resizeEvent restarts the
// timer on every resize.
constexpr int kRegionDelayMs = 200;
// Frameless because the frame is painted here; setWindowFlags adds FramelessWindowHint again in
// any case.
constexpr Qt::WindowFlags kDefaultFlags = Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;

// Drag limits for a top-level window, used because it has no parent rect; a fixed 1024x768 rect is
// used when there is no primary screen.
QRect desktopArea()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableVirtualGeometry() : QRect(0, 0, 1024, 768);
}

} // namespace

class VWindowPrivate
{
public:
    explicit VWindowPrivate(VWindow* window) : q(window), chrome(window, 24, 30, 24) {}

    VWindow* q;
    VFrameChrome chrome;
    QPointer<QWidget> baseWidget;
    // Indexed by WindowStateAction. The entries are null until createSystemMenuAndButtons has run,
    // and doSystemStyleChanged and updateActions dereference them.
    std::array<QAction*, 4> actions{};
    QPointer<QMenu> systemMenu;
    // Indexed by Operation value. The loops over it run from Move to BottomRightResize, and any
    // entry initOperationMap does not set keeps an empty region and no cursor.
    std::array<OperationInfo, 10> ops;

    // While no button is held, this is the operation under the pointer; from a left press to its
    // release it is the operation being dragged.
    VWindow::Operation currentOperation = VWindow::None;
    // Stored in the same coordinates as geometry(): global for a top-level window, parent
    // coordinates otherwise (see toParent).
    QPoint mousePressPosition;
    QRect oldGeometry;    // geometry at press time
    QRect normalGeometry; // geometry to come back to from maximised/minimised; invalid until recorded
    // Invalid (-1,-1) until the first maximise records the size; setNormalMode clears it again.
    QSize restoreSize{-1, -1};
    // Lower bound for every size this code sets: drags, maximise and restore all expand to it.
    QSize internalMinimumSize;

    bool resizeEnabled = true;
    bool moveEnabled = true;
    bool ignoreWindowTitleChange = false;
    bool ignoreNextActivationEvent = false;
    // When false, setActive does nothing and changeEvent does not emit onWindowStateChanged.
    bool activationEnabled = true;
    // True from setMaximizeMode until the next minimise, restore or parent change;
    // reassertMaximized relies on it to put back the maximised state that setGeometry drops.
    bool isInMaximizeMode = false;
    bool isWidgetHiddenByUs = false;
    bool isActive = false;
    bool isExplicitlyDeactivated = false;
    // Makes onWindowShow fire only on the first activation.
    bool showEmitted = false;
    // Raised around this code's own setWindowState calls, so that changeEvent skips the
    // WindowStateChange it would otherwise handle as a user request.
    bool applyingState = false;
    bool inParentChange = false;

    // -1 means no region-rebuild timer is pending.
    int resizeTimerId = -1;
    // Reason from the last focusInEvent. It is reused when focus is handed to a child, so the
    // child sees the reason the window got focus.
    Qt::FocusReason focusInReason = Qt::ActiveWindowFocusReason;
    QPointer<QWidget> restoreFocusWidget;
    // Both are filled by layoutTitleBarWidgets from the chrome's title-widget layout. Until that
    // first layout they are 0, which drawSystemTitleText and sizeParameters treat as "not laid
    // out".
    int leftWidgetWidths = 0;
    int rightWidgetWidths = 0;
    QString lastChildWindowTitle;

    // titleShowWidth is a character count; titleShowPixel is its pixel width in the current font,
    // or 0 when the count is 0.
    int titleShowWidth = 0;
    int titleShowPixel = 0;
    // When set, drag geometries pass through onGetAdsorbedGeometry before they are applied.
    bool allowAutoAdsorb = false;

    void initOperationMap();
    void createSystemMenuAndButtons();
    void updateActions();
    void updateGeometryConstraints();
    void updateDirtyRegions();
    void updateCursor();
    void setNewGeometry(const QPoint& pointerInParent);
    void setActive(bool activate, bool changeFocus);
    void setMinimizeMode();
    void setMaximizeMode();
    void setNormalMode();
    void storeFocusWidget();
    void restoreFocus();
    void updateTitleShowPixel();
    void reassertMaximized();
    void swapMaxButtonAction(QAction* action);
    void updateWindowTitle();
    bool isChildOfWindow(QWidget* w) const;
    // Returned in the same coordinates as geometry(), so setNewGeometry can compare the two
    // directly.
    QRect areaRect() const { return q->parentWidget() ? q->parentWidget()->rect() : desktopArea(); }
    QPoint toParent(const QMouseEvent* e) const
    {
        return q->isWindow() ? e->globalPos() : q->mapToParent(e->pos());
    }
};

// Fills one entry per drag kind. For example, TopLeftResize moves the left and top edges and
// changes both sizes, so it carries both Move bits, both Resize bits and both Reverse bits. The
// cursor comes from vframeedges::cursor for the dragged edges.
void VWindowPrivate::initOperationMap()
{
    using namespace vframeedges;
    auto set = [this](VWindow::Operation op, uint flags, Edges edges) {
        OperationInfo& info = ops[op];
        info.changeFlags = flags;
        info.edges = edges;
        info.cursor = cursor(edges);
        info.hasCursor = true;
        info.resize = edges != NoEdge;
    };
    set(VWindow::Move, HMove | VMove, NoEdge);
    set(VWindow::TopResize, VMove | VResize | VResizeReverse, Top);
    set(VWindow::BottomResize, VResize, Bottom);
    set(VWindow::LeftResize, HMove | HResize | HResizeReverse, Left);
    set(VWindow::RightResize, HResize, Right);
    set(VWindow::TopLeftResize, HMove | VMove | HResize | VResize | HResizeReverse | VResizeReverse, TopLeft);
    set(VWindow::TopRightResize, VMove | HResize | VResize | VResizeReverse, TopRight);
    set(VWindow::BottomLeftResize, HMove | HResize | VResize | HResizeReverse, BottomLeft);
    set(VWindow::BottomRightResize, HResize | VResize, BottomRight);
}

// Builds the system menu, whose actions also drive the title-bar buttons. Restore starts disabled
// because a new window is in the normal state.
void VWindowPrivate::createSystemMenuAndButtons()
{
    systemMenu = new QMenu(q);
    // Each action is wired straight to a QWidget state slot, so triggering it goes through
    // changeEvent like any other state change.
    auto addAction = [this](VWindow::WindowStateAction which, const QString& text, void (QWidget::*slot)()) {
        QAction* action = systemMenu->addAction(text);
        QObject::connect(action, &QAction::triggered, q, slot);
        actions[which] = action;
        return action;
    };
    addAction(VWindow::RestoreAction, QStringLiteral("恢复(&R)"), &QWidget::showNormal)->setEnabled(false);
    addAction(VWindow::MinimizeAction, QStringLiteral("最小化(&N)"), &QWidget::showMinimized);
    addAction(VWindow::MaximizeAction, QStringLiteral("最大化(&X)"), &QWidget::showMaximized);
    systemMenu->addSeparator();
    QAction* close = systemMenu->addAction(QStringLiteral("关闭(&C)"));
    close->setShortcuts(QKeySequence::Close);
    // Close goes through q->close() rather than a slot pointer, so closeEvent can still be vetoed
    // by the hosted widget.
    QObject::connect(close, &QAction::triggered, q, [this]() { q->close(); });
    actions[VWindow::CloseAction] = close;

    chrome.createButtons(actions[VWindow::CloseAction], actions[VWindow::MaximizeAction],
                         actions[VWindow::MinimizeAction]);
    // Moves over a button reach the window, which drops its edge cursor there.
    for (QToolButton* button : {chrome.closeBtn, chrome.maxBtn, chrome.minBtn})
        button->setMouseTracking(true);
}

// Ties the visibility of the actions and buttons to the window flags. Restore has no button of its
// own and is visible when either the minimise hint or the maximise hint is set.
void VWindowPrivate::updateActions()
{
    const Qt::WindowFlags flags = q->windowFlags();
    const bool sysMenu = flags & Qt::WindowSystemMenuHint;
    const bool maxHint = flags & Qt::WindowMaximizeButtonHint;
    const bool minHint = flags & Qt::WindowMinimizeButtonHint;
    actions[VWindow::CloseAction]->setVisible(sysMenu);
    chrome.closeBtn->setVisible(sysMenu);
    actions[VWindow::RestoreAction]->setVisible(minHint || maxHint);
    actions[VWindow::MaximizeAction]->setVisible(maxHint);
    // Maximised, the button stays and restores (its default action is then the Restore action).
    chrome.maxBtn->setVisible(maxHint);
    actions[VWindow::MinimizeAction]->setVisible(minHint);
    chrome.minBtn->setVisible(minHint);
}

// Called after anything that changes the size, state or flags. An explicit minimum size is used
// when one is set and the window is not minimised; otherwise minimumSizeHint is used. The contents
// margins keep the hosted widget clear of the border and title bar. Moving is allowed only in the
// normal state, and resizing only when the fixed-size hint is also absent. The hit regions are
// rebuilt last, because they depend on the size and on the title widgets.
void VWindowPrivate::updateGeometryConstraints()
{
    const bool minimized = q->isMinimized();
    internalMinimumSize =
        (!minimized && !q->minimumSize().isNull()) ? q->minimumSize() : q->minimumSizeHint();
    q->setContentsMargins(chrome.contentsMargins());
    const bool normal = !q->isMaximized() && !minimized;
    resizeEnabled = normal && !(q->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
    moveEnabled = normal;
    updateDirtyRegions();
}

// Regions are rebuilt even when moving or resizing is disabled; the mouse handlers filter on
// moveEnabled and resizeEnabled instead.
void VWindowPrivate::updateDirtyRegions()
{
    for (int op = VWindow::Move; op <= VWindow::BottomRightResize; ++op)
        ops[op].region = q->getRegion(VWindow::Operation(op));
}

// Operations whose entry has no cursor leave the current cursor unchanged.
void VWindowPrivate::updateCursor()
{
    if (currentOperation == VWindow::None)
        q->unsetCursor();
    else if (ops[currentOperation].hasCursor)
        q->setCursor(ops[currentOperation].cursor);
}

// Clamps the pointer first, so that the rectangle derived from it keeps the dragged edge inside
// areaRect().
void VWindowPrivate::setNewGeometry(const QPoint& pointer)
{
    const OperationInfo& op = ops[currentOperation];
    const uint flags = op.changeFlags;
    const QRect area = areaRect();
    const int b = chrome.borderWidth;
    QPoint p = pointer;

    // Keep the dragged edge inside the area: the pointer may only go as far as the edge can.
    if (currentOperation == VWindow::Move || (flags & VMove)) {
        // For example, with area top 0, old top 100 and press y 110, the pointer may not go above
        // 10, so the window's top stops at 0. The second clamp keeps the pointer at least one
        // border width above the area's bottom.
        p.setY(qMax(p.y(), area.top() + mousePressPosition.y() - oldGeometry.top()));
        p.setY(qMin(p.y(), area.bottom() + 1 - b));
    }
    if (currentOperation == VWindow::Move) {
        // A moved window may hang off either side, but the grabbed point stays a border width
        // inside the area.
        p.setX(qBound(area.left() + b, p.x(), area.right() + 1 - b));
    } else {
        // A moving left edge may not pass area.left. A right-edge resize stops the right edge at
        // area.right: with area right 1023, old right 800 and press x 798, x is capped at 1021.
        if (flags & HMove)
            p.setX(qMax(p.x(), mousePressPosition.x() + area.left() - oldGeometry.left()));
        else if (flags & HResize)
            p.setX(qMin(p.x(), mousePressPosition.x() + area.right() - oldGeometry.right()));
        // The bottom limit applies only to resizes that do not also move the top, because the
        // first clamp already handled those.
        if ((flags & VResize) && !(flags & VMove))
            p.setY(qMin(p.y(), mousePressPosition.y() + area.bottom() - oldGeometry.bottom()));
    }

    QRect geometry;
    // A move shifts the old rectangle by the pointer's travel. A resize calls vframeedges::drag
    // with the press offsets to the top-left and bottom-right corners, so each dragged edge keeps
    // its distance to the pointer, within the minimum and maximum sizes.
    if (currentOperation == VWindow::Move) {
        geometry = oldGeometry.translated(p - mousePressPosition);
    } else {
        // The edges follow the pointer as it stood to them when pressed.
        geometry = vframeedges::drag(oldGeometry, op.edges, p, mousePressPosition - oldGeometry.topLeft(),
                                     oldGeometry.bottomRight() - mousePressPosition, internalMinimumSize,
                                     q->maximumSize());
    }
    // Passes true so that docking or snapping listeners can adjust drag results.
    q->setNewGeometry(&geometry, true);
}

// Walks up the parents. It returns true on reaching q, including when w is q, and false at the
// first other widget that is a window, so widgets in a nested window do not count.
bool VWindowPrivate::isChildOfWindow(QWidget* w) const
{
    for (; w; w = w->parentWidget()) {
        if (w == q)
            return true;
        if (w->isWindow())
            return false;
    }
    return false;
}

// Keeps the previously stored widget when the current focus lies outside this window.
void VWindowPrivate::storeFocusWidget()
{
    QWidget* focus = QApplication::focusWidget();
    if (focus && isChildOfWindow(focus))
        restoreFocusWidget = focus;
}

// Prefers the stored widget if it is still inside this window, and otherwise falls back to the
// window's own focus child. The store is cleared on every call.
void VWindowPrivate::restoreFocus()
{
    if (restoreFocusWidget && isChildOfWindow(restoreFocusWidget))
        restoreFocusWidget->setFocus(focusInReason);
    else if (q->focusWidget())
        q->focusWidget()->setFocus(focusInReason);
    restoreFocusWidget.clear();
}

// Acts only on a real transition: inactive to active (and only when the window is enabled) or
// active to inactive. Any other call returns before repainting. Both branches set the WindowActive
// bit under applyingState, then emit onWindowStateChanged themselves.
void VWindowPrivate::setActive(bool activate, bool changeFocus)
{
    if (!activationEnabled)
        return;
    if (activate && !isActive && q->isEnabled()) {
        isActive = true;
        isExplicitlyDeactivated = false;
        const Qt::WindowStates old = q->windowState();
        applyingState = true;
        q->setWindowState(old | Qt::WindowActive);
        applyingState = false;
        emit q->onWindowStateChanged(old, q->windowState());
        if (!showEmitted) {
            showEmitted = true;
            emit q->onWindowShow();
        }
        emit q->onWindowActivate();
        // Only a child window is raised; a top-level window is left to the window system.
        if (q->parentWidget())
            q->raise();
        // Focus is given to the remembered child only when nothing inside the window holds it
        // already, so activation never steals focus from a child the user chose.
        if (q->isEnabled() && !q->hasFocus() &&
            !(QApplication::focusWidget() && isChildOfWindow(QApplication::focusWidget()))) {
            if (changeFocus && q->focusWidget())
                q->focusWidget()->setFocus(focusInReason);
        }
    } else if (!activate && isActive) {
        isActive = false;
        const Qt::WindowStates old = q->windowState();
        applyingState = true;
        q->setWindowState(old & ~Qt::WindowActive);
        applyingState = false;
        // changeFocus is false when this is called from a focus change, because the focus has
        // already moved.
        if (changeFocus) {
            QWidget* focus = QApplication::focusWidget();
            if (focus && isChildOfWindow(focus))
                focus->clearFocus();
        }
        emit q->onWindowStateChanged(old, q->windowState());
        emit q->onWindowDeactivate();
    } else {
        return;
    }
    // Only the frame changes colour: repaint the border and title bar, not the hosted widget.
    const int b = chrome.borderWidth;
    const int t = chrome.titleBarHeight;
    // For example, with a 400x300 window, b=4 and t=30, the region excludes QRect(4, 34, 392,
    // 262), leaving the title bar and a 4-pixel ring.
    QRegion frame(q->rect());
    frame -= QRect(b, t + b, q->width() - 2 * b, q->height() - 2 * b - t);
    q->update(frame);
    // A pending region rebuild is dropped because the regions are rebuilt right away.
    if (resizeTimerId != -1) {
        q->killTimer(resizeTimerId);
        resizeTimerId = -1;
    }
    updateDirtyRegions();
}

// The normal geometry is recorded only if it is not recorded yet, so minimising from the maximised
// state keeps the rectangle from before the maximise.
void VWindowPrivate::setMinimizeMode()
{
    isInMaximizeMode = false;
    if (!normalGeometry.isValid())
        normalGeometry = q->geometry();
    moveEnabled = false;
    resizeEnabled = false;
    actions[VWindow::MinimizeAction]->setEnabled(false);
    actions[VWindow::MaximizeAction]->setEnabled(true);
    actions[VWindow::RestoreAction]->setEnabled(true);
    setActive(true, true);
}

// The geometry is recorded only if it is not recorded yet, for the same reason. Focus is stored
// before the geometry change and restored at the end, so the focused child keeps focus across the
// resize.
void VWindowPrivate::setMaximizeMode()
{
    isInMaximizeMode = true;
    storeFocusWidget();
    if (!normalGeometry.isValid())
        normalGeometry = q->geometry();
    if (!restoreSize.isValid())
        restoreSize = q->size();
    // Only a child window is sized here, to its parent's contents rect grown to the minimum size;
    // a top-level window's geometry is left unchanged.
    if (QWidget* parent = q->parentWidget()) {
        q->setGeometry(QRect(parent->contentsRect().topLeft(),
                             parent->contentsRect().size().expandedTo(internalMinimumSize)));
        reassertMaximized();
        q->layoutTitleBarWidgets();
    }
    moveEnabled = false;
    resizeEnabled = false;
    actions[VWindow::MaximizeAction]->setEnabled(false);
    actions[VWindow::MinimizeAction]->setEnabled(true);
    actions[VWindow::RestoreAction]->setEnabled(true);
    // While maximised, the max button carries the Restore action, so one click restores.
    if (q->windowFlags() & Qt::WindowMaximizeButtonHint)
        swapMaxButtonAction(actions[VWindow::RestoreAction]);
    updateActions();
    restoreFocus();
}

// Setting a geometry drops the maximised state of a child widget; a maximised frame keeps it.
void VWindowPrivate::reassertMaximized()
{
    if (!isInMaximizeMode || q->isMaximized())
        return;
    QScopedValueRollback<bool> guard(applyingState, true);
    q->setWindowState((q->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

// A tool button with more than one action shows a menu arrow: keep only the one in use.
void VWindowPrivate::swapMaxButtonAction(QAction* action)
{
    QToolButton* maxBtn = chrome.maxBtn;
    for (QAction* old : maxBtn->actions()) {
        if (old != action)
            maxBtn->removeAction(old);
    }
    maxBtn->setDefaultAction(action);
}

// The saved rectangle is grown to the current minimum size, so a window whose minimum grew while
// maximised does not come back too small.
void VWindowPrivate::setNormalMode()
{
    isInMaximizeMode = false;
    if (normalGeometry.isValid()) {
        QRect g = normalGeometry;
        g.setSize(g.size().expandedTo(internalMinimumSize));
        q->setGeometry(g);
    }
    // Forget it, so that the next maximise records where the window is then.
    normalGeometry = QRect();
    restoreSize = QSize(-1, -1);
    actions[VWindow::MaximizeAction]->setEnabled(true);
    actions[VWindow::MinimizeAction]->setEnabled(true);
    actions[VWindow::RestoreAction]->setEnabled(false);
    if (q->windowFlags() & Qt::WindowMaximizeButtonHint)
        swapMaxButtonAction(actions[VWindow::MaximizeAction]);
    updateActions();
    setActive(true, true);
    restoreFocus();
}

// For example, a titleShowWidth of 3 reserves the advance of "www" in the window's font.
void VWindowPrivate::updateTitleShowPixel()
{
    titleShowPixel =
        titleShowWidth > 0
            ? QFontMetrics(q->font()).horizontalAdvance(QString(titleShowWidth, QLatin1Char('w')))
            : 0;
}

// Copies the hosted widget's title to the window and keeps a copy in lastChildWindowTitle; it does
// nothing when no widget is hosted.
void VWindowPrivate::updateWindowTitle()
{
    if (!baseWidget)
        return;
    ignoreWindowTitleChange = true;
    lastChildWindowTitle = baseWidget->windowTitle();
    q->setWindowTitle(lastChildWindowTitle);
    ignoreWindowTitleChange = false;
}

// The order matters. The operation table and actions must exist before doSystemStyleChanged sets
// icons on the actions and setWindowFlags calls updateActions on the buttons. The layout must
// exist before updateGeometryConstraints, so that the minimum size counts it.
VWindow::VWindow(QWidget* parent) : QWidget(parent, kDefaultFlags), d(std::make_unique<VWindowPrivate>(this))
{
    // Lets Qt::WindowStates travel through queued signal connections.
    qRegisterMetaType<Qt::WindowStates>();
    d->initOperationMap();
    d->createSystemMenuAndButtons();
    doSystemStyleChanged();
    setWindowFlags(kDefaultFlags);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    d->updateGeometryConstraints();
    // Our own geometry rules size the window; the toolkit must not resize it when first shown.
    setAttribute(Qt::WA_Resized);
    connect(qApp, &QApplication::focusChanged, this, &VWindow::doAppProcessFocusChanged);
    if (VStyleMgr* styles = VStyleMgr::instance())
        connect(styles, &VStyleMgr::onSystemStyleChanged, this, &VWindow::doSystemStyleChanged);
}

VWindow::~VWindow()
{
    // The base destructors still move the focus away, which would call back into this half-gone window.
    disconnect(qApp, &QApplication::focusChanged, this, &VWindow::doAppProcessFocusChanged);
}

// Passing null detaches the current widget and un-parents it, so the caller owns it from then on.
// Passing the widget already hosted only logs a warning. Any other widget first detaches the old
// one, then joins the layout and is watched through eventFilter. Its title and icon are adopted
// only when the window has none of its own.
void VWindow::setWidget(QWidget* widget)
{
    if (!widget) {
        if (d->baseWidget) {
            d->baseWidget->removeEventFilter(this);
            if (layout())
                layout()->removeWidget(d->baseWidget);
            d->baseWidget->setParent(nullptr);
            d->baseWidget.clear();
        }
        d->updateGeometryConstraints();
        return;
    }
    if (widget == d->baseWidget) {
        qCWarning(lcWidgets).noquote() << QStringLiteral("QMdiSubWindow::setWidget: widget is already set");
        return;
    }
    // WA_Resized is saved and restored, so hosting a widget does not change whether the window
    // counts as explicitly sized.
    const bool wasResized = testAttribute(Qt::WA_Resized);
    if (d->baseWidget)
        setWidget(nullptr);
    if (layout())
        layout()->addWidget(widget);
    else
        widget->setParent(this);
    d->baseWidget = widget;
    widget->installEventFilter(this);

    if (windowTitle().isEmpty()) {
        d->updateWindowTitle();
        setWindowModified(widget->isWindowModified());
    }
    if (windowIcon().isNull() && !widget->windowIcon().isNull())
        setWinIcon(widget->windowIcon());
    d->updateGeometryConstraints();
    layoutTitleBarWidgets();
    setAttribute(Qt::WA_Resized, wasResized);
}

QWidget* VWindow::widget() const
{
    return d->baseWidget;
}

// A null widget is ignored, and any direction other than TitleWidgetRight goes to the left. A
// hidden window lays out on showEvent instead.
void VWindow::addTitleWidget(QWidget* widget, TitleWidgetLayoutDirection direction, int spacing)
{
    if (!widget)
        return;
    const int side = direction == TitleWidgetRight ? Qt::AlignRight : Qt::AlignLeft;
    d->chrome.addTitleWidget(widget, side | Qt::AlignVCenter, spacing, false);
    if (isVisible())
        layoutTitleBarWidgets();
}

// Title and full-screen hints are stripped and frameless is forced, so the system never draws its
// own frame over this one. A visible window is then grown to the new minimum size hint.
void VWindow::setWindowFlags(Qt::WindowFlags flags)
{
    flags &= ~(Qt::WindowTitleHint | Qt::WindowFullscreenButtonHint);
    flags |= Qt::FramelessWindowHint;
    QWidget::setWindowFlags(flags);
    d->updateGeometryConstraints();
    d->updateActions();
    layoutTitleBarWidgets();
    if (isVisible()) {
        const QSize min = minimumSizeHint();
        if (width() < min.width() || height() < min.height())
            resize(size().expandedTo(min));
    }
}

int VWindow::winBorderWidth() const
{
    return d->chrome.borderWidth;
}
int VWindow::winTitleBarHeight() const
{
    return d->chrome.titleBarHeight;
}
int VWindow::winTitleButtonHeight() const
{
    return d->chrome.buttonHeight;
}
int VWindow::winTitleButtonWidth() const
{
    return d->chrome.buttonWidth;
}
int VWindow::winTitleShowWidth() const
{
    return d->titleShowWidth;
}
int VWindow::winTitleShowPixel() const
{
    return d->titleShowPixel;
}
QColor VWindow::winTitleFontColor() const
{
    return d->chrome.titleFontColor;
}
QColor VWindow::winBorderColor() const
{
    return d->chrome.borderColor;
}
QColor VWindow::winBorderActiveColor() const
{
    return d->chrome.borderActiveColor;
}
QSize VWindow::winIconSize() const
{
    return d->chrome.iconSize;
}
bool VWindow::allowAutoAdsorb() const
{
    return d->allowAutoAdsorb;
}
// x positions taken from the last layoutTitleBarWidgets, not sums of widths; see sizeParameters.
int VWindow::leftWidgetWidths() const
{
    return d->leftWidgetWidths;
}
int VWindow::rightWidgetWidths() const
{
    return d->rightWidgetWidths;
}

// Nothing is recomputed when the chrome's setter returns false.
void VWindow::setWinBorderWidth(int width)
{
    if (!d->chrome.setBorderWidth(width))
        return;
    d->updateGeometryConstraints();
    layoutTitleBarWidgets();
    update();
}

void VWindow::setWinTitleBarHeight(int height)
{
    if (!d->chrome.setTitleBarHeight(height))
        return;
    d->updateGeometryConstraints();
    layoutTitleBarWidgets();
    update();
}

void VWindow::setWinTitleButtonHeight(int height)
{
    if (d->chrome.setButtonHeight(height))
        layoutTitleBarWidgets();
}

void VWindow::setWinTitleButtonWidth(int width)
{
    if (d->chrome.setButtonWidth(width))
        layoutTitleBarWidgets();
}

// Negative counts are ignored. 0 removes the fixed title width, so the title text runs up to the
// right-hand title widgets.
void VWindow::setWinTitleShowWidth(int chars)
{
    if (chars < 0)
        return;
    d->titleShowWidth = chars;
    d->updateTitleShowPixel();
    layoutTitleBarWidgets();
    update();
}

// These colour setters only store the value; the next repaint uses it.
void VWindow::setWinTitleFontColor(const QColor& color)
{
    d->chrome.titleFontColor = color;
}
void VWindow::setWinBorderColor(const QColor& color)
{
    d->chrome.borderColor = color;
}
void VWindow::setWinBorderActiveColor(const QColor& color)
{
    d->chrome.borderActiveColor = color;
}
void VWindow::setWinIconSize(const QSize& size)
{
    d->chrome.iconSize = size;
}
void VWindow::setAllowAutoAdsorb(bool on)
{
    d->allowAutoAdsorb = on;
}

// Title widgets are laid out again because the start of the title area depends on whether an icon
// is set.
void VWindow::setWinIcon(const QIcon& icon)
{
    setWindowIcon(icon);
    layoutTitleBarWidgets();
    update();
}

QAction* VWindow::winMinAction() const
{
    return d->actions[MinimizeAction];
}
QAction* VWindow::winMaxAction() const
{
    return d->actions[MaximizeAction];
}
QAction* VWindow::winCloseAction() const
{
    return d->actions[CloseAction];
}

void VWindow::setActionEnabled(WindowStateAction action, bool enabled)
{
    if (QAction* a = d->actions[action])
        a->setEnabled(enabled);
}

// The buttons are hidden or shown on their own; Restore has no button. updateActions sets them all
// from the flags again on the next flag or state change.
void VWindow::setActionVisible(WindowStateAction action, bool visible)
{
    if (QAction* a = d->actions[action])
        a->setVisible(visible);
    if (action == CloseAction)
        d->chrome.closeBtn->setVisible(visible);
    else if (action == MaximizeAction)
        d->chrome.maxBtn->setVisible(visible);
    else if (action == MinimizeAction)
        d->chrome.minBtn->setVisible(visible);
}

// Also run by the constructor, so the actions must already exist. Unpolishing and polishing makes
// the current style apply itself to this window again.
void VWindow::doSystemStyleChanged()
{
    d->actions[RestoreAction]->setIcon(QIcon(QStringLiteral(":/pexa/img/win/win_restore")));
    d->actions[MinimizeAction]->setIcon(QIcon(QStringLiteral(":/pexa/img/win/win_min")));
    d->actions[MaximizeAction]->setIcon(QIcon(QStringLiteral(":/pexa/img/win/win_max")));
    d->actions[CloseAction]->setIcon(QIcon(QStringLiteral(":/pexa/img/win/win_close")));
    style()->unpolish(this);
    style()->polish(this);
    update();
}

QRect VWindow::titleRect() const
{
    return d->chrome.titleRect();
}

// Returns the first region containing pos, in enum order starting at Move, or None.
VWindow::Operation VWindow::getOperation(const QPoint& pos) const
{
    for (int op = Move; op <= BottomRightResize; ++op) {
        if (d->ops[op].region.contains(pos))
            return Operation(op);
    }
    return None;
}

// Edge operations use vframeedges::band of the window size and border width. The move region is
// the title bar inside the border, minus the rects of the visible title widgets.
QRegion VWindow::getRegion(Operation operation) const
{
    if (operation == None)
        return QRegion();
    const int b = d->chrome.borderWidth;
    if (operation != Move)
        return QRegion(vframeedges::band(d->ops[operation].edges, size(), b));
    // The title bar moves the window, except where a title widget takes the click.
    QRegion region(b, b, width() - 2 * b, d->chrome.titleBarHeight);
    for (const VTitleBarEntry& e : d->chrome.titleWidgets) {
        if (e.widget && e.widget->isVisibleTo(const_cast<VWindow*>(this)))
            region -= e.widget->geometry();
    }
    return region;
}

bool VWindow::isMoveOperation() const
{
    return d->currentOperation == Move;
}

bool VWindow::isResizeOperation() const
{
    return d->currentOperation != None && d->ops[d->currentOperation].resize;
}

// Both pointers are optional. Before the first title layout, the minimum width is 5*b + 24 with no
// title widgets (44 for b=4), or 2*b + 16 plus the widget widths (74 for b=4 with widgets 20 and
// 30 wide). After the layout it is the width minus the free gap: left end 100, width 400 and right
// end 300 give 200.
void VWindow::sizeParameters(int* margin, int* minWidth) const
{
    const int b = d->chrome.borderWidth;
    if (margin)
        *margin = b;
    if (!minWidth)
        return;
    if (d->leftWidgetWidths < 1 && d->rightWidgetWidths < 1) {
        if (d->chrome.titleWidgets.isEmpty()) {
            *minWidth = 5 * b + 24;
        } else {
            int sum = 0;
            for (const VTitleBarEntry& e : d->chrome.titleWidgets) {
                if (e.widget)
                    sum += e.widget->width();
            }
            *minWidth = 2 * b + 16 + sum;
        }
    } else {
        *minWidth = d->leftWidgetWidths + width() - d->rightWidgetWidths;
    }
}

// The size is clamped between internalMinimumSize and maximumSize. Listeners then edit the
// rectangle through the pointer, which takes effect only for connections that run before
// setGeometry, such as direct ones.
void VWindow::setNewGeometry(QRect* geometry, bool adsorb)
{
    geometry->setSize(geometry->size().expandedTo(d->internalMinimumSize).boundedTo(maximumSize()));
    if (d->allowAutoAdsorb && adsorb)
        emit onGetAdsorbedGeometry(geometry);
    setGeometry(*geometry);
}

// A minimised window returns just the title bar and border. Otherwise the layout's minimum is
// added: with b=4, t=30, minWidth 44 and a layout minimum of 200x100, the result is 208x138.
QSize VWindow::minimumSizeHint() const
{
    int margin = 0;
    int minWidth = 0;
    sizeParameters(&margin, &minWidth);
    QSize size(minWidth, d->chrome.titleBarHeight + 2 * margin);
    if (isMinimized())
        return size;
    QSize inner;
    if (layout())
        inner = layout()->minimumSize();
    else if (d->baseWidget && d->baseWidget->isVisibleTo(const_cast<VWindow*>(this)))
        inner = d->baseWidget->minimumSizeHint();
    if (inner.isValid()) {
        size.setWidth(qMax(2 * margin + inner.width(), minWidth));
        size.setHeight(size.height() + inner.height());
    }
    return size;
}

// Invalid unless the hosted widget has a valid hint; it is always expanded to minimumSizeHint.
QSize VWindow::sizeHint() const
{
    QSize size;
    if (d->baseWidget && d->baseWidget->sizeHint().isValid()) {
        const int b = d->chrome.borderWidth;
        size = d->baseWidget->sizeHint() + QSize(2 * b, d->chrome.titleBarHeight + 2 * b);
    }
    return size.expandedTo(minimumSizeHint());
}

// The title widgets start after the border, the icon square (or 8 pixels without an icon) and the
// reserved title width. For example, b=4, t=30 with an icon and titleShowPixel 60 gives a start of
// 94.
void VWindow::layoutTitleBarWidgets()
{
    const int left =
        d->chrome.borderWidth + (windowIcon().isNull() ? 8 : d->chrome.titleBarHeight) + d->titleShowPixel;
    d->rightWidgetWidths = d->chrome.layoutTitleWidgets(left, &d->leftWidgetWidths);
}

void VWindow::drawWindowBorder(QPainter* painter)
{
    d->chrome.drawBorder(painter, d->isActive);
}

void VWindow::drawSystemTitleBar(QPainter* painter)
{
    // The icon sits centred in a square as high as the title bar.
    const int b = d->chrome.borderWidth;
    // For example, t=30 with a 16x16 icon and b=4 puts the icon at (11, 11).
    const int t = d->chrome.titleBarHeight;
    const QSize s = d->chrome.iconSize;
    d->chrome.drawTitleBar(painter, d->isActive,
                           QRect((t - s.width()) / 2 + b, (t - s.height()) / 2 + b, s.width(), s.height()));
}

// Skipped until the title widgets have been laid out. The text starts where the icon square ends;
// its width is the reserved title width when one is set, and otherwise it runs to
// rightWidgetWidths. The painter is saved and restored because it is shared with the rest of
// paintEvent.
void VWindow::drawSystemTitleText(QPainter* painter, const QString& title)
{
    if (title.isEmpty() || (d->leftWidgetWidths < 1 && d->rightWidgetWidths < 1))
        return;
    const int b = d->chrome.borderWidth;
    const int x = b + (windowIcon().isNull() ? 8 : d->chrome.titleBarHeight);
    const int w = d->titleShowPixel >= 1 ? d->titleShowPixel : d->rightWidgetWidths - x;
    painter->save();
    QFont f = font();
    f.setWeight(QFont::Bold);
    painter->setFont(f);
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setPen(d->chrome.titleFontColor);
    painter->drawText(QRect(x, b, w, d->chrome.titleBarHeight),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    painter->restore();
}

// The border is painted first and the text last, so the text is drawn over the title bar. The
// "[*]" placeholder becomes "*" when the window is modified and is removed otherwise.
void VWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawWindowBorder(&painter);
    drawSystemTitleBar(&painter);
    QString title = windowTitle();
    title.replace(QLatin1String("[*]"), isWindowModified() ? QStringLiteral("*") : QString());
    drawSystemTitleText(&painter, title);
}

// Non-left buttons are ignored so they propagate. The operation was already chosen by the hover in
// mouseMoveEvent; the press records the pointer and, when a drag is allowed, the geometry that
// setNewGeometry starts from.
void VWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (d->currentOperation != None) {
        d->updateCursor();
        d->mousePressPosition = d->toParent(event);
        if (d->moveEnabled || d->resizeEnabled)
            d->oldGeometry = geometry();
    }
    event->accept();
}

// With the left button held, the operation fixed at the press is dragged. With no button held, the
// pointer is hit-tested again and operations that moving or resizing currently forbids become
// None. Any other button combination is ignored.
void VWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) {
        if (d->currentOperation == None)
            return;
        const bool allowed = isMoveOperation() ? d->moveEnabled : d->resizeEnabled;
        if (allowed)
            d->setNewGeometry(d->toParent(event));
        return;
    }
    if (event->buttons() != Qt::NoButton) {
        event->ignore();
        return;
    }
    Operation op = getOperation(event->pos());
    if ((op == Move && !d->moveEnabled) || (op != Move && op != None && !d->resizeEnabled))
        op = None;
    d->currentOperation = op;
    d->updateCursor();
}

// The geometry baseline is refreshed and the pointer hit-tested again, so the cursor matches the
// position where the drag ended.
void VWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (d->currentOperation != None && (d->moveEnabled || d->resizeEnabled))
        d->oldGeometry = geometry();
    Operation op = getOperation(event->pos());
    if ((op == Move && !d->moveEnabled) || (op != Move && op != None && !d->resizeEnabled))
        op = None;
    d->currentOperation = op;
    d->updateCursor();
}

// Acts only on the title bar. A minimised window is restored only when the minimise hint is set;
// otherwise the window toggles between maximised and normal when the maximise hint is set.
void VWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !d->ops[Move].region.contains(event->pos())) {
        event->ignore();
        return;
    }
    const Qt::WindowFlags flags = windowFlags();
    if (isMinimized()) {
        if (flags & Qt::WindowMinimizeButtonHint)
            showNormal();
    } else if (isMaximized()) {
        if (flags & Qt::WindowMaximizeButtonHint)
            showNormal();
    } else if (flags & Qt::WindowMaximizeButtonHint) {
        showMaximized();
    }
}

// During a drag the operation is kept, so the drag continues after the pointer leaves the window.
void VWindow::leaveEvent(QEvent*)
{
    if (!(QApplication::mouseButtons() & Qt::LeftButton)) {
        d->currentOperation = None;
        d->updateCursor();
    }
}

// Opens the system menu only over the title bar; exec blocks until the menu closes.
void VWindow::contextMenuEvent(QContextMenuEvent* event)
{
    if (!d->systemMenu || !d->ops[Move].region.contains(event->pos())) {
        event->ignore();
        return;
    }
    d->systemMenu->exec(event->globalPos());
}

// Maximised state is put back first. For a visible window the title widgets are laid out at once,
// but the regions wait until resizes have paused for kRegionDelayMs, so a drag that sends many
// resizes rebuilds them once. A hidden window rebuilds them immediately.
void VWindow::resizeEvent(QResizeEvent* event)
{
    d->reassertMaximized();
    if (isVisible()) {
        layoutTitleBarWidgets();
        // Regions follow once the user stops resizing.
        if (d->resizeTimerId != -1)
            killTimer(d->resizeTimerId);
        d->resizeTimerId = startTimer(kRegionDelayMs, Qt::CoarseTimer);
    } else {
        d->updateDirtyRegions();
    }
    QWidget::resizeEvent(event);
}

void VWindow::moveEvent(QMoveEvent* event)
{
    d->reassertMaximized();
    QWidget::moveEvent(event);
}

// Only this window's own region timer is handled here; other timers go to the base class.
void VWindow::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == d->resizeTimerId) {
        killTimer(d->resizeTimerId);
        d->resizeTimerId = -1;
        d->updateDirtyRegions();
        return;
    }
    QWidget::timerEvent(event);
}

// Showing activates the window, which emits onWindowShow the first time.
void VWindow::showEvent(QShowEvent* event)
{
    layoutTitleBarWidgets();
    d->updateGeometryConstraints();
    d->setActive(true, true);
    QWidget::showEvent(event);
}

void VWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
}

// Remembered for setActive and restoreFocus.
void VWindow::focusInEvent(QFocusEvent* event)
{
    d->focusInReason = event->reason();
    QWidget::focusInEvent(event);
}

// The hosted widget can veto the close. Otherwise the window is deactivated and emits
// onWindowClose. A child window that deletes itself on close also sends its parent a ChildRemoved
// event right away.
void VWindow::closeEvent(QCloseEvent* event)
{
    if (d->baseWidget && !d->baseWidget->close()) {
        event->ignore();
        return;
    }
    d->setActive(false, true);
    emit onWindowClose();
    if (parentWidget() && testAttribute(Qt::WA_DeleteOnClose)) {
        QChildEvent removed(QEvent::ChildRemoved, this);
        QCoreApplication::sendEvent(parentWidget(), &removed);
    }
    event->accept();
}

void VWindow::changeEvent(QEvent* event)
{
    switch (event->type()) {
    // Changes made by this code are skipped, as are changes that only touch bits outside the
    // minimised, maximised and full-screen states, such as the active bit. The normal geometry is
    // recorded when the window leaves the plain state, and a hidden window is shown by the change.
    case QEvent::WindowStateChange: {
        if (d->applyingState)
            break;
        auto* e = static_cast<QWindowStateChangeEvent*>(event);
        const Qt::WindowStates oldState = e->oldState();
        const Qt::WindowStates newState = windowState();
        const Qt::WindowStates sizeStates = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
        if ((oldState & sizeStates) == (newState & sizeStates))
            break;
        if (!(oldState & sizeStates) && !d->normalGeometry.isValid())
            d->normalGeometry = geometry();
        if (newState & Qt::WindowMinimized)
            d->setMinimizeMode();
        else if (newState & Qt::WindowMaximized)
            d->setMaximizeMode();
        else
            d->setNormalMode();
        d->updateGeometryConstraints();
        d->updateActions();
        layoutTitleBarWidgets();
        if (!isVisible())
            show();
        if (d->activationEnabled)
            emit onWindowStateChanged(oldState, windowState());
        break;
    }
    // Activation follows whether the window system reports this window as the active one.
    case QEvent::ActivationChange:
        if (d->ignoreNextActivationEvent) {
            d->ignoreNextActivationEvent = false;
            break;
        }
        if (isActiveWindow()) {
            d->setActive(true, true);
        } else {
            d->isExplicitlyDeactivated = true;
            d->setActive(false, true);
        }
        break;
    // The reserved title width is measured in the font, so it must be measured again.
    case QEvent::FontChange:
        d->updateTitleShowPixel();
        layoutTitleBarWidgets();
        break;
    // A new style may raise the minimum size, so the window is grown to it.
    case QEvent::StyleChange:
        if (!isMinimized() && !isMaximized())
            ensurePolished();
        resize(size().expandedTo(minimumSizeHint()));
        break;
    case QEvent::LayoutDirectionChange:
        d->updateDirtyRegions();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

bool VWindow::event(QEvent* event)
{
    switch (event->type()) {
    // The current drag and maximise mode are dropped because they belonged to the old parent. The
    // flags are applied again so the stripped hints and frameless flag hold under the new parent,
    // and WA_Resized is kept as it was.
    case QEvent::ParentChange: {
        // Re-applying the flags re-parents; the inner change needs no second pass.
        if (d->inParentChange)
            break;
        QScopedValueRollback<bool> guard(d->inParentChange, true);
        const bool wasResized = testAttribute(Qt::WA_Resized);
        d->currentOperation = None;
        d->isInMaximizeMode = false;
        d->isWidgetHiddenByUs = false;
        const bool result = QWidget::event(event);
        setWindowFlags(windowFlags());
        d->updateGeometryConstraints();
        d->updateCursor();
        d->updateActions();
        setAttribute(Qt::WA_Resized, wasResized);
        return result;
    }
    // Deactivated while still under the old parent.
    case QEvent::ParentAboutToChange:
        d->setActive(false, true);
        break;
    // A layout change can alter the minimum size and the title widgets.
    case QEvent::LayoutRequest:
        d->updateGeometryConstraints();
        layoutTitleBarWidgets();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Only events of the hosted widget are handled, and none are consumed: each goes on to the base
// class.
bool VWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != d->baseWidget)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    // Moving into the hosted widget means leaving the frame, so the edge cursor is cleared.
    case QEvent::Leave:
        d->currentOperation = None;
        d->updateCursor();
        break;
    case QEvent::Show:
        d->setActive(true, true);
        break;
    case QEvent::ShowToParent:
        if (!d->isWidgetHiddenByUs)
            show();
        break;
    case QEvent::WindowTitleChange:
        if (!d->ignoreWindowTitleChange)
            d->updateWindowTitle();
        break;
    case QEvent::LayoutRequest:
        d->updateGeometryConstraints();
        break;
    // The modified mark is mirrored only when both titles match or the window title has a "[*]"
    // placeholder to show it.
    case QEvent::ModifiedChange:
        if (d->baseWidget->windowTitle() == windowTitle() || windowTitle().contains(QLatin1String("[*]")))
            setWindowModified(d->baseWidget->isWindowModified());
        break;
    // A state change on the hosted widget is forwarded as the same request to the window.
    case QEvent::WindowStateChange: {
        const Qt::WindowStates s = d->baseWidget->windowState();
        if (s & Qt::WindowMinimized)
            showMinimized();
        else if (s & Qt::WindowMaximized)
            showMaximized();
        else
            showNormal();
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Focus moving into the window activates it without moving focus again; when the window itself
// gets focus, it is passed on to its focus child. A child window is deactivated only when focus
// leaves from inside it and no popup is open, so opening the system menu does not deactivate it.
void VWindow::doAppProcessFocusChanged(QWidget* old, QWidget* now)
{
    if (now && (now == this || d->isChildOfWindow(now))) {
        if (now == this && focusWidget() && focusWidget() != this)
            focusWidget()->setFocus();
        d->setActive(true, false);
    } else if (parentWidget() && !QApplication::activePopupWidget() && old && d->isChildOfWindow(old)) {
        d->setActive(false, false);
    }
}
