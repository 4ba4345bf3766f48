# Files of widgets/, listed by hand: a new file is added here.
set(vframe_widgets_sources
    vbiztimer.cpp vbiztimer.h
    vcountdown.cpp vcountdown.h
    vdialog.cpp vdialog.h
    vfocusswitchhelper.h
    vframechrome.cpp vframechrome.h
    vframeedges.cpp vframeedges.h
    vinputbox.cpp vinputbox.h
    vmsgdlg.cpp vmsgdlg.h
    vmsgtooltip.cpp vmsgtooltip.h
    vpassworddialog.cpp vpassworddialog.h
    vresizerhelper.cpp vresizerhelper.h
    vshapewidget.cpp vshapewidget.h
    vsizelimits.cpp vsizelimits.h
    vtitlebarlayout.cpp vtitlebarlayout.h
    vwindow.cpp vwindow.h
    waitingfor.cpp waitingfor.h)
