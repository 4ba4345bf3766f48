/*
 * Hosts one business component as the dock's widget, drawing a border of winBorderWidth pixels
 * around it and insetting the contents by the same amount. The pane forwards the dock's floating
 * and feature changes to its VDockTitleBar. Visibility changes and z-order changes become
 * onShowComponent and onHideComponent signals. Resizes are gathered by a timer before the title
 * bar lays out its widgets again. Freeing the component saves its scene first and then hands it to
 * the component manager of the current context.
 */
#include "components/vdockpane.h"

#include "components/icomponent.h"
#include "components/vcommgr.h"
#include "components/vcontext.h"
#include "components/vdocktitlebar.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QTimerEvent>

class VDockPanePrivate
{
public:
    // Guarded pointer: it becomes null by itself if the component is deleted elsewhere, and
    // freeComponent then does nothing.
    QPointer<IComponent> component;
    VDockTitleBar* titleBar = nullptr;
    int borderWidth = 1;
    QColor borderColor = QColor(29, 102, 183);
    QColor borderActiveColor = QColor(12, 145, 226);
    bool isShown = false;
    // Set by setComponent, whatever pointer it got, and cleared by freeComponent.
    bool comLoaded = false;
    // Id of the pending relayout timer; -1 while none runs.
    int relayoutTimer = -1;
};

VDockPane::VDockPane(QWidget* parent) : QDockWidget(parent), d(new VDockPanePrivate)
{
    setupUi();
}

VDockPane::~VDockPane()
{
    if (d->relayoutTimer != -1) {
        killTimer(d->relayoutTimer);
        d->relayoutTimer = -1;
    }
    // The component is saved and returned here, so destroying the pane is enough to release it.
    freeComponent();
}

void VDockPane::setupUi()
{
    // Margins come first, so the content sits inside the default one-pixel border from the start.
    updateContentsMargins();
    d->titleBar = new VDockTitleBar(this);
    setTitleBarWidget(d->titleBar);
    connect(this, &QDockWidget::topLevelChanged, d->titleBar, &VDockTitleBar::doTopLevelChanged);
    connect(this, &QDockWidget::featuresChanged, d->titleBar, &VDockTitleBar::doFeaturesChanged);
    connect(this, &QDockWidget::visibilityChanged, this, &VDockPane::doVisibilityChanged);
    // The buttons start as the dock's present features allow; later changes arrive as signals.
    d->titleBar->doFeaturesChanged(features());
}

void VDockPane::setComponent(IComponent* component)
{
    d->comLoaded = true;
    d->component = component;
    setWidget(component);
}

IComponent* VDockPane::component() const
{
    return d->component;
}

bool VDockPane::comLoaded() const
{
    return d->comLoaded;
}

void VDockPane::freeComponent()
{
    IComponent* component = d->component;
    if (!component)
        return;
    component->saveScene();
    // With no context, as after the framework is unloaded, or no manager, the component is not
    // handed back, but the pane still forgets it.
    VContext* context = vContext();
    if (VComMgr* comMgr = context ? context->comMgr() : nullptr)
        comMgr->freeComponent(component);
    d->component = nullptr;
    d->comLoaded = false;
}

void VDockPane::setDockAreas(int areas)
{
    setAllowedAreas(Qt::DockWidgetAreas(areas));
}

void VDockPane::setDockFeatures(int features)
{
    setFeatures(QDockWidget::DockWidgetFeatures(features));
}

void VDockPane::setShowTitle(bool show)
{
    d->titleBar->setShowTitleBar(show);
}

bool VDockPane::isShowTitle() const
{
    return d->titleBar->showTitleBar();
}

bool VDockPane::isShow() const
{
    return d->isShown;
}

void VDockPane::addTitleBarWidget(QWidget* widget, int alignment, int spacing, bool stretch)
{
    d->titleBar->addTitleBarWidget(widget, alignment, spacing, stretch);
    if (d->titleBar->isVisible())
        d->titleBar->layoutTitleBarWidgets();
}

VDockTitleBar* VDockPane::dockTitleBar() const
{
    return d->titleBar;
}

void VDockPane::setWinBorderWidth(int width)
{
    // Negative and unchanged widths are ignored; zero is accepted and makes paintEvent draw no
    // border.
    if (width == d->borderWidth || width < 0)
        return;
    d->borderWidth = width;
    // The contents shrink by the width on each side: width 3 leaves a 3 pixel frame for the
    // border.
    updateContentsMargins();
    update();
}

int VDockPane::winBorderWidth() const
{
    return d->borderWidth;
}

void VDockPane::setWinBorderColor(const QColor& color)
{
    d->borderColor = color;
    update();
}

QColor VDockPane::winBorderColor() const
{
    return d->borderColor;
}

void VDockPane::setWinBorderActiveColor(const QColor& color)
{
    d->borderActiveColor = color;
    update();
}

QColor VDockPane::winBorderActiveColor() const
{
    return d->borderActiveColor;
}

void VDockPane::setTitleFontColor(const QColor& color)
{
    d->titleBar->setTitleFontColor(color);
}

QColor VDockPane::titleFontColor() const
{
    return d->titleBar->titleFontColor();
}

void VDockPane::updateContentsMargins()
{
    setContentsMargins(d->borderWidth, d->borderWidth, d->borderWidth, d->borderWidth);
}

void VDockPane::initComponentComplete()
{
    emit onInitComponent();
}

void VDockPane::doShowComponent()
{
    emit onShowComponent();
}

void VDockPane::doHideComponent()
{
    emit onHideComponent();
}

void VDockPane::doVisibilityChanged(bool visible)
{
    d->isShown = visible;
    if (visible)
        emit onShowComponent();
    else
        emit onHideComponent();
}

bool VDockPane::event(QEvent* event)
{
    switch (event->type()) {
    // A change in stacking order counts as the component being hidden, without waiting for a
    // visibility signal; isShow turns false.
    case QEvent::ZOrderChange:
        d->isShown = false;
        emit onHideComponent();
        break;
    case QEvent::LayoutRequest:
        d->titleBar->layoutTitleBarWidgets();
        break;
    default:
        break;
    }
    return QDockWidget::event(event);
}

void VDockPane::resizeEvent(QResizeEvent* event)
{
    QDockWidget::resizeEvent(event);
    // Relayout once the resizing settles.
    if (d->relayoutTimer != -1)
        killTimer(d->relayoutTimer);
    d->relayoutTimer = startTimer(100, Qt::CoarseTimer);
}

void VDockPane::timerEvent(QTimerEvent* event)
{
    // Timers other than the relayout one belong to the base class.
    if (event->timerId() != d->relayoutTimer) {
        QDockWidget::timerEvent(event);
        return;
    }
    killTimer(d->relayoutTimer);
    d->relayoutTimer = -1;
    d->titleBar->layoutTitleBarWidgets();
}

void VDockPane::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    const int bw = d->borderWidth;
    if (bw < 1) {
        painter.fillRect(rect(), palette().window());
        return;
    }
    // The pen is centred on the path, so the rectangle is inset by half the width to keep the
    // stroke inside: width 3 insets by 1.5 and covers pixels 0 to 2 on each edge.
    const qreal half = bw / 2.0;
    painter.setPen(QPen(isActiveWindow() ? d->borderActiveColor : d->borderColor, bw));
    painter.setBrush(palette().window());
    painter.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
}
