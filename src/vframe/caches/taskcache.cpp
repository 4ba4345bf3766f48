/*
 * Keeps tasks in the "@task" cache and mirrors them into the local table t_task. Construction
 * defines the dataset fields and checks the table, dropping and recreating it when its columns
 * don't match; if that still fails, tableUsable stays false and later pushes update memory only.
 * Loading deletes rows created on any other date, reloads through the base class and seeds the
 * task-number counter from the last loaded row. Each pushed row is merged into the dataset under
 * its taskid, announced as a change, then written to the table with an insert or an update
 * statement.
 */
#include "caches/taskcache.h"

#include "cache/cachestatement.h"
#include "cache/vchangerecord.h"
#include "data/vclock.h"
#include "data/vdataset.h"
#include "data/vlocaldb.h"
#include "framework/vlogging.h"
#include "framework/vnotifier.h"
#include "session/vbusiness.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>

namespace {

// Each entry is a column name, then its SQL type, then a trailing comma, so createSql can
// concatenate them and close with the key clause. The userid column exists only in the table, not
// among the dataset fields.
const char* const kColumns[] = {"taskid bigint not null,",
                                "taskname varchar(128) not null,",
                                "createdate integer not null,",
                                "createtime integer not null,",
                                "execstatus integer not null,",
                                "ordergroup integer,",
                                "ordersno integer,",
                                "orderstatus char(1),",
                                "acctid integer,",
                                "stkid varchar(32),",
                                "market char(1),",
                                "stkcode varchar(32),",
                                "bsflag varchar(2),",
                                "hedgeflag char(1),",
                                "targetacctid integer,",
                                "pricetype char(1),",
                                "price double default 0.00,",
                                "qty double default 0,",
                                "count integer default 0,",
                                "tbcode bigint default 0,",
                                "instrsno bigint default 0,",
                                "instrsno_modi integer default -1,",
                                "remark varchar(256),",
                                "userid integer default 0,"};

// Takes the text before the first space of each entry, e.g. "taskid bigint not null," gives
// "taskid"; the list is what tableUsable checks the table against.
QStringList columnNames()
{
    QStringList names;
    for (const char* c : kColumns)
        names << QString::fromLatin1(c).section(QLatin1Char(' '), 0, 0);
    return names;
}

QString createSql()
{
    QString sql = QStringLiteral("create table t_task(");
    for (const char* c : kColumns)
        sql += QLatin1String(c);
    // The key spans taskid and userid, while the cache itself is keyed on taskid alone.
    sql += QStringLiteral("constraint pk_order primary key (taskid,userid));");
    return sql;
}

// Used only to stamp createtime on new rows: session time when the session has a date, otherwise
// the local clock.
QDateTime clockNow()
{
    VBusiness* business = VBusiness::instance();
    if (business && business->sysDate() > 0)
        return business->sysTime();
    return QDateTime::fromMSecsSinceEpoch(vclock::nowMs());
}

} // namespace

class TaskCachePrivate
{
public:
    std::atomic<qint64> lastSno{0};
    bool tableUsable = false;
};

TaskCache::TaskCache(QObject* parent) : VCacheItem(QStringLiteral("@task"), parent), d(new TaskCachePrivate)
{
    initCacheItem();
}

TaskCache::~TaskCache()
{
    stopUpdateThread();
}

int TaskCache::currentDate()
{
    // Without a session date every stored task would count as old and be deleted.
    VBusiness* business = VBusiness::instance();
    if (business && business->sysDate() > 0)
        return business->sysDate();
    // The fallback yields an eight-digit yyyyMMdd integer, the same form compared against
    // createdate when loading.
    return QDateTime::fromMSecsSinceEpoch(vclock::nowMs())
        .date()
        .toString(QStringLiteral("yyyyMMdd"))
        .toInt();
}

// True only when the table exists with the expected columns and none of stkid, stkcode, bsflag or
// pricetype is declared not null; a table declaring any of them not null counts as unusable and
// gets rebuilt.
bool TaskCache::tableUsable()
{
    VLocalDb* db = localDb();
    if (!db || !db->checkTableExist(tableName(), columnNames(), true))
        return false;
    const QString sql = QStringLiteral("PRAGMA table_info([%1])").arg(tableName());
    QSqlQuery query(db->database());
    if (!query.exec(sql)) {
        qCCritical(lcCaches).noquote()
            << QStringLiteral("执行SQL<%1>失败：%2").arg(sql, query.lastError().text());
        return false;
    }
    const QStringList nullable{QStringLiteral("stkid"), QStringLiteral("stkcode"), QStringLiteral("bsflag"),
                               QStringLiteral("pricetype")};
    const int nameColumn = query.record().indexOf(QStringLiteral("name"));
    const int notNullColumn = query.record().indexOf(QStringLiteral("notnull"));
    while (query.next()) {
        if (nullable.contains(query.value(nameColumn).toString(), Qt::CaseInsensitive) &&
            query.value(notNullColumn).toInt() != 0)
            return false;
    }
    return true;
}

void TaskCache::initCacheItem()
{
    setTableName(QStringLiteral("t_task"));
    setCaption(QStringLiteral("任务信息"));
    setKeyFields(QStringLiteral("taskid"));

    VDataset* ds = dataset();
    ds->setBusiness(false);
    ds->setDescribe(QStringLiteral("任务信息"));
    ds->addField(QStringLiteral("taskid"), QStringLiteral("任务编号"), vd::dtInt64, 16, 16);
    ds->addField(QStringLiteral("taskname"), QStringLiteral("任务名称"), vd::dtString, 32, 12);
    ds->addField(QStringLiteral("createdate"), QStringLiteral("任务创建日期"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("createtime"), QStringLiteral("任务创建时间"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("execstatus"), QStringLiteral("执行状态"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("ordergroup"), QStringLiteral("批次号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("ordersno"), QStringLiteral("委托编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("orderstatus"), QStringLiteral("委托状态"), vd::dtString, 1, 1);
    ds->addField(QStringLiteral("acctid"), QStringLiteral("账户编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("stkid"), QStringLiteral("证券内码"), vd::dtString, 32, 12);
    ds->addField(QStringLiteral("market"), QStringLiteral("证券市场"), vd::dtString, 1, 1);
    ds->addField(QStringLiteral("stkcode"), QStringLiteral("证券代码"), vd::dtString, 32, 12);
    ds->addField(QStringLiteral("bsflag"), QStringLiteral("买卖标识"), vd::dtString, 2, 12);
    ds->addField(QStringLiteral("hedgeflag"), QStringLiteral("投保标志"), vd::dtString, 1, 1);
    ds->addField(QStringLiteral("targetacctid"), QStringLiteral("标的账户"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("pricetype"), QStringLiteral("报价方式"), vd::dtString, 1, 1);
    ds->addField(QStringLiteral("price"), QStringLiteral("委托价格"), vd::dtFloat, 16, 16);
    ds->addField(QStringLiteral("qty"), QStringLiteral("委托数量"), vd::dtFloat, 16, 16);
    ds->addField(QStringLiteral("count"), QStringLiteral("委托笔数"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("tbcode"), QStringLiteral("预埋单号（算法单编号)"), vd::dtInt64, 16, 16);
    ds->addField(QStringLiteral("instrsno"), QStringLiteral("指令号"), vd::dtInt64, 16, 16);
    ds->addField(QStringLiteral("instrsno_modi"), QStringLiteral("指令修改号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("remark"), QStringLiteral("备注"), vd::dtString, 256, 16);
    // The refresh dataset gets the same columns, so refreshed rows line up field by field with
    // cached ones.
    refreshDataset()->copyStructure(*ds);

    bool usable = tableUsable();
    VLocalDb* db = localDb();
    // Dropping discards every stored task; this runs only when the check failed and a local
    // database exists, and the check is repeated after recreating.
    if (!usable && db) {
        if (db->execSQL(QStringLiteral("drop table if exists t_task;")) < 0)
            qCCritical(lcCaches).noquote() << QStringLiteral("删除任务表失败:%1").arg(db->lastError());
        if (db->execSQL(createSql()) < 0)
            qCCritical(lcCaches).noquote() << QStringLiteral("创建任务表失败:%1").arg(db->lastError());
        usable = tableUsable();
    }
    // This flag decides whether updateWithRowMap writes pushed rows to the table at all.
    d->tableUsable = usable;
    if (!usable)
        VNotifier::info(QStringLiteral("创建本地表失败，任务信息数据无法保存，请与管理员联系。"), QString(),
                        Qt::WindowModal);
}

qint64 TaskCache::getNextOperSno()
{
    // Atomic pre-increment, so concurrent callers get distinct numbers; after a load whose last
    // row has taskid 37 the next call returns 38, after an empty load it returns 1.
    return ++d->lastSno;
}

bool TaskCache::loadCacheData()
{
    if (VLocalDb* db = localDb()) {
        // Keeps only rows created on currentDate(); a failed delete is logged and shown to the
        // user, but loading still goes on.
        if (db->execSQL(QStringLiteral("delete from %1 where createdate != %2;")
                            .arg(tableName())
                            .arg(currentDate())) < 0) {
            qCCritical(lcCaches).noquote()
                << QStringLiteral("删除任务表历史数据失败:%1").arg(db->lastError());
            VNotifier::info(QStringLiteral("删除本地表历史数据失败，任务信息数据无法保存，请与管理员联系。"),
                            QString(), Qt::WindowModal);
        }
    }
    const QString who = QStringLiteral("TaskCache.loadCacheData()");
    // The dataset is closed under the write lock, then the base load runs with this lock released.
    writeLock(who);
    dataset()->close();
    unlock(who);
    const bool ok = VCacheItem::loadCacheData();
    // Reset before reading, so a failed or empty load restarts numbering from zero.
    d->lastSno = 0;
    readLock(who);
    const int rows = dataset()->recordCount();
    if (ok && rows > 0)
        d->lastSno = dataset()->fieldValue(rows - 1, QStringLiteral("taskid")).toLongLong();
    unlock(who);
    return ok;
}

bool TaskCache::updateWithRowMap(const QMap<QString, QVariant>* row)
{
    try {
        // When beginPushedRow refuses the row, neither the cache nor the table is touched.
        if (!beginPushedRow(*row, lcCaches))
            return false;
        VDataset* ds = dataset();
        const qint64 key = row->value(QStringLiteral("taskid")).toLongLong();
        int pos = 0;
        // findPos gives the row's position when found, otherwise where it belongs, so inserting at
        // pos keeps rows in key order.
        const bool found = findPos(keyFields(), key, &pos);
        QMap<QString, QVariant> values = *row;
        // Creation stamps go only on new rows; updates keep their original date and time. The time
        // is stored as an HHmmss integer, so 09:30:05 becomes 93005.
        if (!found) {
            const QDateTime now = clockNow();
            values.insert(QStringLiteral("createdate"), currentDate());
            values.insert(QStringLiteral("createtime"), now.toString(QStringLiteral("HHmmss")).toInt());
            ds->insert(pos);
        }
        // The converted 64-bit key replaces whatever type the pushed taskid had.
        values.insert(QStringLiteral("taskid"), key);
        applyRowFields(pos, values);
        // Both the cache hook and the change notice get 'U' for an existing row and 'A' for a new
        // one.
        afterUpdateCache(pos, key, found ? 'U' : 'A');
        doCacheDataChanged({vchange::make(found ? 'U' : 'A', QStringLiteral("@task"), key, 1)});

        VLocalDb* db = d->tableUsable ? localDb() : nullptr;
        if (db) {
            // This thread's own connection.
            CacheStatement statement(db->database(), found ? getUpdateSQL() : getInsertSQL());
            const VDataset::Row& cached = ds->row(pos);
            // An insert binds every dataset field by position from the merged row; an update binds
            // taskid, then only fields holding a valid value, so fields without one are not bound.
            if (!found) {
                for (int f = 0; f < ds->fieldCount(); ++f)
                    statement.bind(f, cached.at(f));
            } else {
                statement.bind(QStringLiteral(":taskid"), key);
                for (int f = 1; f < ds->fieldCount(); ++f) {
                    if (cached.at(f).isValid())
                        statement.bind(QLatin1Char(':') + ds->field(f).name(), cached.at(f));
                }
            }
            // A failed statement is only logged; the method still returns true because the cache
            // has already changed.
            if (!statement.exec())
                logSqlError(statement.sql(), statement.lastError());
        }
        return true;
    } catch (...) {
        // Position -2 with an empty key is passed to the hook when an exception interrupts the
        // merge, and the push reports failure.
        afterUpdateCache(-2, QVariant(), 'U');
        qCCritical(lcCaches).noquote()
            << QStringLiteral("更新缓存异常：updateCache(QMap<QString, QVariant>)");
        return false;
    }
}
