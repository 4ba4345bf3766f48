/*
 * Keeps the latest quote for each market and code, filled by the push feed's "quot" channel or by
 * updateQuot. The quotes live in one manager per process, made by createQuotMgr and freed by
 * freeQuotMgr or CloseQuotServer. Reads copy out under a read lock. getQuots hands out heap copies
 * that are recorded in a set, and only recorded copies are deleted by freeQuots or by the
 * destructor. A gap on the feed queues at most one pending refresh request to the manager's
 * thread, and successful requests are counted for refreshCount.
 */
#include "quot/vquotmgr.h"

#include "data/vpushfeed.h"
#include "wire/wirequote.h"

#include <QMutex>
#include <QReadWriteLock>
#include <QSet>

#include <atomic>

namespace {

// The key pairs the market with the code, so one code in two markets is held as two entries.
struct QuotKey
{
    char market;
    QString code;
    bool operator==(const QuotKey& other) const { return market == other.market && code == other.code; }
};

// Mixes the code's hash with the market byte. Equal keys always give equal hashes, as QHash
// requires.
inline uint qHash(const QuotKey& key, uint seed = 0)
{
    return ::qHash(key.code, seed) ^ uint(uchar(key.market));
}

QMutex& instanceMutex()
{
    static QMutex mutex;
    return mutex;
}

VQuotMgr*& instancePtr()
{
    static VQuotMgr* mgr = nullptr;
    return mgr;
}

} // namespace

class VQuotMgrPrivate
{
public:
    // Guards both quots and tradeTimes. The copies handed out have their own mutex.
    mutable QReadWriteLock lock;
    QHash<QuotKey, VQuotData> quots;
    QHash<QString, MarketTradeTime> tradeTimes;

    // Copies handed out by getQuots; only these are deleted by freeQuots.
    mutable QMutex outstandingMutex;
    QSet<VQuotData*> outstanding;

    std::atomic<bool> started{false};
    QString user;
    QString password;

    QMetaObject::Connection feedConnection;
    QMetaObject::Connection gapConnection;
    // A refresh is on its way: further gaps before it runs are covered by it.
    std::atomic<bool> refreshPending{false};
    std::atomic<int> refreshes{0};

    // The back-end's quote channel: every pushed quote lands in the store. The local store
    // answers whether or not the feed is up, so starting never fails on it.
    bool attachFeed(VQuotMgr* q)
    {
        VPushFeed* feed = VPushFeed::instance();
        if (!feedConnection)
            feedConnection = QObject::connect(
                feed, &VPushFeed::onPush, q,
                [q](const QString& channel, const QVariant& payload) {
                    if (channel == QLatin1String("quot"))
                        q->applyFeed(payload);
                },
                Qt::DirectConnection);
        // Quotes were lost: ask for them again from this manager's thread (the gap is seen on the
        // feed's I/O thread, which must go on reading to get the answer).
        if (!gapConnection)
            gapConnection = QObject::connect(
                feed, &VPushFeed::onPushGap, q,
                [this, q](const QString& channel, quint64, quint64) {
                    if (channel != QLatin1String("quot") || refreshPending.exchange(true))
                        return;
                    QMetaObject::invokeMethod(
                        q,
                        [this]() {
                            // Cleared before the refresh is asked for, so a gap arriving during
                            // the refresh queues another one.
                            refreshPending = false;
                            VPushFeed* f = VPushFeed::existing();
                            // Asks only while started and while a feed exists. The counter grows
                            // only when refresh returns true.
                            if (started.load() && f && f->refresh(QStringLiteral("quot")))
                                ++refreshes;
                        },
                        Qt::QueuedConnection);
                },
                Qt::DirectConnection);
        // Starting succeeds even when the feed is not configured, because the store answers from
        // what it already holds.
        if (feed->isConfigured())
            feed->subscribe(QStringLiteral("quot"));
        return true;
    }
    void detachFeed()
    {
        QObject::disconnect(feedConnection);
        QObject::disconnect(gapConnection);
        feedConnection = QMetaObject::Connection();
        gapConnection = QMetaObject::Connection();
        if (VPushFeed* feed = VPushFeed::existing())
            feed->unsubscribe(QStringLiteral("quot"));
    }

    // Each copy is recorded, so release can tell its own pointers from foreign ones.
    VQuotData* handOut(const VQuotData& quot)
    {
        auto* copy = new VQuotData(quot);
        QMutexLocker guard(&outstandingMutex);
        outstanding.insert(copy);
        return copy;
    }

    // A pointer not in the set, whether foreign or already freed, is ignored. Deletion happens
    // after the mutex is released.
    void release(VQuotData* quot)
    {
        {
            QMutexLocker guard(&outstandingMutex);
            if (!outstanding.remove(quot))
                return; // not ours, or freed already
        }
        delete quot;
    }
};

VQuotMgr* VQuotMgr::createQuotMgr()
{
    QMutexLocker lock(&instanceMutex());
    VQuotMgr*& mgr = instancePtr();
    if (!mgr)
        mgr = new VQuotMgr;
    return mgr;
}

VQuotMgr* VQuotMgr::instance()
{
    QMutexLocker lock(&instanceMutex());
    return instancePtr();
}

void VQuotMgr::freeQuotMgr()
{
    VQuotMgr* mgr;
    {
        QMutexLocker lock(&instanceMutex());
        mgr = instancePtr();
        instancePtr() = nullptr;
    }
    delete mgr;
}

VQuotMgr::VQuotMgr() : d(new VQuotMgrPrivate) {}

// Copies still held by callers are deleted here, after the feed is detached.
VQuotMgr::~VQuotMgr()
{
    stopQuotServer();
    {
        QMutexLocker lock(&d->outstandingMutex);
        qDeleteAll(d->outstanding);
        d->outstanding.clear();
    }
}

bool VQuotMgr::startQuotServer(const QString& user, const QString& password)
{
    d->user = user;
    d->password = password;
    const bool ok = d->attachFeed(this);
    d->started.store(ok);
    return ok;
}

void VQuotMgr::stopQuotServer()
{
    if (d->started.exchange(false))
        d->detachFeed();
    d->password.clear();
}

bool VQuotMgr::isStarted() const
{
    return d->started.load();
}

// Answers whether or not the server is started. It gives false for a null output or a pair that is
// not stored.
bool VQuotMgr::getQuot(char market, const QString& code, VQuotData* quot)
{
    if (!quot)
        return false;
    QReadLocker lock(&d->lock);
    const auto it = d->quots.constFind(QuotKey{market, code});
    if (it == d->quots.constEnd())
        return false;
    *quot = it.value();
    return true;
}

// The result is keyed by code alone. If a code is listed for two markets and both are stored, the
// copy for the first market visited is released and the slot holds the second. Codes not stored
// are left out, and the call fails before the lookup if the server is not started.
bool VQuotMgr::getQuots(const QMultiMap<QString, char>& codes, QHash<QString, VQuotData*>* quots)
{
    if (!quots || !isStarted())
        return false;
    QReadLocker lock(&d->lock);
    for (auto it = codes.constBegin(); it != codes.constEnd(); ++it) {
        const auto found = d->quots.constFind(QuotKey{it.value(), it.key()});
        if (found == d->quots.constEnd())
            continue;
        VQuotData*& slot = (*quots)[it.key()];
        if (slot)
            d->release(slot); // the later market replaces it
        slot = d->handOut(found.value());
    }
    return true;
}

// Appends one copy for each stored pair, keeps duplicates, and leaves existing entries in place.
bool VQuotMgr::getQuots(const QMultiMap<QString, char>& codes, QList<VQuotData*>* quots)
{
    if (!quots || !isStarted())
        return false;
    QReadLocker lock(&d->lock);
    for (auto it = codes.constBegin(); it != codes.constEnd(); ++it) {
        const auto found = d->quots.constFind(QuotKey{it.value(), it.key()});
        if (found != d->quots.constEnd())
            quots->append(d->handOut(found.value()));
    }
    return true;
}

void VQuotMgr::freeQuots(const QString& owner, QHash<QString, VQuotData*>* quots)
{
    Q_UNUSED(owner)
    if (!quots)
        return;
    for (VQuotData* q : qAsConst(*quots))
        d->release(q);
    // Cleared after release, so the caller holds no pointers that may now be deleted.
    quots->clear();
}

void VQuotMgr::freeQuots(const QString& owner, QList<VQuotData*>* quots)
{
    Q_UNUSED(owner)
    if (!quots)
        return;
    for (VQuotData* q : qAsConst(*quots))
        d->release(q);
    quots->clear();
}

void VQuotMgr::initMarketTradeTimes(const QHash<QString, MarketTradeTime>& times)
{
    QWriteLocker lock(&d->lock);
    d->tradeTimes = times;
}

QHash<QString, MarketTradeTime> VQuotMgr::marketTradeTimes() const
{
    QReadLocker lock(&d->lock);
    return d->tradeTimes;
}

// An insert replaces any older quote for the same key. The signal is emitted after the write lock
// is released, on the caller's thread, so slots may read the store.
void VQuotMgr::updateQuot(const VQuotData& quot)
{
    {
        QWriteLocker lock(&d->lock);
        d->quots.insert(QuotKey{quot.market, quot.code}, quot);
    }
    emit onQuotUpdated(quot.market, quot.code);
}

int VQuotMgr::quotCount() const
{
    QReadLocker lock(&d->lock);
    return d->quots.size();
}

int VQuotMgr::refreshCount() const
{
    return d->refreshes.load();
}

int VQuotMgr::outstandingQuots() const
{
    QMutexLocker lock(&d->outstandingMutex);
    return d->outstanding.size();
}

extern "C" void CloseQuotServer()
{
    VQuotMgr::freeQuotMgr();
}

// Returns how many records were stored. Records that quotFromRecord rejects are skipped.
int VQuotMgr::applyFeed(const QVariant& payload)
{
    // A list of quote records; see quotFromRecord for the keys.
    const QVariantList records = payload.type() == QVariant::List ? payload.toList() : QVariantList{payload};
    int applied = 0;
    for (const QVariant& r : records) {
        VQuotData quot;
        if (quotFromRecord(r.toMap(), &quot)) {
            updateQuot(quot);
            ++applied;
        }
    }
    return applied;
}

bool VQuotMgr::quotFromRecord(const QVariantMap& r, VQuotData* quot)
{
    WireQuote q;
    if (!vwire::quoteFromRecord(r, &q))
        return false;
    quot->market = char(q.market.at(0).unicode());
    quot->code = q.code;
    quot->name = q.name;
    // The suspension flag is passed on as the back-end writes it ("T"/"F").
    quot->suspend = q.stop.isEmpty() || q.stop.at(0).unicode() > 255 ? 'F' : char(q.stop.at(0).unicode());
    quot->lastPrice = q.last;
    quot->openPrice = q.open;
    quot->highPrice = q.high;
    quot->lowPrice = q.low;
    quot->avgPrice = q.avg;
    quot->preClose = q.preclose;
    quot->preSettPrice = q.presettle;
    quot->settPrice = q.settle;
    quot->upLimit = q.uplimit;
    quot->downLimit = q.downlimit;
    quot->matchQty = q.volume;
    quot->matchAmt = q.amount;
    // Copies five levels of bid and ask prices and volumes.
    for (int i = 0; i < 5; ++i) {
        quot->bidPrice[i] = q.bid[i];
        quot->bidVolume[i] = q.bidvol[i];
        quot->askPrice[i] = q.ask[i];
        quot->askVolume[i] = q.askvol[i];
    }
    quot->time = q.time;
    // Change and ratio are set only when preClose is positive. For last 10.5 and preClose 10,
    // change is 0.5 and the ratio is 0.05; otherwise this function leaves both fields unset.
    if (quot->preClose > 0) {
        quot->change = quot->lastPrice - quot->preClose;
        quot->changeRatio = quot->change / quot->preClose;
    }
    return true;
}
