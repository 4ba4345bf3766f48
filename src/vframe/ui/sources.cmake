# Files of ui/, listed by hand: a new file is added here.
set(vframe_ui_sources
    vcachetablemodel.cpp vcachetablemodel.h
    stockfinder.cpp stockfinder.h
    vstockhelper.cpp vstockhelper.h
    vstylemgr.cpp vstylemgr.h
    vtablemgr.cpp vtablemgr.h)
