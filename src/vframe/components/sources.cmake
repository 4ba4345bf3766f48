# Files of components/, listed by hand: a new file is added here.
set(vframe_components_sources
    icomponent.cpp icomponent.h
    imodule.cpp imodule.h
    vcontext.h
    vmodule.h
    vmodulefolders.cpp vmodulefolders.h
    vcomconfig.cpp vcomconfig.h
    vcommgr.cpp vcommgr.h
    vdockpane.cpp vdockpane.h
    vdocktitlebar.cpp vdocktitlebar.h
    vsignalslotconnectcfg.h
    vsignalslotdefine.h)
