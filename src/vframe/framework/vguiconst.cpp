/*
 * Defines the three colour constants the header declares for shared use.
 */
#include "framework/vguiconst.h"

namespace vc {

const QColor CSC_BLUE = QColor::fromRgba(0xff0000ff);
const QColor CSC_GREEN = QColor::fromRgba(0xff008000);
const QColor CSC_RED = QColor::fromRgba(0xffff0000);

} // namespace vc
