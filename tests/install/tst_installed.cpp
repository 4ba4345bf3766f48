// The installed tree as a user and a module author get it: `cmake --install` into a temporary
// prefix, a module project and the installed example module built against it with
// find_package(vframe 1), and the installed server and client run against each other from there,
// the example module in the user's module folder.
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

#include <algorithm>

#include <unistd.h>

namespace {

// Installs the build once into a temporary prefix, then checks that tree the way its users meet
// it: which files and relative links exist, the header list, sonames, exported symbols and run
// paths. Later slots build projects against the installed package with configureAndBuild, and run
// the installed server and headless client against each other through startServer and runClient,
// reading results with clientEvents and readLogs. Every slot depends on m_prefix, which
// initTestCase sets first. kPassword is the server's demo password and the client's login
// password, so the two always agree.
const QString kPassword = QStringLiteral("Demo#2024");

// Result of one child process: ok only on a normal exit with code 0 within the timeout; output
// holds both streams.
struct Run
{
    bool ok = false;
    QString output;
};

// The default timeout is 300000 ms (five minutes). A timeout makes waitForFinished return false,
// so ok is false and output keeps whatever was printed so far.
Run run(const QString& program, const QStringList& args, int timeoutMs = 300000,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    // Merged channels let one readAll capture stderr too, where tools such as cmake report their
    // errors.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Run r;
    const bool finished = p.waitForFinished(timeoutMs);
    r.output = QString::fromLocal8Bit(p.readAll());
    r.ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // On failure the output is headed by the command line and exit code, e.g. "readelf -d
    // /x/libvframe.so failed (exit 1):", so a QVERIFY2 message names the failing call.
    if (!r.ok)
        r.output.prepend(QStringLiteral("%1 %2 failed (exit %3):\n")
                             .arg(program, args.join(QLatin1Char(' ')))
                             .arg(p.exitCode()));
    return r;
}

// Returns an empty array when the file cannot be opened, which clientAgainstServer's isEmpty check
// relies on; otherwise the hex SHA-256 of the whole contents.
QByteArray fileHash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// Compares the first four bytes with the ELF magic; the literal is split in two because "\x7fELF"
// would be read as one longer hex escape. Short or unreadable files give false.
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
    // Runs before every other slot; all of them read the tree it installs under m_prefix.
    void initTestCase();

    void layout_data();
    void layout();
    void headersAreTheList();
    void sonames_data();
    void sonames();
    void exports_data();
    void exports();
    void runPathsStayInside();
    void moduleProject();
    void clientAgainstServer();
    void exampleModuleFromUserFolder();

private:
    // Joins without checking, so rel is expected without a leading slash.
    QString path(const QString& rel) const { return m_prefix + QLatin1Char('/') + rel; }
    Run configureAndBuild(const QString& source, const QString& build, const QStringList& extra = {});
    bool startServer(QProcess* server, QString* port);
    Run runClient(const QString& port, const QString& home);

    // Removed with the test object; holds the prefix "usr", the build directories, each server's
    // data directory and the client homes.
    QTemporaryDir m_dir;
    QString m_prefix;
    // Counts startServer calls so each server gets a fresh data directory: server-1, then
    // server-2.
    int m_servers = 0;
};

void tst_Installed::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_prefix = m_dir.filePath(QStringLiteral("usr"));
    // cmake --install copies the build tree's install rules into m_prefix only, leaving the build
    // tree unchanged.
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

    // Relative to the prefix; the rows below build their paths from it.
    const QString app = QStringLiteral("lib/vframe/");
    // The executables' real place is the application directory: the framework looks for its
    // libraries, data/ and skin/ beside the resolved executable.
    QTest::newRow("client link") << "bin/vclient" << true << app + "vclient";
    QTest::newRow("server link") << "bin/vserver" << true << app + "vserver";
    // The unversioned development link must lead to the full versioned file, through however many
    // links.
    QTest::newRow("framework") << app + "libvframe.so" << true << app + "libvframe.so.1.0.0";
    QTest::newRow("framework soname") << app + "libvframe.so.1" << true << app + "libvframe.so.1.0.0";
    QTest::newRow("data library soname") << app + "libvdata.so.1" << true << app + "libvdata.so.1.0.0";
    // Rows with an empty resolvesTo only check that the file is there or absent.
    QTest::newRow("loaded by name") << app + "libHdTerminal.so" << true << QString();
    QTest::newRow("version library") << app + "libsysinfo.so" << true << QString();
    QTest::newRow("system database") << app + "data/Systemdb.db" << true << QString();
    const QString cmake = QStringLiteral(VFRAME_INSTALL_CMAKEDIR "/");
    QTest::newRow("package") << cmake + "vframeConfig.cmake" << true << QString();
    QTest::newRow("package version") << cmake + "vframeConfigVersion.cmake" << true << QString();
    QTest::newRow("imported targets") << cmake + "vframeTargets.cmake" << true << QString();
    QTest::newRow("module macro") << "include/vframe/components/vmodule.h" << true << QString();
    QTest::newRow("context") << "include/vframe/components/vcontext.h" << true << QString();
    QTest::newRow("dataset") << "include/vframe/data/vdataset.h" << true << QString();
    // Rows marked false name files that must stay out of the installed tree.
    QTest::newRow("session link") << "include/vframe/connections/vsessionlink.h" << false << QString();
    QTest::newRow("heartbeat thread")
        << "include/vframe/connections/connectionheartbeatthrd.h" << false << QString();
    QTest::newRow("resizer helper") << "include/vframe/widgets/vresizerhelper.h" << false << QString();
    QTest::newRow("dispatcher") << "include/vframe/app/vdispatcher.h" << false << QString();
    const QString example = QStringLiteral(VFRAME_INSTALL_EXAMPLESDIR "/hellomodule/");
    QTest::newRow("example project") << example + "CMakeLists.txt" << true << QString();
    QTest::newRow("example manifest") << example + "module.json" << true << QString();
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
    QTest::newRow("client manual") << "share/man/man1/vclient.1" << true << QString();
    QTest::newRow("server manual") << "share/man/man1/vserver.1" << true << QString();
}

void tst_Installed::layout()
{
    QFETCH(QString, rel);
    QFETCH(bool, present);
    QFETCH(QString, resolvesTo);

    // QFileInfo::exists follows links, so a dangling link counts as absent and fails a present
    // row.
    const QFileInfo info(path(rel));
    QCOMPARE(info.exists(), present);
    if (!resolvesTo.isEmpty()) {
        QVERIFY(info.isSymLink());
        // Relative, so the tree works wherever it is unpacked.
        char target[4096] = {};
        // readlink does not add a terminating zero; the zeroed buffer and the length of one less
        // than its size keep the text terminated.
        QVERIFY(::readlink(QFile::encodeName(info.filePath()).constData(), target, sizeof target - 1) > 0);
        QVERIFY2(target[0] != '/', target);
        // Canonical paths compare the final files, so a chain such as libvframe.so to
        // libvframe.so.1 to libvframe.so.1.0.0 passes.
        QCOMPARE(info.canonicalFilePath(), QFileInfo(path(resolvesTo)).canonicalFilePath());
    }
}

// The include tree is the build's deliberate list, nothing more, nothing less (each header
// compiling on its own is shown by the module project).
void tst_Installed::headersAreTheList()
{
    // One relative header path per line, in the same form relativeFilePath produces below.
    QFile list(QStringLiteral(VFRAME_HEADER_LIST));
    QVERIFY2(list.open(QIODevice::ReadOnly), qPrintable(list.fileName()));
    // SkipEmptyParts drops the empty piece after a trailing newline; sorting is needed because
    // QCOMPARE on lists is order-sensitive and QDirIterator's order is unspecified.
    QStringList expected = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    expected.sort();
    // Guards against an empty or wrong list, which would otherwise compare equal to an empty
    // include tree.
    QVERIFY(expected.contains(QStringLiteral("components/vmodule.h")));

    const QString root = path(QStringLiteral("include/vframe"));
    QStringList installed;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        installed << QDir(root).relativeFilePath(it.next());
    installed.sort();
    QCOMPARE(installed, expected);
}

// The libraries a module links carry the major version in their SONAME, so a module built today
// refuses to start against an incompatible framework instead of failing somewhere inside it.
void tst_Installed::sonames_data()
{
    QTest::addColumn<QString>("library");
    // Each name gives a row, e.g. "vframe" becomes "libvframe.so", the development link the check
    // reads through.
    for (const char* name : {"vframe", "vdata", "vdatawidgets", "vquot", "vmsg", "vlog", "vdencodecli"})
        QTest::newRow(name) << QStringLiteral("lib%1.so").arg(QLatin1String(name));
}

void tst_Installed::sonames()
{
    QFETCH(QString, library);
    const Run r =
        run(QStringLiteral("readelf"), {QStringLiteral("-d"), path(QStringLiteral("lib/vframe/") + library)});
    QVERIFY2(r.ok, qPrintable(r.output));
    // The major version follows the file name, e.g. libvframe.so must report "libvframe.so.1".
    QVERIFY2(r.output.contains(QStringLiteral("Library soname: [%1.1]").arg(library)), qPrintable(r.output));
}

// What a module author uses is exported; internal classes are not, so no module can come to rely
// on them.
void tst_Installed::exports_data()
{
    QTest::addColumn<QString>("symbol"); // a substring of a demangled dynamic symbol
    QTest::addColumn<bool>("exported");

    QTest::newRow("context") << "vContext()" << true;
    QTest::newRow("component") << "IComponent::registSignal" << true;
    QTest::newRow("cache read API") << "VCacheItem::" << true;
    QTest::newRow("dialog") << "VDialog::" << true;
    QTest::newRow("option page") << "VCommonOption::registerPanel" << true;
    QTest::newRow("heartbeat thread") << "ConnectionHeartbeatThrd" << false;
    QTest::newRow("cache update thread") << "TUpdateDataThrd" << false;
    QTest::newRow("profit and loss thread") << "TCalcProfitLossThrd" << false;
    QTest::newRow("session link") << "VBusinessLink" << false;
    QTest::newRow("module folders") << "vmodules::" << false;
    QTest::newRow("title bar layout") << "vtitlebar::layout" << false;
}

void tst_Installed::exports()
{
    QFETCH(QString, symbol);
    QFETCH(bool, exported);

    // Filled once and shared by all rows, so nm runs one time; if nm fails, QVERIFY returns with
    // the list still empty and the next row tries again.
    static QStringList symbols;
    if (symbols.isEmpty()) {
        // -D lists dynamic symbols, -C demangles them, and --defined-only drops symbols the
        // library merely imports, so a referenced but undefined name is not counted as exported.
        const Run r = run(QStringLiteral("nm"),
                          {QStringLiteral("-D"), QStringLiteral("-C"), QStringLiteral("--defined-only"),
                           path(QStringLiteral("lib/vframe/libvframe.so"))});
        QVERIFY2(r.ok, qPrintable(r.output));
        symbols = r.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // A substring of any line is enough, e.g. "VCacheItem::" matches any member of that class.
    const bool found = std::any_of(symbols.cbegin(), symbols.cend(),
                                   [&](const QString& line) { return line.contains(symbol); });
    QCOMPARE(found, exported);
}

// Every installed program and library finds the others relative to itself, never in the build.
void tst_Installed::runPathsStayInside()
{
    int checked = 0;
    // NoSymLinks checks each real file once instead of again through links such as bin/vclient.
    QDirIterator it(m_prefix, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // Headers, CMake files, the database and manuals have no dynamic section and are skipped.
        if (!isElf(file))
            continue;
        const Run r = run(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
        QVERIFY2(r.ok, qPrintable(r.output));
        // Captures the bracketed list on readelf's RUNPATH or RPATH line; only the first such line
        // is examined.
        static const QRegularExpression re(QStringLiteral("\\((?:RUNPATH|RPATH)\\).*\\[(.*)\\]"));
        const QRegularExpressionMatch m = re.match(r.output);
        QVERIFY2(m.hasMatch(), qPrintable(file + QStringLiteral(": no run path")));
        // Each colon-separated entry must be relative to the file, e.g. "$ORIGIN:$ORIGIN/.." gives
        // two entries, both passing.
        const QStringList entries = m.captured(1).split(QLatin1Char(':'));
        for (const QString& entry : entries)
            QVERIFY2(entry.startsWith(QLatin1String("$ORIGIN")),
                     qPrintable(file + QStringLiteral(": ") + entry));
        ++checked;
    }
    // At least 8 ELF files must have been checked, so an empty or misplaced tree cannot pass
    // vacuously.
    QVERIFY(checked >= 8);
}

// Configures and builds a project against the installed package only: the prefix is the one place
// find_package(vframe) may look.
Run tst_Installed::configureAndBuild(const QString& source, const QString& build, const QStringList& extra)
{
    // CMAKE_PREFIX_PATH points at the prefix alone, and Qt5_DIR fixes the Qt the tree was built
    // with.
    QStringList args = {QStringLiteral("-S"),
                        source,
                        QStringLiteral("-B"),
                        build,
                        QStringLiteral("-G"),
                        QStringLiteral(VFRAME_CMAKE_GENERATOR),
                        QStringLiteral("-DCMAKE_CXX_COMPILER=" VFRAME_CXX_COMPILER),
                        QStringLiteral("-DCMAKE_PREFIX_PATH=") + m_prefix,
                        QStringLiteral("-DQt5_DIR=" VFRAME_QT5_DIR)};
    args << extra;
    // A compiler launcher set in the environment is passed on as a cache variable; nothing is
    // added when it is unset.
    const QString launcher = qEnvironmentVariable("CMAKE_CXX_COMPILER_LAUNCHER");
    if (!launcher.isEmpty())
        args << QStringLiteral("-DCMAKE_CXX_COMPILER_LAUNCHER=") + launcher;
    Run r = run(QStringLiteral(VFRAME_CMAKE_COMMAND), args);
    // The build runs only after a successful configure; otherwise the configure failure is
    // returned.
    if (r.ok)
        r = run(QStringLiteral(VFRAME_CMAKE_COMMAND), {QStringLiteral("--build"), build});
    return r;
}

void tst_Installed::moduleProject()
{
    const QString build = m_dir.filePath(QStringLiteral("module-build"));
    // The header list goes to the module project so it can compile every listed header.
    const Run r = configureAndBuild(QStringLiteral(VFRAME_MODULE_PROJECT), build,
                                    {QStringLiteral("-DVFRAME_HEADER_LIST=" VFRAME_HEADER_LIST)});
    QVERIFY2(r.ok, qPrintable(r.output));

    // Loaded the way the component manager loads a module: every symbol resolved up front.
    QLibrary module(QDir(build).filePath(QStringLiteral("libtinymodule.so")));
    // Resolving all symbols at load time makes an unresolved symbol fail load() here rather than
    // at the first call.
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    QVERIFY2(module.load(), qPrintable(module.errorString()));
    // These are the two entry points the module macro provides.
    QVERIFY(module.resolve("LoadBizModule"));
    QVERIFY(module.resolve("UnloadBizModule"));
    using CheckFn = int (*)(char*, int);
    const auto check = reinterpret_cast<CheckFn>(module.resolve("TinyModuleCheck"));
    QVERIFY(check);
    // qsnprintf truncates to the 64 bytes given, so a long result is cut rather than overflowing.
    char out[64] = {};
    // 1 only when UnloadBizModule succeeded after LoadBizModule.
    QCOMPARE(check(out, int(sizeof out)), 1);
    // formatDate(20240315) gives "2024-03-15", an empty dataset has 0 fields, and TinyModule's
    // superclass is IModule.
    QCOMPARE(QString::fromUtf8(out), QStringLiteral("2024-03-15 0 IModule"));
}

bool tst_Installed::startServer(QProcess* server, QString* port)
{
    QProcessEnvironment serverEnv = QProcessEnvironment::systemEnvironment();
    serverEnv.insert(QStringLiteral("VSERVER_DEMO_PASSWORD"), kPassword);
    server->setProcessEnvironment(serverEnv);
    server->setProcessChannelMode(QProcess::MergedChannels);
    // A fresh directory per server, so one test's data never carries into the next.
    const QString data = m_dir.filePath(QStringLiteral("server-%1").arg(++m_servers));
    // Port 0 lets the system choose a free port; the server prints the one it got.
    server->start(path(QStringLiteral("bin/vserver")),
                  {QStringLiteral("--data"), data, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                   QStringLiteral("--init-demo"), QStringLiteral("--securities"), QStringLiteral("200"),
                   QStringLiteral("--simulate")});
    if (!server->waitForStarted()) {
        qWarning("%s", qPrintable(server->errorString()));
        return false;
    }
    QByteArray serverOut;
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch m;
    // Appends output until the listening line appears; the loop gives up once 60 s pass with no
    // new output or the process closes.
    while (!m.hasMatch() && server->waitForReadyRead(60000)) {
        serverOut += server->readAll();
        m = listening.match(QString::fromUtf8(serverOut));
    }
    // Prints what the server said so the failure shows in the test log.
    if (!m.hasMatch()) {
        qWarning("%s", serverOut.constData());
        return false;
    }
    *port = m.captured(1);
    return true;
}

// The installed client headless, as a desktop user starts it: no VFRAME_HOME, no module path of the
// test's, HOME and XDG_DATA_HOME below home.
Run tst_Installed::runClient(const QString& port, const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VFRAME_HOME"));
    env.remove(QStringLiteral("VFRAME_MODULE_PATH"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("VCLIENT_PASSWORD"), kPassword);
    // The client gets 120000 ms, less than run's default.
    return run(path(QStringLiteral("bin/vclient")),
               {QStringLiteral("--headless"), QStringLiteral("--server"), QStringLiteral("127.0.0.1:") + port,
                QStringLiteral("--user"), QStringLiteral("1001")},
               120000, env);
}

namespace {

// The JSON events the headless client printed, by name (the last of each).
QHash<QString, QJsonObject> clientEvents(const QString& output)
{
    // Lines that are not a JSON object yield an empty object and are skipped; a later event of the
    // same name replaces the earlier one, so the last wins.
    QHash<QString, QJsonObject> events;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (!o.isEmpty())
            events.insert(o.value(QStringLiteral("event")).toString(), o);
    }
    return events;
}

QString readLogs(const QString& home)
{
    QString text;
    QDirIterator logs(home, {QStringLiteral("*.log")}, QDir::Files | QDir::Hidden,
                      QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        QFile log(logs.next());
        // Logs that cannot be opened are skipped without error.
        if (log.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(log.readAll());
    }
    return text;
}

} // namespace

// The installed back-end and client against each other, the client without VFRAME_HOME, as a
// desktop user starts it: it reads the delivered system database in place and must leave it as
// delivered, since other users of the installation read it too.
void tst_Installed::clientAgainstServer()
{
    const QString systemDb = path(QStringLiteral("lib/vframe/data/Systemdb.db"));
    // Hashed before the run so any write by the client shows as a different hash afterwards.
    const QByteArray delivered = fileHash(systemDb);
    QVERIFY(!delivered.isEmpty());

    QProcess server;
    QString port;
    QVERIFY(startServer(&server, &port));
    const QString home = m_dir.filePath(QStringLiteral("home"));
    const Run client = runClient(port, home);
    // The server is stopped once the client has exited, before any check can return early and
    // leave it running.
    server.terminate();
    QVERIFY(server.waitForFinished(30000));
    QVERIFY2(client.ok, qPrintable(client.output));

    const QHash<QString, QJsonObject> events = clientEvents(client.output);
    // toInt(-1) makes a missing login event or code fail rather than read as success.
    const bool loggedIn = events.value(QStringLiteral("login")).value(QStringLiteral("code")).toInt(-1) == 0;
    // The summary must list at least one cache, showing the client got past login into its data.
    const bool summary =
        !events.value(QStringLiteral("summary")).value(QStringLiteral("caches")).toArray().isEmpty();
    QVERIFY2(loggedIn && summary, qPrintable(client.output));
    // The data dictionary was read from the delivered database.
    const QString logs = readLogs(home);
    QVERIFY(!logs.isEmpty());
    QVERIFY2(!logs.contains(QStringLiteral("加载本地数据字段失败")), qPrintable(logs));

    // Unchanged bytes and no -wal or -shm files beside it show the client left the delivered
    // database as it was.
    QCOMPARE(fileHash(systemDb), delivered);
    QVERIFY(!QFileInfo::exists(systemDb + QStringLiteral("-wal")));
    QVERIFY(!QFileInfo::exists(systemDb + QStringLiteral("-shm")));
}

// The example module as its README says: built from the installed source against the installed
// package, copied with its manifest into the user's module folder, and found by the installed
// client. A copy whose manifest is broken is refused with its log line while the rest loads.
void tst_Installed::exampleModuleFromUserFolder()
{
    const QString source = path(QStringLiteral(VFRAME_INSTALL_EXAMPLESDIR "/hellomodule"));
    const QString build = m_dir.filePath(QStringLiteral("hello-build"));
    const Run built = configureAndBuild(source, build);
    QVERIFY2(built.ok, qPrintable(built.output));

    const QString home = m_dir.filePath(QStringLiteral("hello-home"));
    // runClient sets XDG_DATA_HOME to home/.local/share, so this is the modules folder under it.
    const QString modules = home + QStringLiteral("/.local/share/vframe/modules/");
    QVERIFY(QDir().mkpath(modules + QStringLiteral("hellomodule")));
    QVERIFY(QFile::copy(build + QStringLiteral("/libhellomodule.so"),
                        modules + QStringLiteral("hellomodule/libhellomodule.so")));
    QVERIFY(QFile::copy(source + QStringLiteral("/module.json"),
                        modules + QStringLiteral("hellomodule/module.json")));
    // The same library under another name, its manifest cut short.
    QVERIFY(QDir().mkpath(modules + QStringLiteral("hellobroken")));
    QVERIFY(QFile::copy(build + QStringLiteral("/libhellomodule.so"),
                        modules + QStringLiteral("hellobroken/libhellobroken.so")));
    QFile broken(modules + QStringLiteral("hellobroken/module.json"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // The array and object are never closed, so the manifest cannot parse.
    broken.write(R"({"components": [{"comid": "broken.view", "comtype": "view")");
    broken.close();

    QProcess server;
    QString port;
    QVERIFY(startServer(&server, &port));
    const Run client = runClient(port, home);
    server.terminate();
    QVERIFY(server.waitForFinished(30000));
    QVERIFY2(client.ok, qPrintable(client.output));

    const QHash<QString, QJsonObject> events = clientEvents(client.output);
    QCOMPARE(events.value(QStringLiteral("login")).value(QStringLiteral("code")).toInt(-1), 0);
    QStringList components;
    const QJsonArray ids =
        events.value(QStringLiteral("summary")).value(QStringLiteral("components")).toArray();
    for (const QJsonValue& id : ids)
        components << id.toString();
    QVERIFY2(components.contains(QStringLiteral("hello.view")), qPrintable(client.output));
    // A component outside the module folder still loads, so the broken manifest did not stop the
    // rest.
    QVERIFY2(components.contains(QStringLiteral("trade.entry")), qPrintable(client.output));
    QVERIFY2(!components.contains(QStringLiteral("broken.view")), qPrintable(client.output));

    const QString logs = readLogs(home);
    // The log line names the broken manifest by its full path.
    QVERIFY2(logs.contains(QStringLiteral("模块清单<%1>无效,模块未加入")
                               .arg(modules + QStringLiteral("hellobroken/module.json"))),
             qPrintable(logs));
    // The valid manifest must not be reported as invalid.
    QVERIFY2(!logs.contains(QStringLiteral("hellomodule/module.json>无效")), qPrintable(logs));
}

// No GUI application is created; the installed client runs as its own process.
QTEST_GUILESS_MAIN(tst_Installed)
#include "tst_installed.moc"
