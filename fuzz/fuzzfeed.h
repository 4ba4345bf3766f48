#pragma once
// The client's push path as a harness: frames as the feed connection reads them, their pushes
// handed on as the feed hands them on (the quote and message services take their channels), on
// into the quote store and the caches of a core loaded on a private home. Shared by the libFuzzer
// harnesses and the regression replay. A broken rule aborts.
#include "cache/vcachemgr.h"
#include "caches/stkholdcache.h"
#include "core/vsystemcore.h"
#include "data/vpushfeed.h"
#include "fuzzwire.h"
#include "msg/vmsgmgr.h"
#include "quot/vquotmgr.h"

#include <QCoreApplication>
#include <QHash>
#include <QTemporaryDir>

#include <cstring>

namespace vfuzz {

// One core for the whole process, as one client has one. The harnesses keep it to the end; the
// replay test releases it before its application ends.
class FeedRig
{
public:
    static FeedRig& get()
    {
        if (!instance())
            instance() = new FeedRig;
        return *instance();
    }
    static void release()
    {
        delete instance();
        instance() = nullptr;
    }

    VCacheMgr* caches = nullptr;
    VQuotMgr* quotes = nullptr;
    VMsgMgr* messages = nullptr;

private:
    static FeedRig*& instance()
    {
        static FeedRig* rig = nullptr;
        return rig;
    }

    FeedRig()
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "vfuzz";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        qputenv("VFRAME_HOME", m_home.path().toUtf8());
        m_core = new VSystemCore;
        setVCore(m_core);
        quotes = VQuotMgr::createQuotMgr();
        messages = VMsgMgr::createMsgMgr();
        caches = VCacheMgr::createCacheMgr();
        require(caches != nullptr, "the cache manager is created");
        caches->setUsingStkCache(true);
        caches->setUsingAcctCache(true);
        caches->setUsingAcctSecuCache(true);
        // Started, the services take their channels from the feed.
        quotes->startQuotServer(QStringLiteral("1001"), QString());
        messages->startMsgServer(QStringLiteral("1001"), QString());
    }
    ~FeedRig()
    {
        caches->stopThreads();
        VCacheMgr::freeCacheMgr();
        CloseMsgServer();
        CloseQuotServer();
        VPushFeed::freeInstance();
        delete m_core;
        setVCore(nullptr);
    }

    QTemporaryDir m_home;
    VSystemCore* m_core = nullptr;
};

// A pushed cache-change message as text, straight to the caches (the message service's own feed).
inline void message(const char* data, qint64 size)
{
    FeedRig& rig = FeedRig::get();
    rig.caches->updateCache(QString::fromUtf8(data, int(size)));
    // Delayed refreshes and queued signals are served, as the GUI thread would.
    QCoreApplication::processEvents();
}

// Frames of the push connection: every push is handed on as the feed connection hands it on.
// A quote the store took is the one it gives back, and every quote handed out can be freed.
inline void feed(const char* data, qint64 size)
{
    FeedRig& rig = FeedRig::get();
    WireFrameDecoder decoder(1 << 20);
    decoder.append(data, size);
    QHash<QString, VQuotData> expected;
    for (int frames = 0; frames < 200; ++frames) {
        WireMessage m;
        if (decoder.nextMessage(&m) != WireFrameDecoder::FrameReady)
            break;
        if (m.kind != WireMessage::Push)
            continue;
        emit VPushFeed::instance()->onPush(m.push.channel, m.push.payload);
        if (m.push.channel != vwire::channelQuotes())
            continue;
        const QVariantList records =
            m.push.payload.type() == QVariant::List ? m.push.payload.toList() : QVariantList{m.push.payload};
        for (const QVariant& r : records) {
            VQuotData q;
            if (VQuotMgr::quotFromRecord(r.toMap(), &q))
                expected.insert(QString(QLatin1Char(q.market)) + q.code, q);
        }
    }
    QMultiMap<QString, char> codes;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        VQuotData got;
        require(rig.quotes->getQuot(it->market, it->code, &got), "a quote the store took is there");
        require(std::memcmp(&got.lastPrice, &it->lastPrice, sizeof got.lastPrice) == 0 &&
                    got.matchQty == it->matchQty && got.name == it->name,
                "the store gives back the last quote pushed");
        codes.insert(it->code, it->market);
    }
    QList<VQuotData*> handedOut;
    if (!codes.isEmpty() && rig.quotes->getQuots(codes, &handedOut))
        rig.quotes->freeQuots(QStringLiteral("vfuzz"), &handedOut);
    require(rig.quotes->outstandingQuots() == 0, "every quote handed out is freed");
    // Holdings are revalued against what arrived; queued signals are served as the GUI thread would.
    if (auto* hold = qobject_cast<StkHoldCache*>(rig.caches->find(QStringLiteral("@stkhold"))))
        hold->recalculateProfit();
    QCoreApplication::processEvents();
}

} // namespace vfuzz
