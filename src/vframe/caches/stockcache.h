#pragma once
#include "cache/vcacheitem.h"

#include <QHash>
#include <QPair>
#include <QVector>
#include <memory>

class StockCachePrivate;

// The security master ("@stk"): one row per security, persisted in the local table "t_stock"
// shared by all users, refreshed by timestamp. Rows are kept in stkid order; beside them the cache
// keeps stkid -> row, "market|stkcode" -> stkid, a view of the rows in code order and the
// ordered spelling list, whose entries point at positions in that view. Both lists are what the
// search helper halves over per keystroke; they follow full and incremental refreshes and pushed
// rows.
class VFRAME_EXPORT StockCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(StockCache)
public:
    using SpellEntry = QPair<QString, int>; // upper-case spelling code, position in getCodeOrderList()
    using CodeEntry = QPair<QString, int>;  // upper-case security code, row

    explicit StockCache(QObject* parent = nullptr);
    ~StockCache() override;

    // Safe from any thread and inside another cache's hooks; empty when unknown.
    QString stkCodeToStkId(const QString& market, const QString& code);
    bool stkInfo(const QString& stkid, const QString& field, QVariant& value);
    // Read them under this cache's read lock: merges change them under the write lock.
    const QHash<QString, int>* getStkIdToRecNoMap() const;
    const QVector<SpellEntry>* getSpellIdList() const;
    // Every row once, ascending by code (equal codes in no particular order).
    const QVector<CodeEntry>* getCodeOrderList() const;

protected:
    void clearData() override;
    bool loadCacheData() override;
    bool updateWithDataset(bool refreshAll) override;
    bool updateWithRowMap(const QMap<QString, QVariant>* row) override;
    bool initRecord(QSqlQuery* query) override;
    void afterLoadCacheData() override;
    void initCacheItem();

private:
    std::unique_ptr<StockCachePrivate> const d;
};
