#pragma once
#include "cache/vcacheitem.h"

#include <memory>

class FtAssetCachePrivate;

// Funds of each futures account ("@ftasset"). Available funds, dynamic equity and risk degree
// are derived here from the futures holdings' margin and profit sums; the cache can refresh
// itself on a timer ("RefreshFtAcctAssetInterval").
class VFRAME_EXPORT FtAssetCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(FtAssetCache)
public:
    explicit FtAssetCache(QObject* parent = nullptr);
    ~FtAssetCache() override;

    // Starts the periodic refresh when the system database asks for one.
    void startAotuRefresh();
    // Takes every account's margin and profits from the futures holdings and derives the rest
    // (takes the write lock: never call it while holding this cache's lock).
    void resetProfits();
    // The account's dynamic equity as last derived, without this cache's lock, so that the
    // holdings' computation may ask for it while it holds its own locks.
    bool dynRight(int acctid, double* value) const;
    // Milliseconds between automatic refreshes, 0 when there are none.
    int refreshInterval() const;
    bool isAutoRefreshing() const;

public slots:
    void doAotuRefreshTimerTimeOut();

protected:
    void clearData() override;
    void afterUpdateCache(int row, const QVariant& key, char action) override;
    bool updateWithRowMap(const QMap<QString, QVariant>* row) override;
    void initCacheItem();

private:
    // Under the write lock.
    void resetProfitsLocked();
    // Available funds, dynamic equity and risk degree of one row from its other columns.
    void deriveRow(int row);

    std::unique_ptr<FtAssetCachePrivate> const d;
};
