#pragma once
#include "vframeglobal.h"

#include <QMap>
#include <QObject>
#include <QVariant>

class VCacheMgrPrivate;

// Owner of every data cache.
class VFRAME_EXPORT VCacheMgr : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VCacheMgr)
public:
    static VCacheMgr* createCacheMgr();
    static VCacheMgr* instance();
    static void freeCacheMgr();

    void loadCacheData();
    void refreshAllCache();
    void clearCacheData();
    // Refreshes one cache by name, now or after delayMs; false when there is no such cache.
    bool refreshCache(const QString& name, const QMap<QString, QVariant>* params, int delayMs = 0);

private:
    VCacheMgr();
    ~VCacheMgr() override;
    VCacheMgrPrivate* d;
};
