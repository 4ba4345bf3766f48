# Concrete caches: security master, reference caches, task cache.
vframe_add_test(caches stockcache LIBS vframe)
vframe_add_test(caches taskcache LIBS vframe)
vframe_add_test(caches refcaches LIBS vframe)
