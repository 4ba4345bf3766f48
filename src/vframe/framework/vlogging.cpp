/*
 * Defines the logging categories and lets a caller log at a level known only at run time, mapped
 * onto a Qt message type.
 */
#include "framework/vlogging.h"

Q_LOGGING_CATEGORY(lcFramework, "vframe.framework")
Q_LOGGING_CATEGORY(lcNet, "vframe.net")
Q_LOGGING_CATEGORY(lcNetThread, "vframe.net.thread")
Q_LOGGING_CATEGORY(lcCache, "vframe.cache")
Q_LOGGING_CATEGORY(lcSession, "vframe.session")
Q_LOGGING_CATEGORY(lcCaches, "vframe.caches")
Q_LOGGING_CATEGORY(lcCore, "vframe.core")
Q_LOGGING_CATEGORY(lcStyle, "vframe.style")
Q_LOGGING_CATEGORY(lcWidgets, "vframe.widgets")
Q_LOGGING_CATEGORY(lcComponents, "vframe.components")
Q_LOGGING_CATEGORY(lcUi, "vframe.ui")
Q_LOGGING_CATEGORY(lcApp, "vframe.app")

namespace vf {

void logAt(const QLoggingCategory& category, int level, const QString& text, const char* file, int line,
           const char* function)
{
    // Mapping: 0 or below is debug, 1 info, 2 warning, anything above critical, so level 5 logs as
    // critical.
    const QtMsgType type = level <= 0   ? QtDebugMsg
                           : level == 1 ? QtInfoMsg
                           : level == 2 ? QtWarningMsg
                                        : QtCriticalMsg;
    // The category is checked first so a disabled level costs nothing more; the caller's file,
    // line and function are passed on so the handler sees the call site.
    if (category.isEnabled(type))
        qt_message_output(type, QMessageLogContext(file, line, function, category.categoryName()), text);
}

} // namespace vf
