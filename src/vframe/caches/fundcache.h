#pragma once
#include "cache/vcacheitem.h"

// The products (funds) the user's accounts belong to ("@fund").
class VFRAME_EXPORT FundCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(FundCache)
public:
    explicit FundCache(QObject* parent = nullptr);
    ~FundCache() override;

protected:
    void initCacheItem();
};
