/*
 * Answers the connection pool's session questions from the VBusiness singleton, giving an empty
 * string or false whenever VBusiness::instance() returns null, and builds the station address from
 * the machine identifiers in m_hardInfo.
 */
#include "session/vbusinesslink.h"

#include "session/vbusiness.h"

VBusinessLink::VBusinessLink() = default;

VBusinessLink::~VBusinessLink() = default;

QString VBusinessLink::sessionId() const
{
    VBusiness* business = VBusiness::instance();
    // The null check lets the pool ask before the singleton is created or after it is freed.
    return business ? business->sessionId() : QString();
}

QString VBusinessLink::orgId() const
{
    VBusiness* business = VBusiness::instance();
    return business ? business->orgId() : QString();
}

bool VBusinessLink::isMemoryTradeMode() const
{
    VBusiness* business = VBusiness::instance();
    return business && business->isMemoryTradeMode();
}

QString VBusinessLink::stationAddress(int format)
{
    return m_hardInfo.getClientHardIds(false, format);
}

void VBusinessLink::resetStationAddress()
{
    m_hardInfo.resetData();
}
