#pragma once
// A quote record of the "quot" push channel: the one definition the server writes and the
// client's quote service reads. Keys: "market", "code", "name", "last", "open", "high", "low",
// "preclose", "avg", "presettle", "settle", "uplimit", "downlimit", "amount" (prices and money),
// "volume" (64-bit), "bid1".."bid5", "ask1".."ask5", "bidvol1".."bidvol5", "askvol1".."askvol5",
// "time" (HHMMSSmmm), "stop" ("T" suspended, "F" trading, as the security master's stopflag).
#include <QString>
#include <QVariantMap>

struct WireQuote
{
    QString market;
    QString code;
    QString name;
    QString stop = QStringLiteral("F");
    double last = 0;
    double open = 0;
    double high = 0;
    double low = 0;
    double preclose = 0;
    double avg = 0;
    double presettle = 0;
    double settle = 0;
    double uplimit = 0;
    double downlimit = 0;
    qint64 volume = 0;
    double amount = 0;
    double bid[5] = {0, 0, 0, 0, 0};
    int bidvol[5] = {0, 0, 0, 0, 0};
    double ask[5] = {0, 0, 0, 0, 0};
    int askvol[5] = {0, 0, 0, 0, 0};
    int time = 0;
};

namespace vwire {

QVariantMap quoteRecord(const WireQuote& quote);
// False for a record without a one-character market or without a code; absent numbers are 0.
bool quoteFromRecord(const QVariantMap& record, WireQuote* quote);

} // namespace vwire
