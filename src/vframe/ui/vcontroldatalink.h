#pragma once
#include "framework/vframeglobal.h"

#include <QString>

class QWidget;

namespace vf {

// Fills a VComboBox or VCheckComboBox with the key and value fields of a cache's rows (empty
// fields: the cache's look-up key and value fields). False for an unknown cache, an unknown
// field or another kind of control, which then stays as it was.
VFRAME_EXPORT bool setControlDataLink(QWidget* control, const QString& cacheName, const QString& keyField,
                                      const QString& valueField);

} // namespace vf
