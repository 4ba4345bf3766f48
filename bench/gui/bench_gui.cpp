// A trader's window under load: a simulating server (its own process) with 10,000 positions in
// the demo user's account, the client logged in through its login window and its main window
// (offscreen) showing the default workbench with the trade module's components, the holdings
// table scrolled and rows selected as a user would. Measured:
// - the longest gap of the GUI thread's event loop (a 10 ms timer that comes late), goal 16 ms,
//   beside the same timer on an idle loop in the same run (the machine's own noise);
// - the event that took longest, to name the cause of a stall, and where the GUI thread's CPU
//   goes (by receiver class and event type); the share of the run it was busy, goal 5 %;
// - resident memory and the allocator's bytes in use after the warm-up and at the end, and the
//   slope after the warm-up (minute 5 of a ten-minute run), goal 0.1 MiB a minute.
//
// bench_gui [--seconds N] [--positions N] [--securities N] [--tick-ms N] [--picture FILE]
#include "../common/benchclient.h"
#include "../common/benchhold.h"
#include "../common/benchstats.h"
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
#include <QPaintEvent>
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
#include <malloc.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using bench::waitFor;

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
        // What is painted, by widget class: the area repainted tells a whole-window repaint
        // from cell updates.
        if (measuring && event->type() == QEvent::Paint) {
            qint64 area = 0;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                area += qint64(r.width()) * r.height();
            Painted& p = painted[QString::fromLatin1(receiver->metaObject()->className()) +
                                 (receiver->parent()
                                      ? QStringLiteral(" < ") +
                                            QString::fromLatin1(receiver->parent()->metaObject()->className())
                                      : QString())];
            p.area += area;
            ++p.count;
        }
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
        // CPU by receiver class and event type: what the GUI thread spends its time on.
        {
            const QString kind = QStringLiteral("type %1 %2")
                                     .arg(type)
                                     .arg(QString::fromLatin1(receiver->metaObject()->className()));
            Cost& c = costs[kind];
            c.ns += cpu;
            c.maxNs = std::max(c.maxNs, cpu);
            ++c.count;
        }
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
    struct Cost
    {
        qint64 ns = 0;
        qint64 maxNs = 0;
        int count = 0;
    };
    QHash<QString, Cost> costs;
    struct Painted
    {
        qint64 area = 0;
        int count = 0;
    };
    QHash<QString, Painted> painted;
};

// Bytes the allocator has handed out and not taken back, in MiB: what the program holds, apart
// from what the allocator keeps.
double heapMiB()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// Free bytes the allocator keeps in its arenas, in MiB.
double heapFreeMiB()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.fordblks) / (1024.0 * 1024.0);
}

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
    qint64 windowNs = 0; // longest since the window began (a minute of the run)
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
            windowNs = std::max(windowNs, ns - 10000000);
        });
    }
    void start()
    {
        longestNs = 0;
        windowNs = 0;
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
    bench::Client client(context, port, password);
    if (!client.logIn(60000))
        return 1;
    MainWindow* window = client.window();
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
    VTableView* table = client.holdingsTable(0);
    if (!table)
        return 1;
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
    QVector<double> heapSamples;
    std::vector<double> minuteGaps;
    QTimer sampler;
    sampler.setInterval(1000);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const double r = rssMiB();
        samples << r;
        heapSamples << heapMiB();
        rssMax = std::max(rssMax, r);
        if (samples.size() % 60 == 0) {
            minuteGaps.push_back(double(std::max<qint64>(probe.windowNs, 0)) / 1e6);
            probe.windowNs = 0;
            std::printf(
                "  %d min: resident %.1f MiB, heap in use %.1f MiB (free in the heap %.1f MiB), longest gap "
                "this minute %.1f ms\n",
                int(samples.size() / 60), r, heapSamples.last(), heapFreeMiB(), minuteGaps.back());
        }
    });
    // The work of the run: changes the holdings table shows (held securities move every step).
    long long shownChanges = 0;
    const QMetaObject::Connection counting =
        QObject::connect(table->model(), &QAbstractItemModel::dataChanged, [&] { ++shownChanges; });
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
    QObject::disconnect(counting);
    // A simulating server moves the held securities every step: a run that showed no change (or
    // far fewer than a change every two seconds) measured an idle client.
    bench::requireWork(shownChanges, seconds / 2, "changes shown in the holdings table during the run");
    bench::requireWork(probe.ticks, 1, "event-loop probe ticks");
    const double rssEnd = rssMiB();
    // Least-squares slope of the samples after the warm-up (minute 5 of a run of ten minutes or
    // more, else its second half), in MiB a minute.
    const int settled = samples.size() >= 600 ? 300 : samples.size() / 2;
    auto slopeOf = [settled](const QVector<double>& all) {
        const QVector<double> v = all.mid(settled);
        if (v.size() < 3)
            return 0.0;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const int n = v.size();
        for (int i = 0; i < n; ++i) {
            sx += i;
            sy += v.at(i);
            sxx += double(i) * i;
            sxy += i * v.at(i);
        }
        return (n * sxy - sx * sy) / (n * sxx - sx * sx) * 60.0;
    };
    const double slope = slopeOf(samples);
    const double heapSlope = slopeOf(heapSamples);
    const double gapMs = std::max(probe.longestMs(), 0.0);
    std::printf("positions %d, %d s measured, %lld timer ticks, %lld changes shown\n", hold->rowCount(),
                seconds, static_cast<long long>(probe.ticks), shownChanges);
    // The goal is on the longest gap of the whole run (one frame at 60 Hz); the minutes show how
    // it spreads.
    std::printf("longest event-loop gap a minute (ms): ");
    bench::printSpread(bench::spreadOf(minuteGaps), 1);
    std::printf("\n");
    bench::goalLine("client under simulate, longest event-loop gap of the run (ms)", bench::spreadOf({gapMs}),
                    16.0, true, 1);
    std::printf("  (idle loop before the run %.1f ms: the machine's own lateness)\n", idleMs);
    std::printf("longest event: %.1f ms (%s)\n", double(app.longest) / 1e6, qPrintable(app.longestReceiver));
    std::printf("longest GUI-thread CPU time in one event: %.1f ms (%s)\n", double(app.longestCpu) / 1e6,
                qPrintable(app.longestCpuReceiver));
    bench::goalLine("client under simulate, GUI thread busy (% of the run)",
                    bench::spreadOf({double(app.busyNs) / 1e7 / seconds}), 5.0, true, 1);
    {
        QVector<QPair<qint64, QString>> top;
        for (auto it = app.costs.cbegin(); it != app.costs.cend(); ++it)
            top.append(qMakePair(it->ns, it.key()));
        std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (int i = 0; i < std::min(10, int(top.size())); ++i) {
            const BenchApp::Cost& c = app.costs.value(top.at(i).second);
            std::printf("  GUI CPU %7.1f ms in %6d events (longest %5.1f ms): %s\n", c.ns / 1e6, c.count,
                        c.maxNs / 1e6, qPrintable(top.at(i).second));
        }
        QVector<QPair<qint64, QString>> paints;
        for (auto it = app.painted.cbegin(); it != app.painted.cend(); ++it)
            paints.append(qMakePair(it->area, it.key()));
        std::sort(paints.begin(), paints.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        for (int i = 0; i < std::min(8, int(paints.size())); ++i)
            std::printf("  painted %8.1f Mpixel in %6d paints: %s\n", paints.at(i).first / 1e6,
                        app.painted.value(paints.at(i).second).count, qPrintable(paints.at(i).second));
    }
    for (auto it = app.slow.cbegin(); it != app.slow.cend(); ++it)
        std::printf("  events over 50 ms: %d x %s\n", it.value(), qPrintable(it.key()));
    std::printf(
        "resident memory: %.1f MiB after warm-up, %.1f MiB at the end, max %.1f MiB; heap in use %.1f "
        "MiB at the end, slope %+.2f MiB/min after minute %d\n",
        rssStart, rssEnd, rssMax, heapSamples.isEmpty() ? 0.0 : heapSamples.last(), heapSlope, settled / 60);
    bench::goalLine("client under simulate, resident memory slope after warm-up (MiB/min)",
                    bench::spreadOf({slope}), 0.1, true, 2);

    if (parser.isSet(pictureOpt))
        window->grab().save(parser.value(pictureOpt));
    client.shutdown();
    UnloadFrameWork();
    server.terminate();
    server.waitForFinished(10000);
    return 0;
}
