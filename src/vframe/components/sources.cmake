# Files of components/, listed by hand: a new file is added here.
set(vframe_components_sources
    vcommgr.cpp vcommgr.h)
