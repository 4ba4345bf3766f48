#pragma once
// The session as the connection pool sees it: the logged-in session of VBusiness and the station
// address built from this machine's identifiers.
#include "connections/vsessionlink.h"
#include "session/clienthardinfo.h"

class VBusinessLink : public VSessionLink
{
public:
    VBusinessLink();
    ~VBusinessLink() override;
    Q_DISABLE_COPY(VBusinessLink)

    QString sessionId() const override;
    QString orgId() const override;
    bool isMemoryTradeMode() const override;
    QString stationAddress(int format) override;
    void resetStationAddress() override;

private:
    ClientHardInfo m_hardInfo;
};
