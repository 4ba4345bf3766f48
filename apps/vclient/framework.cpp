#include "framework.h"

#include <QDir>

Framework::Framework() = default;

Framework::~Framework()
{
    // The framework's objects (and Qt metatypes it registered) may outlive the host's use of
    // them until exit; leave the library mapped.
}

bool Framework::load(const QString& dir)
{
    m_lib.setFileName(QDir(dir).filePath(QStringLiteral("vframe")));
    if (!m_lib.load()) {
        m_error = m_lib.errorString();
        return false;
    }
    loadFrameWork = reinterpret_cast<LoadFrameWorkFn>(m_lib.resolve("LoadFrameWork"));
    initFrameWork = reinterpret_cast<InitFrameWorkFn>(m_lib.resolve("InitFrameWork"));
    runFrameWork = reinterpret_cast<RunFrameWorkFn>(m_lib.resolve("RunFrameWork"));
    stopFrameWork = reinterpret_cast<StopFrameWorkFn>(m_lib.resolve("StopFrameWork"));
    unloadFrameWork = reinterpret_cast<UnloadFrameWorkFn>(m_lib.resolve("UnloadFrameWork"));
    if (!loadFrameWork || !initFrameWork || !runFrameWork || !stopFrameWork || !unloadFrameWork) {
        m_error = QStringLiteral("%1: missing framework entry point").arg(m_lib.fileName());
        return false;
    }
    return true;
}

QString Framework::errorString() const
{
    return m_error;
}
