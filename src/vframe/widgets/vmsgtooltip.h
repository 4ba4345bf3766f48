#pragma once
#include "widgets/vshapewidget.h"

class QLabel;
class QToolButton;

// A balloon notice: optional icon, a one-line message and an optional close button.
class VFRAME_EXPORT VMsgTooltip : public VShapeWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(VMsgTooltip)
public:
    explicit VMsgTooltip(QWidget* parent = nullptr);
    ~VMsgTooltip() override;

    void setMessage(const QString& text);
    void setShowIcon(const QString& path);
    void setShowCloseButton(bool show);

    // No pointer: placed at the bottom-right corner of the screen's available area.
    static VMsgTooltip* showMsg(QWidget* parent, const QString& text, const QString& icon = QString(),
                                unsigned int seconds = 10, bool showClose = true);
    static VMsgTooltip* showMsg(QWidget* parent, const QString& text, const QPoint& tip, const QString& icon,
                                unsigned int seconds, vsw::CornerDirection direction,
                                vsw::CornerPosition position = vsw::PosSpacing, bool showClose = true);
    // Points at the parent widget from the given side.
    static VMsgTooltip* showMsg(QWidget* parent, const QString& text, vsw::CornerDirection direction,
                                const QString& icon = QString(), unsigned int seconds = 10);

private:
    void updateLayoutMargins();

    static VMsgTooltip* create(QWidget* parent, const QString& text, const QString& icon,
                               unsigned int seconds, vsw::CornerDirection direction,
                               vsw::CornerPosition position, bool showClose);
    QLabel* m_icon;
    QString m_iconPath;
    QLabel* m_text;
    QToolButton* m_close;
    int m_leftMargin = 13;
    int m_rightMargin = 2;
};
