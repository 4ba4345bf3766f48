#include "log/voutput.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QMutex>
#include <QReadWriteLock>
#include <QStandardPaths>

#include <atomic>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kDefaultMaxBytes = 10 * 1024 * 1024;
constexpr int kDefaultMaxFiles = 5;

struct LogState
{
    LogState()
    {
        bool ok = false;
        const int level = qEnvironmentVariableIntValue("VFRAME_LOG_LEVEL", &ok);
        if (ok)
            threshold = level;
        echoStderr = qEnvironmentVariable("VFRAME_LOG_STDERR") == QLatin1String("1");
    }

    QMutex mutex;
    std::atomic<int> threshold{0}; // also read by the category filter, which holds Qt's lock
    bool echoStderr = false;
    QString dir; // empty: resolved on first write
    bool dirResolved = false;
    QFile file;
    qint64 size = 0;
    bool openFailed = false; // do not retry a broken path on every record
    qint64 maxBytes = kDefaultMaxBytes;
    int maxFiles = kDefaultMaxFiles;
    // Sinks are called under a read lock, so removeSink returns only when no call into the
    // removed sink is running. Recursive: a sink may log. A sink must not add or remove sinks.
    QReadWriteLock sinkLock{QReadWriteLock::Recursive};
    QMap<int, vlog::Sink> sinks;
    int nextSinkId = 1;
    std::atomic<bool> haveSinks{false};
};

Q_GLOBAL_STATIC(LogState, logState)

QString defaultLogDir()
{
    const QString home = qEnvironmentVariable("VFRAME_HOME");
    if (!home.isEmpty())
        return QDir(home).filePath(QStringLiteral("log"));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (data.isEmpty())
        return QString();
    return QDir(data).filePath(QStringLiteral("log"));
}

// Caller holds the mutex.
QString currentPath(LogState* s)
{
    if (!s->dirResolved) {
        s->dir = defaultLogDir();
        s->dirResolved = true;
    }
    if (s->dir.isEmpty())
        return QString();
    return QDir(s->dir).filePath(QStringLiteral("vframe.log"));
}

// The log holds what the user did: folders 0700 and files 0600, created so from the start.
bool makePrivateDir(const QString& path)
{
    const QString parent = QFileInfo(path).absolutePath();
    const bool parentIsNew = !QFileInfo::exists(parent);
    if (!QDir().mkpath(path))
        return false;
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QFile::setPermissions(path, owner);
    if (parentIsNew)
        QFile::setPermissions(parent, owner);
    return true;
}

void makePrivateFile(const QString& path)
{
#ifdef Q_OS_UNIX
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
#endif
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

bool ensureOpen(LogState* s)
{
    if (s->file.isOpen())
        return true;
    if (s->openFailed)
        return false;
    const QString path = currentPath(s);
    if (path.isEmpty() || !makePrivateDir(QFileInfo(path).absolutePath())) {
        s->openFailed = true;
        return false;
    }
    s->file.setFileName(path);
    makePrivateFile(path);
    if (!s->file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        s->openFailed = true;
        return false;
    }
    s->size = s->file.size();
    return true;
}

void rotate(LogState* s)
{
    const QString path = s->file.fileName();
    s->file.close();
    if (s->maxFiles < 1) {
        QFile::remove(path); // no history kept: start afresh
    } else {
        QFile::remove(path + QLatin1Char('.') + QString::number(s->maxFiles));
        for (int i = s->maxFiles - 1; i >= 1; --i) {
            const QString from = path + QLatin1Char('.') + QString::number(i);
            if (QFile::exists(from))
                QFile::rename(from, path + QLatin1Char('.') + QString::number(i + 1));
        }
        QFile::rename(path, path + QStringLiteral(".1"));
    }
    s->size = 0;
    makePrivateFile(path);
    if (!s->file.open(QIODevice::WriteOnly | QIODevice::Append))
        s->openFailed = true;
}

// Texts often carry what came from outside (request values, peer names): a line never grows past
// this, and control characters are written escaped, so no text can forge or split a line.
constexpr int kMaxTextChars = 4096;

void appendEscaped(QString* out, const QString& text, int maxChars)
{
    const int n = qMin(text.size(), maxChars);
    out->reserve(out->size() + n + 16);
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        if (u >= 0x20 && u != 0x7f && u != 0x2028 && u != 0x2029 && u != '\\') {
            out->append(c);
            continue;
        }
        switch (u) {
        case '\\':
            out->append(QLatin1String("\\\\"));
            break;
        case '\n':
            out->append(QLatin1String("\\n"));
            break;
        case '\r':
            out->append(QLatin1String("\\r"));
            break;
        case '\t':
            out->append(QLatin1String("\\t"));
            break;
        default:
            out->append(QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0')));
            break;
        }
    }
    if (text.size() > maxChars)
        out->append(QStringLiteral("...[%1 more characters]").arg(text.size() - maxChars));
}

QByteArray formatLine(const vlog::Record& r)
{
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) %
                   QStringLiteral(" [") % QString::number(r.level) % QStringLiteral("] ");
    appendEscaped(&line, r.unit, 64);
    line += QLatin1Char(':') % QString::number(r.line);
    if (!r.function.isEmpty()) {
        line += QLatin1Char(' ');
        appendEscaped(&line, r.function, 128);
    }
    line += QLatin1Char(' ');
    appendEscaped(&line, r.text, kMaxTextChars);
    line += QLatin1Char('\n');
    return line.toUtf8();
}

// The route of the "vframe.*" logging categories into the log.
struct QtRoute
{
    QMutex mutex;
    int users = 0;
    std::atomic<QtMessageHandler> previous{nullptr};
    QLoggingCategory::CategoryFilter previousFilter = nullptr;
};

Q_GLOBAL_STATIC(QtRoute, qtRoute)

bool isRouted(const char* category)
{
    return category && qstrncmp(category, "vframe.", 7) == 0;
}

bool isThreadCategory(const char* category)
{
    const size_t n = qstrlen(category);
    return n >= 7 && qstrcmp(category + n - 7, ".thread") == 0;
}

int levelOf(QtMsgType type, const char* category)
{
    switch (type) {
    case QtDebugMsg:
        return isThreadCategory(category) ? 4 : 0;
    case QtInfoMsg:
        return isThreadCategory(category) ? 4 : 1;
    case QtWarningMsg:
        return 2;
    default:
        return 3;
    }
}

void routeMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg && isRouted(context.category)) {
        vlog::output(levelOf(type, context.category), QString::fromLatin1(context.category), context.line,
                     text, QString::fromUtf8(context.function));
        return;
    }
    QtRoute* r = qtRoute();
    const QtMessageHandler previous = r ? r->previous.load() : nullptr;
    if (previous) {
        previous(type, context, text);
    } else {
        fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, text)));
        fflush(stderr);
    }
}

// Runs for every category when it is made and again whenever the filter is (re)installed, under
// Qt's registry lock: it reads the threshold without taking the log's mutex.
void filterCategory(QLoggingCategory* category)
{
    QtRoute* r = qtRoute();
    if (r && r->previousFilter) {
        r->previousFilter(category); // the rules (QT_LOGGING_RULES, ...) still apply
    } else {
        for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
            category->setEnabled(type, true);
    }
    if (!isRouted(category->categoryName()))
        return;
    LogState* s = logState();
    const int threshold = s ? s->threshold.load() : 0;
    for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg}) {
        if (levelOf(type, category->categoryName()) < threshold)
            category->setEnabled(type, false);
    }
}

// Applies a new threshold to the categories made so far.
void refilterCategories()
{
    QtRoute* r = qtRoute();
    QMutexLocker lock(&r->mutex);
    if (r->users == 0)
        return;
    const QLoggingCategory::CategoryFilter current = QLoggingCategory::installFilter(filterCategory);
    if (current != filterCategory)
        QLoggingCategory::installFilter(current); // a filter installed over ours stays on top
}

} // namespace

namespace vlog {

void installQtHandler()
{
    QtRoute* r = qtRoute();
    QMutexLocker lock(&r->mutex);
    if (r->users++ > 0) {
        // A handler installed since (QtTest installs its own when it starts) does not chain to
        // ours: ours goes back on top and passes other categories on to it.
        const QtMessageHandler current = qInstallMessageHandler(routeMessage);
        if (current != routeMessage)
            r->previous.store(current);
        return;
    }
    r->previous.store(qInstallMessageHandler(routeMessage));
    r->previousFilter = QLoggingCategory::installFilter(filterCategory);
}

void removeQtHandler()
{
    QtRoute* r = qtRoute();
    QMutexLocker lock(&r->mutex);
    if (r->users == 0 || --r->users > 0)
        return;
    // A handler or filter installed over ours stays on top (it may still chain to ours, which
    // keeps passing other categories on).
    const QtMessageHandler handler = qInstallMessageHandler(r->previous.load());
    if (handler != routeMessage)
        qInstallMessageHandler(handler);
    const QLoggingCategory::CategoryFilter filter = QLoggingCategory::installFilter(r->previousFilter);
    if (filter != filterCategory)
        QLoggingCategory::installFilter(filter);
}

void output(int level, const QString& unit, int line, const QString& text, const QString& function)
{
    LogState* s = logState();
    if (!s)
        return; // after static destruction
    const Record record{level, unit, line, function, text};

    bool echo = false;
    QByteArray bytes;
    {
        QMutexLocker lock(&s->mutex);
        echo = s->echoStderr && level >= 3;
        if (level >= s->threshold || echo)
            bytes = formatLine(record);
        if (level >= s->threshold && ensureOpen(s)) {
            const qint64 written = s->file.write(bytes);
            s->file.flush();
            if (written > 0)
                s->size += written;
            if (s->maxBytes > 0 && s->size >= s->maxBytes)
                rotate(s);
        }
    }
    if (echo) {
        fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        fflush(stderr);
    }
    if (s->haveSinks.load()) {
        QReadLocker lock(&s->sinkLock);
        for (const Sink& sink : qAsConst(s->sinks))
            sink(record);
    }
}

void setThreshold(int level)
{
    LogState* s = logState();
    {
        QMutexLocker lock(&s->mutex);
        s->threshold = level;
    }
    refilterCategories();
}

int threshold()
{
    LogState* s = logState();
    return s->threshold.load();
}

void setLogDir(const QString& dir)
{
    LogState* s = logState();
    QMutexLocker lock(&s->mutex);
    if (s->file.isOpen())
        s->file.close();
    s->dir = dir;
    s->dirResolved = !dir.isEmpty();
    s->openFailed = false;
    s->size = 0;
}

QString logFilePath()
{
    LogState* s = logState();
    QMutexLocker lock(&s->mutex);
    return currentPath(s);
}

void setRotation(qint64 maxBytes, int maxFiles)
{
    LogState* s = logState();
    QMutexLocker lock(&s->mutex);
    s->maxBytes = maxBytes;
    s->maxFiles = maxFiles;
}

int addSink(Sink sink)
{
    LogState* s = logState();
    QWriteLocker lock(&s->sinkLock);
    const int id = s->nextSinkId++;
    s->sinks.insert(id, std::move(sink));
    s->haveSinks.store(true);
    return id;
}

void removeSink(int id)
{
    LogState* s = logState();
    QWriteLocker lock(&s->sinkLock);
    s->sinks.remove(id);
    s->haveSinks.store(!s->sinks.isEmpty());
}

void flush()
{
    LogState* s = logState();
    QMutexLocker lock(&s->mutex);
    if (s->file.isOpen())
        s->file.flush();
}

} // namespace vlog

extern "C" void VOutput(int level, const char* unit, int line, const char* function, const char* text)
{
    vlog::output(level, QString::fromUtf8(unit ? unit : ""), line, QString::fromUtf8(text ? text : ""),
                 QString::fromUtf8(function ? function : ""));
}
