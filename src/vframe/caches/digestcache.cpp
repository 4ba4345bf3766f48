/*
 * Provides the "@digest" cache of digest codes, filled only from the local database table
 * "t_digest". On a first start, setup creates that table, then checks its columns against the
 * dataset. A refresh reloads the table whatever parameters it is given, and pushed rows are
 * accepted but dropped.
 */
#include "caches/digestcache.h"

#include "data/vdataset.h"
#include "data/vlocaldb.h"
#include "framework/vnotifier.h"

namespace {

// Its columns are exactly the dataset's five fields, so a table created here passes the column
// check made right after it.
const char kCreateSql[] = "create table t_digest(sysid integer not null,digestid integer not null,"
                          "digestname varchar(32) default '',usedflag char(1) default '',"
                          "biztype char(1) default '',constraint pk_digest primary key (sysid,digestid));";

} // namespace

DigestCache::DigestCache(QObject* parent) : VCacheItem(QStringLiteral("@digest"), parent)
{
    initCacheItem();
}

DigestCache::~DigestCache()
{
    stopUpdateThread();
}

void DigestCache::initCacheItem()
{
    const QString table = QStringLiteral("t_digest");
    setTableName(table);
    setSaveByUser(false);
    setCaption(QStringLiteral("系统摘要信息"));
    setKeyFields(QStringLiteral("digestid"));
    setLookupKeyField(QStringLiteral("digestid"));
    setLookupValueField(QStringLiteral("digestname"));
    setLookupDisplayName(QStringLiteral("摘要名称"));

    VDataset* ds = dataset();
    ds->setDescribe(QStringLiteral("系统摘要信息"));
    ds->addField(QStringLiteral("sysid"), QStringLiteral("系统编号"), vd::dtInteger, 0, 9);
    ds->addField(QStringLiteral("digestid"), QStringLiteral("摘要代码"), vd::dtInteger, 0, 9);
    ds->addField(QStringLiteral("digestname"), QStringLiteral("摘要名称"), vd::dtString, 32, 9);
    ds->addField(QStringLiteral("usedflag"), QStringLiteral("使用标志"), vd::dtString, 1, 9);
    ds->addField(QStringLiteral("biztype"), QStringLiteral("业务类型"), vd::dtString, 1, 9);
    refreshDataset()->copyStructure(*ds);

    QStringList columns;
    // The column names handed to checkTableExist are taken from the dataset, so a field added
    // above must also exist in the table.
    for (const VField& f : ds->fields())
        columns << f.name();
    VLocalDb* db = localDb();
    // A first start has no table yet: an empty one is made so that it can be filled; an existing
    // table of another layout is left alone and reported.
    if (db && !db->tableExists(table))
        db->execSQL(QString::fromLatin1(kCreateSql));
    // Also warns when no local database is available at all; the warning is the only consequence
    // here and setup goes on.
    if (!db || !db->checkTableExist(table, columns, false))
        VNotifier::warning(QStringLiteral("本地<%1>配置文件被破坏或丢失,加载摘要缓存失败.").arg(table),
                           QString());
}

bool DigestCache::refreshCache(const QMap<QString, QVariant>* params)
{
    Q_UNUSED(params)
    return loadCacheData();
}

bool DigestCache::updateCache(const QMap<QString, QVariant>* row)
{
    // Returning true reports the row as handled although nothing is stored, so the dataset only
    // changes on a reload.
    Q_UNUSED(row)
    return true;
}
