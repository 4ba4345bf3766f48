# Files of app/, listed by hand: a new file is added here.
# The owner of the system (the core's VSystemCore plus the widget part's managers), the lifecycle
# the entry functions run, the entry functions, the host's typed interface and the
# message-box notifier.
set(vframe_app_sources
    vdispatcher.cpp vdispatcher.h
    vframecore.cpp vframecore.h
    vframework.cpp vframework.h
    vhost.cpp vhost.h
    vmsgdlgnotifier.cpp vmsgdlgnotifier.h)
