# Data cache framework: cache item, refresh cycle, cache manager, dynamic caches.
vframe_add_test(cache cacheitem LIBS vframecore SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cache/cachefixture.h)
vframe_add_test(cache refresh LIBS vframecore SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cache/cachefixture.h)
vframe_add_test(cache cachemgr LIBS vframecore SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cache/cachefixture.h)
