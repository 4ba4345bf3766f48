# Files of connections/, listed by hand: a new file is added here.
set(vframe_connections_sources
    connectionheartbeatthrd.cpp connectionheartbeatthrd.h
    vconnectionmgr.cpp vconnectionmgr.h
    vsessionidentity.h)
