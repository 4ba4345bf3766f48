#pragma once
#include "cache/vcacheitem.h"

// The system's digest codes ("@digest"), read from the local table "t_digest"; never asks the
// server and ignores pushed rows.
class VFRAME_EXPORT DigestCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(DigestCache)
public:
    explicit DigestCache(QObject* parent = nullptr);
    ~DigestCache() override;

    // Reloads the local table; parameters are ignored.
    bool refreshCache(const QMap<QString, QVariant>* params) override;
    // Accepts and ignores a pushed row.
    bool updateCache(const QMap<QString, QVariant>* row) override;

protected:
    void initCacheItem();
};
