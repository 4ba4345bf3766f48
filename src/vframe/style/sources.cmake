# Files of style/, listed by hand: a new file is added here.
set(vframe_style_sources
    istyle.cpp istyle.h
    vstylemgr.cpp vstylemgr.h)
