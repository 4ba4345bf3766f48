// VCacheMgr: pushed change messages, parsed and routed to their caches.
#include "cache/vcachemgr.h"
#include "cache/vcachemgr_p.h"

#include "cache/delayrefreshcache.h"
#include "cache/dynamiccache.h"
#include "cache/vchangerecord.h"
#include "connections/vconnectionmgr.h"
#include "framework/vconfig.h"
#include "framework/vcontext.h"
#include "framework/vfunc.h"
#include "framework/vsingleton.h"
#include "vdataset.h"
#include "vlocaldb.h"
#include "vmsgmgr.h"
#include "voutput.h"
#include "vquotmgr.h"
#include "vsystemdb.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QReadWriteLock>

#include <atomic>
#include <cmath>

using namespace vcachemgr;

#define MLOG(level, text) VLOG(level, "vcachemgr", text)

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

bool VCacheMgr::updateRecord(QStringView record)
{
    const qsizetype header = record.indexOf(QChar(0x01));
    if (header >= 0)
        record = record.mid(header + 1);
    const qsizetype colon = record.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        // A request number alone: the cache reloads itself a little later.
        const QString name = cacheOfRequest(record);
        if (name.isEmpty() || !find(name))
            return false;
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
        return false;
    const qsizetype second = record.indexOf(QLatin1Char(':'), colon + 1);
    if (second < 0 || second == colon + 1)
        return false; // no action character
    const QChar action = record.at(second - 1);
    const qsizetype keyEnd = record.indexOf(QChar(0x04), second + 1);
    if (keyEnd < 0)
        return false;
    const auto keyParts = splitView(record.mid(second + 1, keyEnd - second - 1), QChar(0x03));
    if (keyParts.size() != 1)
        return false;
    const qsizetype keySep = keyParts.at(0).indexOf(QChar(0x02));
    if (keySep <= 0)
        return false; // a key needs a name and a value
    const QString keyName = d->internName(keyParts.at(0).left(keySep));
    const QString keyValue = keyParts.at(0).mid(keySep + 1).toString();

    // Pushed rows are changes from the server (source 1); a cache that passes the row on
    // unchanged shares it with its change record.
    VChangeRecord row = vchange::make(action.unicode(), name, keyValue, 1);
    row.insert(keyName, keyValue);
    for (const QStringView item : splitView(record.mid(keyEnd + 1), QChar(0x03))) {
        const qsizetype sep = item.indexOf(QChar(0x02));
        const QStringView field = sep < 0 ? item : item.left(sep);
        if (field.isEmpty())
            continue;
        row.insert(d->internName(field), sep < 0 ? QString() : item.mid(sep + 1).toString());
    }
    return cache->updateCache(&row);
}
