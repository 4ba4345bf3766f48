/*
 * Turns a context back into its host interface by a dynamic cast.
 */
#include "app/vhost.h"

#include "app/vdispatcher.h"

VHost::~VHost() = default;

VHost* VHost::of(VContext* context)
{
    return dynamic_cast<VDispatcher*>(context);
}
