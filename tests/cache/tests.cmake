# Data cache framework: cache item, refresh cycle, cache manager, dynamic caches.
vframe_add_test(cache cacheitem LIBS vframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cache/cachefixture.h)
vframe_add_test(cache refresh LIBS vframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cache/cachefixture.h)
vframe_add_test(cache cachemgr LIBS vframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cache/cachefixture.h)
