#pragma once
// The framework's logging categories, one per folder: qCDebug(lcCache) << text and the like.
// vlog::installQtHandler (the core owner installs it) writes them to the log file with the category as
// the unit: qCDebug level 0 (progress and trace), qCInfo 1, qCWarning 2, qCCritical 3; the ".thread"
// category writes thread start and end at level 4. The log threshold (VFRAME_LOG_LEVEL) switches
// the levels below it off, so a line that is not written costs a flag test.
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcFramework)  // vframe.framework
Q_DECLARE_LOGGING_CATEGORY(lcNet)        // vframe.net: connections/
Q_DECLARE_LOGGING_CATEGORY(lcNetThread)  // vframe.net.thread: the heartbeat thread's start and end
Q_DECLARE_LOGGING_CATEGORY(lcCache)      // vframe.cache
Q_DECLARE_LOGGING_CATEGORY(lcSession)    // vframe.session
Q_DECLARE_LOGGING_CATEGORY(lcCaches)     // vframe.caches
Q_DECLARE_LOGGING_CATEGORY(lcCore)       // vframe.core
Q_DECLARE_LOGGING_CATEGORY(lcStyle)      // vframe.style
Q_DECLARE_LOGGING_CATEGORY(lcWidgets)    // vframe.widgets
Q_DECLARE_LOGGING_CATEGORY(lcComponents) // vframe.components
Q_DECLARE_LOGGING_CATEGORY(lcUi)         // vframe.ui
Q_DECLARE_LOGGING_CATEGORY(lcApp)        // vframe.app

namespace vf {

using LogCategory = const QLoggingCategory& (*)();

// A line whose level (0 to 3) is known only at run time; file, line and function name the caller.
void logAt(const QLoggingCategory& category, int level, const QString& text, const char* file, int line,
           const char* function);

} // namespace vf

#define VFRAME_LOG_AT(category, level, text)                                                                 \
    vf::logAt((category)(), (level), (text), QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC)
