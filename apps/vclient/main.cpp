#include "app/vframework.h"
#include "clienthost.h"
#include "components/vcontext.h"
#include "headless.h"
#include "loginform.h"
#include "mainwindow.h"
#include "screenshottour.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

namespace {

int runGui(const HostOptions& options)
{
    VContext* context = LoadFrameWork();
    if (!context) {
        UnloadFrameWork();
        return 3;
    }
    QString error;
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

} // namespace

int main(int argc, char* argv[])
{
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--headless") == 0)
            headless = true;
    }
    // Headless runs never need a display.
    if (headless && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    // Nobody is there to answer a box: the framework logs it and takes its default button.
    if (headless)
        app.setProperty("vframeNonInteractive", true);
    QApplication::setApplicationName(QStringLiteral("vclient"));
    QApplication::setOrganizationName(QStringLiteral("vframe"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Trading client host"));
    parser.addHelpOption();
    const QCommandLineOption headlessOpt(QStringLiteral("headless"), QStringLiteral("Run without windows."));
    const QCommandLineOption serverOpt(QStringLiteral("server"), QStringLiteral("Custom server HOST:PORT."),
                                       QStringLiteral("address"));
    const QCommandLineOption userOpt(QStringLiteral("user"), QStringLiteral("User code to log in with."),
                                     QStringLiteral("code"));
    const QCommandLineOption passwordFileOpt(QStringLiteral("password-file"),
                                             QStringLiteral("File whose first line is the password."),
                                             QStringLiteral("file"));
    const QCommandLineOption runSecondsOpt(QStringLiteral("run-seconds"),
                                           QStringLiteral("Seconds to run after login (headless)."),
                                           QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption screenshotOpt(
        QStringLiteral("screenshot"),
        QStringLiteral("Log in, run --run-seconds, save the main window to a PNG and exit."),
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
    parser.addOptions(
        {headlessOpt, serverOpt, userOpt, passwordFileOpt, runSecondsOpt, screenshotOpt, shotsOpt, dumpOpt});
    parser.process(app);

    HostOptions options;
    options.headless = parser.isSet(headlessOpt);
    options.server = parser.value(serverOpt);
    options.user = parser.value(userOpt);
    options.passwordFile = parser.value(passwordFileOpt);
    options.runSeconds = qMax(0, parser.value(runSecondsOpt).toInt());
    options.screenshot = parser.value(screenshotOpt);
    options.shots = parser.value(shotsOpt);
    for (const QString& name : parser.value(dumpOpt).split(QLatin1Char(','), Qt::SkipEmptyParts))
        options.dump << name.trimmed();

    return options.headless ? runHeadless(options) : runGui(options);
}
