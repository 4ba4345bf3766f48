#pragma once
#include "vcacheitem.h"

// Assets of each stock account ("@stkasset").
class VFRAME_EXPORT StkAssetCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(StkAssetCache)
public:
    explicit StkAssetCache(QObject* parent = nullptr);
    ~StkAssetCache() override;

    // Periodic refresh ("RefreshStkAcctAssetInterval"); arrives with the assets' own behaviour.
    void startAotuRefresh();

protected:
    void initCacheItem();
};
