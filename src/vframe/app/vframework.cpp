#include "app/vframework.h"

#include "app/vframecore.h"
#include "app/vmsgdlgnotifier.h"

#include <QWidget>

namespace {

// The widget part lends the core its message boxes for the process's life.
void installWidgetPart()
{
    static VMsgDlgNotifier notifier;
    VNotifier::install(&notifier);
}

} // namespace

extern "C" {

VContext* LoadFrameWork()
{
    installWidgetPart();
    return vf::loadFramework();
}

void InitFrameWork(QWidget* mainForm, QWidget* loginForm)
{
    vf::initFramework(mainForm, loginForm);
}

bool RunFrameWork()
{
    return vf::runFramework();
}

bool StopFrameWork()
{
    return vf::stopFramework();
}

void UnloadFrameWork()
{
    vf::unloadFramework();
}

} // extern "C"
