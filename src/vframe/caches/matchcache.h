#pragma once
#include "cache/vcacheitem.h"

#include <QString>
#include <memory>

class MatchCachePrivate;

// What the fills and cancellations of one order in one security add up to.
struct VFRAME_EXPORT MatchSumItem
{
    int orderSno = 0;
    int firstRow = -1; // dataset row of the match that started the sum
    double cancelQty = 0;
    double matchQty = 0;
    double matchAmt = 0;
    double matchPrice = 0; // average fill price
    QString status;        // last match type that changed the status
    QString remark;        // remarks of the matches, joined with ";"

    QString toString() const;
};

// The user's fills and cancellations of the trading day ("@match"), in arrival order, with a
// running sum per order and security that the order cache folds into its orders.
class VFRAME_EXPORT MatchCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(MatchCache)
public:
    explicit MatchCache(QObject* parent = nullptr);
    ~MatchCache() override;

    // Safe from any thread, also from another cache's merge; out is untouched when there is no sum.
    bool getSumMatchData(int orderSno, const QString& stkid, MatchSumItem* out);
    bool readLockSum();
    bool writeLockSum();
    void unlockSum();

protected:
    void clearData() override;
    void afterLoadCacheData() override;
    bool updateWithDataset(bool refreshAll) override;
    bool updateWithRowMap(const QMap<QString, QVariant>* row) override;
    void initCacheItem();

private:
    // Adds dataset row `row` to the sums; call with the sums' write lock held.
    void addToSum(int row);
    // The change record of a new match: its fields, so that the order cache finds the order.
    QMap<QString, QVariant> changeRecord(int row, int key, int source) const;

    std::unique_ptr<MatchCachePrivate> const d;
};
