#include "ui/vcachetablemodel.h"

#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "ui/vstylemgr.h"

#include "vdataset.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

namespace {
// Look-up results kept per model; names of securities and accounts do not change in a session.
constexpr int kLookupMemoLimit = 200000;
} // namespace

class VCacheTableModelPrivate
{
public:
    QPointer<VCacheItem> cache;
    QString fields;
    QMetaObject::Connection connection;
    QList<QPointer<VCacheItem>> lookupCaches;
    mutable QHash<QString, QVariant> lookupMemo;
    bool resyncQueued = false;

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
    applyStyleColors();
}

VCacheTableModel::~VCacheTableModel()
{
    delete d;
}

bool VCacheTableModel::setCache(VCacheItem* cache, const QString& fields)
{
    if (!cache)
        return false;
    if (d->connection)
        disconnect(d->connection);
    d->cache = cache;
    d->fields = fields;
    // Connected before the rows are copied: a batch reported in between is applied again,
    // which changes nothing (adds of present keys update, deletes of absent keys are skipped).
    d->connection = connect(cache, &VCacheItem::onCacheDataUpdated, this,
                            &VCacheTableModel::doCacheDataUpdated, Qt::QueuedConnection);
    reload();
    return true;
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
    auto* mirror = new VDataset;
    const QString key = cache->keyFields();
    if (d->fields.isEmpty()) {
        mirror->copyStructure(*source);
    } else {
        QStringList names = d->fields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        if (!key.isEmpty() && !names.contains(key))
            names.prepend(key);
        for (const QString& name : qAsConst(names)) {
            const int f = source->fieldIndex(name);
            if (f >= 0)
                mirror->addField(source->field(f));
        }
    }
    mirror->setDataDict(source->dataDict());
    mirror->open();
    QString copyFields;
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

void VCacheTableModel::addLookupCache(VCacheItem* cache)
{
    if (cache && !d->lookupCaches.contains(cache))
        d->lookupCaches.append(cache);
}

void VCacheTableModel::applyStyleColors()
{
    VStyleMgr* style = VStyleMgr::instance();
    if (!style)
        return;
    setUpColor(style->colorRes(QStringLiteral("up")));
    setDownColor(style->colorRes(QStringLiteral("down")));
}

void VCacheTableModel::doCacheDataUpdated(const QList<QMap<QString, QVariant>>& changes)
{
    VCacheItem* cache = d->cache;
    if (!cache)
        return;
    if (changes.isEmpty()) {
        resync();
        return;
    }
    const QString dataClass = cache->name();
    QVector<RowChange> batch;
    batch.reserve(changes.size());
    bool hasAdds = false;
    for (const QMap<QString, QVariant>& record : changes) {
        if (record.value(QStringLiteral("DataClass")).toString() != dataClass)
            continue;
        RowChange change;
        change.action = char(record.value(QStringLiteral("Action")).toInt());
        change.key = record.value(QStringLiteral("DataKey"));
        // The record's own entries (DataClass, DataKey, Source, Action) are no fields and are
        // skipped when the values are written.
        change.values = record;
        hasAdds = hasAdds || change.action == 'A';
        batch.append(std::move(change));
    }
    // A pushed add carries only the pushed fields; the cache's row has the derived ones too.
    // When the cache is busy the record's values serve, and later updates complete them.
    if (hasAdds && cache->tryReadLock(QStringLiteral("VCacheTableModel"))) {
        const VDataset* source = cache->dataset();
        const QString key = cache->keyFields();
        for (RowChange& change : batch) {
            if (change.action != 'A')
                continue;
            const int row = source->locate(key, {change.key}, cache->supportBisearch());
            if (row < 0)
                continue;
            QVariantMap full;
            for (int f = 0; f < source->fieldCount(); ++f)
                full.insert(source->field(f).name(), source->fieldValue(row, f));
            change.values = full;
        }
        cache->unlock(QStringLiteral("VCacheTableModel"));
    }
    applyChanges(batch);
}

bool VCacheTableModel::resync()
{
    VCacheItem* cache = d->cache;
    VDataset* mirror = dataset();
    if (!cache || !mirror)
        return false;
    const QString lockName = QStringLiteral("VCacheTableModel.resync");
    if (!cache->tryReadLock(lockName)) {
        // Merging again: its own batch follows, and the comparison is tried once more then.
        if (!d->resyncQueued) {
            d->resyncQueued = true;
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
    if (keyColumn < 0 || sourceKey < 0) {
        cache->unlock(lockName);
        return false;
    }
    QVector<int> sourceColumn(mirror->fieldCount());
    for (int f = 0; f < mirror->fieldCount(); ++f)
        sourceColumn[f] = source->fieldIndex(mirror->field(f).name());

    QHash<QString, int> mirrorRows;
    mirrorRows.reserve(mirror->recordCount());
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
    cache->unlock(lockName);
    for (int r = 0; r < seen.size(); ++r) {
        if (!seen.at(r)) {
            RowChange change;
            change.action = 'D';
            change.key = mirror->row(r).at(keyColumn);
            removals.append(std::move(change));
        }
    }
    applyChanges(removals + upserts);
    return true;
}

QVariant VCacheTableModel::lookupValue(int row, int fieldIndex) const
{
    const VDataset* ds = dataset();
    const VField& field = ds->field(fieldIndex);
    VCacheItem* source = field.lookupDataset() ? d->cacheOfDataset(field.lookupDataset()) : nullptr;
    if (!source)
        return VTableModel::lookupValue(row, fieldIndex);

    const QStringList keyFields = field.keyFields().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QList<QVariant> keys;
    QString memoKey = QString::number(fieldIndex);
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
    // Never wait for a cache that is merging: the cell is drawn again with the next change.
    if (!source->tryReadLock(QStringLiteral("VCacheTableModel.lookup")))
        return QVariant();
    const QString lookupKeys =
        field.lookupKeyFields().isEmpty() ? field.keyFields() : field.lookupKeyFields();
    const QVariant value =
        source->dataset()->lookup(lookupKeys, keys, field.lookupValueField(), field.lookupBisearch());
    source->unlock(QStringLiteral("VCacheTableModel.lookup"));
    if (value.isValid()) {
        if (d->lookupMemo.size() >= kLookupMemoLimit)
            d->lookupMemo.clear();
        d->lookupMemo.insert(memoKey, value);
    }
    return value;
}
