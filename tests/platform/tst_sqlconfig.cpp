/*
 * Tests the SQLite layer. VSQLConfig opens a named file in a folder under VFRAME_HOME, runs
 * statements and queries with bound values, holds one query for counting, manages transactions and
 * gives each thread its own connection. VLocalDb and VSystemDb offer the same calls, plus grouped
 * settings in cfgparam, system parameters, connection lists and styles. VDataDict loads code and
 * caption lists from the held query. initTestCase must set the home folder before anything opens,
 * and newDb gives each test a fresh numbered file.
 */
#include "data/vdatadict.h"
#include "data/vlocaldb.h"
#include "data/vsqlconfig.h"
#include "data/vsystemdb.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

// The framework's own layout of the grouped-value table.
static const char kCfgParam[] =
    "create table cfgparam(groupname varchar(32) not null, paramname varchar(64) not null,"
    " paramvalue varchar(1024) default '', encrypt integer default 0,"
    " constraint pk_cfglocal primary key (groupname, paramname));";

class tst_SqlConfig : public QObject
{
    Q_OBJECT
private:
    // Home folder for every database file; it is removed along with the test object.
    QTemporaryDir m_home;
    // newDb bumps this, so file names run t1.db, t2.db and so on.
    int m_serial = 0;

    // Every test gets a file of its own.
    std::unique_ptr<VSQLConfig> newDb()
    {
        // Open failures are only logged. The test then fails through isOpen or the calls that
        // follow.
        auto db =
            std::make_unique<VSQLConfig>(QStringLiteral("data"), QStringLiteral("t%1.db").arg(++m_serial));
        if (!db->openDatabase())
            qWarning() << db->lastError();
        return db;
    }

    // Returns -1 when the query fails or gives no row, so a broken count never passes as zero.
    static int count(VSQLConfig& db, const QString& table)
    {
        QSqlQuery q;
        if (!db.execQuery(q, QStringLiteral("select count(*) from ") + table) || !q.next())
            return -1;
        return q.value(0).toInt();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // This must come before the first database object, because openCreatesFileUnderHome
        // compares homeDir with it.
        qputenv("VFRAME_HOME", m_home.path().toUtf8());
    }

    void openCreatesFileUnderHome()
    {
        auto db = newDb();
        QVERIFY(db->isOpen());
        QCOMPARE(QFileInfo(db->filePath()).absolutePath(),
                 QDir(m_home.path()).filePath(QStringLiteral("data")));
        QVERIFY(QFileInfo::exists(db->filePath()));
        QCOMPARE(VSQLConfig::homeDir(), m_home.path());

        QSqlQuery q;
        // WAL mode is what lets connectionPerThread read while the writer's transaction is open.
        QVERIFY(db->execQuery(q, QStringLiteral("PRAGMA journal_mode")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString().toLower(), QStringLiteral("wal"));
    }

    void execSQL()
    {
        auto db = newDb();
        // execSQL gives the rows changed for DML, 0 for DDL and -1 on error.
        QCOMPARE(db->execSQL(QStringLiteral("create table t(a integer, b text)")), 0);
        QCOMPARE(db->execSQL(QStringLiteral("insert into t values(1, 'x'), (2, 'y'), (3, 'y')")), 3);
        // The quote in "it's" goes in as a bound value, not as SQL text.
        QCOMPARE(db->execSQL(QStringLiteral("insert into t values(?, ?)"), {4, QStringLiteral("it's")}), 1);
        // Two rows have b = 'y', so 2 are updated.
        QCOMPARE(db->execSQL(QStringLiteral("update t set a = a + 10 where b = ?"), {QStringLiteral("y")}),
                 2);
        // DDL right after DML: SQLite still reports the earlier count, which must not leak through.
        QCOMPARE(db->execSQL(QStringLiteral("create index ix_t on t(a)")), 0);
        // The values are now 1, 12, 13 and 4, none above 100, so 0.
        QCOMPARE(db->execSQL(QStringLiteral("delete from t where a > 100")), 0);

        QVERIFY(db->lastError().isEmpty());
        // Failure gives -1 and leaves SQLite's message, naming the table, in lastError.
        QCOMPARE(db->execSQL(QStringLiteral("insert into nosuch values(1)")), -1);
        QVERIFY(db->lastError().contains(QStringLiteral("nosuch")));
        QCOMPARE(db->execSQL(QStringLiteral("this is not sql")), -1);

        QSqlQuery q;
        // execQuery signals failure with false rather than -1.
        QVERIFY(!db->execQuery(q, QStringLiteral("select * from nosuch")));
        QVERIFY(db->execQuery(q, QStringLiteral("select b from t where a = ?"), {4}));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("it's"));
    }

    void closedDatabaseFails()
    {
        // Constructing does not open. Calls fail until openDatabase, and fail again after
        // closeDatabase.
        VSQLConfig db(QStringLiteral("data"), QStringLiteral("closed.db"));
        QVERIFY(!db.isOpen());
        QCOMPARE(db.execSQL(QStringLiteral("select 1")), -1);
        QVERIFY(!db.lastError().isEmpty());
        // No connection exists before opening, so database() is invalid.
        QVERIFY(!db.database().isValid());
        QVERIFY(db.openDatabase());
        QCOMPARE(db.execSQL(QStringLiteral("create table x(a)")), 0);
        db.closeDatabase();
        QCOMPARE(db.execSQL(QStringLiteral("select * from x")), -1);
    }

    void checkTableExist_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("columns");
        // exact needs the same columns in the same order. Without it, the listed columns only need
        // to be present, in any order.
        QTest::addColumn<bool>("exact");
        QTest::addColumn<bool>("expected");

        // Table t has columns a, b and c, in that order.
        const QStringList abc{"a", "b", "c"};
        QTest::newRow("same columns") << "t" << abc << false << true;
        QTest::newRow("same columns exact") << "t" << abc << true << true;
        QTest::newRow("subset") << "t" << QStringList{"a", "c"} << false << true;
        QTest::newRow("subset exact") << "t" << QStringList{"a", "c"} << true << false;
        QTest::newRow("missing column") << "t" << QStringList{"a", "b", "d"} << false << false;
        QTest::newRow("other order") << "t" << QStringList{"b", "a", "c"} << false << true;
        QTest::newRow("other order exact") << "t" << QStringList{"b", "a", "c"} << true << false;
        // Column names compare without regard to case.
        QTest::newRow("names ignore case") << "t" << QStringList{"A", "B", "C"} << true << true;
        QTest::newRow("no such table") << "u" << abc << false << false;
        // A table name that is not a plain identifier is refused, so it cannot carry SQL; quoted
        // names are refused as well.
        QTest::newRow("not an identifier") << "t; drop table t" << abc << false << false;
        QTest::newRow("quoted name") << "\"t\"" << abc << false << false;
    }

    void checkTableExist()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, columns);
        QFETCH(bool, exact);
        QFETCH(bool, expected);
        auto db = newDb();
        QCOMPARE(db->execSQL(QStringLiteral("create table t(a integer, b text, c real)")), 0);
        QCOMPARE(db->checkTableExist(table, columns, exact), expected);
        // Every false result leaves a message in lastError.
        if (!expected)
            QVERIFY(!db->lastError().isEmpty());
        // t still exists after every row, so the "not an identifier" row dropped nothing.
        QVERIFY(db->tableExists(QStringLiteral("t")));
        QVERIFY(!db->tableExists(QStringLiteral("u")));
    }

    void heldQueryAndRecordCount()
    {
        auto db = newDb();
        QCOMPARE(db->execSQL(QStringLiteral("create table t(a integer)")), 0);
        QCOMPARE(db->execSQL(QStringLiteral("insert into t values(1), (2), (3), (4)")), 4);

        // openQuery takes a table and a condition. A table argument carrying extra SQL is refused,
        // and no query is held.
        QVERIFY(!db->openQuery(QStringLiteral("t where 1=1; drop table t"), QString()));
        QVERIFY(!db->heldQuery());
        QVERIFY(db->tableExists(QStringLiteral("t")));

        // The condition is given here without a leading where.
        QVERIFY(db->openQuery(QStringLiteral("t"), QStringLiteral("a > 1 order by a")));
        QSqlQuery* q = db->heldQuery();
        QVERIFY(q);
        // getRecordCount counts the rows and moves back before the first, so next() then gives 2.
        QCOMPARE(db->getRecordCount(q), 3);
        QVERIFY(q->next()); // back before the first row
        QCOMPARE(q->value(0).toInt(), 2);

        // A condition that begins with where is accepted too.
        QVERIFY(db->openQuery(QStringLiteral("t"), QStringLiteral("where a = 4")));
        QCOMPARE(db->getRecordCount(db->heldQuery()), 1);

        QSqlQuery forward(db->database());
        forward.setForwardOnly(true);
        QVERIFY(forward.exec(QStringLiteral("select a from t order by a")));
        // The count works on a forward-only query as well, and next() afterwards still gives the
        // first row.
        QCOMPARE(db->getRecordCount(&forward), 4);
        QVERIFY(forward.next());
        QCOMPARE(forward.value(0).toInt(), 1);

        // closeDataset drops the held query.
        db->closeDataset();
        QVERIFY(!db->heldQuery());
    }

    void transactions()
    {
        auto db = newDb();
        QCOMPARE(db->execSQL(QStringLiteral("create table t(a integer)")), 0);
        QVERIFY(db->beginTransaction());
        QCOMPARE(db->execSQL(QStringLiteral("insert into t values(1)")), 1);
        QVERIFY(db->rollbackTransaction());
        QCOMPARE(count(*db, QStringLiteral("t")), 0);

        QVERIFY(db->beginTransaction());
        QCOMPARE(db->execSQL(QStringLiteral("insert into t values(1)")), 1);
        QVERIFY(db->commitTransaction());
        QCOMPARE(count(*db, QStringLiteral("t")), 1);
        // Committing with no open transaction returns false.
        QVERIFY(!db->commitTransaction()); // none open
    }

    // A writer thread and the main thread each use a connection of their own; the writer's goes
    // away when the thread ends, the main thread's when the object does.
    void connectionPerThread()
    {
        auto db = newDb();
        QCOMPARE(db->execSQL(QStringLiteral("create table t(a integer)")), 0);
        // The main thread's connection is registered with QSqlDatabase under this name.
        const QString mainName = db->database().connectionName();
        QVERIFY(QSqlDatabase::connectionNames().contains(mainName));

        QString workerName;
        bool workerOk = true;
        // Each batch is one transaction of ten inserts (batch*10 up to batch*10+9), 200 rows in
        // all.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            workerName = db->database().connectionName();
            for (int batch = 0; batch < 20; ++batch) {
                workerOk &= db->beginTransaction();
                for (int i = 0; i < 10; ++i)
                    workerOk &= db->execSQL(QStringLiteral("insert into t values(?)"), {batch * 10 + i}) == 1;
                workerOk &= db->commitTransaction();
            }
        }));
        worker->start();
        // Every count must be at least the last one and a multiple of 10, so no half batch is ever
        // visible.
        int lastSeen = 0;
        bool readsOk = true;
        while (!worker->isFinished()) {
            const int n = count(*db, QStringLiteral("t"));
            // Readers see whole batches and never fail while the writer runs.
            readsOk &= n >= lastSeen && n % 10 == 0;
            lastSeen = n;
            QThread::yieldCurrentThread();
        }
        QVERIFY(worker->wait());
        QVERIFY(readsOk);
        QVERIFY(workerOk);
        QCOMPARE(count(*db, QStringLiteral("t")), 200);
        QVERIFY(!workerName.isEmpty());
        QVERIFY(workerName != mainName);
        // The worker's connection is gone once its thread has ended.
        QVERIFY(!QSqlDatabase::connectionNames().contains(workerName));

        // Destroying the object removes the main thread's connection.
        db.reset();
        QVERIFY(!QSqlDatabase::connectionNames().contains(mainName));
    }

    void groupedValues()
    {
        // A VLocalDb given only a folder uses defaultFileName, Localdb.db.
        VLocalDb db(QStringLiteral("data"));
        QCOMPARE(VLocalDb::defaultFileName(), QStringLiteral("Localdb.db"));
        QVERIFY(db.openDatabase());
        QCOMPARE(QFileInfo(db.filePath()).fileName(), QStringLiteral("Localdb.db"));

        // Without the table every call fails cleanly.
        QCOMPARE(db.getGroupValue(QStringLiteral("G"), QStringLiteral("p"), QStringLiteral("dflt")),
                 QStringLiteral("dflt"));
        // With cfgparam missing, getGroupValue returns the default, setGroupValue fails and names
        // the table in lastError, and getCfgParam fails.
        QVERIFY(!db.setGroupValue(QStringLiteral("G"), QStringLiteral("p"), 1));
        QVERIFY(db.lastError().contains(QStringLiteral("cfgparam")));
        QHash<QString, QVariant> values;
        QVERIFY(!db.getCfgParam(QStringLiteral("G"), values));

        QCOMPARE(db.execSQL(QString::fromLatin1(kCfgParam)), 0);
        // Quotes and a semicolon are stored and read back exactly, and the table survives.
        QVERIFY(db.setGroupValue(QStringLiteral("G"), QStringLiteral("p"),
                                 QStringLiteral("a'b\"; drop table cfgparam")));
        QVERIFY(db.setGroupValue(QStringLiteral("G"), QStringLiteral("q"), 5));
        // A bool value is stored and later read back as "true".
        QVERIFY(db.setGroupValue(QStringLiteral("H"), QStringLiteral("p"), true));
        QCOMPARE(db.getGroupValue(QStringLiteral("G"), QStringLiteral("p")),
                 QStringLiteral("a'b\"; drop table cfgparam"));
        // Setting the same group and name again replaces the value instead of adding a row.
        QVERIFY(db.setGroupValue(QStringLiteral("G"), QStringLiteral("p"), QStringLiteral("second")));
        QCOMPARE(db.getGroupValue(QStringLiteral("G"), QStringLiteral("p")), QStringLiteral("second"));
        // A missing name returns the default passed in.
        QCOMPARE(db.getGroupValue(QStringLiteral("G"), QStringLiteral("none"), QStringLiteral("d")),
                 QStringLiteral("d"));

        // Group G holds p and q, so values gets 2 entries.
        QVERIFY(db.getCfgParam(QStringLiteral("G"), values));
        QCOMPARE(values.size(), 2);
        QCOMPARE(values.value(QStringLiteral("q")).toInt(), 5);
        // values is refilled, not added to: H gives 1 entry.
        QVERIFY(db.getCfgParam(QStringLiteral("H"), values));
        QCOMPARE(values.size(), 1);
        QVERIFY(values.value(QStringLiteral("p")).toBool());

        QVERIFY(db.removeGroup(QStringLiteral("G")));
        // Once the group is removed, getCfgParam returns false and leaves values empty.
        QVERIFY(!db.getCfgParam(QStringLiteral("G"), values));
        QVERIFY(values.isEmpty());

        // Values survive a new object on the same file.
        db.closeDatabase();
        // A second object on the same folder opens the same Localdb.db and sees the earlier write.
        VLocalDb again(QStringLiteral("data"));
        QVERIFY(again.openDatabase());
        QCOMPARE(again.getGroupValue(QStringLiteral("H"), QStringLiteral("p")), QStringLiteral("true"));
    }

    void systemDbDeliveredCopy()
    {
        // Runs only when a Systemdb.db sits in a data folder beside the test binary.
        const QString delivered =
            QCoreApplication::applicationDirPath() + QStringLiteral("/data/Systemdb.db");
        if (!QFileInfo::exists(delivered))
            QSKIP("no delivered system database beside the test");
        VSystemDb db(QStringLiteral("data"));
        QVERIFY(db.openDatabase());
        // openDatabase works on a file under the home folder, not on the delivered file itself.
        QCOMPARE(db.filePath(), QDir(m_home.path()).filePath(QStringLiteral("data/Systemdb.db")));
        QVERIFY(db.tableExists(QStringLiteral("sysconnect")));
        QVERIFY(db.execSQL(QStringLiteral("create table mine(a)")) >= 0); // the copy is writable
    }

    void systemDb()
    {
        // A system database already in the home folder is used as it is, never replaced.
        {
            // Creates Systemdb.db in the "own" folder with a marker table. The scope ends before
            // VSystemDb opens the same file.
            VSQLConfig own(QStringLiteral("own"), VSystemDb::defaultFileName());
            QVERIFY(own.openDatabase());
            QCOMPARE(own.execSQL(QStringLiteral("create table marker(a)")), 0);
        }
        VSystemDb db(QStringLiteral("own"));
        QVERIFY(db.openDatabase());
        QCOMPARE(db.filePath(), QDir(m_home.path()).filePath(QStringLiteral("own/Systemdb.db")));
        QVERIFY(db.tableExists(QStringLiteral("marker")));

        QList<SysConnectParam> servers;
        // Both reads fail before the tables exist; getGroupValue reports this through found.
        QVERIFY(!db.getConnectParams(QStringLiteral("g1"), 0, servers)); // no table yet
        QVERIFY(!db.getGroupValue(QStringLiteral("Systems"), QStringLiteral("x")).found);

        const char* const schema[] = {
            "create table sysparam(groupname varchar(32), paramname varchar(64), paramvalue varchar(1024),"
            " remark varchar(256))",
            "create table sysconnect(classify integer, code integer, groupname varchar(32), name varchar(32),"
            " protocol integer, address varchar(64), port integer, conntimeout integer, calltimeout integer,"
            " username varchar(32), password varchar(64), sendqueue varchar(32), recvqueue varchar(32),"
            " ssl varchar(256), compressmode integer, encryptmode integer, sno integer, enabled integer)",
            "create table styles(stylename varchar(32), stylefile varchar(64), isdefault integer,"
            " caption varchar(64))",
            "insert into sysparam values('Systems', 'AllowMasterAcctTrade', '1', 'master')",
            "insert into sysparam values('Connections', 'MinConnectionCount', '3', '')",
            "insert into sysparam values('Connections', 'HeartTimes', '30', '')",
            "insert into sysconnect values(0, 1, 'g1', 'second', 0, '10.0.0.2', 9002, 5, 120, 'u', 'p', "
            "'req', 'ans',"
            " '', 1, 2, 20, 1)",
            "insert into sysconnect values(0, 2, 'g1', 'first', 0, '10.0.0.1', 9001, null, null, 'u', 'p', "
            "'req',"
            " 'ans', 'YES', 0, 0, 10, 1)",
            "insert into sysconnect values(0, 3, 'g1', 'off', 0, '10.0.0.3', 9003, 5, 120, 'u', 'p', 'req', "
            "'ans',"
            " '', 0, 0, 5, 0)",
            "insert into sysconnect values(1, 4, 'g1', 'other kind', 0, '10.0.0.4', 9004, 5, 120, '', '', "
            "'', '',"
            " '', 0, 0, 1, 1)",
            "insert into sysconnect values(0, 5, 'g0', 'g0 server', 0, '10.0.1.1', 9005, 5, 120, '', '', '', "
            "'',"
            " '', 0, 0, 1, 1)",
            "insert into styles values('default', 'libstyle_default.so', 1, 'Default')",
            "insert into styles values('dark', 'libstyle_dark.so', 0, 'Dark')",
        };
        // Any failing statement stops the test and shows lastError.
        for (const char* sql : schema)
            QVERIFY2(db.execSQL(QString::fromLatin1(sql)) >= 0, qPrintable(db.lastError()));

        const SysParamItem item =
            db.getGroupValue(QStringLiteral("Systems"), QStringLiteral("AllowMasterAcctTrade"));
        QVERIFY(item.found);
        QCOMPARE(item.value, QStringLiteral("1"));
        QCOMPARE(item.remark, QStringLiteral("master"));

        QHash<QString, SysParamItem> params;
        // Only the two Connections rows come back, keyed by parameter name.
        QVERIFY(db.getGroupParams(QStringLiteral("Connections"), params));
        QCOMPARE(params.size(), 2);
        QCOMPARE(params.value(QStringLiteral("HeartTimes")).value, QStringLiteral("30"));

        // For g1 and classify 0, enabled rows are sorted by sno: first (10) comes before second
        // (20). "off" has enabled 0, and code 4 has classify 1.
        QVERIFY(db.getConnectParams(QStringLiteral("g1"), 0, servers));
        QCOMPARE(servers.size(), 2); // the disabled one and the other kind are left out
        QCOMPARE(servers.at(0).name, QStringLiteral("first"));
        QCOMPARE(servers.at(0).connectTimeout, 5); // null keeps the default
        QCOMPARE(servers.at(0).callTimeout, 120);
        QCOMPARE(servers.at(0).ssl, QStringLiteral("YES"));
        QCOMPARE(servers.at(1).address, QStringLiteral("10.0.0.2"));
        QCOMPARE(servers.at(1).port, 9002);
        QCOMPARE(int(servers.at(1).compressMode), 1);
        QCOMPARE(int(servers.at(1).encryptMode), 2);
        QCOMPARE(servers.at(1).order, 20);
        QCOMPARE(servers.at(1).sendQueue, QStringLiteral("req"));
        QCOMPARE(servers.at(1).recvQueue, QStringLiteral("ans"));

        // Distinct group names, sorted: g0 before g1, although g1 rows were inserted first.
        QCOMPARE(db.getConnectGroups(), (QStringList{"g0", "g1"}));

        QList<SysStyleItem> styles;
        QVERIFY(db.getStyles(styles));
        QCOMPARE(styles.size(), 2);
        // isdefault values 1 and 0 become true and false.
        QVERIFY(styles.at(0).isDefault);
        QVERIFY(!styles.at(1).isDefault);
        QCOMPARE(styles.at(1).styleFile, QStringLiteral("libstyle_dark.so"));
        QCOMPARE(styles.at(1).caption, QStringLiteral("Dark"));
    }

    void dataDictionary()
    {
        auto db = newDb();
        QCOMPARE(db->execSQL(QStringLiteral("create table cfgdict(dictitem varchar(32), code varchar(16),"
                                            " caption varchar(64), sno integer)")),
                 0);
        QCOMPARE(db->execSQL(QStringLiteral(
                     "insert into cfgdict values('side', 'S', '卖出', 2), ('side', 'B', '买入', 1),"
                     " ('market', '1', '上海', 1)")),
                 3);
        VDataDict dict;
        // loadDataDict reads the query the database holds, so it fails before openQuery.
        QVERIFY(!dict.loadDataDict(db.get())); // nothing held yet
        QVERIFY(db->openQuery(QStringLiteral("cfgdict"), QString()));
        QVERIFY(dict.loadDataDict(db.get()));
        // Three rows give two items, side and market.
        QCOMPARE(dict.count(), 2);
        QVERIFY(dict.hasItem(QStringLiteral("market")));
        const auto side = dict.entries(QStringLiteral("side"));
        QCOMPARE(side.size(), 2);
        QCOMPARE(side.at(0).first, QStringLiteral("B")); // ordered by sno
        QCOMPARE(dict.text(QStringLiteral("side"), QStringLiteral("S")), QStringLiteral("卖出"));
        // code() looks up the other way, from caption to code.
        QCOMPARE(dict.code(QStringLiteral("side"), QStringLiteral("买入")), QStringLiteral("B"));
        // An unknown code or an unknown item gives empty text.
        QVERIFY(dict.text(QStringLiteral("side"), QStringLiteral("X")).isEmpty());
        QVERIFY(dict.text(QStringLiteral("nosuch"), QStringLiteral("S")).isEmpty());

        // Loading again replaces, it does not add.
        QVERIFY(dict.loadDataDict(db.get()));
        // side still has 2 entries after the second load.
        QCOMPARE(dict.entries(QStringLiteral("side")).size(), 2);
    }
};

QTEST_MAIN(tst_SqlConfig)
#include "tst_sqlconfig.moc"
