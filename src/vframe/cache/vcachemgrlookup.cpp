// VCacheMgr: look-ups across caches and look-up fields that read them.
#include "cache/vcachemgr.h"
#include "cache/vcachemgr_p.h"

#include "cache/delayrefreshcache.h"
#include "cache/dynamiccache.h"
#include "connections/vconnectionmgr.h"
#include "data/vdataset.h"
#include "data/vlocaldb.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "framework/vcorecontext.h"
#include "framework/vfunc.h"
#include "framework/vlogging.h"
#include "framework/vsingleton.h"
#include "msg/vmsgmgr.h"
#include "quot/vquotmgr.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QReadWriteLock>

#include <atomic>
#include <cmath>

using namespace vcachemgr;

// --- look-ups --------------------------------------------------------------------------

QVariant VCacheMgr::lookupSingle(const QString& name, const QString& keyFields, const QVariant& keyValue,
                                 const QString& resultField, bool bisearch)
{
    // An unknown cache name yields an invalid QVariant at once, before any lock is taken.
    VCacheItem* cache = find(name);
    if (!cache)
        return QVariant();
    // Rows move while a merge runs: the read lock keeps them still.
    const QString who = QStringLiteral("VCacheMgr.lookupSingle()");
    cache->readLock(who);
    // The single key value becomes a one-element list for the dataset's lookup; bisearch is passed
    // through unchanged. The result is held by value, so it stays usable after the lock is
    // released.
    const QVariant value = cache->dataset()->lookup(keyFields, {keyValue}, resultField, bisearch);
    cache->unlock(who);
    return value;
}

// Returns -1 for an unknown cache; otherwise it returns the row the dataset's locate reports, with
// a case-sensitive match. The row is found under the read lock, and a later merge may move it.
int VCacheMgr::locate(const QString& name, const QString& keyFields, const QList<QVariant>& keyValues,
                      bool bisearch)
{
    VCacheItem* cache = find(name);
    if (!cache)
        return -1;
    const QString who = QStringLiteral("VCacheMgr.locate()");
    cache->readLock(who);
    const int row = cache->dataset()->locate(keyFields, keyValues, bisearch, -1, -1, Qt::CaseSensitive);
    cache->unlock(who);
    return row;
}

// Each empty argument falls back to the cache's own setting: keyFields to keyFields(),
// lookupKeyFields to lookupKeyField(), lookupValueField to lookupValueField(). Returns the new
// string field, or nullptr when the cache is unknown (logged) or ds is null.
VField* VCacheMgr::addLookupField(VDataset* ds, const QString& name, const QString& caption, int size,
                                  const QString& cacheName, const QString& keyFields,
                                  const QString& lookupKeyFields, const QString& lookupValueField,
                                  int displayWidth)
{
    // The cache is checked before ds, so a missing cache is logged even when ds is also null.
    VCacheItem* cache = find(cacheName);
    if (!cache) {
        qCCritical(lcCache).noquote()
            << QStringLiteral("创建缓存查找字段时，没找到缓存项[%1]").arg(cacheName);
        return nullptr;
    }
    if (!ds)
        return nullptr;
    VField& f = ds->field(ds->addField(name, caption, vd::dtString, size, displayWidth));
    f.setKind(vd::fkLookup);
    f.setKeyFields(keyFields.isEmpty() ? cache->keyFields() : keyFields);
    const QString lookupKeys = lookupKeyFields.isEmpty() ? cache->lookupKeyField() : lookupKeyFields;
    f.setLookupKeyFields(lookupKeys);
    f.setLookupValueField(lookupValueField.isEmpty() ? cache->lookupValueField() : lookupValueField);
    // The field holds a pointer to the cache's live dataset, not a copy of its rows.
    f.setLookupDataset(cache->dataset());
    // Rows are sorted by the key field: a search by it may halve.
    f.setLookupBisearch(lookupKeys == cache->keyFields() && cache->supportBisearch());
    return &f;
}

// A dictionary-backed lookup field that needs no cache: keyFields is set as given, even when
// empty, and lookup key and value fields are left unset.
VField* VCacheMgr::addLookupField(VDataset* ds, const QString& name, const QString& caption, int size,
                                  int displayWidth, const QString& keyFields, const QString& dictItem)
{
    if (!ds)
        return nullptr;
    VField& f = ds->field(ds->addField(name, caption, vd::dtString, size, displayWidth));
    f.setKind(vd::fkLookup);
    f.setKeyFields(keyFields);
    f.setDictItem(dictItem);
    return &f;
}

bool VCacheMgr::setLookupField(VField* field, const QString& source, const QString& keyFields,
                               const QString& lookupValueField)
{
    if (!field)
        return false;
    field->setKind(vd::fkLookup);
    // A source without '@' names a dictionary item, read through its subname and subvalue columns;
    // "@acct" would instead take the cache branch below.
    if (!source.contains(QLatin1Char('@'))) {
        field->setDictItem(source);
        field->setLookupKeyFields(QStringLiteral("subname"));
        field->setLookupValueField(QStringLiteral("subvalue"));
        if (!keyFields.isEmpty())
            field->setKeyFields(keyFields);
        return true;
    }
    // Only the cache branch can fail, and by then the field's kind is already fkLookup.
    VCacheItem* cache = find(source);
    if (!cache)
        return false;
    field->setLookupDataset(cache->dataset());
    // Key fields come from the argument first, then the field's existing key fields, then the
    // cache's key fields.
    const QString keys = !keyFields.isEmpty()
                             ? keyFields
                             : (!field->keyFields().isEmpty() ? field->keyFields() : cache->keyFields());
    field->setKeyFields(keys);
    if (field->lookupKeyFields().isEmpty())
        field->setLookupKeyFields(!cache->lookupKeyField().isEmpty() ? cache->lookupKeyField() : keys);
    if (!lookupValueField.isEmpty())
        field->setLookupValueField(lookupValueField);
    else if (field->lookupValueField().isEmpty())
        field->setLookupValueField(cache->lookupValueField());
    if (field->caption().isEmpty())
        field->setCaption(cache->lookupDisplayName());
    // The bisearch flag is set only when the cache's own lookup key equals its key fields;
    // otherwise the field's earlier flag stays as it was.
    if (cache->lookupKeyField() == cache->keyFields())
        field->setLookupBisearch(cache->supportBisearch());
    return true;
}

namespace {

// Shared by the four name helpers: key serves both as the row's key field and as the lookup column
// in the cache. It returns nullptr when ds is null or the cache is not registered.
VField* addNameField(VDataset* ds, VCacheItem* cache, const char* name, const QString& caption, int size,
                     int width, const char* key, const char* value)
{
    if (!ds || !cache)
        return nullptr;
    VField& f = ds->field(ds->addField(QLatin1String(name), caption, vd::dtString, size, width));
    f.setKind(vd::fkLookup);
    f.setKeyFields(QLatin1String(key));
    f.setLookup(cache->dataset(), QLatin1String(key), QLatin1String(key), QLatin1String(value),
                cache->supportBisearch());
    return &f;
}

} // namespace

VField* VCacheMgr::addAcctNameLookupField(VDataset* ds)
{
    // An account id becomes its name: size 64, width 16. The fund and combination helpers below
    // follow the same pattern.
    return addNameField(ds, find(QStringLiteral("@acct")), "acctname", QStringLiteral("账户名称"), 64, 16,
                        "acctid", "acctname");
}

VField* VCacheMgr::addFundNameLookupField(VDataset* ds)
{
    return addNameField(ds, find(QStringLiteral("@fund")), "fundname", QStringLiteral("产品名称"), 64, 16,
                        "fundid", "fundname");
}

VField* VCacheMgr::addCombNameLookupField(VDataset* ds)
{
    return addNameField(ds, find(QStringLiteral("@comb")), "combname", QStringLiteral("组合名称"), 64, 16,
                        "combid", "combname");
}

VField* VCacheMgr::addStkNameLookupField(VDataset* ds)
{
    // Stock names are shorter than the other three: size 32, width 8.
    return addNameField(ds, find(QStringLiteral("@stk")), "stkname", QStringLiteral("证券名称"), 32, 8,
                        "stkid", "stkname");
}
