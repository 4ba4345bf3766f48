#pragma once
// Title-bar widgets of the framed dialogs and the dock panes, laid out by one rule.
#include <QPointer>
#include <QVector>
#include <QWidget>

struct VTitleBarEntry
{
    QPointer<QWidget> widget;
    int alignment = 0;
    int spacing = 0;
    bool stretch = false;
};

namespace vtitlebar {

// Places the entries visible in container inside the band top..top + height: right-aligned ones
// from right inward, left-aligned ones from left onward, a stretching one taking what the later
// ones leave. Answers the right end of the free space between them; leftEnd (when given) receives
// its left end.
int layout(const QVector<VTitleBarEntry>& entries, const QWidget* container, int left, int right, int top,
           int height, int* leftEnd = nullptr);

} // namespace vtitlebar
