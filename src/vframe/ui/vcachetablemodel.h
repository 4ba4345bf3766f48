#pragma once
#include "framework/vframeglobal.h"

#include "datawidgets/vtablemodel.h"

#include <QList>
#include <QMap>
#include <memory>

class VCacheItem;
class VCacheTableModelPrivate;
class CacheDigester;

// A table model that shows a live cache: it keeps its own copy of the cache's rows (so that the
// views never see rows the cache's update thread is changing) and applies every change batch
// the cache reports in blocks. The batches are resolved to fields on a thread of the model's
// own, so the GUI thread only writes cells and signals. Look-up fields that read other caches are resolved
// under those caches' read locks (a cell whose cache is busy is drawn again shortly); up and down colours
// come from the style's colour table ("up", "down").
class VFRAME_EXPORT VCacheTableModel : public VTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY(VCacheTableModel)
public:
    explicit VCacheTableModel(QObject* parent = nullptr);
    ~VCacheTableModel() override;

    // Shows the cache's rows with the given fields (';'-separated, all when empty; the key
    // field is always kept) and follows its changes. False for a null cache.
    bool setCache(VCacheItem* cache, const QString& fields = QString());
    VCacheItem* cache() const;
    // Copies the cache's rows again; the columns, colour rules and look-up fields stay. Done by
    // itself when the cache starts refreshing after it was cleared, and compared (resync) when
    // a refresh ends with a row count other than the copy's.
    void reload();
    // Compares the copy with the cache's rows and applies the differences as one batch (in
    // blocks, no reset). A full refresh of the cache reports no row changes, so an empty batch
    // triggers this. False when the cache is busy; it is then tried again shortly.
    bool resync();
    // A cache that look-up fields read (besides those of the cache manager).
    void addLookupCache(VCacheItem* cache);
    // A look-up field shown beside the cache's fields; kept when the rows are copied again.
    int addLookupField(const VField& field, int column = -1);
    // Takes the up and down colours of the current style, when it has them.
    void applyStyleColors();
    // Shows a field's codes as the texts of a data-dictionary item; kept when the rows are
    // copied again.
    void setDictItem(const QString& field, const QString& item);

protected:
    QVariant lookupValue(int row, int fieldIndex) const override;

private:
    friend class CacheDigester;
    void applyDigest(int generation, QVector<RowUpdate>& updates, bool compare);
    void stopDigester();
    void doRefreshingCache();
    void doRefreshCacheFinished();
    void redrawBusyLookups();
    std::unique_ptr<VCacheTableModelPrivate> const d;
};
