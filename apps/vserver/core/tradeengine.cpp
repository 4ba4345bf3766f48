/*
 * Carries out stock and futures orders against the store. Placing an order checks the account,
 * portfolio, security, side, quantity, price and funds or holdings, inserts the order and freezes
 * cash, available shares, margin or closable quantity. cancelOrder and fill reload the order,
 * update it, write a match row and then release or book the frozen amounts. Each row written takes
 * a fresh value of the version counter as its timestamp, and each change appends a TradeEvent for
 * the caches, which the caller collects with takeEvents(). The statements run one by one on m_db,
 * and no transaction is opened here.
 */
#include "tradeengine.h"

#include "bizcall.h"
#include "cacherows.h"
#include "storeutil.h"

#include <QSqlError>
#include <QSqlQuery>

#include <cmath>

namespace {

// DataClass names of the pushed events, one for each cache the stock path updates.
const QString kOrderCache = QStringLiteral("@order");
const QString kMatchCache = QStringLiteral("@match");
const QString kHoldCache = QStringLiteral("@stkhold");
const QString kAssetCache = QStringLiteral("@stkasset");

// Quantities are doubles, so comparisons allow a thousandth of slack.
constexpr double kQtyTolerance = 0.001;
// Action values of the event header: a row that is new to the cache, or a change to an existing
// one.
constexpr int kActionAdd = 'A';
constexpr int kActionUpdate = 'U';

// The common header of every event row: the cache, the row's key in it, a source value and the
// action.
QVariantMap header(const QString& cache, const QVariant& key, int source, int action)
{
    return {{QStringLiteral("DataClass"), cache},
            {QStringLiteral("DataKey"), key},
            {QStringLiteral("Source"), source},
            {QStringLiteral("Action"), action}};
}

// Copies the query's error text when the caller gave a place for it and always returns false, so
// callers can write "return failed(q, error)".
bool failed(const QSqlQuery& q, QString* error)
{
    if (error)
        *error = q.lastError().text();
    return false;
}

bool isWhole(double v)
{
    // The 1e-9 slack absorbs float noise: 300/100 counts as whole, 250/100 does not.
    return std::fabs(v - std::round(v)) < 1e-9;
}

// Why an order cannot go to the account: missing, of another type ("0" stock, "1" futures;
// typeName says which) or not in order. Empty when it can.
QString accountProblem(const QSqlDatabase& db, int acctid, const char* type, const QString& typeName)
{
    // A deleted account counts as missing; accttype must equal type and status must be "0".
    QSqlQuery a(db);
    a.prepare(QStringLiteral("SELECT accttype, status FROM accounts WHERE acctid = ? AND deleted = 0"));
    a.addBindValue(acctid);
    if (!a.exec() || !a.next())
        return QStringLiteral("账户[%1]不存在").arg(acctid);
    if (a.value(0).toString() != QLatin1String(type))
        return QStringLiteral("账户[%1]不是%2").arg(acctid).arg(typeName);
    if (a.value(1).toString() != QLatin1String("0"))
        return QStringLiteral("账户[%1]状态不正常").arg(acctid);
    return QString();
}

// The account's portfolio: the one asked for, else its default; false when there is none.
bool portfolio(const QSqlDatabase& db, int acctid, int combid, int* portid)
{
    QSqlQuery c(db);
    // With combid 0 the "? = 0" test matches every portfolio of the account, and the ORDER BY
    // picks the highest defaultflag, then the lowest portid. A non-zero combid matches only
    // itself, and only when it belongs to acctid.
    c.prepare(QStringLiteral("SELECT portid FROM portfolios WHERE acctid = ? AND (? = 0 OR portid = ?)"
                             " ORDER BY defaultflag DESC, portid LIMIT 1"));
    c.addBindValue(acctid);
    c.addBindValue(combid);
    c.addBindValue(combid);
    if (!c.exec() || !c.next())
        return false;
    *portid = c.value(0).toInt();
    return true;
}

// Why a price cannot be ordered: not a positive number, off the price step or outside the day's
// limits (none while up is 0). Empty when it can.
QString priceProblem(double price, double tick, double up, double down)
{
    // isfinite rejects NaN and infinity before the tick test divides the price.
    if (!std::isfinite(price) || price <= 0)
        return QStringLiteral("委托价格无效");
    // With tick 0.01, 10.015/0.01 = 1001.5 is half a step off and is refused, while 10.02 falls
    // within 1e-6 of 1002 and passes.
    if (tick > 0 && std::fabs(price / tick - std::round(price / tick)) > 1e-6)
        return QStringLiteral("委托价格不是最小价位%1的整数倍").arg(tick);
    // Limits are checked only when up is positive; down is then tested with the same 1e-9 slack.
    if (up > 0 && (price > up + 1e-9 || price < down - 1e-9))
        return QStringLiteral("委托价格超出涨跌停限制[%1-%2]").arg(down).arg(up);
    return QString();
}

// The account's code on a market; false when it has none (error: what the store said, if anything).
bool shareholder(const QSqlDatabase& db, int acctid, const QString& market, QString* secuid,
                 QString* error = nullptr)
{
    QSqlQuery h(db);
    h.prepare(QStringLiteral("SELECT secuid FROM shareholders WHERE acctid = ? AND market = ?"));
    h.addBindValue(acctid);
    h.addBindValue(market);
    // A query that ran but found no row also goes through failed(), so error gets whatever
    // lastError holds.
    if (!h.exec() || !h.next())
        return failed(h, error);
    *secuid = h.value(0).toString();
    return true;
}

// A new order's row, reported to the market.
struct NewOrder
{
    qint64 ordersno;
    int ordergroup;
    int acctid;
    int combid;
    qint64 stkid;
    QString bsflag;
    QString hedgeflag;
    double price;
    double qty;
    bool simulated;
    QString remark;
};

// pricetype is always '0' and a new order starts as reported; orderdate and ordertime are taken
// from the clock at the time of the insert.
bool insertOrder(const QSqlDatabase& db, const NewOrder& o, qint64 version)
{
    QSqlQuery ins(db);
    ins.prepare(QStringLiteral("INSERT INTO orders(ordersno, ordergroup, orderdate, ordertime, acctid, "
                               "combid, stkid, bsflag, hedgeflag,"
                               " pricetype, orderprice, orderqty, orderstatus, simulated, remark, timestamp)"
                               " VALUES(?,?,?,?,?,?,?,?,?,'0',?,?,?,?,?,?)"));
    ins.addBindValue(o.ordersno);
    ins.addBindValue(o.ordergroup);
    ins.addBindValue(vstore::tradeDate());
    ins.addBindValue(vstore::timeNow());
    ins.addBindValue(o.acctid);
    ins.addBindValue(o.combid);
    ins.addBindValue(o.stkid);
    ins.addBindValue(o.bsflag);
    ins.addBindValue(o.hedgeflag);
    ins.addBindValue(o.price);
    ins.addBindValue(o.qty);
    ins.addBindValue(QString::fromLatin1(orderstatus::reported()));
    ins.addBindValue(o.simulated ? 1 : 0);
    // A null text would be stored as NULL.
    ins.addBindValue(o.remark.isNull() ? QStringLiteral("") : o.remark.left(256));
    ins.addBindValue(version);
    // A non-positive serial or group, which nextCounter returns on a failed write, stops the
    // insert before exec runs, because && short-circuits.
    return o.ordersno > 0 && o.ordergroup > 0 && ins.exec();
}

} // namespace

// The day's order row joined with its security, as loadOrder reads it; quantities stay doubles, as
// they are stored.
struct TradeEngine::Order
{
    qint64 ordersno = 0;
    int ordergroup = 0;
    int acctid = 0;
    int combid = 0;
    qint64 stkid = 0;
    QString bsflag;
    double price = 0;
    double qty = 0;
    double matchqty = 0;
    double cancelqty = 0;
    QString status;
    QString market;
    QString stkcode;
    QString stktype;

    // Quantity neither matched nor cancelled: 1000 ordered, 300 matched and none cancelled leaves
    // 700.
    double remaining() const { return qty - matchqty - cancelqty; }
    // Only reported and partly filled orders can be filled or cancelled.
    bool live() const
    {
        return status == QLatin1String(orderstatus::reported()) ||
               status == QLatin1String(orderstatus::partFilled());
    }
};

TradeEngine::TradeEngine(QSqlDatabase db) : m_db(db) {}

// Hands over the events gathered so far and leaves the list empty, so each event is taken only
// once.
QVector<TradeEvent> TradeEngine::takeEvents()
{
    QVector<TradeEvent> out;
    out.swap(m_events);
    return out;
}

// Each call advances the shared version counter; every row written gets the new value as its
// timestamp.
qint64 TradeEngine::version()
{
    return vstore::nextCounter(m_db, QStringLiteral("version"));
}

int TradeEngine::placeOrder(const OrderRequest& r, qint64* ordersno, int* ordergroup, QString* message)
{
    // Refusals leave the store untouched, because every check below runs before the first counter
    // or row is written.
    auto refuse = [message](const QString& text) {
        *message = text;
        return int(bizcode::OrderRefused);
    };
    const QString accountError = accountProblem(m_db, r.acctid, "0", QStringLiteral("证券账户"));
    if (!accountError.isEmpty())
        return refuse(accountError);
    int combid = 0;
    // r.combid 0 selects the account's default portfolio; the portid found here is the one the
    // order and the holding use.
    if (!portfolio(m_db, r.acctid, r.combid, &combid))
        return refuse(QStringLiteral("组合[%1]不属于账户[%2]").arg(r.combid).arg(r.acctid));

    QSqlQuery s(m_db);
    s.prepare(
        QStringLiteral("SELECT s.market, s.stktype, s.tradeunit, s.priceunit, s.stopflag, q.maxrisevalue,"
                       " q.maxdownvalue FROM securities s LEFT JOIN quotes q ON q.stkid = s.stkid"
                       " WHERE s.stkid = ? AND s.deleted = 0"));
    s.addBindValue(r.stkid);
    if (!s.exec() || !s.next())
        return refuse(QStringLiteral("证券[%1]不存在").arg(r.stkid));
    const QString market = s.value(0).toString();
    // Securities of type "6", the only type placeFuturesOrder accepts, cannot go through the stock
    // path.
    if (s.value(1).toString() == QLatin1String("6"))
        return refuse(QStringLiteral("期货合约不能在证券账户委托"));
    if (s.value(4).toString() == QLatin1String("T"))
        return refuse(QStringLiteral("证券停牌，不能委托"));
    // A missing or zero trade unit becomes 1, so any whole quantity passes the lot test.
    const int unit = qMax(1, s.value(2).toInt());
    // Without a quote row the LEFT JOIN yields null limits, which read as 0 and which priceProblem
    // takes as "no limit".
    const double tick = s.value(3).toDouble();
    const double up = s.value(5).toDouble();
    const double down = s.value(6).toDouble();

    if (r.bsflag != QLatin1String("B") && r.bsflag != QLatin1String("S"))
        return refuse(QStringLiteral("买卖方向无效"));
    // A quantity must be finite, positive, whole and at most 1e9.
    if (!std::isfinite(r.qty) || r.qty <= 0 || !isWhole(r.qty) || r.qty > 1e9)
        return refuse(QStringLiteral("委托数量无效"));
    // Only buys are held to whole lots: with a unit of 100, a buy of 250 is refused, while sells
    // are not held to the lot.
    if (r.bsflag == QLatin1String("B") && !isWhole(r.qty / unit))
        return refuse(QStringLiteral("买入数量必须是%1的整数倍").arg(unit));
    const QString priceError = priceProblem(r.price, tick, up, down);
    if (!priceError.isEmpty())
        return refuse(priceError);

    QString secuid;
    if (!shareholder(m_db, r.acctid, market, &secuid))
        return refuse(QStringLiteral("账户[%1]没有该市场的股东代码").arg(r.acctid));

    if (r.bsflag == QLatin1String("B")) {
        QSqlQuery cash(m_db);
        cash.prepare(QStringLiteral("SELECT t1_avl FROM stkassets WHERE acctid = ?"));
        cash.addBindValue(r.acctid);
        // A buy needs price × qty of t1_avl, with 1e-6 slack; 10.00 × 300 needs 3000.00. A missing
        // asset row also refuses the order.
        if (!cash.exec() || !cash.next() || cash.value(0).toDouble() + 1e-6 < r.price * r.qty)
            return refuse(QStringLiteral("可用资金不足"));
    } else {
        QSqlQuery hold(m_db);
        // A sell needs enough avlqty on the long holding of this portfolio, security and
        // shareholder code.
        hold.prepare(
            QStringLiteral("SELECT avlqty FROM stkholds WHERE acctid = ? AND combid = ? AND stkid = ?"
                           " AND direction = 'B' AND secuid = ? AND schemeid = 0"));
        hold.addBindValue(r.acctid);
        hold.addBindValue(combid);
        hold.addBindValue(r.stkid);
        hold.addBindValue(secuid);
        if (!hold.exec() || !hold.next() || hold.value(0).toDouble() + kQtyTolerance < r.qty)
            return refuse(QStringLiteral("可用数量不足"));
    }

    // The serial and group are drawn only after every check has passed; a request's own positive
    // ordergroup is kept, otherwise a new group is drawn.
    const qint64 sno = vstore::nextCounter(m_db, QStringLiteral("ordersno"));
    const int group =
        r.ordergroup > 0 ? r.ordergroup : int(vstore::nextCounter(m_db, QStringLiteral("ordergroup")));
    const NewOrder row{
        sno,     group, r.acctid,    combid,   r.stkid, r.bsflag, QStringLiteral(""),
        r.price, r.qty, r.simulated, r.remark,
    };
    QString error;
    if (!insertOrder(m_db, row, version())) {
        *message = QStringLiteral("委托保存失败");
        return bizcode::StoreFailure;
    }
    // The added-order event is read back from the store, so it carries the row as stored.
    orderEvent(sno);

    Order order;
    // Reloading the order gives changeHolding the market, code and type of the security.
    if (!loadOrder(sno, &order)) {
        *message = QStringLiteral("委托保存失败");
        return bizcode::StoreFailure;
    }
    // The freeze: a buy moves price × qty out of t1_avl and leaves cash as it is; a sell moves qty
    // out of avlqty. cancelOrder returns the unfilled rest, and fill settles the filled part.
    const bool ok = r.bsflag == QLatin1String("B") ? changeCash(r.acctid, 0, -r.price * r.qty, 0, &error)
                                                   : changeHolding(order, 0, 0, -r.qty, 0, 0, 0, 0, &error);
    if (!ok) {
        *message = QStringLiteral("委托保存失败");
        return bizcode::StoreFailure;
    }
    *ordersno = sno;
    *ordergroup = group;
    return 0;
}

int TradeEngine::cancelOrder(qint64 ordersno, QString* message)
{
    Order o;
    if (!loadOrder(ordersno, &o)) {
        *message = QStringLiteral("委托[%1]不存在").arg(ordersno);
        return bizcode::OrderNotLive;
    }
    // An order with nothing left, within tolerance, counts as final even while its status still
    // reads live.
    if (!o.live() || o.remaining() <= kQtyTolerance) {
        *message = QStringLiteral("委托[%1]已是最终状态，不能撤单").arg(ordersno);
        return bizcode::OrderNotLive;
    }
    const double rest = o.remaining();
    // A cancel after a partial fill gives the partCancelled status; otherwise the status is
    // cancelled.
    const QString status = QString::fromLatin1(o.matchqty > kQtyTolerance ? orderstatus::partCancelled()
                                                                          : orderstatus::cancelled());
    QString error;
    QSqlQuery u(m_db);
    u.prepare(QStringLiteral("UPDATE orders SET cancelqty = cancelqty + ?, orderstatus = ?, timestamp = ?"
                             " WHERE ordersno = ?"));
    u.addBindValue(rest);
    u.addBindValue(status);
    u.addBindValue(version());
    u.addBindValue(ordersno);
    // The cancelled rest is recorded as a match row of type "2" with zero price and amount; the
    // status event follows only when both writes succeed.
    bool ok = u.exec() && addMatch(o, QStringLiteral("2"), rest, 0, 0, QStringLiteral("撤单"), &error);
    if (ok) {
        statusEvent(o, status);
        // Futures orders release margin or closable quantity; stock buys get back the cash frozen
        // at the order price for the rest, and stock sells get back the frozen shares.
        if (o.stktype == QLatin1String("6"))
            ok = cancelFutures(o, rest, &error);
        else
            ok = o.bsflag == QLatin1String("B") ? changeCash(o.acctid, 0, o.price * rest, 0, &error)
                                                : changeHolding(o, 0, 0, rest, 0, 0, 0, 0, &error);
    }
    if (!ok) {
        *message = QStringLiteral("撤单保存失败");
        return bizcode::StoreFailure;
    }
    return 0;
}

bool TradeEngine::fill(qint64 ordersno, double qty, double price, QString* error)
{
    Order o;
    // loadOrder finds only today's orders, so only today's live orders can be filled.
    if (!loadOrder(ordersno, &o) || !o.live()) {
        *error = QStringLiteral("order %1 is not live").arg(ordersno);
        return false;
    }
    // A fill may exceed the remaining quantity only by the tolerance, and its price must be
    // positive.
    if (qty <= 0 || qty > o.remaining() + kQtyTolerance || price <= 0) {
        *error = QStringLiteral("bad fill of %1 at %2 for order %3").arg(qty).arg(price).arg(ordersno);
        return false;
    }
    // The amount is rounded to the cent: 123 at 10.017 gives 1232.091, which becomes 1232.09.
    const double amount = vstore::roundTo(qty * price, 2);
    // With 700 remaining, a fill of 700 sets filled and a fill of 300 sets partFilled.
    const bool done = o.remaining() - qty <= kQtyTolerance;
    const QString status = QString::fromLatin1(done ? orderstatus::filled() : orderstatus::partFilled());
    QSqlQuery u(m_db);
    u.prepare(
        QStringLiteral("UPDATE orders SET matchqty = matchqty + ?, matchamt = matchamt + ?, orderstatus = ?,"
                       " timestamp = ? WHERE ordersno = ?"));
    u.addBindValue(qty);
    u.addBindValue(amount);
    u.addBindValue(status);
    u.addBindValue(version());
    u.addBindValue(ordersno);
    if (!u.exec())
        return failed(u, error);
    if (!addMatch(o, QStringLiteral("0"), qty, price, amount, QStringLiteral(""), error))
        return false;
    statusEvent(o, status);
    if (o.stktype == QLatin1String("6"))
        return fillFutures(o, qty, price, error);

    // The selling rate converts the market's amount to RMB for the cost figures; it is 1.0 when
    // the market has no rate.
    const double rate = vstore::rmbRate(m_db, o.market, 'S');
    // A buy that froze 3000 at 10.00 for 300 shares and fills 300 at 9.98 takes 2994 of cash and
    // gives 6 back to t1_avl. The holding gains qty and cost, but no available quantity until the
    // next day.
    if (o.bsflag == QLatin1String("B")) {
        // Bought shares are available from the next day; what the freeze held above the price returns.
        return changeHolding(o, qty, amount * rate, 0, 0, 0, price, 0, error) &&
               changeCash(o.acctid, -amount, o.price * qty - amount, 0, error);
    }
    QSqlQuery h(m_db);
    h.prepare(
        QStringLiteral("SELECT holdqty, buycost FROM stkholds WHERE acctid = ? AND combid = ? AND stkid = ?"
                       " AND direction = 'B' AND schemeid = 0"));
    h.addBindValue(o.acctid);
    h.addBindValue(o.combid);
    h.addBindValue(o.stkid);
    if (!h.exec() || !h.next())
        return failed(h, error);
    // With nothing held, the whole recorded cost goes out.
    const double held = h.value(0).toDouble();
    const double cost = h.value(1).toDouble();
    // A sale takes out cost at the average cost price, which therefore stays as it was.
    const double costOut = held > kQtyTolerance ? cost * qty / held : cost;
    // Realised profit is the proceeds less the cost share converted back by the rate: 1000 held at
    // a cost of 10000, 300 sold for 3300 at rate 1, gives costOut 3000 and realised 300.
    const double realised = amount - costOut / rate;
    // A sale lowers holdqty and cost but not avlqty, which placing already froze; cash and t1_avl
    // both gain the amount, and sumprofit gains the realised part.
    return changeHolding(o, -qty, -costOut, 0, qty, amount, price, realised, error) &&
           changeCash(o.acctid, amount, amount, realised, error);
}

// When the stored day is older than today, flat holdings are removed, holdings and cash become
// fully available, today's futures quantities are cleared and frozen margin is cleared; today is
// then recorded. The same day returns at once.
bool TradeEngine::rollDay(int today, QString* error)
{
    const qint64 stored = vstore::counter(m_db, QStringLiteral("tradedate"));
    if (stored == today)
        return true;
    // A store with no recorded day (0), or one whose day is later than today, skips the steps and
    // only records today.
    if (stored > 0 && stored < today) {
        QSqlQuery q(m_db);
        const char* const steps[] = {
            "DELETE FROM stkholds WHERE holdqty <= 0.001",
            "UPDATE stkholds SET avlqty = holdqty, upfsurplus = 0",
            "UPDATE stkassets SET t1_avl = cash",
            "DELETE FROM ftholds WHERE holdqty <= 0.001",
            "UPDATE ftholds SET avlqty = holdqty, tdavlqty = 0",
            "UPDATE ftassets SET premargin = 0",
        };
        for (const char* step : steps) {
            // A failing step stops the roll before the day is recorded, so the next call runs all
            // the steps again.
            if (!q.exec(QString::fromLatin1(step)))
                return failed(q, error);
        }
    }
    if (!vstore::setCounter(m_db, QStringLiteral("tradedate"), today)) {
        *error = QStringLiteral("cannot store the trading day");
        return false;
    }
    return true;
}

// Today's reported and partly filled orders with their unfilled rest, in serial order; futures
// side codes are reported as plain B or S. A failed query gives an empty list.
QVector<LiveOrder> TradeEngine::liveOrders()
{
    QVector<LiveOrder> out;
    QSqlQuery q(m_db);
    q.prepare(
        QStringLiteral("SELECT ordersno, acctid, stkid, bsflag, orderprice, orderqty - matchqty - cancelqty,"
                       " simulated FROM orders WHERE orderdate = ? AND orderstatus IN (?, ?)"
                       " ORDER BY ordersno"));
    q.addBindValue(vstore::tradeDate());
    q.addBindValue(QString::fromLatin1(orderstatus::reported()));
    q.addBindValue(QString::fromLatin1(orderstatus::partFilled()));
    if (!q.exec())
        return out;
    while (q.next()) {
        LiveOrder o;
        o.ordersno = q.value(0).toLongLong();
        o.acctid = q.value(1).toInt();
        o.stkid = q.value(2).toLongLong();
        o.bsflag = tradeSide(q.value(3).toString());
        o.price = q.value(4).toDouble();
        o.remaining = q.value(5).toDouble();
        o.simulated = q.value(6).toInt() != 0;
        out.append(o);
    }
    return out;
}

int TradeEngine::orderAccount(qint64 ordersno)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT acctid FROM orders WHERE ordersno = ? AND orderdate = ?"));
    q.addBindValue(ordersno);
    q.addBindValue(vstore::tradeDate());
    // Gives 0 when the order is not today's or the query fails.
    return q.exec() && q.next() ? q.value(0).toInt() : 0;
}

// Finds only orders dated today, joined with their security; false when there is no such order.
bool TradeEngine::loadOrder(qint64 ordersno, Order* o)
{
    QSqlQuery q(m_db);
    q.prepare(
        QStringLiteral("SELECT o.ordergroup, o.acctid, o.combid, o.stkid, o.bsflag, o.orderprice, o.orderqty,"
                       " o.matchqty, o.cancelqty, o.orderstatus, s.market, s.stkcode, s.stktype"
                       " FROM orders o JOIN securities s ON s.stkid = o.stkid"
                       " WHERE o.ordersno = ? AND o.orderdate = ?"));
    q.addBindValue(ordersno);
    q.addBindValue(vstore::tradeDate());
    if (!q.exec() || !q.next())
        return false;
    o->ordersno = ordersno;
    o->ordergroup = q.value(0).toInt();
    o->acctid = q.value(1).toInt();
    o->combid = q.value(2).toInt();
    o->stkid = q.value(3).toLongLong();
    o->bsflag = q.value(4).toString();
    o->price = q.value(5).toDouble();
    o->qty = q.value(6).toDouble();
    o->matchqty = q.value(7).toDouble();
    o->cancelqty = q.value(8).toDouble();
    o->status = q.value(9).toString();
    o->market = q.value(10).toString();
    o->stkcode = q.value(11).toString();
    o->stktype = q.value(12).toString();
    return true;
}

bool TradeEngine::addMatch(const Order& o, const QString& type, double qty, double price, double amount,
                           const QString& remark, QString* error)
{
    const qint64 matchsno = vstore::nextCounter(m_db, QStringLiteral("matchsno"));
    QSqlQuery q(m_db);
    q.prepare(
        QStringLiteral("INSERT INTO matches(matchsno, ordersno, matchdate, matchtime, matchtype, matchprice,"
                       " matchqty, matchamt, remark, timestamp) VALUES(?,?,?,?,?,?,?,?,?,?)"));
    q.addBindValue(matchsno);
    q.addBindValue(o.ordersno);
    q.addBindValue(vstore::tradeDate());
    q.addBindValue(vstore::timeNow());
    q.addBindValue(type);
    q.addBindValue(price);
    q.addBindValue(qty);
    q.addBindValue(amount);
    q.addBindValue(remark);
    q.addBindValue(version());
    // A zero serial from a failed counter write fails the call before the insert runs.
    if (matchsno <= 0 || !q.exec())
        return failed(q, error);
    // The match event is read back from the store like the order event.
    matchEvent(matchsno);
    return true;
}

// The holding arithmetic of the holdings cache for a pushed change with increments: avlqty moves
// by the available change (never below 0), holdqty by the holding change, buy cost and profit cost
// by the cost change.
bool TradeEngine::changeHolding(const Order& o, double holdChange, double costChange, double availChange,
                                double matchQty, double matchAmt, double matchPrice, double realised,
                                QString* error)
{
    QString secuid;
    // A stock holding row is keyed by account, portfolio, security, direction B, shareholder code
    // and scheme 0.
    if (!shareholder(m_db, o.acctid, o.market, &secuid, error))
        return false;
    const QString direction = QStringLiteral("B");

    QSqlQuery h(m_db);
    h.prepare(QStringLiteral("SELECT avlqty FROM stkholds WHERE acctid = ? AND combid = ? AND stkid = ?"
                             " AND direction = ? AND secuid = ? AND schemeid = 0"));
    h.addBindValue(o.acctid);
    h.addBindValue(o.combid);
    h.addBindValue(o.stkid);
    h.addBindValue(direction);
    h.addBindValue(secuid);
    if (!h.exec())
        return failed(h, error);
    const bool exists = h.next();
    QSqlQuery w(m_db);
    if (exists) {
        // Available quantity is written as an absolute value computed from the one read; a result
        // below minus the tolerance is clamped to 0, so 100 available with a change of −100.5
        // gives 0.
        double avail = h.value(0).toDouble() + availChange;
        if (avail < -kQtyTolerance)
            avail = 0;
        w.prepare(
            QStringLiteral("UPDATE stkholds SET holdqty = holdqty + ?, avlqty = ?, buycost = buycost + ?,"
                           " profitcost = profitcost + ?, upfsurplus = upfsurplus + ?, timestamp = ?"
                           " WHERE acctid = ? AND combid = ? AND stkid = ? AND direction = ? AND secuid = ?"
                           " AND schemeid = 0"));
        w.addBindValue(holdChange);
        w.addBindValue(avail);
        w.addBindValue(costChange);
        // Both buycost and profitcost move by the same cost change.
        w.addBindValue(costChange);
        w.addBindValue(realised);
    } else {
        w.prepare(
            QStringLiteral("INSERT INTO stkholds(holdqty, avlqty, buycost, profitcost, upfsurplus, timestamp,"
                           " acctid, combid, stkid, direction, secuid, schemeid)"
                           " VALUES(?,?,?,?,?,?,?,?,?,?,?,0)"));
        // A new row starts from the changes themselves, with negative quantities floored at 0;
        // cost and realised profit go in as given.
        w.addBindValue(qMax(0.0, holdChange));
        w.addBindValue(qMax(0.0, availChange));
        w.addBindValue(costChange);
        w.addBindValue(costChange);
        w.addBindValue(realised);
    }
    // The binds from here on are shared by both statements, which list the key columns in the same
    // order.
    w.addBindValue(version());
    w.addBindValue(o.acctid);
    w.addBindValue(o.combid);
    w.addBindValue(o.stkid);
    w.addBindValue(direction);
    w.addBindValue(secuid);
    if (!w.exec())
        return failed(w, error);

    const QString stkid = QString::number(o.stkid);
    const QString key = vrows::stkHoldKey(o.acctid, o.combid, stkid, direction, secuid, 0);
    // The event carries changes (holdqtychg, costchg, avlqtychg), not totals; it is an update for
    // an existing row and an add for a new one.
    QVariantMap row = header(kHoldCache, key, 7, exists ? kActionUpdate : kActionAdd);
    row.insert(QStringLiteral("acctid"), o.acctid);
    row.insert(QStringLiteral("combid"), o.combid);
    row.insert(QStringLiteral("schemeid"), 0);
    row.insert(QStringLiteral("stkid"), stkid);
    row.insert(QStringLiteral("direction"), direction);
    row.insert(QStringLiteral("secuid"), secuid);
    row.insert(QStringLiteral("market"), o.market);
    row.insert(QStringLiteral("stkcode"), o.stkcode);
    row.insert(QStringLiteral("stktype"), o.stktype);
    row.insert(QStringLiteral("updateflag"), 0);
    row.insert(QStringLiteral("holdqtychg"), holdChange);
    row.insert(QStringLiteral("costchg"), costChange);
    row.insert(QStringLiteral("avlqtychg"), availChange);
    row.insert(QStringLiteral("matchqty"), matchQty);
    row.insert(QStringLiteral("matchamt"), matchAmt);
    row.insert(QStringLiteral("matchprice"), matchPrice);
    m_events.append({o.acctid, kHoldCache, row});
    return true;
}

// Adds the changes to cash, t1_avl and sumprofit of the account's asset row, and pushes only the
// t1_avl change.
bool TradeEngine::changeCash(int acctid, double cashChange, double availChange, double profitChange,
                             QString* error)
{
    QSqlQuery q(m_db);
    q.prepare(
        QStringLiteral("UPDATE stkassets SET cash = cash + ?, t1_avl = t1_avl + ?, sumprofit = sumprofit + ?,"
                       " timestamp = ? WHERE acctid = ?"));
    q.addBindValue(cashChange);
    q.addBindValue(availChange);
    q.addBindValue(profitChange);
    q.addBindValue(version());
    q.addBindValue(acctid);
    if (!q.exec())
        return failed(q, error);
    // A change below a millionth sends no event, as when a buy fills exactly at its order price
    // and nothing returns to t1_avl.
    if (std::fabs(availChange) >= 0.000001)
        m_events.append(cashEvent(acctid, availChange, 2));
    return true;
}

// An asset-cache update with the change of the available balance; the second balance change is
// always 0 here.
TradeEvent TradeEngine::cashEvent(int acctid, double availChange, int source)
{
    QVariantMap row = header(kAssetCache, acctid, source, kActionUpdate);
    row.insert(QStringLiteral("acctid"), acctid);
    row.insert(QStringLiteral("avlbalchg"), availChange);
    row.insert(QStringLiteral("t2avlbalchg"), 0.0);
    return {acctid, kAssetCache, row};
}

void TradeEngine::orderEvent(qint64 ordersno)
{
    addedEvent(kOrderCache, vrows::orderFields(),
               vrows::orderSelect() + QStringLiteral(" WHERE o.ordersno = ?"), ordersno,
               QStringLiteral("orderkey"));
}

// A partial order-cache update holding only the new status, keyed the same way the order cache
// keys its rows.
void TradeEngine::statusEvent(const Order& o, const QString& status)
{
    QVariantMap row = header(kOrderCache, vrows::orderKey(o.ordergroup, o.ordersno), 3, kActionUpdate);
    row.insert(QStringLiteral("ordersno"), int(o.ordersno));
    row.insert(QStringLiteral("ordergroup"), o.ordergroup);
    row.insert(QStringLiteral("orderstatus"), status);
    row.insert(QStringLiteral("acctid"), o.acctid);
    m_events.append({o.acctid, kOrderCache, row});
}

void TradeEngine::matchEvent(qint64 matchsno)
{
    addedEvent(kMatchCache, vrows::matchFields(),
               vrows::matchSelect() + QStringLiteral(" WHERE m.matchsno = ?"), matchsno,
               QStringLiteral("matchsno"));
}

// Reads the new row with the cache's own select and field list, so the pushed row has the same
// shape as one read by query; nothing is pushed when the row cannot be read. The key comes from
// keyField of that row, and the target account from its acctid column.
void TradeEngine::addedEvent(const QString& cache, const QVector<WireField>& fields, const QString& select,
                             qint64 id, const QString& keyField)
{
    QSqlQuery q(m_db);
    q.prepare(select);
    q.addBindValue(id);
    if (!q.exec() || !q.next())
        return;
    QVariantMap row = vrows::toMap(fields, vrows::read(fields, q));
    row.insert(header(cache, row.value(keyField), 1, kActionAdd));
    m_events.append({row.value(QStringLiteral("acctid")).toInt(), cache, row});
}

// Futures orders. Margin is frozen (premargin) while an opening order waits and released as it
// fills or is cancelled; a closing order holds the position's available quantity the same way.

namespace {

const QString kFtHoldCache = QStringLiteral("@fthold");
const QString kFtAssetCache = QStringLiteral("@ftasset");

struct FuturesSide
{
    QString code;
    bool buy;
    bool open;
    QString direction;
};

// Each side code is one row: whether it buys, whether it opens, and the position direction it
// affects. A buy that closes (open false) acts on the short position S, and a sell that closes
// acts on the long position B.
const FuturesSide kFuturesSides[] = {
    {QStringLiteral("1U"), true, true, QStringLiteral("B")},
    {QStringLiteral("1W"), false, true, QStringLiteral("S")},
    {QStringLiteral("1Y"), false, false, QStringLiteral("B")},
    {QStringLiteral("1X"), true, false, QStringLiteral("S")},
};

// Gives nullptr for any code not in the table, which is how a stock bsflag is told apart from a
// futures one.
const FuturesSide* futuresSide(const QString& code)
{
    for (const FuturesSide& side : kFuturesSides) {
        if (side.code == code)
            return &side;
    }
    return nullptr;
}

} // namespace

struct TradeEngine::Contract
{
    QString market;
    QString stktype;
    QString stopflag;
    double tick = 0;
    double up = 0;
    double down = 0;
    int multiplier = 1;
    double marginRate = 0;

    // Price × qty × multiplier × margin rate, rounded to the cent: 3500 × 2 × 10 × 0.1 gives 7000.
    double margin(double price, double qty) const
    {
        return vstore::roundTo(price * qty * multiplier * marginRate, 2);
    }
};

// Futures codes become B or S according to their buy flag; any other flag passes through
// unchanged.
QString TradeEngine::tradeSide(const QString& bsflag)
{
    const FuturesSide* side = futuresSide(bsflag);
    return side ? (side->buy ? QStringLiteral("B") : QStringLiteral("S")) : bsflag;
}

bool TradeEngine::loadContract(qint64 stkid, Contract* c)
{
    QSqlQuery s(m_db);
    s.prepare(QStringLiteral(
        "SELECT s.market, s.stktype, s.stopflag, s.priceunit, q.maxrisevalue, q.maxdownvalue,"
        " s.convertunit, s.marginrate FROM securities s LEFT JOIN quotes q ON q.stkid = s.stkid"
        " WHERE s.stkid = ? AND s.deleted = 0"));
    s.addBindValue(stkid);
    if (!s.exec() || !s.next())
        return false;
    c->market = s.value(0).toString();
    c->stktype = s.value(1).toString();
    c->stopflag = s.value(2).toString();
    c->tick = s.value(3).toDouble();
    c->up = s.value(4).toDouble();
    c->down = s.value(5).toDouble();
    // A missing or zero multiplier becomes 1.
    c->multiplier = qMax(1, s.value(6).toInt());
    c->marginRate = s.value(7).toDouble();
    return true;
}

int TradeEngine::placeFuturesOrder(const FuturesOrderRequest& r, qint64* ordersno, int* ordergroup,
                                   QString* message)
{
    auto refuse = [message](const QString& text) {
        *message = text;
        return int(bizcode::OrderRefused);
    };
    const QString accountError = accountProblem(m_db, r.acctid, "1", QStringLiteral("期货账户"));
    if (!accountError.isEmpty())
        return refuse(accountError);
    int combid = 0;
    // Futures orders always go to the account's default portfolio.
    if (!portfolio(m_db, r.acctid, 0, &combid))
        return refuse(QStringLiteral("账户[%1]没有组合").arg(r.acctid));

    Contract k;
    if (!loadContract(r.stkid, &k))
        return refuse(QStringLiteral("合约[%1]不存在").arg(r.stkid));
    if (k.stktype != QLatin1String("6"))
        return refuse(QStringLiteral("证券[%1]不是期货合约").arg(r.stkid));
    if (k.stopflag == QLatin1String("T"))
        return refuse(QStringLiteral("合约停牌，不能委托"));
    if (r.direction != QLatin1String("B") && r.direction != QLatin1String("S"))
        return refuse(QStringLiteral("多空方向无效"));
    // At most 500 whole lots per order.
    if (!std::isfinite(r.qty) || r.qty <= 0 || !isWhole(r.qty) || r.qty > 500)
        return refuse(QStringLiteral("委托数量无效"));
    const QString priceError = priceProblem(r.price, k.tick, k.up, k.down);
    if (!priceError.isEmpty())
        return refuse(priceError);
    QString secuid;
    if (!shareholder(m_db, r.acctid, k.market, &secuid))
        return refuse(QStringLiteral("账户[%1]没有该市场的交易编码").arg(r.acctid));

    // Margin is computed at the order price, and fill and cancel release it at that same price.
    const double margin = k.margin(r.price, r.qty);
    if (r.open) {
        QVector<vrows::Row> rows;
        // Funds come from the same rows the futures asset cache is built from; an account without
        // such a row is refused.
        if (!vrows::ftAssetRows(m_db, {r.acctid}, &rows) || rows.isEmpty())
            return refuse(QStringLiteral("账户[%1]没有资金记录").arg(r.acctid));
        // t1_avl: the tenth value of the futures asset row.
        if (rows.first().value(9).toDouble() + 1e-6 < margin)
            return refuse(QStringLiteral("可用资金不足"));
    } else {
        // Closing needs enough available quantity on the position being closed (r.direction), with
        // hedge flag "0".
        QSqlQuery p(m_db);
        p.prepare(QStringLiteral("SELECT avlqty FROM ftholds WHERE acctid = ? AND combid = ? AND stkid = ?"
                                 " AND direction = ? AND hedgeflag = '0' AND secuid = ?"));
        p.addBindValue(r.acctid);
        p.addBindValue(combid);
        p.addBindValue(r.stkid);
        p.addBindValue(r.direction);
        p.addBindValue(secuid);
        if (!p.exec() || !p.next() || p.value(0).toDouble() + kQtyTolerance < r.qty)
            return refuse(QStringLiteral("可平仓数量不足"));
    }

    QString code;
    // Picks the side code whose open flag and direction match: open false with direction S gives
    // the closing buy.
    for (const FuturesSide& side : kFuturesSides) {
        if (side.open == r.open && side.direction == r.direction)
            code = side.code;
    }
    const qint64 sno = vstore::nextCounter(m_db, QStringLiteral("ordersno"));
    const int group = int(vstore::nextCounter(m_db, QStringLiteral("ordergroup")));
    // Futures orders get hedge flag "0", are never simulated and always draw a new group.
    const NewOrder row{
        sno,   group, r.acctid,           combid, r.stkid, code, QStringLiteral("0"), r.price,
        r.qty, false, QStringLiteral(""),
    };
    if (!insertOrder(m_db, row, version())) {
        *message = QStringLiteral("委托保存失败");
        return bizcode::StoreFailure;
    }
    orderEvent(sno);
    Order order;
    QString error;
    // Opening freezes the margin in premargin, and closing freezes the quantity out of avlqty; a
    // reload failure counts as a store failure.
    const bool ok =
        loadOrder(sno, &order) && (r.open ? changeFtMargin(r.acctid, margin, 0, &error)
                                          : changeFtHolding(order, r.direction, 0, -r.qty, 0, 0, &error));
    if (!ok) {
        *message = QStringLiteral("委托保存失败");
        return bizcode::StoreFailure;
    }
    *ordersno = sno;
    *ordergroup = group;
    return 0;
}

bool TradeEngine::loadFuturesOrder(const Order& o, Contract* k, QString* error)
{
    // A stock bsflag or a missing contract fails here, so the side lookups after this call get a
    // non-null result.
    if (!futuresSide(o.bsflag) || !loadContract(o.stkid, k)) {
        *error = QStringLiteral("order %1 is not a futures order").arg(o.ordersno);
        return false;
    }
    return true;
}

bool TradeEngine::fillFutures(const Order& o, double qty, double price, QString* error)
{
    Contract k;
    if (!loadFuturesOrder(o, &k, error))
        return false;
    const FuturesSide* side = futuresSide(o.bsflag);
    if (side->open) {
        // Releases the margin frozen for this quantity at the order price, not at the fill price.
        const double frozen = k.margin(o.price, qty);
        // An opening fill adds qty to holdqty and avlqty and moves the holding price to the
        // weighted average.
        return changeFtHolding(o, side->direction, qty, qty, price, 0, error) &&
               changeFtMargin(o.acctid, -frozen, 0, error);
    }
    QSqlQuery h(m_db);
    h.prepare(QStringLiteral("SELECT holdprice FROM ftholds WHERE acctid = ? AND combid = ? AND stkid = ?"
                             " AND direction = ? AND hedgeflag = '0'"));
    h.addBindValue(o.acctid);
    h.addBindValue(o.combid);
    h.addBindValue(o.stkid);
    h.addBindValue(side->direction);
    if (!h.exec() || !h.next())
        return failed(h, error);
    // A long position gains when the price rises and a short one when it falls: closing 2 long
    // lots held at 3500 at a price of 3520 with multiplier 10 gives (3520−3500)×10×2 = 400.
    const double sign = side->direction == QLatin1String("B") ? 1 : -1;
    const double profit = vstore::roundTo(sign * (price - h.value(0).toDouble()) * k.multiplier * qty, 2);
    // A close lowers holdqty with no available change, because placing already took the quantity;
    // the profit is added to the asset's closeprofit.
    return changeFtHolding(o, side->direction, -qty, 0, price, profit, error) &&
           changeFtMargin(o.acctid, 0, profit, error);
}

bool TradeEngine::cancelFutures(const Order& o, double rest, QString* error)
{
    Contract k;
    if (!loadFuturesOrder(o, &k, error))
        return false;
    const FuturesSide* side = futuresSide(o.bsflag);
    // A cancelled opening releases the margin of the rest; a cancelled closing returns the rest to
    // avlqty.
    if (side->open)
        return changeFtMargin(o.acctid, -k.margin(o.price, rest), 0, error);
    return changeFtHolding(o, side->direction, 0, rest, 0, 0, error);
}

bool TradeEngine::changeFtMargin(int acctid, double premarginChange, double closeProfitChange, QString* error)
{
    QSqlQuery q(m_db);
    q.prepare(
        QStringLiteral("UPDATE ftassets SET premargin = max(0, premargin + ?), closeprofit = closeprofit + ?,"
                       " timestamp = ? WHERE acctid = ?"));
    q.addBindValue(premarginChange);
    q.addBindValue(closeProfitChange);
    q.addBindValue(version());
    q.addBindValue(acctid);
    if (!q.exec())
        return failed(q, error);
    // Only changes of at least a millionth go into the event.
    QVariantMap row = header(kFtAssetCache, acctid, 2, kActionUpdate);
    row.insert(QStringLiteral("acctid"), acctid);
    if (std::fabs(premarginChange) >= 0.000001)
        row.insert(QStringLiteral("premarginchg"), premarginChange);
    if (std::fabs(closeProfitChange) >= 0.000001)
        row.insert(QStringLiteral("closeprofit_dchg"), closeProfitChange);
    m_events.append({acctid, kFtAssetCache, row});
    return true;
}

// The arithmetic of the futures holdings cache for a pushed change: quantities move by their
// changes; an opening fill moves the holding price to the weighted average.
bool TradeEngine::changeFtHolding(const Order& o, const QString& direction, double holdChange,
                                  double availChange, double matchPrice, double closeProfit, QString* error)
{
    QString secuid;
    if (!shareholder(m_db, o.acctid, o.market, &secuid, error))
        return false;
    Contract k;
    if (!loadContract(o.stkid, &k)) {
        *error = QStringLiteral("contract %1 is gone").arg(o.stkid);
        return false;
    }
    QSqlQuery h(m_db);
    h.prepare(
        QStringLiteral("SELECT holdqty, holdprice, avlqty, tdavlqty FROM ftholds WHERE acctid = ? AND"
                       " combid = ? AND stkid = ? AND direction = ? AND hedgeflag = '0' AND secuid = ?"));
    h.addBindValue(o.acctid);
    h.addBindValue(o.combid);
    h.addBindValue(o.stkid);
    h.addBindValue(direction);
    h.addBindValue(secuid);
    if (!h.exec())
        return failed(h, error);
    const bool exists = h.next();
    const double held = exists ? h.value(0).toDouble() : 0;
    const double oldPrice = exists ? h.value(1).toDouble() : 0;
    // Both the available and the held quantity are clamped at 0.
    const double avail = qMax(0.0, (exists ? h.value(2).toDouble() : 0) + availChange);
    const double newHeld = qMax(0.0, held + holdChange);
    // Any positive holdChange counts as an opening and is added to today's quantity.
    const bool opening = holdChange > kQtyTolerance;
    const double todayChange = opening ? holdChange : 0;
    // Weighted average: 2 held at 3500 plus 2 opened at 3520 gives (2×3520+3500×2)/4 = 3510; a
    // close keeps the old price.
    const double holdPrice =
        opening && newHeld > kQtyTolerance ? (holdChange * matchPrice + oldPrice * held) / newHeld : oldPrice;
    QSqlQuery w(m_db);
    if (exists) {
        w.prepare(QStringLiteral(
            "UPDATE ftholds SET holdqty = ?, avlqty = ?, tdavlqty = tdavlqty + ?, holdprice = ?,"
            " closeprofit = closeprofit + ?, timestamp = ? WHERE acctid = ? AND combid = ?"
            " AND stkid = ? AND direction = ? AND hedgeflag = '0' AND secuid = ?"));
        w.addBindValue(newHeld);
        w.addBindValue(avail);
        w.addBindValue(todayChange);
        w.addBindValue(holdPrice);
        w.addBindValue(closeProfit);
    } else {
        w.prepare(QStringLiteral(
            "INSERT INTO ftholds(holdqty, avlqty, tdavlqty, holdprice, closeprofit, marginrate,"
            " timestamp, acctid, combid, stkid, direction, hedgeflag, secuid)"
            " VALUES(?,?,?,?,?,?,?,?,?,?,?,'0',?)"));
        w.addBindValue(newHeld);
        w.addBindValue(avail);
        w.addBindValue(todayChange);
        w.addBindValue(holdPrice);
        w.addBindValue(closeProfit);
        // A new row takes the contract's margin rate.
        w.addBindValue(k.marginRate);
    }
    w.addBindValue(version());
    w.addBindValue(o.acctid);
    w.addBindValue(o.combid);
    w.addBindValue(o.stkid);
    w.addBindValue(direction);
    w.addBindValue(secuid);
    if (!w.exec())
        return failed(w, error);

    const QString stkid = QString::number(o.stkid);
    const QString key = vrows::ftHoldKey(o.acctid, o.combid, stkid, direction, QStringLiteral("0"), secuid);
    QVariantMap row = header(kFtHoldCache, key, 7, exists ? kActionUpdate : kActionAdd);
    row.insert(QStringLiteral("acctid"), o.acctid);
    row.insert(QStringLiteral("combid"), o.combid);
    row.insert(QStringLiteral("stkid"), stkid);
    row.insert(QStringLiteral("direction"), direction);
    row.insert(QStringLiteral("hedgeflag"), QStringLiteral("0"));
    row.insert(QStringLiteral("secuid"), secuid);
    row.insert(QStringLiteral("market"), o.market);
    row.insert(QStringLiteral("stkcode"), o.stkcode);
    row.insert(QStringLiteral("stktype"), o.stktype);
    row.insert(QStringLiteral("marginrate"), k.marginRate);
    row.insert(QStringLiteral("bsflag"), o.bsflag);
    row.insert(QStringLiteral("matchprice"), matchPrice);
    row.insert(QStringLiteral("holdqtychg"), holdChange);
    row.insert(QStringLiteral("avlqtychg"), availChange);
    row.insert(QStringLiteral("tdavlqtychg"), todayChange);
    row.insert(QStringLiteral("closeprofit_dchg"), closeProfit);
    // An add event also carries the new row's totals, beside the changes.
    if (!exists) {
        row.insert(QStringLiteral("holdqty"), newHeld);
        row.insert(QStringLiteral("avlqty"), avail);
        row.insert(QStringLiteral("tdavlqty"), todayChange);
    }
    m_events.append({o.acctid, kFtHoldCache, row});
    return true;
}
