# Files of framework/, listed by hand: a new file is added here.
set(vframe_framework_sources
    vconfig.cpp vconfig.h
    vconst.cpp vconst.h
    vcontext.h
    vdispatcher.cpp vdispatcher.h
    vframeglobal.h
    vframework.cpp vframework.h
    vfunc.cpp vfunc.h
    vuserdataitem.cpp vuserdataitem.h)
