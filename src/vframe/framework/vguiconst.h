#pragma once
// Colours shared by the widget part and business modules.
#include "framework/vframeglobal.h"

#include <QColor>

namespace vc {

VFRAME_EXPORT extern const QColor CSC_BLUE;
VFRAME_EXPORT extern const QColor CSC_GREEN;
VFRAME_EXPORT extern const QColor CSC_RED;

} // namespace vc
