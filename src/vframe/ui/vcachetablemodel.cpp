/*
 * Keeps a table model's own copy of one cache's rows and follows the cache's change batches.
 * setCache builds a DigestSchema of the copied fields, starts a CacheDigester on a QThread of its
 * own and connects the cache's update signal to it. The digester turns each batch into RowUpdate
 * lists keyed by field index and posts them to applyDigest on the model's thread, which drops
 * batches whose generation is no longer current. Empty batches and the cache's refresh signals
 * lead to reload or resync, which compares the copy with the cache under its read lock. Look-up
 * cells that read other caches are memoised; when their cache is busy they are queued and redrawn
 * by a single-shot timer.
 */
#include "ui/vcachetablemodel.h"

#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "style/vstylemgr.h"

#include "data/vdataset.h"

#include <QHash>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {
// Look-up results kept per model; names of securities and accounts do not change in a session.
constexpr int kLookupMemoLimit = 200000;
// How soon a look-up cell whose cache was busy is drawn again.
constexpr int kLookupRetryMs = 50;

// The fields of the model's copy, in its order: the cache's fields, or the chosen ones with the
// key field first.
QVector<VField> mirrorFields(const VDataset* source, const QString& key, const QString& fields)
{
    QVector<VField> out;
    // With no field list, the copy takes every field of the cache in the cache's order.
    if (fields.isEmpty())
        return source->fields();
    QStringList names = fields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // Example: key "Code" with fields "Name;Price" gives Code, Name, Price; with "Name;Code" the
    // order stays as given, because the key is already listed.
    if (!key.isEmpty() && !names.contains(key))
        names.prepend(key);
    for (const QString& name : qAsConst(names)) {
        const int f = source->fieldIndex(name);
        // Names the cache does not have are dropped without notice, so the copy may have fewer
        // fields than were asked for.
        if (f >= 0)
            out.append(source->field(f));
    }
    return out;
}

// What the digest thread knows of the copy's fields; fixed while one cache is shown.
struct DigestSchema
{
    // Compared with each record's DataClass entry, so that records of other caches are skipped.
    QString cacheName;
    QString keyField;
    // Whether the key column may be binary-searched when an add is located in the cache's dataset.
    bool sorted = true;
    // Field name to index in mirrorFields order; types and names use the same indexes.
    QHash<QString, int> fieldIndex;
    QVector<int> types;
    QStringList names;
};

} // namespace

// Turns the cache's change records into resolved row updates on a thread of its own, so that the
// GUI thread only writes cells and signals the views: resolving some twenty named values per
// record is most of the work of a batch. Batches keep their order: one thread, one queue.
class CacheDigester : public QObject
{
public:
    // The generation is the model's counter at the time of setCache; it goes back with every batch
    // so that applyDigest can drop batches of a cache that is no longer shown.
    CacheDigester(std::shared_ptr<const DigestSchema> schema, VCacheItem* cache, VCacheTableModel* model,
                  int generation)
        : m_schema(std::move(schema)), m_cache(cache), m_model(model), m_generation(generation)
    {
    }

    void digest(const QList<QMap<QString, QVariant>>& changes);

private:
    std::shared_ptr<const DigestSchema> m_schema;
    // Guarded pointers read null once the cache or the model is destroyed while this object lives
    // on its thread.
    QPointer<VCacheItem> m_cache;
    QPointer<VCacheTableModel> m_model;
    int m_generation;
};

class VCacheTableModelPrivate
{
public:
    QPointer<VCacheItem> cache;
    QString fields;
    // The cache's update signal to the digester; it is cut in stopDigester before the thread
    // stops.
    QMetaObject::Connection connection;
    QList<QMetaObject::Connection> stateConnections;
    // Field name to data-dictionary item, applied again to every fresh copy.
    QHash<QString, QString> dictItems;
    // True when the next reload must build a new dataset instead of refilling the current one;
    // setCache sets it and reload clears it.
    bool freshCopy = true;
    QThread* thread = nullptr;
    CacheDigester* digester = nullptr;
    // Incremented by each setCache; batches that carry an older value are ignored.
    int generation = 0;
    // Searched by cacheOfDataset before the cache manager's caches.
    QList<QPointer<VCacheItem>> lookupCaches;
    // Look-up fields accepted by addLookupField, appended again to every fresh copy.
    QVector<VField> extraFields;
    // Keyed by field index and the row's key values. It is mutable because lookupValue is const,
    // and it is emptied on each reload and whenever it reaches kLookupMemoLimit.
    mutable QHash<QString, QVariant> lookupMemo;
    // Keeps at most one delayed resync pending while the cache is locked.
    bool resyncQueued = false;
    // Look-up cells left blank because their cache was busy: (row key, field), drawn again soon.
    mutable QVector<QPair<QVariant, int>> lookupRetries;
    QTimer lookupRetryTimer;

    // Finds the cache that owns the look-up field's dataset, trying the added look-up caches first
    // and then every cache of the manager. It returns null when none owns it, and the base class
    // then resolves the cell.
    VCacheItem* cacheOfDataset(const VDataset* ds) const
    {
        for (const QPointer<VCacheItem>& c : lookupCaches) {
            if (c && c->dataset() == ds)
                return c;
        }
        if (VCacheMgr* mgr = VCacheMgr::instance()) {
            for (int i = 0; i < mgr->cacheCount(); ++i) {
                VCacheItem* c = mgr->caches(i);
                if (c && c->dataset() == ds)
                    return c;
            }
        }
        return nullptr;
    }
};

VCacheTableModel::VCacheTableModel(QObject* parent) : VTableModel(parent), d(new VCacheTableModelPrivate)
{
    // Single-shot and started only when idle, so all cells found busy within 50 ms are redrawn in
    // one pass.
    d->lookupRetryTimer.setSingleShot(true);
    d->lookupRetryTimer.setInterval(kLookupRetryMs);
    connect(&d->lookupRetryTimer, &QTimer::timeout, this, &VCacheTableModel::redrawBusyLookups);
    applyStyleColors();
    // Price colours follow a skin switched at run time.
    if (VStyleMgr* styles = VStyleMgr::instance())
        connect(styles, &VStyleMgr::onSystemStyleChanged, this, &VCacheTableModel::applyStyleColors);
}

VCacheTableModel::~VCacheTableModel()
{
    // The digester's thread is joined here, before the private members are destroyed.
    stopDigester();
}

void VCacheTableModel::stopDigester()
{
    // The signals are cut first, so that the cache can queue no further batch for a digester that
    // is about to be deleted.
    if (d->connection)
        disconnect(d->connection);
    for (const QMetaObject::Connection& c : qAsConst(d->stateConnections))
        disconnect(c);
    d->stateConnections.clear();
    if (!d->thread)
        return;
    // quit ends the thread's event loop once the running digest returns, and wait blocks until
    // then; batches still queued are not processed.
    d->thread->quit();
    d->thread->wait();
    delete d->digester;
    delete d->thread;
    d->digester = nullptr;
    d->thread = nullptr;
}

bool VCacheTableModel::setCache(VCacheItem* cache, const QString& fields)
{
    if (!cache)
        return false;
    // The previous cache's digester is stopped before the new cache is installed.
    stopDigester();
    d->cache = cache;
    d->fields = fields;
    // Batches already posted by the previous digester carry the old number, so applyDigest drops
    // them.
    ++d->generation;

    auto schema = std::make_shared<DigestSchema>();
    schema->cacheName = cache->name();
    schema->keyField = cache->keyFields();
    schema->sorted = cache->supportBisearch();
    // This uses the same mirrorFields call as reload, so index f in a RowUpdate names column f of
    // the fresh copy.
    const QVector<VField> shown = mirrorFields(cache->dataset(), cache->keyFields(), fields);
    for (int f = 0; f < shown.size(); ++f) {
        schema->fieldIndex.insert(shown.at(f).name(), f);
        schema->types.append(shown.at(f).dataType());
        schema->names.append(shown.at(f).name());
    }
    d->thread = new QThread;
    d->thread->setObjectName(QStringLiteral("VCacheTableModel"));
    d->digester = new CacheDigester(std::move(schema), cache, this, d->generation);
    // The digester is moved before the thread starts, so that the calls queued to it run on that
    // thread.
    d->digester->moveToThread(d->thread);
    d->thread->start();
    // Connected before the rows are copied: a batch reported in between is applied again,
    // which changes nothing (adds of present keys update, deletes of absent keys are skipped).
    CacheDigester* digester = d->digester;
    // Because the digester is the context object and the connection is queued, digest runs on the
    // digester's thread, one batch after another in the order the cache emitted them.
    d->connection = connect(
        cache, &VCacheItem::onCacheDataUpdated, digester,
        [digester](const QList<QMap<QString, QVariant>>& changes) { digester->digest(changes); },
        Qt::QueuedConnection);
    // Clearing a cache reports no rows: the copy follows when the next refresh starts and ends.
    d->stateConnections << connect(cache, &VCacheItem::onRefreshingCache, this,
                                   &VCacheTableModel::doRefreshingCache, Qt::QueuedConnection)
                        << connect(cache, &VCacheItem::onRefreshCacheFinished, this,
                                   &VCacheTableModel::doRefreshCacheFinished, Qt::QueuedConnection);
    // Another cache: its fields are copied afresh.
    d->freshCopy = true;
    reload();
    return true;
}

void VCacheTableModel::doRefreshingCache()
{
    VCacheItem* cache = d->cache;
    // The cache was emptied at the start of a refresh while the copy still holds rows, so the copy
    // is refilled now (empty) instead of waiting for rows that no batch will report.
    if (cache && rowCount() > 0 && cache->rowCount() == 0)
        reload();
}

void VCacheTableModel::doRefreshCacheFinished()
{
    VCacheItem* cache = d->cache;
    // A refresh that ends with equal row counts triggers nothing here; value changes then depend
    // on the batches.
    if (cache && cache->rowCount() != rowCount())
        resync();
}

void VCacheTableModel::setDictItem(const QString& field, const QString& item)
{
    // The item is remembered for later fresh copies; the current copy is changed, and the view
    // refreshed, only when it has that field.
    d->dictItems.insert(field, item);
    VDataset* ds = dataset();
    const int f = ds ? ds->fieldIndex(field) : -1;
    if (f >= 0) {
        ds->field(f).setDictItem(item);
        refresh();
    }
}

VCacheItem* VCacheTableModel::cache() const
{
    return d->cache;
}

void VCacheTableModel::reload()
{
    VCacheItem* cache = d->cache;
    if (!cache)
        return;
    const VDataset* source = cache->dataset();
    // freshCopy is consumed here, so only the first reload after setCache builds a new dataset.
    VDataset* current = d->freshCopy ? nullptr : dataset();
    d->freshCopy = false;
    if (current) {
        // The same cache again: new rows in the same copy, so that the columns, colour rules
        // and look-up fields the owner set stay.
        QString copyFields;
        // With an explicit field list, the current copy's non-look-up fields are asked for by
        // name; look-up fields are resolved per cell and are not copied from the cache.
        if (!d->fields.isEmpty()) {
            QStringList names;
            for (const VField& f : current->fields()) {
                if (f.kind() != vd::fkLookup)
                    names.append(f.name());
            }
            copyFields = names.join(QLatin1Char(';'));
        }
        // The rows are cleared and refilled between begin and end of a model reset, so the views
        // never see a half-filled copy.
        beginResetModel();
        current->clearRows();
        cache->copyCacheData(current, copyFields);
        d->lookupMemo.clear();
        endResetModel();
        // The key field is set again after the reset, so that finding rows uses the refilled rows.
        setKeyField(cache->keyFields(), cache->supportBisearch());
        return;
    }
    auto* mirror = new VDataset;
    const QString key = cache->keyFields();
    const QVector<VField> shown = mirrorFields(source, key, d->fields);
    for (const VField& f : shown)
        mirror->addField(f);
    // Look-up fields go last, after the copied ones: the digest thread's field indexes hold.
    for (const VField& f : qAsConst(d->extraFields)) {
        if (mirror->fieldIndex(f.name()) < 0)
            mirror->addField(f);
    }
    // The source's data dictionary is shared first; the field items stored by setDictItem are then
    // set on top of it.
    mirror->setDataDict(source->dataDict());
    for (auto it = d->dictItems.cbegin(); it != d->dictItems.cend(); ++it) {
        const int f = mirror->fieldIndex(it.key());
        if (f >= 0)
            mirror->field(f).setDictItem(it.value());
    }
    // The new dataset is opened before any rows are copied into it.
    mirror->open();
    QString copyFields;
    // With an explicit list, every field of the new copy is asked for by name, look-up fields
    // included; with none, copyFields stays empty.
    if (!d->fields.isEmpty()) {
        QStringList names;
        for (const VField& f : mirror->fields())
            names.append(f.name());
        copyFields = names.join(QLatin1Char(';'));
    }
    cache->copyCacheData(mirror, copyFields);
    d->lookupMemo.clear();
    setDataset(mirror, true);
    setKeyField(key, cache->supportBisearch());
}

int VCacheTableModel::addLookupField(const VField& field, int column)
{
    const int added = VTableModel::addLookupField(field, column);
    // Only a field the base class accepted (index 0 or more) is remembered for fresh copies.
    if (added >= 0)
        d->extraFields.append(field);
    return added;
}

void VCacheTableModel::addLookupCache(VCacheItem* cache)
{
    // A cache already listed is not added twice.
    if (cache && !d->lookupCaches.contains(cache))
        d->lookupCaches.append(cache);
}

void VCacheTableModel::applyStyleColors()
{
    VStyleMgr* style = VStyleMgr::instance();
    // Without a style manager the current up and down colours stay.
    if (!style)
        return;
    setUpColor(style->colorRes(QStringLiteral("up")));
    setDownColor(style->colorRes(QStringLiteral("down")));
}

// Runs on the digester's thread for every batch. Each record is a map: Action, DataKey and
// DataClass are read, Source is skipped, and every other entry whose name the schema knows becomes
// a cell converted to that field's type. Records whose DataClass is not this cache's name are
// dropped. Adds are then refilled from the cache's own row, and the batch is posted to the model's
// thread.
void CacheDigester::digest(const QList<QMap<QString, QVariant>>& changes)
{
    const DigestSchema& schema = *m_schema;
    const int generation = m_generation;
    if (changes.isEmpty()) {
        // A full refresh reports no rows: the model compares its copy with the cache.
        QMetaObject::invokeMethod(
            m_model,
            [model = m_model, generation] {
                QVector<VTableModel::RowUpdate> none;
                model->applyDigest(generation, none, true);
            },
            Qt::QueuedConnection);
        return;
    }
    // Function statics, built once on the first batch.
    static const QString kAction = QStringLiteral("Action");
    static const QString kDataClass = QStringLiteral("DataClass");
    static const QString kDataKey = QStringLiteral("DataKey");
    static const QString kSource = QStringLiteral("Source");
    QVector<VTableModel::RowUpdate> updates;
    updates.reserve(changes.size());
    QVector<int> adds;
    for (const QMap<QString, QVariant>& record : changes) {
        VTableModel::RowUpdate update;
        bool ours = false;
        update.cells.reserve(record.size());
        for (auto it = record.constBegin(); it != record.constEnd(); ++it) {
            const QString& name = it.key();
            // The record's own entries sort first (capitals) and are no fields.
            if (!name.isEmpty() && name.at(0).unicode() <= 'S') {
                if (name == kAction) {
                    // 'A' marks an add, which is refilled from the cache further down; other codes
                    // are passed on as they are.
                    update.action = char(it.value().toInt());
                    continue;
                }
                if (name == kDataKey) {
                    update.key = it.value();
                    continue;
                }
                if (name == kDataClass) {
                    // A record without a DataClass entry stays not ours and is dropped.
                    ours = it.value().toString() == schema.cacheName;
                    continue;
                }
                if (name == kSource)
                    continue;
            }
            const int f = schema.fieldIndex.value(name, -1);
            if (f >= 0)
                update.cells.append({f, vd::convertValue(it.value(), schema.types.at(f))});
        }
        if (!ours)
            continue;
        // The positions of the adds within updates, kept for the refill below.
        if (update.action == 'A')
            adds.append(updates.size());
        updates.append(std::move(update));
    }
    // A pushed add carries only the pushed fields; the cache's row has the derived ones too.
    // This thread may wait for the cache's merge to end.
    VCacheItem* cache = m_cache;
    // readLock may wait for the cache; when it fails, the adds keep only their pushed cells.
    if (!adds.isEmpty() && cache && cache->readLock(QStringLiteral("VCacheTableModel"))) {
        const VDataset* source = cache->dataset();
        QVector<int> sourceColumn;
        // Copy field f maps to the cache's column, or to -1 when the cache lacks that field.
        for (const QString& name : schema.names)
            sourceColumn.append(source->fieldIndex(name));
        for (int i : qAsConst(adds)) {
            VTableModel::RowUpdate& update = updates[i];
            const int row = source->locate(schema.keyField, {update.key}, schema.sorted);
            // A key the cache does not hold keeps the pushed cells.
            if (row < 0)
                continue;
            // The pushed cells are replaced by the whole row, in copy field order.
            update.cells.clear();
            for (int f = 0; f < sourceColumn.size(); ++f) {
                if (sourceColumn.at(f) >= 0)
                    update.cells.append({f, source->fieldValue(row, sourceColumn.at(f))});
            }
        }
        cache->unlock(QStringLiteral("VCacheTableModel"));
    }
    // A batch with no record of this cache posts nothing.
    if (updates.isEmpty())
        return;
    // The vector is moved into the queued call, which runs applyDigest on the model's thread.
    QMetaObject::invokeMethod(
        m_model,
        [model = m_model, generation, updates = std::move(updates)]() mutable {
            model->applyDigest(generation, updates, false);
        },
        Qt::QueuedConnection);
}

void VCacheTableModel::applyDigest(int generation, QVector<RowUpdate>& updates, bool compare)
{
    // Batches of a cache shown before are dropped.
    if (generation != d->generation)
        return;
    // An empty batch means a full refresh, so the copy is compared instead of updated.
    if (compare) {
        resync();
        return;
    }
    applyRowUpdates(updates);
    // The batch is freed where it was made, not on the GUI thread.
    if (d->digester)
        QMetaObject::invokeMethod(
            d->digester, [spent = std::move(updates)] {}, Qt::QueuedConnection);
}

// Builds one change list that makes the copy equal to the cache. A cache row whose key is missing
// from the copy gives an 'A' with all mapped fields; a row that exists gives a 'U' holding only
// the fields that differ. Copy rows whose keys were never met give 'D'. Example: copy keys {1,2}
// and cache keys {2,3}, with row 2 unchanged, give D 1 and A 3.
bool VCacheTableModel::resync()
{
    VCacheItem* cache = d->cache;
    VDataset* mirror = dataset();
    if (!cache || !mirror)
        return false;
    const QString lockName = QStringLiteral("VCacheTableModel.resync");
    // tryReadLock never waits, so the GUI thread is not held up by a merge.
    if (!cache->tryReadLock(lockName)) {
        // Merging again: its own batch follows, and the comparison is tried once more then.
        if (!d->resyncQueued) {
            d->resyncQueued = true;
            // Only one delayed attempt is pending at a time; it clears the flag before it tries
            // again.
            QTimer::singleShot(100, this, [this] {
                d->resyncQueued = false;
                resync();
            });
        }
        return false;
    }
    const VDataset* source = cache->dataset();
    const int keyColumn = mirror->fieldIndex(keyField());
    const int sourceKey = source->fieldIndex(keyField());
    // Without a key column on both sides nothing can be matched; the lock is released and false
    // returned.
    if (keyColumn < 0 || sourceKey < 0) {
        cache->unlock(lockName);
        return false;
    }
    QVector<int> sourceColumn(mirror->fieldCount());
    for (int f = 0; f < mirror->fieldCount(); ++f)
        sourceColumn[f] = source->fieldIndex(mirror->field(f).name());

    QHash<QString, int> mirrorRows;
    mirrorRows.reserve(mirror->recordCount());
    // Keys are compared as text; for a duplicate key only the last copy row is indexed.
    for (int r = 0; r < mirror->recordCount(); ++r)
        mirrorRows.insert(mirror->row(r).at(keyColumn).toString(), r);

    QVector<RowChange> removals;
    QVector<RowChange> upserts;
    QVector<bool> seen(mirror->recordCount(), false);
    for (int r = 0; r < source->recordCount(); ++r) {
        const VDataset::Row& row = source->row(r);
        const QVariant key = row.at(sourceKey);
        const int m = mirrorRows.value(key.toString(), -1);
        RowChange change;
        change.key = key;
        for (int f = 0; f < mirror->fieldCount(); ++f) {
            const int s = sourceColumn.at(f);
            // The key column is never in the values, and copy fields the cache lacks are skipped.
            if (s < 0 || f == keyColumn)
                continue;
            if (m < 0 || mirror->row(m).at(f) != row.at(s))
                change.values.insert(mirror->field(f).name(), row.at(s));
        }
        if (m >= 0)
            seen[m] = true;
        if (m < 0 || !change.values.isEmpty()) {
            change.action = m < 0 ? 'A' : 'U';
            upserts.append(std::move(change));
        }
    }
    // The lock is released before the deletes are built, because they read only the copy.
    cache->unlock(lockName);
    for (int r = 0; r < seen.size(); ++r) {
        if (!seen.at(r)) {
            RowChange change;
            change.action = 'D';
            change.key = mirror->row(r).at(keyColumn);
            removals.append(std::move(change));
        }
    }
    // Deletes come before adds and updates within the single applyChanges call.
    applyChanges(removals + upserts);
    return true;
}

QVariant VCacheTableModel::lookupValue(int row, int fieldIndex) const
{
    const VDataset* ds = dataset();
    const VField& field = ds->field(fieldIndex);
    VCacheItem* source = field.lookupDataset() ? d->cacheOfDataset(field.lookupDataset()) : nullptr;
    // The base class resolves fields with no look-up dataset, and fields whose dataset belongs to
    // no known cache.
    if (!source)
        return VTableModel::lookupValue(row, fieldIndex);

    const QStringList keyFields = field.keyFields().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QList<QVariant> keys;
    QString memoKey = QString::number(fieldIndex);
    // Without key fields, the cell's own value is the look-up key.
    if (keyFields.isEmpty()) {
        keys.append(ds->fieldValue(row, fieldIndex));
    } else {
        for (const QString& k : keyFields)
            keys.append(ds->fieldValue(row, k));
    }
    for (const QVariant& k : qAsConst(keys))
        memoKey += QChar(0x1f) + k.toString();
    const auto memo = d->lookupMemo.constFind(memoKey);
    if (memo != d->lookupMemo.constEnd())
        return memo.value();
    // Never wait for a cache that is merging: the cell is drawn again shortly.
    if (!source->tryReadLock(QStringLiteral("VCacheTableModel.lookup"))) {
        // The retry remembers the row by its key value when the model has a key field, and by row
        // number otherwise, so a row that moved before the redraw can still be found by key.
        const int keyColumn = keyField().isEmpty() ? -1 : ds->fieldIndex(keyField());
        const QVariant rowKey = keyColumn >= 0 ? ds->fieldValue(row, keyColumn) : QVariant(row);
        const QPair<QVariant, int> retry(rowKey, fieldIndex);
        if (!d->lookupRetries.contains(retry))
            d->lookupRetries.append(retry);
        if (!d->lookupRetryTimer.isActive())
            d->lookupRetryTimer.start();
        // The cell is blank for now; the timer signals it again.
        return QVariant();
    }
    // The look-up dataset's own key fields are used when they are given; otherwise the copy's key
    // fields are.
    const QString lookupKeys =
        field.lookupKeyFields().isEmpty() ? field.keyFields() : field.lookupKeyFields();
    const QVariant value =
        source->dataset()->lookup(lookupKeys, keys, field.lookupValueField(), field.lookupBisearch());
    source->unlock(QStringLiteral("VCacheTableModel.lookup"));
    // Only valid results are memoised, so a key the cache lacks now is looked up again on the next
    // draw.
    if (value.isValid()) {
        // At the limit the whole memo is emptied, not trimmed.
        if (d->lookupMemo.size() >= kLookupMemoLimit)
            d->lookupMemo.clear();
        d->lookupMemo.insert(memoKey, value);
    }
    return value;
}

// Takes the pending list, so that a cell found busy again during this pass queues a fresh retry.
// It signals each cell as changed, and the view's repaint calls lookupValue again.
void VCacheTableModel::redrawBusyLookups()
{
    const QVector<QPair<QVariant, int>> retries = std::move(d->lookupRetries);
    d->lookupRetries.clear();
    const VDataset* ds = dataset();
    if (!ds)
        return;
    const bool byKey = !keyField().isEmpty() && ds->fieldIndex(keyField()) >= 0;
    for (const auto& retry : retries) {
        const int row = byKey ? findRow(retry.first) : retry.first.toInt();
        // Field indexes beyond the current copy's count, and fields not shown as a column, are
        // skipped.
        const int column =
            retry.second < ds->fieldCount() ? colIndexByFieldName(ds->field(retry.second).name()) : -1;
        if (row >= 0 && row < rowCount() && column >= 0)
            emit dataChanged(index(row, column), index(row, column), {Qt::DisplayRole, Qt::EditRole});
    }
}
