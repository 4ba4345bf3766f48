# Files of ui/, listed by hand: a new file is added here.
set(vframe_ui_sources
    istyle.cpp istyle.h
    vcachetablemodel.cpp vcachetablemodel.h
    vstockhelper.cpp vstockhelper.h
    vstylemgr.cpp vstylemgr.h
    vtablemgr.cpp vtablemgr.h)
