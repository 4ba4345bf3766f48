// The installed tree as a user and a module author get it: `cmake --install` into a temporary
// prefix, a module project built against it with find_package(vframe), and the installed
// server and client run against each other from there.
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

const QString kPassword = QStringLiteral("Demo#2024");

struct Run
{
    bool ok = false;
    QString output;
};

Run run(const QString& program, const QStringList& args, int timeoutMs = 300000,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Run r;
    const bool finished = p.waitForFinished(timeoutMs);
    r.output = QString::fromLocal8Bit(p.readAll());
    r.ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!r.ok)
        r.output.prepend(QStringLiteral("%1 %2 failed (exit %3):\n")
                             .arg(program, args.join(QLatin1Char(' ')))
                             .arg(p.exitCode()));
    return r;
}

QByteArray fileHash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

bool isElf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(4) == QByteArray("\x7f"
                                                                  "ELF",
                                                                  4);
}

} // namespace

class tst_Installed : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void layout_data();
    void layout();
    void runPathsStayInside();
    void moduleProject();
    void clientAgainstServer();

private:
    QString path(const QString& rel) const { return m_prefix + QLatin1Char('/') + rel; }

    QTemporaryDir m_dir;
    QString m_prefix;
};

void tst_Installed::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_prefix = m_dir.filePath(QStringLiteral("usr"));
    const Run r = run(QStringLiteral(VFRAME_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(VFRAME_BUILD_DIR),
                       QStringLiteral("--prefix"), m_prefix});
    QVERIFY2(r.ok, qPrintable(r.output));
}

void tst_Installed::layout_data()
{
    QTest::addColumn<QString>("rel");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("resolvesTo"); // where a link must lead; empty for plain files

    const QString app = QStringLiteral("lib/vframe/");
    // The executables' real place is the application directory: the framework looks for its
    // libraries, data/ and skin/ beside the resolved executable.
    QTest::newRow("client link") << "bin/vclient" << true << app + "vclient";
    QTest::newRow("server link") << "bin/vserver" << true << app + "vserver";
    QTest::newRow("framework") << app + "libvframe.so" << true << QString();
    QTest::newRow("loaded by name") << app + "libHdTerminal.so" << true << QString();
    QTest::newRow("version library") << app + "libsysinfo.so" << true << QString();
    QTest::newRow("system database") << app + "data/Systemdb.db" << true << QString();
    QTest::newRow("package") << "lib/cmake/vframe/vframeConfig.cmake" << true << QString();
    QTest::newRow("exported class") << "include/vframe/cache/vcacheitem.h" << true << QString();
    QTest::newRow("platform header") << "include/vframe/data/vdglobal.h" << true << QString();
    QTest::newRow("private record") << "include/vframe/cache/vcacheitem_p.h" << false << QString();
    QTest::newRow("internal thread") << "include/vframe/cache/tupdatedatathrd.h" << false << QString();
    QTest::newRow("wire codec") << "include/vframe/wire/wirecodec.h" << false << QString();
    QTest::newRow("no tests") << app + "tst_install_installed" << false << QString();
    QTest::newRow("default skin") << app + "skin/libvskin_default.so" << true << QString();
    QTest::newRow("dark skin") << app + "skin/libvskin_dark.so" << true << QString();
    QTest::newRow("style interface") << "include/vframe/style/istyle.h" << true << QString();
    QTest::newRow("no test styles") << app + "tstskin/libtststyle_good.so" << false << QString();
    QTest::newRow("desktop entry") << "share/applications/vclient.desktop" << true << QString();
}

void tst_Installed::layout()
{
    QFETCH(QString, rel);
    QFETCH(bool, present);
    QFETCH(QString, resolvesTo);

    const QFileInfo info(path(rel));
    QCOMPARE(info.exists(), present);
    if (!resolvesTo.isEmpty()) {
        QVERIFY(info.isSymLink());
        // Relative, so the tree works wherever it is unpacked.
        char target[4096] = {};
        QVERIFY(::readlink(QFile::encodeName(info.filePath()).constData(), target, sizeof target - 1) > 0);
        QVERIFY2(target[0] != '/', target);
        QCOMPARE(info.canonicalFilePath(), QFileInfo(path(resolvesTo)).canonicalFilePath());
    }
}

// Every installed program and library finds the others relative to itself, never in the build.
void tst_Installed::runPathsStayInside()
{
    int checked = 0;
    QDirIterator it(m_prefix, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!isElf(file))
            continue;
        const Run r = run(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
        QVERIFY2(r.ok, qPrintable(r.output));
        static const QRegularExpression re(QStringLiteral("\\((?:RUNPATH|RPATH)\\).*\\[(.*)\\]"));
        const QRegularExpressionMatch m = re.match(r.output);
        QVERIFY2(m.hasMatch(), qPrintable(file + QStringLiteral(": no run path")));
        const QStringList entries = m.captured(1).split(QLatin1Char(':'));
        for (const QString& entry : entries)
            QVERIFY2(entry.startsWith(QLatin1String("$ORIGIN")),
                     qPrintable(file + QStringLiteral(": ") + entry));
        ++checked;
    }
    QVERIFY(checked >= 8);
}

void tst_Installed::moduleProject()
{
    const QString build = m_dir.filePath(QStringLiteral("module-build"));
    QStringList args = {QStringLiteral("-S"),
                        QStringLiteral(VFRAME_MODULE_PROJECT),
                        QStringLiteral("-B"),
                        build,
                        QStringLiteral("-G"),
                        QStringLiteral(VFRAME_CMAKE_GENERATOR),
                        QStringLiteral("-DCMAKE_CXX_COMPILER=" VFRAME_CXX_COMPILER),
                        QStringLiteral("-DCMAKE_PREFIX_PATH=") + m_prefix,
                        QStringLiteral("-DQt5_DIR=" VFRAME_QT5_DIR),
                        QStringLiteral("-DVFRAME_INCLUDE_ROOT=") + path(QStringLiteral("include/vframe"))};
    const QString launcher = qEnvironmentVariable("CMAKE_CXX_COMPILER_LAUNCHER");
    if (!launcher.isEmpty())
        args << QStringLiteral("-DCMAKE_CXX_COMPILER_LAUNCHER=") + launcher;
    Run r = run(QStringLiteral(VFRAME_CMAKE_COMMAND), args);
    QVERIFY2(r.ok, qPrintable(r.output));
    r = run(QStringLiteral(VFRAME_CMAKE_COMMAND), {QStringLiteral("--build"), build});
    QVERIFY2(r.ok, qPrintable(r.output));

    // Loaded the way the component manager loads a module: every symbol resolved up front.
    QLibrary module(QDir(build).filePath(QStringLiteral("libtinymodule.so")));
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    QVERIFY2(module.load(), qPrintable(module.errorString()));
    QVERIFY(module.resolve("LoadBizModule"));
    QVERIFY(module.resolve("UnloadBizModule"));
    using CheckFn = int (*)(char*, int);
    const auto check = reinterpret_cast<CheckFn>(module.resolve("TinyModuleCheck"));
    QVERIFY(check);
    char out[64] = {};
    QCOMPARE(check(out, int(sizeof out)), 1);
    QCOMPARE(QString::fromUtf8(out), QStringLiteral("2024-03-15 0 IModule"));
}

// The installed back-end and client against each other, the client without VFRAME_HOME, as a
// desktop user starts it: it reads the delivered system database in place and must leave it as
// delivered, since other users of the installation read it too.
void tst_Installed::clientAgainstServer()
{
    const QString systemDb = path(QStringLiteral("lib/vframe/data/Systemdb.db"));
    const QByteArray delivered = fileHash(systemDb);
    QVERIFY(!delivered.isEmpty());

    QProcessEnvironment serverEnv = QProcessEnvironment::systemEnvironment();
    serverEnv.insert(QStringLiteral("VSERVER_DEMO_PASSWORD"), kPassword);
    QProcess server;
    server.setProcessEnvironment(serverEnv);
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(path(QStringLiteral("bin/vserver")),
                 {QStringLiteral("--data"), m_dir.filePath(QStringLiteral("server")),
                  QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--init-demo"),
                  QStringLiteral("--securities"), QStringLiteral("200"), QStringLiteral("--simulate")});
    QVERIFY2(server.waitForStarted(), qPrintable(server.errorString()));
    QByteArray serverOut;
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch m;
    while (!m.hasMatch() && server.waitForReadyRead(60000)) {
        serverOut += server.readAll();
        m = listening.match(QString::fromUtf8(serverOut));
    }
    QVERIFY2(m.hasMatch(), serverOut.constData());
    const QString port = m.captured(1);

    const QString home = m_dir.filePath(QStringLiteral("home"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VFRAME_HOME"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("VCLIENT_PASSWORD"), kPassword);
    const Run client =
        run(path(QStringLiteral("bin/vclient")),
            {QStringLiteral("--headless"), QStringLiteral("--server"), QStringLiteral("127.0.0.1:") + port,
             QStringLiteral("--user"), QStringLiteral("1001")},
            120000, env);
    server.terminate();
    QVERIFY(server.waitForFinished(30000));
    QVERIFY2(client.ok, qPrintable(client.output));

    bool loggedIn = false;
    bool summary = false;
    const QStringList lines = client.output.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        const QString event = o.value(QStringLiteral("event")).toString();
        if (event == QLatin1String("login"))
            loggedIn = o.value(QStringLiteral("code")).toInt(-1) == 0;
        else if (event == QLatin1String("summary"))
            summary = !o.value(QStringLiteral("caches")).toArray().isEmpty();
    }
    QVERIFY2(loggedIn && summary, qPrintable(client.output));
    // The data dictionary was read from the delivered database.
    QDirIterator logs(home, {QStringLiteral("*.log")}, QDir::Files | QDir::Hidden,
                      QDirIterator::Subdirectories);
    QVERIFY(logs.hasNext());
    while (logs.hasNext()) {
        QFile log(logs.next());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY2(!QString::fromUtf8(log.readAll()).contains(QStringLiteral("加载本地数据字段失败")),
                 qPrintable(log.fileName()));
    }

    QCOMPARE(fileHash(systemDb), delivered);
    QVERIFY(!QFileInfo::exists(systemDb + QStringLiteral("-wal")));
    QVERIFY(!QFileInfo::exists(systemDb + QStringLiteral("-shm")));
}

QTEST_GUILESS_MAIN(tst_Installed)
#include "tst_installed.moc"
