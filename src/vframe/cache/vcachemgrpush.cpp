// VCacheMgr: pushed change messages, parsed and routed to their caches.
#include "cache/vcachemgr.h"
#include "cache/vcachemgr_p.h"

#include "cache/delayrefreshcache.h"
#include "cache/dynamiccache.h"
#include "cache/vchangerecord.h"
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

namespace {

// The cache a pushed request number speaks of.
QString cacheOfRequest(QStringView number)
{
    if (number == QLatin1String("800501"))
        return QStringLiteral("@stk");
    if (number == QLatin1String("800513"))
        return QStringLiteral("@acct");
    if (number == QLatin1String("806101"))
        return QStringLiteral("@acctsecu");
    if (number == QLatin1String("103202"))
        return QStringLiteral("@103202");
    return QString();
}

} // namespace

bool VCacheMgr::updateCache(const QString& message)
{
    bool result = true;
    const QStringView all(message);
    const QChar recordSep(0x05);
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf(recordSep, start);
        if (end < 0)
            end = all.size();
        const QStringView record = all.mid(start, end - start);
        start = end + 1;
        if (!record.isEmpty() && !updateRecord(record))
            result = false;
    }
    return result;
}

namespace {

// Splits at sep, dropping empty parts.
QVarLengthArray<QStringView, 16> splitView(QStringView text, QChar sep)
{
    QVarLengthArray<QStringView, 16> parts;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(sep, start);
        if (end < 0)
            end = text.size();
        if (end > start)
            parts.append(text.mid(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

namespace {

bool isNumericType(int dataType)
{
    return dataType == vd::dtInteger || dataType == vd::dtInt64 || dataType == vd::dtFloat ||
           dataType == vd::dtDate || dataType == vd::dtTime;
}

// "-12", "12.50": an optional minus, digits and (unless integer) one fraction of digits; short
// enough to be exact in a double and a 64-bit integer.
bool plainNumber(QStringView text, bool integer)
{
    const qsizetype n = text.size();
    if (n == 0 || n > 15)
        return false;
    qsizetype i = text.at(0) == QLatin1Char('-') ? 1 : 0;
    auto digits = [&text, n, &i] {
        const qsizetype start = i;
        while (i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'))
            ++i;
        return i > start;
    };
    if (!digits())
        return false;
    if (i < n && !integer && text.at(i) == QLatin1Char('.')) {
        ++i;
        if (!digits())
            return false;
    }
    return i == n;
}

// Whether text is a value of a numeric field: whole numbers for the integer kinds. An empty
// value is a missing one.
bool numericText(QStringView text, int dataType)
{
    // Plain decimal text, as the server sends numbers, is known numeric without a conversion.
    if (plainNumber(text, dataType != vd::dtFloat))
        return true;
    const QString t = text.trimmed().toString();
    if (t.isEmpty())
        return true;
    bool ok = false;
    if (dataType == vd::dtFloat) {
        const double v = t.toDouble(&ok);
        return ok && std::isfinite(v);
    }
    t.toLongLong(&ok);
    return ok;
}

// Enough of a rejected record to find it again; the log escapes its control characters.
QString excerpt(QStringView record)
{
    return record.left(96).toString();
}

} // namespace

bool VCacheMgr::updateRecord(QStringView record)
{
    auto reject =
        [record](const QString& reason) {
            qCWarning(lcCache).noquote()
                << QStringLiteral("推送消息记录无效,已丢弃:%1[%2]").arg(reason, excerpt(record));
            return false;
        };
    const qsizetype header = record.indexOf(QChar(0x01));
    if (header >= 0)
        record = record.mid(header + 1);
    const qsizetype colon = record.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        // A request number alone: the cache reloads itself a little later.
        const QString name = cacheOfRequest(record);
        if (name.isEmpty() || !find(name))
            return reject(QStringLiteral("未知的请求号"));
        refreshCache(name, nullptr, 3000);
        if (name == QLatin1String("@acct")) {
            refreshCache(QStringLiteral("@fund"), nullptr, 3000);
            refreshCache(QStringLiteral("@comb"), nullptr, 3000);
        }
        return true;
    }
    const QString name = cacheOfRequest(record.left(colon));
    VCacheItem* cache = name.isEmpty() ? nullptr : find(name);
    if (!cache)
        return reject(QStringLiteral("未知的请求号"));
    const qsizetype second = record.indexOf(QLatin1Char(':'), colon + 1);
    if (second < 0 || second == colon + 1)
        return reject(QStringLiteral("缺少操作类型"));
    const QChar action = record.at(second - 1);
    // Add, update and delete; anything else would be taken for an update.
    if (action != QLatin1Char('A') && action != QLatin1Char('U') && action != QLatin1Char('D'))
        return reject(QStringLiteral("未知的操作类型"));
    const qsizetype keyEnd = record.indexOf(QChar(0x04), second + 1);
    if (keyEnd < 0)
        return reject(QStringLiteral("缺少键值结束符"));
    const auto keyParts = splitView(record.mid(second + 1, keyEnd - second - 1), QChar(0x03));
    if (keyParts.size() != 1)
        return reject(QStringLiteral("键值必须恰好一项"));
    const qsizetype keySep = keyParts.at(0).indexOf(QChar(0x02));
    if (keySep <= 0)
        return reject(QStringLiteral("键值缺少名称"));
    const QString keyName = d->internName(keyParts.at(0).left(keySep));
    const QString keyValue = keyParts.at(0).mid(keySep + 1).toString();
    if (keyName != cache->keyFields())
        return reject(QStringLiteral("键名不是缓存的键"));
    const VDataset* fields = cache->dataset();
    const int keyColumn = fields ? fields->fieldIndex(keyName) : -1;
    if (keyColumn < 0)
        return reject(QStringLiteral("键名不是缓存的键"));
    const int keyType = fields->field(keyColumn).dataType();
    // An empty or non-numeric key of a numeric key field would become key 0, another row.
    if (QStringView(keyValue).trimmed().isEmpty() ||
        (isNumericType(keyType) && !numericText(keyValue, keyType)))
        return reject(QStringLiteral("键值不是数字"));

    // Pushed rows are changes from the server (source 1); a cache that passes the row on
    // unchanged shares it with its change record.
    VChangeRecord row = vchange::make(action.unicode(), name, keyValue, 1);
    row.insert(keyName, keyValue);
    for (const QStringView item : splitView(record.mid(keyEnd + 1), QChar(0x03))) {
        const qsizetype sep = item.indexOf(QChar(0x02));
        const QStringView field = sep < 0 ? item : item.left(sep);
        if (field.isEmpty())
            continue;
        const QStringView value = sep < 0 ? QStringView() : item.mid(sep + 1);
        const QString fieldName = d->internName(field);
        const int column = fields->fieldIndex(fieldName);
        if (column >= 0) {
            const int type = fields->field(column).dataType();
            if (isNumericType(type) && !numericText(value, type))
                return reject(QStringLiteral("字段[%1]的值不是数字").arg(fieldName));
        }
        row.insert(fieldName, value.toString());
    }
    return cache->updateCache(&row);
}
