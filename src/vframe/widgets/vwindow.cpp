#include "widgets/vwindow.h"

#include "framework/vlogging.h"
#include "style/vstylemgr.h"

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
    HMove = 1,
    VMove = 2,
    HResize = 4,
    VResize = 8,
    HResizeReverse = 16,
    VResizeReverse = 32,
};

struct OperationInfo
{
    uint changeFlags = 0;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    bool hasCursor = false;
    bool resize = false;
    QRegion region;
};

struct TitleEntry
{
    QPointer<QWidget> widget;
    int spacing = 0;
    int direction = VWindow::TitleWidgetLeft;
};

constexpr int kRegionDelayMs = 200;
constexpr Qt::WindowFlags kDefaultFlags = Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;

QRect desktopArea()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableVirtualGeometry() : QRect(0, 0, 1024, 768);
}

} // namespace

class VWindowPrivate
{
public:
    explicit VWindowPrivate(VWindow* window) : q(window) {}

    VWindow* q;
    QPointer<QWidget> baseWidget;
    QList<TitleEntry> titleWidgets;
    QToolButton* closeBtn = nullptr;
    QToolButton* maxBtn = nullptr;
    QToolButton* minBtn = nullptr;
    std::array<QAction*, 4> actions{};
    QPointer<QMenu> systemMenu;
    std::array<OperationInfo, 10> ops;

    VWindow::Operation currentOperation = VWindow::None;
    QPoint mousePressPosition;
    QRect oldGeometry;    // geometry at press time
    QRect normalGeometry; // geometry to come back to from maximised/minimised; invalid until recorded
    QSize restoreSize{-1, -1};
    QSize internalMinimumSize;

    bool resizeEnabled = true;
    bool moveEnabled = true;
    bool ignoreWindowTitleChange = false;
    bool ignoreNextActivationEvent = false;
    bool activationEnabled = true;
    bool isInMaximizeMode = false;
    bool isWidgetHiddenByUs = false;
    bool isActive = false;
    bool isExplicitlyDeactivated = false;
    bool showEmitted = false;
    bool applyingState = false;
    bool inParentChange = false;

    int resizeTimerId = -1;
    Qt::FocusReason focusInReason = Qt::ActiveWindowFocusReason;
    QPointer<QWidget> restoreFocusWidget;
    int leftWidgetWidths = 0;
    int rightWidgetWidths = 0;
    QString lastChildWindowTitle;

    int borderWidth = 2;
    int titleBarHeight = 24;
    int buttonHeight = 24;
    int buttonWidth = 30;
    int titleShowWidth = 0;
    int titleShowPixel = 0;
    QColor titleFontColor{255, 255, 255};
    QColor borderColor{29, 102, 183};
    QColor borderActiveColor{12, 145, 226};
    QSize iconSize{16, 16};
    bool allowAutoAdsorb = false;

    void initOperationMap();
    void createSystemMenuAndButtons();
    void updateActions();
    void updateGeometryConstraints();
    void updateDirtyRegions();
    void updateCursor();
    void resizeButtons();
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
    QRect areaRect() const { return q->parentWidget() ? q->parentWidget()->rect() : desktopArea(); }
    QPoint toParent(const QMouseEvent* e) const
    {
        return q->isWindow() ? e->globalPos() : q->mapToParent(e->pos());
    }
};

void VWindowPrivate::initOperationMap()
{
    auto set = [this](VWindow::Operation op, uint flags, Qt::CursorShape cursor, bool resize) {
        OperationInfo& info = ops[op];
        info.changeFlags = flags;
        info.cursor = cursor;
        info.hasCursor = true;
        info.resize = resize;
    };
    set(VWindow::Move, HMove | VMove, Qt::ArrowCursor, false);
    set(VWindow::TopResize, VMove | VResize | VResizeReverse, Qt::SizeVerCursor, true);
    set(VWindow::BottomResize, VResize, Qt::SizeVerCursor, true);
    set(VWindow::LeftResize, HMove | HResize | HResizeReverse, Qt::SizeHorCursor, true);
    set(VWindow::RightResize, HResize, Qt::SizeHorCursor, true);
    set(VWindow::TopLeftResize, HMove | VMove | HResize | VResize | HResizeReverse | VResizeReverse,
        Qt::SizeFDiagCursor, true);
    set(VWindow::TopRightResize, VMove | HResize | VResize | VResizeReverse, Qt::SizeBDiagCursor, true);
    set(VWindow::BottomLeftResize, HMove | HResize | VResize | HResizeReverse, Qt::SizeBDiagCursor, true);
    set(VWindow::BottomRightResize, HResize | VResize, Qt::SizeFDiagCursor, true);
}

void VWindowPrivate::createSystemMenuAndButtons()
{
    systemMenu = new QMenu(q);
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
    QObject::connect(close, &QAction::triggered, q, [this]() { q->close(); });
    actions[VWindow::CloseAction] = close;

    auto makeButton = [this](const char* name, QAction* action) {
        auto* button = new QToolButton(q);
        button->setObjectName(QLatin1String(name));
        button->setMouseTracking(true);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setDefaultAction(action);
        button->setFixedSize(buttonWidth, buttonHeight);
        button->setIconSize(QSize(buttonWidth, buttonHeight));
        titleWidgets.append({button, 0, VWindow::TitleWidgetRight});
        return button;
    };
    closeBtn = makeButton("win-close", actions[VWindow::CloseAction]);
    maxBtn = makeButton("win-max", actions[VWindow::MaximizeAction]);
    minBtn = makeButton("win-min", actions[VWindow::MinimizeAction]);
}

void VWindowPrivate::updateActions()
{
    const Qt::WindowFlags flags = q->windowFlags();
    const bool sysMenu = flags & Qt::WindowSystemMenuHint;
    const bool maxHint = flags & Qt::WindowMaximizeButtonHint;
    const bool minHint = flags & Qt::WindowMinimizeButtonHint;
    actions[VWindow::CloseAction]->setVisible(sysMenu);
    closeBtn->setVisible(sysMenu);
    actions[VWindow::RestoreAction]->setVisible(minHint || maxHint);
    actions[VWindow::MaximizeAction]->setVisible(maxHint);
    // Maximised, the button stays and restores (its default action is then the Restore action).
    maxBtn->setVisible(maxHint);
    actions[VWindow::MinimizeAction]->setVisible(minHint);
    minBtn->setVisible(minHint);
}

void VWindowPrivate::resizeButtons()
{
    for (QToolButton* b : {closeBtn, maxBtn, minBtn}) {
        b->setFixedSize(buttonWidth, buttonHeight);
        b->setIconSize(QSize(buttonWidth, buttonHeight));
    }
    q->layoutTitleBarWidgets();
}

void VWindowPrivate::updateGeometryConstraints()
{
    const bool minimized = q->isMinimized();
    internalMinimumSize =
        (!minimized && !q->minimumSize().isNull()) ? q->minimumSize() : q->minimumSizeHint();
    q->setContentsMargins(borderWidth, titleBarHeight + borderWidth, borderWidth, borderWidth);
    const bool normal = !q->isMaximized() && !minimized;
    resizeEnabled = normal && !(q->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
    moveEnabled = normal;
    updateDirtyRegions();
}

void VWindowPrivate::updateDirtyRegions()
{
    for (int op = VWindow::Move; op <= VWindow::BottomRightResize; ++op)
        ops[op].region = q->getRegion(VWindow::Operation(op));
}

void VWindowPrivate::updateCursor()
{
    if (currentOperation == VWindow::None)
        q->unsetCursor();
    else if (ops[currentOperation].hasCursor)
        q->setCursor(ops[currentOperation].cursor);
}

void VWindowPrivate::setNewGeometry(const QPoint& pointer)
{
    const OperationInfo& op = ops[currentOperation];
    const uint flags = op.changeFlags;
    const QRect area = areaRect();
    const int b = borderWidth;
    QPoint p = pointer;

    // Keep the dragged edge inside the area: the pointer may only go as far as the edge can.
    if (currentOperation == VWindow::Move || (flags & VMove)) {
        p.setY(qMax(p.y(), area.top() + mousePressPosition.y() - oldGeometry.top()));
        p.setY(qMin(p.y(), area.bottom() + 1 - b));
    }
    if (currentOperation == VWindow::Move) {
        p.setX(qBound(area.left() + b, p.x(), area.right() + 1 - b));
    } else {
        if (flags & HMove)
            p.setX(qMax(p.x(), mousePressPosition.x() + area.left() - oldGeometry.left()));
        else if (flags & HResize)
            p.setX(qMin(p.x(), mousePressPosition.x() + area.right() - oldGeometry.right()));
        if ((flags & VResize) && !(flags & VMove))
            p.setY(qMin(p.y(), mousePressPosition.y() + area.bottom() - oldGeometry.bottom()));
    }

    const QSize maxSize = q->maximumSize();
    QRect geometry;
    if (flags & (HMove | VMove)) {
        int dx = (flags & HMove) ? p.x() - mousePressPosition.x() : 0;
        int dy = (flags & VMove) ? p.y() - mousePressPosition.y() : 0;
        if ((flags & HMove) && (flags & HResize))
            dx = dx > 0 ? qMin(dx, oldGeometry.width() - internalMinimumSize.width())
                        : qMax(dx, oldGeometry.width() - maxSize.width());
        if ((flags & VMove) && (flags & VResize))
            dy = dy > 0 ? qMin(dy, oldGeometry.height() - internalMinimumSize.height())
                        : qMax(dy, oldGeometry.height() - maxSize.height());
        geometry.moveTopLeft(oldGeometry.topLeft() + QPoint(dx, dy));
    } else {
        geometry.moveTopLeft(q->geometry().topLeft());
    }
    QSize size;
    if (flags & (HResize | VResize)) {
        int dw = 0;
        int dh = 0;
        if (flags & HResize)
            dw = (flags & HResizeReverse) ? mousePressPosition.x() - p.x() : p.x() - mousePressPosition.x();
        if (flags & VResize)
            dh = (flags & VResizeReverse) ? mousePressPosition.y() - p.y() : p.y() - mousePressPosition.y();
        size = oldGeometry.size() + QSize(dw, dh);
    } else {
        size = q->size();
    }
    geometry.setSize(size);
    q->setNewGeometry(&geometry, true);
}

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

void VWindowPrivate::storeFocusWidget()
{
    QWidget* focus = QApplication::focusWidget();
    if (focus && isChildOfWindow(focus))
        restoreFocusWidget = focus;
}

void VWindowPrivate::restoreFocus()
{
    if (restoreFocusWidget && isChildOfWindow(restoreFocusWidget))
        restoreFocusWidget->setFocus(focusInReason);
    else if (q->focusWidget())
        q->focusWidget()->setFocus(focusInReason);
    restoreFocusWidget.clear();
}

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
        if (q->parentWidget())
            q->raise();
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
    const int b = borderWidth;
    QRegion frame(q->rect());
    frame -= QRect(b, titleBarHeight + b, q->width() - 2 * b, q->height() - 2 * b - titleBarHeight);
    q->update(frame);
    if (resizeTimerId != -1) {
        q->killTimer(resizeTimerId);
        resizeTimerId = -1;
    }
    updateDirtyRegions();
}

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

void VWindowPrivate::setMaximizeMode()
{
    isInMaximizeMode = true;
    storeFocusWidget();
    if (!normalGeometry.isValid())
        normalGeometry = q->geometry();
    if (!restoreSize.isValid())
        restoreSize = q->size();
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
    for (QAction* old : maxBtn->actions()) {
        if (old != action)
            maxBtn->removeAction(old);
    }
    maxBtn->setDefaultAction(action);
}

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

void VWindowPrivate::updateTitleShowPixel()
{
    titleShowPixel =
        titleShowWidth > 0
            ? QFontMetrics(q->font()).horizontalAdvance(QString(titleShowWidth, QLatin1Char('w')))
            : 0;
}

void VWindowPrivate::updateWindowTitle()
{
    if (!baseWidget)
        return;
    ignoreWindowTitleChange = true;
    lastChildWindowTitle = baseWidget->windowTitle();
    q->setWindowTitle(lastChildWindowTitle);
    ignoreWindowTitleChange = false;
}

VWindow::VWindow(QWidget* parent) : QWidget(parent, kDefaultFlags), d(new VWindowPrivate(this))
{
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
    delete d;
}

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

void VWindow::addTitleWidget(QWidget* widget, TitleWidgetLayoutDirection direction, int spacing)
{
    if (!widget)
        return;
    if (widget->parentWidget() != this)
        widget->setParent(this);
    // Re-parenting hides a widget; a title widget shows unless its owner hid it on purpose.
    if (!widget->isHidden() || !widget->testAttribute(Qt::WA_WState_ExplicitShowHide))
        widget->show();
    // A widget never sized has the toolkit's default size, far too big for a title bar.
    if (!widget->testAttribute(Qt::WA_Resized))
        widget->adjustSize();
    d->titleWidgets.append({widget, spacing, direction});
    if (isVisible())
        layoutTitleBarWidgets();
}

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
    return d->borderWidth;
}
int VWindow::winTitleBarHeight() const
{
    return d->titleBarHeight;
}
int VWindow::winTitleButtonHeight() const
{
    return d->buttonHeight;
}
int VWindow::winTitleButtonWidth() const
{
    return d->buttonWidth;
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
    return d->titleFontColor;
}
QColor VWindow::winBorderColor() const
{
    return d->borderColor;
}
QColor VWindow::winBorderActiveColor() const
{
    return d->borderActiveColor;
}
QSize VWindow::winIconSize() const
{
    return d->iconSize;
}
bool VWindow::allowAutoAdsorb() const
{
    return d->allowAutoAdsorb;
}
int VWindow::leftWidgetWidths() const
{
    return d->leftWidgetWidths;
}
int VWindow::rightWidgetWidths() const
{
    return d->rightWidgetWidths;
}

void VWindow::setWinBorderWidth(int width)
{
    if (width == d->borderWidth || width < 0)
        return;
    d->borderWidth = width;
    d->updateGeometryConstraints();
    layoutTitleBarWidgets();
    update();
}

void VWindow::setWinTitleBarHeight(int height)
{
    if (height == d->titleBarHeight || height <= 16)
        return;
    d->titleBarHeight = height;
    if (height < d->buttonHeight) {
        d->buttonHeight = height;
        d->resizeButtons();
    }
    d->updateGeometryConstraints();
    layoutTitleBarWidgets();
    update();
}

void VWindow::setWinTitleButtonHeight(int height)
{
    if (height == d->buttonHeight || height <= 16)
        return;
    d->buttonHeight = qMin(height, d->titleBarHeight);
    d->resizeButtons();
}

void VWindow::setWinTitleButtonWidth(int width)
{
    if (width == d->buttonWidth || width <= 16)
        return;
    d->buttonWidth = width;
    d->resizeButtons();
}

void VWindow::setWinTitleShowWidth(int chars)
{
    if (chars < 0)
        return;
    d->titleShowWidth = chars;
    d->updateTitleShowPixel();
    layoutTitleBarWidgets();
    update();
}

void VWindow::setWinTitleFontColor(const QColor& color)
{
    d->titleFontColor = color;
}
void VWindow::setWinBorderColor(const QColor& color)
{
    d->borderColor = color;
}
void VWindow::setWinBorderActiveColor(const QColor& color)
{
    d->borderActiveColor = color;
}
void VWindow::setWinIconSize(const QSize& size)
{
    d->iconSize = size;
}
void VWindow::setAllowAutoAdsorb(bool on)
{
    d->allowAutoAdsorb = on;
}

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

void VWindow::setActionVisible(WindowStateAction action, bool visible)
{
    if (QAction* a = d->actions[action])
        a->setVisible(visible);
    if (action == CloseAction)
        d->closeBtn->setVisible(visible);
    else if (action == MaximizeAction)
        d->maxBtn->setVisible(visible);
    else if (action == MinimizeAction)
        d->minBtn->setVisible(visible);
}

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
    return QRect(d->borderWidth, d->borderWidth, width() - 2 * d->borderWidth, d->titleBarHeight);
}

VWindow::Operation VWindow::getOperation(const QPoint& pos) const
{
    for (int op = Move; op <= BottomRightResize; ++op) {
        if (d->ops[op].region.contains(pos))
            return Operation(op);
    }
    return None;
}

QRegion VWindow::getRegion(Operation operation) const
{
    const int b = d->borderWidth;
    const int w = width();
    const int h = height();
    switch (operation) {
    case Move: {
        QRegion region(b, b, w - 2 * b, d->titleBarHeight);
        for (const TitleEntry& e : d->titleWidgets) {
            if (e.widget && e.widget->isVisibleTo(const_cast<VWindow*>(this)))
                region -= e.widget->geometry();
        }
        return region;
    }
    case TopResize:
        return QRegion(b, 0, w - 2 * b, b);
    case BottomResize:
        return QRegion(b, h - b, w - 2 * b, b);
    case LeftResize:
        return QRegion(0, b, b, h - 2 * b);
    case RightResize:
        return QRegion(w - b, b, b, h - 2 * b);
    case TopLeftResize:
        return QRegion(0, 0, b, b);
    case TopRightResize:
        return QRegion(w - b, 0, b, b);
    case BottomLeftResize:
        return QRegion(0, h - b, b, b);
    case BottomRightResize:
        return QRegion(w - b, h - b, b, b);
    case None:
        break;
    }
    return QRegion();
}

bool VWindow::isMoveOperation() const
{
    return d->currentOperation == Move;
}

bool VWindow::isResizeOperation() const
{
    return d->currentOperation != None && d->ops[d->currentOperation].resize;
}

void VWindow::sizeParameters(int* margin, int* minWidth) const
{
    const int b = d->borderWidth;
    if (margin)
        *margin = b;
    if (!minWidth)
        return;
    if (d->leftWidgetWidths < 1 && d->rightWidgetWidths < 1) {
        if (d->titleWidgets.isEmpty()) {
            *minWidth = 5 * b + 24;
        } else {
            int sum = 0;
            for (const TitleEntry& e : d->titleWidgets) {
                if (e.widget)
                    sum += e.widget->width();
            }
            *minWidth = 2 * b + 16 + sum;
        }
    } else {
        *minWidth = d->leftWidgetWidths + width() - d->rightWidgetWidths;
    }
}

void VWindow::setNewGeometry(QRect* geometry, bool adsorb)
{
    geometry->setSize(geometry->size().expandedTo(d->internalMinimumSize).boundedTo(maximumSize()));
    if (d->allowAutoAdsorb && adsorb)
        emit onGetAdsorbedGeometry(geometry);
    setGeometry(*geometry);
}

QSize VWindow::minimumSizeHint() const
{
    int margin = 0;
    int minWidth = 0;
    sizeParameters(&margin, &minWidth);
    QSize size(minWidth, d->titleBarHeight + 2 * margin);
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

QSize VWindow::sizeHint() const
{
    QSize size;
    if (d->baseWidget && d->baseWidget->sizeHint().isValid()) {
        const int b = d->borderWidth;
        size = d->baseWidget->sizeHint() + QSize(2 * b, d->titleBarHeight + 2 * b);
    }
    return size.expandedTo(minimumSizeHint());
}

void VWindow::layoutTitleBarWidgets()
{
    const int b = d->borderWidth;
    int left = b + (windowIcon().isNull() ? 8 : d->titleBarHeight) + d->titleShowPixel;
    int right = width() - b;
    for (const TitleEntry& e : qAsConst(d->titleWidgets)) {
        QWidget* w = e.widget;
        if (!w || !w->isVisibleTo(this))
            continue;
        const int y = (d->titleBarHeight - w->height()) / 2 + b;
        if (e.direction == TitleWidgetRight) {
            right -= w->width() + e.spacing;
            w->move(right, y);
        } else {
            left += e.spacing;
            w->move(left, y);
            left += w->width();
        }
    }
    d->leftWidgetWidths = left;
    d->rightWidgetWidths = right;
}

void VWindow::drawWindowBorder(QPainter* painter)
{
    const int b = d->borderWidth;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(d->isActive ? d->borderActiveColor : d->borderColor, b);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(b > 0 ? pen : Qt::NoPen);
    painter->setBrush(palette().brush(QPalette::Window));
    // The pen straddles the path: a path half a border inside covers exactly the outer b pixels.
    const qreal half = b / 2.0;
    painter->drawRect(QRectF(half, half, width() - b, height() - b));
    painter->restore();
}

void VWindow::drawSystemTitleBar(QPainter* painter)
{
    const QPixmap bg(d->isActive ? QStringLiteral(":/pexa/img/win/win_title_bg_active")
                                 : QStringLiteral(":/pexa/img/win/win_title_bg"));
    painter->drawPixmap(titleRect(), bg);
    const QIcon icon = windowIcon();
    if (!icon.isNull()) {
        const int b = d->borderWidth;
        const QSize s = d->iconSize;
        const QRect r((d->titleBarHeight - s.width()) / 2 + b, (d->titleBarHeight - s.height()) / 2 + b,
                      s.width(), s.height());
        icon.paint(painter, r, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    }
}

void VWindow::drawSystemTitleText(QPainter* painter, const QString& title)
{
    if (title.isEmpty() || (d->leftWidgetWidths < 1 && d->rightWidgetWidths < 1))
        return;
    const int b = d->borderWidth;
    const int x = b + (windowIcon().isNull() ? 8 : d->titleBarHeight);
    const int w = d->titleShowPixel >= 1 ? d->titleShowPixel : d->rightWidgetWidths - x;
    painter->save();
    QFont f = font();
    f.setWeight(QFont::Bold);
    painter->setFont(f);
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setPen(d->titleFontColor);
    painter->drawText(QRect(x, b, w, d->titleBarHeight),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    painter->restore();
}

void VWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawWindowBorder(&painter);
    drawSystemTitleBar(&painter);
    QString title = windowTitle();
    title.replace(QLatin1String("[*]"), isWindowModified() ? QStringLiteral("*") : QString());
    drawSystemTitleText(&painter, title);
}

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

void VWindow::leaveEvent(QEvent*)
{
    if (!(QApplication::mouseButtons() & Qt::LeftButton)) {
        d->currentOperation = None;
        d->updateCursor();
    }
}

void VWindow::contextMenuEvent(QContextMenuEvent* event)
{
    if (!d->systemMenu || !d->ops[Move].region.contains(event->pos())) {
        event->ignore();
        return;
    }
    d->systemMenu->exec(event->globalPos());
}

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

void VWindow::focusInEvent(QFocusEvent* event)
{
    d->focusInReason = event->reason();
    QWidget::focusInEvent(event);
}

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
    case QEvent::FontChange:
        d->updateTitleShowPixel();
        layoutTitleBarWidgets();
        break;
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
    case QEvent::ParentAboutToChange:
        d->setActive(false, true);
        break;
    case QEvent::LayoutRequest:
        d->updateGeometryConstraints();
        layoutTitleBarWidgets();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool VWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != d->baseWidget)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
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
    case QEvent::ModifiedChange:
        if (d->baseWidget->windowTitle() == windowTitle() || windowTitle().contains(QLatin1String("[*]")))
            setWindowModified(d->baseWidget->isWindowModified());
        break;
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
