/*
 * Works out a widget's size limits the way a layout would. smartMinimumSize takes, per axis, 0 for
 * an Ignored policy, the minimum size hint for one that may shrink and otherwise the larger of
 * both hints. It caps that at the maximum size and lets an explicit minimum override it.
 * smartMaximumSize caps each axis that may not grow at the size hint.
 */
#include "widgets/vsizelimits.h"

#include <QWidget>

namespace vf {

QSize smartMinimumSize(const QWidget* w)
{
    const QSize hint = w->sizeHint();
    const QSize minHint = w->minimumSizeHint();
    const QSize minSize = w->minimumSize();
    const QSizePolicy policy = w->sizePolicy();
    QSize s(0, 0);
    if (policy.horizontalPolicy() != QSizePolicy::Ignored)
        s.setWidth((policy.horizontalPolicy() & QSizePolicy::ShrinkFlag)
                       ? minHint.width()
                       : qMax(hint.width(), minHint.width()));
    if (policy.verticalPolicy() != QSizePolicy::Ignored)
        s.setHeight((policy.verticalPolicy() & QSizePolicy::ShrinkFlag)
                        ? minHint.height()
                        : qMax(hint.height(), minHint.height()));
    s = s.boundedTo(w->maximumSize());
    // The explicit minimum wins even over the maximum: a minimum width of 300 with a maximum of
    // 200 gives 300.
    if (minSize.width() > 0)
        s.setWidth(minSize.width());
    if (minSize.height() > 0)
        s.setHeight(minSize.height());
    return s.expandedTo(QSize(0, 0));
}

QSize smartMaximumSize(const QWidget* w)
{
    QSize s = w->maximumSize();
    const QSizePolicy policy = w->sizePolicy();
    const QSize hint = w->sizeHint();
    if (!(policy.horizontalPolicy() & QSizePolicy::GrowFlag) && hint.width() > 0 &&
        policy.horizontalPolicy() != QSizePolicy::Ignored)
        s.setWidth(qMin(s.width(), qMax(hint.width(), w->minimumWidth())));
    if (!(policy.verticalPolicy() & QSizePolicy::GrowFlag) && hint.height() > 0 &&
        policy.verticalPolicy() != QSizePolicy::Ignored)
        s.setHeight(qMin(s.height(), qMax(hint.height(), w->minimumHeight())));
    // The maximum never ends up below the smart minimum.
    return s.expandedTo(smartMinimumSize(w));
}

} // namespace vf
