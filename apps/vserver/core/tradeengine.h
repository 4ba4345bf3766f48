#pragma once
// Orders, fills and cancellations on the store, with the holding and cash arithmetic the client
// caches apply to the rows pushed to them; every change is kept as an event to push. The caller
// owns the transaction around a call.
#include <QSqlDatabase>
#include <QString>
#include <QVariantMap>
#include <QVector>

struct WireField;

// A row for one cache, concerning one account (pushed to the users with rights to it).
struct TradeEvent
{
    int acctid = 0;
    QString cache;
    QVariantMap row;
};

struct OrderRequest
{
    int acctid = 0;
    int combid = 0; // 0: the account's default portfolio
    qint64 stkid = 0;
    QString bsflag; // "B" buy, "S" sell
    double price = 0;
    double qty = 0;
    int ordergroup = 0; // 0: a batch of its own
    bool simulated = false;
    QString remark;
};

// A futures order: which position it opens or closes. Stored with the side codes of the futures
// holdings cache: "1U" opens long (buy), "1W" opens short (sell), "1Y" closes long (sell), "1X"
// closes short (buy).
struct FuturesOrderRequest
{
    int acctid = 0;
    qint64 stkid = 0;
    QString direction; // "B" long, "S" short: the position opened or closed
    bool open = true;
    double price = 0;
    double qty = 0;
};

struct LiveOrder
{
    qint64 ordersno = 0;
    int acctid = 0;
    qint64 stkid = 0;
    QString bsflag;
    double price = 0;
    double remaining = 0;
    bool simulated = false;
};

namespace orderstatus {
// The order cache's precedence treats 5, 6, 8 and 9 as final.
inline const char* reported()
{
    return "2";
}
inline const char* partFilled()
{
    return "7";
}
inline const char* filled()
{
    return "8";
}
inline const char* partCancelled()
{
    return "5";
}
inline const char* cancelled()
{
    return "6";
}
} // namespace orderstatus

class TradeEngine
{
public:
    explicit TradeEngine(QSqlDatabase db);

    // Checks and places an order (status "2"), freezing cash for a buy or the available quantity
    // for a sell. 0, or an answer code and its message.
    int placeOrder(const OrderRequest& request, qint64* ordersno, int* ordergroup, QString* message);
    // Checks and places a futures order, freezing its margin for an opening order or the
    // position's available quantity for a closing one.
    int placeFuturesOrder(const FuturesOrderRequest& request, qint64* ordersno, int* ordergroup,
                          QString* message);
    // Buy or sell for a stored side: futures codes are mapped to the side they trade.
    static QString tradeSide(const QString& bsflag);
    // Cancels the unfilled rest of a live order.
    int cancelOrder(qint64 ordersno, QString* message);
    // Fills part or all of a live order's rest at price.
    bool fill(qint64 ordersno, double qty, double price, QString* error);
    // Opens a new trading day when the stored one is older: yesterday's purchases become
    // available, closed positions go, frozen cash of expired orders returns.
    bool rollDay(int today, QString* error);

    // Live orders of the current trading day, oldest first.
    QVector<LiveOrder> liveOrders();
    // The account of an order of the current trading day, 0 when there is none.
    int orderAccount(qint64 ordersno);

    QVector<TradeEvent> takeEvents();
    // The "@stkasset" row of a cash movement (see pushpayload.h), from the given source.
    static TradeEvent cashEvent(int acctid, double availChange, int source);

private:
    struct Order;
    bool loadOrder(qint64 ordersno, Order* order);
    bool changeHolding(const Order& order, double holdChange, double costChange, double availChange,
                       double matchQty, double matchAmt, double matchPrice, double realised, QString* error);
    struct Contract;
    bool loadContract(qint64 stkid, Contract* contract);
    // The contract of a futures order; false (with why) when the order is not one.
    bool loadFuturesOrder(const Order& order, Contract* contract, QString* error);
    // Futures counterparts of the holding and cash arithmetic.
    bool fillFutures(const Order& order, double qty, double price, QString* error);
    bool cancelFutures(const Order& order, double rest, QString* error);
    bool changeFtMargin(int acctid, double premarginChange, double closeProfitChange, QString* error);
    bool changeFtHolding(const Order& order, const QString& direction, double holdChange, double availChange,
                         double matchPrice, double closeProfit, QString* error);
    bool changeCash(int acctid, double cashChange, double availChange, double profitChange, QString* error);
    void orderEvent(qint64 ordersno);
    void statusEvent(const Order& order, const QString& status);
    void matchEvent(qint64 matchsno);
    // A row just added, read back the way the cache function answers it (select binds the id).
    void addedEvent(const QString& cache, const QVector<WireField>& fields, const QString& select, qint64 id,
                    const QString& keyField);
    bool addMatch(const Order& order, const QString& type, double qty, double price, double amount,
                  const QString& remark, QString* error);
    qint64 version();

    QSqlDatabase m_db;
    QVector<TradeEvent> m_events;
};
