#include "vserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// vclient --headless as a script runs it, against a back-end in this process: the run it reports,
// the duties a host owes the framework, and the money it prints.
class tst_Headless : public QObject
{
    Q_OBJECT
private slots:
    void loggedInRun();
};

namespace {

QString demoPassword()
{
    return QStringLiteral("Demo#2026pass");
}

// Decimals of a number as the summary line prints it.
int printedDecimals(double value)
{
    const QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    const int dot = text.indexOf('.');
    return dot < 0 || text.contains('e') ? 0 : text.size() - dot - 1;
}

} // namespace

void tst_Headless::loggedInRun()
{
    QTemporaryDir serverDir;
    QTemporaryDir home;
    VServerOptions options;
    options.dataDir = serverDir.path();
    options.initDemo = true;
    options.securities = 300;
    options.demoPassword = demoPassword();
    VServer server;
    QVERIFY2(server.start(options), qPrintable(server.errorString()));

    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VFRAME_HOME"), home.path());
    env.insert(QStringLiteral("VCLIENT_PASSWORD"), demoPassword());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QSignalSpy finished(&client, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vclient"),
                 {QStringLiteral("--headless"), QStringLiteral("--server"),
                  QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("--user"),
                  QStringLiteral("1001"), QStringLiteral("--run-seconds"), QStringLiteral("1")});
    QVERIFY(client.waitForStarted());
    QVERIFY(finished.wait(120000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);

    QJsonObject login;
    QJsonObject summary;
    for (const QByteArray& line : client.readAllStandardOutput().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("event")) == QLatin1String("login"))
            login = event;
        else if (event.value(QStringLiteral("event")) == QLatin1String("summary"))
            summary = event;
    }
    QCOMPARE(login.value(QStringLiteral("code")).toInt(-1), 0);
    QVERIFY(!summary.isEmpty());
    // While it ran: the run status the framework checks, and the heartbeat.
    QCOMPARE(summary.value(QStringLiteral("running")).toBool(), true);
    QCOMPARE(summary.value(QStringLiteral("heartbeat")).toBool(), true);
    // The skin it showed: the first delivered one, as nothing else was chosen.
    QCOMPARE(summary.value(QStringLiteral("style")).toString(), QStringLiteral("default"));
    // It logged out on the way out: the server holds no session of it any more.
    QCOMPARE(server.sessionCount(), 0);

    // Money of the stock accounts (two decimals), sums included, printed as shown.
    int checked = 0;
    for (const QJsonValue& cache : summary.value(QStringLiteral("caches")).toArray()) {
        if (cache.toObject().value(QStringLiteral("name")) != QLatin1String("@stkasset"))
            continue;
        for (const QJsonValue& account : cache.toObject().value(QStringLiteral("accounts")).toArray()) {
            const QJsonObject figures = account.toObject();
            for (auto it = figures.begin(); it != figures.end(); ++it) {
                if (it.key() == QLatin1String("acctid"))
                    continue;
                QVERIFY2(printedDecimals(it.value().toDouble()) <= 2,
                         qPrintable(
                             QStringLiteral("%1 = %2").arg(it.key()).arg(it.value().toDouble(), 0, 'g', 17)));
                ++checked;
            }
        }
    }
    QVERIFY(checked > 0);
    server.stop();
}

QTEST_MAIN(tst_Headless)
#include "tst_headless.moc"
