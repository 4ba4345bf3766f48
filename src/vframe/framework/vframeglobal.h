#pragma once
#include <QtGlobal>

#if defined(VFRAME_LIBRARY)
#define VFRAME_EXPORT Q_DECL_EXPORT
#else
#define VFRAME_EXPORT Q_DECL_IMPORT
#endif

// For what only the tests and benchmarks reach: exported in a build made with them (the build
// defines VFRAME_TESTS_API), hidden in the shipped library, so that no module comes to rely on it.
#if defined(VFRAME_TESTS_API)
#define VFRAME_TESTS_EXPORT VFRAME_EXPORT
#else
#define VFRAME_TESTS_EXPORT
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
