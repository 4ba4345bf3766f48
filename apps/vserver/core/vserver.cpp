#include "vserver.h"

#include "marketsim.h"
#include "serveradmin.h"
#include "servercore.h"

#include <QMetaObject>
#include <QThread>

class VServer::Private
{
public:
    QThread* thread = nullptr;
    ServerCore* core = nullptr;
    quint16 port = 0;
    QString error;
    QString generatedPassword;
    QString storePath;
};

VServer::VServer() : d(new Private) {}

VServer::~VServer()
{
    stop();
    delete d;
}

bool VServer::start(const VServerOptions& options)
{
    stop();
    d->error.clear();
    d->thread = new QThread;
    d->thread->setObjectName(QStringLiteral("vserver"));
    d->core = new ServerCore(options);
    d->core->moveToThread(d->thread);
    d->thread->start();
    bool ok = false;
    ServerCore* core = d->core;
    QString error;
    QMetaObject::invokeMethod(
        core,
        [&]() {
            ok = core->start(&error);
            d->port = core->port();
            d->generatedPassword = core->generatedPassword();
            d->storePath = core->storePath();
        },
        Qt::BlockingQueuedConnection);
    if (!ok) {
        d->error = error;
        stop();
        d->error = error;
        return false;
    }
    return true;
}

void VServer::stop()
{
    if (!d->thread)
        return;
    ServerCore* core = d->core;
    // The core and everything it made belong to the server thread: take them down there.
    QMetaObject::invokeMethod(
        core, [core]() { delete core; }, Qt::BlockingQueuedConnection);
    d->core = nullptr;
    d->thread->quit();
    d->thread->wait();
    delete d->thread;
    d->thread = nullptr;
    d->port = 0;
}

bool VServer::isRunning() const
{
    return d->core != nullptr;
}

quint16 VServer::port() const
{
    return d->port;
}

QString VServer::errorString() const
{
    return d->error;
}

QString VServer::generatedDemoPassword() const
{
    return d->generatedPassword;
}

QString VServer::storePath() const
{
    return d->storePath;
}

int VServer::push(const QString& channel, const QVariant& payload, int userId)
{
    if (!d->core)
        return 0;
    int reached = 0;
    ServerCore* core = d->core;
    QMetaObject::invokeMethod(
        core, [&]() { reached = core->push(channel, payload, userId); }, Qt::BlockingQueuedConnection);
    return reached;
}

int VServer::sessionCount() const
{
    if (!d->core)
        return 0;
    int count = 0;
    ServerCore* core = d->core;
    QMetaObject::invokeMethod(
        core, [&]() { count = core->sessionCount(); }, Qt::BlockingQueuedConnection);
    return count;
}

namespace {

// Runs f on the server thread and waits for it; the default result when no server runs.
template <typename Result, typename F> Result onServer(ServerCore* core, Result none, F f)
{
    if (!core)
        return none;
    Result result = none;
    QMetaObject::invokeMethod(
        core, [&]() { result = f(core); }, Qt::BlockingQueuedConnection);
    return result;
}

const QString kNotRunning = QStringLiteral("the server is not running");

} // namespace

int VServer::simulateTick()
{
    return onServer(d->core, 0, [](ServerCore* c) { return c->simulator()->tick(); });
}

bool VServer::upsertSecurity(const QVariantMap& fields, QString* error)
{
    if (!d->core && error)
        *error = kNotRunning;
    return onServer(d->core, false, [&](ServerCore* c) { return c->admin()->upsertSecurity(fields, error); });
}

bool VServer::deleteSecurity(const QString& market, const QString& code, QString* error)
{
    if (!d->core && error)
        *error = kNotRunning;
    return onServer(d->core, false,
                    [&](ServerCore* c) { return c->admin()->deleteSecurity(market, code, error); });
}

bool VServer::upsertAccount(const QVariantMap& fields, QString* error)
{
    if (!d->core && error)
        *error = kNotRunning;
    return onServer(d->core, false, [&](ServerCore* c) { return c->admin()->upsertAccount(fields, error); });
}

bool VServer::deleteAccount(int acctid, QString* error)
{
    if (!d->core && error)
        *error = kNotRunning;
    return onServer(d->core, false, [&](ServerCore* c) { return c->admin()->deleteAccount(acctid, error); });
}

QString VServer::adminCommand(const QString& line)
{
    return onServer(d->core, QString(QStringLiteral("error: ") + kNotRunning),
                    [&](ServerCore* c) { return c->admin()->command(line); });
}
