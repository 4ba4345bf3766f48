# Files of caches/, listed by hand: a new file is added here.
set(vframe_caches_sources
    builtincaches.cpp builtincaches.h
    acctcache.cpp acctcache.h
    acctsecucache.cpp acctsecucache.h
    combcache.cpp combcache.h
    digestcache.cpp digestcache.h
    ftassetcache.cpp ftassetcache.h
    ftholdcache.cpp ftholdcache.h
    fundcache.cpp fundcache.h
    matchcache.cpp matchcache.h
    ordercache.cpp ordercache.h
    stkassetcache.cpp stkassetcache.h
    stkholdcache.cpp stkholdcache.h
    stkholdrecord.cpp stkholdrecord.h
    stkholdvaluation.cpp stkholdvaluation.h
    stockcache.cpp stockcache.h
    taskcache.cpp taskcache.h
    tcalcprofitlossthrd.cpp tcalcprofitlossthrd.h)
