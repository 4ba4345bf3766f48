#pragma once
// Free helpers over widgets and colours, for the widget part and business modules.
#include "framework/vframeglobal.h"

#include <QColor>
#include <QString>

class QWidget;

namespace vf {

// Appends text wrapped in a styled span to out.
VFRAME_EXPORT void combStyleText(QString& out, const QString& text, const QColor& color, bool bold = false,
                                 bool italic = false, bool underline = false, bool lineThrough = false,
                                 bool overline = false);
VFRAME_EXPORT QWidget* getParentDialog(QWidget* widget);
VFRAME_EXPORT QWidget* getTopParentWindow(QWidget* widget);

} // namespace vf
