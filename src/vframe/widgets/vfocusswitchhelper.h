#pragma once
#include "framework/vframeglobal.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPushButton>

// Reads the user's key options once; kept out of the template so it needs no framework header.
struct VFRAME_EXPORT VFocusSwitchOptions
{
    bool returnInsteadTab = false;
    bool upDownInsteadTab = false;
    static VFocusSwitchOptions fromContext();
};

// Lets Return/Enter and the arrow keys move the focus between the registered input widgets of a host
// (a dialog or an option panel), as the user configured.
template <class T> class VFocusSwitchHelper : public QObject
{
public:
    explicit VFocusSwitchHelper(T* host)
        : QObject(host), m_host(host), m_options(VFocusSwitchOptions::fromContext())
    {
    }

    T* host() const { return m_host; }
    bool returnInsteadTab() const { return m_options.returnInsteadTab; }
    bool upDownInsteadTab() const { return m_options.upDownInsteadTab; }
    // The options are read from the context when the helper is made; hosts built without one set them.
    void setOptions(const VFocusSwitchOptions& options) { m_options = options; }

    // A widget already registered is left alone.
    void addWidget(QWidget* widget)
    {
        if (!widget || m_widgets.contains(widget))
            return;
        m_widgets.append(widget);
        widget->installEventFilter(this);
    }
    QList<QPointer<QWidget>> widgets() const { return m_widgets; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || !m_widgets.contains(w))
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter;
        const bool isArrow =
            key == Qt::Key_Down || key == Qt::Key_Up || key == Qt::Key_Left || key == Qt::Key_Right;
        if (!(m_options.returnInsteadTab && isReturn) && !(m_options.upDownInsteadTab && isArrow))
            return false;
        if (key == Qt::Key_Down) {
            m_host->focusNextChild();
            return true;
        }
        if (isReturn) {
            if (qobject_cast<QPushButton*>(w))
                return false;
            m_host->focusNextChild();
            return true;
        }
        if (key == Qt::Key_Up) {
            m_host->focusPreviousChild();
            return true;
        }
        auto* combo = qobject_cast<QComboBox*>(w);
        if (combo && !combo->inherits("VCheckComboBox") && combo->count() > 0) {
            const int n = combo->count();
            const int step = key == Qt::Key_Left ? -1 : 1;
            const int current = combo->currentIndex() < 0 && step < 0 ? 0 : combo->currentIndex();
            combo->setCurrentIndex((current + step + n) % n);
            return true;
        }
        return false;
    }

private:
    T* m_host;
    VFocusSwitchOptions m_options;
    QList<QPointer<QWidget>> m_widgets;
};
