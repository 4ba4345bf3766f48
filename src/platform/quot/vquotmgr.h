#pragma once
// Quote service: the latest quote per security, fed by the back-end's quote feed.
#include <QHash>
#include <QList>
#include <QMultiMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>

#if defined(VQUOT_LIBRARY)
#define VQUOT_EXPORT Q_DECL_EXPORT
#else
#define VQUOT_EXPORT Q_DECL_IMPORT
#endif

struct VQUOT_EXPORT VQuotData
{
    char market = 0;
    QString code;
    QString name;
    char suspend = 'F'; // stop flag as the back-end sends it: 'T' suspended, 'F' trading
    double lastPrice = 0;
    double openPrice = 0;
    double highPrice = 0;
    double lowPrice = 0;
    double avgPrice = 0;
    double preClose = 0;
    double preSettPrice = 0;
    double settPrice = 0;
    double upLimit = 0;
    double downLimit = 0;
    qint64 matchQty = 0;
    double matchAmt = 0;
    // Five levels of the order book; level 1 is index 0.
    double bidPrice[5] = {0, 0, 0, 0, 0};
    int bidVolume[5] = {0, 0, 0, 0, 0};
    double askPrice[5] = {0, 0, 0, 0, 0};
    int askVolume[5] = {0, 0, 0, 0, 0};
    double change = 0;
    double changeRatio = 0;
    int time = 0; // HHMMSS or HHMMSSmmm

    double bid1() const { return bidPrice[0]; }
    double ask1() const { return askPrice[0]; }
};

// Marks a price that is not available.
constexpr double kNoPrice = 9999999999.999;

struct VQUOT_EXPORT MarketTradeTime
{
    char market = 0;
    char segment = 0;
    int beginTime = 0;
    int endTime = 0;
};

class VQuotMgrPrivate;

class VQUOT_EXPORT VQuotMgr : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VQuotMgr)
public:
    static VQuotMgr* createQuotMgr();
    static VQuotMgr* instance();
    // Frees the one manager (CloseQuotServer calls this).
    static void freeQuotMgr();

    // user: the user id in decimal; password: the session password. Feeds are attached later.
    bool startQuotServer(const QString& user, const QString& password);
    void stopQuotServer();
    bool isStarted() const;

    bool getQuot(char market, const QString& code, VQuotData* quot);
    // codes: security code -> market character (a code may appear for several markets).
    // Hash keyed by code (last market wins); list in the map's order. False when not started.
    bool getQuots(const QMultiMap<QString, char>& codes, QHash<QString, VQuotData*>* quots);
    bool getQuots(const QMultiMap<QString, char>& codes, QList<VQuotData*>* quots);
    void freeQuots(const QString& owner, QHash<QString, VQuotData*>* quots);
    void freeQuots(const QString& owner, QList<VQuotData*>* quots);

    void initMarketTradeTimes(const QHash<QString, MarketTradeTime>& times);
    QHash<QString, MarketTradeTime> marketTradeTimes() const;

    // Stores the latest quote of a security (the feed, and tests).
    void updateQuot(const VQuotData& quot);
    int quotCount() const;
    // Applies a payload of the back-end's quote channel: a list of records with the keys market,
    // code, name, last, open, high, low, avg, preclose, presettle, settle, bid1..5, ask1..5,
    // bidvol1..5, askvol1..5, uplimit, downlimit, volume, amount, time (HHMMSSmmm) and stop.
    // Returns how many records were taken; records without a market character or a code are skipped.
    int applyFeed(const QVariant& payload);
    static bool quotFromRecord(const QVariantMap& record, VQuotData* quot);
    // Quotes handed out by getQuots and not yet freed.
    int outstandingQuots() const;

    // Quote pushes lost and asked for again since the manager started.
    int refreshCount() const;
signals:
    void onQuotUpdated(char market, const QString& code);

private:
    VQuotMgr();
    ~VQuotMgr() override;
    std::unique_ptr<VQuotMgrPrivate> const d;
};

extern "C" VQUOT_EXPORT void CloseQuotServer();
