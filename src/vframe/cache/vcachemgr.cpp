#include "vcachemgr.h"

namespace {
VCacheMgr* g_cacheMgr = nullptr;
}

class VCacheMgrPrivate
{
public:
    qint64 maxTimestamp = 0;
};

VCacheMgr* VCacheMgr::createCacheMgr()
{
    if (!g_cacheMgr)
        g_cacheMgr = new VCacheMgr;
    return g_cacheMgr;
}

VCacheMgr* VCacheMgr::instance()
{
    return g_cacheMgr;
}

void VCacheMgr::freeCacheMgr()
{
    VCacheMgr* mgr = g_cacheMgr;
    g_cacheMgr = nullptr;
    delete mgr;
}

VCacheMgr::VCacheMgr()
    : d(new VCacheMgrPrivate)
{
}

VCacheMgr::~VCacheMgr()
{
    delete d;
}

// The caches themselves arrive with the cache subsystem; the lifecycle calls are in place.
void VCacheMgr::loadCacheData() {}

void VCacheMgr::refreshAllCache() {}

void VCacheMgr::clearCacheData()
{
    d->maxTimestamp = 0;
}

bool VCacheMgr::refreshCache(const QString& name, const QMap<QString, QVariant>* params, int delayMs)
{
    Q_UNUSED(name)
    Q_UNUSED(params)
    Q_UNUSED(delayMs)
    return false;
}
