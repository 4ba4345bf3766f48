/*
 * Loads the vframe shared library from a given folder, resolves its five lifecycle entry points
 * into public function pointers, and keeps the loader's error text for errorString(). The static
 * helpers drive a logged-in run on an already loaded context. beginRun marks the run as running
 * and starts the connection pool's heartbeat. endRun marks it as stopping, stops the heartbeat and
 * logs the session out. The pool and session are reached by method name through Qt's meta-object
 * system, with direct connections, so each call completes before the helper returns.
 */
#include "framework.h"

#include "components/vcontext.h"
#include "connections/vconnectionmgr.h"
#include "session/vbusiness.h"

#include <QDir>

namespace {

// The framework is loaded by name: its managers are reached through their meta-objects.
QObject* connMgrOf(VContext* context)
{
    return context ? static_cast<QObject*>(context->connMgr()) : nullptr;
}

QObject* businessOf(VContext* context)
{
    return context ? static_cast<QObject*>(context->business()) : nullptr;
}

} // namespace

Framework::Framework() = default;

Framework::~Framework()
{
    // The framework's objects (and Qt metatypes it registered) may outlive the host's use of
    // them until exit; leave the library mapped.
}

bool Framework::load(const QString& dir)
{
    // QLibrary adds the platform's library naming to the bare name, so on Linux this finds
    // <dir>/libvframe.so.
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
    // All five must resolve; one missing fails the whole load, with an error that names the
    // library file rather than the symbol.
    if (!loadFrameWork || !initFrameWork || !runFrameWork || !stopFrameWork || !unloadFrameWork) {
        m_error = QStringLiteral("%1: missing framework entry point").arg(m_lib.fileName());
        return false;
    }
    return true;
}

void Framework::beginRun(VContext* context)
{
    if (!context)
        return;
    context->setAppRunStatus(vt::arsRunning);
    if (QObject* pool = connMgrOf(context))
        QMetaObject::invokeMethod(pool, "startHeart", Qt::DirectConnection);
}

void Framework::endRun(VContext* context)
{
    if (!context)
        return;
    context->setAppRunStatus(vt::arsStopping);
    if (QObject* pool = connMgrOf(context))
        QMetaObject::invokeMethod(pool, "stopHeart", Qt::DirectConnection);
    bool loggedOut = false;
    if (QObject* session = businessOf(context))
        QMetaObject::invokeMethod(session, "logout", Qt::DirectConnection, Q_RETURN_ARG(bool, loggedOut));
}

bool Framework::heartRunning(VContext* context)
{
    bool running = false;
    // No context, no pool, or a failed invocation all leave running false.
    if (QObject* pool = connMgrOf(context))
        QMetaObject::invokeMethod(pool, "isHeartRunning", Qt::DirectConnection, Q_RETURN_ARG(bool, running));
    return running;
}

QString Framework::errorString() const
{
    return m_error;
}
