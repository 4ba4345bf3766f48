#pragma once
#include "cache/vcacheitem.h"

#include <QMultiMap>
#include <QString>
#include <memory>

class FtHoldCachePrivate;
class VThread;
struct VQuotData;

// Margin and profits of one futures account's positions.
struct VFRAME_EXPORT FtAcctHoldSum
{
    int acctId = 0;
    double margin = 0;
    double floatProfit = 0;
    double closeProfit = 0;

    QString toString() const;
};

// Futures positions of the user's accounts ("@fthold"), marked to market from live quotes by a
// background thread. Beside the rows it keeps one record per position and the margin and profit
// sums per account (FtAcctHoldSum), which it pushes into the futures asset cache.
//
// Locking: the item's write lock first, then the records' own lock.
class VFRAME_EXPORT FtHoldCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(FtHoldCache)
public:
    explicit FtHoldCache(QObject* parent = nullptr);
    ~FtHoldCache() override;

    // Interval of the mark-to-market rounds in ms; never below 5000.
    void setCalcProfitLossInterval(int ms);
    int calcProfitLossInterval() const;
    // Stops the mark-to-market thread and waits for it (GUI thread).
    void unsubscribeQuot();
    // Starts the next round now (GUI thread).
    void recalculateProfit();
    // Safe from any thread.
    bool getAcctHoldSum(int acctid, FtAcctHoldSum& out);
    // Whether the mark-to-market thread exists (diagnostics and tests).
    bool isCalcProfitLossRunning() const;

public slots:
    // Starts the mark-to-market thread when the manager computes profit and loss automatically.
    void subscribeQuot();

protected:
    // Marks every position of the quote's security to market. The caller holds the write lock.
    void calcProfitLoss(VQuotData* quot);

    // "<acctid>_<combid>_<stkid>_<direction>_<hedgeflag>_<secuid>"
    QVariant getKey(int row) override;
    void afterUpdateCache(int row, const QVariant& key, char action) override;
    bool updateWithRowMap(const QMap<QString, QVariant>* row) override;
    void clearData() override;
    bool loadCacheData() override;
    void afterLoadCacheData() override;
    void setBreakRunFlag(bool on) override;
    void stopThreads() override;
    void initCacheItem();

private slots:
    void doCalcProfitLossThreadFinished();

private:
    friend class FtHoldCalcPolicy;
    // One round of the mark-to-market thread: each quote under the write lock; ends early once
    // thread is stopped.
    void calcProfitLossRound(const QList<VQuotData*>& quotes, const VThread* thread);
    QMultiMap<QString, char> quoteCodes() const;

    std::unique_ptr<FtHoldCachePrivate> const d;
};
