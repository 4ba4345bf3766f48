#pragma once
// The frame the system draws itself, one implementation for windows and dialogs: its sizes with
// their setter rules, its system buttons and title-bar widgets, and the drawing of its border,
// shadow and title bar (its edges are vframeedges). Internal, not installed.
#include "widgets/vtitlebarlayout.h"

#include <QColor>
#include <QMargins>
#include <QRect>
#include <QVector>

class QAction;
class QPainter;
class QToolButton;
class QWidget;

class VFrameChrome
{
public:
    VFrameChrome(QWidget* owner, int titleBarHeight, int buttonWidth, int buttonHeight);

    QWidget* const owner;
    int shadowWidth = 0;
    int borderWidth = 2;
    int titleBarHeight;
    int buttonWidth;
    int buttonHeight;
    QColor titleFontColor{255, 255, 255};
    QColor borderColor{29, 102, 183};
    QColor borderActiveColor{12, 145, 226};
    QColor shadowColor{0, 0, 0};
    QSize iconSize{16, 16};
    QVector<VTitleBarEntry> titleWidgets;
    QToolButton* closeBtn = nullptr;
    QToolButton* maxBtn = nullptr;
    QToolButton* minBtn = nullptr;

    // Shadow and border together: what lies outside the title bar and the contents.
    int frame() const { return shadowWidth + borderWidth; }
    QRect titleRect() const;
    QMargins contentsMargins() const;

    // Setter rules; each answers whether the value changed. Widths below 0 and heights or button
    // widths of 16 or less are refused; a title bar lower than the buttons lowers them, and the
    // buttons are never taller than the title bar.
    bool setShadowWidth(int width);
    bool setBorderWidth(int width);
    bool setTitleBarHeight(int height);
    bool setButtonHeight(int height);
    bool setButtonWidth(int width);

    // The close, maximise and minimise buttons, in that order on the right of the title bar (close
    // rightmost), each showing its action. The close button may start wider.
    void createButtons(QAction* close, QAction* max, QAction* min, int closeExtraWidth = 0);
    void resizeButtons();
    // Adopts widget into the title bar; null is ignored.
    void addTitleWidget(QWidget* widget, int alignment, int spacing, bool stretch);
    // Lays the title-bar widgets out from left to the right border; answers the right end of the
    // free space, leftEnd receives its left end.
    int layoutTitleWidgets(int left, int* leftEnd = nullptr) const;

    // The border inside the shadow, filled with the owner's window brush.
    void drawBorder(QPainter* painter, bool active) const;
    // Rings fading outward, darkest next to the border.
    void drawShadow(QPainter* painter) const;
    // The style's title-bar image over titleRect(), and the window icon in iconRect when it has a size.
    void drawTitleBar(QPainter* painter, bool active, const QRect& iconRect) const;
};
