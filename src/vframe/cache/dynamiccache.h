#pragma once
#include "cache/vcacheitem.h"

// A cache of any server request, described in the system database ("sys_dyn_cache" and
// "sys_dyn_cache_column") instead of in code; named "@<request number>". It never touches the
// local database and repeats its creation parameters on every full refresh.
class DynamicCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(DynamicCache)
public:
    DynamicCache(QObject* parent, const QString& lbm, const QMap<QString, QVariant>* params);
    ~DynamicCache() override;

protected:
    bool initCacheDataStruct(const QString& lbm, const QMap<QString, QVariant>* params);
};
