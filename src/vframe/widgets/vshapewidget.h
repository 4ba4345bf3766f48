#pragma once
#include "framework/vframeglobal.h"

#include <QColor>
#include <QObject>
#include <QWidget>
#include <memory>

namespace vsw {
Q_NAMESPACE_EXPORT(VFRAME_EXPORT)

// The side that carries the pointer.
enum CornerDirection { CornerNone = 0, CornerLeft = 1, CornerRight = 2, CornerTop = 3, CornerBottom = 4 };
Q_ENUM_NS(CornerDirection)
// Where the pointer sits along its side.
enum CornerPosition { PosSpacing = 0, PosCenter = 1, PosEnd = 2 };
Q_ENUM_NS(CornerPosition)

} // namespace vsw

class VShapeWidgetPrivate;

// A frameless, always-on-top pop-up shaped as a rectangle with an optional pointer on one side. It
// keeps itself on the screen, flips its pointer when needed and can close itself after a while.
class VFRAME_EXPORT VShapeWidget : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(VShapeWidget)
    Q_PROPERTY(vsw::CornerDirection cornerDirect READ cornerDirect WRITE setCornerDirect)
    Q_PROPERTY(vsw::CornerPosition cornerPos READ cornerPos WRITE setCornerPos)
    Q_PROPERTY(uint cornerHeight READ cornerHeight WRITE setCornerHeight)
    Q_PROPERTY(int cornerSpacing READ cornerSpacing WRITE setCornerSpacing)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)
    Q_PROPERTY(bool autoClose READ autoClose WRITE setAutoClose)
    Q_PROPERTY(uint displayStayTimes READ displayStayTimes WRITE setDisplayStayTimes)
    Q_PROPERTY(QPoint cornerShowPoint READ cornerShowPoint WRITE setCornerShowPoint)
public:
    explicit VShapeWidget(QWidget* parent = nullptr);
    ~VShapeWidget() override;

    vsw::CornerDirection cornerDirect() const;
    void setCornerDirect(vsw::CornerDirection direction);
    vsw::CornerPosition cornerPos() const;
    void setCornerPos(vsw::CornerPosition position);
    uint cornerHeight() const;
    void setCornerHeight(uint height);
    int cornerSpacing() const;
    void setCornerSpacing(int spacing);
    QColor borderColor() const;
    void setBorderColor(const QColor& color);
    bool autoClose() const;
    void setAutoClose(bool on);
    uint displayStayTimes() const;
    void setDisplayStayTimes(uint seconds);
    QPoint cornerShowPoint() const;
    void setCornerShowPoint(const QPoint& point);
    // Where the pointer's tip lies inside the widget after the last show.
    QPoint cornerInternalPoint() const;

    void showWindow();
    void showWindow(const QPoint& tip);
    void showWindow(const QPoint& tip, const QSize& size);

    // The global point of w that a pointer on side d should touch.
    static QPoint getCornerPos(QWidget* w, vsw::CornerDirection d);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void createPolygonWindow();
    // Places the widget; with mayFlip it may move the pointer to the opposite side (true then).
    bool adjustCornerPos(bool mayFlip);
    std::unique_ptr<VShapeWidgetPrivate> const d;
};
