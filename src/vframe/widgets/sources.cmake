# Files of widgets/, listed by hand: a new file is added here.
set(vframe_widgets_sources
    vmsgdlg.cpp vmsgdlg.h)
