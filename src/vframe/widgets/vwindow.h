/*
 * Declares a top-level widget that paints its own border and title bar, moves and resizes itself,
 * and hosts one widget plus optional title-bar widgets. Sizes and colours are Qt properties, so
 * code and style sheets can set them; winTitleShowPixel has no setter and can only be read.
 * getOperation turns a pointer position into an Operation, and getRegion gives a region for an
 * Operation. setNewGeometry takes a rectangle by pointer and an adsorb flag, which matches
 * onGetAdsorbedGeometry: a receiver of that signal may rewrite the rectangle in place. All state
 * sits in VWindowPrivate behind the constant pointer d.
 */
#pragma once
#include "framework/vframeglobal.h"

#include <QColor>
#include <QIcon>
#include <QWidget>
#include <memory>

class QAction;
class QMenu;
class QPainter;
class VWindowPrivate;

// A window that draws its own frame: border, title bar, icon, title and the three system buttons.
// It hit-tests, moves, resizes, maximises and minimises itself and hosts one widget.
class VFRAME_EXPORT VWindow : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(VWindow)
    Q_PROPERTY(int winBorderWidth READ winBorderWidth WRITE setWinBorderWidth)
    Q_PROPERTY(int winTitleBarHeight READ winTitleBarHeight WRITE setWinTitleBarHeight)
    Q_PROPERTY(int winTitleButtonHeight READ winTitleButtonHeight WRITE setWinTitleButtonHeight)
    Q_PROPERTY(int winTitleButtonWidth READ winTitleButtonWidth WRITE setWinTitleButtonWidth)
    Q_PROPERTY(int winTitleShowWidth READ winTitleShowWidth WRITE setWinTitleShowWidth)
    Q_PROPERTY(int winTitleShowPixel READ winTitleShowPixel)
    Q_PROPERTY(QColor winTitleFontColor READ winTitleFontColor WRITE setWinTitleFontColor)
    Q_PROPERTY(QColor winBorderColor READ winBorderColor WRITE setWinBorderColor)
    Q_PROPERTY(QColor winBorderActiveColor READ winBorderActiveColor WRITE setWinBorderActiveColor)
    Q_PROPERTY(QSize winIconSize READ winIconSize WRITE setWinIconSize)
    Q_PROPERTY(bool allowAutoAdsorb READ allowAutoAdsorb WRITE setAllowAutoAdsorb)
public:
    // What a press at a point would start, as getOperation reports it: nothing, a move, or a
    // resize from one of four edges or four corners; isMoveOperation and isResizeOperation test a
    // stored value of this kind.
    enum Operation {
        None = 0,
        Move = 1,
        TopResize = 2,
        BottomResize = 3,
        LeftResize = 4,
        RightResize = 5,
        TopLeftResize = 6,
        TopRightResize = 7,
        BottomLeftResize = 8,
        BottomRightResize = 9,
    };
    // Q_ENUM registers the names with the meta-object, so values print and convert by name.
    Q_ENUM(Operation)
    enum WindowStateAction { RestoreAction = 0, MinimizeAction = 1, MaximizeAction = 2, CloseAction = 3 };
    // Chooses the side of the title bar on which addTitleWidget places a widget.
    enum TitleWidgetLayoutDirection { TitleWidgetLeft = 0, TitleWidgetRight = 1 };

    explicit VWindow(QWidget* parent = nullptr);
    ~VWindow() override;

    void setWidget(QWidget* widget);
    QWidget* widget() const;
    void addTitleWidget(QWidget* widget, TitleWidgetLayoutDirection direction = TitleWidgetLeft,
                        int spacing = 0);
    // QWidget::setWindowFlags is not virtual, so this hides it rather than overriding it: a call
    // made through a QWidget pointer or reference reaches the base version.
    void setWindowFlags(Qt::WindowFlags flags);

    int winBorderWidth() const;
    void setWinBorderWidth(int width);
    int winTitleBarHeight() const;
    void setWinTitleBarHeight(int height);
    int winTitleButtonHeight() const;
    void setWinTitleButtonHeight(int height);
    int winTitleButtonWidth() const;
    void setWinTitleButtonWidth(int width);
    int winTitleShowWidth() const;
    // Takes a width in characters, while the read-only winTitleShowPixel reports a width in
    // pixels.
    void setWinTitleShowWidth(int chars);
    int winTitleShowPixel() const;
    QColor winTitleFontColor() const;
    void setWinTitleFontColor(const QColor& color);
    QColor winBorderColor() const;
    void setWinBorderColor(const QColor& color);
    QColor winBorderActiveColor() const;
    void setWinBorderActiveColor(const QColor& color);
    QSize winIconSize() const;
    void setWinIconSize(const QSize& size);
    bool allowAutoAdsorb() const;
    void setAllowAutoAdsorb(bool on);
    void setWinIcon(const QIcon& icon);

    // The actions behind the three system buttons; callers may connect to them or change their
    // state.
    QAction* winMinAction() const;
    QAction* winMaxAction() const;
    QAction* winCloseAction() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Extents of the title bar taken by title widgets after the last layout.
    int leftWidgetWidths() const;
    int rightWidgetWidths() const;

signals:
    // Carries both the previous and the new state, so a receiver can tell a maximise from a
    // restore without keeping its own copy.
    void onWindowStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState);
    void onWindowShow();
    void onWindowClose();
    void onWindowActivate();
    void onWindowDeactivate();
    // A receiver may snap the rectangle a drag is about to apply.
    void onGetAdsorbedGeometry(QRect* newGeometry);

public slots:
    void doSystemStyleChanged();

protected:
    // Virtual steps that a subclass may replace to change how title-bar widgets are placed and how
    // the title bar, its text and the border are painted.
    virtual void layoutTitleBarWidgets();
    virtual void drawSystemTitleBar(QPainter* painter);
    virtual void drawSystemTitleText(QPainter* painter, const QString& title);
    virtual void drawWindowBorder(QPainter* painter);

    void setActionEnabled(WindowStateAction action, bool enabled);
    void setActionVisible(WindowStateAction action, bool visible);
    QRect titleRect() const;
    Operation getOperation(const QPoint& pos) const;
    QRegion getRegion(Operation operation) const;
    bool isMoveOperation() const;
    bool isResizeOperation() const;
    // Both results come back through the out-pointers.
    void sizeParameters(int* margin, int* minWidth) const;
    void setNewGeometry(QRect* geometry, bool adsorb);

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private slots:
    void doAppProcessFocusChanged(QWidget* old, QWidget* now);

private:
    friend class VWindowPrivate;
    // The const pointer is set once in the constructor and never reseated. VWindowPrivate is only
    // forward-declared here, so the destructor is declared out of line and unique_ptr deletes a
    // complete type.
    std::unique_ptr<VWindowPrivate> const d;
};
