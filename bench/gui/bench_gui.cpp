// A trader's window under load: a simulating server (its own process) with 10,000 positions in
// the demo user's account, the client logged in through its login window and its main window
// (offscreen) showing the default workbench with the trade module's components, the holdings
// table scrolled and rows selected as a user would. Measured:
// - the longest gap of the GUI thread's event loop (a 10 ms timer that comes late), goal 50 ms,
//   beside the same timer on an idle loop in the same run (the machine's own noise);
// - the event that took longest, to name the cause of a stall;
// - resident memory after the warm-up and at the end, and its slope.
//
// bench_gui [--seconds N] [--positions N] [--securities N] [--tick-ms N] [--picture FILE]
#include "../common/benchhold.h"
#include "app/vframework.h"
#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "clienthost.h"
#include "components/icomponent.h"
#include "components/vcontext.h"
#include "datawidgets/vtableview.h"
#include "loginform.h"
#include "mainwindow.h"
#include "widgets/vmsgdlg.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Times every event the GUI thread handles at the outermost level: the longest names what
// stalled the loop.
class BenchApp : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        // Other threads' events (the connections' I/O) pass through here too.
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (depth++ > 0 || !measuring) {
            const bool r = QApplication::notify(receiver, event);
            --depth;
            return r;
        }
        // The receiver may be gone afterwards (deferred deletes, objects closing themselves).
        QPointer<QObject> alive(receiver);
        const int type = int(event->type());
        QElapsedTimer t;
        t.start();
        const qint64 cpuStart = bench::threadNs();
        const bool r = QApplication::notify(receiver, event);
        const qint64 ns = t.nsecsElapsed();
        const qint64 cpu = bench::threadNs() - cpuStart;
        --depth;
        busyNs += cpu;
        if (!alive)
            return r;
        if (cpu > longestCpu) {
            longestCpu = cpu;
            longestCpuReceiver = QStringLiteral("type %1 %2")
                                     .arg(type)
                                     .arg(QString::fromLatin1(receiver->metaObject()->className()));
        }
        if (ns > longest || ns > 50000000) {
            QString who = QString::fromLatin1(receiver->metaObject()->className());
            if (!receiver->objectName().isEmpty())
                who += QLatin1Char('/') + receiver->objectName();
            for (QObject* p = receiver->parent(); p; p = p->parent())
                who += QStringLiteral(" < ") + QString::fromLatin1(p->metaObject()->className());
            who = QStringLiteral("type %1 %2").arg(type).arg(who);
            if (ns > longest) {
                longest = ns;
                longestReceiver = who;
            }
            if (ns > 50000000)
                slow[who] += 1;
        }
        return r;
    }
    int depth = 0;
    bool measuring = false;
    qint64 longest = 0;
    QString longestReceiver;
    qint64 longestCpu = 0;
    qint64 busyNs = 0;
    QString longestCpuReceiver;
    // Events over 50 ms, by receiver.
    QMap<QString, int> slow;
};

double rssMiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// The longest lateness of a 10 ms timer over the given time, in ms.
struct GapProbe
{
    qint64 longestNs = 0;
    qint64 ticks = 0;
    QElapsedTimer last;
    QTimer timer;
    GapProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 ns = last.nsecsElapsed();
            last.restart();
            ++ticks;
            longestNs = std::max(longestNs, ns - 10000000);
        });
    }
    void start()
    {
        longestNs = 0;
        ticks = 0;
        last.start();
        timer.start();
    }
    double longestMs() const { return double(longestNs) / 1e6; }
};

void runFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

bool waitFor(int ms, const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Lines reach a log file as they are printed, also when a long run is cut short.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    QTemporaryDir serverDir;
    if (qEnvironmentVariableIsEmpty("VFRAME_HOME"))
        qputenv("VFRAME_HOME", home.path().toUtf8());
    BenchApp app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"), QStringLiteral("Measured run."),
                                        QStringLiteral("N"), QStringLiteral("30"));
    const QCommandLineOption positionsOpt(QStringLiteral("positions"), QStringLiteral("Demo positions."),
                                          QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption securitiesOpt(QStringLiteral("securities"), QStringLiteral("Demo securities."),
                                           QStringLiteral("N"), QStringLiteral("20000"));
    const QCommandLineOption tickOpt(QStringLiteral("tick-ms"), QStringLiteral("Simulation step."),
                                     QStringLiteral("N"), QStringLiteral("1000"));
    // What was on screen at the end, to see that the measured window is the one a trader has.
    const QCommandLineOption pictureOpt(QStringLiteral("picture"),
                                        QStringLiteral("Window picture at the end."), QStringLiteral("FILE"));
    parser.addOptions({secondsOpt, positionsOpt, securitiesOpt, tickOpt, pictureOpt});
    parser.process(app);
    const int seconds = qMax(5, parser.value(secondsOpt).toInt());
    const int positions = parser.value(positionsOpt).toInt();
    VMsgDlg::setNonInteractive(true);

    // The server in a process of its own: the client's memory is measured alone.
    const QString password = QStringLiteral("Bench#2026pass");
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VSERVER_DEMO_PASSWORD"), password);
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vserver"),
                 {QStringLiteral("--data"), serverDir.path(), QStringLiteral("--listen"),
                  QStringLiteral("127.0.0.1:0"), QStringLiteral("--init-demo"), QStringLiteral("--simulate"),
                  QStringLiteral("--securities"), parser.value(securitiesOpt), QStringLiteral("--positions"),
                  QString::number(positions), QStringLiteral("--tick-ms"), parser.value(tickOpt)});
    QElapsedTimer setup;
    setup.start();
    quint16 port = 0;
    QByteArray out;
    waitFor(180000, [&] {
        out += server.readAllStandardOutput();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("listening on [^:]+:(\\d+)")).match(QString::fromUtf8(out));
        if (m.hasMatch())
            port = quint16(m.captured(1).toUInt());
        return port != 0 || server.state() == QProcess::NotRunning;
    });
    if (!port) {
        std::printf("server did not start: %s\n", out.constData());
        return 1;
    }
    std::printf("server up in %.1f s (port %u)\n", setup.elapsed() / 1000.0, unsigned(port));

    // Idle loop first: the machine's own lateness.
    GapProbe probe;
    probe.start();
    runFor(2000);
    const double idleMs = std::max(probe.longestMs(), 0.1);

    VContext* context = LoadFrameWork();
    if (!context) {
        std::printf("framework did not load\n");
        return 1;
    }
    // The host's own windows and login path: the login window's fields and its login button.
    QApplication::setQuitOnLastWindowClosed(false);
    auto host = std::make_unique<ClientHost>(context);
    bool opened = false;
    QObject::connect(host.get(), &ClientHost::workbenchOpened, [&] { opened = true; });
    host->start();
    LoginForm* login = host->loginForm();
    login->setServerText(QStringLiteral("127.0.0.1:%1").arg(port));
    login->setUser(QStringLiteral("1001"));
    login->setPassword(password);
    login->doLoginClicked();
    if (!waitFor(60000, [&] { return opened || (login->completed() && login->lastCode() != 0); }) ||
        !opened) {
        std::printf("login failed: %d\n", login->lastCode());
        return 1;
    }
    MainWindow* window = host->mainWindow();
    window->resize(1600, 1000);
    VCacheItem* hold = context->cacheMgr()->find(QStringLiteral("@stkhold"));
    if (!waitFor(180000, [&] {
            hold = context->cacheMgr()->find(QStringLiteral("@stkhold"));
            return hold && hold->cacheState() == cacheNormal && hold->rowCount() >= positions;
        })) {
        std::printf("holdings did not arrive: %d rows\n", hold ? hold->rowCount() : -1);
        return 1;
    }
    std::printf("logged in, %d positions after %.1f s\n", hold->rowCount(), setup.elapsed() / 1000.0);

    QStringList placed;
    for (const char* id :
         {"trade.hold", "trade.order", "trade.match", "trade.asset", "trade.entry", "trade.quote"}) {
        if (window->component(QLatin1String(id)))
            placed << QLatin1String(id);
    }
    std::printf("workbench: %d views, trade components placed: %s\n", window->views()->count(),
                qPrintable(placed.join(QLatin1Char(' '))));
    IComponent* holdings = window->component(QStringLiteral("trade.hold"));
    auto* table = holdings ? holdings->findChild<VTableView*>(QStringLiteral("table")) : nullptr;
    if (!table) {
        std::printf("the workbench has no holdings table\n");
        return 1;
    }
    // The view holding the holdings in front, as a user watching them has it.
    for (int i = 0; i < window->views()->count(); ++i) {
        if (window->views()->widget(i)->isAncestorOf(table))
            window->views()->setCurrentIndex(i);
    }
    if (!waitFor(60000, [&] { return table->model() && table->model()->rowCount() >= positions; })) {
        std::printf("holdings table shows %d rows\n", table->model() ? table->model()->rowCount() : -1);
        return 1;
    }
    // Warm-up: first paints, first revaluation, look-up memos.
    runFor(5000);

    // What a user does: scroll through the holdings, pick rows, double-click one now and then.
    int step = 0;
    QTimer user;
    user.setInterval(250);
    QObject::connect(&user, &QTimer::timeout, [&] {
        ++step;
        QScrollBar* bar = table->verticalScrollBar();
        bar->setValue((bar->value() + bar->pageStep()) % (bar->maximum() + 1));
        const QModelIndex index = table->indexAt(QPoint(20, 40));
        table->setCurrentIndex(index);
        if (step % 20 == 0 && index.isValid())
            emit table->doubleClicked(index);
    });

    const double rssStart = rssMiB();
    double rssMax = rssStart;
    QVector<double> samples;
    QTimer sampler;
    sampler.setInterval(1000);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const double r = rssMiB();
        samples << r;
        rssMax = std::max(rssMax, r);
        if (samples.size() % 60 == 0)
            std::printf("  %d min: resident %.1f MiB, longest gap so far %.1f ms\n", int(samples.size() / 60),
                        r, probe.longestMs());
    });
    app.longest = 0;
    app.longestCpu = 0;
    app.busyNs = 0;
    app.measuring = true;
    probe.start();
    user.start();
    sampler.start();
    runFor(seconds * 1000);
    app.measuring = false;
    user.stop();
    sampler.stop();
    const double rssEnd = rssMiB();
    // Least-squares slope of the samples, in MiB a minute.
    double slope = 0;
    if (samples.size() > 2) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const int n = samples.size();
        for (int i = 0; i < n; ++i) {
            sx += i;
            sy += samples.at(i);
            sxx += double(i) * i;
            sxy += i * samples.at(i);
        }
        slope = (n * sxy - sx * sy) / (n * sxx - sx * sx) * 60.0;
    }
    const double gapMs = std::max(probe.longestMs(), 0.0);
    std::printf("positions %d, %d s measured, %lld timer ticks\n", hold->rowCount(), seconds,
                static_cast<long long>(probe.ticks));
    std::printf("longest event-loop gap: %.1f ms (idle loop %.1f ms, ratio %.1f) goal <= 50 ms: %s\n", gapMs,
                idleMs, gapMs / idleMs, gapMs <= 50 ? "met" : "MISSED");
    std::printf("longest event: %.1f ms (%s)\n", double(app.longest) / 1e6, qPrintable(app.longestReceiver));
    std::printf("longest GUI-thread CPU time in one event: %.1f ms (%s); GUI thread busy %.1f%% of the run\n",
                double(app.longestCpu) / 1e6, qPrintable(app.longestCpuReceiver),
                double(app.busyNs) / 1e7 / seconds);
    for (auto it = app.slow.cbegin(); it != app.slow.cend(); ++it)
        std::printf("  events over 50 ms: %d x %s\n", it.value(), qPrintable(it.key()));
    std::printf(
        "resident memory: %.1f MiB after warm-up, %.1f MiB at the end, max %.1f MiB, slope %+.2f MiB/min\n",
        rssStart, rssEnd, rssMax, slope);

    if (parser.isSet(pictureOpt))
        window->grab().save(parser.value(pictureOpt));
    host->shutdown();
    host.reset();
    UnloadFrameWork();
    server.terminate();
    server.waitForFinished(10000);
    return 0;
}
