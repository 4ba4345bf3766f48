#pragma once
#include "framework/vframeglobal.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class QLoggingCategory;
class QSqlQuery;
class VCacheMgr;
class VDataset;
class VLocalDb;
class TUpdateDataThrd;
class VCacheItemPrivate;

enum CacheState : int {
    cacheClosed = 0,
    cacheQuerying = 1, // a refresh request is running
    cacheUpdating = 2, // answer rows are being merged
    cacheNormal = 3,   // open and current
};

// Kept with the cache for its owner; the framework does not branch on it.
enum CacheUpdateType : int {
    cutNone = 0,
    cutServer = 1,
};

// One in-memory table of rows of one kind, kept current from the trading server on its own update
// thread and, when it has a table, mirrored into the local database. Rows are sorted by the key
// field (always field 0) unless supportBisearch is off, in which case they keep arrival order.
//
// Locking: readers that walk the rows bracket their loop with readLock()/unlock(). The lock is not
// recursive: never call a look-up of this cache (isExist, slookup, mlookup, copyCacheData, the
// manager's lookupSingle/locate) while holding its lock.
class VFRAME_EXPORT VCacheItem : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VCacheItem)
    // What hosts and tools read through the meta-object, without linking the framework.
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(int cacheState READ cacheStateValue)
    Q_PROPERTY(int rowCount READ rowCount)
    friend class VCacheMgr;
    friend class TUpdateDataThrd;
    friend class DelayRefreshCache;

public:
    explicit VCacheItem(const QString& name, QObject* parent = nullptr);
    ~VCacheItem() override;

    virtual bool refreshCache(const QMap<QString, QVariant>* params);
    virtual bool updateCache(const QMap<QString, QVariant>* row);
    virtual bool isExist(const QString& keyFields, const QList<QVariant>& keyValues, bool bisearch);
    virtual QVariant slookup(const QString& keyFields, const QList<QVariant>& keyValues,
                             const QString& resultField, bool bisearch);
    virtual QMap<QString, QVariant> mlookup(const QString& keyFields, const QList<QVariant>& keyValues,
                                            const QString& resultFields, bool bisearch);

    QString name() const;
    void setName(const QString& name);
    QString caption() const;
    void setCaption(const QString& caption);
    QString keyFields() const;
    void setKeyFields(const QString& keyFields);
    QString lookupKeyField() const;
    void setLookupKeyField(const QString& field);
    QString lookupValueField() const;
    void setLookupValueField(const QString& field);
    QString lookupDisplayName() const;
    void setLookupDisplayName(const QString& name);
    QString tableName() const;
    void setTableName(const QString& table);
    CacheUpdateType updateType() const;
    void setUpdateType(CacheUpdateType type);
    bool supportBisearch() const;
    void setSupportBisearch(bool on);
    bool supportDelete() const;
    void setSupportDelete(bool on);
    bool saveByUser() const;
    void setSaveByUser(bool on);
    bool usingCache() const;
    bool isDynCache() const;
    bool isSaveToLocal() const;

    CacheState cacheState() const;
    bool isClosed() const;
    bool isQuerying() const;
    bool isUpdating() const;
    bool isNormal() const;

    VDataset* dataset() const;
    int fieldCount() const;
    int fieldIndex(const QString& name) const;
    QString fieldName(int index) const;
    // Row count while the cache is normal (state 3), else 0.
    int recordCount1() const;
    // No lock taken: callers hold readLock() around loops over rows.
    QVariant fieldValue1(int row, const QString& field) const;
    QVariant fieldValue1(int row, int column) const;

    // who: a label for diagnostics only.
    bool readLock(const QString& who);
    bool tryReadLock(const QString& who);
    bool writeLock(const QString& who);
    void unlock(const QString& who);

    // Appends every cached row to dest (under the read lock).
    bool copyCacheData(VDataset* dest, const QString& fields);

    int cacheStateValue() const { return int(cacheState()); }
    // Rows held now, whatever the state (taken under the read lock).
    int rowCount();
    // Copies of the rows, each a map of the named fields (all fields when the list is empty),
    // taken under the read lock.
    Q_INVOKABLE QVariantList snapshot(const QStringList& fields);
    // Decimals a field is shown with; -1 for a field the cache does not have.
    Q_INVOKABLE int fieldDecimals(const QString& field) const;

    // Jobs waiting for the update thread (diagnostics and tests).
    int pendingJobs() const;

signals:
    void onCacheDataUpdated(const QList<QMap<QString, QVariant>>& oKeys);
    void onRefreshingCache();
    void onRefreshCacheFinished();

protected:
    // The common ends of a merge, logged under the merging cache's own unit: the state, the one
    // change batch, the log line and onRefreshCacheFinished; the failed end; the error report.
    void endMerge(const QList<QMap<QString, QVariant>>& changes, const QLoggingCategory& (*unit)(),
                  const QString& doneText);
    void abortMerge(VDataset* answer, const QLoggingCategory& (*unit)(), qint64 elapsedMs);
    bool mergeResult(const QStringList& errors, const QLoggingCategory& (*unit)());

    // What the merge of a cache whose rows never change once known (orders, matches) asks of it.
    struct AppendOnlyRows
    {
        std::function<QVariant(int answerRow)> key;              // typed as the key column stores it
        std::function<bool(const QVariant& key)> known;          // from an earlier merge or push
        std::function<void(int row, const QVariant& key)> added; // indexes and sums the new row
        std::function<void()> forget;                            // a full refresh drops index and sums
        int source = 0;                                          // "Source" of the change records
        const QLoggingCategory& (*unit)() = nullptr;             // log category (none: vframe.cache)
    };
    // Answer rows with a known key are skipped (counting one twice would inflate the sums); new
    // ones are appended in answer order and, unless the refresh is a full one, reported with
    // every field. Runs on the update thread under the item's write lock.
    bool mergeAppendOnly(bool refreshAll, const AppendOnlyRows& rows);
    // The start every pushed-row merge shares: a row of another cache is refused (logged under
    // unit); otherwise the merge begins with the rows open.
    bool beginPushedRow(const QMap<QString, QVariant>& row, const QLoggingCategory& (*unit)());
    // Writes the row's fields that name columns into cached row pos, converted to the columns'
    // types; the header and the fields skip names are left out.
    void applyRowFields(int pos, const QMap<QString, QVariant>& row, const QStringList& skip = QStringList());

    virtual bool isBreakRunFlag() const;
    virtual void setBreakRunFlag(bool on);
    // Ends every thread of the cache and waits for them (owner thread); caches with threads of
    // their own stop those first.
    virtual void stopThreads();
    virtual void setUsingCache(bool on);
    virtual void setCacheState(CacheState state);
    virtual void setCacheNormalCloseState();
    virtual void clearData();
    virtual bool clearDbFile();
    virtual bool loadCacheData();
    virtual void setRefreshParams(const QMap<QString, QVariant>* params);
    virtual bool updateWithDataset(bool refreshAll);
    virtual bool updateWithRowMap(const QMap<QString, QVariant>* row);
    virtual void beforeUpdateCache(bool refreshAll);
    virtual void afterUpdateCache(int row, const QVariant& key, char action);
    virtual QVariant getKey(int row);
    virtual QString getSelectSQL();
    virtual QString getInsertSQL();
    virtual QString getUpdateSQL();
    virtual QString getCondition();
    virtual QString getDeleteSQL();
    virtual bool initRecord(QSqlQuery* query);
    virtual bool insertRecord(int srcRow, int pos, const QVariant& key, QSqlQuery* query);
    virtual bool updateRecord(int srcRow, int pos, bool* changed, const QVariant& key, QSqlQuery* query);
    virtual bool deleteRecord(int pos, const QVariant& key, QSqlQuery* query);
    virtual void doCacheDataChanged(const QList<QMap<QString, QVariant>>& records);
    // Called by loadCacheData under the write lock once the local rows are read.
    virtual void afterLoadCacheData();

    // Halving search over the rows sorted by field (a scan when supportBisearch is off). Found:
    // pos is the row. Not found: pos is the insertion position that keeps the order (the end for
    // unsorted rows), or -1 when the field is unknown.
    bool findPos(const QString& field, const QVariant& value, int* pos) const;
    bool isRefreshAllFlag() const;
    void setRefreshAllFlag(bool on);
    void setDynCacheFlag();
    VCacheMgr* cacheMgr() const;
    VDataset* refreshDataset() const;
    // The local database of the configuration store, or null without a running framework.
    static VLocalDb* localDb();
    // The comma-joined field names of the dataset, in field order.
    QString fieldList() const;
    // Logs a failed statement of the record operations.
    void logSqlError(const QString& sql, const QString& error) const;
    // Parameters of the running refresh request (empty for a full one).
    QMap<QString, QVariant> currentRefreshParams() const;
    // Matches the answer's columns to the cached fields by name (an answer orders its fields
    // as it likes); insertRecord and updateRecord read through it. Merges call it first.
    void mapAnswerColumns();
    // The answer's value of cached field `field` in answer row srcRow.
    QVariant answerValue(int srcRow, int field) const;

protected slots:
    virtual void doQueryDataFinished();
    void reRefreshCache();
    void startUpdateThread();
    void stopUpdateThread();
    void doUpdateThrdFinished();

private:
    // Posts a job and makes sure a thread will take it, whatever thread the caller runs on.
    void postJob(int kind, bool refreshAll, const QMap<QString, QVariant>* row);
    void ensureUpdateThread(qint64 startDelayMs);
    void scheduleRetry(int delayMs, bool full);

    std::unique_ptr<VCacheItemPrivate> const d;
};
