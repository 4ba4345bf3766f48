#pragma once
// What the connection pool needs of the session: who is logged in, and the station address that
// goes with every request. The session side implements it, so connections never reach into it.
#include "framework/vframeglobal.h"

#include <QString>

class VSessionLink
{
public:
    virtual ~VSessionLink();

    virtual QString sessionId() const = 0;
    virtual QString orgId() const = 0;
    virtual bool isMemoryTradeMode() const = 0;
    // Built once in the given format until resetStationAddress(); the pool serialises the calls.
    virtual QString stationAddress(int format) = 0;
    virtual void resetStationAddress() = 0;
};
