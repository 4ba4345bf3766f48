#pragma once
#include "cache/vcacheitem.h"

#include <memory>

class CombCachePrivate;

// The portfolios of the user's accounts ("@comb"), in the server's order (by account).
class VFRAME_EXPORT CombCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(CombCache)
public:
    explicit CombCache(QObject* parent = nullptr);
    ~CombCache() override;

    // True when some account has more than one portfolio (as of the last whole merge).
    bool haveMultiCombAcct() const;

protected:
    void afterUpdateCache(int row, const QVariant& key, char action) override;
    void initCacheItem();

private:
    std::unique_ptr<CombCachePrivate> const d;
};
