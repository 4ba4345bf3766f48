#include "vcacheitem.h"
#include "vcacheitem_p.h"

#include "tupdatedatathrd.h"
#include "vcachemgr.h"
#include "vconfig.h"
#include "vconnectionmgr.h"
#include "vcontext.h"
#include "vdataset.h"
#include "vlocaldb.h"
#include "voutput.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QTimer>

#include <cmath>

#define CLOG(level, text) vlog::output((level), QStringLiteral("vcacheitem"), __LINE__, (text))

namespace {

// Equal keys of floating-point type: the single-precision constant, as the key order is defined.
const double kKeyTolerance = double(1e-5f);

inline int sign64(qint64 a, qint64 b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Typed comparison of a searched value with a cached one, without copying strings.
struct KeyComparer
{
    int type = vd::dtString;
    QString text;
    qint64 integer = 0;
    double real = 0;
    QVariant raw;

    KeyComparer(const QVariant& value, int dataType) : type(dataType), raw(value)
    {
        switch (type) {
        case vd::dtInteger:
        case vd::dtChar:
        case vd::dtDate:
        case vd::dtTime:
            break;
        case vd::dtFloat:
            real = value.toDouble();
            break;
        case vd::dtInt64:
            integer = value.toLongLong();
            break;
        default:
            text = value.toString();
            break;
        }
    }

    int compare(const QVariant& cached) const
    {
        switch (type) {
        case vd::dtInteger:
        case vd::dtChar:
        case vd::dtDate:
        case vd::dtTime:
            if (raw.userType() == QMetaType::Int && cached.userType() == QMetaType::Int)
                return sign64(*static_cast<const int*>(raw.constData()),
                              *static_cast<const int*>(cached.constData()));
            return vd::compareValues(raw, cached, type);
        case vd::dtFloat: {
            const double diff = real - cached.toDouble();
            if (std::fabs(diff) <= kKeyTolerance)
                return 0;
            return diff < 0 ? -1 : 1;
        }
        case vd::dtInt64:
            if (cached.userType() == QMetaType::LongLong)
                return sign64(integer, *static_cast<const qlonglong*>(cached.constData()));
            return sign64(integer, cached.toLongLong());
        default:
            if (cached.userType() == QMetaType::QString)
                return QString::compare(text, *static_cast<const QString*>(cached.constData()),
                                        Qt::CaseSensitive);
            return QString::compare(text, cached.toString(), Qt::CaseSensitive);
        }
    }
};

// Jobs a producer may run ahead of the update thread before it yields.
constexpr int kBacklog = 128;

int contextUserId()
{
    VContext* context = vContext();
    return context ? context->userId() : 0;
}

} // namespace

VCacheItem::VCacheItem(const QString& name, QObject* parent) : QObject(parent), d(new VCacheItemPrivate)
{
    // The change batches cross threads, also through connections made by signature.
    qRegisterMetaType<QList<QMap<QString, QVariant>>>("QList<QMap<QString,QVariant>>");
    d->name = name;
    d->cacheMgr = qobject_cast<VCacheMgr*>(parent);
    d->dataset = new VDataset(this);
    d->dataset->setBusiness(false);
    d->refreshDataset = new VDataset(this);
    d->refreshDataset->setExecMode(vd::emAsync);
    connect(d->refreshDataset, &VDataset::onAfterOpen, this, &VCacheItem::doQueryDataFinished);
}

VCacheItem::~VCacheItem()
{
    d->stopUpdateThread = true;
    if (TUpdateDataThrd* t = d->updateThread.exchange(nullptr)) {
        t->stoped();
        t->wait();
        delete t;
    }
    delete d->dataset;
    delete d->refreshDataset;
    delete d;
}

// --- properties ----------------------------------------------------------------------

QString VCacheItem::name() const
{
    return d->name;
}
void VCacheItem::setName(const QString& name)
{
    d->name = name;
}
QString VCacheItem::caption() const
{
    return d->caption;
}
void VCacheItem::setCaption(const QString& caption)
{
    d->caption = caption;
}
QString VCacheItem::keyFields() const
{
    return d->keyFields;
}
void VCacheItem::setKeyFields(const QString& keyFields)
{
    d->keyFields = keyFields;
}
QString VCacheItem::lookupKeyField() const
{
    return d->lookupKeyField;
}
void VCacheItem::setLookupKeyField(const QString& field)
{
    d->lookupKeyField = field;
}
QString VCacheItem::lookupValueField() const
{
    return d->lookupValueField;
}
void VCacheItem::setLookupValueField(const QString& field)
{
    d->lookupValueField = field;
}
QString VCacheItem::lookupDisplayName() const
{
    return d->lookupDisplayName;
}
void VCacheItem::setLookupDisplayName(const QString& name)
{
    d->lookupDisplayName = name;
}
QString VCacheItem::tableName() const
{
    return d->tableName;
}
void VCacheItem::setTableName(const QString& table)
{
    d->tableName = table;
}
CacheUpdateType VCacheItem::updateType() const
{
    return d->updateType;
}
void VCacheItem::setUpdateType(CacheUpdateType type)
{
    d->updateType = type;
}
bool VCacheItem::supportBisearch() const
{
    return d->supportBisearch;
}
void VCacheItem::setSupportBisearch(bool on)
{
    d->supportBisearch = on;
}
bool VCacheItem::supportDelete() const
{
    return d->supportDelete;
}
void VCacheItem::setSupportDelete(bool on)
{
    d->supportDelete = on;
}
bool VCacheItem::saveByUser() const
{
    return d->saveByUser;
}
void VCacheItem::setSaveByUser(bool on)
{
    d->saveByUser = on;
}
bool VCacheItem::usingCache() const
{
    return d->usingCache;
}
bool VCacheItem::isDynCache() const
{
    return d->dynCache;
}
bool VCacheItem::isSaveToLocal() const
{
    return !d->tableName.isEmpty();
}

CacheState VCacheItem::cacheState() const
{
    return CacheState(d->cacheState.load());
}
bool VCacheItem::isClosed() const
{
    return d->cacheState == cacheClosed;
}
bool VCacheItem::isQuerying() const
{
    return d->cacheState == cacheQuerying;
}
bool VCacheItem::isUpdating() const
{
    return d->cacheState == cacheUpdating;
}

bool VCacheItem::isNormal() const
{
    const int state = d->cacheState;
    return state == cacheNormal || (state == cacheQuerying && d->dataset->isOpen());
}

VDataset* VCacheItem::dataset() const
{
    return d->dataset;
}
int VCacheItem::fieldCount() const
{
    return d->dataset->fieldCount();
}
int VCacheItem::fieldIndex(const QString& name) const
{
    return d->dataset->fieldIndex(name);
}
QString VCacheItem::fieldName(int index) const
{
    return d->dataset->field(index).name();
}

int VCacheItem::recordCount1() const
{
    return d->cacheState == cacheNormal ? d->dataset->recordCount() : 0;
}

QVariant VCacheItem::fieldValue1(int row, const QString& field) const
{
    if (row < d->dataset->recordCount())
        return d->dataset->fieldValue(row, field);
    CLOG(0, QStringLiteral("读取缓存<%1>数据时正在更新[%2/%3]").arg(d->name).arg(row).arg(field));
    return QVariant();
}

QVariant VCacheItem::fieldValue1(int row, int column) const
{
    if (row < d->dataset->recordCount())
        return d->dataset->fieldValue(row, column);
    CLOG(0, QStringLiteral("读取缓存<%1>数据时正在更新[%2/%3]").arg(d->name).arg(row).arg(fieldName(column)));
    return QVariant();
}

bool VCacheItem::readLock(const QString& who)
{
    Q_UNUSED(who)
    d->lock.lockForRead();
    return true;
}

bool VCacheItem::tryReadLock(const QString& who)
{
    Q_UNUSED(who)
    return d->lock.tryLockForRead();
}

bool VCacheItem::writeLock(const QString& who)
{
    Q_UNUSED(who)
    d->lock.lockForWrite();
    return true;
}

void VCacheItem::unlock(const QString& who)
{
    Q_UNUSED(who)
    d->lock.unlock();
}

int VCacheItem::pendingJobs() const
{
    return d->queue.size();
}

bool VCacheItem::isRefreshAllFlag() const
{
    return d->refreshAllFlag;
}
void VCacheItem::setRefreshAllFlag(bool on)
{
    d->refreshAllFlag = on;
}
void VCacheItem::setDynCacheFlag()
{
    d->dynCache = true;
}
VCacheMgr* VCacheItem::cacheMgr() const
{
    return d->cacheMgr;
}
VDataset* VCacheItem::refreshDataset() const
{
    return d->refreshDataset;
}

VLocalDb* VCacheItem::localDb()
{
    VContext* context = vContext();
    VConfig* config = context ? context->config() : nullptr;
    return config ? config->cfgLocalDb() : nullptr;
}

QString VCacheItem::fieldList() const
{
    QStringList names;
    names.reserve(d->dataset->fieldCount());
    for (const VField& f : d->dataset->fields())
        names << f.name();
    return names.join(QLatin1Char(','));
}

void VCacheItem::logSqlError(const QString& sql, const QString& error) const
{
    CLOG(3, QStringLiteral("执行SQL<%1>失败:\n%2").arg(sql, error));
}

QMap<QString, QVariant> VCacheItem::currentRefreshParams() const
{
    QMap<QString, QVariant> params;
    if (d->refreshAllFlag)
        return params;
    for (const VParam& p : d->refreshDataset->params()) {
        if (p.value().isValid())
            params.insert(p.name(), p.value());
    }
    return params;
}

void VCacheItem::mapAnswerColumns()
{
    const int n = d->dataset->fieldCount();
    d->answerColumns.resize(n);
    for (int i = 0; i < n; ++i)
        d->answerColumns[i] = d->refreshDataset->fieldIndex(d->dataset->field(i).name());
}

QVariant VCacheItem::answerValue(int srcRow, int field) const
{
    const int column = d->answerColumn(field);
    return column < 0 ? QVariant() : d->refreshDataset->row(srcRow).value(column);
}

// --- look-ups ------------------------------------------------------------------------

bool VCacheItem::isExist(const QString& keyFields, const QList<QVariant>& keyValues, bool bisearch)
{
    const QString who = QStringLiteral("%1.isExist()").arg(QLatin1String(metaObject()->className()));
    readLock(who);
    const int row = d->dataset->locate(keyFields, keyValues, bisearch, -1, -1, Qt::CaseSensitive);
    unlock(who);
    return row >= 0;
}

QVariant VCacheItem::slookup(const QString& keyFields, const QList<QVariant>& keyValues,
                             const QString& resultField, bool bisearch)
{
    const QString who = QStringLiteral("%1.slookup()").arg(QLatin1String(metaObject()->className()));
    readLock(who);
    QVariant value;
    const int row = d->dataset->locate(keyFields, keyValues, bisearch, -1, -1, Qt::CaseSensitive);
    if (row >= 0)
        value = d->dataset->fieldValue(row, resultField);
    unlock(who);
    return value;
}

QMap<QString, QVariant> VCacheItem::mlookup(const QString& keyFields, const QList<QVariant>& keyValues,
                                            const QString& resultFields, bool bisearch)
{
    const QString who = QStringLiteral("%1.mlookup()").arg(QLatin1String(metaObject()->className()));
    QMap<QString, QVariant> values;
    readLock(who);
    const int row = d->dataset->locate(keyFields, keyValues, bisearch, -1, -1, Qt::CaseSensitive);
    if (row >= 0) {
        if (resultFields.isEmpty()) {
            for (int i = 0; i < d->dataset->fieldCount(); ++i)
                values.insert(d->dataset->field(i).name(), d->dataset->fieldValue(row, i));
        } else {
            const QStringList names = resultFields.split(QLatin1Char(';'));
            for (const QString& name : names)
                values.insert(name, d->dataset->fieldValue(row, name));
        }
    }
    unlock(who);
    return values;
}

bool VCacheItem::copyCacheData(VDataset* dest, const QString& fields)
{
    if (!dest)
        return false;
    const QString who = QStringLiteral("%1.copyCacheData()").arg(QLatin1String(metaObject()->className()));
    readLock(who);
    const int rows = d->dataset->recordCount();
    if (rows == 0) {
        unlock(who);
        return true;
    }
    QVector<QPair<int, int>> pairs; // cached column -> dest column
    if (fields.isEmpty()) {
        for (int i = 0; i < d->dataset->fieldCount(); ++i) {
            const int target = dest->fieldIndex(d->dataset->field(i).name());
            if (target >= 0)
                pairs.append({i, target});
        }
    } else {
        const QStringList names = fields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString& name : names) {
            const int source = d->dataset->fieldIndex(name);
            const int target = dest->fieldIndex(name);
            if (source >= 0 && target >= 0)
                pairs.append({source, target});
        }
    }
    if (pairs.isEmpty()) {
        unlock(who);
        CLOG(3, QStringLiteral("复制动态缓存[%1]数据时,字段列表无效:%2").arg(d->name, fields));
        return false;
    }
    dest->reserveRows(dest->recordCount() + rows);
    for (int r = 0; r < rows; ++r) {
        const VDataset::Row& source = d->dataset->row(r);
        const int target = dest->append();
        for (const auto& pair : qAsConst(pairs))
            dest->setFieldValue(target, pair.second, source.value(pair.first));
    }
    unlock(who);
    return true;
}

// --- state -----------------------------------------------------------------------------

bool VCacheItem::isBreakRunFlag() const
{
    return d->breakRunFlag;
}

void VCacheItem::setBreakRunFlag(bool on)
{
    if (d->breakRunFlag.exchange(on) == on)
        return;
    CLOG(0, QStringLiteral("设置缓存<%1>终端运行标志:%2").arg(d->caption).arg(on ? 1 : 0));
    if (!on)
        return;
    if (TUpdateDataThrd* t = d->updateThread.load())
        t->stoped();
    d->refreshDataset->terminateAsynOperate(false);
    d->executing = false;
}

int VCacheItem::fieldDecimals(const QString& field) const
{
    const int column = d->dataset->fieldIndex(field);
    return column < 0 ? -1 : d->dataset->field(column).decimals();
}

void VCacheItem::stopThreads()
{
    setBreakRunFlag(true);
    stopUpdateThread();
}

void VCacheItem::setUsingCache(bool on)
{
    d->usingCache = on;
}

void VCacheItem::setCacheState(CacheState state)
{
    if (d->cacheState.load() != state)
        d->cacheState.store(state);
}

void VCacheItem::setCacheNormalCloseState()
{
    setCacheState(d->dataset->isOpen() ? cacheNormal : cacheClosed);
}

// --- local persistence -----------------------------------------------------------------

QString VCacheItem::getSelectSQL()
{
    QString sql = QStringLiteral("select %1 from %2 ").arg(fieldList(), d->tableName);
    if (d->saveByUser)
        sql += QStringLiteral(" where userid = %1").arg(contextUserId());
    sql += QStringLiteral(" order by %1").arg(d->keyFields);
    return sql;
}

QString VCacheItem::getCondition()
{
    if (d->saveByUser)
        return QStringLiteral(" where userid = %1 and %2 = :%2").arg(contextUserId()).arg(d->keyFields);
    return QStringLiteral(" where %1 = :%1").arg(d->keyFields);
}

QString VCacheItem::getInsertSQL()
{
    QStringList values;
    for (int i = 0; i < d->dataset->fieldCount(); ++i)
        values << QStringLiteral(":%1").arg(i);
    if (d->saveByUser)
        values << QString::number(contextUserId());
    return QStringLiteral("insert into %1 values(%2)").arg(d->tableName, values.join(QLatin1Char(',')));
}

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
    CLOG(3, QStringLiteral("清除本地缓存文件<%1>中的数据失败:%2").arg(d->caption, error));
    return false;
}

bool VCacheItem::initRecord(QSqlQuery* query)
{
    const int n = d->dataset->fieldCount();
    VDataset::Row row(n);
    for (int i = 0; i < n; ++i)
        row[i] = query->value(i);
    d->dataset->append(std::move(row));
    return true;
}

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
        if (VContext* context = vContext())
            context->sendProgressMsg(5, QStringLiteral("读取缓存数据<%1>...").arg(d->caption));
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
            CLOG(3,
                 QStringLiteral("读取缓存数据<%1>失败:%2")
                     .arg(d->caption, db ? query.lastError().text() : QStringLiteral("no local database")));
        } else {
            // Forward only: a counting pass would read the table twice.
            while (query.next())
                initRecord(&query);
            CLOG(
                0,
                QStringLiteral("读取缓存数据<%1>完成,共%2行").arg(d->caption).arg(d->dataset->recordCount()));
        }
    }
    afterLoadCacheData();
    setCacheState(cacheNormal);
    unlock(who);
    QTimer::singleShot(0, this, &VCacheItem::startUpdateThread);
    return ok;
}

void VCacheItem::afterLoadCacheData() {}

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

// --- record operations ------------------------------------------------------------------

bool VCacheItem::findPos(const QString& field, const QVariant& value, int* pos) const
{
    const int n = d->dataset->recordCount();
    if (n == 0) {
        *pos = 0;
        return false;
    }
    const int column = d->dataset->fieldIndex(field);
    if (column < 0) {
        *pos = -1;
        return false;
    }
    const KeyComparer cmp(value, d->dataset->field(column).dataType());
    if (!d->supportBisearch) {
        // Rows in arrival order: halving would miss keys; new rows go to the end.
        for (int i = 0; i < n; ++i) {
            if (cmp.compare(d->dataset->row(i).at(column)) == 0) {
                *pos = i;
                return true;
            }
        }
        *pos = n;
        return false;
    }
    int lo = 0;
    int hi = n - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = cmp.compare(d->dataset->row(mid).at(column));
        if (c == 0) {
            *pos = mid;
            return true;
        }
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    // lo is the last midpoint, or the one after it when the value was greater.
    *pos = lo;
    return false;
}

QVariant VCacheItem::getKey(int row)
{
    const int column = d->dataset->fieldIndex(d->keyFields);
    const QVariant value = d->refreshDataset->fieldValue(row, d->keyFields);
    return column < 0 ? value : vd::convertValue(value, d->dataset->field(column).dataType());
}

bool VCacheItem::insertRecord(int srcRow, int pos, const QVariant& key, QSqlQuery* query)
{
    const int n = d->dataset->fieldCount();
    const VDataset::Row& source = d->refreshDataset->row(srcRow);
    VDataset::Row row(n);
    row[0] = key;
    if (query)
        query->bindValue(0, key);
    for (int i = 1; i < n; ++i) {
        const int column = d->answerColumn(i);
        if (column >= 0 && column < source.size())
            row[i] = source.at(column);
        if (query)
            query->bindValue(i, row.at(i));
    }
    if (pos < 0)
        d->dataset->append(std::move(row));
    else
        d->dataset->insert(pos, row);
    if (query && !query->exec()) {
        logSqlError(query->lastQuery(), query->lastError().text());
        return false;
    }
    return true;
}

bool VCacheItem::updateRecord(int srcRow, int pos, bool* changed, const QVariant& key, QSqlQuery* query)
{
    *changed = false;
    if (query)
        query->bindValue(QLatin1Char(':') + d->keyFields, key);
    const int n = d->dataset->fieldCount();
    const VDataset::Row& source = d->refreshDataset->row(srcRow);
    for (int i = 1; i < n; ++i) {
        const int column = d->answerColumn(i);
        const QVariant value = column >= 0 && column < source.size() ? source.at(column) : QVariant();
        if (value != d->dataset->row(pos).value(i)) {
            d->dataset->setFieldValue(pos, i, value);
            *changed = true;
        }
        if (query)
            query->bindValue(QLatin1Char(':') + d->dataset->field(i).name(), value);
    }
    if (query && *changed && !query->exec()) {
        logSqlError(query->lastQuery(), query->lastError().text());
        return false;
    }
    return true;
}

bool VCacheItem::deleteRecord(int pos, const QVariant& key, QSqlQuery* query)
{
    d->dataset->remove(pos);
    if (!query)
        return true;
    query->bindValue(QLatin1Char(':') + d->keyFields, key);
    if (!query->exec()) {
        logSqlError(query->lastQuery(), query->lastError().text());
        return false;
    }
    return true;
}

void VCacheItem::doCacheDataChanged(const QList<QMap<QString, QVariant>>& records)
{
    emit onCacheDataUpdated(QList<QMap<QString, QVariant>>(records));
}

// --- refresh cycle -------------------------------------------------------------------------

bool VCacheItem::refreshCache(const QMap<QString, QVariant>* params)
{
    if (d->breakRunFlag)
        return false;
    if (!d->refreshDataset->business())
        return true;
    if (!d->usingCache)
        return false;
    const int state = d->cacheState;
    if (state != cacheQuerying && state != cacheUpdating) {
        d->refreshDataset->close();
        setRefreshParams(params);
        reRefreshCache();
        return true;
    }
    // A running incremental refresh may not cover this one; a running full one does.
    if (!d->refreshAllFlag && d->cacheMgr)
        d->cacheMgr->refreshCache(d->name, params, 1);
    return true;
}

void VCacheItem::setRefreshParams(const QMap<QString, QVariant>* params)
{
    if (params && !params->isEmpty()) {
        d->refreshAllFlag = false;
        // A parameter left from an earlier request would narrow this one (dynamic caches keep
        // their creation values on purpose).
        if (!d->dynCache)
            d->refreshDataset->clearParamValues();
        for (auto it = params->constBegin(); it != params->constEnd(); ++it) {
            if (d->refreshDataset->paramIndex(it.key()) >= 0)
                d->refreshDataset->setParamValue(it.key(), it.value());
        }
    } else {
        d->refreshAllFlag = true;
        if (!d->dynCache)
            d->refreshDataset->clearParamValues();
    }
}

void VCacheItem::reRefreshCache()
{
    if (d->executing)
        return;
    setCacheState(cacheQuerying);
    d->refreshDataset->close();
    VContext* context = vContext();
    VConnectionMgr* connMgr = context ? context->connMgr() : nullptr;
    bool sent = false;
    d->refreshDataset->setConnection(nullptr);
    if (connMgr) {
        d->executing = true;
        sent = connMgr->execBiz(*d->refreshDataset, false, false, vd::ctTrade);
    }
    if (sent) {
        emit onRefreshingCache();
        return;
    }
    d->executing = false;
    setCacheNormalCloseState();
    if (!d->refreshDataset->connection())
        scheduleRetry(3000, false);
    else
        CLOG(3, QStringLiteral("查询缓存【%1】异常").arg(d->caption));
}

void VCacheItem::scheduleRetry(int delayMs, bool full)
{
    if (!d->cacheMgr)
        return;
    // The same request again: an incremental refresh stays incremental.
    const QMap<QString, QVariant> params = full ? QMap<QString, QVariant>() : currentRefreshParams();
    d->cacheMgr->refreshCache(d->name, params.isEmpty() ? nullptr : &params, delayMs);
}

void VCacheItem::doQueryDataFinished()
{
    d->executing = false;
    if (d->breakRunFlag) {
        // The cache was stopped meanwhile: the answer belongs to nobody.
        d->refreshDataset->close();
        setCacheNormalCloseState();
        return;
    }
    if (d->refreshDataset->returnCode() == 0) {
        CLOG(0, QStringLiteral("查询缓存数据<%1>完成,等待更新...").arg(d->caption));
        d->failCount = 0;
        postJob(CacheJob::Answer, d->refreshAllFlag, nullptr);
        return;
    }
    ++d->failCount;
    setCacheNormalCloseState();
    CLOG(3, QStringLiteral("查询缓存数据<%1>失败:[%2]%3")
                .arg(d->caption)
                .arg(d->refreshDataset->returnCode())
                .arg(d->refreshDataset->returnMsg()));
    const QMap<QString, QVariant> params = currentRefreshParams();
    d->refreshDataset->close();
    emit onRefreshCacheFinished();
    if (!d->breakRunFlag && d->cacheMgr) {
        const int delay = d->failCount < 31 ? d->failCount * 2000 : 60000;
        d->cacheMgr->refreshCache(d->name, params.isEmpty() ? nullptr : &params, delay);
    }
}

bool VCacheItem::updateCache(const QMap<QString, QVariant>* row)
{
    if (!d->usingCache) {
        CLOG(0, QStringLiteral("更新缓存<%1>时，缓存关闭").arg(d->caption));
        return false;
    }
    if (!row) {
        CLOG(0, QStringLiteral("更新缓存<%1>失败，更新数据为空").arg(d->caption));
        return false;
    }
    postJob(CacheJob::RowMap, false, row);
    return true;
}

void VCacheItem::postJob(int kind, bool refreshAll, const QMap<QString, QVariant>* row)
{
    CacheJob job;
    job.kind = kind;
    job.refreshAll = refreshAll;
    if (row)
        job.row = *row;
    const int waiting = d->queue.post(std::move(job));
    TUpdateDataThrd* running = d->updateThread.load();
    if (running) {
        // A flood of pushed rows: let the update thread catch up before the backlog (and the
        // memory it holds) grows further. A yield never blocks; on an idle core it returns at once.
        if (waiting > kBacklog && (waiting % 32) == 0 && QThread::currentThread() != running)
            QThread::yieldCurrentThread();
        return;
    }
    if (d->breakRunFlag)
        return;
    if (QThread::currentThread() == thread()) {
        ensureUpdateThread(0);
    } else {
        // Threads are created and owned on the cache's own thread.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!d->breakRunFlag)
                    ensureUpdateThread(0);
            },
            Qt::QueuedConnection);
    }
}

void VCacheItem::ensureUpdateThread(qint64 startDelayMs)
{
    if (d->updateThread.load())
        return;
    d->stopUpdateThread = false;
    auto* t = new TUpdateDataThrd(this, this);
    t->setStartDelay(startDelayMs);
    connect(t, &QThread::finished, this, &VCacheItem::doUpdateThrdFinished);
    d->updateThread = t;
    t->start(QThread::InheritPriority);
}

void VCacheItem::startUpdateThread()
{
    if (d->breakRunFlag || !d->refreshDataset->business())
        return;
    d->stopUpdateThread = false;
    ensureUpdateThread(0);
}

void VCacheItem::stopUpdateThread()
{
    d->stopUpdateThread = true;
    if (TUpdateDataThrd* t = d->updateThread.exchange(nullptr)) {
        t->stoped();
        t->wait();
        delete t;
    }
}

void VCacheItem::doUpdateThrdFinished()
{
    auto* t = qobject_cast<TUpdateDataThrd*>(sender());
    if (!t || t != d->updateThread.load())
        return; // already stopped and freed by stopUpdateThread
    d->updateThread = nullptr;
    t->deleteLater();
    // An unexpected end: a new thread takes over after 1000 ms of the shared clock, and the
    // jobs still queued are not lost.
    if (!d->stopUpdateThread && !d->breakRunFlag)
        ensureUpdateThread(1000);
}

// --- merges ------------------------------------------------------------------------------

void VCacheItem::beforeUpdateCache(bool refreshAll)
{
    Q_UNUSED(refreshAll)
    setCacheState(cacheUpdating);
}

void VCacheItem::afterUpdateCache(int row, const QVariant& key, char action)
{
    Q_UNUSED(row)
    Q_UNUSED(key)
    Q_UNUSED(action)
    setCacheNormalCloseState();
}

bool VCacheItem::updateWithDataset(bool refreshAll)
{
    QElapsedTimer clock;
    clock.start();
    VDataset* ds = d->dataset;
    VDataset* answer = d->refreshDataset;
    const int answerRows = answer->recordCount();
    QStringList errors;
    QList<QMap<QString, QVariant>> changes;
    try {
        mapAnswerColumns();
        beforeUpdateCache(refreshAll);
        if (refreshAll) {
            ds->close();
            ds->open();
            ds->reserveRows(answerRows);
        } else if (!ds->isOpen()) {
            ds->open();
        }
        {
            const QSignalBlocker blockRows(ds);
            const QSignalBlocker blockAnswer(answer);
            const int n = ds->fieldCount();
            const int actionColumn = answer->fieldIndex(QStringLiteral("action"));
            for (int i = 0; i < answerRows && !d->breakRunFlag; ++i) {
                const QVariant key = getKey(i);
                const bool deletion =
                    d->supportDelete && actionColumn >= 0 &&
                    answer->fieldValue(i, actionColumn).toString().startsWith(QLatin1Char('D'));
                if (refreshAll) {
                    if (deletion)
                        continue; // a deleted row is no part of a full answer
                    if (!insertRecord(i, -1, key, nullptr))
                        errors << QStringLiteral("添加[%1行]:%2").arg(i).arg(key.toString());
                    continue;
                }
                QMap<QString, QVariant> record;
                record.insert(QStringLiteral("DataClass"), d->name);
                record.insert(QStringLiteral("DataKey"), key);
                record.insert(QStringLiteral("Source"), 0);
                int pos = 0;
                const bool found = findPos(d->keyFields, key, &pos);
                if (pos < 0) {
                    errors << QStringLiteral("添加[%1行]:%2").arg(i).arg(key.toString());
                    continue;
                }
                if (!found) {
                    if (deletion)
                        continue; // deleting what the cache never had must not add it
                    if (!insertRecord(i, pos, key, nullptr)) {
                        errors << QStringLiteral("添加[%1行]:%2").arg(i).arg(key.toString());
                        continue;
                    }
                    record.insert(QStringLiteral("Action"), int('A'));
                    for (int f = 1; f < n; ++f)
                        record.insert(ds->field(f).name(), answerValue(i, f));
                    changes.append(record);
                } else if (deletion) {
                    if (!deleteRecord(pos, key, nullptr)) {
                        errors << QStringLiteral("删除[%1行]:%2").arg(i).arg(key.toString());
                        continue;
                    }
                    record.insert(QStringLiteral("Action"), int('D'));
                    changes.append(record);
                } else {
                    bool changed = false;
                    if (!updateRecord(i, pos, &changed, key, nullptr)) {
                        errors << QStringLiteral("更新[%1行]:%2").arg(i).arg(key.toString());
                        continue;
                    }
                    if (changed) {
                        record.insert(QStringLiteral("Action"), int('U'));
                        for (int f = 1; f < n; ++f)
                            record.insert(ds->field(f).name(), ds->fieldValue(pos, f));
                        changes.append(record);
                    }
                }
            }
            CLOG(0, QStringLiteral("缓存<%1>更新数据完成,共更新:%2/%3,耗时:%4")
                        .arg(d->caption)
                        .arg(ds->recordCount())
                        .arg(answerRows)
                        .arg(clock.elapsed()));
            // The answer is consumed before the state leaves "updating": from then on the GUI
            // thread may send the next request through the same dataset.
            answer->close();
        }
        endMerge(changes, QStringLiteral("vcacheitem"),
                 QStringLiteral("缓存<%1>更新完毕,耗时:%2").arg(d->caption).arg(clock.elapsed()));
    } catch (...) {
        abortMerge(answer, QStringLiteral("vcacheitem"), clock.elapsed());
        return false;
    }
    return mergeResult(errors, QStringLiteral("vcacheitem"));
}

void VCacheItem::endMerge(const QList<QMap<QString, QVariant>>& changes, const QString& unit,
                          const QString& doneText)
{
    afterUpdateCache(-1, QVariant(), 'U');
    doCacheDataChanged(changes);
    vlog::output(0, unit, __LINE__, doneText);
    emit onRefreshCacheFinished();
}

void VCacheItem::abortMerge(VDataset* answer, const QString& unit, qint64 elapsedMs)
{
    answer->close();
    afterUpdateCache(-2, QVariant(), 'U');
    emit onRefreshCacheFinished();
    vlog::output(3, unit, __LINE__,
                 QStringLiteral("更新缓存数据<%1>失败:捕获未知异常, 耗时:%2").arg(d->caption).arg(elapsedMs));
}

bool VCacheItem::mergeResult(const QStringList& errors, const QString& unit)
{
    if (!errors.isEmpty())
        vlog::output(
            3, unit, __LINE__,
            QStringLiteral("更新缓存<%1>出现异常:\n%2").arg(d->caption, errors.join(QLatin1Char('\n'))));
    return errors.isEmpty();
}

bool VCacheItem::updateWithRowMap(const QMap<QString, QVariant>* row)
{
    const QVariant dataKey = row->value(QStringLiteral("DataKey"));
    if (row->value(QStringLiteral("DataClass")).toString() != d->name) {
        CLOG(0, QStringLiteral("检查到更新错误的缓存数据<%1>:%2").arg(d->caption, dataKey.toString()));
        return false;
    }
    try {
        const auto keyIt = row->constFind(d->keyFields);
        const int keyColumn = d->dataset->fieldIndex(d->keyFields);
        if (keyIt == row->constEnd() || keyColumn < 0) {
            // Without its key a row has no place in the cache.
            CLOG(0, QStringLiteral("检查到更新错误的缓存数据<%1>:%2").arg(d->caption, dataKey.toString()));
            return false;
        }
        beforeUpdateCache(false);
        const QVariant key = vd::convertValue(keyIt.value(), d->dataset->field(keyColumn).dataType());
        int pos = 0;
        const bool found = findPos(d->keyFields, key, &pos);
        const int action = row->value(QStringLiteral("Action")).toInt();
        QMap<QString, QVariant> record = *row;
        record.insert(QStringLiteral("DataClass"), d->name);
        record.insert(QStringLiteral("DataKey"), key);
        record.insert(QStringLiteral("Source"), 1);
        if (action == 'D' && d->supportDelete) {
            if (!found) {
                afterUpdateCache(-2, key, 'D');
                return true;
            }
            d->dataset->remove(pos);
            afterUpdateCache(pos, key, 'D');
            record.insert(QStringLiteral("Action"), int('D'));
            doCacheDataChanged({record});
            return true;
        }
        bool added = false;
        if (!found) {
            d->dataset->insert(pos);
            added = true;
        }
        for (auto it = row->constBegin(); it != row->constEnd(); ++it) {
            const QString& name = it.key();
            // The record's own keys are never columns; looking them up would scan every field.
            if (name == QLatin1String("DataClass") || name == QLatin1String("DataKey") ||
                name == QLatin1String("Action") || name == QLatin1String("Source"))
                continue;
            const int column = d->dataset->fieldIndex(name);
            if (column >= 0)
                d->dataset->setFieldValue(pos, column,
                                          vd::convertValue(it.value(), d->dataset->field(column).dataType()));
        }
        afterUpdateCache(pos, key, added ? 'A' : 'U');
        record.insert(QStringLiteral("Action"), added ? int('A') : int('U'));
        doCacheDataChanged({record});
        return true;
    } catch (...) {
        afterUpdateCache(-2, QVariant(), 'U');
        CLOG(3, QStringLiteral("更新缓存异常：updateCache(QMap<QString, QVariant>)"));
        return false;
    }
}

int VCacheItem::rowCount()
{
    readLock(QStringLiteral("%1.rowCount()").arg(QLatin1String(metaObject()->className())));
    const int rows = dataset()->recordCount();
    unlock(QStringLiteral("%1.rowCount()").arg(QLatin1String(metaObject()->className())));
    return rows;
}

QVariantList VCacheItem::snapshot(const QStringList& fields)
{
    const QString who = QStringLiteral("%1.snapshot()").arg(QLatin1String(metaObject()->className()));
    readLock(who);
    VDataset* ds = dataset();
    QVector<int> columns;
    QStringList names;
    for (int c = 0; c < ds->fieldCount(); ++c) {
        const QString name = ds->field(c).name();
        if (fields.isEmpty() || fields.contains(name)) {
            columns << c;
            names << name;
        }
    }
    QVariantList rows;
    rows.reserve(ds->recordCount());
    for (int r = 0; r < ds->recordCount(); ++r) {
        QVariantMap row;
        for (int i = 0; i < columns.size(); ++i)
            row.insert(names.at(i), ds->fieldValue(r, columns.at(i)));
        rows.append(row);
    }
    unlock(who);
    return rows;
}
