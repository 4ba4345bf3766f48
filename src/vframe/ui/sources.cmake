# Files of ui/, listed by hand: a new file is added here.
set(vframe_ui_sources
    ioptionpanel.cpp ioptionpanel.h
    stockfinder.cpp stockfinder.h
    ui.qrc
    vcachetablemodel.cpp vcachetablemodel.h
    vcommonoption.cpp vcommonoption.h
    vcontroldatalink.cpp vcontroldatalink.h
    vstockhelper.cpp vstockhelper.h
    vsysoptionpanels.cpp vsysoptionpanels.h
    vtablelayout.cpp vtablelayout.h
    vtablemgr.cpp vtablemgr.h)
