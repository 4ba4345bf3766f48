#pragma once
#include "cache/vcacheitem.h"

#include <QDateTime>
#include <memory>

class StkAssetCachePrivate;

// Assets of each stock account ("@stkasset"): refreshed from the server at start-up and then
// periodically by its own timer; between refreshes it takes the floating profit that the
// holdings cache computes from quotes (Source 8) and changes of available cash (Sources 2, 4).
class VFRAME_EXPORT StkAssetCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(StkAssetCache)
public:
    explicit StkAssetCache(QObject* parent = nullptr);
    ~StkAssetCache() override;

    // Starts the periodic refresh: "RefreshStkAcctAssetInterval" seconds of "SysCaches"
    // (60 when absent, none when below 1). Property "RefreshInterval" holds it in ms.
    void startAotuRefresh();
    // When the server's answer was last merged (the figures only the server computes: total,
    // net, cash and class assets); invalid before the first answer.
    QDateTime answeredAt() const;

protected:
    bool updateWithRowMap(const QMap<QString, QVariant>* row) override;
    void afterUpdateCache(int row, const QVariant& key, char action) override;
    // Replaces each account's floating profit by the holdings cache's total where they differ.
    void resetProfits();
    void initCacheItem();

protected slots:
    void doAotuRefreshTimerTimeOut();

private:
    std::unique_ptr<StkAssetCachePrivate> const d;
};
