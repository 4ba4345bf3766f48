/*
 * C entry points for the dispatcher's life: load creates it and publishes it as the context. Init,
 * run and stop each call createDispatcher again, and unload frees it and clears the context.
 */
#include "vframework.h"

#include "vdispatcher.h"

extern "C" {

VContext* LoadFrameWork()
{
    VDispatcher* dispatcher = VDispatcher::createDispatcher();
    // If creation fails, the context is cleared and LoadFrameWork returns null.
    setVContext(dispatcher ? static_cast<VContext*>(dispatcher) : nullptr);
    if (dispatcher)
        dispatcher->loadSystemStyle();
    return vContext();
}

void InitFrameWork(QWidget* mainForm, QWidget* loginForm)
{
    // The result is used without a null check, so this needs a successful LoadFrameWork first.
    VDispatcher::createDispatcher()->loadDispatcher(mainForm, loginForm);
}

bool RunFrameWork()
{
    return VDispatcher::createDispatcher()->runDispatcher();
}

bool StopFrameWork()
{
    return VDispatcher::createDispatcher()->stopDispatcher();
}

void UnloadFrameWork()
{
    VDispatcher::freeDispatcher();
    setVContext(nullptr);
}

} // extern "C"
