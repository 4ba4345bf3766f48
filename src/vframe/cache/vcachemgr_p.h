#pragma once
// The cache manager's private record, shared by the files that define its members.
#include "cache/vcachemgr.h"
#include "data/vdataset.h"
#include "data/vlocaldb.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "framework/vcorecontext.h"

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QReadWriteLock>
#include <QVector>

#include <atomic>

namespace vcachemgr {

inline const QString kSysCaches = QStringLiteral("SysCaches");
inline const QString kMaxTimestamp = QStringLiteral("CacheMaxTimestamp");

struct RmbRate
{
    double buy = 1.0;
    double sell = 1.0;
};

inline int sysCacheSwitch(const QString& key, int defaultValue)
{
    VCoreContext* context = vCore();
    VSystemDb* db = context && context->config() ? context->config()->cfgSystemDb() : nullptr;
    if (!db)
        return defaultValue;
    const SysParamItem item = db->getGroupValue(kSysCaches, key);
    return item.found ? item.value.toInt() : defaultValue;
}

inline VLocalDb* localDb()
{
    VCoreContext* context = vCore();
    return context && context->config() ? context->config()->cfgLocalDb() : nullptr;
}

inline qint64 storedMaxTimestamp()
{
    VLocalDb* db = localDb();
    return db ? db->getGroupValue(kSysCaches, kMaxTimestamp, QStringLiteral("0")).toLongLong() : 0;
}

inline bool appRunning()
{
    VCoreContext* context = vCore();
    return context && context->appRunOk();
}

} // namespace vcachemgr

class VCacheMgrPrivate
{
public:
    std::atomic<qint64> maxTimestamp{0};
    bool autoCalcProfitLoss = true;
    int calcProfitLossInterval = 0;
    VDataset* rateDataset = nullptr;
    mutable QMutex rateMutex;
    QHash<QString, vcachemgr::RmbRate> rates;
    QHash<QString, DynamicCache*> dynCaches;
    // The list may grow (dynamic caches) while an update thread walks it.
    mutable QReadWriteLock listLock;
    QList<VCacheItem*> caches;
    QHash<QString, VCacheItem*> byName;
    DelayRefreshCache* delayRefresh = nullptr;
    QPointer<QObject> msgMgr;
    // Field names of pushed messages repeat: one shared copy each spares an allocation per item.
    QMutex namesMutex;
    QVector<QString> names;

    QString internName(QStringView name)
    {
        QMutexLocker lock(&namesMutex);
        for (const QString& n : qAsConst(names)) {
            if (n.size() == name.size() && QStringView(n) == name)
                return n;
        }
        QString copy = name.toString();
        if (names.size() < 256) // names from outside: the table stays small whatever arrives
            names.append(copy);
        return copy;
    }

    QList<VCacheItem*> cacheList() const
    {
        QReadLocker lock(&listLock);
        return caches;
    }
};
