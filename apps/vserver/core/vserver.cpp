/*
 * Wraps a server core that runs on a thread of its own, so the caller gets plain return values.
 * start builds the core, moves it to a new thread, runs its start there while the caller waits,
 * and copies the port, generated password and store path back. stop deletes the core on that
 * thread, then ends the thread. Every query and admin call is run on the server thread through a
 * blocking queued call; without a core it returns a default value instead.
 */
#include "vserver.h"

#include "marketsim.h"
#include "serveradmin.h"
#include "servercore.h"

#include <QMetaObject>
#include <QThread>

namespace {

// Runs f on the server thread and waits for it; the default result when no server runs.
template <typename Result, typename F> Result onServer(ServerCore* core, Result none, F f)
{
    if (!core)
        return none;
    // The lambda captures result by reference, which holds because the blocking connection returns
    // only after f has run on the server thread.
    Result result = none;
    QMetaObject::invokeMethod(
        core, [&]() { result = f(core); }, Qt::BlockingQueuedConnection);
    return result;
}

QString notRunning()
{
    return QStringLiteral("the server is not running");
}

// An admin change on the server thread; when no server runs, false with that as the error.
template <typename F> bool adminChange(ServerCore* core, QString* error, F f)
{
    // Without a core, onServer returns false and never calls f, so this is the only place the
    // error is set.
    if (!core && error)
        *error = notRunning();
    return onServer(core, false, [&](ServerCore* c) { return f(c->admin()); });
}

} // namespace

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
    // Calling start again first takes down any running core and thread.
    stop();
    d->error.clear();
    d->thread = new QThread;
    d->thread->setObjectName(QStringLiteral("vserver"));
    d->core = new ServerCore(options);
    // The core is built on the caller's thread and moved before its thread starts, so its timers
    // and sockets belong to the server thread.
    d->core->moveToThread(d->thread);
    d->thread->start();
    bool ok = false;
    ServerCore* core = d->core;
    QString error;
    // The values are copied while the caller is still blocked, so the getters below can read them
    // later without crossing threads.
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
        // A failed start leaves no core, so isRunning() is false. The error is stored after
        // stop(), which never clears it.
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
    return onServer(d->core, 0, [&](ServerCore* c) { return c->push(channel, payload, userId); });
}

int VServer::sessionCount() const
{
    return onServer(d->core, 0, [](ServerCore* c) { return c->sessionCount(); });
}

int VServer::connectionCount() const
{
    return onServer(d->core, 0, [](ServerCore* c) { return c->connectionCount(); });
}

int VServer::simulateTick()
{
    return onServer(d->core, 0, [](ServerCore* c) { return c->simulator()->tick(); });
}

bool VServer::upsertSecurity(const QVariantMap& fields, QString* error)
{
    return adminChange(d->core, error, [&](ServerAdmin* a) { return a->upsertSecurity(fields, error); });
}

bool VServer::deleteSecurity(const QString& market, const QString& code, QString* error)
{
    return adminChange(d->core, error,
                       [&](ServerAdmin* a) { return a->deleteSecurity(market, code, error); });
}

bool VServer::upsertAccount(const QVariantMap& fields, QString* error)
{
    return adminChange(d->core, error, [&](ServerAdmin* a) { return a->upsertAccount(fields, error); });
}

bool VServer::deleteAccount(int acctid, QString* error)
{
    return adminChange(d->core, error, [&](ServerAdmin* a) { return a->deleteAccount(acctid, error); });
}

QString VServer::adminCommand(const QString& line)
{
    // With no server, the reply reads "error: the server is not running".
    return onServer(d->core, QString(QStringLiteral("error: ") + notRunning()),
                    [&](ServerCore* c) { return c->admin()->command(line); });
}
