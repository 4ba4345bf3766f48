#pragma once
#include "vcacheitem.h"

class FtHoldCachePrivate;

// Futures positions of the user's accounts ("@fthold").
class VFRAME_EXPORT FtHoldCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(FtHoldCache)
public:
    explicit FtHoldCache(QObject* parent = nullptr);
    ~FtHoldCache() override;

    void setCalcProfitLossInterval(int ms);
    int calcProfitLossInterval() const;
    void unsubscribeQuot();

public slots:
    void subscribeQuot();

protected:
    // "<acctid>_<combid>_<stkid>_<direction>_<hedgeflag>_<secuid>"
    QVariant getKey(int row) override;
    void initCacheItem();

private:
    FtHoldCachePrivate* d;
};
