#pragma once
// Log output of the whole client: one call, a level, the unit that writes, the line and a text.
#include <QString>
#include <functional>

#if defined(VLOG_LIBRARY)
#define VLOG_EXPORT Q_DECL_EXPORT
#else
#define VLOG_EXPORT Q_DECL_IMPORT
#endif

// level: 0 progress and trace, 1 and 2 notices, 3 failures, 4 thread start and end.
// unit: the writing library's file ("vgbusconnect") or logging category ("vframe.cache"); text is UTF-8.
extern "C" VLOG_EXPORT void VOutput(int level, const char* unit, int line, const char* function,
                                    const char* text);

namespace vlog {

struct Record
{
    int level;
    QString unit;
    int line;
    QString function;
    QString text;
};

using Sink = std::function<void(const Record&)>;

// Writes one record; the QString form of VOutput.
VLOG_EXPORT void output(int level, const QString& unit, int line, const QString& text,
                        const QString& function = QString());
// Records below this level are not written to the file (sinks still see everything).
// The initial threshold comes from VFRAME_LOG_LEVEL (default 0).
VLOG_EXPORT void setThreshold(int level);
VLOG_EXPORT int threshold();
// Folder of the rotating log file; by default $VFRAME_HOME/log or the user's data folder.
VLOG_EXPORT void setLogDir(const QString& dir);
VLOG_EXPORT QString logFilePath();
// Rotation: the file is renamed to .1 (older ones shifted up to maxFiles) when it passes maxBytes.
VLOG_EXPORT void setRotation(qint64 maxBytes, int maxFiles);
// Tests install a sink to see every record; returns an id for removeSink. Sinks may be called
// from any thread and may log; removeSink returns once no call into that sink is running.
// A sink must not add or remove sinks.
VLOG_EXPORT int addSink(Sink sink);
VLOG_EXPORT void removeSink(int id);
VLOG_EXPORT void flush();

// Qt logging categories named "vframe.*" are written as records of their own: the category is the
// unit, qCDebug/qCInfo/qCWarning/qCCritical are levels 0 to 3, and a category whose name ends in
// ".thread" writes its debug and info lines at level 4 (thread start and end). The threshold
// switches those categories' levels off, so a disabled qCDebug costs a flag test and formats
// nothing; sinks see only what the categories let through. Any other category goes on to the
// message handler that was installed before (or since: a later call puts the route back on top of a
// handler installed in between). Calls nest: the last removeQtHandler puts the previous handler and
// category filter back.
VLOG_EXPORT void installQtHandler();
VLOG_EXPORT void removeQtHandler();

} // namespace vlog

// Every log call passes its own line.
#define VLOG(level, unit, text) vlog::output((level), QStringLiteral(unit), __LINE__, (text))
