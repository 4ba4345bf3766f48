#pragma once
#include "cache/vcacheitem.h"

#include <memory>

class TaskCachePrivate;

// The user's trading tasks of the current day ("@task"), written by business modules through
// VCacheMgr::updateCache("@task", row) and written through to the local table "t_task".
class VFRAME_EXPORT TaskCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(TaskCache)
public:
    explicit TaskCache(QObject* parent = nullptr);
    ~TaskCache() override;

    // The next task number: after the highest one loaded, 1 on an empty day.
    qint64 getNextOperSno();
    // Today as yyyymmdd: the session's trading day, else the date of the shared clock.
    static int currentDate();

protected:
    bool loadCacheData() override;
    bool updateWithRowMap(const QMap<QString, QVariant>* row) override;
    void initCacheItem();

private:
    bool tableUsable();

    std::unique_ptr<TaskCachePrivate> const d;
};
