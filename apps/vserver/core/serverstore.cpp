/*
 * Keeps the SQLite store, vserver.db, inside a data folder. On a new file, open() creates the
 * folder and the full layout in one transaction. On an existing file, it reads the layout version
 * from meta, refuses an unnamed or damaged file, migrates the previous layout, and then adds the
 * tables introduced since. The thread that called open() uses the store's main connection; every
 * other thread gets its own named connection, opened by database() on first use and removed by
 * closeThreadConnection() on that same thread.
 */
#include "serverstore.h"

#include "passwordhash.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <QVector>

namespace {

// Run in order by createSchema inside a single transaction, so each index statement follows the
// table it indexes; a failure at any statement leaves no tables behind.
const char* const kSchema[] = {
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT)",
    "CREATE TABLE orgs(orgid TEXT PRIMARY KEY, orgname TEXT NOT NULL)",
    "CREATE TABLE roles(roleid TEXT PRIMARY KEY, rolename TEXT NOT NULL)",
    "CREATE TABLE users(userid INTEGER PRIMARY KEY, usercode TEXT NOT NULL UNIQUE, username TEXT NOT NULL,"
    " sex TEXT NOT NULL DEFAULT '0', orgid TEXT, roleid TEXT, status INTEGER NOT NULL DEFAULT 0,"
    " pwdstoredkey TEXT, pwdserverkey TEXT, pwdsalt TEXT, pwditer INTEGER, pwdstatus TEXT NOT NULL DEFAULT "
    "'0',"
    " pwdvaliddays INTEGER NOT NULL DEFAULT 0, pwdlastmoddate INTEGER NOT NULL DEFAULT 0,"
    " lastlogindate INTEGER NOT NULL DEFAULT 0, lastlogintime INTEGER NOT NULL DEFAULT 0, lastnetaddr TEXT)",
    "CREATE TABLE menurights(userid INTEGER NOT NULL, menuid INTEGER NOT NULL, PRIMARY KEY(userid, menuid))",
    "CREATE TABLE sysparams(paramid INTEGER PRIMARY KEY, paramvalue TEXT NOT NULL, remark TEXT)",
    "CREATE TABLE funds(fundid INTEGER PRIMARY KEY, orgid TEXT, fundname TEXT NOT NULL, currency TEXT NOT "
    "NULL, status TEXT NOT NULL DEFAULT '0')",
    // accttype: '0' stock account, '1' futures account. A deleted account stays for its history.
    "CREATE TABLE accounts(acctid INTEGER PRIMARY KEY, fundid INTEGER NOT NULL, acctname TEXT NOT NULL,"
    " accttype TEXT NOT NULL, parentacctid INTEGER NOT NULL DEFAULT 0,"
    " fundaccttype TEXT NOT NULL DEFAULT '0', status TEXT NOT NULL DEFAULT '0', timestamp INTEGER NOT NULL "
    "DEFAULT 0,"
    " deleted INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE portfolios(portid INTEGER PRIMARY KEY, fundid INTEGER NOT NULL, portname TEXT NOT NULL,"
    " acctid INTEGER NOT NULL DEFAULT 0, combtype TEXT NOT NULL DEFAULT '0',"
    " defaultflag INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE shareholders(acctid INTEGER NOT NULL, market TEXT NOT NULL, secuid TEXT NOT NULL,"
    " seat TEXT NOT NULL DEFAULT '', hedgeflag TEXT NOT NULL DEFAULT '0', PRIMARY KEY(acctid, market))",
    "CREATE TABLE userfunds(userid INTEGER NOT NULL, fundid INTEGER NOT NULL, PRIMARY KEY(userid, fundid))",
    "CREATE TABLE securities(stkid INTEGER PRIMARY KEY, market TEXT NOT NULL, stkcode TEXT NOT NULL,"
    " stkname TEXT NOT NULL, stktype TEXT NOT NULL, currency TEXT NOT NULL, priceunit REAL NOT NULL,"
    " tradeunit INTEGER NOT NULL, closeprice REAL NOT NULL, stopflag TEXT NOT NULL DEFAULT 'F',"
    " timestamp INTEGER NOT NULL DEFAULT 0, convertunit INTEGER NOT NULL DEFAULT 1,"
    " marginrate REAL NOT NULL DEFAULT 0, createdts INTEGER NOT NULL DEFAULT 0,"
    " deleted INTEGER NOT NULL DEFAULT 0, UNIQUE(market, stkcode))",
    "CREATE INDEX securities_timestamp ON securities(timestamp)",
    "CREATE TABLE quotes(stkid INTEGER PRIMARY KEY, market TEXT NOT NULL, stkcode TEXT NOT NULL,"
    " stopflag TEXT NOT NULL, closeprice REAL, openprice REAL, lastprice REAL, highprice REAL, lowprice REAL,"
    " matchqty INTEGER, matchamt REAL, avgprice REAL, presettprice REAL, settprice REAL,"
    " maxrisevalue REAL, maxdownvalue REAL,"
    " buyprice1 REAL, buyprice2 REAL, buyprice3 REAL, buyprice4 REAL, buyprice5 REAL,"
    " buyvolume1 INTEGER, buyvolume2 INTEGER, buyvolume3 INTEGER, buyvolume4 INTEGER, buyvolume5 INTEGER,"
    " saleprice1 REAL, saleprice2 REAL, saleprice3 REAL, saleprice4 REAL, saleprice5 REAL,"
    " salevolume1 INTEGER, salevolume2 INTEGER, salevolume3 INTEGER, salevolume4 INTEGER, salevolume5 "
    "INTEGER,"
    " quottime INTEGER NOT NULL DEFAULT 0, UNIQUE(market, stkcode))",
    "CREATE TABLE rates(market TEXT PRIMARY KEY, buyprice REAL NOT NULL, sellprice REAL NOT NULL)",
    "CREATE TABLE tradetimes(market TEXT NOT NULL, timeseg TEXT NOT NULL, begintime INTEGER NOT NULL,"
    " endtime INTEGER NOT NULL, PRIMARY KEY(market, timeseg))",
    "CREATE TABLE traders(traderid INTEGER PRIMARY KEY, tradername TEXT NOT NULL, orgid TEXT NOT NULL,"
    " status TEXT NOT NULL DEFAULT '0')",
    // Stock holdings keep what the pushed changes move; prices and values come from the quotes.
    "CREATE TABLE stkholds(acctid INTEGER NOT NULL, combid INTEGER NOT NULL, stkid INTEGER NOT NULL,"
    " direction TEXT NOT NULL, secuid TEXT NOT NULL, schemeid INTEGER NOT NULL DEFAULT 0,"
    " holdqty REAL NOT NULL DEFAULT 0, avlqty REAL NOT NULL DEFAULT 0, buycost REAL NOT NULL DEFAULT 0,"
    " profitcost REAL NOT NULL DEFAULT 0, upfsurplus REAL NOT NULL DEFAULT 0,"
    " timestamp INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(acctid, combid, stkid, direction, secuid, schemeid))",
    "CREATE TABLE stkassets(acctid INTEGER PRIMARY KEY, cash REAL NOT NULL DEFAULT 0,"
    " t1_avl REAL NOT NULL DEFAULT 0, t2_avl REAL NOT NULL DEFAULT 0, sumprofit REAL NOT NULL DEFAULT 0,"
    " timestamp INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE ftholds(acctid INTEGER NOT NULL, combid INTEGER NOT NULL, stkid INTEGER NOT NULL,"
    " direction TEXT NOT NULL, hedgeflag TEXT NOT NULL, secuid TEXT NOT NULL,"
    " holdprice REAL NOT NULL DEFAULT 0, holdqty REAL NOT NULL DEFAULT 0, avlqty REAL NOT NULL DEFAULT 0,"
    " tdavlqty REAL NOT NULL DEFAULT 0, closeprofit REAL NOT NULL DEFAULT 0,"
    " marginrate REAL NOT NULL DEFAULT 0, timestamp INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY(acctid, combid, stkid, direction, hedgeflag, secuid))",
    "CREATE TABLE ftassets(acctid INTEGER PRIMARY KEY, lastmargin REAL NOT NULL DEFAULT 0,"
    " premargin REAL NOT NULL DEFAULT 0, closeprofit REAL NOT NULL DEFAULT 0, fee REAL NOT NULL DEFAULT 0,"
    " timestamp INTEGER NOT NULL DEFAULT 0)",
    // Orders and matches of every day; the functions answer those of the current trading day.
    "CREATE TABLE orders(ordersno INTEGER PRIMARY KEY, ordergroup INTEGER NOT NULL,"
    " orderdate INTEGER NOT NULL, ordertime INTEGER NOT NULL, acctid INTEGER NOT NULL,"
    " combid INTEGER NOT NULL, stkid INTEGER NOT NULL, bsflag TEXT NOT NULL,"
    " hedgeflag TEXT NOT NULL DEFAULT '', pricetype TEXT NOT NULL DEFAULT '0', orderprice REAL NOT NULL, "
    "orderqty REAL NOT NULL,"
    " orderstatus TEXT NOT NULL, matchqty REAL NOT NULL DEFAULT 0, matchamt REAL NOT NULL DEFAULT 0,"
    " cancelqty REAL NOT NULL DEFAULT 0, simulated INTEGER NOT NULL DEFAULT 0,"
    " remark TEXT NOT NULL DEFAULT '', timestamp INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX orders_day ON orders(orderdate, acctid)",
    "CREATE TABLE matches(matchsno INTEGER PRIMARY KEY, ordersno INTEGER NOT NULL,"
    " matchdate INTEGER NOT NULL, matchtime INTEGER NOT NULL, matchtype TEXT NOT NULL,"
    " matchprice REAL NOT NULL, matchqty REAL NOT NULL, matchamt REAL NOT NULL,"
    " remark TEXT NOT NULL DEFAULT '', timestamp INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX matches_order ON matches(ordersno)",
};

// Tables added after the layout's version was fixed: created in every store that lacks them, so a
// store of the same version keeps working. Consecutive wrong passwords and the lock they cause:
// loginfails per user (earlier versions; only "unlock" still clears it), loginguard per source
// address and user code (see loginlock.h).
const char* const kAddedTables[] = {
    "CREATE TABLE IF NOT EXISTS loginfails(userid INTEGER PRIMARY KEY, failures INTEGER NOT NULL DEFAULT 0,"
    " lockeduntil INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS loginguard(source TEXT NOT NULL, usercode TEXT NOT NULL,"
    " failures INTEGER NOT NULL DEFAULT 0, lockeduntil INTEGER NOT NULL DEFAULT 0,"
    " lastfail INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(source, usercode))",
};

// Gives each ServerStore a distinct connection name; for example, the first store built in the
// process uses "vserver-store-0" and the second "vserver-store-1", so two stores never share a Qt
// connection.
QAtomicInt g_storeSerial;

// Writers wait for each other instead of failing at once.
constexpr int kBusyTimeoutMs = 10000;

void configure(QSqlDatabase db)
{
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
}

// configured: set the store's modes at once (an existing file is checked first, so that a file
// that is no store is not changed).
bool openConnection(const QString& name, const QString& path, QString* error, bool configured = true)
{
    // The name stays registered with Qt even when open() fails, so a later database() call finds
    // it by name and hands back the unopened connection instead of retrying.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    // With a busy timeout of 10000 ms, a connection that meets a lock held by another connection
    // retries for up to ten seconds before its statement fails.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!db.open()) {
        if (error)
            *error = QStringLiteral("cannot open the store %1: %2").arg(path, db.lastError().text());
        return false;
    }
    if (configured)
        configure(db);
    return true;
}

} // namespace

// Only the connection name is fixed here; nothing is opened until open() is called.
ServerStore::ServerStore(const QString& dataDir)
    : m_dir(dataDir),
      m_connection(QStringLiteral("vserver-store-%1").arg(g_storeSerial.fetchAndAddRelaxed(1)))
{
}

// Removes only the main connection; connections opened for other threads stay registered until
// each of those threads calls closeThreadConnection().
ServerStore::~ServerStore()
{
    close();
}

QString ServerStore::path() const
{
    return QDir(m_dir).filePath(QStringLiteral("vserver.db"));
}

bool ServerStore::createdNow() const
{
    return m_created;
}

// The name combines the store's connection name with the current thread id, for example
// "vserver-store-0-" followed by that id, giving one connection per store and thread.
QString ServerStore::threadConnectionName() const
{
    return QStringLiteral("%1-%2").arg(m_connection).arg(quintptr(QThread::currentThreadId()));
}

// Passing false keeps Qt from reopening a connection implicitly, so a connection that was closed
// or never opened is returned as it is.
QSqlDatabase ServerStore::database() const
{
    if (QThread::currentThread() == m_owner)
        return QSqlDatabase::database(m_connection, false);
    const QString name = threadConnectionName();
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name, false);
    // A connection that does not open fails every query on it, which the caller answers.
    openConnection(name, path(), nullptr);
    return QSqlDatabase::database(name, false);
}

// The name is derived from the calling thread, so this closes only that thread's own connection.
// The inner block lets the local handle go out of scope before removeDatabase, which expects no
// handle to still be in use.
void ServerStore::closeThreadConnection()
{
    const QString name = threadConnectionName();
    if (!QSqlDatabase::contains(name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

bool ServerStore::open(QString* error)
{
    if (m_dir.isEmpty() || !QDir().mkpath(m_dir)) {
        *error = QStringLiteral("cannot create the data folder \"%1\"").arg(m_dir);
        return false;
    }
    // Checked before opening, because opening a SQLite file that does not exist creates it.
    m_created = !QFileInfo::exists(path());
    m_owner = QThread::currentThread();
    // A new file gets its modes at once; an existing file gets them only after its version has
    // been recognised, so a file that is no store is not switched to WAL.
    if (!openConnection(m_connection, path(), error, m_created))
        return false;
    if (m_created && !createSchema(error)) {
        close();
        // Removing the half-made file lets the next start treat the folder as new and create the
        // layout again.
        QFile::remove(path());
        return false;
    }
    if (!m_created) {
        // An older layout lacks the trading tables; better a clear refusal than failing functions.
        QSqlQuery q(database());
        // A failed read, such as a file with no meta table, and a meta table with no 'schema' row
        // are both treated as an unnamed layout.
        const bool read = q.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'schema'"));
        const bool known = read && q.next();
        const int version = known ? q.value(0).toInt() : 0;
        q.finish();
        if (!known) {
            // Not a layout this server can name: a damaged file, or a database of something else.
            QString cause;
            QSqlQuery check(database());
            // quick_check returns a single row reading "ok" when the file is sound; otherwise its
            // first row describes the damage, which the error below cuts to 200 characters.
            if (!check.exec(QStringLiteral("PRAGMA quick_check")) || !check.next())
                cause = check.lastError().text();
            else if (check.value(0).toString() != QLatin1String("ok"))
                cause = check.value(0).toString();
            check.finish();
            *error =
                QStringLiteral("the store %1 %2: it is left as it is; restore it from a backup, or move it"
                               " away and start with --init-demo to make a new one")
                    .arg(path(), cause.isEmpty() ? QStringLiteral("is no vserver store (it names no layout)")
                                                 : QStringLiteral("is corrupt (%1)").arg(cause.left(200)));
            close();
            return false;
        }
        if (version == SchemaVersion - 1 || version == SchemaVersion)
            configure(database());
        if (version == SchemaVersion - 1 && !migratePasswords(error)) {
            close();
            return false;
        }
        if (version != SchemaVersion - 1 && version != SchemaVersion) {
            *error =
                QStringLiteral("the store %1 has layout %2, this vserver needs %3: move it away and start"
                               " with --init-demo to make a new one")
                    .arg(path())
                    .arg(version)
                    .arg(SchemaVersion);
            close();
            return false;
        }
    }
    // Runs on every successful open, whether the file is new, migrated or current; IF NOT EXISTS
    // makes it do nothing when the tables are already there.
    if (!addTables(error)) {
        close();
        return false;
    }
    return true;
}

// Layout 2 kept PBKDF2-HMAC-SHA256 of the encoded password (the login exchange's SaltedPassword)
// as pwdhash; layout 3 keeps only the StoredKey and ServerKey made from it, so every user keeps
// the password, and the value that would let anyone log in leaves the store. All or nothing.
bool ServerStore::migratePasswords(QString* error)
{
    // Everything runs in one transaction: the two columns are added, all users are read into
    // memory, each user is updated, and the version is raised. Any failure rolls the whole
    // transaction back, including the added columns, so the store stays at the old layout.
    QSqlDatabase db = database();
    auto failed = [&](const QSqlQuery& q) {
        *error = QStringLiteral("cannot bring the store %1 to layout %2: %3")
                     .arg(path())
                     .arg(SchemaVersion)
                     .arg(q.lastError().text());
        db.rollback();
        return false;
    };
    if (!db.transaction()) {
        *error = QStringLiteral("cannot bring the store %1 to layout %2: %3")
                     .arg(path())
                     .arg(SchemaVersion)
                     .arg(db.lastError().text());
        return false;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("ALTER TABLE users ADD COLUMN pwdstoredkey TEXT")) ||
        !q.exec(QStringLiteral("ALTER TABLE users ADD COLUMN pwdserverkey TEXT")) ||
        !q.exec(QStringLiteral("SELECT userid, pwdhash, pwdsalt, pwditer FROM users")))
        return failed(q);
    // Each row holds the stored key, the server key and the user id, in the order the UPDATE's
    // placeholders expect them.
    QVector<QVariantList> keys;
    while (q.next()) {
        // A user without a usable hash could not log in before and cannot now.
        const vserverpwd::Hash h =
            vserverpwd::fromSalted(QByteArray::fromHex(q.value(1).toString().toLatin1()),
                                   q.value(2).toString().toLatin1(), q.value(3).toInt());
        // A hash that is not valid stores NULL for both keys, while pwdhash is still cleared
        // below.
        keys.append({h.isValid() ? QVariant(QString::fromLatin1(h.storedKey)) : QVariant(),
                     h.isValid() ? QVariant(QString::fromLatin1(h.serverKey)) : QVariant(), q.value(0)});
    }
    // The SELECT is finished before any row of the same table is updated, and q is then reused for
    // the version update.
    q.finish();
    QSqlQuery u(db);
    u.prepare(QStringLiteral(
        "UPDATE users SET pwdstoredkey = ?, pwdserverkey = ?, pwdhash = NULL WHERE userid = ?"));
    for (const QVariantList& row : keys) {
        for (const QVariant& v : row)
            u.addBindValue(v);
        if (!u.exec())
            return failed(u);
    }
    // Raising the version inside the same transaction means a store that reads as the current
    // layout always has its migration done.
    if (!q.exec(QStringLiteral("UPDATE meta SET value = '%1' WHERE key = 'schema'").arg(SchemaVersion)))
        return failed(q);
    // If the commit fails, the rollback keeps the store at the previous layout, so the next open
    // tries the migration again.
    if (!db.commit()) {
        *error = QStringLiteral("cannot bring the store %1 to layout %2: %3")
                     .arg(path())
                     .arg(SchemaVersion)
                     .arg(db.lastError().text());
        db.rollback();
        return false;
    }
    return true;
}

// Stops at the first statement that fails; statements that ran before it stay applied, since no
// transaction is opened here.
bool ServerStore::addTables(QString* error)
{
    QSqlQuery q(database());
    for (const char* statement : kAddedTables) {
        if (!q.exec(QString::fromLatin1(statement))) {
            *error = QStringLiteral("cannot extend the store: %1").arg(q.lastError().text());
            return false;
        }
    }
    return true;
}

// The results of transaction() and of the meta insert are not checked; the outcome rests on the
// statements above and on commit().
bool ServerStore::createSchema(QString* error)
{
    QSqlDatabase db = database();
    db.transaction();
    QSqlQuery q(db);
    for (const char* statement : kSchema) {
        if (!q.exec(QString::fromLatin1(statement))) {
            *error = QStringLiteral("cannot create the store: %1").arg(q.lastError().text());
            db.rollback();
            return false;
        }
    }
    q.prepare(QStringLiteral("INSERT INTO meta(key, value) VALUES('schema', ?)"));
    q.addBindValue(QString::number(SchemaVersion));
    q.exec();
    return db.commit();
}

// Does nothing when the main connection was never registered; the scoped handle is released before
// removeDatabase is called.
void ServerStore::close()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}
