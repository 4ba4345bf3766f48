# Files of core/, listed by hand: a new file is added here.
# The owner of the core's managers, at the top of the core stack (it registers the built-in caches).
set(vframe_core_sources
    vsystemcore.cpp vsystemcore.h)
