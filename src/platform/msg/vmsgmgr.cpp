#include "vmsgmgr.h"

#include <QMutex>

#include <atomic>

namespace {

QMutex& instanceMutex()
{
    static QMutex mutex;
    return mutex;
}

VMsgMgr*& instancePtr()
{
    static VMsgMgr* mgr = nullptr;
    return mgr;
}

} // namespace

class VMsgMgrPrivate
{
public:
    std::atomic<bool> started{false};
    QString user;
    QString password;

    // Seam for the back-end push feed: it logs in with user/password and calls deliverMessage
    // and deliverRow for what it receives. Nothing attached yet.
    bool attachFeed() { return true; }
    void detachFeed() {}
};

VMsgMgr* VMsgMgr::createMsgMgr()
{
    QMutexLocker lock(&instanceMutex());
    VMsgMgr*& mgr = instancePtr();
    if (!mgr)
        mgr = new VMsgMgr;
    return mgr;
}

VMsgMgr* VMsgMgr::instance()
{
    QMutexLocker lock(&instanceMutex());
    return instancePtr();
}

void VMsgMgr::freeMsgMgr()
{
    VMsgMgr* mgr;
    {
        QMutexLocker lock(&instanceMutex());
        mgr = instancePtr();
        instancePtr() = nullptr;
    }
    delete mgr;
}

VMsgMgr::VMsgMgr() : d(new VMsgMgrPrivate) {}

VMsgMgr::~VMsgMgr()
{
    stopMsgServer();
    delete d;
}

bool VMsgMgr::startMsgServer(const QString& user, const QString& password)
{
    d->user = user;
    d->password = password;
    const bool ok = d->attachFeed();
    d->started.store(ok);
    return ok;
}

void VMsgMgr::stopMsgServer()
{
    if (d->started.exchange(false))
        d->detachFeed();
    d->password.clear();
}

bool VMsgMgr::isStarted() const
{
    return d->started.load();
}

void VMsgMgr::deliverMessage(const QString& message)
{
    emit onMessage(message);
}

void VMsgMgr::deliverRow(const QString& cacheName, const QMap<QString, QVariant>& row)
{
    emit onRow(cacheName, row);
}

extern "C" void CloseMsgServer()
{
    VMsgMgr::freeMsgMgr();
}
