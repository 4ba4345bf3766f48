#pragma once
// The simulated market, on the server thread. A tick
//   1. fills live orders whose limit reaches the other side of the book (the simulator's own
//      orders sometimes only in part), at the best price of that side;
//   2. cancels some of the simulator's own live orders;
//   3. moves the quotes of every held security, of every security with a live order and of a
//      random sample of the others by a random walk within limit-up and limit-down, and pushes
//      them on "quot";
//   4. places demo orders (remark "模拟委托") for the stock accounts of the logged-in users.
// Every change to orders, matches, holdings and cash is pushed on "msg" (see pushpayload.h).
#include "vserver.h"

#include <QHash>
#include <QObject>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QVariant>
#include <QVector>

class QTimer;
class ServerCore;
class TradeEngine;

class MarketSimulator : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(MarketSimulator)
public:
    MarketSimulator(ServerCore* core, const VServerOptions& options, QObject* parent = nullptr);
    ~MarketSimulator() override;

    // Starts the tick timer when the options give an interval.
    void start();
    // One tick; the number of changes pushed.
    int tick();
    // Securities changed: the sample of movable ones is read again at the next tick.
    void securitiesChanged();

    // The quotes a user's holdings and live orders are valued at (payload of "quot").
    static QVariantList quoteSnapshot(QSqlDatabase db, int userId);

private:
    struct Security
    {
        qint64 stkid = 0;
        double tick = 0.01;
        int lot = 100;
        QString type;
    };
    void loadUniverse();
    QVariantList moveQuotes(const QSet<qint64>& ids, QList<qint64>* movedIds);
    void placeOrders(TradeEngine& engine, const QList<qint64>& moved);
    double gauss();

    ServerCore* m_core;
    VServerOptions m_options;
    QRandomGenerator m_rnd;
    QTimer* m_timer = nullptr;
    bool m_universeLoaded = false;
    QVector<Security> m_universe;
    QHash<qint64, int> m_index; // stkid -> position in m_universe
};
