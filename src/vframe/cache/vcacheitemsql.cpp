// VCacheItem: the statements and the local copy of the rows.
#include "cache/vcacheitem.h"
#include "cache/vcacheitem_p.h"

#include "cache/tupdatedatathrd.h"
#include "cache/vcachemgr.h"
#include "connections/vconnectionmgr.h"
#include "data/vdataset.h"
#include "data/vlocaldb.h"
#include "framework/vconfig.h"
#include "framework/vcorecontext.h"
#include "framework/vlogging.h"
#include "framework/vnotifier.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace {

// Returns 0 when no core context exists, so the per-user SQL then filters on user id 0.
int contextUserId()
{
    VCoreContext* context = vCore();
    return context ? context->userId() : 0;
}

} // namespace

// --- local persistence -----------------------------------------------------------------

QString VCacheItem::getSelectSQL()
{
    // For example, with table t, key field id and saveByUser for user 7, the result is "select …
    // from t  where userid = 7 order by id". Rows come back in key order.
    QString sql = QStringLiteral("select %1 from %2 ").arg(fieldList(), d->tableName);
    if (d->saveByUser)
        sql += QStringLiteral(" where userid = %1").arg(contextUserId());
    sql += QStringLiteral(" order by %1").arg(d->keyFields);
    return sql;
}

// Binds the key as a named parameter of the same name, so the statement needs a value bound to
// ":id" when the key field is id. Per-user tables also filter on the current user id, which is
// written into the text rather than bound.
QString VCacheItem::getCondition()
{
    if (d->saveByUser)
        return QStringLiteral(" where userid = %1 and %2 = :%2").arg(contextUserId()).arg(d->keyFields);
    return QStringLiteral(" where %1 = :%1").arg(d->keyFields);
}

// Values are positional placeholders :0 … :n-1 in dataset field order. Per-user tables get the
// user id as one extra trailing literal, so the local table must have exactly one more column than
// the dataset, and it must be last.
QString VCacheItem::getInsertSQL()
{
    QStringList values;
    for (int i = 0; i < d->dataset->fieldCount(); ++i)
        values << QStringLiteral(":%1").arg(i);
    if (d->saveByUser)
        values << QString::number(contextUserId());
    return QStringLiteral("insert into %1 values(%2)").arg(d->tableName, values.join(QLatin1Char(',')));
}

// Field 0 is left out of the set list. The remaining fields bind by name, and the row is picked by
// getCondition's key placeholder.
QString VCacheItem::getUpdateSQL()
{
    QStringList items;
    for (int i = 1; i < d->dataset->fieldCount(); ++i)
        items << QStringLiteral("%1 = :%1").arg(d->dataset->field(i).name());
    return QStringLiteral("update %1 set %2 ").arg(d->tableName, items.join(QLatin1Char(','))) +
           getCondition();
}

QString VCacheItem::getDeleteSQL()
{
    return QStringLiteral("delete from %1 ").arg(d->tableName) + getCondition();
}

// Without a table name nothing is stored locally, so there is nothing to clear and the call
// reports success. Per-user tables lose only the current user's rows. The delete is tried up to
// three times, and only the last error is logged.
bool VCacheItem::clearDbFile()
{
    if (d->tableName.isEmpty())
        return true;
    VLocalDb* db = localDb();
    QString sql = QStringLiteral("delete from %1").arg(d->tableName);
    if (d->saveByUser)
        sql += QStringLiteral(" where userid = %1").arg(contextUserId());
    QString error = db ? QString() : QStringLiteral("no local database");
    for (int attempt = 0; db && attempt < 3; ++attempt) {
        if (db->execSQL(sql) >= 0)
            return true;
        error = db->lastError();
    }
    qCCritical(lcCache).noquote()
        << QStringLiteral("清除本地缓存文件<%1>中的数据失败:%2").arg(d->caption, error);
    return false;
}

// Copies columns by position, so the select list from fieldList() must follow the dataset's field
// order. The result is always true.
bool VCacheItem::initRecord(QSqlQuery* query)
{
    const int n = d->dataset->fieldCount();
    VDataset::Row row(n);
    for (int i = 0; i < n; ++i)
        row[i] = query->value(i);
    d->dataset->append(std::move(row));
    return true;
}

// A dynamic cache keeps no local copy and returns at once. Otherwise the write lock is held across
// the whole load, so readers never see a half-filled dataset. The result is false only when there
// is no local database or the select fails. Even then afterLoadCacheData runs and the state
// returns to normal.
bool VCacheItem::loadCacheData()
{
    d->breakRunFlag = false;
    if (d->dynCache)
        return true;
    const QString who = QStringLiteral("%1缓存加载").arg(QLatin1String(metaObject()->className()));
    writeLock(who);
    setCacheState(cacheUpdating);
    bool ok = true;
    if (!d->dataset->isOpen())
        d->dataset->open();
    if (!d->tableName.isEmpty()) {
        if (VCoreContext* context = vCore())
            context->sendProgressMsg(5, QStringLiteral("读取缓存数据<%1>...").arg(d->caption));
        // Restarts a dataset that already holds rows before the loop appends the stored ones.
        if (d->dataset->recordCount() > 0) {
            d->dataset->close();
            d->dataset->open();
        }
        VLocalDb* db = localDb();
        QSqlQuery query(db ? db->database() : QSqlDatabase());
        query.setForwardOnly(true);
        const QString sql = getSelectSQL();
        if (!db || !query.exec(sql)) {
            ok = false;
            qCCritical(lcCache).noquote()
                << QStringLiteral("读取缓存数据<%1>失败:%2")
                       .arg(d->caption, db ? query.lastError().text() : QStringLiteral("no local database"));
        } else {
            // Forward only: a counting pass would read the table twice.
            while (query.next())
                initRecord(&query);
            qCDebug(lcCache).noquote() << QStringLiteral("读取缓存数据<%1>完成,共%2行")
                                              .arg(d->caption)
                                              .arg(d->dataset->recordCount());
        }
    }
    afterLoadCacheData();
    setCacheState(cacheNormal);
    unlock(who);
    // Queued to the event loop, so the update thread starts only after this call has returned and
    // the write lock is released.
    QTimer::singleShot(0, this, &VCacheItem::startUpdateThread);
    return ok;
}

void VCacheItem::afterLoadCacheData() {}

// The break flag is raised and the asynchronous request ended before the thread is stopped, so
// running work sees the stop request. The main dataset is closed last, under the write lock, so it
// waits for readers that still hold the read lock.
void VCacheItem::clearData()
{
    d->breakRunFlag = true;
    d->refreshDataset->terminateAsynOperate(true);
    d->executing = false;
    stopUpdateThread();
    // Work queued before the stop belongs to the data being dropped.
    d->queue.clear();
    d->refreshDataset->close();
    setCacheState(cacheClosed);
    const QString who = QStringLiteral("%1.clearData()").arg(QLatin1String(metaObject()->className()));
    writeLock(who);
    d->dataset->close();
    unlock(who);
}
