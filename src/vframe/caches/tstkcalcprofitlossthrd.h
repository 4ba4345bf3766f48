#pragma once
#include "vthread.h"

class StkHoldCache;

// The revaluation thread of the stock holdings cache: at every interval (or when woken) it
// fetches the quotes of all held securities and revalues the holdings.
class TStkCalcProfitLossThrd : public VThread
{
    Q_OBJECT
    Q_DISABLE_COPY(TStkCalcProfitLossThrd)
public:
    explicit TStkCalcProfitLossThrd(StkHoldCache* owner);
    ~TStkCalcProfitLossThrd() override;

    // A restarted thread first waits this long on the shared clock.
    void setStartDelay(qint64 ms);

protected:
    void run() override;

private:
    StkHoldCache* m_owner;
    qint64 m_startDelay = 0;
};
