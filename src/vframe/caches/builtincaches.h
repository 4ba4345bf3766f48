#pragma once
// The caches every cache manager creates: their factories, added to the manager's registry.
#include "framework/vframeglobal.h"

namespace vf {

// Registers the built-in caches with VCacheMgr (again is harmless); the dispatcher does it once
// before it creates a manager.
void registerBuiltinCaches();

} // namespace vf
