/*
 * Runs the client's whole lifecycle without windows and reports it on stdout as one compact JSON
 * object per line, each tagged by an "event" key, with fatal reasons also on stderr. runHeadless
 * reads the password, loads the framework, checks its configuration and applies any custom server.
 * It then logs in through a LoginForm whose signals are echoed as progress and login lines. After
 * a successful login it runs for the requested time, dumps the requested caches and prints a
 * summary. ReconnectReporter follows the session's reconnects so the exit status can tell a lost
 * session apart. Every exit after the framework was loaded unloads it.
 */
#include "headless.h"

#include "app/vframework.h"
#include "app/vhost.h"
#include "cachewatcher.h"
#include "components/vcontext.h"
#include "framework/vconfig.h"
#include "loginform.h"
#include "session/vbusiness.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <cstdio>

void printJson(const QJsonObject& object)
{
    // Compact output holds no newline, so the one written next ends the line.
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed at once so a script reading a pipe gets each line when it happens, not when a buffer
    // fills.
    std::fflush(stdout);
}

ReconnectReporter::ReconnectReporter(VBusiness* session, QObject* parent) : QObject(parent)
{
    // Without a session nothing is ever reported and lost() stays false.
    if (session)
        connect(session, &VBusiness::onReconnected, this, &ReconnectReporter::doReconnected);
}

void ReconnectReporter::doReconnected(int code, const QString& message)
{
    // Only the latest attempt counts: a failure (say code -1) followed by a success (0) leaves the
    // session regained.
    m_lastCode = code;
    printJson({{QStringLiteral("event"), QStringLiteral("reconnect")},
               {QStringLiteral("code"), code},
               {QStringLiteral("msg"), message}});
}

bool validServer(const QString& server)
{
    const int colon = server.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int port = colon > 0 ? server.mid(colon + 1).toInt(&ok) : 0;
    return ok && port > 0 && port <= 65535;
}

QString configError(VContext* context)
{
    return context && context->config() ? context->config()->errorString() : QString();
}

bool writeCustomServer(VContext* context, const QString& server, QString* error)
{
    const int colon = server.lastIndexOf(QLatin1Char(':'));
    const int port = colon > 0 ? server.mid(colon + 1).toInt() : 0;
    if (!validServer(server)) {
        *error = QStringLiteral("invalid --server '%1', expected HOST:PORT").arg(server);
        return false;
    }
    // Validation has passed, so colon is positive and the port lies in 1..65535, which quint16
    // holds without change.
    if (!context->setCustomServer(server.left(colon), quint16(port))) {
        *error = QStringLiteral("cannot write the server settings (see the log)");
        return false;
    }
    return true;
}

QString readPassword(const HostOptions& options, QString* error)
{
    // A password file takes precedence over the environment variable. Only its first line is used,
    // trimmed at both ends, so a trailing newline is dropped.
    if (!options.passwordFile.isEmpty()) {
        QFile file(options.passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the password file %1: %2")
                         .arg(options.passwordFile, file.errorString());
            // On failure the caller learns of it from error, not from the empty result, since an
            // empty password is also what an unset variable gives.
            return QString();
        }
        return QString::fromUtf8(file.readLine()).trimmed();
    }
    return qEnvironmentVariable("VCLIENT_PASSWORD");
}

namespace {

// A reason the run cannot go on: for the script reading the lines and for the person at the terminal.
void reportError(const QString& text)
{
    std::fprintf(stderr, "vclient: %s\n", qPrintable(text));
    printJson({{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("msg"), text}});
}

} // namespace

int runHeadless(const HostOptions& options)
{
    QString error;
    QString password;
    // The password is read before the framework loads, so an unreadable file exits with 2 without
    // touching it.
    if (!options.user.isEmpty()) {
        password = readPassword(options, &error);
        if (!error.isEmpty()) {
            reportError(error);
            return 2;
        }
    }

    VContext* context = LoadFrameWork();
    VHost* host = VHost::of(context);
    printJson({{QStringLiteral("event"), QStringLiteral("load")}, {QStringLiteral("ok"), host != nullptr}});
    if (!host) {
        UnloadFrameWork();
        return 3;
    }
    // Unreadable configuration files: nothing the run would show could be trusted.
    error = configError(context);
    if (!error.isEmpty()) {
        reportError(error);
        UnloadFrameWork();
        printJson({{QStringLiteral("event"), QStringLiteral("exit")}, {QStringLiteral("code"), 3}});
        return 3;
    }
    // The custom server is written before the login form exists, so the connection pool builds its
    // connections against it.
    if (!options.server.isEmpty() && !writeCustomServer(context, options.server, &error)) {
        reportError(error);
        UnloadFrameWork();
        return 2;
    }

    LoginForm form;
    QObject::connect(&form, &LoginForm::progressShown, [](int progress, const QString& text) {
        printJson({{QStringLiteral("event"), QStringLiteral("progress")},
                   {QStringLiteral("value"), progress},
                   {QStringLiteral("text"), text}});
    });
    QObject::connect(&form, &LoginForm::loginFinished, [](int code, const QString& message) {
        printJson({{QStringLiteral("event"), QStringLiteral("login")},
                   {QStringLiteral("code"), code},
                   {QStringLiteral("msg"), message}});
    });
    // Only the login form is handed over; this run has no main window.
    InitFrameWork(nullptr, &form);

    int status = 0;
    // With no user code there is no login, and the run goes on as if one had succeeded.
    bool loggedIn = options.user.isEmpty();
    if (!options.user.isEmpty()) {
        QEventLoop loop;
        // Connected before startLogin so an answer arriving during the call still quits the loop.
        QObject::connect(&form, &LoginForm::loginFinished, &loop, &QEventLoop::quit);
        form.startLogin(options.user, password);
        // If the answer already came inside startLogin, completed() is true; quitting a loop
        // before exec() does not stop a later exec(), so waiting then would never end.
        if (!form.completed())
            loop.exec();
        // Any nonzero code, from the server or the client's own negative ones, ends the run with
        // status 1.
        loggedIn = form.lastCode() == 0;
    }

    if (loggedIn) {
        // Both are set up before RunFrameWork, so their connections exist from the run's first
        // moment.
        CacheWatcher watcher(host->caches());
        ReconnectReporter reconnects(context->business());
        // beginRun (heartbeat and run status) only follows a run the framework reported as
        // started.
        if (RunFrameWork())
            host->beginRun();
        if (options.runSeconds > 0) {
            QEventLoop loop;
            // For example, --run-seconds 5 gives a 5000 ms timer; events keep being processed
            // inside the nested loop until it fires. Zero skips the wait.
            QTimer::singleShot(options.runSeconds * 1000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        watcher.flush();
        if (!options.dump.isEmpty()) {
            // The rows as the tables show them, once the caches asked for are loaded.
            const QStringList missing = watcher.waitLoaded(options.dump, 30000);
            for (const QString& name : options.dump) {
                if (missing.contains(name)) {
                    printJson({{QStringLiteral("event"), QStringLiteral("error")},
                               {QStringLiteral("msg"), QStringLiteral("no cache '%1' to dump").arg(name)}});
                    // A missing cache is reported and marks the exit status 2, but the remaining
                    // caches are still dumped.
                    status = 2;
                    continue;
                }
                // The loop variable is a copy, so the added "event" and "cache" keys replace any
                // same-named fields in that row only.
                for (QJsonObject row : watcher.rows(name)) {
                    row.insert(QStringLiteral("event"), QStringLiteral("row"));
                    row.insert(QStringLiteral("cache"), name);
                    printJson(row);
                }
            }
        }
        QJsonObject summary = watcher.summary();
        summary.insert(QStringLiteral("components"), QJsonArray::fromStringList(host->componentIds()));
        summary.insert(QStringLiteral("running"), context->appRunOk());
        summary.insert(QStringLiteral("heartbeat"), host->isHeartRunning());
        summary.insert(QStringLiteral("style"), host->activeStyleName());
        printJson(summary);
        // A run that ended without the server's session showed data that was no longer current.
        if (reconnects.lost())
            status = 4;
        // Runs after the summary so the heartbeat and run state it reports are those of the live
        // run. A lost session's status 4 replaces an earlier 2 from the dump.
        host->endRun();
    } else {
        status = 1;
    }

    // Stopping comes before unloading, and the exit line comes last, carrying the same status the
    // process returns.
    StopFrameWork();
    UnloadFrameWork();
    printJson({{QStringLiteral("event"), QStringLiteral("exit")}, {QStringLiteral("code"), status}});
    return status;
}
