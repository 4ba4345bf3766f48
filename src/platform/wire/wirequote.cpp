/*
 * Converts a WireQuote to and from the string-keyed map carried on the quote push channel.
 * quoteRecord() always writes every price, volume and time field plus five bid and ask levels.
 * quoteFromRecord() reads them back and checks only market and code.
 */
#include "wire/wirequote.h"

namespace vwire {

QVariantMap quoteRecord(const WireQuote& q)
{
    QVariantMap m{{QStringLiteral("market"), q.market},       {QStringLiteral("code"), q.code},
                  {QStringLiteral("last"), q.last},           {QStringLiteral("open"), q.open},
                  {QStringLiteral("high"), q.high},           {QStringLiteral("low"), q.low},
                  {QStringLiteral("preclose"), q.preclose},   {QStringLiteral("avg"), q.avg},
                  {QStringLiteral("presettle"), q.presettle}, {QStringLiteral("settle"), q.settle},
                  {QStringLiteral("uplimit"), q.uplimit},     {QStringLiteral("downlimit"), q.downlimit},
                  {QStringLiteral("volume"), q.volume},       {QStringLiteral("amount"), q.amount},
                  {QStringLiteral("time"), q.time},           {QStringLiteral("stop"), q.stop}};
    // An empty name is left out; the reader gets an empty text either way.
    if (!q.name.isEmpty())
        m.insert(QStringLiteral("name"), q.name);
    // Level index i becomes key suffix i + 1, so bid[0] is "bid1" and askvol[4] is "askvol5".
    for (int i = 0; i < 5; ++i) {
        const QString level = QString::number(i + 1);
        m.insert(QStringLiteral("bid") + level, q.bid[i]);
        m.insert(QStringLiteral("bidvol") + level, q.bidvol[i]);
        m.insert(QStringLiteral("ask") + level, q.ask[i]);
        m.insert(QStringLiteral("askvol") + level, q.askvol[i]);
    }
    return m;
}

bool quoteFromRecord(const QVariantMap& r, WireQuote* q)
{
    q->market = r.value(QStringLiteral("market")).toString();
    q->code = r.value(QStringLiteral("code")).toString();
    // The market must be exactly one character with a code of 255 or less, so it fits a char: "A"
    // passes, while "" or "AB" fails. On failure, market and code in *q are already overwritten.
    if (q->market.size() != 1 || q->market.at(0).unicode() > 255 || q->code.isEmpty())
        return false;
    const auto num = [&r](const char* key) { return r.value(QLatin1String(key)).toDouble(); };
    q->name = r.value(QStringLiteral("name")).toString();
    // A record without "stop" leaves an empty text, not the struct's default "F".
    q->stop = r.value(QStringLiteral("stop")).toString();
    q->last = num("last");
    q->open = num("open");
    q->high = num("high");
    q->low = num("low");
    q->preclose = num("preclose");
    q->avg = num("avg");
    q->presettle = num("presettle");
    q->settle = num("settle");
    q->uplimit = num("uplimit");
    q->downlimit = num("downlimit");
    // volume is read as 64-bit, while the per-level volumes and time are read as int.
    q->volume = r.value(QStringLiteral("volume")).toLongLong();
    q->amount = num("amount");
    for (int i = 0; i < 5; ++i) {
        const QString level = QString::number(i + 1);
        q->bid[i] = r.value(QStringLiteral("bid") + level).toDouble();
        q->bidvol[i] = r.value(QStringLiteral("bidvol") + level).toInt();
        q->ask[i] = r.value(QStringLiteral("ask") + level).toDouble();
        q->askvol[i] = r.value(QStringLiteral("askvol") + level).toInt();
    }
    q->time = r.value(QStringLiteral("time")).toInt();
    return true;
}

} // namespace vwire
