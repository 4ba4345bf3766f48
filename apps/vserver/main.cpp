// vserver --data DIR [--listen HOST:PORT] [--init-demo] [--securities N] [--positions N]
//         [--tls-cert F --tls-key F | --allow-plain] [--simulate [--tick-ms N] [--seed N]] [--admin]
// --admin reads admin commands (see core/serveradmin.h) from standard input, one a line, and
// answers each on standard output; without --listen it opens no port (the store alone).
#include "log/voutput.h"
#include "vserver.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Signal self-pipe: handlers write to end 1 and a QSocketNotifier watches end 0. Both stay -1
// unless socketpair succeeds, and the handlers are installed only in that case.
int g_signalPipe[2] = {-1, -1};

// Runs as a signal handler, so it only calls write(), which is async-signal-safe; the one byte
// just wakes the notifier on the read end. The write result is ignored because the handler has
// nowhere to report a failure.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// Every command-line error goes through here: one line on standard error and exit status 2, which
// main returns at once.
int usage(const QString& text)
{
    std::fprintf(stderr, "vserver: %s\n", qPrintable(text));
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    // Must exist before the parser runs, because parsing reads app.arguments().
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vserver"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VSERVER_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Trading back-end of vframe. One vserver per data folder.\n\n"
        "Environment:\n"
        "  VSERVER_DEMO_PASSWORD  password of the demo users that --init-demo creates (else one is\n"
        "                         generated, printed once and kept in DIR/demo-password)\n"
        "  VFRAME_LOG_LEVEL       lowest level written to DIR/log (0 to 4, default 0)\n"
        "  VFRAME_LOG_STDERR      1: the log also on standard error\n"
        "Logins, lock-outs and refusals are also written to DIR/log/security.log."));
    const QCommandLineOption helpOpt = parser.addHelpOption();
    const QCommandLineOption versionOpt = parser.addVersionOption();
    const QCommandLineOption dataOpt(QStringLiteral("data"), QStringLiteral("Folder of the store."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption listenOpt(
        QStringLiteral("listen"),
        QStringLiteral("Address to listen on (default 127.0.0.1:9400; with --admin: none unless given)."),
        QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:9400"));
    const QCommandLineOption demoOpt(QStringLiteral("init-demo"),
                                     QStringLiteral("Create the demo data when the folder holds no store."));
    const QCommandLineOption securitiesOpt(QStringLiteral("securities"),
                                           QStringLiteral("Number of demo securities (default 50000)."),
                                           QStringLiteral("N"), QStringLiteral("50000"));
    const QCommandLineOption positionsOpt(
        QStringLiteral("positions"),
        QStringLiteral("Holdings of the demo user's stock account, for load runs (default: a dozen)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption certOpt(QStringLiteral("tls-cert"), QStringLiteral("Server certificate (PEM)."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption keyOpt(QStringLiteral("tls-key"), QStringLiteral("Server private key (PEM)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption plainOpt(
        QStringLiteral("allow-plain"),
        QStringLiteral("Listen without TLS on an address other than loopback (refused otherwise): sessions"
                       " then cross the network unencrypted."));
    const QCommandLineOption simulateOpt(QStringLiteral("simulate"),
                                         QStringLiteral("Move quotes and place and match demo orders."));
    const QCommandLineOption tickOpt(QStringLiteral("tick-ms"),
                                     QStringLiteral("Milliseconds between simulation steps (default 1000)."),
                                     QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption quotesOpt(
        QStringLiteral("quotes-per-tick"),
        QStringLiteral("Securities a simulation step moves besides the held ones and those with open orders"
                       " (default 300)."),
        QStringLiteral("N"), QStringLiteral("300"));
    const QCommandLineOption seedOpt(
        QStringLiteral("seed"),
        QStringLiteral("Seed of the simulation, for a repeatable run (default random)."), QStringLiteral("N"),
        QStringLiteral("0"));
    const QCommandLineOption adminOpt(
        QStringLiteral("admin"),
        QStringLiteral(
            "Read admin commands from standard input (try \"help\"); listens only with --listen."));
    const QCommandLineOption maxConnOpt(QStringLiteral("max-connections"),
                                        QStringLiteral("Connections served at once (default 1000)."),
                                        QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption perSourceOpt(
        QStringLiteral("max-connections-per-source"),
        QStringLiteral("Connections of one address that have not logged in (default 250, 0: no bound)."),
        QStringLiteral("N"), QStringLiteral("250"));
    const QCommandLineOption preLoginOpt(
        QStringLiteral("login-within"),
        QStringLiteral("Seconds a connection has to log in before it is closed (default 30)."),
        QStringLiteral("S"), QStringLiteral("30"));
    const QCommandLineOption lockOpt(
        QStringLiteral("lockout-minutes"),
        QStringLiteral(
            "How long wrong passwords lock the address they came from out of a user (default 30)."),
        QStringLiteral("M"), QStringLiteral("30"));
    parser.addOptions({maxConnOpt, perSourceOpt, lockOpt, positionsOpt, plainOpt, quotesOpt, preLoginOpt});
    parser.addOptions({dataOpt, listenOpt, demoOpt, securitiesOpt, certOpt, keyOpt, simulateOpt, tickOpt,
                       seedOpt, adminOpt});
    // Unknown or incomplete options are usage errors (2), like every other bad command line.
    if (!parser.parse(app.arguments()))
        return usage(parser.errorText());
    // parse() is used instead of process(), so help and version are not acted on automatically and
    // are handled here with status 0.
    if (parser.isSet(helpOpt)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(versionOpt)) {
        std::printf("vserver %s\n", VSERVER_VERSION);
        return 0;
    }

    if (!parser.isSet(dataOpt))
        return usage(QStringLiteral("--data DIR is required"));
    const QString listen = parser.value(listenOpt);
    // The last colon separates the port, so an IPv6 host keeps its own colons: "[::1]:9400" gives
    // colon 5 and port "9400". A colon at index 0 (":9400") or no colon at all (-1) means there is
    // no host and is refused.
    const int colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    // A missing port, as in "host:", fails toUInt and leaves portOk false, so the check below
    // refuses it.
    const uint port = colon > 0 ? listen.mid(colon + 1).toUInt(&portOk) : 0;
    if (colon <= 0 || !portOk || port > 65535)
        return usage(QStringLiteral("--listen expects HOST:PORT, got \"%1\"").arg(listen));
    bool countOk = false;
    const int securities = parser.value(securitiesOpt).toInt(&countOk);
    if (!countOk || securities < 0)
        return usage(QStringLiteral("--securities expects a number"));

    const int positions = parser.value(positionsOpt).toInt(&countOk);
    if (!countOk || positions < 0)
        return usage(QStringLiteral("--positions expects a number"));

    bool tickOk = false;
    const int tickMs = parser.value(tickOpt).toInt(&tickOk);
    // Ticks shorter than 50 ms are refused outright rather than clamped.
    if (!tickOk || tickMs < 50)
        return usage(QStringLiteral("--tick-ms expects a number of at least 50"));
    bool quotesOk = false;
    const int quotesPerTick = parser.value(quotesOpt).toInt(&quotesOk);
    if (!quotesOk || quotesPerTick < 0)
        return usage(QStringLiteral("--quotes-per-tick expects a number"));
    bool seedOk = false;
    const quint32 seed = parser.value(seedOpt).toUInt(&seedOk);
    if (!seedOk)
        return usage(QStringLiteral("--seed expects a number"));

    // Collects every checked value into one options struct, which start() receives as a whole.
    VServerOptions options;
    options.simulate = parser.isSet(simulateOpt);
    options.simulateIntervalMs = tickMs;
    options.simulateSeed = seed;
    options.simulateQuotes = quotesPerTick;
    options.dataDir = QDir(parser.value(dataOpt)).absolutePath();
    options.host = listen.left(colon);
    // Brackets around an IPv6 host are stripped, so "[::1]" becomes "::1" before it reaches the
    // server.
    if (options.host.startsWith(QLatin1Char('[')) && options.host.endsWith(QLatin1Char(']')))
        options.host = options.host.mid(1, options.host.size() - 2);
    // The narrowing cannot wrap, because port ≤ 65535 was checked above.
    options.port = quint16(port);
    options.initDemo = parser.isSet(demoOpt);
    options.securities = securities;
    options.positions = positions;
    options.tlsCertFile = parser.value(certOpt);
    options.tlsKeyFile = parser.value(keyOpt);
    options.allowPlain = parser.isSet(plainOpt);
    bool limitsOk = false;
    options.maxConnections = parser.value(maxConnOpt).toInt(&limitsOk);
    if (!limitsOk || options.maxConnections < 1)
        return usage(QStringLiteral("--max-connections must be a positive number"));
    // Zero is accepted here; the help text defines it as no bound per address.
    options.maxConnectionsPerSource = parser.value(perSourceOpt).toInt(&limitsOk);
    if (!limitsOk || options.maxConnectionsPerSource < 0)
        return usage(QStringLiteral("--max-connections-per-source must be a number"));
    options.preLoginIdleSecs = parser.value(preLoginOpt).toInt(&limitsOk);
    if (!limitsOk || options.preLoginIdleSecs < 1)
        return usage(QStringLiteral("--login-within must be a positive number of seconds"));
    // Zero minutes is accepted, unlike the connection and login limits, which must be at least 1.
    options.lockoutMinutes = parser.value(lockOpt).toInt(&limitsOk);
    if (!limitsOk || options.lockoutMinutes < 0)
        return usage(QStringLiteral("--lockout-minutes must be a number of minutes"));

    // Set before the server starts so that anything logged during start() already goes to DIR/log.
    vlog::setLogDir(QDir(options.dataDir).filePath(QStringLiteral("log")));

    // An admin session opens no port unless told where.
    options.listen = !parser.isSet(adminOpt) || parser.isSet(listenOpt);

    VServer server;
    // The result is kept for later; a demo password can exist even when start() failed.
    const bool started = server.start(options);
    // Shown even when the start failed after the demo store was made (a port in use): the
    // password is generated once.
    if (!server.generatedDemoPassword().isEmpty()) {
        std::printf("demo password: %s (also in %s)\n", qPrintable(server.generatedDemoPassword()),
                    qPrintable(QDir(options.dataDir).filePath(QStringLiteral("demo-password"))));
        std::fflush(stdout);
    }
    // Runtime failures exit with 1, which keeps them apart from usage errors (2).
    if (!started) {
        std::fprintf(stderr, "vserver: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // Prints server.port() rather than the requested port, so the line shows what the server
    // reports after starting.
    if (options.listen)
        std::printf("vserver listening on %s:%u%s\n", qPrintable(options.host), unsigned(server.port()),
                    options.tlsCertFile.isEmpty() ? "" : " (TLS)");
    else
        std::printf("vserver administering %s (not listening)\n", qPrintable(options.dataDir));
    std::fflush(stdout);

    // SIGINT/SIGTERM end the event loop through a pipe, so the store closes cleanly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
        // The notifier is parented to app, so app deletes it. A readable signal pipe quits the
        // event loop, and main then runs server.stop() before returning.
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        // Installed only after the pipe exists. If socketpair fails, SIGINT and SIGTERM keep their
        // default action and end the process without stop().
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    // Admin lines from standard input; answered on standard output.
    QByteArray pending;
    // pending holds bytes of an unfinished line between notifier activations. Like server, it
    // lives in main's scope, which outlasts the event loop, so the lambda can capture both by
    // reference.
    if (parser.isSet(adminOpt)) {
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(input, &QSocketNotifier::activated, &app, [&server, &pending, input]() {
            char buffer[4096];
            // One read may return part of a line, several lines, or both, so bytes are collected
            // in pending and split on '\n'.
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // On end of file or a read error, the notifier is disabled so it stops firing on a
            // descriptor that stays readable. The server keeps running until a signal arrives.
            if (n <= 0) {
                input->setEnabled(false);
                return;
            }
            pending.append(buffer, int(n));
            // This bounds the buffer at 64 KiB. Lines already complete were handled on earlier
            // reads, so what is dropped is the unfinished line plus the newest chunk, including
            // any complete lines inside that chunk.
            if (pending.size() > 65536) {
                std::printf("error: line too long\n");
                pending.clear();
            }
            int eol;
            // Each complete line is removed from the front of pending in turn. trimmed() also
            // strips a trailing '\r', so CRLF input works, and blank lines get no answer.
            while ((eol = pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(pending.left(eol)).trimmed();
                pending.remove(0, eol + 1);
                if (line.isEmpty())
                    continue;
                // Every answer ends with a newline and is flushed, so a program reading through a
                // pipe sees it straight away.
                std::printf("%s\n", server.adminCommand(line).toUtf8().constData());
                std::fflush(stdout);
            }
        });
    }
    // exec() returns after quit() from the signal pipe. The server is then stopped explicitly
    // before main returns the loop's exit code.
    const int rc = app.exec();
    server.stop();
    return rc;
}
