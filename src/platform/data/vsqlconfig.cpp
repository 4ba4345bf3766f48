/*
 * Gives each VSQLConfig a SQLite file that any thread can use. Every thread holds its own
 * QSqlDatabase connection per instance in thread-local storage, created on first use by
 * database(). openDatabase fixes the file path, creates owner-only folders and files, and probes
 * the file read-only before marking the instance open. The query helpers, record counting, schema
 * checks and transactions all go through database() and keep failures in a mutex-guarded last
 * error. A destroyed instance leaves the live-id set and bumps a generation counter, so other
 * threads drop their stale connections the next time they call database().
 */
#include "data/vsqlconfig.h"
#include "log/voutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QThreadStorage>

#include <sqlite3.h>

#include <atomic>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Both counters start at 1 and only grow, so instance ids and connection names stay unique within
// the process.
std::atomic<quint64> g_nextInstance{1};
std::atomic<quint64> g_nextConnection{1};
// Bumped whenever a VSQLConfig goes away, so threads drop their connections to it lazily.
std::atomic<quint64> g_deadGeneration{0};

// Ids of every VSQLConfig still alive, consulted by purgeDead from any thread.
struct LiveInstances
{
    QMutex mutex;
    QSet<quint64> ids;
};
Q_GLOBAL_STATIC(LiveInstances, liveInstances)

bool isLive(quint64 id)
{
    LiveInstances* live = liveInstances();
    // Null once the global store is destroyed at exit, and every id then counts as dead.
    if (!live)
        return false;
    QMutexLocker lock(&live->mutex);
    return live->ids.contains(id);
}

void dropConnection(QSqlDatabase& db)
{
    const QString name = db.connectionName();
    db.close();
    db = QSqlDatabase(); // no copy may remain when the connection is removed
    QSqlDatabase::removeDatabase(name);
}

// The connections one thread holds, one per VSQLConfig instance. Deleted by QThreadStorage in
// that thread when it ends, which closes and removes them there.
struct ThreadConnections
{
    QHash<quint64, QSqlDatabase> byInstance;
    // Starts equal to the initial generation 0, so no purge runs before some instance has been
    // destroyed.
    quint64 seenGeneration = 0;

    ~ThreadConnections()
    {
        for (auto it = byInstance.begin(); it != byInstance.end(); ++it)
            dropConnection(it.value());
    }

    void drop(quint64 id)
    {
        auto it = byInstance.find(id);
        if (it == byInstance.end())
            return;
        dropConnection(it.value());
        byInstance.erase(it);
    }

    void purgeDead()
    {
        const quint64 gen = g_deadGeneration.load();
        // A thread walks its connections only when an instance has died since its last look.
        if (gen == seenGeneration)
            return;
        seenGeneration = gen;
        for (auto it = byInstance.begin(); it != byInstance.end();) {
            if (isLive(it.key())) {
                ++it;
            } else {
                dropConnection(it.value());
                it = byInstance.erase(it);
            }
        }
    }
};

QThreadStorage<ThreadConnections*>& threadStorage()
{
    static QThreadStorage<ThreadConnections*> storage;
    return storage;
}

ThreadConnections* threadConnections(bool create)
{
    QThreadStorage<ThreadConnections*>& storage = threadStorage();
    // With create false, a thread that never opened anything gets null and no storage is allocated
    // for it.
    if (!storage.hasLocalData()) {
        if (!create)
            return nullptr;
        storage.setLocalData(new ThreadConnections);
    }
    return storage.localData();
}

bool isIdentifier(const QString& name)
{
    // Only plain names pass, which lets a table name go into the SQL text without quoting.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    if (!db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    // The QSQLITE driver hands out its handle as a QVariant holding sqlite3*; any other driver or
    // type gives null, and execSQL then counts rows without it.
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(v.constData());
}

} // namespace

class VSQLConfigPrivate
{
public:
    quint64 id = 0;
    QString path;
    QString fileName;
    // Set by openDatabase and returned by filePath() while open, so a later change of the home
    // folder does not move an open database.
    QString filePath; // fixed while open
    // Read in every thread's database() call without a lock, hence atomic.
    std::atomic<bool> open{false};
    bool readOnly = false;
    mutable QMutex errorMutex;
    QString lastError;
    // Result of openQuery, owned here; closeDataset deletes it, as do the next openQuery and the
    // destructor.
    QSqlQuery* held = nullptr;
};

VSQLConfig::VSQLConfig(const QString& path, const QString& fileName, QObject* parent)
    : QObject(parent), d(new VSQLConfigPrivate)
{
    d->id = g_nextInstance.fetch_add(1);
    d->path = path;
    d->fileName = fileName;
    LiveInstances* live = liveInstances();
    QMutexLocker lock(&live->mutex);
    live->ids.insert(d->id);
}

VSQLConfig::~VSQLConfig()
{
    closeDataset();
    // Only the calling thread's connection can be dropped here; other threads drop theirs in
    // purgeDead after the generation bump below.
    if (ThreadConnections* tc = threadConnections(false))
        tc->drop(d->id);
    if (LiveInstances* live = liveInstances()) {
        QMutexLocker lock(&live->mutex);
        live->ids.remove(d->id);
    }
    // Bumped after the id has left the live set, so a purge that sees the new generation also
    // finds the id gone.
    g_deadGeneration.fetch_add(1);
}

// The user's settings and cached trading data: the folder 0700 and the file 0600 before SQLite
// opens it (its journal files take the database file's mode).
// Files and folders that exist already keep their mode (an installed system database is shared).
bool VSQLConfig::makePrivatePath(const QString& filePath)
{
    if (QFileInfo::exists(filePath))
        return true;
    const QString dir = QFileInfo(filePath).absolutePath();
    if (!QFileInfo::exists(dir)) {
        if (!QDir().mkpath(dir))
            return false;
        // Only a folder created here is restricted to its owner.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
#ifdef Q_OS_UNIX
    // Creating the file with mode 0600 means it never exists with wider rights; the setPermissions
    // below sets the mode again in case the umask removed owner bits.
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
#endif
    QFile::setPermissions(filePath, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

QString VSQLConfig::probeFile(const QString& filePath)
{
    // A connection name of its own, so the probe never clashes with a thread's working connection.
    const QString name = QStringLiteral("vsqlconfig_probe_%1").arg(g_nextConnection.fetch_add(1));
    QString why;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(filePath);
        // Opened read-only, so probing creates no journal and writes nothing to the file.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            why = db.lastError().databaseText();
        } else {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("PRAGMA quick_check")))
                why = q.lastError().databaseText();
            else if (q.next() && q.value(0).toString() != QLatin1String("ok"))
                why = QStringLiteral("database disk image is malformed");
            q.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    // Empty means the file opened and passed the check.
    return why.trimmed();
}

QString VSQLConfig::homeDir()
{
    // VFRAME_HOME wins over the platform's per-application data folder. A folder created here is
    // owner-only; an existing one keeps its mode.
    QString dir = qEnvironmentVariable("VFRAME_HOME");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (!dir.isEmpty() && !QFileInfo::exists(dir) && QDir().mkpath(dir))
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
}

QString VSQLConfig::baseDir() const
{
    return homeDir();
}

void VSQLConfig::setReadOnly(bool readOnly)
{
    d->readOnly = readOnly;
}

QString VSQLConfig::filePath() const
{
    // Example: path 'user1', file 'Localdb.db' and home '/h' give '/h/user1/Localdb.db'; an empty
    // path puts the file directly in the home folder.
    if (d->open.load())
        return d->filePath;
    QDir dir(baseDir());
    return QDir::cleanPath(
        dir.filePath(d->path.isEmpty() ? d->fileName : d->path + QLatin1Char('/') + d->fileName));
}

bool VSQLConfig::openDatabase()
{
    if (d->open.load())
        return true;
    d->filePath = filePath();
    const QString dir = QFileInfo(d->filePath).absolutePath();
    if (!makePrivatePath(d->filePath)) {
        setLastError(QStringLiteral("无法创建文件夹 %1").arg(dir));
        return false;
    }
    // Read before anything is written: a file that is no database, or a damaged one, is refused
    // as it is (setting up its journal would already write into it).
    const QString unreadable = probeFile(d->filePath);
    // The message distinguishes a folder the user cannot write (no file yet) from a file that
    // exists but cannot be read or is damaged.
    if (!unreadable.isEmpty()) {
        const QFileInfo folder(dir);
        if (!QFileInfo::exists(d->filePath) && !(folder.isDir() && folder.isWritable()))
            setLastError(QStringLiteral("无法写入文件夹 %1,无法建立配置文件 %2")
                             .arg(dir, QFileInfo(d->filePath).absoluteFilePath()));
        else
            setLastError(QStringLiteral("无法读取配置文件 %1(%2)")
                             .arg(QFileInfo(d->filePath).absoluteFilePath(), unreadable));
        vlog::output(3, QStringLiteral("vsqlconfig"), __LINE__, lastError());
        return false;
    }
    // Set before database(), which returns an empty connection for a closed instance, and reset
    // when this thread's first connection fails to open.
    d->open.store(true);
    const QSqlDatabase db = database();
    if (!db.isOpen()) {
        d->open.store(false);
        return false;
    }
    return true;
}

bool VSQLConfig::isOpen() const
{
    return d->open.load();
}

void VSQLConfig::closeDatabase()
{
    closeDataset();
    // Other threads see open as false in their next database() call and drop their connections
    // there.
    d->open.store(false);
    if (ThreadConnections* tc = threadConnections(false))
        tc->drop(d->id);
}

QSqlDatabase VSQLConfig::database() const
{
    // A thread creates its storage only for an open instance.
    ThreadConnections* tc = threadConnections(d->open.load());
    if (!tc)
        return QSqlDatabase();
    tc->purgeDead();
    if (!d->open.load()) {
        // Closed meanwhile: this thread lets go of its connection too.
        tc->drop(d->id);
        return QSqlDatabase();
    }
    const auto it = tc->byInstance.constFind(d->id);
    if (it != tc->byInstance.constEnd())
        return it.value();

    // The name takes the form 'vsqlconfig_<id>_<n>': the instance id and the process-wide counter.
    const QString name = QStringLiteral("vsqlconfig_%1_%2").arg(d->id).arg(g_nextConnection.fetch_add(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(d->filePath);
    db.setConnectOptions(d->readOnly ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000;QSQLITE_OPEN_READONLY")
                                     : QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        {
            QMutexLocker lock(&d->errorMutex);
            // Recorded under the error mutex; the failed connection is then removed, so no
            // unopened entry stays registered.
            d->lastError = db.lastError().text();
        }
        vlog::output(3, QStringLiteral("vsqlconfig"), __LINE__,
                     QStringLiteral("打开数据库<%1>失败:%2").arg(d->filePath, db.lastError().text()));
        dropConnection(db);
        return QSqlDatabase();
    }
    // Several threads read and write the same file: WAL lets readers run beside one writer.
    QSqlQuery q(db);
    const char* const pragmas[] = {"PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=5000",
                                   "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=OFF"};
    for (const char* pragma : pragmas) {
        if (d->readOnly && pragma == pragmas[0])
            continue;
        if (!q.exec(QLatin1String(pragma)))
            vlog::output(1, QStringLiteral("vsqlconfig"), __LINE__,
                         QStringLiteral("%1: %2").arg(QLatin1String(pragma), q.lastError().text()));
    }
    q.finish();
    // Cached per thread and instance, so later calls on this thread reuse this connection and its
    // transaction state.
    tc->byInstance.insert(d->id, db);
    return db;
}

int VSQLConfig::execSQL(const QString& sql)
{
    return execSQL(sql, QVariantList());
}

// Returns -1 on failure, 0 for a select or a statement that changed nothing, and otherwise the
// number of rows changed. Example: an update matching 3 rows raises total_changes by 3 and returns
// 3. VLocalDb inserts only when its update returns 0.
int VSQLConfig::execSQL(const QString& sql, const QVariantList& binds)
{
    QSqlDatabase db = database();
    if (!db.isOpen()) {
        setLastError(QStringLiteral("数据库未打开: %1").arg(filePath()));
        return -1;
    }
    sqlite3* handle = sqliteHandle(db);
    const int totalBefore = handle ? sqlite3_total_changes(handle) : 0;
    QSqlQuery q(db);
    bool ok;
    if (binds.isEmpty()) {
        ok = q.exec(sql);
    } else {
        ok = q.prepare(sql);
        if (ok) {
            for (const QVariant& v : binds)
                q.addBindValue(v);
            ok = q.exec();
        }
    }
    if (!ok) {
        setLastError(q.lastError().text());
        return -1;
    }
    if (q.isSelect())
        return 0;
    // SQLite reports the previous statement's count after DDL; only a changed total is ours.
    if (handle && sqlite3_total_changes(handle) == totalBefore)
        return 0;
    // Clamped because numRowsAffected gives -1 when the driver cannot tell.
    return qMax(0, q.numRowsAffected());
}

bool VSQLConfig::execQuery(QSqlQuery& query, const QString& sql, const QVariantList& binds)
{
    QSqlDatabase db = database();
    if (!db.isOpen()) {
        setLastError(QStringLiteral("数据库未打开: %1").arg(filePath()));
        return false;
    }
    // The caller's query is replaced by one on this thread's connection, so its rows are read
    // through that connection.
    query = QSqlQuery(db);
    bool ok;
    if (binds.isEmpty()) {
        ok = query.exec(sql);
    } else {
        ok = query.prepare(sql);
        if (ok) {
            for (const QVariant& v : binds)
                query.addBindValue(v);
            ok = query.exec();
        }
    }
    if (!ok)
        setLastError(query.lastError().text());
    return ok;
}

bool VSQLConfig::openQuery(const QString& table, const QString& where)
{
    // Any earlier held result is freed first, also when this call then fails.
    closeDataset();
    if (!isIdentifier(table)) {
        setLastError(QStringLiteral("无效的表名: %1").arg(table));
        return false;
    }
    QString sql = QStringLiteral("select * from ") + table;
    const QString cond = where.trimmed();
    if (!cond.isEmpty()) {
        static const QRegularExpression clause(QStringLiteral("^(where|order|group|limit)\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
        // Example with table t: 'id = 1' becomes 'select * from t where id = 1', and 'order by id'
        // is appended as it is. 'orderly = 1' gets 'where', because the word must end right after
        // 'order'.
        sql += clause.match(cond).hasMatch() ? QStringLiteral(" ") + cond : QStringLiteral(" where ") + cond;
    }
    auto* query = new QSqlQuery;
    if (!execQuery(*query, sql)) {
        delete query;
        return false;
    }
    // Held until closeDataset; heldQuery hands it out without giving up ownership.
    d->held = query;
    return true;
}

QSqlQuery* VSQLConfig::heldQuery() const
{
    return d->held;
}

void VSQLConfig::closeDataset()
{
    delete d->held;
    d->held = nullptr;
}

int VSQLConfig::getRecordCount(QSqlQuery* query) const
{
    // An inactive query, or one that is not a select, counts as 0 rows.
    if (!query || !query->isActive() || !query->isSelect())
        return 0;
    int count = 0;
    if (!query->isForwardOnly()) {
        // Scrollable: last row index plus one, e.g. at() 4 means 5 rows; an empty result leaves 0.
        if (query->last())
            count = query->at() + 1;
        query->seek(-1); // back before the first row
        return count;
    }
    // A forward-only result cannot go back: count it, then run it again.
    while (query->next())
        ++count;
    // Re-executing leaves a fresh result positioned before its first row, like the scrollable
    // branch.
    query->exec();
    return count;
}

bool VSQLConfig::tableExists(const QString& table)
{
    QSqlQuery q;
    // Views count as tables here, so a view's name also returns true.
    if (!execQuery(
            q,
            QStringLiteral("select count(*) from sqlite_master where type in ('table', 'view') and name = ?"),
            {table}))
        return false;
    return q.next() && q.value(0).toInt() > 0;
}

bool VSQLConfig::checkTableExist(const QString& table, const QStringList& columns, bool exact)
{
    if (!isIdentifier(table)) {
        setLastError(QStringLiteral("无效的表名: %1").arg(table));
        return false;
    }
    QSqlQuery q;
    if (!execQuery(q, QStringLiteral("select name from pragma_table_info(?)"), {table}))
        return false;
    QStringList actual;
    while (q.next())
        actual.append(q.value(0).toString().toLower());
    if (actual.isEmpty()) {
        setLastError(QStringLiteral("表%1不存在").arg(table));
        return false;
    }
    for (int i = 0; i < columns.size(); ++i) {
        const QString want = columns.at(i).trimmed().toLower();
        // Example: table columns (id, name), wanted ('ID'). Non-exact passes. Exact matches
        // position 0 but fails below, because the counts differ.
        const bool present = exact ? (i < actual.size() && actual.at(i) == want) : actual.contains(want);
        if (!present) {
            setLastError(QStringLiteral("表%1缺少字段%2").arg(table, columns.at(i)));
            return false;
        }
    }
    if (exact && actual.size() != columns.size()) {
        setLastError(QStringLiteral("表%1的字段与定义不符").arg(table));
        return false;
    }
    return true;
}

bool VSQLConfig::beginTransaction()
{
    QSqlDatabase db = database();
    // Begun on this thread's connection only, so statements issued from other threads run outside
    // the transaction.
    if (db.isOpen() && db.transaction())
        return true;
    setLastError(db.isOpen() ? db.lastError().text() : QStringLiteral("数据库未打开: %1").arg(filePath()));
    return false;
}

bool VSQLConfig::commitTransaction()
{
    QSqlDatabase db = database();
    if (db.isOpen() && db.commit())
        return true;
    setLastError(db.isOpen() ? db.lastError().text() : QStringLiteral("数据库未打开: %1").arg(filePath()));
    return false;
}

bool VSQLConfig::rollbackTransaction()
{
    QSqlDatabase db = database();
    if (db.isOpen() && db.rollback())
        return true;
    setLastError(db.isOpen() ? db.lastError().text() : QStringLiteral("数据库未打开: %1").arg(filePath()));
    return false;
}

QString VSQLConfig::lastError() const
{
    QMutexLocker lock(&d->errorMutex);
    return d->lastError;
}

void VSQLConfig::setLastError(const QString& text)
{
    QMutexLocker lock(&d->errorMutex);
    d->lastError = text;
}
