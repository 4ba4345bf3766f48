# Files of widgets/, listed by hand: a new file is added here.
set(vframe_widgets_sources
    dock.qrc
    vdockpane.cpp vdockpane.h
    vdocktitlebar.cpp vdocktitlebar.h
    vmsgdlg.cpp vmsgdlg.h)
