/*
 * Declares VDialog and its chrome properties: each Q_PROPERTY pairs a getter and a setter, so
 * style sheets can set sizes, colours and behaviour flags, while titleTextRightPos and
 * titleTextMaxRightPos are read-only results of the title layout. The protected virtuals are the
 * drawing, title-outline, layout and system-action steps a subclass can replace; the non-virtual
 * helpers give the title rect, the four border rects, the edge under the pointer and the size
 * limits.
 */
#pragma once
#include "framework/vframeglobal.h"

#include <QColor>
#include <QDialog>
#include <memory>

class QPainter;
class QPainterPath;
class VDialogPrivate;
// VFocusSwitchHelper is a friend below and is handed out by iFSHelper().
template <class T> class VFocusSwitchHelper;

// The base of every dialog: its own border, optional soft shadow, a title bar from the style's
// images with icon and (multi-line) title, and up to three system buttons.
class VFRAME_EXPORT VDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(VDialog)
    Q_PROPERTY(int winShadowWidth READ winShadowWidth WRITE setWinShadowWidth)
    Q_PROPERTY(int winBorderWidth READ winBorderWidth WRITE setWinBorderWidth)
    Q_PROPERTY(int winTitleBarHeight READ winTitleBarHeight WRITE setWinTitleBarHeight)
    Q_PROPERTY(int winTitleBarButtonHeight READ winTitleBarButtonHeight WRITE setWinTitleBarButtonHeight)
    Q_PROPERTY(int winTitleBarButtonWidth READ winTitleBarButtonWidth WRITE setWinTitleBarButtonWidth)
    Q_PROPERTY(QColor winTitleFontColor READ winTitleFontColor WRITE setWinTitleFontColor)
    Q_PROPERTY(QColor winBorderColor READ winBorderColor WRITE setWinBorderColor)
    Q_PROPERTY(QColor winBorderActiveColor READ winBorderActiveColor WRITE setWinBorderActiveColor)
    Q_PROPERTY(QColor winShadowColor READ winShadowColor WRITE setWinShadowColor)
    Q_PROPERTY(QSize winIconSize READ winIconSize WRITE setWinIconSize)
    Q_PROPERTY(int winIconTextSpace READ winIconTextSpace WRITE setWinIconTextSpace)
    Q_PROPERTY(bool allowResize READ allowResize WRITE setAllowResize)
    Q_PROPERTY(bool forbidTopBorderOutScreen READ forbidTopBorderOutScreen WRITE setForbidTopBorderOutScreen)
    Q_PROPERTY(bool forbidEscapeKeyClose READ forbidEscapeKeyClose WRITE setForbidEscapeKeyClose)
    Q_PROPERTY(bool showMinimumButton READ showMinimumButton WRITE setShowMinimumButton)
    Q_PROPERTY(bool showMaximumButton READ showMaximumButton WRITE setShowMaximumButton)
    Q_PROPERTY(bool showCloseButton READ showCloseButton WRITE setShowCloseButton)
    Q_PROPERTY(int titleTextRightPos READ titleTextRightPos)
    Q_PROPERTY(int titleTextMaxRightPos READ titleTextMaxRightPos)
public:
    // Negative widths keep the defaults (no shadow, border 2).
    explicit VDialog(QWidget* parent = nullptr, int shadowWidth = 0, int borderWidth = 2);
    ~VDialog() override;

    // Created once in the constructor, so it is not null afterwards.
    VFocusSwitchHelper<VDialog>* iFSHelper() const;
    // A null widget is ignored; a stretching widget does not count toward the minimum width.
    void addTitleBarWidget(QWidget* widget, int alignment = Qt::AlignRight | Qt::AlignVCenter,
                           int spacing = 0, bool stretch = false);

    int winShadowWidth() const;
    // A positive width also turns on a translucent background for the shadow.
    void setWinShadowWidth(int width);
    int winBorderWidth() const;
    void setWinBorderWidth(int width);
    int winTitleBarHeight() const;
    // May also resize the system buttons when the chrome changes their height along with the bar.
    void setWinTitleBarHeight(int height);
    int winTitleBarButtonHeight() const;
    void setWinTitleBarButtonHeight(int height);
    int winTitleBarButtonWidth() const;
    void setWinTitleBarButtonWidth(int width);
    QColor winTitleFontColor() const;
    // Repaints at once; the border and shadow colour setters do not.
    void setWinTitleFontColor(const QColor& color);
    QColor winBorderColor() const;
    void setWinBorderColor(const QColor& color);
    QColor winBorderActiveColor() const;
    void setWinBorderActiveColor(const QColor& color);
    QColor winShadowColor() const;
    void setWinShadowColor(const QColor& color);
    QSize winIconSize() const;
    void setWinIconSize(const QSize& size);
    int winIconTextSpace() const;
    void setWinIconTextSpace(int space);
    bool allowResize() const;
    // Also turns on hover events, so the resize cursor can be reset when the pointer leaves.
    void setAllowResize(bool on);
    bool forbidTopBorderOutScreen() const;
    // Keeps a title drag from taking the top edge's global y below 0.
    void setForbidTopBorderOutScreen(bool on);
    bool forbidEscapeKeyClose() const;
    // A bare Escape is swallowed and does not close the dialog.
    void setForbidEscapeKeyClose(bool on);
    bool showMinimumButton() const;
    void setShowMinimumButton(bool on);
    bool showMaximumButton() const;
    void setShowMaximumButton(bool on);
    bool showCloseButton() const;
    void setShowCloseButton(bool on);
    // Both positions are 0 until the title has been laid out.
    int titleTextRightPos() const;
    int titleTextMaxRightPos() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    // Reloads the system-button icons; connected to the style manager's style-change signal.
    void doSystemStyleChanged();

protected:
    virtual void drawWindowBorder(QPainter* painter);
    virtual void drawSystemTitleText(QPainter* painter, const QString& title);
    virtual void drawSystemTitleBar(QPainter* painter);
    // Builds the outline and the text's right edge; each call queues a title-widget layout.
    virtual void createTitlePainterPath(const QString& title);
    // Collapses calls within a fixed delay into one layoutTitleBarWidgets().
    virtual void delayLayoutTitleBarWidgets();
    virtual void doActionCloseTriggered();
    // Toggles between maximized and normal; also used by a title double-click and by dragging a
    // maximized dialog.
    virtual void doActionMaxTriggered();
    virtual void doActionMinTriggered();
    virtual void layoutTitleBarWidgets();

    QRect titleRect() const;
    QRect leftBorder() const;
    QRect rightBorder() const;
    QRect topBorder() const;
    QRect bottomBorder() const;
    bool mouseOnWinBorder(const QPoint& pos) const;
    bool mouseOnWinTitle(const QPoint& pos) const;
    void setMouseResizeCursor(const QPoint& pos);
    void changeSize(QMouseEvent* event);
    QSize calcMinSize() const;
    // Either pointer may be null; margin gets the frame, minWidth the title row's width.
    void sizeParameters(int* margin, int* minWidth) const;
    void updateContentsMargins();
    void adjustSysButtonSize();
    // Marks the cached title outline for rebuilding on the next paint.
    void setTitleDirty();

    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    template <class T> friend class VFocusSwitchHelper;
    std::unique_ptr<VDialogPrivate> const d;
};
