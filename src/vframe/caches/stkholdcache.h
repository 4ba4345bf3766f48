#pragma once
#include "cache/vcacheitem.h"

#include <memory>

struct VQuotData;
class StkHoldCachePrivate;
class StkHoldCalcPolicy;
class VThread;

// Running totals of one account's holdings: market value in RMB, floating profit in the
// securities' own currency (as the holdings themselves keep it).
struct VFRAME_EXPORT StkAcctHoldSum
{
    int acctId = 0;
    double marketValue = 0;
    double floatProfit = 0;

    QString toString() const;
};

// Stock holdings of the user's accounts ("@stkhold"), one row per account, portfolio, security,
// direction, shareholder code and scheme, kept valued at market: a thread of its own fetches
// the quotes of every held security at an interval and revalues the rows of securities whose
// price moved, keeping a running total per account that it hands to the stock asset cache.
//
// Locking: the item write lock first, then the holding lock (index and account totals), always.
class VFRAME_EXPORT StkHoldCache : public VCacheItem
{
    Q_OBJECT
    Q_DISABLE_COPY(StkHoldCache)
    friend class StkHoldCalcPolicy;

public:
    explicit StkHoldCache(QObject* parent = nullptr);
    ~StkHoldCache() override;

    // Copies the account's totals; false when no holding of the account is indexed.
    bool getAcctHoldSum(int acctId, StkAcctHoldSum* out);
    // Starts a revaluation round now instead of at the end of the interval.
    void recalculateProfit();
    // Interval of the revaluation in ms; never below 5000.
    void setCalcProfitLossInterval(int ms);
    int calcProfitLossInterval() const;
    void unsubscribeQuot();

    // "<account, 9 digits>_<portfolio, 9 digits>_<stkid>_<direction>_<secuid>_<scheme>"
    virtual QString getKey(int acctid, int combid, const QString& stkid, const QString& direction,
                           const QString& secuid, int schemeid);

public slots:
    void subscribeQuot();

protected:
    void clearData() override;
    bool loadCacheData() override;
    bool updateWithRowMap(const QMap<QString, QVariant>* row) override;
    void beforeUpdateCache(bool refreshAll) override;
    void afterUpdateCache(int row, const QVariant& key, char action) override;
    QVariant getKey(int row) override;
    void setBreakRunFlag(bool on) override;
    void stopThreads() override;

    // Revalues the holdings of one security. The caller holds the item write lock and the
    // holding lock, in that order.
    void calcProfitLoss(VQuotData* quote);
    // One round of the revaluation thread: each quote under both locks, then one change batch
    // and one total per changed account. thread, when given, ends the round early once stopped.
    void calcProfitLossRound(const QList<VQuotData*>& quotes, const VThread* thread = nullptr);
    void initCacheItem();

private slots:
    void doCalcProfitLossThreadFinished();

private:
    struct Round;
    void calcQuote(const VQuotData* quote, Round* round);
    void finishRound(Round* round, bool holdingLocked);
    bool indexRow(int row, bool rebuild);
    void clearIndex();
    QMultiMap<QString, char> quoteCodes() const;
    bool autoCalc() const;
    double rmbRate(const QString& market) const;
    void revalueRow(int pos, double rate);
    void pushAcctTotal(int acctId);
    void pushTotals(const QList<QMap<QString, QVariant>>& rows);

    std::unique_ptr<StkHoldCachePrivate> const d;
};
