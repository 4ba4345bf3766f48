#pragma once
#include "vcacheitem.h"

// The user's orders of the trading day ("@order"), in arrival order, keyed
// ordergroup * 1000000000 + ordersno.
class VFRAME_EXPORT OrderCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(OrderCache)
public:
    explicit OrderCache(QObject* parent = nullptr);
    ~OrderCache() override;

protected:
    QVariant getKey(int row) override;
    void initCacheItem();
};
