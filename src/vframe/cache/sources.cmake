# Files of cache/, listed by hand: a new file is added here.
set(vframe_cache_sources
    cachestatement.cpp cachestatement.h
    delayrefreshcache.cpp delayrefreshcache.h
    dynamiccache.cpp dynamiccache.h
    tupdatedatathrd.cpp tupdatedatathrd.h
    vchangerecord.cpp vchangerecord.h
    vcacheitem.cpp vcacheitem.h vcacheitem_p.h
    vcacheitemlookup.cpp vcacheitemmerge.cpp vcacheitemsql.cpp
    vcachemgr.cpp vcachemgr.h vcachemgr_p.h
    vcachemgrlookup.cpp vcachemgrpush.cpp)
