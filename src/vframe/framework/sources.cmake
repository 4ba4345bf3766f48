# Files of framework/, listed by hand: a new file is added here.
# The core part: no widgets, no colours.
set(vframe_framework_sources
    vconfig.cpp vconfig.h
    vconst.cpp vconst.h
    vcontext.h
    vdispatcher.cpp vdispatcher.h
    vframecore.cpp vframecore.h
    vframeglobal.h
    vfunc.cpp vfunc.h
    vnotifier.cpp vnotifier.h
    vsingleton.h
    vuserdataitem.cpp vuserdataitem.h
    vviewpart.h)
# The entry functions and what the widget part lends the core.
set(vframe_framework_gui_sources
    vframework.cpp vframework.h
    vguiconst.cpp vguiconst.h
    vguifunc.cpp vguifunc.h
    vmsgdlgnotifier.cpp vmsgdlgnotifier.h
    vwidgetviewpart.cpp vwidgetviewpart.h)
