#pragma once
#include "framework/vframework.h"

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

    LoadFrameWorkFn loadFrameWork = nullptr;
    InitFrameWorkFn initFrameWork = nullptr;
    RunFrameWorkFn runFrameWork = nullptr;
    StopFrameWorkFn stopFrameWork = nullptr;
    UnloadFrameWorkFn unloadFrameWork = nullptr;

private:
    QLibrary m_lib;
    QString m_error;
};
