#include "app/vframework.h"
#include "clienthost.h"
#include "components/vcontext.h"
#include "headless.h"
#include "loginform.h"
#include "mainwindow.h"
#include "screenshottour.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int runGui(const HostOptions& options)
{
    VContext* context = LoadFrameWork();
    if (!context) {
        UnloadFrameWork();
        return 3;
    }
    // The framework told the user which configuration file it could not read; the client cannot
    // run on it.
    QString error = configError(context);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "vclient: %s\n", qPrintable(error));
        UnloadFrameWork();
        return 3;
    }
    if (!options.server.isEmpty() && !writeCustomServer(context, options.server, &error)) {
        qCritical("%s", qPrintable(error));
        UnloadFrameWork();
        return 2;
    }
    int status = 0;
    {
        ClientHost host(context);
        LoginForm* login = host.loginForm();
        login->setServerText(options.server);
        if (!options.user.isEmpty()) {
            login->setUser(options.user);
            QString ignored;
            login->setPassword(readPassword(options, &ignored));
        }
        // The host decides when the program ends (a box closing over a hidden window must not).
        QApplication::setQuitOnLastWindowClosed(false);
        QObject::connect(&host, &ClientHost::quitRequested, qApp, &QCoreApplication::quit);
        // Scripted look at the window: a picture after the given seconds, then exit.
        if (!options.screenshot.isEmpty()) {
            // A refused login opens no workbench: the picture is not taken, and the program says so.
            QObject::connect(login, &LoginForm::loginFinished, qApp, [](int code, const QString& message) {
                if (code == 0)
                    return;
                std::fprintf(stderr, "vclient: login failed (%d): %s\n", code, qPrintable(message));
                QCoreApplication::exit(1);
            });
            QObject::connect(&host, &ClientHost::workbenchOpened, [&]() {
                QTimer::singleShot(qMax(1, options.runSeconds) * 1000, host.mainWindow(), [&]() {
                    host.mainWindow()->grab().save(options.screenshot);
                    QApplication::quit();
                });
            });
        }
        host.start();
        ScreenshotTour tour(&host, options.shots);
        if (!options.shots.isEmpty())
            tour.start();
        if (!options.screenshot.isEmpty() && !options.user.isEmpty())
            QTimer::singleShot(0, login, &LoginForm::doLoginClicked);
        status = QApplication::exec();
        host.shutdown();
    }
    UnloadFrameWork();
    return status;
}

// Options Qt's window system takes for itself (QGuiApplication removes them from the arguments):
// not ours to refuse. Those followed by a value first.
const char* const kQtOptionsWithValue[] = {"-platform",        "-platformpluginpath",
                                           "-platformtheme",   "-plugin",
                                           "-qwindowgeometry", "-qwindowicon",
                                           "-qwindowtitle",    "-display",
                                           "-geometry",        "-style",
                                           "-stylesheet",      "-session"};
const char* const kQtFlags[] = {"-reverse", "-nograb", "-dograb", "-widgetcount"};

QStringList withoutQtOptions(const QStringList& arguments)
{
    QStringList kept{arguments.value(0)};
    for (int i = 1; i < arguments.size(); ++i) {
        QByteArray argument = arguments.at(i).toLocal8Bit();
        if (argument.startsWith("--"))
            argument.remove(0, 1); // Qt takes its options with either
        bool withValue = false;
        for (const char* option : kQtOptionsWithValue)
            withValue = withValue || argument == option;
        bool flag = false;
        for (const char* name : kQtFlags)
            flag = flag || argument == name;
        if (withValue)
            ++i;
        else if (!flag)
            kept << arguments.at(i);
    }
    return kept;
}

// Reads the command line into options. Returns -1 to go on, else the exit status: 0 after --help or
// --version, 2 after a usage error (told on standard error, and as a JSON error line headless).
int parseOptions(const QStringList& arguments, HostOptions* options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Trading client host: the login window, then the workbench.\n\n"
        "Exit status: 0 done, 1 login failed, 2 bad command line, 3 the client could not start (no\n"
        "display for windows, or its configuration files unreadable: see the message), 4 the server's\n"
        "session was lost and not regained.\n\n"
        "Environment:\n"
        "  VFRAME_HOME       folder of the user's configuration files (default: the user's data folder)\n"
        "  VCLIENT_PASSWORD  password for --user when no --password-file is given"));
    const QCommandLineOption helpOpt({QStringLiteral("h"), QStringLiteral("help")},
                                     QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOpt(QStringLiteral("version"),
                                        QStringLiteral("Show the version and exit."));
    const QCommandLineOption headlessOpt(QStringLiteral("headless"),
                                         QStringLiteral("Run without windows; needs --user."));
    const QCommandLineOption serverOpt(QStringLiteral("server"), QStringLiteral("Custom server HOST:PORT."),
                                       QStringLiteral("address"));
    const QCommandLineOption userOpt(QStringLiteral("user"), QStringLiteral("User code to log in with."),
                                     QStringLiteral("code"));
    const QCommandLineOption passwordFileOpt(QStringLiteral("password-file"),
                                             QStringLiteral("File whose first line is the password."),
                                             QStringLiteral("file"));
    const QCommandLineOption runSecondsOpt(QStringLiteral("run-seconds"),
                                           QStringLiteral("Seconds to run after login (default 0)."),
                                           QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption screenshotOpt(
        QStringLiteral("screenshot"),
        QStringLiteral("Log in (needs --user), run --run-seconds, save the main window to a PNG and exit."),
        QStringLiteral("file"));
    const QCommandLineOption shotsOpt(
        QStringLiteral("shots"),
        QStringLiteral("Log in through the login window and save pictures of the client."),
        QStringLiteral("dir"));
    const QCommandLineOption dumpOpt(
        QStringLiteral("dump"),
        QStringLiteral("Headless: after the run print each row of these caches (comma-separated, "
                       "e.g. @stkhold,@order) as one JSON object per line."),
        QStringLiteral("caches"));
    parser.addOptions({helpOpt, versionOpt, headlessOpt, serverOpt, userOpt, passwordFileOpt, runSecondsOpt,
                       screenshotOpt, shotsOpt, dumpOpt});

    const bool headless = arguments.contains(QStringLiteral("--headless"));
    const auto usage = [headless](const QString& text) {
        std::fprintf(stderr, "vclient: %s\n", qPrintable(text));
        if (headless)
            printJson({{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("msg"), text}});
        return 2;
    };
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (parser.isSet(helpOpt)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(versionOpt)) {
        std::printf("vclient %s\n", VCLIENT_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    options->headless = parser.isSet(headlessOpt);
    options->server = parser.value(serverOpt);
    options->user = parser.value(userOpt);
    options->passwordFile = parser.value(passwordFileOpt);
    options->screenshot = parser.value(screenshotOpt);
    options->shots = parser.value(shotsOpt);
    for (const QString& name : parser.value(dumpOpt).split(QLatin1Char(','), Qt::SkipEmptyParts))
        options->dump << name.trimmed();

    bool ok = false;
    options->runSeconds = parser.value(runSecondsOpt).toInt(&ok);
    if (!ok || options->runSeconds < 0)
        return usage(QStringLiteral("--run-seconds expects a number of seconds, got \"%1\"")
                         .arg(parser.value(runSecondsOpt)));
    if (parser.isSet(serverOpt) && !validServer(options->server))
        return usage(QStringLiteral("--server expects HOST:PORT, got \"%1\"").arg(options->server));
    if (parser.isSet(userOpt) && options->user.trimmed().isEmpty())
        return usage(QStringLiteral("--user expects a user code"));
    for (const QCommandLineOption* named : {&passwordFileOpt, &screenshotOpt, &shotsOpt, &dumpOpt}) {
        if (parser.isSet(*named) && parser.value(*named).trimmed().isEmpty())
            return usage(QStringLiteral("--%1 expects a value").arg(named->names().first()));
    }
    if (options->headless) {
        if (options->user.isEmpty())
            return usage(QStringLiteral("--headless needs --user CODE (the password from --password-file "
                                        "or VCLIENT_PASSWORD)"));
        if (!options->screenshot.isEmpty() || !options->shots.isEmpty())
            return usage(QStringLiteral("--screenshot and --shots need windows: leave out --headless"));
    } else {
        if (!options->dump.isEmpty())
            return usage(QStringLiteral("--dump needs --headless"));
        if (!options->screenshot.isEmpty() && options->user.isEmpty())
            return usage(QStringLiteral("--screenshot needs --user CODE"));
    }
    return -1;
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// Outside a desktop session (a script, a service, a container) XDG_RUNTIME_DIR is not set: Qt then
// takes <temp>/runtime-<user> and says so on standard error at every start. A run without windows
// keeps nothing there; the same private folder is named beforehand, so the lines a script reads
// carry no noise. A folder that is not the user's own and private is left to Qt to complain about.
void nameRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    const uid_t uid = ::getuid();
    const struct passwd* pw = ::getpwuid(uid);
    const QByteArray dir = QFile::encodeName(QDir::tempPath()) + "/runtime-" +
                           (pw ? QByteArray(pw->pw_name) : QByteArray::number(uint(uid)));
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
        return;
    struct stat st;
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
        (st.st_mode & 077) != 0)
        return;
    qputenv("XDG_RUNTIME_DIR", dir);
}
#endif

} // namespace

int main(int argc, char* argv[])
{
    HostOptions options;
    {
        // Read before any window system is needed: help, the version and a bad command line are
        // answered without a display.
        QCoreApplication parsing(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("vclient"));
        const int status = parseOptions(withoutQtOptions(QCoreApplication::arguments()), &options);
        if (status >= 0)
            return status;
    }
    // Headless runs never need a display.
    if (options.headless && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Windows without a display to show them on: said plainly, rather than by the window system's abort.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "vclient: no display to open windows on (DISPLAY is not set); run it with "
                             "--headless, or QT_QPA_PLATFORM=offscreen for pictures\n");
        return 3;
    }
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        nameRuntimeFolder();
#endif

    QApplication app(argc, argv);
    // Nobody is there to answer a box: the framework logs it and takes its default button. A
    // scripted picture has nobody either.
    if (options.headless || !options.screenshot.isEmpty())
        app.setProperty("vframeNonInteractive", true);
    QApplication::setApplicationName(QStringLiteral("vclient"));
    QApplication::setOrganizationName(QStringLiteral("vframe"));

    return options.headless ? runHeadless(options) : runGui(options);
}
