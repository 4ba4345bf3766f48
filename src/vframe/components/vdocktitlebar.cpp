/*
 * Draws a dock's title bar: a background image or border colour, an optional icon, the dock's
 * window title, and a row of entries placed by vtitlebar::layout, among them the close, float and
 * dock buttons. Each button shows one action. The actions' visibility records what the dock's
 * features allow, while the buttons also follow whether the dock floats, so at most one of float
 * and dock appears. Entries start after the bold title text, and the layout's answer is the right
 * limit of the painted title. Size hints depend on the bar height and are empty while the bar is
 * hidden.
 */
#include "components/vdocktitlebar.h"

#include "style/vstylemgr.h"

#include "components/vdockpane.h"
#include "widgets/vtitlebarlayout.h"

#include <QAction>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QToolButton>
#include <QVector>

class VDockTitleBarPrivate
{
public:
    bool showTitleBar = true;
    // Also the button height; setTitleBarHeight keeps it at least 16.
    int titleBarHeight = 20;
    // Where the entries may begin: past the icon and the bold title.
    int leftBeginPos = 0;
    // Right limit for the title text, as answered by the last layout.
    int titleTextRightPos = 0;
    QColor titleFontColor = QColor(255, 255, 255);
    QIcon titleIcon;
    // In the order added, each with its alignment, spacing and stretch.
    QVector<VTitleBarEntry> entries;
    QAction* closeAction = nullptr;
    QAction* floatAction = nullptr;
    QAction* dockAction = nullptr;
    QToolButton* closeButton = nullptr;
    QToolButton* dockButton = nullptr;
    QToolButton* floatButton = nullptr;
};

VDockTitleBar::VDockTitleBar(QWidget* parent) : QWidget(parent), d(new VDockTitleBarPrivate)
{
    setObjectName(QStringLiteral("dock-title"));
    setFixedHeight(d->titleBarHeight);

    // Texts for close, float and dock; the buttons show them through their default actions.
    d->closeAction = new QAction(QStringLiteral("关闭"), this);
    d->floatAction = new QAction(QStringLiteral("浮动"), this);
    d->dockAction = new QAction(QStringLiteral("嵌入"), this);
    connect(d->closeAction, &QAction::triggered, this, &VDockTitleBar::doCloseActionClicked);
    connect(d->floatAction, &QAction::triggered, this, &VDockTitleBar::doFloatActionClicked);
    connect(d->dockAction, &QAction::triggered, this, &VDockTitleBar::doDockActionClicked);

    // Only close starts visible; float and dock get their state when the pane's setup passes the
    // dock's features to doFeaturesChanged.
    d->closeButton = addButton(QStringLiteral("win-close"), d->closeAction, true);
    d->dockButton = addButton(QStringLiteral("win-dock"), d->dockAction, false);
    d->floatButton = addButton(QStringLiteral("win-float"), d->floatAction, false);
    // Icons are set now and again on each system style change, provided a style manager exists.
    doSysStyleUpdate();
    if (VStyleMgr* styles = VStyleMgr::instance())
        connect(styles, &VStyleMgr::onSystemStyleChanged, this, &VDockTitleBar::doSysStyleUpdate);
}

VDockTitleBar::~VDockTitleBar() = default;

QToolButton* VDockTitleBar::addButton(const QString& objectName, QAction* action, bool visible)
{
    auto* button = new QToolButton(this);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setMouseTracking(true);
    button->setDefaultAction(action);
    // Buttons are eight pixels wider than high: 28 by 20 at the default height.
    const QSize size(d->titleBarHeight + 8, d->titleBarHeight);
    button->resize(size);
    button->setIconSize(size);
    button->setVisible(visible);
    // The button already has this bar as parent, so it is not reparented, and the bar is not
    // visible yet, so no layout runs.
    addTitleBarWidget(button, int(Qt::AlignRight | Qt::AlignVCenter), 0, false);
    return button;
}

QDockWidget* VDockTitleBar::dock() const
{
    // Null when the bar is not inside a dock widget; every caller checks for that.
    return qobject_cast<QDockWidget*>(parentWidget());
}

void VDockTitleBar::setShowTitleBar(bool show)
{
    d->showTitleBar = show;
    setVisible(show);
    // Makes the dock ask for the size hint again, which is empty while the bar is hidden.
    updateGeometry();
}

bool VDockTitleBar::showTitleBar() const
{
    return d->showTitleBar;
}

void VDockTitleBar::setTitleBarHeight(int height)
{
    // Heights below 16 become 16: asking for 10 gives a 16 pixel bar with 24 by 16 buttons.
    d->titleBarHeight = qMax(16, height);
    setFixedHeight(d->titleBarHeight);
    const QSize size(d->titleBarHeight + 8, d->titleBarHeight);
    for (QToolButton* button : {d->closeButton, d->dockButton, d->floatButton}) {
        button->resize(size);
        button->setIconSize(size);
    }
    updateGeometry();
    layoutTitleBarWidgets();
}

int VDockTitleBar::titleBarHeight() const
{
    return d->titleBarHeight;
}

void VDockTitleBar::setTitleFontColor(const QColor& color)
{
    d->titleFontColor = color;
    update();
}

QColor VDockTitleBar::titleFontColor() const
{
    return d->titleFontColor;
}

void VDockTitleBar::setTitleIcon(const QIcon& icon)
{
    d->titleIcon = icon;
    // The icon moves where the entries may begin, so the layout runs again.
    layoutTitleBarWidgets();
    update();
}

QIcon VDockTitleBar::titleIcon() const
{
    return d->titleIcon;
}

void VDockTitleBar::addTitleBarWidget(QWidget* widget, int alignment, int spacing, bool stretch)
{
    if (!widget)
        return;
    if (widget->parentWidget() != this) {
        // Reparenting hides a widget; one its owner did not hide on purpose shows in the bar.
        const bool hiddenOnPurpose =
            widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
        widget->setParent(this);
        if (!hiddenOnPurpose)
            widget->show();
    }
    d->entries.append({widget, alignment, spacing, stretch});
    // While hidden, the layout waits for a later resize or layout request.
    if (isVisible())
        layoutTitleBarWidgets();
}

void VDockTitleBar::layoutTitleBarWidgets()
{
    QFont bold = font();
    // Weight 75 is bold, so the reserved space matches a bold title.
    bold.setWeight(75);
    const QDockWidget* parentDock = dock();
    const QString title = parentDock ? parentDock->windowTitle() : QString();
    const int h = d->titleBarHeight;
    // Without an icon this is 6 + title width + 6; with one, h + 12 + title width + 6. At h 20 and
    // a 60 pixel title that gives 72 or 98.
    d->leftBeginPos = (d->titleIcon.isNull() ? 6 : h + 12) + QFontMetrics(bold).horizontalAdvance(title) + 6;

    int left = d->leftBeginPos;
    int right = width();
    // Entries fill the band from left to the bar's width over the full height.
    d->titleTextRightPos = vtitlebar::layout(d->entries, this, left, right, 0, h);
    update();
}

QAction* VDockTitleBar::closeAction() const
{
    return d->closeAction;
}

QAction* VDockTitleBar::floatAction() const
{
    return d->floatAction;
}

QAction* VDockTitleBar::dockAction() const
{
    return d->dockAction;
}

QSize VDockTitleBar::sizeHint() const
{
    return minimumSizeHint();
}

QSize VDockTitleBar::minimumSizeHint() const
{
    if (!d->showTitleBar)
        return QSize(0, 0);
    // At the default height this is 112 by 20, turned to 20 by 112 when the dock draws its title
    // bar vertically.
    const QSize size(4 * d->titleBarHeight + 32, d->titleBarHeight);
    const QDockWidget* parentDock = dock();
    if (parentDock && parentDock->features().testFlag(QDockWidget::DockWidgetVerticalTitleBar))
        return size.transposed();
    return size;
}

void VDockTitleBar::doTopLevelChanged(bool floating)
{
    // The actions' visibility holds the floatable feature; when it is set, floating shows the dock
    // button and hides the float button, and docking does the reverse.
    if (d->dockAction->isVisible())
        d->dockButton->setVisible(floating);
    if (d->floatAction->isVisible())
        d->floatButton->setVisible(!floating);
    layoutTitleBarWidgets();
}

void VDockTitleBar::doFeaturesChanged(QDockWidget::DockWidgetFeatures features)
{
    const bool closable = features.testFlag(QDockWidget::DockWidgetClosable);
    const bool floatable = features.testFlag(QDockWidget::DockWidgetFloatable);
    const QDockWidget* parentDock = dock();
    const bool floating = parentDock && parentDock->isFloating();
    // Close follows the closable feature directly, whatever the dock's state.
    d->closeAction->setVisible(closable);
    d->closeButton->setVisible(closable);
    d->floatAction->setVisible(floatable);
    d->dockAction->setVisible(floatable);
    // Of the two, only the one that applies to the dock's present state is offered.
    d->floatButton->setVisible(floatable && !floating);
    d->dockButton->setVisible(floatable && floating);
    layoutTitleBarWidgets();
}

void VDockTitleBar::doSysStyleUpdate()
{
    // On every style change the three actions take their icons from these resource paths again,
    // and the buttons show them through their default actions.
    d->floatAction->setIcon(QIcon(QStringLiteral(":/pexa/img/dock/dpock_float")));
    d->dockAction->setIcon(QIcon(QStringLiteral(":/pexa/img/dock/dock_docked")));
    d->closeAction->setIcon(QIcon(QStringLiteral(":/pexa/img/dock/dock_close")));
    update();
}

void VDockTitleBar::doCloseActionClicked()
{
    // Closing hides the dock, which reaches VDockPane as a visibility change and so as
    // onHideComponent.
    if (QDockWidget* parentDock = dock())
        parentDock->close();
}

void VDockTitleBar::doFloatActionClicked()
{
    if (QDockWidget* parentDock = dock())
        parentDock->setFloating(true);
}

void VDockTitleBar::doDockActionClicked()
{
    if (QDockWidget* parentDock = dock())
        parentDock->setFloating(false);
}

void VDockTitleBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Unlike the pane's timed relayout, the bar lays out on each of its own resizes.
    layoutTitleBarWidgets();
}

void VDockTitleBar::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    const QDockWidget* parentDock = dock();
    const auto* pane = qobject_cast<const VDockPane*>(parentDock);
    const bool active = parentDock && parentDock->isActiveWindow();
    const int h = d->titleBarHeight;
    QPainter painter(this);

    const QPixmap background(active ? QStringLiteral(":/pexa/img/dock/dock_title_bg_active")
                                    : QStringLiteral(":/pexa/img/dock/dock_title_bg"));
    // If the image does not load, a pane's border colour fills the bar; inside another kind of
    // dock nothing is painted behind the title.
    if (!background.isNull()) {
        painter.drawPixmap(rect(), background);
    } else if (pane) {
        // Without a style's images the bar takes the pane's border colours.
        painter.fillRect(rect(), active ? pane->winBorderActiveColor() : pane->winBorderColor());
    }

    int textLeft = 6;
    if (!d->titleIcon.isNull()) {
        // A 16 pixel icon centred vertically: at height 20 it spans rows 2 to 17, and the text
        // then starts at 28.
        d->titleIcon.paint(&painter, QRect(6, (h - 16) / 2, 16, 16), Qt::AlignCenter, QIcon::Normal,
                           QIcon::Off);
        textLeft = 28;
    }
    if (parentDock) {
        painter.setPen(d->titleFontColor);
        // The title runs from textLeft to the layout's right limit; the width is clamped at 0, so
        // when entries reach textLeft no title shows.
        painter.drawText(QRect(textLeft, 0, qMax(0, d->titleTextRightPos - textLeft), h),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, parentDock->windowTitle());
    }
    // The pane's border is drawn around the bar too, inset by half its width like the pane's own,
    // so both frames line up.
    if (pane && pane->winBorderWidth() > 0) {
        const int bw = pane->winBorderWidth();
        painter.setPen(QPen(active ? pane->winBorderActiveColor() : pane->winBorderColor(), bw));
        painter.setBrush(Qt::NoBrush);
        const qreal half = bw / 2.0;
        painter.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
    }
}
