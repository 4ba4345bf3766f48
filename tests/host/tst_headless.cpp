#include "vserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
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
    void unknownCacheToDump();

private:
    // Runs vclient --headless against the server with these further arguments; the lines it
    // printed, and its exit code in *code.
    static QList<QJsonObject> runClient(quint16 port, const QStringList& arguments, int* code);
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

QList<QJsonObject> tst_Headless::runClient(quint16 port, const QStringList& arguments, int* code)
{
    QTemporaryDir home;
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VFRAME_HOME"), home.path());
    env.insert(QStringLiteral("VCLIENT_PASSWORD"), demoPassword());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vclient"),
                 QStringList{QStringLiteral("--headless"), QStringLiteral("--server"),
                             QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--user"),
                             QStringLiteral("1001")} +
                     arguments);
    *code = -1;
    QList<QJsonObject> lines;
    if (!client.waitForStarted() || !client.waitForFinished(120000) ||
        client.exitStatus() != QProcess::NormalExit)
        return lines;
    *code = client.exitCode();
    for (const QByteArray& line : client.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

void tst_Headless::unknownCacheToDump()
{
    QTemporaryDir serverDir;
    VServerOptions options;
    options.dataDir = serverDir.path();
    options.initDemo = true;
    options.securities = 50;
    options.demoPassword = demoPassword();
    VServer server;
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    int code = 0;
    const QList<QJsonObject> lines =
        runClient(server.port(), {QStringLiteral("--dump"), QStringLiteral("@acct,@nosuch")}, &code);
    QCOMPARE(code, 2);
    QStringList errors;
    int accounts = 0;
    for (const QJsonObject& line : lines) {
        if (line.value(QStringLiteral("event")) == QLatin1String("error"))
            errors << line.value(QStringLiteral("msg")).toString();
        else if (line.value(QStringLiteral("event")) == QLatin1String("row"))
            accounts += line.value(QStringLiteral("cache")) == QLatin1String("@acct") ? 1 : 0;
    }
    QCOMPARE(errors, QStringList{QStringLiteral("no cache '@nosuch' to dump")});
    // The caches it has are printed all the same.
    QVERIFY(accounts > 0);
    server.stop();
}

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
                  QStringLiteral("1001"), QStringLiteral("--run-seconds"), QStringLiteral("1"),
                  QStringLiteral("--dump"), QStringLiteral("@stkhold,@stkasset")});
    QVERIFY(client.waitForStarted());
    QVERIFY(finished.wait(120000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);

    QJsonObject login;
    QJsonObject summary;
    QHash<QString, QList<QJsonObject>> dumped;
    for (const QByteArray& line : client.readAllStandardOutput().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("event")) == QLatin1String("login"))
            login = event;
        else if (event.value(QStringLiteral("event")) == QLatin1String("summary"))
            summary = event;
        else if (event.value(QStringLiteral("event")) == QLatin1String("row"))
            dumped[event.value(QStringLiteral("cache")).toString()] << event;
    }
    QCOMPARE(login.value(QStringLiteral("code")).toInt(-1), 0);
    QVERIFY(!summary.isEmpty());
    // While it ran: the run status the framework checks, and the heartbeat.
    QCOMPARE(summary.value(QStringLiteral("running")).toBool(), true);
    QCOMPARE(summary.value(QStringLiteral("heartbeat")).toBool(), true);
    // The components the user could open: the trade module's, as the delivered configuration lists them.
    const QJsonArray components = summary.value(QStringLiteral("components")).toArray();
    QVERIFY(components.contains(QStringLiteral("trade.hold")));
    QVERIFY(components.contains(QStringLiteral("trade.entry")));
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

    // --dump: every row of the caches asked for, the fields named as the cache names them, the
    // values as the tables show them.
    QVERIFY(!dumped.value(QStringLiteral("@stkhold")).isEmpty());
    QVERIFY(!dumped.value(QStringLiteral("@stkasset")).isEmpty());
    for (const QJsonValue& cache : summary.value(QStringLiteral("caches")).toArray()) {
        const QString name = cache.toObject().value(QStringLiteral("name")).toString();
        if (dumped.contains(name))
            QCOMPARE(dumped.value(name).size(), cache.toObject().value(QStringLiteral("rows")).toInt());
    }
    const QRegularExpression money(QStringLiteral("^-?\\d+\\.\\d{2}$"));
    const QRegularExpression percent(QStringLiteral("^-?\\d+\\.\\d{2}%$"));
    for (const QJsonObject& row : dumped.value(QStringLiteral("@stkhold"))) {
        QVERIFY(!row.value(QStringLiteral("stkcode")).toString().isEmpty());
        for (const char* field : {"floatprofit", "marketvalue"})
            QVERIFY2(money.match(row.value(QLatin1String(field)).toString()).hasMatch(),
                     qPrintable(QStringLiteral("%1 = %2").arg(QLatin1String(field),
                                                              row.value(QLatin1String(field)).toString())));
        const QString ratio = row.value(QStringLiteral("floatprofitrate")).toString();
        QVERIFY2(percent.match(ratio).hasMatch(), qPrintable(ratio));
    }
    for (const QJsonObject& row : dumped.value(QStringLiteral("@stkasset")))
        QVERIFY2(money.match(row.value(QStringLiteral("totalasset")).toString()).hasMatch(),
                 qPrintable(row.value(QStringLiteral("totalasset")).toString()));
    server.stop();
}

QTEST_MAIN(tst_Headless)
#include "tst_headless.moc"
