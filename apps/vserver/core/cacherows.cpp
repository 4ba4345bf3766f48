/*
 * Builds the wire field lists and the computed rows for account, security, order, match, asset and
 * holding answers. Holdings are read from stkholds or ftholds, joined with securities and quotes,
 * into StkHolding or FtHolding records whose methods derive cost price, market value and float
 * profit. stkAssetRows and ftAssetRows then sum those per account and merge the sums with the
 * asset tables. Each row is positional, so its values must follow its field list in order, and
 * where addActionAndTimestamp was applied the row ends with an empty action and the timestamp. The
 * row builders append to the caller's vector and sort only the rows they added.
 */
#include "cacherows.h"

#include "storeutil.h"
#include "wire/wirecodec.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace vrows {

namespace {

// Field descriptor shorthand; the size defaults to 8, which the float and integer fields below
// rely on.
WireField f(const char* name, int type, int size = 8)
{
    return WireField{QString::fromLatin1(name), type, size};
}

// The answer-only fields of the caches that take deletions and versions.
void addActionAndTimestamp(QVector<WireField>* fields)
{
    // Rows for these field lists carry an empty QString in the action slot, followed by the stored
    // timestamp.
    fields->append(f("action", vwire::vtString, 1));
    fields->append(f("timestamp", vwire::vtInt64, 8));
}

// One stock holding row joined with its security and quote; rate is the market's sell rate from
// sellRates, or 1.0.
struct StkHolding
{
    int acctid = 0;
    int combid = 0;
    QString stkid;
    QString direction;
    QString secuid;
    int schemeid = 0;
    double holdqty = 0;
    double avlqty = 0;
    double buycost = 0;
    double profitcost = 0;
    double upfsurplus = 0;
    qint64 timestamp = 0;
    QString market;
    QString stkcode;
    QString stktype;
    QString stopflag;
    double last = 0;
    double bid1 = 0;
    double ask1 = 0;
    double up = 0;
    double down = 0;
    double close = 0;
    double rate = 1.0;

    // Cost per unit, with the rate taken out of buycost: buycost 1000, rate 1, holdqty 100 gives
    // 10. A quantity of 0.001 or less gives 0 rather than dividing by it.
    double costPrice() const { return holdqty > 0.001 ? buycost / rate / holdqty : 0; }
    double profitCostPrice() const { return holdqty > 0.001 ? profitcost / rate / holdqty : 0; }
    // The valuation price: last, else the previous close, else the cost price.
    double price() const
    {
        // A missing quote comes through the LEFT JOIN as 0, so the 0.00001 tests also cover
        // holdings without a quote row.
        if (std::fabs(last) >= 0.00001)
            return last;
        if (std::fabs(close) >= 0.00001)
            return close;
        return costPrice();
    }
    // Unlike floatProfit below, the market value multiplies the rate back in.
    double marketValue() const { return price() * holdqty * rate; }
    double floatProfit() const { return holdqty * price() - buycost; }
    QString key() const { return stkHoldKey(acctid, combid, stkid, direction, secuid, schemeid); }
};

// One futures holding; price is the mark price chosen in loadFtHoldings, and convertunit is the
// contract multiplier.
struct FtHolding
{
    int acctid = 0;
    int combid = 0;
    QString stkid;
    QString direction;
    QString hedgeflag;
    QString secuid;
    double holdprice = 0;
    double holdqty = 0;
    double avlqty = 0;
    double tdavlqty = 0;
    double closeprofit = 0;
    double marginrate = 0;
    qint64 timestamp = 0;
    QString market;
    QString stkcode;
    QString stktype;
    QString stopflag;
    int convertunit = 1;
    double price = 0;

    // Any direction other than "S" counts as long.
    double sign() const { return direction == QLatin1String("S") ? -1.0 : 1.0; }
    // For example, price 4000, holdqty 2, convertunit 10 and marginrate 0.1 give a margin of 8000.
    double margin() const { return price * holdqty * convertunit * marginrate; }
    double marketValue() const { return sign() * price * convertunit * holdqty; }
    // A short opened at 4000 and marked at 3900, with 2 lots of 10, gives -1 * (-100) * 20 = 2000.
    double floatProfit() const { return sign() * (price - holdprice) * convertunit * holdqty; }
    double floatProfitRate() const
    {
        // Near-zero open prices would divide by almost nothing, and profits under 0.001 are
        // reported as a rate of 0.
        if (std::fabs(holdprice) <= 0.00001 || std::fabs(floatProfit()) <= 0.001)
            return 0;
        return sign() * (price - holdprice) / holdprice;
    }
    QString key() const { return ftHoldKey(acctid, combid, stkid, direction, hedgeflag, secuid); }
};

// Maps each market to its rates.sellprice; a zero rate becomes 1.0. If the query fails the hash is
// empty and callers fall back to 1.0.
QHash<QString, double> sellRates(QSqlDatabase db)
{
    QHash<QString, double> out;
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT market, sellprice FROM rates"))) {
        while (q.next()) {
            const double rate = q.value(1).toDouble();
            out.insert(q.value(0).toString(), std::fabs(rate) < 1e-8 ? 1.0 : rate);
        }
    }
    return out;
}

// Appends one placeholder per value, so n must be at least 1; the loaders return early on an empty
// account list.
QString inClause(const QString& column, int n)
{
    return QStringLiteral(" AND %1 IN (%2)").arg(column, vstore::placeholders(n));
}

// Runs a holdings SELECT (on h, ending in a WHERE clause) for the accounts and, when there are
// any, the securities.
bool selectHoldings(QSqlQuery& q, QString sql, const QList<int>& accounts, const QList<qint64>& stkids)
{
    // The select passed in ends in "WHERE 1 = 1", so every clause can start with AND.
    sql += inClause(QStringLiteral("h.acctid"), accounts.size());
    // The securities come from the request: any number of them, bound as one list.
    if (!stkids.isEmpty())
        sql += QStringLiteral(" AND h.stkid IN %1").arg(vstore::boundList());
    // Values are bound in the order the clauses were added: the accounts first, then the one list
    // value for the securities.
    q.prepare(sql);
    for (int a : accounts)
        q.addBindValue(a);
    if (!stkids.isEmpty())
        q.addBindValue(vstore::listValue(stkids));
    return q.exec();
}

// An empty stkids loads every holding of the accounts. An empty account list returns true with
// nothing loaded.
bool loadStkHoldings(QSqlDatabase db, const QList<int>& accounts, const QList<qint64>& stkids,
                     QVector<StkHolding>* out)
{
    if (accounts.isEmpty())
        return true;
    const QString select = QStringLiteral(
        "SELECT h.acctid, h.combid, h.stkid, h.direction, h.secuid, h.schemeid, h.holdqty, h.avlqty,"
        " h.buycost, h.profitcost, h.upfsurplus, h.timestamp, s.market, s.stkcode, s.stktype, s.stopflag,"
        " q.lastprice, q.buyprice1, q.saleprice1, q.maxrisevalue, q.maxdownvalue, q.closeprice"
        " FROM stkholds h JOIN securities s ON s.stkid = h.stkid LEFT JOIN quotes q ON q.stkid = h.stkid"
        " WHERE 1 = 1");
    QSqlQuery q(db);
    if (!selectHoldings(q, select, accounts, stkids))
        return false;
    // The rates are read once per load, not per row.
    const QHash<QString, double> rates = sellRates(db);
    while (q.next()) {
        StkHolding h;
        h.acctid = q.value(0).toInt();
        h.combid = q.value(1).toInt();
        h.stkid = q.value(2).toString();
        h.direction = q.value(3).toString();
        h.secuid = q.value(4).toString();
        h.schemeid = q.value(5).toInt();
        h.holdqty = q.value(6).toDouble();
        h.avlqty = q.value(7).toDouble();
        h.buycost = q.value(8).toDouble();
        h.profitcost = q.value(9).toDouble();
        h.upfsurplus = q.value(10).toDouble();
        h.timestamp = q.value(11).toLongLong();
        h.market = q.value(12).toString();
        h.stkcode = q.value(13).toString();
        h.stktype = q.value(14).toString();
        h.stopflag = q.value(15).toString();
        h.last = q.value(16).toDouble();
        h.bid1 = q.value(17).toDouble();
        h.ask1 = q.value(18).toDouble();
        h.up = q.value(19).toDouble();
        h.down = q.value(20).toDouble();
        h.close = q.value(21).toDouble();
        // A market absent from rates is valued at 1.0.
        h.rate = rates.value(h.market, 1.0);
        out->append(h);
    }
    return true;
}

// Same contract as loadStkHoldings, for the futures holdings table.
bool loadFtHoldings(QSqlDatabase db, const QList<int>& accounts, const QList<qint64>& stkids,
                    QVector<FtHolding>* out)
{
    if (accounts.isEmpty())
        return true;
    const QString select = QStringLiteral(
        "SELECT h.acctid, h.combid, h.stkid, h.direction, h.hedgeflag, h.secuid, h.holdprice, h.holdqty,"
        " h.avlqty, h.tdavlqty, h.closeprofit, h.marginrate, h.timestamp, s.market, s.stkcode, s.stktype,"
        " s.stopflag, s.convertunit, q.settprice, q.lastprice, q.presettprice"
        " FROM ftholds h JOIN securities s ON s.stkid = h.stkid LEFT JOIN quotes q ON q.stkid = h.stkid"
        " WHERE 1 = 1");
    QSqlQuery q(db);
    if (!selectHoldings(q, select, accounts, stkids))
        return false;
    while (q.next()) {
        FtHolding h;
        h.acctid = q.value(0).toInt();
        h.combid = q.value(1).toInt();
        h.stkid = q.value(2).toString();
        h.direction = q.value(3).toString();
        h.hedgeflag = q.value(4).toString();
        h.secuid = q.value(5).toString();
        h.holdprice = q.value(6).toDouble();
        h.holdqty = q.value(7).toDouble();
        h.avlqty = q.value(8).toDouble();
        h.tdavlqty = q.value(9).toDouble();
        h.closeprofit = q.value(10).toDouble();
        h.marginrate = q.value(11).toDouble();
        h.timestamp = q.value(12).toLongLong();
        h.market = q.value(13).toString();
        h.stkcode = q.value(14).toString();
        h.stktype = q.value(15).toString();
        h.stopflag = q.value(16).toString();
        // A multiplier stored as 0 makes margin, market value and float profit 0.
        h.convertunit = q.value(17).toInt();
        // Marked to the settlement price when there is one, as the futures caches do.
        for (int i = 18; i <= 20 && h.price <= 0.00001; ++i)
            h.price = q.value(i).toDouble();
        // With no positive settlement, last or previous settlement price, the holding is marked at
        // its own open price, so its float profit is 0.
        if (h.price <= 0.00001)
            h.price = h.holdprice;
        out->append(h);
    }
    return true;
}

// Per-account totals over the futures holdings.
struct FtSums
{
    double margin = 0;
    double floatprofit = 0;
    double closeprofit = 0;
};

// A futures asset row plus the holding sums that its derived figures need.
struct FtAccount
{
    int acctid = 0;
    double lastmargin = 0;
    double premargin = 0;
    double fee = 0;
    qint64 timestamp = 0;
    FtSums sums;

    // Dynamic equity counts float profit whether it is a gain or a loss.
    double dynright() const { return lastmargin + sums.closeprofit + sums.floatprofit - fee; }
    double available() const
    {
        // Only float losses reduce what is available: -500 subtracts 500, while +500 adds nothing.
        return lastmargin + sums.closeprofit + qMin(sums.floatprofit, 0.0) - premargin - sums.margin - fee;
    }
    double riskdegree() const
    {
        const double d = dynright();
        // A percentage; margin 8000 against equity 40000 gives 20. Zero equity gives 0.
        return std::fabs(d) <= 0.00001 ? 0 : sums.margin / d * 100;
    }
};

// Yields one FtAccount per ftassets row of the accounts, in acctid order; an account with no
// ftassets row yields nothing.
bool loadFtAccounts(QSqlDatabase db, const QList<int>& accounts, QVector<FtAccount>* out)
{
    if (accounts.isEmpty())
        return true;
    QSqlQuery q(db);
    if (!vstore::execIn(q,
                        QStringLiteral("SELECT acctid, lastmargin, premargin, fee, timestamp FROM ftassets"
                                       " WHERE acctid IN (%1) ORDER BY acctid"),
                        accounts))
        return false;
    QVector<FtHolding> holdings;
    // Loads every holding of the accounts with no security filter, so the sums cover the whole
    // account.
    if (!loadFtHoldings(db, accounts, {}, &holdings))
        return false;
    QHash<int, FtSums> sums;
    for (const FtHolding& h : qAsConst(holdings)) {
        FtSums& s = sums[h.acctid];
        s.margin += h.margin();
        s.floatprofit += h.floatProfit();
        s.closeprofit += h.closeprofit;
    }
    while (q.next()) {
        FtAccount a;
        a.acctid = q.value(0).toInt();
        a.lastmargin = q.value(1).toDouble();
        a.premargin = q.value(2).toDouble();
        a.fee = q.value(3).toDouble();
        a.timestamp = q.value(4).toLongLong();
        // An account with no holdings gets zeroed sums from the default FtSums.
        a.sums = sums.value(a.acctid);
        out->append(a);
    }
    return true;
}

} // namespace

// Security cache layout, followed by action and timestamp.
QVector<WireField> securityFields()
{
    QVector<WireField> out{f("stkid", vwire::vtString, 32),       f("market", vwire::vtString, 1),
                           f("stkcode", vwire::vtString, 32),     f("stkname", vwire::vtString, 32),
                           f("stktype", vwire::vtString, 1),      f("trdid", vwire::vtString, 1),
                           f("spellid", vwire::vtString, 16),     f("stopflag", vwire::vtString, 1),
                           f("fixprice", vwire::vtFloat),         f("priceunit", vwire::vtFloat),
                           f("buyunit", vwire::vtInteger),        f("saleunit", vwire::vtInteger),
                           f("maxqty", vwire::vtInteger),         f("minqty", vwire::vtInteger),
                           f("convertunit", vwire::vtInteger),    f("ticketprice", vwire::vtFloat),
                           f("transfertype", vwire::vtString, 1), f("stkstatus", vwire::vtString, 1)};
    addActionAndTimestamp(&out);
    return out;
}

// Unlike most lists here, the fund, trader and similar lists carry no action or timestamp.
QVector<WireField> fundFields()
{
    return {f("fundid", vwire::vtInteger), f("fundname", vwire::vtString, 64),
            f("status", vwire::vtString, 1)};
}

QVector<WireField> portfolioFields()
{
    QVector<WireField> out{f("combid", vwire::vtInteger), f("combname", vwire::vtString, 32),
                           f("combtype", vwire::vtString, 1), f("acctid", vwire::vtInteger),
                           f("defaultflag", vwire::vtInteger)};
    addActionAndTimestamp(&out);
    return out;
}

QVector<WireField> accountFields()
{
    QVector<WireField> out{f("acctid", vwire::vtInteger),          f("acctname", vwire::vtString, 32),
                           f("parentacctid", vwire::vtInteger),    f("accttype", vwire::vtString, 32),
                           f("fundaccttype", vwire::vtString, 32), f("status", vwire::vtString, 1),
                           f("fundid", vwire::vtInteger),          f("fundname", vwire::vtString, 64),
                           f("authflag", vwire::vtInteger)};
    addActionAndTimestamp(&out);
    return out;
}

QVector<WireField> acctSecuFields()
{
    QVector<WireField> out{f("key", vwire::vtString, 32),        f("fundid", vwire::vtInteger),
                           f("acctid", vwire::vtInteger),        f("market", vwire::vtString, 1),
                           f("secuid", vwire::vtString, 32),     f("seat", vwire::vtString, 32),
                           f("fundacct", vwire::vtString, 32),   f("ft_hedgeflag", vwire::vtString, 1),
                           f("fundaccttype", vwire::vtString, 1)};
    addActionAndTimestamp(&out);
    return out;
}

// Matches stkAssetRows: acctid, 12 floats, then action and timestamp.
QVector<WireField> stkAssetFields()
{
    QVector<WireField> out{f("acctid", vwire::vtInteger)};
    for (const char* name :
         {"totalasset", "netasset", "t1_avl", "t2_avl", "floatprofit", "sumprofit", "cashasset", "stkasset",
          "bondasset", "fundasset", "bb_buyasset", "bb_saleasset"})
        out.append(f(name, vwire::vtFloat));
    addActionAndTimestamp(&out);
    return out;
}

// Matches stkHoldRows: the lastprice slot receives the valuation price and lastsurplus receives
// the surplus over profit cost.
QVector<WireField> stkHoldFields()
{
    QVector<WireField> out{f("key", vwire::vtString, 64),      f("acctid", vwire::vtInteger),
                           f("combid", vwire::vtInteger),      f("market", vwire::vtString, 1),
                           f("stkcode", vwire::vtString, 32),  f("stkid", vwire::vtString, 32),
                           f("stktype", vwire::vtString, 1),   f("secuid", vwire::vtString, 32),
                           f("direction", vwire::vtString, 1), f("stopflag", vwire::vtString, 1)};
    for (const char* name :
         {"buycost", "costprice", "holdqty", "avlqty", "lastprice", "buyprice1", "saleprice1", "maxrisevalue",
          "maxdownvalue", "closeprice", "marketvalue", "floatprofit", "floatprofitrate", "profitcostprice",
          "profitcost", "lastsurplus", "upfsurplus"})
        out.append(f(name, vwire::vtFloat));
    out.append(f("schemeid", vwire::vtInteger));
    addActionAndTimestamp(&out);
    return out;
}

// Matches ftAssetRows, where the t1_avl slot carries FtAccount::available().
QVector<WireField> ftAssetFields()
{
    QVector<WireField> out{f("acctid", vwire::vtInteger)};
    for (const char* name : {"lastmargin", "margin", "premargin", "closeprofit", "floatprofit", "dynright",
                             "riskdegree", "fee", "t1_avl"})
        out.append(f(name, vwire::vtFloat));
    addActionAndTimestamp(&out);
    return out;
}

// Column order matches orderSelect, including the empty action column it selects.
QVector<WireField> orderFields()
{
    QVector<WireField> out{f("orderkey", vwire::vtInt64),        f("ordergroup", vwire::vtInteger),
                           f("ordersno", vwire::vtInteger),      f("ordertime", vwire::vtTime),
                           f("acctid", vwire::vtInteger),        f("combid", vwire::vtInteger),
                           f("market", vwire::vtChar, 1),        f("stkcode", vwire::vtString, 32),
                           f("stkid", vwire::vtString, 32),      f("stktype", vwire::vtString, 2),
                           f("bsflag", vwire::vtString, 2),      f("hedgeflag", vwire::vtString, 1),
                           f("pricetype", vwire::vtChar, 1),     f("orderprice", vwire::vtFloat),
                           f("orderqty", vwire::vtFloat),        f("orderamt", vwire::vtFloat),
                           f("orderstatus", vwire::vtString, 8), f("cancelqty", vwire::vtFloat),
                           f("matchprice", vwire::vtFloat),      f("matchqty", vwire::vtFloat),
                           f("remark", vwire::vtString, 256)};
    addActionAndTimestamp(&out);
    return out;
}

// Column order matches matchSelect.
QVector<WireField> matchFields()
{
    QVector<WireField> out{f("matchsno", vwire::vtInteger),    f("ordersno", vwire::vtInteger),
                           f("ordergroup", vwire::vtInteger),  f("acctid", vwire::vtInteger),
                           f("combid", vwire::vtInteger),      f("market", vwire::vtChar, 1),
                           f("stkcode", vwire::vtString, 32),  f("stkid", vwire::vtString, 32),
                           f("bsflag", vwire::vtString, 2),    f("matchtime", vwire::vtTime),
                           f("matchtype", vwire::vtString, 1), f("matchprice", vwire::vtFloat),
                           f("matchqty", vwire::vtFloat),      f("matchamt", vwire::vtFloat),
                           f("remark", vwire::vtString, 256)};
    addActionAndTimestamp(&out);
    return out;
}

// Matches ftHoldRows; the lastprice slot carries the mark price and marketvaluerate is market
// value over dynamic equity.
QVector<WireField> ftHoldFields()
{
    QVector<WireField> out{f("key", vwire::vtString, 64),      f("acctid", vwire::vtInteger),
                           f("combid", vwire::vtInteger),      f("market", vwire::vtString, 1),
                           f("stkcode", vwire::vtString, 32),  f("stkid", vwire::vtString, 32),
                           f("stktype", vwire::vtString, 1),   f("secuid", vwire::vtString, 32),
                           f("direction", vwire::vtString, 1), f("hedgeflag", vwire::vtString, 1),
                           f("stopflag", vwire::vtString, 1)};
    for (const char* name :
         {"holdprice", "holdqty", "avlqty", "tdavlqty", "lastprice", "margin", "marginrate", "floatprofit",
          "floatprofitrate", "closeprofit", "marketvalue", "marketvaluerate"})
        out.append(f(name, vwire::vtFloat));
    out.append(f("convertunit", vwire::vtInteger));
    addActionAndTimestamp(&out);
    return out;
}

QVector<WireField> traderFields()
{
    return {f("traderid", vwire::vtInteger), f("tradername", vwire::vtString, 32),
            f("orgid", vwire::vtString, 32), f("status", vwire::vtString, 1)};
}

// acctid and combid are zero-padded to 9 digits so that sortByKey's string order follows them
// numerically for non-negative ids: acct 12, comb 0, stkid "1001", direction "B", secuid "A1",
// scheme 0 gives "000000012_000000000_1001_B_A1_0".
QString stkHoldKey(int acctid, int combid, const QString& stkid, const QString& direction,
                   const QString& secuid, int schemeid)
{
    return QStringLiteral("%1_%2_%3_%4_%5_%6")
        .arg(acctid, 9, 10, QLatin1Char('0'))
        .arg(combid, 9, 10, QLatin1Char('0'))
        .arg(stkid, direction, secuid)
        .arg(schemeid);
}

QString ftHoldKey(int acctid, int combid, const QString& stkid, const QString& direction,
                  const QString& hedgeflag, const QString& secuid)
{
    // These ids are not padded, so acct 7, comb 0 starts the key with "7_0_".
    return QStringLiteral("%1_%2_%3_%4_%5_%6")
        .arg(acctid)
        .arg(combid)
        .arg(stkid, direction, hedgeflag, secuid);
}

QString acctSecuKey(int acctid, const QString& market, const QString& hedgeflag, const QString& fundaccttype)
{
    return QStringLiteral("%1_%2_%3_%4")
        .arg(acctid, 9, 10, QLatin1Char('0'))
        .arg(market, hedgeflag, fundaccttype);
}

// Group 3 and order 42 give 3000000042; orderSelect computes the same value in SQL.
qint64 orderKey(qint64 ordergroup, qint64 ordersno)
{
    return ordergroup * 1000000000LL + ordersno;
}

QString orderSelect()
{
    // Ends without a WHERE clause, so the caller appends its own conditions; the average match
    // price is matchamt / matchqty to 4 places, or 0 when nothing has matched.
    return QStringLiteral(
        "SELECT o.ordergroup * 1000000000 + o.ordersno, o.ordergroup, o.ordersno, o.ordertime, o.acctid,"
        " o.combid, s.market, s.stkcode, CAST(o.stkid AS TEXT), s.stktype, o.bsflag, o.hedgeflag,"
        " o.pricetype, o.orderprice, o.orderqty, round(o.orderprice * o.orderqty, 2), o.orderstatus, "
        "o.cancelqty,"
        " CASE WHEN o.matchqty > 0 THEN round(o.matchamt / o.matchqty, 4) ELSE 0 END, o.matchqty, o.remark,"
        " '', o.timestamp FROM orders o JOIN securities s ON s.stkid = o.stkid");
}

QString matchSelect()
{
    // Orders and securities are joined so that each match row carries its order's group, account,
    // security and side.
    return QStringLiteral(
        "SELECT m.matchsno, m.ordersno, o.ordergroup, o.acctid, o.combid, s.market, s.stkcode,"
        " CAST(o.stkid AS TEXT), o.bsflag, m.matchtime, m.matchtype, m.matchprice, m.matchqty, m.matchamt,"
        " m.remark, '', m.timestamp FROM matches m JOIN orders o ON o.ordersno = m.ordersno"
        " JOIN securities s ON s.stkid = o.stkid");
}

// Reads the first fields.size() columns and coerces each to its field's wire type, so the query's
// column order must follow the fields.
Row read(const QVector<WireField>& fields, const QSqlQuery& query)
{
    Row row;
    row.reserve(fields.size());
    for (int i = 0; i < fields.size(); ++i)
        row.append(vwire::coerceValue(query.value(i), fields.at(i).type));
    return row;
}

void sortByKey(QVector<Row>::iterator begin, QVector<Row>::iterator end)
{
    // Compares column 0 as strings, which for holdings is the key.
    std::sort(begin, end, [](const Row& a, const Row& b) { return a.at(0).toString() < b.at(0).toString(); });
}

QVariantMap toMap(const QVector<WireField>& fields, const Row& row)
{
    QVariantMap out;
    // Pairs names with values up to the shorter of the two lists.
    for (int i = 0; i < fields.size() && i < row.size(); ++i)
        out.insert(fields.at(i).name, row.at(i));
    return out;
}

// Appends one row per holding, valued at price(); for example, holdqty 100, price 12 and
// profitcost 1000 give a surplus of 200 and a rate of 0.2.
bool stkHoldRows(QSqlDatabase db, const QList<int>& accounts, const QList<qint64>& stkids, QVector<Row>* rows)
{
    QVector<StkHolding> holdings;
    if (!loadStkHoldings(db, accounts, stkids, &holdings))
        return false;
    const int from = rows->size();
    rows->reserve(from + holdings.size());
    for (const StkHolding& h : qAsConst(holdings)) {
        const double price = h.price();
        const double surplus = h.holdqty * price - h.profitcost;
        // A profit cost of about 0 gives a rate of 0 instead of dividing by it.
        const double rate = std::fabs(h.profitcost) >= 0.00001 ? surplus / h.profitcost : 0;
        rows->append(
            {h.key(),      h.acctid, h.combid,        h.market,        h.stkcode, h.stkid,
             h.stktype,    h.secuid, h.direction,     h.stopflag,      h.buycost, h.costPrice(),
             h.holdqty,    h.avlqty, price,           h.bid1,          h.ask1,    h.up,
             h.down,       h.close,  h.marketValue(), h.floatProfit(), rate,      h.profitCostPrice(),
             h.profitcost, surplus,  h.upfsurplus,    h.schemeid,      QString(), h.timestamp});
    }
    // Only the newly added range is sorted; rows already in the vector keep their place.
    sortByKey(rows->begin() + from, rows->end());
    return true;
}

// The cash figure comes from stkassets, and the stock, bond and fund values are summed from the
// valued holdings.
bool stkAssetRows(QSqlDatabase db, const QList<int>& accounts, QVector<Row>* rows)
{
    if (accounts.isEmpty())
        return true;
    QVector<StkHolding> holdings;
    if (!loadStkHoldings(db, accounts, {}, &holdings))
        return false;
    struct Sums
    {
        double stk = 0, fund = 0, bond = 0, floatprofit = 0;
    };
    QHash<int, Sums> sums;
    for (const StkHolding& h : qAsConst(holdings)) {
        Sums& s = sums[h.acctid];
        const double mv = h.marketValue();
        // Type "E" counts as fund and "Z" as bond; every other type counts as stock.
        if (h.stktype == QLatin1String("E"))
            s.fund += mv;
        else if (h.stktype == QLatin1String("Z"))
            s.bond += mv;
        else
            s.stk += mv;
        s.floatprofit += h.floatProfit();
    }
    QSqlQuery q(db);
    if (!vstore::execIn(
            q,
            QStringLiteral("SELECT acctid, cash, t1_avl, t2_avl, sumprofit, timestamp FROM stkassets"
                           " WHERE acctid IN (%1) ORDER BY acctid"),
            accounts))
        return false;
    // An account with holdings but no stkassets row gets no row, and its holdings are dropped.
    while (q.next()) {
        const int acct = q.value(0).toInt();
        const Sums s = sums.value(acct);
        const double cash = q.value(1).toDouble();
        // Net asset is set equal to total, and the last two asset figures are fixed at 0.
        const double total = cash + s.stk + s.fund + s.bond;
        rows->append({acct, total, total, q.value(2).toDouble(), q.value(3).toDouble(), s.floatprofit,
                      q.value(4).toDouble(), cash, s.stk, s.bond, s.fund, 0.0, 0.0, QString(),
                      q.value(5).toLongLong()});
    }
    return true;
}

// With a security filter the holdings shown are narrowed, but equity still comes from every
// holding of the account through loadFtAccounts.
bool ftHoldRows(QSqlDatabase db, const QList<int>& accounts, const QList<qint64>& stkids, QVector<Row>* rows)
{
    QVector<FtHolding> holdings;
    if (!loadFtHoldings(db, accounts, stkids, &holdings))
        return false;
    QVector<FtAccount> assets;
    if (!loadFtAccounts(db, accounts, &assets))
        return false;
    QHash<int, double> dynright;
    for (const FtAccount& a : qAsConst(assets))
        dynright.insert(a.acctid, a.dynright());
    const int from = rows->size();
    for (const FtHolding& h : qAsConst(holdings)) {
        // An account without an ftassets row has equity 0, so its market value rate is 0.
        const double equity = dynright.value(h.acctid);
        const double mv = h.marketValue();
        rows->append({h.key(),
                      h.acctid,
                      h.combid,
                      h.market,
                      h.stkcode,
                      h.stkid,
                      h.stktype,
                      h.secuid,
                      h.direction,
                      h.hedgeflag,
                      h.stopflag,
                      h.holdprice,
                      h.holdqty,
                      h.avlqty,
                      h.tdavlqty,
                      h.price,
                      h.margin(),
                      h.marginrate,
                      h.floatProfit(),
                      h.floatProfitRate(),
                      h.closeprofit,
                      mv,
                      std::fabs(equity) <= 0.00001 ? 0.0 : mv / equity,
                      h.convertunit,
                      QString(),
                      h.timestamp});
    }
    sortByKey(rows->begin() + from, rows->end());
    return true;
}

// One row per ftassets row of the accounts, in acctid order.
bool ftAssetRows(QSqlDatabase db, const QList<int>& accounts, QVector<Row>* rows)
{
    QVector<FtAccount> assets;
    if (!loadFtAccounts(db, accounts, &assets))
        return false;
    for (const FtAccount& a : qAsConst(assets))
        rows->append({a.acctid, a.lastmargin, a.sums.margin, a.premargin, a.sums.closeprofit,
                      a.sums.floatprofit, a.dynright(), a.riskdegree(), a.fee, a.available(), QString(),
                      a.timestamp});
    return true;
}

} // namespace vrows
