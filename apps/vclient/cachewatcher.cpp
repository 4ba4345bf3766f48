/*
 * Turns the watched caches into JSON lines. A finished refresh prints a "cache" line at once,
 * while data updates only add to a per-name count that a one-second timer prints and clears.
 * summary, rows and waitLoaded read the caches on demand through find. The caches are held as
 * guarded pointers, so a destroyed cache is skipped rather than read. summary pairs each asset
 * cache with its holdings cache, and shown formats numbers the way the tables do.
 */
#include "cachewatcher.h"

#include "cache/vcacheitem.h"
#include "headless.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <cmath>

namespace {

// Key figures of each account, as the asset caches name them; "marketvalue" is the sum of the
// account's holdings in the matching holdings cache.
QStringList assetFields(const QString& name)
{
    // Any name other than the two asset caches gives an empty list, and summary takes that as "not
    // an asset cache".
    if (name == QLatin1String("@stkasset"))
        return {QStringLiteral("acctid"),  QStringLiteral("totalasset"),  QStringLiteral("netasset"),
                QStringLiteral("t1_avl"),  QStringLiteral("floatprofit"), QStringLiteral("sumprofit"),
                QStringLiteral("stkasset")};
    if (name == QLatin1String("@ftasset"))
        return {QStringLiteral("acctid"),      QStringLiteral("dynright"),    QStringLiteral("margin"),
                QStringLiteral("floatprofit"), QStringLiteral("closeprofit"), QStringLiteral("riskdegree"),
                QStringLiteral("t1_avl")};
    return {};
}

QString holdingsOf(const QString& assetCache)
{
    // Every name except "@stkasset" maps to "@fthold", so this is meant only for the two asset
    // names.
    return assetCache == QLatin1String("@stkasset") ? QStringLiteral("@stkhold") : QStringLiteral("@fthold");
}

QVariantList snapshot(VCacheItem* cache, const QStringList& fields)
{
    // A missing cache gives an empty list, so an asset cache whose holdings cache is absent
    // reports 0 as each account's market value.
    return cache ? cache->snapshot(fields) : QVariantList();
}

int fieldDecimals(VCacheItem* cache, const QString& field)
{
    // -1 stands for "unknown": rounded then leaves the value as it is, and shown uses 2 decimals.
    return cache ? cache->fieldDecimals(field) : -1;
}

// Ratios the caches keep as fractions (profit ratio, margin ratio ...) and the one kept in percent.
bool isFractionRatio(const QString& field)
{
    // Any field name ending in "rate" is scaled by 100 in shown.
    return field.endsWith(QLatin1String("rate"));
}
bool isPercent(const QString& field)
{
    return field == QLatin1String("riskdegree");
}

// Money as it is shown: rounded to the field's decimals, not the binary sum's last digits.
double rounded(double value, int decimals)
{
    // The value is rounded through its decimal text: 0.1 + 0.2 with 2 decimals becomes "0.30" and
    // then exactly 0.3, not 0.30000000000000004.
    return decimals < 0 ? value : QString::number(value, 'f', decimals).toDouble();
}

} // namespace

CacheWatcher::CacheWatcher(const QList<VCacheItem*>& caches, QObject* parent) : QObject(parent)
{
    for (VCacheItem* cache : caches) {
        m_caches << cache;
        // Both arrive queued from the cache's update thread: the cache may be gone by then.
        const QPointer<VCacheItem> watched(cache);
        // The guarded pointer is checked before use, so a cache destroyed before the queued call
        // arrives is ignored.
        connect(cache, &VCacheItem::onRefreshCacheFinished, this, [this, watched]() {
            if (watched)
                refreshFinished(watched);
        });
        const QString name = cache->name();
        // The counts are keyed by the captured name rather than the cache, so they survive the
        // cache. An empty change list adds nothing.
        connect(cache, &VCacheItem::onCacheDataUpdated, this,
                [this, name](const QList<QMap<QString, QVariant>>& changes) {
                    if (!changes.isEmpty())
                        m_pending[name] += changes.size();
                });
    }
    // The timer starts in the constructor, so updates are flushed every second from the moment the
    // watcher exists.
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &CacheWatcher::flush);
    m_timer.start();
}

QJsonObject CacheWatcher::describe(VCacheItem* cache)
{
    return {{QStringLiteral("name"), cache->name()},
            {QStringLiteral("state"), int(cache->cacheState())},
            {QStringLiteral("rows"), cache->rowCount()}};
}

void CacheWatcher::refreshFinished(VCacheItem* cache)
{
    QJsonObject line = describe(cache);
    line.insert(QStringLiteral("event"), QStringLiteral("cache"));
    printJson(line);
}

void CacheWatcher::flush()
{
    // Change counts are summed: updates of 2, 5 and 1 changes within one second print a single
    // line with changes 8.
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        printJson({{QStringLiteral("event"), QStringLiteral("update")},
                   {QStringLiteral("name"), it.key()},
                   {QStringLiteral("changes"), it.value()}});
    m_pending.clear();
}

VCacheItem* CacheWatcher::find(const QString& name) const
{
    // Destroyed caches are skipped, and when two caches share a name the first one in the list
    // wins.
    for (const QPointer<VCacheItem>& cache : m_caches) {
        if (cache && cache->name() == name)
            return cache;
    }
    return nullptr;
}

QJsonObject CacheWatcher::summary() const
{
    QJsonArray caches;
    for (const QPointer<VCacheItem>& cache : m_caches) {
        if (!cache)
            continue;
        QJsonObject entry = describe(cache);
        const QString name = entry.value(QStringLiteral("name")).toString();
        const QStringList fields = assetFields(name);
        if (!fields.isEmpty()) {
            QHash<int, double> marketValues;
            // Market values are summed per integer account id; an account with no holdings gets 0
            // from value().
            VCacheItem* holdCache = find(holdingsOf(name));
            const int mvDecimals = fieldDecimals(holdCache, QStringLiteral("marketvalue"));
            const QVariantList holdings =
                snapshot(holdCache, {QStringLiteral("acctid"), QStringLiteral("marketvalue")});
            for (const QVariant& h : holdings) {
                const QVariantMap row = h.toMap();
                marketValues[row.value(QStringLiteral("acctid")).toInt()] +=
                    row.value(QStringLiteral("marketvalue")).toDouble();
            }
            QJsonArray accounts;
            for (const QVariant& r : snapshot(cache, fields)) {
                QVariantMap row = r.toMap();
                for (auto it = row.begin(); it != row.end(); ++it) {
                    // Only Double-typed values are rounded, each with its own field's decimals;
                    // integers and strings pass through unchanged.
                    if (it.value().userType() == QMetaType::Double)
                        it.value() = rounded(it.value().toDouble(), fieldDecimals(cache, it.key()));
                }
                row.insert(
                    QStringLiteral("marketvalue"),
                    rounded(marketValues.value(row.value(QStringLiteral("acctid")).toInt()), mvDecimals));
                accounts.append(QJsonObject::fromVariantMap(row));
            }
            entry.insert(QStringLiteral("accounts"), accounts);
        }
        caches.append(entry);
    }
    return {{QStringLiteral("event"), QStringLiteral("summary")}, {QStringLiteral("caches"), caches}};
}

QStringList CacheWatcher::waitLoaded(const QStringList& names, int timeoutMs) const
{
    QStringList missing;
    for (const QString& name : names) {
        if (!find(name))
            missing << name;
    }
    // A zero timeout expires at once and a negative one never expires.
    const QDeadlineTimer deadline(timeoutMs);
    auto loaded = [&]() {
        for (const QString& name : names) {
            VCacheItem* cache = find(name);
            // The state itself: isNormal() also counts a cache still querying over an open dataset.
            if (cache && cache->cacheState() != cacheNormal)
                return false;
        }
        return true;
    };
    // The loop polls by handling events for up to 50 ms and then sleeping 20 ms, so flush and the
    // signal slots keep running while it waits. Names that find cannot resolve are not waited on.
    while (!loaded() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return missing;
}

QJsonValue CacheWatcher::shown(const QString& field, const QVariant& value, int decimals)
{
    // An invalid or null value becomes JSON null.
    if (!value.isValid() || value.isNull())
        return QJsonValue();
    if (value.userType() != QMetaType::Double && value.userType() != QMetaType::Float)
        return QJsonValue::fromVariant(value);
    double number = value.toDouble();
    QString suffix;
    // For example, "profitrate" -0.0695 becomes -6.95 and then "-6.95%", while a "riskdegree" of
    // 85.123 stays unscaled and becomes "85.12%".
    if (isFractionRatio(field) || isPercent(field)) {
        if (isFractionRatio(field))
            number *= 100;
        decimals = 2;
        suffix = QStringLiteral("%");
    }
    // An unknown decimal count (negative) becomes 2, and any value is clamped to the range 0 to
    // 10.
    decimals = qBound(0, decimals < 0 ? 2 : decimals, 10);
    // No "-0.00" for a value that rounds to zero, as in the tables.
    if (std::abs(number) < 0.5 * std::pow(10.0, -decimals))
        number = 0.0;
    return QJsonValue(QString::number(number, 'f', decimals) + suffix);
}

QList<QJsonObject> CacheWatcher::rows(const QString& name) const
{
    QList<QJsonObject> list;
    VCacheItem* cache = find(name);
    if (!cache)
        return list;
    // Each field's decimals are looked up once per call and reused for every row.
    QHash<QString, int> decimals;
    for (const QVariant& r : snapshot(cache, {})) {
        const QVariantMap row = r.toMap();
        QJsonObject line;
        for (auto it = row.cbegin(); it != row.cend(); ++it) {
            if (!decimals.contains(it.key()))
                decimals.insert(it.key(), fieldDecimals(cache, it.key()));
            line.insert(it.key(), shown(it.key(), it.value(), decimals.value(it.key())));
        }
        list << line;
    }
    return list;
}
