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
    void initTestCase();
    void cleanupTestCase();
    void loggedInRun();
    void unknownCacheToDump();
    void commandLine_data();
    void commandLine();
    void unreadableConfiguration_data();
    void unreadableConfiguration();
    void homeNotWritable();
    void largestAnswer();

private:
    // A back-end for the runs that log in or are refused at login.
    VServer m_server;
    QTemporaryDir m_serverDir;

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

// A finished vclient: its exit code (-1 when it crashed or did not end) and what it printed, both
// channels together.
struct Run
{
    int code = -1;
    QString output;
};

// Runs vclient as a user at a terminal would, without a display unless one is asked for.
Run runVclient(const QStringList& arguments, const QString& home, const QString& password = demoPassword(),
               const QString& platform = QString())
{
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!platform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("VFRAME_HOME"), home);
    env.insert(QStringLiteral("VCLIENT_PASSWORD"), password);
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vclient"), arguments);
    Run run;
    if (!client.waitForStarted() || !client.waitForFinished(120000)) {
        client.kill();
        client.waitForFinished();
    } else if (client.exitStatus() == QProcess::NormalExit) {
        run.code = client.exitCode();
    }
    run.output = QString::fromUtf8(client.readAll());
    return run;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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

void tst_Headless::initTestCase()
{
    VServerOptions options;
    options.dataDir = m_serverDir.path();
    options.initDemo = true;
    options.securities = 50;
    options.demoPassword = demoPassword();
    QVERIFY2(m_server.start(options), qPrintable(m_server.errorString()));
}

void tst_Headless::cleanupTestCase()
{
    m_server.stop();
}

// Command lines as a newcomer types them, without a display: what each answers and its exit
// status (2 for a bad command line, 1 only for a refused login).
void tst_Headless::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    const QString server = QStringLiteral("127.0.0.1:%1").arg(m_server.port());
    const QString password = demoPassword();
    QTest::newRow("help") << QStringList{"--help"} << password << 0 << "--run-seconds <n>";
    QTest::newRow("version") << QStringList{"--version"} << password << 0 << "vclient 1.";
    QTest::newRow("Qt's own option taken")
        << QStringList{"-platform", "offscreen", "--version"} << password << 0 << "vclient 1.";
    QTest::newRow("windows without a display")
        << QStringList{"--user", "1001"} << password << 3 << "no display to open windows on";
    QTest::newRow("headless without a user")
        << QStringList{"--headless", "--server", server} << password << 2 << "--headless needs --user CODE";
    QTest::newRow("seconds not a number")
        << QStringList{"--headless", "--user", "1001", "--server", server, "--run-seconds", "abc"} << password
        << 2 << "--run-seconds expects a number of seconds, got \"abc\"";
    QTest::newRow("seconds negative") << QStringList{"--headless", "--user", "1001", "--run-seconds=-5"}
                                      << password << 2 << "--run-seconds expects a number";
    QTest::newRow("seconds missing") << QStringList{"--headless", "--user", "1001", "--run-seconds"}
                                     << password << 2 << "Missing value after '--run-seconds'";
    QTest::newRow("unknown option") << QStringList{"--headless", "--user", "1001", "--colour"} << password
                                    << 2 << "Unknown option 'colour'";
    QTest::newRow("server without a port")
        << QStringList{"--headless", "--user", "1001", "--server", "localhost"} << password << 2
        << "--server expects HOST:PORT, got \"localhost\"";
    QTest::newRow("port out of range")
        << QStringList{"--headless", "--user", "1001", "--server", "127.0.0.1:70000"} << password << 2
        << "--server expects HOST:PORT";
    QTest::newRow("stray argument") << QStringList{"--headless", "1001"} << password << 2
                                    << "unexpected argument \"1001\"";
    QTest::newRow("dump with windows")
        << QStringList{"--dump", "@stk"} << password << 2 << "--dump needs --headless";
    QTest::newRow("picture without a user")
        << QStringList{"--screenshot", "out.png"} << password << 2 << "--screenshot needs --user CODE";
    QTest::newRow("picture headless")
        << QStringList{"--headless", "--user", "1001", "--screenshot", "out.png"} << password << 2
        << "--screenshot and --shots need windows";
    QTest::newRow("wrong password") << QStringList{"--headless", "--user", "1001", "--server", server}
                                    << QStringLiteral("not-the-password") << 1 << "\"event\":\"login\"";
}

void tst_Headless::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, said);
    QTemporaryDir home;
    const Run run = runVclient(arguments, home.path(), password);
    QVERIFY2(run.output.contains(said), qPrintable(run.output));
    QCOMPARE(run.code, code);
}

// A configuration file that cannot be read stops the client with its name, and stays as it was.
void tst_Headless::unreadableConfiguration_data()
{
    QTest::addColumn<QString>("file");      // below VFRAME_HOME
    QTest::addColumn<QByteArray>("damage"); // written over the file's bytes from offset 0 or 16384
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("said");
    QTest::newRow("system database not a database")
        << "data/Systemdb.db" << QByteArray(4096, 'x') << 0 << "(file is not a database)";
    QTest::newRow("system database damaged")
        << "data/Systemdb.db" << QByteArray(16384, '\x5a') << 16384 << "(database disk image is malformed)";
    QTest::newRow("local database not a database")
        << "data/Localdb.db" << QByteArray(100, '\0') << 0 << "(file is not a database)";
}

void tst_Headless::unreadableConfiguration()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, damage);
    QFETCH(int, offset);
    QFETCH(QString, said);
    // The files of a home that has run once.
    QTemporaryDir home;
    const QString server = QStringLiteral("127.0.0.1:%1").arg(m_server.port());
    QCOMPARE(runVclient({"--headless", "--user", "1001", "--server", server}, home.path()).code, 0);
    const QString path = QDir(home.path()).filePath(file);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(offset));
        QCOMPARE(f.write(damage), qint64(damage.size()));
    }
    const QByteArray damaged = fileBytes(path);
    const QString message =
        QStringLiteral("无法读取配置文件 %1%2").arg(QFileInfo(path).absoluteFilePath(), said);

    // Headless: the reason as an error line, and no run.
    Run run = runVclient({"--headless", "--user", "1001", "--server", server}, home.path());
    QVERIFY2(run.output.contains(QStringLiteral("{\"event\":\"error\",\"msg\":\"%1\"}").arg(message)),
             qPrintable(run.output));
    QVERIFY2(!run.output.contains(QLatin1String("\"summary\"")), qPrintable(run.output));
    QCOMPARE(run.code, 3);
    // A scripted picture ends too, with the same words, instead of waiting for a workbench.
    run = runVclient({"--user", "1001", "--server", server, "--screenshot", home.filePath("out.png")},
                     home.path(), demoPassword(), QStringLiteral("offscreen"));
    QVERIFY2(run.output.contains(QStringLiteral("vclient: ") + message), qPrintable(run.output));
    QCOMPARE(run.code, 3);
    QVERIFY(!QFileInfo::exists(home.filePath("out.png")));
    // Nothing was written into the file, before or after the refusal.
    QVERIFY(fileBytes(path) == damaged);
}

// A VFRAME_HOME where no folder can be made (a file stands in its way; the tests may run as root,
// whom no folder mode stops): the folder is named, and the network is not blamed.
void tst_Headless::homeNotWritable()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("home")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString home = dir.filePath(QStringLiteral("home/vframe"));
    const Run run = runVclient({"--headless", "--user", "1001"}, home);
    QVERIFY2(run.output.contains(QStringLiteral("无法创建文件夹 %1/data").arg(home)), qPrintable(run.output));
    QVERIFY2(!run.output.contains(QStringLiteral("网络")), qPrintable(run.output));
    QCOMPARE(run.code, 3);
}

// The largest answer a user's client takes, the security master of 50,000 securities, fits the
// client's decode budget.
void tst_Headless::largestAnswer()
{
    QTemporaryDir serverDir;
    VServerOptions options;
    options.dataDir = serverDir.path();
    options.initDemo = true;
    options.securities = 50000;
    options.demoPassword = demoPassword();
    VServer server;
    QVERIFY2(server.start(options), qPrintable(server.errorString()));
    int code = -1;
    const QList<QJsonObject> lines =
        runClient(server.port(), {QStringLiteral("--dump"), QStringLiteral("@stk")}, &code);
    QCOMPARE(code, 0);
    int securities = 0;
    for (const QJsonObject& line : lines)
        securities += line.value(QStringLiteral("event")) == QLatin1String("row") ? 1 : 0;
    // The demo lists the securities and a few more of its own; every one of them arrived.
    QVERIFY2(securities >= 50000, qPrintable(QString::number(securities)));
    server.stop();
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
    // As a script or a service runs it: no session, so no runtime folder.
    QTemporaryDir temp;
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    client.setProcessEnvironment(env);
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
    // A run that went well says nothing on standard error (Qt's word about the runtime folder
    // included).
    QCOMPARE(QString::fromLocal8Bit(client.readAllStandardError()), QString());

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
