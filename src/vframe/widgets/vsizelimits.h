#pragma once
#include <QSize>

class QWidget;

namespace vf {

// The smallest and largest sizes a layout would give the widget: size hint, minimum size hint,
// explicit minimum/maximum sizes and size policy combined.
QSize smartMinimumSize(const QWidget* widget);
QSize smartMaximumSize(const QWidget* widget);

} // namespace vf
