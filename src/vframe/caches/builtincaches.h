#pragma once
// The caches every cache manager creates: their factories, added to the manager's registry.
#include "framework/vframeglobal.h"

#include <QStringList>

namespace vf {

// Registers the built-in caches with VCacheMgr (again is harmless); the dispatcher does it once
// before it creates a manager.
void registerBuiltinCaches();
// Names of the caches registerBuiltinCaches() registers: the manager's own members reach each of them.
QStringList builtinCacheNames();

} // namespace vf
