#pragma once
#include "vcacheitem.h"

// Funds of each futures account ("@ftasset").
class VFRAME_EXPORT FtAssetCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(FtAssetCache)
public:
    explicit FtAssetCache(QObject* parent = nullptr);
    ~FtAssetCache() override;

    // Periodic refresh ("RefreshFtAcctAssetInterval"); arrives with the assets' own behaviour.
    void startAotuRefresh();

protected:
    void initCacheItem();
};
