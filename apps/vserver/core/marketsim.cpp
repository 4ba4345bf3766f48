/*
 * Runs a simulated market on a timer. Each tick, under the core's write mutex and in one
 * transaction, it opens the trading day, fills live orders against the best quote, withdraws some
 * simulator orders, random-walks the quotes of held, ordered and randomly picked securities, and
 * places new demo orders for the accounts of logged-in users. Tradable securities are cached in
 * m_universe, with m_index mapping stkid to position, and reloaded at the next tick after
 * securitiesChanged. Quote payloads are pushed and trade events published only after the commit
 * succeeds. Every random draw comes from m_rnd.
 */
#include "marketsim.h"

#include "log/voutput.h"
#include "quoterow.h"
#include "servercore.h"
#include "storeutil.h"
#include "tradeengine.h"
#include "wire/wiremessage.h"

#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <cmath>

namespace {

const QString kUnit = QStringLiteral("marketsim");

// Drains the query, collecting its first column as ids.
QList<qint64> ids(QSqlQuery& q)
{
    QList<qint64> out;
    while (q.next())
        out.append(q.value(0).toLongLong());
    return out;
}

} // namespace

MarketSimulator::MarketSimulator(ServerCore* core, const VServerOptions& options, QObject* parent)
    : QObject(parent), m_core(core), m_options(options),
      m_rnd(options.simulateSeed ? options.simulateSeed : QRandomGenerator::system()->generate())
{
}

MarketSimulator::~MarketSimulator() = default;

void MarketSimulator::start()
{
    // No timer runs with a nonpositive interval, and a second start does nothing.
    if (m_options.simulateIntervalMs <= 0 || m_timer)
        return;
    m_timer = new QTimer(this);
    m_timer->setInterval(m_options.simulateIntervalMs);
    connect(m_timer, &QTimer::timeout, this, [this]() { tick(); });
    m_timer->start();
    vlog::output(
        1, kUnit, __LINE__,
        QStringLiteral("simulated market started, one tick every %1 ms").arg(m_options.simulateIntervalMs));
}

void MarketSimulator::securitiesChanged()
{
    // Only flags the cache; the reload happens inside the next tick, under the write mutex.
    m_universeLoaded = false;
}

void MarketSimulator::loadUniverse()
{
    m_universe.clear();
    m_index.clear();
    QSqlQuery q(m_core->database());
    if (!q.exec(QStringLiteral("SELECT stkid, priceunit, tradeunit, stktype FROM securities"
                               " WHERE deleted = 0 AND stopflag <> 'T' ORDER BY stkid"))) {
        vlog::output(3, kUnit, __LINE__,
                     QStringLiteral("cannot read the securities: %1").arg(q.lastError().text()));
        return;
    }
    while (q.next()) {
        Security s;
        s.stkid = q.value(0).toLongLong();
        // A nonpositive priceunit becomes a 0.01 tick, and the lot is at least 1, so later
        // divisions by the lot and rounding to the tick stay defined.
        s.tick = q.value(1).toDouble() > 0 ? q.value(1).toDouble() : 0.01;
        s.lot = qMax(1, q.value(2).toInt());
        s.type = q.value(3).toString();
        m_index.insert(s.stkid, m_universe.size());
        m_universe.append(s);
    }
    m_universeLoaded = true;
}

double MarketSimulator::gauss()
{
    // Box–Muller transform giving a standard normal draw; u1 is taken from (0, 1] so the log never
    // sees zero.
    const double u1 = 1.0 - m_rnd.generateDouble(); // (0, 1]
    const double u2 = m_rnd.generateDouble();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

int MarketSimulator::tick()
{
    // The lock is held for the whole tick, including the push and publish after the commit.
    QMutexLocker lock(m_core->writeMutex());
    QSqlDatabase db = m_core->database();
    if (!db.isOpen())
        return 0;
    if (!m_universeLoaded)
        loadUniverse();
    if (!db.transaction()) {
        vlog::output(3, kUnit, __LINE__, QStringLiteral("tick skipped: %1").arg(db.lastError().text()));
        return 0;
    }
    TradeEngine engine(db);
    QString error;
    // A failure here is only logged, and the tick goes on.
    if (!engine.rollDay(vstore::tradeDate(), &error))
        vlog::output(3, kUnit, __LINE__, QStringLiteral("cannot open the trading day: %1").arg(error));

    // 1. Live orders meet the book they were priced against.
    const QVector<LiveOrder> live = engine.liveOrders();
    // Distinct ids, so each quote is loaded once.
    QList<qint64> liveIds;
    for (const LiveOrder& o : live) {
        if (!liveIds.contains(o.stkid))
            liveIds.append(o.stkid);
    }
    QHash<qint64, QuoteRow> quotes;
    for (const QuoteRow& q : vquote::load(db, liveIds))
        quotes.insert(q.stkid, q);
    for (const LiveOrder& o : live) {
        const auto it = quotes.constFind(o.stkid);
        if (it == quotes.constEnd() || it->stop == QLatin1String("T"))
            continue;
        const bool buy = o.bsflag == QLatin1String("B");
        const double best = buy ? it->ask[0] : it->bid[0];
        const int volume = buy ? it->askvol[0] : it->bidvol[0];
        // A buy fills only when its limit reaches the best ask, and a sell when it reaches down to
        // the best bid, within 1e-9. It fills at the book price: a buy at 10.05 against an ask of
        // 10.02 fills at 10.02.
        if (best <= 0 || volume <= 0 || (buy ? o.price + 1e-9 < best : o.price - 1e-9 > best))
            continue;
        // Filled quantity is capped by the first level's volume. The fallback lot of 100 covers
        // securities missing from the cache.
        double qty = qMin(o.remaining, double(volume));
        const int lot = m_index.contains(o.stkid) ? m_universe.at(m_index.value(o.stkid)).lot : 100;
        // Simulator orders sometimes fill only partly. With lot 100 and qty 500, there is a 40%
        // chance that qty becomes 100 × bounded(1, 5), which is 100 to 400 because the upper bound
        // is exclusive.
        if (o.simulated && qty >= 2 * lot && m_rnd.bounded(100) < 40)
            qty = double(lot) * m_rnd.bounded(1, int(qty / lot));
        if (!engine.fill(o.ordersno, qty, best, &error))
            vlog::output(3, kUnit, __LINE__, QStringLiteral("fill failed: %1").arg(error));
    }

    // 2. Some of the simulator's own orders are withdrawn.
    for (const LiveOrder& o : engine.liveOrders()) {
        if (o.simulated && m_rnd.bounded(100) < 8 && engine.cancelOrder(o.ordersno, &error) != 0)
            vlog::output(3, kUnit, __LINE__, QStringLiteral("cancel failed: %1").arg(error));
    }

    // 3. Quotes move.
    QSet<qint64> move;
    {
        QSqlQuery q(db);
        // Securities with stock holdings above 0.001, any ftholds row, or today's orders in status
        // '2' or '7' always move.
        q.prepare(QStringLiteral(
            "SELECT stkid FROM stkholds WHERE holdqty > 0.001 UNION SELECT stkid FROM ftholds"
            " UNION SELECT stkid FROM orders WHERE orderdate = ? AND orderstatus IN ('2', '7')"));
        q.addBindValue(vstore::tradeDate());
        if (q.exec()) {
            for (qint64 id : ids(q))
                move.insert(id);
        }
    }
    // Adds simulateQuotes random picks; repeated picks collapse in the set, so fewer extra
    // securities may move.
    for (int i = 0; i < m_options.simulateQuotes && !m_universe.isEmpty(); ++i)
        move.insert(m_universe.at(int(m_rnd.bounded(quint32(m_universe.size())))).stkid);
    QList<qint64> movedIds;
    const QVariantList moved = moveQuotes(move, &movedIds);

    // 4. New demo orders.
    placeOrders(engine, movedIds);

    if (!db.commit()) {
        vlog::output(3, kUnit, __LINE__, QStringLiteral("tick not stored: %1").arg(db.lastError().text()));
        db.rollback();
        // Empties the engine's events so nothing from the rolled-back tick is published.
        engine.takeEvents();
        return 0;
    }
    const QVector<TradeEvent> events = engine.takeEvents();
    if (!moved.isEmpty())
        m_core->push(vwire::channelQuotes(), moved, 0);
    m_core->publish(events);
    vlog::output(0, kUnit, __LINE__,
                 QStringLiteral("tick: %1 quotes, %2 changes").arg(moved.size()).arg(events.size()));
    // The number of quote payloads plus trade events.
    return moved.size() + events.size();
}

QVariantList MarketSimulator::moveQuotes(const QSet<qint64>& idSet, QList<qint64>* movedIds)
{
    QVariantList out;
    QList<qint64> list = idSet.values();
    std::sort(list.begin(), list.end()); // the walk stays repeatable for a given seed
    QSqlDatabase db = m_core->database();
    const int now = vstore::timeNow();
    QSqlQuery store(db);
    vquote::prepareSave(store);
    for (QuoteRow q : vquote::load(db, list)) {
        const auto pos = m_index.constFind(q.stkid);
        if (pos == m_index.constEnd() || q.stop == QLatin1String("T"))
            continue;
        const Security& s = m_universe.at(*pos);
        // The walk starts from the last price, or the previous close before any trade.
        const double from = q.last > 0 ? q.last : q.preclose;
        // Each step moves by a normal draw with a 0.4% deviation, rounded to the tick. From 10.00
        // with a draw of 1.25 it gives 10.05, which is then clamped to the limits when an up limit
        // is set.
        double price = vstore::roundToTick(from * (1.0 + 0.004 * gauss()), s.tick);
        if (q.uplimit > 0)
            price = qBound(q.downlimit, price, q.uplimit);
        q.last = price;
        // Open and low are taken from the first move of the day, when they are still 0.
        q.open = q.open > 0 ? q.open : price;
        q.high = qMax(q.high, price);
        q.low = q.low > 0 ? qMin(q.low, price) : price;
        // Each move adds 1 to 49 lots of volume; amount is kept to 2 decimals and the average to
        // 3.
        const qint64 traded = qint64(s.lot) * m_rnd.bounded(1, 50);
        q.volume += traded;
        q.amount = vstore::roundTo(q.amount + double(traded) * price, 2);
        q.avg = q.volume > 0 ? vstore::roundTo(q.amount / double(q.volume), 3) : price;
        q.time = now;
        vquote::fillBook(&q, s.tick, s.lot, m_rnd);
        // A quote that fails to save is neither pushed nor offered as a buy candidate.
        if (!vquote::save(store, q)) {
            vlog::output(3, kUnit, __LINE__, QStringLiteral("cannot store the quote of %1").arg(q.stkid));
            continue;
        }
        out.append(q.toPayload());
        movedIds->append(q.stkid);
    }
    return out;
}

void MarketSimulator::placeOrders(TradeEngine& engine, const QList<qint64>& moved)
{
    QSqlDatabase db = m_core->database();
    QList<int> accounts;
    for (int user : m_core->loggedInUsers()) {
        for (int acct : vstore::visibleAccounts(db, user)) {
            if (!accounts.contains(acct))
                accounts.append(acct);
        }
    }
    // Sorting gives a fixed order in which the accounts draw from m_rnd.
    std::sort(accounts.begin(), accounts.end());
    // Buys go to securities that just moved, so their orders meet a live book.
    QList<qint64> candidates;
    for (qint64 id : moved) {
        const auto pos = m_index.constFind(id);
        // Type "6" securities are never bought by the simulator.
        if (pos != m_index.constEnd() && m_universe.at(*pos).type != QLatin1String("6"))
            candidates.append(id);
    }
    for (int acct : qAsConst(accounts)) {
        QSqlQuery a(db);
        a.prepare(QStringLiteral("SELECT 1 FROM accounts a JOIN stkassets s ON s.acctid = a.acctid"
                                 " WHERE a.acctid = ? AND a.accttype = '0' AND a.status = '0'"));
        a.addBindValue(acct);
        // Only accounts of type '0' and status '0' with a stkassets row qualify, and each of them
        // places an order only half the time.
        if (!a.exec() || !a.next() || m_rnd.bounded(100) >= 50)
            continue;
        QSqlQuery h(db);
        h.prepare(
            QStringLiteral("SELECT h.stkid, h.combid, h.avlqty FROM stkholds h JOIN securities s"
                           " ON s.stkid = h.stkid WHERE h.acctid = ? AND h.avlqty >= 1 AND s.deleted = 0"
                           " AND s.stopflag <> 'T' ORDER BY h.stkid"));
        h.addBindValue(acct);
        struct Held
        {
            qint64 stkid;
            int combid;
            double avail;
        };
        QVector<Held> held;
        if (h.exec()) {
            while (h.next())
                held.append({h.value(0).toLongLong(), h.value(1).toInt(), h.value(2).toDouble()});
        }
        OrderRequest r;
        r.acctid = acct;
        r.simulated = true;
        r.remark = QStringLiteral("模拟委托");
        // Sells happen 40% of the time, and only when the account has available holdings;
        // otherwise the order is a buy of a just-moved security.
        const bool sell = !held.isEmpty() && m_rnd.bounded(100) < 40;
        double avail = 0;
        if (sell) {
            const Held& pick = held.at(int(m_rnd.bounded(quint32(held.size()))));
            r.stkid = pick.stkid;
            r.combid = pick.combid;
            r.bsflag = QStringLiteral("S");
            avail = pick.avail;
        } else {
            if (candidates.isEmpty())
                continue;
            r.stkid = candidates.at(int(m_rnd.bounded(quint32(candidates.size()))));
            r.bsflag = QStringLiteral("B");
        }
        const auto pos = m_index.constFind(r.stkid);
        if (pos == m_index.constEnd())
            continue;
        const Security& s = m_universe.at(*pos);
        const QVector<QuoteRow> quote = vquote::load(db, {r.stkid});
        if (quote.isEmpty())
            continue;
        const QuoteRow& q = quote.first();
        // Mostly at the other side of the book (filled at the next tick), else a few ticks away.
        const bool marketable = m_rnd.bounded(100) < 60;
        const int away = marketable ? 0 : int(m_rnd.bounded(1, 4));
        if (sell) {
            if (q.bid[0] <= 0)
                continue;
            // A sell is priced at the bid plus away ticks, capped at the up limit. Its quantity is
            // 1 to min(5, lots held) lots: with 350 available and lot 100 that is 100 to 300.
            // Below one lot, everything available is sold.
            r.price = qMin(q.uplimit, vstore::roundToTick(q.bid[0] + s.tick * away, s.tick));
            const int maxLots = int(avail / s.lot);
            r.qty = maxLots >= 1 ? double(s.lot) * m_rnd.bounded(1, qMin(5, maxLots) + 1) : avail;
        } else {
            if (q.ask[0] <= 0)
                continue;
            // A buy is priced at the ask minus away ticks, floored at the down limit, for 1 to 10
            // lots.
            r.price = qMax(q.downlimit, vstore::roundToTick(q.ask[0] - s.tick * away, s.tick));
            r.qty = double(s.lot) * m_rnd.bounded(1, 11);
        }
        qint64 sno = 0;
        int group = 0;
        QString message;
        if (engine.placeOrder(r, &sno, &group, &message) != 0)
            vlog::output(0, kUnit, __LINE__,
                         QStringLiteral("demo order for %1 refused: %2").arg(acct).arg(message));
    }
}

QVariantList MarketSimulator::quoteSnapshot(QSqlDatabase db, int userId)
{
    const QList<int> accounts = vstore::visibleAccounts(db, userId);
    if (accounts.isEmpty())
        return {};
    const QString in = vstore::placeholders(accounts.size());
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT stkid FROM stkholds WHERE acctid IN (%1) UNION SELECT stkid FROM ftholds"
                             " WHERE acctid IN (%1) UNION SELECT stkid FROM orders WHERE acctid IN (%1)"
                             " AND orderdate = ? AND orderstatus IN ('2', '7')")
                  .arg(in));
    // The same placeholder list appears three times, so the account ids are bound three times in
    // order, followed by the trade date.
    for (int pass = 0; pass < 3; ++pass) {
        for (int a : accounts)
            q.addBindValue(a);
    }
    q.addBindValue(vstore::tradeDate());
    if (!q.exec())
        return {};
    QVariantList out;
    for (const QuoteRow& quote : vquote::load(db, ids(q)))
        out.append(quote.toPayload());
    return out;
}
