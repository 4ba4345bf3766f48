/*
 * Reads and writes quote records in the quotes table, and derives limit prices and a five-level
 * book for them. One column list drives the SELECT of load, the INSERT OR REPLACE of save and the
 * placeholder count. read and save must therefore follow its positions: stkid at 0, fifteen more
 * scalar fields, then five bid prices, five bid volumes, five ask prices, five ask volumes, and
 * quottime at 36. limits gives the price band of a close, and fillBook lays out the book within
 * that band around the last price.
 */
#include "quoterow.h"

#include "storeutil.h"
#include "wire/wirequote.h"

#include <QRandomGenerator>
#include <QSqlQuery>

namespace {

constexpr char kColumns[] =
    "stkid, market, stkcode, stopflag, closeprice, openprice, lastprice, highprice, lowprice, matchqty,"
    " matchamt, avgprice, presettprice, settprice, maxrisevalue, maxdownvalue,"
    " buyprice1, buyprice2, buyprice3, buyprice4, buyprice5,"
    " buyvolume1, buyvolume2, buyvolume3, buyvolume4, buyvolume5,"
    " saleprice1, saleprice2, saleprice3, saleprice4, saleprice5,"
    " salevolume1, salevolume2, salevolume3, salevolume4, salevolume5, quottime";

// Counts the commas plus one, which gives 37 for kColumns, so the placeholder count follows the
// list when a column is added.
constexpr int columnCount(const char* columns)
{
    int n = 1;
    for (; *columns; ++columns)
        n += *columns == ',';
    return n;
}
constexpr int kColumnCount = columnCount(kColumns);

QuoteRow read(const QSqlQuery& q)
{
    QuoteRow r;
    r.stkid = q.value(0).toLongLong();
    r.market = q.value(1).toString();
    r.code = q.value(2).toString();
    r.stop = q.value(3).toString();
    r.preclose = q.value(4).toDouble();
    r.open = q.value(5).toDouble();
    r.last = q.value(6).toDouble();
    r.high = q.value(7).toDouble();
    r.low = q.value(8).toDouble();
    r.volume = q.value(9).toLongLong();
    r.amount = q.value(10).toDouble();
    r.avg = q.value(11).toDouble();
    r.presettle = q.value(12).toDouble();
    r.settle = q.value(13).toDouble();
    r.uplimit = q.value(14).toDouble();
    r.downlimit = q.value(15).toDouble();
    for (int i = 0; i < 5; ++i) {
        r.bid[i] = q.value(16 + i).toDouble();
        r.bidvol[i] = q.value(21 + i).toInt();
        r.ask[i] = q.value(26 + i).toDouble();
        r.askvol[i] = q.value(31 + i).toInt();
    }
    r.time = q.value(36).toInt();
    return r;
}

} // namespace

QVariantMap QuoteRow::toPayload() const
{
    return vwire::quoteRecord(*this);
}

namespace vquote {

QVector<QuoteRow> load(QSqlDatabase db, const QList<qint64>& stkids)
{
    QVector<QuoteRow> out;
    // Chunks keep the number of bound values within SQLite's limit.
    constexpr int chunk = 400;
    // Each chunk of up to 400 ids is its own query. A chunk whose query fails is skipped and its
    // ids are missing from the result. Rows are sorted by stkid only within a chunk.
    for (int from = 0; from < stkids.size(); from += chunk) {
        const QList<qint64> part = stkids.mid(from, chunk);
        QSqlQuery q(db);
        if (!vstore::execIn(q,
                            QStringLiteral("SELECT %1 FROM quotes WHERE stkid IN (%2) ORDER BY stkid")
                                .arg(QLatin1String(kColumns)),
                            part))
            continue;
        while (q.next())
            out.append(read(q));
    }
    return out;
}

bool prepareSave(QSqlQuery& q)
{
    return q.prepare(QStringLiteral("INSERT OR REPLACE INTO quotes(%1) VALUES(%2)")
                         .arg(QLatin1String(kColumns), vstore::placeholders(kColumnCount)));
}

bool save(QSqlQuery& q, const QuoteRow& r)
{
    // Values are bound by position in the order of kColumns: the sixteen scalars, then each book
    // array, then time, exactly as read() takes them back.
    QVariantList v{r.stkid, r.market, r.code,   r.stop, r.preclose,  r.open,   r.last,    r.high,
                   r.low,   r.volume, r.amount, r.avg,  r.presettle, r.settle, r.uplimit, r.downlimit};
    for (double p : r.bid)
        v << p;
    for (int n : r.bidvol)
        v << n;
    for (double p : r.ask)
        v << p;
    for (int n : r.askvol)
        v << n;
    v << r.time;
    for (int i = 0; i < v.size(); ++i)
        q.bindValue(i, v.at(i));
    return q.exec();
}

bool save(QSqlDatabase db, const QuoteRow& quote)
{
    QSqlQuery q(db);
    return prepareSave(q) && save(q, quote);
}

void limits(const QString& code, const QString& stktype, double close, double tick, double* up, double* down)
{
    double ratio = 0.1;
    if (code.startsWith(QLatin1String("300")) || code.startsWith(QLatin1String("688")) ||
        stktype == QLatin1String("Z"))
        ratio = 0.2;
    else if (stktype == QLatin1String("6"))
        ratio = 0.08;
    *up = vstore::roundToTick(close * (1 + ratio), tick);
    *down = qMax(tick, vstore::roundToTick(close * (1 - ratio), tick));
}

void fillBook(QuoteRow* q, double tick, int lot, QRandomGenerator& rnd)
{
    const bool stopped = q->stop == QLatin1String("T");
    for (int i = 0; i < 5; ++i) {
        // A stopped security (stop "T") has every price and volume of both sides set to 0.
        if (stopped) {
            q->bid[i] = q->ask[i] = 0;
            q->bidvol[i] = q->askvol[i] = 0;
            continue;
        }
        // Level i sits i+1 ticks from last: with last 10.00 and tick 0.01, the bids are 9.99 down
        // to 9.95 and the asks 10.01 up to 10.05.
        const double b = vstore::roundToTick(q->last - tick * (i + 1), tick);
        const double a = vstore::roundToTick(q->last + tick * (i + 1), tick);
        // At a limit one side of the book is empty, as on the exchange.
        q->bid[i] = b >= q->downlimit - 1e-9 ? b : 0;
        q->ask[i] = a <= q->uplimit + 1e-9 ? a : 0;
        // A level cut off by a limit gets volume 0. Every other level gets 1 to 1999 lots, since
        // the upper bound of bounded is exclusive.
        q->bidvol[i] = q->bid[i] > 0 ? int(rnd.bounded(1, 2000)) * lot : 0;
        q->askvol[i] = q->ask[i] > 0 ? int(rnd.bounded(1, 2000)) * lot : 0;
    }
}

} // namespace vquote
