#pragma once
#include "framework/vframeglobal.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <memory>

class VCacheItem;
class DelayRefreshCachePrivate;

// The cache manager's queue of delayed refreshes. Requests for a cache that is already waiting
// are coalesced: their parameter lists are widened, or the pending one becomes a full refresh.
class DelayRefreshCache : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DelayRefreshCache)
public:
    struct Entry
    {
        qint64 requestTime = 0; // ms since the epoch, shared clock
        int delay = 0;          // ms
        QPointer<VCacheItem> cache;
        QMap<QString, QVariant> params; // empty: a full refresh
    };

    explicit DelayRefreshCache(QObject* parent = nullptr);
    ~DelayRefreshCache() override;

    // May be called from any thread.
    void add(VCacheItem* cache, const QMap<QString, QVariant>* params, int delay);
    QList<Entry> entries() const;
    // Drops every pending entry.
    void clear();
    bool isTimerActive() const;

public slots:
    // Runs every entry whose delay has passed (the 5000 ms timer calls it).
    void checkRefresh();

private:
    void startTimer();

    std::unique_ptr<DelayRefreshCachePrivate> const d;
};
