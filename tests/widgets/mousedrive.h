#pragma once
// Mouse gestures with explicit button state, in the coordinates of the widget's parent (or of the
// screen for a window), re-mapped at every step because the widget moves under the pointer.
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace mouse {

inline void send(QWidget* w, QEvent::Type type, const QPoint& local, Qt::MouseButton button,
                 Qt::MouseButtons buttons)
{
    QMouseEvent e(type, local, w->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

inline QPoint toLocal(QWidget* w, const QPoint& outer)
{
    return w->isWindow() ? w->mapFromGlobal(outer) : w->mapFromParent(outer);
}

// Hover at from, press, move to to, release: all points outside the widget's own coordinates.
inline void drag(QWidget* w, const QPoint& from, const QPoint& to)
{
    send(w, QEvent::MouseMove, toLocal(w, from), Qt::NoButton, Qt::NoButton);
    send(w, QEvent::MouseButtonPress, toLocal(w, from), Qt::LeftButton, Qt::LeftButton);
    send(w, QEvent::MouseMove, toLocal(w, to), Qt::NoButton, Qt::LeftButton);
    send(w, QEvent::MouseButtonRelease, toLocal(w, to), Qt::LeftButton, Qt::NoButton);
}

inline void doubleClick(QWidget* w, const QPoint& local)
{
    send(w, QEvent::MouseMove, local, Qt::NoButton, Qt::NoButton);
    send(w, QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton);
    send(w, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton);
    send(w, QEvent::MouseButtonDblClick, local, Qt::LeftButton, Qt::LeftButton);
    send(w, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton);
}

} // namespace mouse
