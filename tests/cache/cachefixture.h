#pragma once
// Small collaborators of the cache tests: the core of the system on a private home (configuration
// databases, no server), a cache of three fields with its protected operations opened up, and a
// recorder of what caches report across threads.
#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "core/vsystemcore.h"
#include "data/vdataset.h"
#include "data/vlocaldb.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using ChangeList = QList<QMap<QString, QVariant>>;

class FrameworkHome
{
public:
    FrameworkHome()
    {
        qputenv("VFRAME_HOME", m_dir.path().toUtf8());
        m_context = new VSystemCore;
        setVCore(m_context);
    }
    ~FrameworkHome()
    {
        VCacheMgr::freeCacheMgr();
        delete m_context;
        setVCore(nullptr);
    }
    Q_DISABLE_COPY(FrameworkHome)

    VSystemCore* context() const { return m_context; }
    VLocalDb* localDb() const { return m_context->config()->cfgLocalDb(); }
    VSystemDb* systemDb() const { return m_context->config()->cfgSystemDb(); }

    int count(const QString& sql) const
    {
        QSqlQuery q(localDb()->database());
        if (!q.exec(sql) || !q.next())
            return -1;
        return q.value(0).toInt();
    }

private:
    QTemporaryDir m_dir;
    VSystemCore* m_context = nullptr;
};

// Key "k" (of the given type), "v" text, "n" integer; request "999999" with parameter "ids".
class TestCache : public VCacheItem
{
public:
    explicit TestCache(const QString& name = QStringLiteral("@test"), int keyType = vd::dtInteger,
                       QObject* parent = nullptr)
        : VCacheItem(name, parent)
    {
        setCaption(QStringLiteral("测试缓存"));
        setKeyFields(QStringLiteral("k"));
        dataset()->addField(QStringLiteral("k"), QStringLiteral("键"), keyType, 16);
        dataset()->addField(QStringLiteral("v"), QStringLiteral("值"), vd::dtString, 32);
        dataset()->addField(QStringLiteral("n"), QStringLiteral("数"), vd::dtInteger, 0);
        refreshDataset()->copyStructure(*dataset());
        refreshDataset()->setBusiness(true);
        refreshDataset()->setLbm(QStringLiteral("999999"));
        refreshDataset()->addParam(QStringLiteral("ids"), QStringLiteral("编号"), vd::dtString, 64);
        refreshDataset()->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1);
    }
    ~TestCache() override { stopUpdateThread(); }

    using VCacheItem::afterUpdateCache;
    using VCacheItem::beforeUpdateCache;
    using VCacheItem::clearData;
    using VCacheItem::clearDbFile;
    using VCacheItem::findPos;
    using VCacheItem::getCondition;
    using VCacheItem::getDeleteSQL;
    using VCacheItem::getInsertSQL;
    using VCacheItem::getSelectSQL;
    using VCacheItem::getUpdateSQL;
    using VCacheItem::loadCacheData;
    using VCacheItem::refreshDataset;
    using VCacheItem::setBreakRunFlag;
    using VCacheItem::setCacheState;
    using VCacheItem::setRefreshParams;
    using VCacheItem::updateWithDataset;
    using VCacheItem::updateWithRowMap;

    // An answer row as the server sends it.
    void answerRow(const QVariant& k, const QString& v, int n, const QString& action = QString())
    {
        refreshDataset()->append(VDataset::Row{k, v, n, action});
    }
    // Delivers the answer as the connection's thread does.
    void deliver(int code = 0)
    {
        refreshDataset()->setReturn(code, code == 0 ? QString() : QStringLiteral("拒绝"));
        refreshDataset()->finishOpen();
    }
    // Runs a merge as the update thread does.
    bool merge(bool refreshAll)
    {
        writeLock(QStringLiteral("test"));
        const bool ok = updateWithDataset(refreshAll);
        unlock(QStringLiteral("test"));
        return ok;
    }
    bool push(const QMap<QString, QVariant>& row)
    {
        writeLock(QStringLiteral("test"));
        const bool ok = updateWithRowMap(&row);
        unlock(QStringLiteral("test"));
        return ok;
    }
    QVariantList keys()
    {
        QVariantList out;
        readLock(QStringLiteral("test"));
        for (int r = 0; r < dataset()->recordCount(); ++r)
            out << dataset()->fieldValue(r, 0);
        unlock(QStringLiteral("test"));
        return out;
    }
};

// Collects change batches and finished refreshes on the test's thread, in arrival order.
class Recorder : public QObject
{
public:
    void watch(VCacheItem* cache)
    {
        connect(
            cache, &VCacheItem::onCacheDataUpdated, this, [this](const ChangeList& b) { batches << b; },
            Qt::QueuedConnection);
        connect(
            cache, &VCacheItem::onRefreshCacheFinished, this, [this] { ++finished; }, Qt::QueuedConnection);
    }
    QList<ChangeList> batches;
    int finished = 0;
};

// A refresh request row's VDataset (the item's second dataset), for caches of the manager.
inline VDataset* refreshDatasetOf(VCacheItem* cache)
{
    const QList<VDataset*> all = cache->findChildren<VDataset*>(QString(), Qt::FindDirectChildrenOnly);
    for (VDataset* ds : all) {
        if (ds != cache->dataset())
            return ds;
    }
    return nullptr;
}
