#pragma once
#include "cache/vcacheitem.h"

#include <QString>
#include <memory>

class OrderCachePrivate;

// Running totals of one order batch (order group).
struct VFRAME_EXPORT OrderSumItem
{
    int orderGroup = 0;
    int count = 0; // orders counted in the batch
    double orderQty = 0;
    double orderAmt = 0;
    double cancelQty = 0;
    double matchQty = 0;
    double matchAmt = 0; // never changed by the order cache

    QString toString() const;
};

// The user's orders of the trading day ("@order"), in arrival order, keyed
// ordergroup * 1000000000 + ordersno, with a running sum per order batch. Fills and
// cancellations reach it from the match cache (doCacheDataUpdated) and are folded into each
// order's matched and cancelled quantities.
class VFRAME_EXPORT OrderCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(OrderCache)
public:
    explicit OrderCache(QObject* parent = nullptr);
    ~OrderCache() override;

    // Safe from any thread.
    bool getSumOrderData(int orderGroup, OrderSumItem* out);
    bool readLockSum();
    bool writeLockSum();
    void unlockSum();

public slots:
    // The match cache's change records; an empty list makes every order catch up with the matches.
    void doCacheDataUpdated(const QList<QMap<QString, QVariant>>& records);

protected:
    void updateOrderSum(int orderGroup, int count, double orderQty, double orderAmt, double matchQty,
                        double cancelQty);
    // Brings every order up to date with the match sums (update thread, item write lock held).
    void updateMatchCancelQty();

    QVariant getKey(int row) override;
    void clearData() override;
    void afterLoadCacheData() override;
    bool updateWithDataset(bool refreshAll) override;
    bool updateWithRowMap(const QMap<QString, QVariant>* row) override;
    void initCacheItem();

private:
    struct Fold
    {
        bool found = false;
        double matchInc = 0;
        double cancelInc = 0;
    };
    // Writes the match sums of the order in `row` into it.
    Fold foldMatchSums(int row);
    void indexRow(int row, qint64 key);

    std::unique_ptr<OrderCachePrivate> const d;
};
