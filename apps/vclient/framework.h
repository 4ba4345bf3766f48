#pragma once
#include "app/vframework.h"

class VContext;

#include <QLibrary>
#include <QString>

// libvframe loaded by name with its five exports resolved.
class Framework
{
public:
    Framework();
    ~Framework();
    Q_DISABLE_COPY(Framework)

    // Loads <dir>/libvframe.so and resolves the exports; false with errorString() otherwise.
    bool load(const QString& dir);
    QString errorString() const;

    // What the host owes a logged-in run: the run status that tells the framework it runs, and
    // the connection pool's heartbeat; at the end the heartbeat stops and the user logs out.
    static void beginRun(VContext* context);
    static void endRun(VContext* context);
    static bool heartRunning(VContext* context);

    LoadFrameWorkFn loadFrameWork = nullptr;
    InitFrameWorkFn initFrameWork = nullptr;
    RunFrameWorkFn runFrameWork = nullptr;
    StopFrameWorkFn stopFrameWork = nullptr;
    UnloadFrameWorkFn unloadFrameWork = nullptr;

private:
    QLibrary m_lib;
    QString m_error;
};
