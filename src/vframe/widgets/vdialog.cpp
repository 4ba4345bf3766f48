#include "widgets/vdialog.h"

#include "framework/vconfig.h"
#include "framework/vcorecontext.h"
#include "framework/vguifunc.h"
#include "style/vstylemgr.h"
#include "widgets/vfocusswitchhelper.h"
#include "widgets/vsizelimits.h"
#include "widgets/vtitlebarlayout.h"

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

constexpr int kLayoutDelayMs = 300;

enum Edge {
    NoEdge = 0,
    LeftEdge,
    TopEdge,
    RightEdge,
    BottomEdge,
    TopLeftEdge,
    BottomLeftEdge,
    TopRightEdge,
    BottomRightEdge
};

} // namespace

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
    int shadowWidth = 0;
    int borderWidth = 2;
    int titleBarHeight = 29;
    int buttonHeight = 29;
    int buttonWidth = 35;
    QColor titleFontColor{255, 255, 255};
    QColor borderColor{29, 102, 183};
    QColor borderActiveColor{12, 145, 226};
    QColor shadowColor{0, 0, 0};
    QSize iconSize{16, 16};
    int iconTextSpace = 9;
    bool allowResize = false;
    bool forbidTopOut = false;
    bool forbidEscape = false;
    bool showMin = false;
    bool showMax = false;
    bool showClose = true;
    int titleTextRightPos = 0;
    int titleTextMaxRightPos = 0;

    QToolButton* closeBtn = nullptr;
    QToolButton* maxBtn = nullptr;
    QToolButton* minBtn = nullptr;
    QAction* closeAction = nullptr;
    QAction* maxAction = nullptr;
    QAction* minAction = nullptr;
    QVector<VTitleBarEntry> titleWidgets;
    QPainterPath titlePath;
    bool titleDirty = true;
    bool layoutPending = false;
    bool moving = false;
    bool resizing = false;
    QPoint pressPoint;
    QPoint pressToBottomRight;
    int edge = NoEdge;
    VFocusSwitchHelper<VDialog>* helper = nullptr;

    int frame() const { return shadowWidth + borderWidth; }
};

VDialog::VDialog(QWidget* parent, int shadowWidth, int borderWidth) : QDialog(parent), d(new VDialogPrivate)
{
    setWinShadowWidth(shadowWidth);
    setWinBorderWidth(borderWidth);

    setMouseTracking(true);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    updateContentsMargins();

    d->closeAction = new QAction(QStringLiteral("关闭"), this);
    d->maxAction = new QAction(QStringLiteral("最大化"), this);
    d->minAction = new QAction(QStringLiteral("最小化"), this);
    connect(d->closeAction, &QAction::triggered, this, [this]() { doActionCloseTriggered(); });
    connect(d->maxAction, &QAction::triggered, this, [this]() { doActionMaxTriggered(); });
    connect(d->minAction, &QAction::triggered, this, [this]() { doActionMinTriggered(); });

    auto makeButton = [this](const char* name, QAction* action, bool shown, int extraWidth) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setDefaultAction(action);
        button->setFixedSize(d->buttonWidth + extraWidth, d->buttonHeight);
        button->setIconSize(button->size());
        button->setVisible(shown);
        action->setVisible(shown);
        d->titleWidgets.append({button, Qt::AlignRight | Qt::AlignVCenter, 0, false});
        return button;
    };
    d->closeBtn = makeButton("win-close", d->closeAction, d->showClose, 8);
    d->maxBtn = makeButton("win-max", d->maxAction, d->showMax, 0);
    d->minBtn = makeButton("win-min", d->minAction, d->showMin, 0);

    setWindowModality(Qt::WindowModal);
    doSystemStyleChanged();
    d->helper = new VFocusSwitchHelper<VDialog>(this);
    if (VStyleMgr* styles = VStyleMgr::instance())
        connect(styles, &VStyleMgr::onSystemStyleChanged, this, &VDialog::doSystemStyleChanged);
}

VDialog::~VDialog()
{
    delete d;
}

VFocusSwitchHelper<VDialog>* VDialog::iFSHelper() const
{
    return d->helper;
}

void VDialog::addTitleBarWidget(QWidget* widget, int alignment, int spacing, bool stretch)
{
    if (!widget)
        return;
    if (widget->parentWidget() != this)
        widget->setParent(this);
    if (!widget->isHidden() || !widget->testAttribute(Qt::WA_WState_ExplicitShowHide))
        widget->show();
    // A widget never sized has the toolkit's default size, far too big for a title bar.
    if (!widget->testAttribute(Qt::WA_Resized))
        widget->adjustSize();
    d->titleWidgets.append({widget, alignment, spacing, stretch});
    if (isVisible())
        delayLayoutTitleBarWidgets();
}

int VDialog::winShadowWidth() const
{
    return d->shadowWidth;
}
int VDialog::winBorderWidth() const
{
    return d->borderWidth;
}
int VDialog::winTitleBarHeight() const
{
    return d->titleBarHeight;
}
int VDialog::winTitleBarButtonHeight() const
{
    return d->buttonHeight;
}
int VDialog::winTitleBarButtonWidth() const
{
    return d->buttonWidth;
}
QColor VDialog::winTitleFontColor() const
{
    return d->titleFontColor;
}
QColor VDialog::winBorderColor() const
{
    return d->borderColor;
}
QColor VDialog::winBorderActiveColor() const
{
    return d->borderActiveColor;
}
QColor VDialog::winShadowColor() const
{
    return d->shadowColor;
}
QSize VDialog::winIconSize() const
{
    return d->iconSize;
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

void VDialog::setWinShadowWidth(int width)
{
    if (width == d->shadowWidth || width < 0)
        return;
    d->shadowWidth = width;
    setAttribute(Qt::WA_TranslucentBackground, width > 0);
    updateContentsMargins();
    setTitleDirty();
}

void VDialog::setWinBorderWidth(int width)
{
    if (width == d->borderWidth || width < 0)
        return;
    d->borderWidth = width;
    updateContentsMargins();
    setTitleDirty();
}

void VDialog::setWinTitleBarHeight(int height)
{
    if (height == d->titleBarHeight || height <= 16)
        return;
    d->titleBarHeight = height;
    updateContentsMargins();
    if (d->buttonHeight > height) {
        d->buttonHeight = height;
        adjustSysButtonSize();
    }
    setTitleDirty();
}

void VDialog::setWinTitleBarButtonHeight(int height)
{
    if (height == d->buttonHeight || height <= 16)
        return;
    d->buttonHeight = qMin(height, d->titleBarHeight);
    adjustSysButtonSize();
}

void VDialog::setWinTitleBarButtonWidth(int width)
{
    if (width == d->buttonWidth || width <= 16)
        return;
    d->buttonWidth = width;
    adjustSysButtonSize();
}

void VDialog::setWinTitleFontColor(const QColor& color)
{
    d->titleFontColor = color;
    update();
}

void VDialog::setWinBorderColor(const QColor& color)
{
    d->borderColor = color;
}
void VDialog::setWinBorderActiveColor(const QColor& color)
{
    d->borderActiveColor = color;
}
void VDialog::setWinShadowColor(const QColor& color)
{
    d->shadowColor = color;
}

void VDialog::setWinIconSize(const QSize& size)
{
    d->iconSize = size;
    setTitleDirty();
}

void VDialog::setWinIconTextSpace(int space)
{
    d->iconTextSpace = space;
    setTitleDirty();
}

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

void VDialog::setShowMinimumButton(bool on)
{
    d->showMin = on;
    d->minBtn->setVisible(on);
    d->minAction->setVisible(on);
    delayLayoutTitleBarWidgets();
}

void VDialog::setShowMaximumButton(bool on)
{
    d->showMax = on;
    d->maxBtn->setVisible(on);
    d->maxAction->setVisible(on);
    delayLayoutTitleBarWidgets();
}

void VDialog::setShowCloseButton(bool on)
{
    d->showClose = on;
    d->closeBtn->setVisible(on);
    d->closeAction->setVisible(on);
    delayLayoutTitleBarWidgets();
}

void VDialog::setTitleDirty()
{
    d->titleDirty = true;
    update();
}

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
    const int f = d->frame();
    return QRect(f, f, width() - 2 * f, d->titleBarHeight);
}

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
    return leftBorder().contains(pos) || rightBorder().contains(pos) || topBorder().contains(pos) ||
           bottomBorder().contains(pos);
}

bool VDialog::mouseOnWinTitle(const QPoint& pos) const
{
    return titleRect().contains(pos);
}

void VDialog::setMouseResizeCursor(const QPoint& pos)
{
    const bool l = leftBorder().contains(pos);
    const bool t = topBorder().contains(pos);
    const bool r = rightBorder().contains(pos);
    const bool b = bottomBorder().contains(pos);
    if (b && r) {
        d->edge = BottomRightEdge;
        setCursor(Qt::SizeFDiagCursor);
    } else if (t && r) {
        d->edge = TopRightEdge;
        setCursor(Qt::SizeBDiagCursor);
    } else if (b && l) {
        d->edge = BottomLeftEdge;
        setCursor(Qt::SizeBDiagCursor);
    } else if (t && l) {
        d->edge = TopLeftEdge;
        setCursor(Qt::SizeFDiagCursor);
    } else if (r) {
        d->edge = RightEdge;
        setCursor(Qt::SizeHorCursor);
    } else if (b) {
        d->edge = BottomEdge;
        setCursor(Qt::SizeVerCursor);
    } else if (l) {
        d->edge = LeftEdge;
        setCursor(Qt::SizeHorCursor);
    } else if (t) {
        d->edge = TopEdge;
        setCursor(Qt::SizeVerCursor);
    } else {
        d->edge = NoEdge;
        setCursor(Qt::ArrowCursor);
    }
}

QSize VDialog::calcMinSize() const
{
    return vf::smartMinimumSize(this).expandedTo(minimumSize());
}

void VDialog::changeSize(QMouseEvent* event)
{
    const QPoint gp = event->globalPos();
    QRect g = geometry();
    const QSize minSize = calcMinSize();
    const QSize maxSize = maximumSize();
    const int e = d->edge;
    if (e == LeftEdge || e == TopLeftEdge || e == BottomLeftEdge)
        g.setLeft(qBound(g.right() + 1 - maxSize.width(), gp.x(), g.right() + 1 - minSize.width()));
    if (e == RightEdge || e == TopRightEdge || e == BottomRightEdge)
        g.setRight(qBound(g.left() + minSize.width() - 1, gp.x() + d->pressToBottomRight.x(),
                          g.left() + maxSize.width() - 1));
    if (e == TopEdge || e == TopLeftEdge || e == TopRightEdge)
        g.setTop(qBound(g.bottom() + 1 - maxSize.height(), gp.y(), g.bottom() + 1 - minSize.height()));
    if (e == BottomEdge || e == BottomLeftEdge || e == BottomRightEdge)
        g.setBottom(qBound(g.top() + minSize.height() - 1, gp.y() + d->pressToBottomRight.y(),
                           g.top() + maxSize.height() - 1));
    QWidget* top = window();
    if (g != top->geometry())
        top->setGeometry(g);
}

void VDialog::sizeParameters(int* margin, int* minWidth) const
{
    if (margin)
        *margin = d->frame();
    if (!minWidth)
        return;
    if (d->titleDirty)
        const_cast<VDialog*>(this)->createTitlePainterPath(windowTitle());
    int width = d->titleTextRightPos + d->frame();
    for (const VTitleBarEntry& e : d->titleWidgets) {
        if (e.widget && !e.stretch && e.widget->isVisibleTo(const_cast<VDialog*>(this)))
            width += e.widget->width() + e.spacing;
    }
    *minWidth = width;
}

QSize VDialog::minimumSizeHint() const
{
    int f = 0;
    int minWidth = 0;
    sizeParameters(&f, &minWidth);
    QSize size(minWidth, d->titleBarHeight + 2 * f);
    if (!isMinimized() && layout()) {
        const QSize inner = layout()->minimumSize();
        if (inner.isValid()) {
            size.setWidth(qMax(size.width(), 2 * f + inner.width()));
            size.setHeight(size.height() + inner.height());
        }
    }
    return size;
}

QSize VDialog::sizeHint() const
{
    return minimumSizeHint();
}

void VDialog::updateContentsMargins()
{
    const int f = d->frame();
    setContentsMargins(f, d->titleBarHeight + f, f, f);
}

void VDialog::adjustSysButtonSize()
{
    for (QToolButton* b : {d->closeBtn, d->maxBtn, d->minBtn}) {
        b->setFixedSize(d->buttonWidth, d->buttonHeight);
        b->setIconSize(QSize(d->buttonWidth, d->buttonHeight));
    }
    delayLayoutTitleBarWidgets();
}

void VDialog::createTitlePainterPath(const QString& title)
{
    QFont f = font();
    f.setStyleStrategy(QFont::ForceOutline);
    const QFontMetrics fm(f);
    const QStringList lines = title.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const int frame = d->frame();
    const int lineHeight = fm.height();
    const int baseline = fm.ascent() + 1 + frame + (d->titleBarHeight - lineHeight * lines.size()) / 2;
    int x = frame + d->iconTextSpace;
    if (!windowIcon().isNull())
        x += d->iconSize.width() + d->iconTextSpace;
    QPainterPath path;
    int widest = 0;
    for (int i = 0; i < lines.size(); ++i) {
        path.addText(x, baseline + i * lineHeight, f, lines.at(i));
        widest = qMax(widest, fm.horizontalAdvance(lines.at(i)));
    }
    d->titlePath = path;
    d->titleTextRightPos = x + d->iconTextSpace + widest;
    d->titleDirty = false;
    delayLayoutTitleBarWidgets();
}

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

void VDialog::layoutTitleBarWidgets()
{
    if (d->titleDirty)
        createTitlePainterPath(windowTitle());
    const int f = d->frame();
    int left = d->titleTextRightPos;
    int right = width() - f;
    d->titleTextMaxRightPos = vtitlebar::layout(d->titleWidgets, this, left, right, f, d->titleBarHeight);
}

void VDialog::drawWindowBorder(QPainter* painter)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const int s = d->shadowWidth;
    const int b = d->borderWidth;
    const qreal inset = s + b / 2.0;
    const QRectF box(inset, inset, width() - 2 * inset, height() - 2 * inset);
    painter->setBrush(palette().brush(QPalette::Window));
    if (b < 1) {
        painter->setPen(Qt::NoPen);
    } else {
        QPen pen(isActiveWindow() ? d->borderActiveColor : d->borderColor, b);
        pen.setJoinStyle(Qt::MiterJoin);
        painter->setPen(pen);
    }
    painter->drawRect(box);

    // Soft shadow: the ring next to the border is darkest, the outer ones barely there.
    painter->setBrush(Qt::NoBrush);
    for (int i = 0; i < s; ++i) {
        const int dist = s - i;
        int alpha = int(100 - 60 * qSqrt(i));
        if (alpha < 0)
            alpha = 1;
        QColor c = d->shadowColor;
        c.setAlpha(alpha);
        painter->setPen(QPen(c, 1));
        painter->drawRect(QRectF(dist - 0.5, dist - 0.5, width() - 2 * dist + 1, height() - 2 * dist + 1));
    }
    painter->restore();
}

void VDialog::drawSystemTitleBar(QPainter* painter)
{
    const QPixmap bg(isActiveWindow() ? QStringLiteral(":/pexa/img/win/win_title_bg_active")
                                      : QStringLiteral(":/pexa/img/win/win_title_bg"));
    painter->drawPixmap(titleRect(), bg);
    const QIcon icon = windowIcon();
    if (!icon.isNull() && d->iconSize.width() > 0 && d->iconSize.height() > 0) {
        const int f = d->frame();
        const QRect r(f + d->iconTextSpace, f + (d->titleBarHeight - d->iconSize.height()) / 2,
                      d->iconSize.width(), d->iconSize.height());
        icon.paint(painter, r, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    }
}

void VDialog::drawSystemTitleText(QPainter* painter, const QString& title)
{
    if (d->titleDirty)
        createTitlePainterPath(title);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(d->titleFontColor, 0.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(d->titleFontColor);
    painter->drawPath(d->titlePath);
    painter->restore();
}

void VDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawWindowBorder(&painter);
    drawSystemTitleBar(&painter);
    drawSystemTitleText(&painter, windowTitle());
}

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
            d->resizing = d->edge != NoEdge;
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
        if (isMaximized()) {
            // Keep the pointer over the same share of the title when the dialog shrinks back.
            const int oldWidth = qMax(1, width());
            doActionMaxTriggered();
            d->pressPoint.setX(d->pressPoint.x() * width() / oldWidth);
            return;
        }
        QPoint topLeft = event->globalPos() - d->pressPoint;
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
    if (!isMaximized() && d->allowResize) {
        if (mouseOnWinBorder(event->pos())) {
            setMouseResizeCursor(event->pos());
        } else if (d->edge != NoEdge) {
            d->edge = NoEdge;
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
    if (event->button() == Qt::LeftButton && titleRect().contains(event->pos()) && d->showMax) {
        doActionMaxTriggered();
        return;
    }
    QDialog::mouseDoubleClickEvent(event);
}

void VDialog::keyPressEvent(QKeyEvent* event)
{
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

bool VDialog::event(QEvent* event)
{
    if (event->type() == QEvent::HoverLeave && !d->resizing && d->edge != NoEdge) {
        d->edge = NoEdge;
        setCursor(Qt::ArrowCursor);
    }
    return QDialog::event(event);
}
