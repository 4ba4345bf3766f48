#pragma once
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>

class VCacheItem;

// Reports the framework's caches as JSON lines: a "cache" line whenever one finishes a refresh,
// "update" lines with the changes each reported (summed, at most one line a second per cache)
// and a final "summary".
class CacheWatcher : public QObject
{
    Q_OBJECT
public:
    // Watches the given caches (VHost::caches()).
    explicit CacheWatcher(const QList<VCacheItem*>& caches, QObject* parent = nullptr);

    int cacheCount() const { return m_caches.size(); }
    void flush();
    QJsonObject summary() const;
    // Waits (at most the given milliseconds) until each named cache is loaded; the names of
    // those the framework does not have.
    QStringList waitLoaded(const QStringList& names, int timeoutMs) const;
    // Each row of the named cache as one object: every field of the cache, numbers with the
    // decimals the tables show them with, ratios as percentages ("-6.95%").
    QList<QJsonObject> rows(const QString& name) const;
    // A value as the tables show it (without thousands separators).
    static QJsonValue shown(const QString& field, const QVariant& value, int decimals);

private:
    void refreshFinished(VCacheItem* cache);
    static QJsonObject describe(VCacheItem* cache);
    VCacheItem* find(const QString& name) const;

    QList<QPointer<VCacheItem>> m_caches;
    QHash<QString, int> m_pending;
    QTimer m_timer;
};
