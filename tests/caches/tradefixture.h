#pragma once
// The core of the system loaded on a private home without a server: the cache manager with every
// concrete cache loaded, the quote manager started (tests put quotes into it), and helpers that
// deliver refresh answers and pushed rows as the connection and the message feed do.
#include "../cache/cachefixture.h"
#include "caches/stkassetcache.h"
#include "caches/stkholdcache.h"
#include "caches/stockcache.h"
#include "quot/vquotmgr.h"

// The login window's contract, wired by name by the framework.
class TradeLoginStub : public QObject
{
    Q_OBJECT
signals:
    void onLogin(const QString&, const QString&, bool, const QString&);
public slots:
    void doLoginCompleted(int, const QString&) {}
    void doShowProgressMsg(int, const QString&) {}
};

class TradeHome
{
public:
    TradeHome()
    {
        qputenv("VFRAME_HOME", m_dir.path().toUtf8());
        m_context = new VSystemCore;
        setVCore(m_context);
        m_context->load(&m_form);
        m_context->quotMgr()->startQuotServer(QStringLiteral("0"), QString());
        mgr()->loadCacheData();
        holdRec.watch(hold());
        assetRec.watch(asset());
    }
    ~TradeHome()
    {
        delete m_context;
        setVCore(nullptr);
    }
    Q_DISABLE_COPY(TradeHome)

    VSystemCore* context() const { return m_context; }
    VCacheMgr* mgr() const { return m_context->cacheMgr(); }
    StkHoldCache* hold() const { return mgr()->stkHoldCache(); }
    StkAssetCache* asset() const { return mgr()->stkAssetCache(); }

    // A refresh answer of named fields, merged by the cache's update thread before this returns.
    void answer(VCacheItem* cache, const QList<QVariantMap>& rows)
    {
        Recorder finished;
        finished.watch(cache);
        VDataset* request = refreshDatasetOf(cache);
        for (const QVariantMap& row : rows) {
            const int r = request->append();
            for (auto it = row.constBegin(); it != row.constEnd(); ++it)
                QVERIFY2(request->setFieldValue(r, it.key(), it.value()), qPrintable(it.key()));
        }
        request->setReturn(0, QString());
        request->finishOpen();
        QTRY_COMPARE(finished.finished, 1);
    }

    // A pushed holdings change of account acctid (portfolio 0, direction "B", scheme 0).
    static QVariantMap holding(int acctid, const QString& stkid, const QString& market, const QString& code,
                               const QVariantMap& values)
    {
        QVariantMap row{{QStringLiteral("acctid"), acctid},
                        {QStringLiteral("combid"), 0},
                        {QStringLiteral("market"), market},
                        {QStringLiteral("stkcode"), code},
                        {QStringLiteral("stkid"), stkid},
                        {QStringLiteral("stktype"), QStringLiteral("A")},
                        {QStringLiteral("secuid"), QStringLiteral("A%1").arg(acctid)},
                        {QStringLiteral("direction"), QStringLiteral("B")},
                        {QStringLiteral("schemeid"), 0}};
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            row.insert(it.key(), it.value());
        return row;
    }

    static QString holdKey(int acctid, const QString& stkid)
    {
        return QStringLiteral("%1_000000000_%2_B_A%3_0")
            .arg(acctid, 9, 10, QLatin1Char('0'))
            .arg(stkid)
            .arg(acctid);
    }

    // The value of a field in the row of a key, read under the cache's lock.
    static QVariant value(VCacheItem* cache, const QVariant& key, const QString& field)
    {
        return cache->slookup(cache->keyFields(), {key}, field, cache->supportBisearch());
    }

    static VQuotData quote(char market, const QString& code, double last, double preClose, double bid1 = 0,
                           double ask1 = 0)
    {
        VQuotData q;
        q.market = market;
        q.code = code;
        q.lastPrice = last;
        q.preClose = preClose;
        q.bidPrice[0] = bid1;
        q.askPrice[0] = ask1;
        q.upLimit = preClose * 1.1;
        q.downLimit = preClose * 0.9;
        return q;
    }
    void putQuote(const VQuotData& q) { m_context->quotMgr()->updateQuot(q); }

    // Change batches of the holdings and the asset cache, in arrival order.
    Recorder holdRec;
    Recorder assetRec;

private:
    QTemporaryDir m_dir;
    TradeLoginStub m_form;
    VSystemCore* m_context = nullptr;
};
