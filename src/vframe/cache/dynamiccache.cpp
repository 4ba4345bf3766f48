/*
 * Builds a cache whose fields, parameters and lookup settings come from two system-database tables
 * keyed by the request number. The constructor names the item "@" plus that number, marks it
 * dynamic and then fills both datasets. The cached dataset gets the output columns. The refresh
 * dataset copies that structure, runs the request asynchronously and keeps the creation
 * parameters. The destructor ends the update thread before the base part is torn down.
 */
#include "cache/dynamiccache.h"

#include "data/vdataset.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "framework/vcorecontext.h"
#include "framework/vlogging.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Runs a statement, a second time when the first execution fails.
bool execTwice(QSqlQuery& query, const QString& sql, const QString& lbm)
{
    // Two rounds of prepare and exec, where a failed prepare also uses up a round; after two
    // failures the query's lastError describes the last round.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (query.prepare(sql)) {
            query.addBindValue(lbm);
            if (query.exec())
                return true;
        }
    }
    return false;
}

} // namespace

DynamicCache::DynamicCache(QObject* parent, const QString& lbm, const QMap<QString, QVariant>* params)
    : VCacheItem(QStringLiteral("@%1").arg(lbm), parent)
{
    qCDebug(lcCache).noquote() << QStringLiteral("动态缓存[%1]创建").arg(name());
    setDynCacheFlag();
    // The result is ignored: if the columns fail to load, the item is still created, with whatever
    // fields were added before the failure.
    initCacheDataStruct(lbm, params);
}

DynamicCache::~DynamicCache()
{
    // The update thread calls this object's virtual merges, so it is ended while the derived part
    // still exists.
    stopUpdateThread();
    qCDebug(lcCache).noquote() << QStringLiteral("动态缓存[%1]释放").arg(name());
}

bool DynamicCache::initCacheDataStruct(const QString& lbm, const QMap<QString, QVariant>* params)
{
    VCoreContext* context = vCore();
    // Without a core context, configuration or system database, both queries run on a default
    // QSqlDatabase, fail and are logged.
    VSystemDb* sysDb = context && context->config() ? context->config()->cfgSystemDb() : nullptr;
    VDataset* ds = dataset();
    const QSqlDatabase db = sysDb ? sysDb->database() : QSqlDatabase();

    // The request number is bound, never pasted into the statement.
    QSqlQuery head(db);
    if (!execTwice(head, QStringLiteral("select * from sys_dyn_cache where lbm=?"), lbm)) {
        qCCritical(lcCache).noquote()
            << QStringLiteral("加载动态缓存[%1]失败:%2").arg(lbm, head.lastError().text());
    } else if (head.next()) {
        const QSqlRecord r = head.record();
        ds->setDescribe(r.value(QStringLiteral("describe")).toString());
        setKeyFields(r.value(QStringLiteral("keyfields")).toString());
        setLookupKeyField(r.value(QStringLiteral("lookupkeyfields")).toString());
        setLookupValueField(r.value(QStringLiteral("lookupvaluefield")).toString());
        setLookupDisplayName(r.value(QStringLiteral("lookupdisplayname")).toString());
        ds->setTimeout(r.value(QStringLiteral("timeout")).toInt());
        setCaption(ds->describe());
    }
    // For example, with no header row or an empty describe, the caption becomes the name, "@" plus
    // lbm.
    if (caption().isEmpty())
        setCaption(name());

    ds->setBusiness(false);
    ds->setDataDict(context ? context->dataDict() : nullptr);

    QSqlQuery columns(db);
    if (!execTwice(columns, QStringLiteral("select * from sys_dyn_cache_column where lbm=? order by dispsno"),
                   lbm)) {
        qCCritical(lcCache).noquote()
            << QStringLiteral("加载动态缓存[%1]入参出参失败:%2").arg(lbm, columns.lastError().text());
        return false;
    }
    while (columns.next()) {
        const QSqlRecord r = columns.record();
        const QString kind = r.value(QStringLiteral("datatype")).toString().trimmed().toUpper();
        int type = vd::dtString;
        int size = r.value(QStringLiteral("datalen")).toInt();
        if (kind == QLatin1String("F"))
            type = vd::dtFloat;
        else if (kind == QLatin1String("I"))
            type = vd::dtInteger;
        else if (kind == QLatin1String("L"))
            type = vd::dtInt64;
        // Only strings keep datalen as their size; numeric columns get size 0.
        if (type != vd::dtString)
            size = 0;
        const QString param = r.value(QStringLiteral("paramname")).toString();
        const QString caption = r.value(QStringLiteral("caption")).toString();
        // Rows arrive in dispsno order. isinparam 0 makes a field of the cached dataset, and any
        // other value makes a request parameter.
        if (r.value(QStringLiteral("isinparam")).toInt() == 0) {
            VField& f = ds->field(
                ds->addField(param, caption, type, size, r.value(QStringLiteral("dispwidth")).toInt()));
            f.setDisplayFormat(r.value(QStringLiteral("dispfmt")).toString());
            const QString def = r.value(QStringLiteral("defaultvalue")).toString();
            if (!def.isEmpty())
                f.setDefaultValue(vd::convertValue(def, type));
            if (type == vd::dtFloat)
                f.setDecimals(r.value(QStringLiteral("declen")).toInt());
        } else {
            ds->addParam(param, caption, type, size);
        }
    }

    VDataset* rq = refreshDataset();
    // This runs after every field and parameter has been added, so the request starts with the
    // same layout as the cached dataset.
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(lbm);
    rq->setTimeout(ds->timeout());
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(ds->describe());
    // Keys that name no parameter are ignored. These values last because setRefreshParams never
    // clears parameter values of a dynamic cache.
    if (params) {
        for (auto it = params->constBegin(); it != params->constEnd(); ++it) {
            if (rq->paramIndex(it.key()) >= 0)
                rq->setParamValue(it.key(), it.value());
        }
    }
    return true;
}
