# Files of app/, listed by hand: a new file is added here.
# The owner of the managers and the core's form of the lifecycle. Built into the core for now, so
# that the core's tests drive the lifecycle without the widget toolkit.
set(vframe_app_core_sources
    vdispatcher.cpp vdispatcher.h
    vframecore.cpp vframecore.h)
# The entry functions and what the widget part lends the core.
set(vframe_app_sources
    vframework.cpp vframework.h
    vmsgdlgnotifier.cpp vmsgdlgnotifier.h
    vwidgetviewpart.cpp vwidgetviewpart.h)
