# Files of framework/, listed by hand: a new file is added here.
# The core part: no widgets, no colours.
set(vframe_framework_sources
    vconfig.cpp vconfig.h
    vconst.cpp vconst.h
    vcorecontext.cpp vcorecontext.h
    vframeglobal.h
    vfunc.cpp vfunc.h
    vlogging.cpp vlogging.h
    vnotifier.cpp vnotifier.h
    vsingleton.h
    vuserdataitem.cpp vuserdataitem.h)
# What the widget part adds to the base: colours and widget helpers.
set(vframe_framework_gui_sources
    vguiconst.cpp vguiconst.h
    vguifunc.cpp vguifunc.h)
