#pragma once
#include "cache/vcacheitem.h"

// Shareholder codes and seats of each account and market ("@acctsecu"), keyed
// "<account, 9 digits>_<market>_<hedge flag>_<fund account type>".
class VFRAME_EXPORT AcctSecuCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(AcctSecuCache)
public:
    explicit AcctSecuCache(QObject* parent = nullptr);
    ~AcctSecuCache() override;

    static QString makeKey(int acctid, const QString& market, const QString& hedgeFlag,
                           const QString& fundAcctType);

protected:
    QVariant getKey(int row) override;
    void initCacheItem();
};
