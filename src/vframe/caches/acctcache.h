/*
 * Declares the account cache "@acct", whose columns are built in its constructor.
 */
#pragma once
#include "cache/vcacheitem.h"

// The user's accounts ("@acct").
class VFRAME_EXPORT AcctCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(AcctCache)
public:
    explicit AcctCache(QObject* parent = nullptr);
    ~AcctCache() override;

protected:
    void initCacheItem();
};
