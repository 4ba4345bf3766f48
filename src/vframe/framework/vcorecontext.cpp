/*
 * Holds the process-wide core pointer. setVCore stores it, and vCore returns it, which is null
 * until set.
 */
#include "framework/vcorecontext.h"

namespace {
VCoreContext* g_core = nullptr;
} // namespace

VCoreContext* vCore()
{
    return g_core;
}

void setVCore(VCoreContext* core)
{
    g_core = core;
}
