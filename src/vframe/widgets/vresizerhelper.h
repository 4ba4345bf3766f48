/*
 * Declares a helper that attaches to any widget as its event filter. The action flags choose
 * whether moving, resizing or both respond. VMousePosition names the zone under the pointer: a
 * corner, a side, Center inside away from the edges, or None outside or with no widget. The
 * setters tune clamping, the frame added around content and moving, and they take effect on the
 * next mouse move.
 */
#pragma once
#include "framework/vframeglobal.h"

#include <QObject>
#include <QPoint>
#include <memory>

class QWidget;
class VResizerHelperPrivate;

// Makes any widget movable and resizable by dragging its edges, without a title bar.
class VFRAME_TESTS_EXPORT VResizerHelper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VResizerHelper)
public:
    enum VSizeAction { Move = 1, Resize = 2 };
    Q_DECLARE_FLAGS(VSizeActions, VSizeAction)
    enum VMousePosition {
        None = 0,
        TopLeft = 1,
        BottomRight = 2,
        BottomLeft = 3,
        TopRight = 4,
        Top = 5,
        Bottom = 6,
        Left = 7,
        Right = 8,
        Center = 9,
    };

    // A null content widget means the widget itself.
    VResizerHelper(QWidget* widget, QWidget* content, int borderWidth);
    ~VResizerHelper() override;

    void setActive(bool active);
    void setActive(VSizeActions actions, bool active);
    bool isActive() const;
    bool isActive(VSizeAction action) const;
    void setMovingEnabled(bool enabled);
    bool isMovingEnabled() const;
    void setSizeProtection(bool on);
    void setFrameWidth(int width);
    void setExtraHeight(int height);
    bool isButtonDown() const;
    VMousePosition mousePosition(const QPoint& pos) const;

signals:
    // Sent on each left press inside the widget, before the drag starts.
    void activate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<VResizerHelperPrivate> const d;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(VResizerHelper::VSizeActions)
