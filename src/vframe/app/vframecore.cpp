/*
 * Implements the lifecycle functions on the VDispatcher singleton. loadFramework publishes the
 * dispatcher as the global context and its core as the global core, with both null if creation
 * fails, and then loads the system style. unloadFramework frees the dispatcher and clears those
 * globals and the message box's main form.
 */
#include "app/vframecore.h"

#include "app/vdispatcher.h"
#include "core/vsystemcore.h"
#include "widgets/vmsgdlg.h"

namespace vf {

VContext* loadFramework()
{
    VDispatcher* dispatcher = VDispatcher::createDispatcher();
    // The cast selects the VContext base out of the dispatcher's several bases.
    setVContext(dispatcher ? static_cast<VContext*>(dispatcher) : nullptr);
    setVCore(dispatcher ? dispatcher->core() : nullptr);
    if (dispatcher)
        dispatcher->loadSystemStyle();
    return vContext();
}

void initFramework(QWidget* mainForm, QObject* loginForm)
{
    // Boxes without a parent centre on the main form when no window is active.
    VMsgDlg::setMainForm(mainForm);
    VDispatcher::createDispatcher()->loadDispatcher(mainForm, loginForm);
}

bool runFramework()
{
    return VDispatcher::createDispatcher()->runDispatcher();
}

bool stopFramework()
{
    return VDispatcher::createDispatcher()->stopDispatcher();
}

void unloadFramework()
{
    VDispatcher::freeDispatcher();
    setVContext(nullptr);
    setVCore(nullptr);
    VMsgDlg::setMainForm(nullptr);
}

} // namespace vf
