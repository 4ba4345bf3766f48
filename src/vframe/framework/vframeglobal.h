#pragma once
#include <QtGlobal>

#if defined(VFRAME_LIBRARY)
#define VFRAME_EXPORT Q_DECL_EXPORT
#else
#define VFRAME_EXPORT Q_DECL_IMPORT
#endif

namespace vt {

// Set by whoever owns the application's life; 3 means running normally.
enum AppRunStatus : qint32 {
    arsNone = 0,
    arsStarting = 1,
    arsLogin = 2,
    arsRunning = 3,
    arsStopping = 4,
};

enum EditState {
    esBrowse = 0,
    esAdd = 1,
    esModify = 2,
    esDelete = 3,
};

} // namespace vt
