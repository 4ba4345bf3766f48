/*
 * Stores the state a VConnection shares between threads. Name, orgId and dataset sit behind one
 * mutex, and the idle and force-terminated flags are atomics that can be read without locking.
 * Subclasses supply open, execute and the other virtual calls; these accessors only store and
 * report.
 */
#include "data/vconnection.h"
#include "data/vdataset.h"

#include <QMutex>
#include <QPointer>

#include <atomic>

class VConnection::Private
{
public:
    // name, orgId and dataset are set on one thread (pool, executing thread) and read on
    // another (the connection's I/O thread).
    mutable QMutex mutex;
    QString name;
    QString orgId;
    // A QPointer goes null when its dataset is destroyed, so dataset() then answers null instead
    // of a dangling pointer.
    QPointer<VDataset> dataset;
    std::atomic<bool> idle{true};
    std::atomic<bool> forceTerminated{false};
};

VConnection::VConnection(QObject* parent) : QObject(parent), d(new Private) {}

VConnection::~VConnection() = default;

QString VConnection::name() const
{
    QMutexLocker lock(&d->mutex);
    return d->name;
}

void VConnection::setName(const QString& name)
{
    QMutexLocker lock(&d->mutex);
    d->name = name;
}

bool VConnection::isIdle() const
{
    return d->idle.load();
}

void VConnection::setIdle(bool idle)
{
    // exchange tests and sets in one step, so when two threads store the same new value only one
    // of them sees a change and the signal fires once.
    if (d->idle.exchange(idle) != idle)
        emit onIdleStateChanged(idle);
}

VDataset* VConnection::dataset() const
{
    QMutexLocker lock(&d->mutex);
    return d->dataset.data();
}

void VConnection::setDataset(VDataset* dataset)
{
    QMutexLocker lock(&d->mutex);
    d->dataset = dataset;
}

bool VConnection::isForceTerminated() const
{
    return d->forceTerminated.load();
}

void VConnection::setForceTerminated(bool terminated)
{
    d->forceTerminated.store(terminated);
}

QString VConnection::handleStr() const
{
    // The object's address in hex, which tells apart connections that are alive at the same time.
    return QStringLiteral("0x") + QString::number(quintptr(this), 16);
}

QString VConnection::orgId() const
{
    QMutexLocker lock(&d->mutex);
    return d->orgId;
}

void VConnection::setOrgId(const QString& orgId)
{
    QMutexLocker lock(&d->mutex);
    d->orgId = orgId;
}
