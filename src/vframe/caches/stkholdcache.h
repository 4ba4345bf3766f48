#pragma once
#include "vcacheitem.h"

class StkHoldCachePrivate;

// Stock holdings of the user's accounts ("@stkhold"), one row per account, portfolio, security,
// direction, shareholder code and scheme.
class VFRAME_EXPORT StkHoldCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(StkHoldCache)
public:
    explicit StkHoldCache(QObject* parent = nullptr);
    ~StkHoldCache() override;

    // Interval of the profit/loss computation in ms; never below 5000.
    void setCalcProfitLossInterval(int ms);
    int calcProfitLossInterval() const;
    void unsubscribeQuot();

    // "<account, 9 digits>_<portfolio, 9 digits>_<stkid>_<direction>_<secuid>_<scheme>"
    virtual QString getKey(int acctid, int combid, const QString& stkid, const QString& direction,
                           const QString& secuid, int schemeid);

public slots:
    void subscribeQuot();

protected:
    QVariant getKey(int row) override;
    void initCacheItem();

private:
    StkHoldCachePrivate* d;
};
