#pragma once
#include "vcacheitem.h"

// The user's fills and cancellations of the trading day ("@match"), in arrival order.
class VFRAME_EXPORT MatchCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(MatchCache)
public:
    explicit MatchCache(QObject* parent = nullptr);
    ~MatchCache() override;

protected:
    void initCacheItem();
};
