# Files of session/, listed by hand: a new file is added here.
set(vframe_session_sources
    clienthardinfo.cpp clienthardinfo.h
    vbusiness.cpp vbusiness.h
    vsessionkeeper.cpp vsessionkeeper.h)
