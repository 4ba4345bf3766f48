#pragma once
#include "framework/vframeglobal.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QStringView>
#include <QVariant>
#include <memory>

template <typename T> class VSingleton;
class AcctCache;
class AcctSecuCache;
class CombCache;
class DelayRefreshCache;
class DigestCache;
class DynamicCache;
class FtAssetCache;
class FtHoldCache;
class FundCache;
class MatchCache;
class OrderCache;
class StkAssetCache;
class StkHoldCache;
class StockCache;
class TaskCache;
class VCacheItem;
class VDataset;
class VField;
class VCacheMgrPrivate;

// Owner of every data cache: creates them in a fixed order, switches them from the group
// "SysCaches", loads and refreshes them, routes refresh requests and pushed change messages,
// and offers look-ups across caches. Lives on the GUI thread; its operations run there.
// The members that speak to particular built-in caches are defined with them (caches/).
class VFRAME_EXPORT VCacheMgr : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VCacheMgr)
    friend class VSingleton<VCacheMgr>;

public:
    // Makes one cache of every manager's standard set. Caches register before the first manager
    // is created (vf::registerBuiltinCaches() for the built-in ones); the order of registration is
    // the order of creation.
    using Factory = VCacheItem* (*)(VCacheMgr* mgr);
    static void registerCache(const QString& name, Factory factory, bool notifyBusy = true);

    static VCacheMgr* createCacheMgr();
    static VCacheMgr* instance();
    static void freeCacheMgr();

    void readCacheParams();
    void loadCacheData();
    void refreshAllCache();
    // Ends every cache's threads and waits for them (GUI thread); the caches stay, but refresh
    // no more. Unloading calls it before anything the threads use is freed.
    void stopThreads();
    void clearCacheData();
    void deleteCacheFileData();

    int cacheCount() const;
    // Every cache in order, dynamic ones included.
    QList<VCacheItem*> cacheList() const;
    VCacheItem* caches(int index) const;
    VCacheItem* find(const QString& name) const;
    StockCache* stockCache() const;
    FundCache* fundCache() const;
    AcctCache* acctCache() const;
    CombCache* combCache() const;
    StkAssetCache* stkAssetCache() const;
    FtAssetCache* ftAssetCache() const;
    StkHoldCache* stkHoldCache() const;
    FtHoldCache* ftHoldCache() const;
    OrderCache* orderCache() const;
    MatchCache* matchCache() const;
    AcctSecuCache* acctSecuCache() const;
    TaskCache* taskCache() const;
    DigestCache* digestCache() const;
    // The dynamic cache of a request number ("103202" or "@103202"), created and refreshed on
    // first use; receiver's slot (SLOT(...)) gets its change batches, connected once.
    DynamicCache* dynCache(const QString& lbm, const QMap<QString, QVariant>* params, QObject* receiver,
                           const char* slot);

    void setUsingStkCache(bool on);
    void setUsingFundCache(bool on);
    void setUsingAcctCache(bool on);
    void setUsingCombCache(bool on);
    void setUsingAcctSecuCache(bool on);
    void setUsingAssetCache(bool on);
    void setUsingHoldCache(bool on);
    void setUsingOrderCache(bool on);
    void setUsingMatchCache(bool on);
    bool usingStkCache() const;
    bool usingFundCache() const;
    bool usingAcctCache() const;
    bool usingCombCache() const;
    bool usingAcctSecuCache() const;
    bool usingAssetCache() const;
    bool usingHoldCache() const;
    bool usingOrderCache() const;
    bool usingMatchCache() const;
    bool autoCalcProfitLoss() const;
    void setAutoCalcProfitLoss(bool on);
    int calcProfitLossInterval() const; // seconds
    void setCalcProfitLossInterval(int seconds);
    void subscribeQuot();

    // Now when delayMs < 1 and the cache is not merging, else through the delayed-refresh queue.
    bool refreshCache(const QString& name, const QMap<QString, QVariant>* params, int delayMs = 0);
    bool updateCache(const QString& name, const QMap<QString, QVariant>* row);
    // A pushed change message: records separated by U+0005. Bad records are skipped and make
    // the result false; the good ones are applied.
    bool updateCache(const QString& message);
    // Safe from any thread.
    qint64 maxTimestamp();
    void setMaxTimestamp(qint64 timestamp);

    // Both read under the cache's read lock: do not call them while holding it.
    QVariant lookupSingle(const QString& name, const QString& keyFields, const QVariant& keyValue,
                          const QString& resultField, bool bisearch);
    int locate(const QString& name, const QString& keyFields, const QList<QVariant>& keyValues,
               bool bisearch);
    QString stkCodeToStkId(const QString& market, const QString& code);
    // Safe from any thread; 1.0 without a rate.
    double getRMBRate(const QString& market, char side);
    // A rate known without asking the server (tools, a session restored offline); the next
    // refresh from the server replaces it.
    void setRMBRate(const QString& market, double buy, double sell);
    static qint64 generalOrderKey(int a, int b);

    virtual VField* addLookupField(VDataset* ds, const QString& name, const QString& caption, int size,
                                   const QString& cacheName, const QString& keyFields,
                                   const QString& lookupKeyFields, const QString& lookupValueField,
                                   int displayWidth);
    virtual VField* addLookupField(VDataset* ds, const QString& name, const QString& caption, int size,
                                   int displayWidth, const QString& keyFields, const QString& dictItem);
    bool setLookupField(VField* field, const QString& source, const QString& keyFields,
                        const QString& lookupValueField);
    VField* addAcctNameLookupField(VDataset* ds);
    VField* addFundNameLookupField(VDataset* ds);
    VField* addCombNameLookupField(VDataset* ds);
    VField* addStkNameLookupField(VDataset* ds);

    QStringList getCacheUpdateMsg() const;
    bool connectCacheUpdateSignal(const QString& name, QObject* receiver, const char* slot);

    // The delayed-refresh queue (diagnostics and tests).
    DelayRefreshCache* delayRefresh() const;

signals:
    void onCacheUpdateMsgChanged(const QStringList& messages);

private slots:
    void doRefreshCacheStateChanged();
    void doPushedRow(const QString& cacheName, const QMap<QString, QVariant>& row);
    // Pushes were lost: every loaded cache is fetched again (what the lost rows or change
    // messages would have brought is in the fresh answers).
    void doFeedGap();

private:
    VCacheMgr();
    ~VCacheMgr() override;
    void initCaches();
    void addCache(VCacheItem* cache, bool notifyBusy);
    void setUsing(VCacheItem* cache, bool on);
    void connectMsgMgr();
    bool updateRecord(QStringView record);
    void refreshRates();
    void refreshTradeTimes();

    std::unique_ptr<VCacheMgrPrivate> const d;
};
