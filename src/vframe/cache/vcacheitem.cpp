/*
 * Refresh cycle and plumbing of a cache item. A refresh closes the refresh dataset, sets its
 * parameters and sends it asynchronously through the connection manager. doQueryDataFinished then
 * either queues an Answer job or asks the cache manager for a delayed retry. Answers and pushed
 * rows go through postJob into the private queue. One TUpdateDataThrd per item, created on the
 * item's own thread, merges them under the write lock. The state and the break flag are read
 * across threads. If the update thread ends unexpectedly, a replacement starts after a delay.
 */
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

// Jobs a producer may run ahead of the update thread before it yields.
constexpr int kBacklog = 128;

} // namespace

VCacheItem::VCacheItem(const QString& name, QObject* parent) : QObject(parent), d(new VCacheItemPrivate)
{
    // The change batches cross threads, also through connections made by signature.
    qRegisterMetaType<QList<QMap<QString, QVariant>>>("QList<QMap<QString,QVariant>>");
    d->name = name;
    // Null when the parent is no VCacheMgr; retries and repeated requests are then skipped.
    d->cacheMgr = qobject_cast<VCacheMgr*>(parent);
    d->dataset = new VDataset(this);
    d->dataset->setBusiness(false);
    d->refreshDataset = new VDataset(this);
    d->refreshDataset->setExecMode(vd::emAsync);
    // Each answer to the refresh request ends in doQueryDataFinished.
    connect(d->refreshDataset, &VDataset::onAfterOpen, this, &VCacheItem::doQueryDataFinished);
}

VCacheItem::~VCacheItem()
{
    // Set first, so nothing starts a replacement thread while this one ends.
    d->stopUpdateThread = true;
    // The exchange leaves the pointer null, so doUpdateThrdFinished sees its sender is no longer
    // current and does not delete it again.
    if (TUpdateDataThrd* t = d->updateThread.exchange(nullptr)) {
        t->stoped();
        // wait blocks until run returns, so the thread no longer touches d or the datasets when
        // they are freed.
        t->wait();
        delete t;
    }
    delete d->dataset;
    delete d->refreshDataset;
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
    // A cache is mirrored locally only when it has a table name.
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
    // The old rows stay readable during a refresh: querying counts as normal while the dataset is
    // open, but updating never does.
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
    // Unlike isNormal, this gives 0 while querying, even with rows open.
    return d->cacheState == cacheNormal ? d->dataset->recordCount() : 0;
}

QVariant VCacheItem::fieldValue1(int row, const QString& field) const
{
    // A row at or past the current count, for example after a merge shrank the rows between a
    // reader's count and its read, gives an invalid QVariant and a debug line.
    if (row < d->dataset->recordCount())
        return d->dataset->fieldValue(row, field);
    qCDebug(lcCache).noquote()
        << QStringLiteral("读取缓存<%1>数据时正在更新[%2/%3]").arg(d->name).arg(row).arg(field);
    return QVariant();
}

QVariant VCacheItem::fieldValue1(int row, int column) const
{
    if (row < d->dataset->recordCount())
        return d->dataset->fieldValue(row, column);
    qCDebug(lcCache).noquote()
        << QStringLiteral("读取缓存<%1>数据时正在更新[%2/%3]").arg(d->name).arg(row).arg(fieldName(column));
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
    VCoreContext* context = vCore();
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
    qCCritical(lcCache).noquote() << QStringLiteral("执行SQL<%1>失败:\n%2").arg(sql, error);
}

QMap<QString, QVariant> VCacheItem::currentRefreshParams() const
{
    QMap<QString, QVariant> params;
    // A full refresh reports no parameters, whatever values the refresh dataset still holds.
    if (d->refreshAllFlag)
        return params;
    for (const VParam& p : d->refreshDataset->params()) {
        // Only parameters with a valid value count: with A=1 and B unset, the result is {A: 1}.
        if (p.value().isValid())
            params.insert(p.name(), p.value());
    }
    return params;
}

void VCacheItem::mapAnswerColumns()
{
    const int n = d->dataset->fieldCount();
    // Entry i holds the answer column of cached field i; answerValue treats a negative entry as
    // missing. answerInOrder stays true only if every field sits at its own index: fields a,b with
    // answer a,b,c stay in order, and answer b,a does not.
    d->answerColumns.resize(n);
    d->answerInOrder = true;
    for (int i = 0; i < n; ++i) {
        d->answerColumns[i] = d->refreshDataset->fieldIndex(d->dataset->field(i).name());
        d->answerInOrder = d->answerInOrder && d->answerColumns.at(i) == i;
    }
}

QVariant VCacheItem::answerValue(int srcRow, int field) const
{
    const int column = d->answerColumn(field);
    // A cached field that the answer lacks reads as an invalid QVariant.
    return column < 0 ? QVariant() : d->refreshDataset->row(srcRow).value(column);
}

// --- state -----------------------------------------------------------------------------

bool VCacheItem::isBreakRunFlag() const
{
    return d->breakRunFlag;
}

void VCacheItem::setBreakRunFlag(bool on)
{
    // Setting the value the flag already holds does nothing, so the stop below runs only when the
    // flag turns true.
    if (d->breakRunFlag.exchange(on) == on)
        return;
    qCDebug(lcCache).noquote()
        << QStringLiteral("设置缓存<%1>终端运行标志:%2").arg(d->caption).arg(on ? 1 : 0);
    if (!on)
        return;
    if (TUpdateDataThrd* t = d->updateThread.load())
        t->stoped();
    d->refreshDataset->terminateAsynOperate(false);
    // The outstanding request is ended, and executing is cleared so that a later reRefreshCache
    // can send again.
    d->executing = false;
}

int VCacheItem::fieldDecimals(const QString& field) const
{
    const int column = d->dataset->fieldIndex(field);
    return column < 0 ? -1 : d->dataset->field(column).decimals();
}

void VCacheItem::stopThreads()
{
    // The break flag comes first, so that the thread loop and doUpdateThrdFinished see it and no
    // replacement starts.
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

// --- record operations ------------------------------------------------------------------

void VCacheItem::doCacheDataChanged(const QList<QMap<QString, QVariant>>& records)
{
    emit onCacheDataUpdated(QList<QMap<QString, QVariant>>(records));
}

// --- refresh cycle -------------------------------------------------------------------------

bool VCacheItem::refreshCache(const QMap<QString, QVariant>* params)
{
    // The checks run in order. A stopped cache gives false. A refresh dataset that is not a
    // business request has nothing to fetch and gives true. A cache not in use gives false.
    if (d->breakRunFlag)
        return false;
    if (!d->refreshDataset->business())
        return true;
    if (!d->usingCache)
        return false;
    const int state = d->cacheState;
    // Closed or normal: the request starts now. Querying or updating: a request is already
    // running.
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
    // Non-empty params make an incremental refresh, and only keys that name a parameter are
    // applied; null or empty params make a full one.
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
    // executing stays true while a request is outstanding, so a second call in that time does
    // nothing.
    if (d->executing)
        return;
    setCacheState(cacheQuerying);
    d->refreshDataset->close();
    VCoreContext* context = vCore();
    VConnectionMgr* connMgr = context ? context->connMgr() : nullptr;
    bool sent = false;
    // Cleared so that a null connection after execBiz means none was found. That case retries
    // after 3000 ms; a send that failed on a connection is only logged.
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
        qCCritical(lcCache).noquote() << QStringLiteral("查询缓存【%1】异常").arg(d->caption);
}

void VCacheItem::scheduleRetry(int delayMs, bool full)
{
    if (!d->cacheMgr)
        return;
    // The same request again: an incremental refresh stays incremental.
    const QMap<QString, QVariant> params = full ? QMap<QString, QVariant>() : currentRefreshParams();
    // An empty map is passed as null, which the manager's refresh treats as a full request.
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
    // On success the failure count resets and the answer is queued with the current full or
    // incremental flag; the state stays querying until the merge.
    if (d->refreshDataset->returnCode() == 0) {
        qCDebug(lcCache).noquote() << QStringLiteral("查询缓存数据<%1>完成,等待更新...").arg(d->caption);
        d->failCount = 0;
        postJob(CacheJob::Answer, d->refreshAllFlag, nullptr);
        return;
    }
    ++d->failCount;
    setCacheNormalCloseState();
    qCCritical(lcCache).noquote() << QStringLiteral("查询缓存数据<%1>失败:[%2]%3")
                                         .arg(d->caption)
                                         .arg(d->refreshDataset->returnCode())
                                         .arg(d->refreshDataset->returnMsg());
    // The retry repeats the same request, using these parameters, which are empty for a full one.
    const QMap<QString, QVariant> params = currentRefreshParams();
    d->refreshDataset->close();
    emit onRefreshCacheFinished();
    if (!d->breakRunFlag && d->cacheMgr) {
        // The delay is failCount × 2000 ms up to 30 failures, then 60000 ms. For example, the 1st
        // failure waits 2 s, the 5th 10 s, the 30th 60 s and the 31st 60 s.
        const int delay = d->failCount < 31 ? d->failCount * 2000 : 60000;
        d->cacheMgr->refreshCache(d->name, params.isEmpty() ? nullptr : &params, delay);
    }
}

bool VCacheItem::updateCache(const QMap<QString, QVariant>* row)
{
    if (!d->usingCache) {
        qCDebug(lcCache).noquote() << QStringLiteral("更新缓存<%1>时，缓存关闭").arg(d->caption);
        return false;
    }
    // A null row is refused. Otherwise the row is copied into the job, so the caller keeps its own
    // map.
    if (!row) {
        qCDebug(lcCache).noquote() << QStringLiteral("更新缓存<%1>失败，更新数据为空").arg(d->caption);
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
    // post returns the number of jobs now waiting, which drives the yield below.
    const int waiting = d->queue.post(std::move(job));
    TUpdateDataThrd* running = d->updateThread.load();
    if (running) {
        // A flood of pushed rows: let the update thread catch up before the backlog (and the
        // memory it holds) grows further. A yield never blocks; on an idle core it returns at once.
        if (waiting > kBacklog && (waiting % 32) == 0 && QThread::currentThread() != running)
            QThread::yieldCurrentThread();
        return;
    }
    // With the cache stopped, the job stays queued without a thread; a thread started later takes
    // it.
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
    // Only one update thread per item.
    if (d->updateThread.load())
        return;
    d->stopUpdateThread = false;
    auto* t = new TUpdateDataThrd(this, this);
    t->setStartDelay(startDelayMs);
    // finished is emitted from the worker thread and, with this item as receiver, is handled on
    // the item's thread.
    connect(t, &QThread::finished, this, &VCacheItem::doUpdateThrdFinished);
    // Published before start, so that postJob calls from now on see a running thread.
    d->updateThread = t;
    t->start(QThread::InheritPriority);
}

void VCacheItem::startUpdateThread()
{
    // A refresh dataset that is not a business request never sends anything, so no thread is
    // started.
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
    // deleteLater, because this slot is still handling a signal sent by t.
    t->deleteLater();
    // An unexpected end: a new thread takes over after 1000 ms of the shared clock, and the
    // jobs still queued are not lost.
    if (!d->stopUpdateThread && !d->breakRunFlag)
        ensureUpdateThread(1000);
}

int VCacheItem::rowCount()
{
    readLock(QStringLiteral("%1.rowCount()").arg(QLatin1String(metaObject()->className())));
    // The count is exact only while the lock is held; a merge may change it right after unlock.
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
        // Names must match exactly, and unknown names are ignored; columns follow the dataset's
        // field order, not the list's.
        if (fields.isEmpty() || fields.contains(name)) {
            columns << c;
            names << name;
        }
    }
    QVariantList rows;
    rows.reserve(ds->recordCount());
    for (int r = 0; r < ds->recordCount(); ++r) {
        // Each row is a QVariantMap, so within a row the keys come back sorted by name.
        QVariantMap row;
        for (int i = 0; i < columns.size(); ++i)
            row.insert(names.at(i), ds->fieldValue(r, columns.at(i)));
        rows.append(row);
    }
    unlock(who);
    return rows;
}
