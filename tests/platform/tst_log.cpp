/*
 * Exercises the vlog layer. Records from VOutput, VLOG and vlog::output reach every registered
 * sink, and they reach the log file under VFRAME_HOME only at or above the threshold. init gives
 * each test a folder named after it, with rotation off and threshold 0. The tests cover several
 * areas: the framework's Qt categories (vframe.unit and vframe.unit.thread here) becoming records
 * while other categories go to the earlier handler, the threshold filtering the file but not
 * sinks, size-based rotation, escaping and truncation of outside text, and four threads writing
 * without losing lines.
 */
#include "log/voutput.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

Q_LOGGING_CATEGORY(lcUnit, "vframe.unit")
Q_LOGGING_CATEGORY(lcUnitThread, "vframe.unit.thread")
Q_LOGGING_CATEGORY(lcForeign, "other.unit")

namespace {
QStringList g_passedOn; // what reached the handler installed before the route
// Stands in as the handler installed before vlog's route. It keeps category and text so the test
// can see exactly what vlog passed on.
void previousHandler(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    // A plain qWarning arrives with the category "default", as the expected list in
    // qtCategoriesRouted shows.
    g_passedOn << QString::fromLatin1(context.category) + QLatin1Char(' ') + text;
}
} // namespace

class tst_Log : public QObject
{
    Q_OBJECT
private:
    // Home folder for every log file; it is removed along with the test object.
    QTemporaryDir m_home;

    static QString readAll(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(f.readAll());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Read once, on first use.
        qputenv("VFRAME_HOME", m_home.path().toUtf8());
        // Both variables are set before the first vlog call. threshold() then reports 2, and the
        // file sits at log/vframe.log under the home folder until init moves it.
        qputenv("VFRAME_LOG_LEVEL", "2");
        QCOMPARE(vlog::threshold(), 2);
        QCOMPARE(vlog::logFilePath(), QDir(m_home.path()).filePath(QStringLiteral("log/vframe.log")));
    }

    void init()
    {
        // A fresh folder per test, no rotation unless a test asks for it.
        const QString dir = QDir(m_home.path()).filePath(QString::fromLatin1(QTest::currentTestFunction()));
        // A separate file per test lets the line counts and contains checks see only that test's
        // output.
        vlog::setLogDir(dir);
        vlog::setRotation(0, 5);
        // Threshold 0 lets every level reach the file.
        vlog::setThreshold(0);
    }

    void sinkSeesRecords()
    {
        QVector<vlog::Record> seen;
        // The sink receives every record. The returned id is what removeSink needs.
        const int id = vlog::addSink([&seen](const vlog::Record& r) { seen.append(r); });
        // VOutput takes the unit and line as given, so the record shows 207 rather than this
        // source line.
        VOutput(3, "vdispatcher", 207, "", "加载本地数据字段失败:x");
        // VLOG stamps the line it sits on, which is the next line.
        const int line = __LINE__ + 1;
        VLOG(1, "vcacheitem", QStringLiteral("notice"));
        vlog::removeSink(id);
        // After removeSink this record never reaches seen, so the count stays at 2.
        VOutput(0, "after", 1, "", "not seen");

        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(0).level, 3);
        QCOMPARE(seen.at(0).unit, QStringLiteral("vdispatcher"));
        QCOMPARE(seen.at(0).line, 207);
        QCOMPARE(seen.at(0).text, QStringLiteral("加载本地数据字段失败:x"));
        QCOMPARE(seen.at(1).unit, QStringLiteral("vcacheitem"));
        QCOMPARE(seen.at(1).line, line);

        const QString file = readAll(vlog::logFilePath());
        // File lines hold "[level] unit:line text" after the leading part.
        QVERIFY2(file.contains(QStringLiteral("[3] vdispatcher:207 加载本地数据字段失败:x")),
                 qPrintable(file));
        QVERIFY(file.contains(QStringLiteral("[1] vcacheitem:%1 notice").arg(line)));
    }

    // The framework's categories become records of their own (category as unit, mapped level, the
    // caller's line and function); the threshold switches their levels off at the category, so a
    // disabled line is not even formatted; other categories go on to the handler installed before,
    // which comes back when the last user removes the route.
    void qtCategoriesRouted()
    {
        g_passedOn.clear();
        // A plain handler is installed first so vlog has something to hand other categories to;
        // before is restored at the end.
        const QtMessageHandler before = qInstallMessageHandler(previousHandler);
        vlog::installQtHandler();
        vlog::installQtHandler(); // nested users share one route
        QVector<vlog::Record> seen;
        const int id = vlog::addSink([&seen](const vlog::Record& r) { seen.append(r); });

        // The five routed statements sit on consecutive lines, so record i carries line + i.
        const int line = __LINE__ + 1;
        qCDebug(lcUnit).noquote() << QStringLiteral("trace");
        qCInfo(lcUnit).noquote() << QStringLiteral("notice");
        qCWarning(lcUnit).noquote() << QStringLiteral("warning");
        qCCritical(lcUnit).noquote() << QStringLiteral("失败");
        qCInfo(lcUnitThread).noquote() << QStringLiteral("线程启动");
        qCWarning(lcForeign).noquote() << QStringLiteral("foreign");
        qWarning("plain");

        // Debug, info, warning and critical on vframe.unit map to 0 through 3. Info on
        // vframe.unit.thread maps to 4.
        const struct
        {
            int level;
            const char* unit;
            const char* text;
        } expected[] = {{0, "vframe.unit", "trace"},
                        {1, "vframe.unit", "notice"},
                        {2, "vframe.unit", "warning"},
                        {3, "vframe.unit", "失败"},
                        {4, "vframe.unit.thread", "线程启动"}};
        QCOMPARE(seen.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(seen.at(i).level, expected[i].level);
            QCOMPARE(seen.at(i).unit, QString::fromLatin1(expected[i].unit));
            QCOMPARE(seen.at(i).line, line + i);
            QCOMPARE(seen.at(i).text, QString::fromUtf8(expected[i].text));
            QVERIFY2(seen.at(i).function.contains(QStringLiteral("qtCategoriesRouted")),
                     qPrintable(seen.at(i).function));
        }
        // Only the foreign category and the uncategorised qWarning pass on, in the order they were
        // sent.
        QCOMPARE(g_passedOn,
                 (QStringList{QStringLiteral("other.unit foreign"), QStringLiteral("default plain")}));
        // The critical record (level 3) is three lines below line and clears the threshold of 0,
        // so it reaches the file.
        QVERIFY2(readAll(vlog::logFilePath()).contains(QStringLiteral("[3] vframe.unit:%1 ").arg(line + 3)),
                 qPrintable(readAll(vlog::logFilePath())));

        // Below the threshold a category is off: the streamed expression is never evaluated.
        seen.clear();
        // Counts the calls to text(). A disabled level must skip the whole streamed expression.
        int formatted = 0;
        auto text = [&formatted] {
            ++formatted;
            return QStringLiteral("x");
        };
        // At threshold 2, debug and info are off on lcUnit. Only the warning is formatted and
        // recorded, giving formatted == 1.
        vlog::setThreshold(2);
        QVERIFY(!lcUnit().isDebugEnabled() && !lcUnit().isInfoEnabled() && lcUnit().isWarningEnabled());
        QVERIFY(lcForeign().isDebugEnabled()); // not ours: left as Qt's rules say
        qCDebug(lcUnit).noquote() << text();
        qCInfo(lcUnit).noquote() << text();
        qCWarning(lcUnit).noquote() << text();
        QCOMPARE(formatted, 1);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.at(0).level, 2);
        // At 4, lcUnit's critical (level 3) is off. On lcUnitThread, info, which maps to 4, stays
        // on while critical is off.
        vlog::setThreshold(4); // thread start and end only
        QVERIFY(lcUnitThread().isInfoEnabled() && !lcUnitThread().isCriticalEnabled());
        QVERIFY(!lcUnit().isCriticalEnabled());
        vlog::setThreshold(0);
        QVERIFY(lcUnit().isDebugEnabled());

        // Threshold 3 keeps debug off while one install remains. That makes the two removals
        // distinguishable: debug comes back only once Qt's own filter returns.
        vlog::setThreshold(3);
        vlog::removeQtHandler();
        QVERIFY(!lcUnit().isDebugEnabled()); // the other user still routes
        vlog::removeQtHandler();
        QVERIFY(lcUnit().isDebugEnabled()); // Qt's own filter is back
        vlog::removeSink(id);
        // Reinstalling before must hand back previousHandler. This shows the last removal restored
        // the handler vlog had replaced.
        QVERIFY(qInstallMessageHandler(before) == previousHandler);
    }

    void thresholdFiltersFileOnly()
    {
        // Threshold 3: the level-2 record still reaches the sink (count 2) but not the file.
        vlog::setThreshold(3);
        int sinkCount = 0;
        const int id = vlog::addSink([&sinkCount](const vlog::Record&) { ++sinkCount; });
        vlog::output(2, QStringLiteral("u"), 1, QStringLiteral("below threshold"));
        vlog::output(3, QStringLiteral("u"), 2, QStringLiteral("at threshold"));
        vlog::removeSink(id);
        QCOMPARE(sinkCount, 2);
        const QString file = readAll(vlog::logFilePath());
        QVERIFY(file.contains(QStringLiteral("at threshold")));
        QVERIFY(!file.contains(QStringLiteral("below threshold")));
    }

    void rotation()
    {
        // The limit is 300 bytes with two old files kept. Forty lines of more than 40 characters
        // each go far past 300 bytes, so several rotations happen and anything beyond .2 must be
        // gone.
        vlog::setRotation(300, 2);
        for (int i = 0; i < 40; ++i)
            vlog::output(1, QStringLiteral("rot"), i,
                         QStringLiteral("line %1 %2").arg(i).arg(QString(40, 'x')));
        const QString path = vlog::logFilePath();
        QVERIFY(QFile::exists(path + QStringLiteral(".1")));
        QVERIFY(QFile::exists(path + QStringLiteral(".2")));
        QVERIFY(!QFile::exists(path + QStringLiteral(".3"))); // at most maxFiles kept
        // .1 had reached the limit when it was rotated out.
        QVERIFY(QFileInfo(path + QStringLiteral(".1")).size() >= 300);
        // The newest lines are in the current file, the ones before them in .1.
        vlog::output(1, QStringLiteral("rot"), 99, QStringLiteral("newest"));
        QVERIFY(readAll(path).contains(QStringLiteral("newest")));
        QVERIFY(readAll(path + QStringLiteral(".1")).contains(QStringLiteral("line 39")) ||
                readAll(path).contains(QStringLiteral("line 39")));
    }

    // Texts carry values from outside: one record is one line of bounded length, whatever it holds.
    void outsideTextCannotForgeOrFloodLines()
    {
        // Newline, carriage return, escape and a literal backslash followed by n all come out
        // escaped. The forged timestamp text therefore stays inside the first line.
        VOutput(1, "serverconnection", 10, "",
                "lbm=600800\n2026-01-01 00:00:00.000 [3] forged:1 x\r\x1b[2J\\n");
        // The trailer reports what was dropped: 100000 - 95904 = 4096 characters kept, so the line
        // stays under 4300.
        vlog::output(1, QStringLiteral("serverconnection"), 11, QString(100000, QLatin1Char('9')));
        // The unit is escaped as well as the text, as the third line's "uni\\nt" shows.
        vlog::output(1, QStringLiteral("uni\nt"), 12, QStringLiteral("ok"));
        // flush before reading, so the file holds every record.
        vlog::flush();
        const QStringList lines = readAll(vlog::logFilePath()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.at(0).endsWith(
                     QStringLiteral("lbm=600800\\n2026-01-01 00:00:00.000 [3] forged:1 x\\r\\u001b[2J\\\\n")),
                 qPrintable(lines.at(0)));
        QVERIFY(lines.at(1).size() < 4300);
        QVERIFY2(lines.at(1).endsWith(QStringLiteral("...[95904 more characters]")),
                 qPrintable(lines.at(1).right(40)));
        QVERIFY2(lines.at(2).contains(QStringLiteral("uni\\nt:12 ok")), qPrintable(lines.at(2)));
    }

    void concurrentWritersLoseNothing()
    {
        // 4 threads × 250 records = 1000 lines, each of which must be whole.
        const int threads = 4;
        const int perThread = 250;
        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < threads; ++t) {
            // The thread number is passed as the line, so each file line reads "[0] worker:t".
            workers.emplace_back(QThread::create([t] {
                for (int i = 0; i < perThread; ++i)
                    vlog::output(0, QStringLiteral("worker"), t, QStringLiteral("w%1-%2").arg(t).arg(i));
            }));
            workers.back()->start();
        }
        // Every writer must finish before flush, or lines could still be arriving.
        for (auto& w : workers)
            QVERIFY(w->wait());
        vlog::flush();
        const QStringList lines = readAll(vlog::logFilePath()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), threads * perThread);
        for (const QString& line : lines)
            QVERIFY2(line.contains(QStringLiteral(" [0] worker:")), qPrintable(line));
    }
};

QTEST_MAIN(tst_Log)
#include "tst_log.moc"
