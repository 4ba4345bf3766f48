/*
 * Sizes, places and paints the frame a window or dialog draws for itself around owner. The frame
 * is the shadow band and then the border, and frame() is their combined width; titleRect and
 * contentsMargins both start inside it, with the contents below the title bar. The setters keep
 * each size in range and keep the system buttons no taller than the title bar, resizing the
 * buttons when their size changes. The system buttons and any added widgets collect in
 * titleWidgets in the order they are added, and layoutTitleWidgets lays that list out. drawBorder
 * fills its whole box with the window brush, so it has to be painted before drawTitleBar.
 */
#include "widgets/vframechrome.h"

#include <QAction>
#include <QPainter>
#include <QToolButton>
#include <QWidget>
#include <QtMath>

VFrameChrome::VFrameChrome(QWidget* frameOwner, int titleHeight, int buttonW, int buttonH)
    : owner(frameOwner), titleBarHeight(titleHeight), buttonWidth(buttonW), buttonHeight(buttonH)
{
}

QRect VFrameChrome::titleRect() const
{
    // With no shadow, the default border of 2, a 400-pixel-wide owner and a 30-pixel title bar,
    // this gives QRect(2, 2, 396, 30).
    const int f = frame();
    return QRect(f, f, owner->width() - 2 * f, titleBarHeight);
}

QMargins VFrameChrome::contentsMargins() const
{
    // With the same numbers the margins are 2 on the left, right and bottom and 32 on top, so the
    // contents start right under the title bar.
    const int f = frame();
    return QMargins(f, titleBarHeight + f, f, f);
}

bool VFrameChrome::setShadowWidth(int width)
{
    if (width == shadowWidth || width < 0)
        return false;
    shadowWidth = width;
    return true;
}

bool VFrameChrome::setBorderWidth(int width)
{
    if (width == borderWidth || width < 0)
        return false;
    borderWidth = width;
    return true;
}

bool VFrameChrome::setTitleBarHeight(int height)
{
    // 17 is the lowest height accepted.
    if (height == titleBarHeight || height <= 16)
        return false;
    titleBarHeight = height;
    // Lowering the title bar from 30 to 20 with 24-pixel buttons brings the buttons down to 20 as
    // well; raising it leaves them as they are.
    if (buttonHeight > height) {
        buttonHeight = height;
        resizeButtons();
    }
    return true;
}

bool VFrameChrome::setButtonHeight(int height)
{
    if (height == buttonHeight || height <= 16)
        return false;
    // The request is clamped to the title bar: asking for 40 under a 30-pixel title bar stores 30
    // and still answers true.
    buttonHeight = qMin(height, titleBarHeight);
    resizeButtons();
    return true;
}

bool VFrameChrome::setButtonWidth(int width)
{
    if (width == buttonWidth || width <= 16)
        return false;
    buttonWidth = width;
    resizeButtons();
    return true;
}

void VFrameChrome::createButtons(QAction* close, QAction* max, QAction* min, int closeExtraWidth)
{
    // Each button is parented to owner, which then deletes it with itself. It takes no focus, so
    // clicking it leaves keyboard focus in the contents, and its icon is as large as the button.
    auto make = [this](const char* name, QAction* action, int extraWidth) {
        auto* button = new QToolButton(owner);
        button->setObjectName(QLatin1String(name));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setDefaultAction(action);
        button->setFixedSize(buttonWidth + extraWidth, buttonHeight);
        button->setIconSize(button->size());
        titleWidgets.append({button, Qt::AlignRight | Qt::AlignVCenter, 0, false});
        return button;
    };
    // Appended close first, then maximise, then minimise, all right-aligned and ahead of any title
    // widget added later.
    closeBtn = make("win-close", close, closeExtraWidth);
    maxBtn = make("win-max", max, 0);
    minBtn = make("win-min", min, 0);
}

void VFrameChrome::resizeButtons()
{
    // A button not made yet is skipped, so this may run before createButtons.
    for (QToolButton* b : {closeBtn, maxBtn, minBtn}) {
        if (!b)
            continue;
        b->setFixedSize(buttonWidth, buttonHeight);
        b->setIconSize(QSize(buttonWidth, buttonHeight));
    }
}

void VFrameChrome::addTitleWidget(QWidget* widget, int alignment, int spacing, bool stretch)
{
    if (!widget)
        return;
    // Title widgets become children of owner, the widget that vtitlebar::layout is given.
    if (widget->parentWidget() != owner)
        widget->setParent(owner);
    // Re-parenting hides a widget; a title widget shows unless its owner hid it on purpose.
    if (!widget->isHidden() || !widget->testAttribute(Qt::WA_WState_ExplicitShowHide))
        widget->show();
    // A widget never sized has the toolkit's default size, far too big for a title bar.
    if (!widget->testAttribute(Qt::WA_Resized))
        widget->adjustSize();
    // The entry keeps the alignment, spacing and stretch for vtitlebar::layout; adding the same
    // widget twice makes two entries.
    titleWidgets.append({widget, alignment, spacing, stretch});
}

int VFrameChrome::layoutTitleWidgets(int left, int* leftEnd) const
{
    const int f = frame();
    // The right bound is the inside of the right border, owner's width minus the frame; the frame
    // and titleBarHeight match the top and height of titleRect().
    return vtitlebar::layout(titleWidgets, owner, left, owner->width() - f, f, titleBarHeight, leftEnd);
}

void VFrameChrome::drawBorder(QPainter* painter, bool active) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const int b = borderWidth;
    // The pen straddles the path: a path half a border inside covers exactly the outer b pixels.
    const qreal inset = shadowWidth + b / 2.0;
    // With no shadow and a 2-pixel border, inset is 1, and a 2-pixel pen along that box paints
    // pixels 0 and 1 on every side.
    const QRectF box(inset, inset, owner->width() - 2 * inset, owner->height() - 2 * inset);
    painter->setBrush(owner->palette().brush(QPalette::Window));
    // A border of 0 draws only the fill, because a pen of width 0 would still draw a one-pixel
    // cosmetic line.
    if (b < 1) {
        painter->setPen(Qt::NoPen);
    } else {
        QPen pen(active ? borderActiveColor : borderColor, b);
        // Miter joins keep the outer corners square instead of cut off.
        pen.setJoinStyle(Qt::MiterJoin);
        painter->setPen(pen);
    }
    painter->drawRect(box);
    painter->restore();
}

void VFrameChrome::drawShadow(QPainter* painter) const
{
    const int s = shadowWidth;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    const int w = owner->width();
    const int h = owner->height();
    // One 1-pixel ring is drawn per shadow pixel; i = 0 is the ring next to the border, at dist =
    // s from the owner's edges. The alpha follows 100 - 60·√i: 100, 40, 15, and then below 0 from
    // i = 3, where it is held at 1.
    for (int i = 0; i < s; ++i) {
        const int dist = s - i;
        int alpha = int(100 - 60 * qSqrt(i));
        if (alpha < 0)
            alpha = 1;
        QColor c = shadowColor;
        c.setAlpha(alpha);
        painter->setPen(QPen(c, 1));
        // The half-pixel offset centres the 1-pixel pen on pixel column dist, so under
        // antialiasing each ring covers one whole pixel.
        painter->drawRect(QRectF(dist - 0.5, dist - 0.5, w - 2 * dist + 1, h - 2 * dist + 1));
    }
    painter->restore();
}

void VFrameChrome::drawTitleBar(QPainter* painter, bool active, const QRect& iconRect) const
{
    const QPixmap bg(active ? QStringLiteral(":/pexa/img/win/win_title_bg_active")
                            : QStringLiteral(":/pexa/img/win/win_title_bg"));
    // The pixmap is scaled to fill titleRect.
    painter->drawPixmap(titleRect(), bg);
    const QIcon icon = owner->windowIcon();
    if (!icon.isNull() && iconRect.width() > 0 && iconRect.height() > 0)
        icon.paint(painter, iconRect, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
}
