/*
 * Lays out title bar widgets in one row between left and right, in entry order, skipping null or
 * hidden ones. Left-aligned entries pack rightwards from left, all others leftwards from right,
 * each after its spacing. It returns the right end that is left and stores the left end in leftEnd
 * when given.
 */
#include "widgets/vtitlebarlayout.h"

namespace vtitlebar {

int layout(const QVector<VTitleBarEntry>& entries, const QWidget* container, int left, int right, int top,
           int height, int* leftEnd)
{
    for (int i = 0; i < entries.size(); ++i) {
        const VTitleBarEntry& e = entries.at(i);
        QWidget* w = e.widget;
        if (!w || !w->isVisibleTo(container))
            continue;
        int y = top + (height - w->height()) / 2;
        if (e.alignment & Qt::AlignTop)
            y = top;
        else if ((e.alignment & Qt::AlignBottom) && !(e.alignment & Qt::AlignVCenter))
            y = top + height - w->height();
        int width = w->width();
        if (e.stretch) {
            int later = 0;
            for (int j = i + 1; j < entries.size(); ++j) {
                const VTitleBarEntry& n = entries.at(j);
                if (n.widget && n.widget->isVisibleTo(container))
                    later += n.widget->width() + n.spacing;
            }
            // A stretch entry takes what later visible entries leave: right 500, left 100, spacing
            // 4 and one later 60-wide widget with spacing 4 give 332.
            width = qMax(0, right - e.spacing - later - left);
        }
        if (!(e.alignment & Qt::AlignLeft)) {
            right -= width + e.spacing;
            if (e.stretch)
                w->setGeometry(right, y, width, w->height());
            else
                w->move(right, y);
        } else {
            left += e.spacing;
            if (e.stretch)
                w->setGeometry(left, y, width, w->height());
            else
                w->move(left, y);
            left += width;
        }
    }
    if (leftEnd)
        *leftEnd = left;
    return right;
}

} // namespace vtitlebar
