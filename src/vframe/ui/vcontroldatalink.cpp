/*
 * Fills a VComboBox or VCheckComboBox from a named cache's dataset. The cache is found through the
 * context's cache manager, or the global VCacheMgr when there is none. The rows are copied into
 * the control by its installDataItem while the cache's read lock is held.
 */
#include "ui/vcontroldatalink.h"

#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "components/vcontext.h"
#include "data/vdataset.h"
#include "datawidgets/vcheckcombobox.h"
#include "datawidgets/vcombobox.h"

#include <QWidget>

namespace vf {

bool setControlDataLink(QWidget* control, const QString& cacheName, const QString& keyField,
                        const QString& valueField)
{
    if (!control)
        return false;
    VContext* context = vContext();
    VCacheMgr* mgr = context && context->cacheMgr() ? context->cacheMgr() : VCacheMgr::instance();
    VCacheItem* cache = mgr ? mgr->find(cacheName) : nullptr;
    if (!cache)
        return false;
    // An empty field name falls back to the cache's own look-up key or value field.
    const QString key = keyField.isEmpty() ? cache->lookupKeyField() : keyField;
    const QString value = valueField.isEmpty() ? cache->lookupValueField() : valueField;
    // The classes named vc::CWN_COMBOBOX and vc::CWN_CHECK_COMBOBOX, checked by their meta-objects.
    auto* combo = qobject_cast<VComboBox*>(control);
    auto* checkCombo = combo ? nullptr : qobject_cast<VCheckComboBox*>(control);
    if (!combo && !checkCombo)
        return false;
    // The rows are read under the cache's lock: its update thread may be merging an answer.
    if (!cache->readLock(QStringLiteral("setControlDataLink")))
        return false;
    bool filled = false;
    if (combo)
        filled = combo->installDataItem(cache->dataset(), key, value, QString());
    else
        filled = checkCombo->installDataItem(cache->dataset(), key, value, QString(), false);
    // Released under the same tag it was taken with. This runs whether or not installDataItem
    // succeeded, and the function answers that call's result.
    cache->unlock(QStringLiteral("setControlDataLink"));
    return filled;
}

} // namespace vf
