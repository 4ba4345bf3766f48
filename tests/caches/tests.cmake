# Concrete caches: security master, reference caches, task cache.
vframe_add_test(caches stockcache LIBS vframecore)
vframe_add_test(caches taskcache LIBS vframecore)
vframe_add_test(caches refcaches LIBS vframecore)
# Stock holdings valued at market and the stock asset cache.
vframe_add_test(caches stkholdcache LIBS vframecore SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/caches/tradefixture.h)
vframe_add_test(caches stkholdvaluation LIBS vframecore)
vframe_add_test(caches stkassetcache LIBS vframecore SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/caches/tradefixture.h)
# Orders and matches with their sums; futures holdings marked to market and futures assets.
vframe_add_test(caches ordermatch LIBS vframecore)
vframe_add_test(caches futures LIBS vframecore)
