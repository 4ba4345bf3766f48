#include "core/vsystemcore.h"
#include "data/vlocaldb.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "framework/vuserdataitem.h"
#include "logcapture.h"
#include "recordingnotifier.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

class tst_Config : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void freshDatabaseGetsEveryTable();
    void goodTablesKeepTheirRows();
    void damagedTableIsRebuiltAlone();
    void masterAccountTrade_data();
    void masterAccountTrade();
    void userDataItem();
    void unreadableFileIsReportedAndLeftAlone();

private:
    static QStringList columnsOf(VSQLConfig* db, const QString& table);
    static int rowCount(VSQLConfig* db, const QString& table);
    // Owned by the test: recreated in init and deleted in cleanup, so no test sees another's
    // files.
    QTemporaryDir* m_home = nullptr;
};

void tst_Config::init()
{
    m_home = new QTemporaryDir;
    // Points the code under test at the new empty folder. The unreadable-file test builds its
    // expected path from this same folder.
    qputenv("VFRAME_HOME", m_home->path().toUtf8());
}

void tst_Config::cleanup()
{
    // Deleting the QTemporaryDir removes the folder and every database in it, so no rows carry
    // over into the next test.
    delete m_home;
}

QStringList tst_Config::columnsOf(VSQLConfig* db, const QString& table)
{
    QSqlQuery q(db->database());
    QStringList names;
    if (q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        while (q.next())
            names << q.value(1).toString();
    }
    return names;
}

int tst_Config::rowCount(VSQLConfig* db, const QString& table)
{
    QSqlQuery q(db->database());
    // Returns -1 when the query fails, for example on a missing table, or when it yields no row.
    // No real table can have that count, so a missing table shows up as a mismatch.
    if (!q.exec(QStringLiteral("select count(*) from %1").arg(table)) || !q.next())
        return -1;
    return q.value(0).toInt();
}

void tst_Config::freshDatabaseGetsEveryTable()
{
    VConfig config;
    QVERIFY(config.openDatabase());
    // Pins both the set of tables and their order; the loop then checks each created table against
    // the layout VConfig declares for it.
    const QStringList tables = VConfig::localTables();
    QCOMPARE(tables, (QStringList{"cfgparam", "cfgcomparam", "updaterecord", "workbench", "workview",
                                  "workcom", "sys_export", "sys_export_column"}));
    for (const QString& t : tables)
        QCOMPARE(columnsOf(config.cfgLocalDb(), t), VConfig::localTableColumns(t));
    // The same layout is also spelled out literally, so a change in localTableColumns itself
    // cannot slip through the loop above.
    QCOMPARE(columnsOf(config.cfgLocalDb(), "sys_export_column"),
             (QStringList{"exptid", "colsno", "caption", "srccolname", "descolname", "datatype", "datalen",
                          "declen", "displaywidth", "dataflag", "value"}));
    // Defaults before "not null" where the layout says so.
    QVERIFY(VConfig::localTableCreateSql("workview").contains("custom integer default 0 not null"));
    QVERIFY(VConfig::localTableCreateSql("workcom").contains("showtitle integer default 1 not null"));
    QVERIFY(VConfig::localTableCreateSql("cfgparam")
                .contains("constraint pk_cfglocal primary key(groupname,paramname)"));
}

// Writes through one VConfig, destroys it, then opens a second on the same file. The int 1 stored
// by setGroupValue is expected back as the string "1", and the workbench row must survive, so an
// intact schema is not recreated on open.
void tst_Config::goodTablesKeepTheirRows()
{
    {
        VConfig config;
        QVERIFY(config.openDatabase());
        QVERIFY(config.cfgLocalDb()->setGroupValue("Connections", "IsUsedCustom", 1));
        // execSQL counts as failed only when it returns a negative value; zero is accepted.
        QVERIFY(config.cfgLocalDb()->execSQL("insert into workbench(wbid, left) values(1, 20)") >= 0);
    }
    VConfig again;
    QVERIFY(again.openDatabase());
    QCOMPARE(again.cfgLocalDb()->getGroupValue("Connections", "IsUsedCustom"), QStringLiteral("1"));
    QCOMPARE(rowCount(again.cfgLocalDb(), "workbench"), 1);
}

// Seeds one row in each of three healthy tables, then replaces workview with a copy that lacks its
// final column and holds one row. On reopen, only workview is expected to be recreated, empty and
// with the declared columns.
void tst_Config::damagedTableIsRebuiltAlone()
{
    {
        VConfig config;
        QVERIFY(config.openDatabase());
        VLocalDb* db = config.cfgLocalDb();
        QVERIFY(db->execSQL("insert into cfgparam(groupname, paramname, paramvalue) values('g', 'p', 'v')") >=
                0);
        QVERIFY(db->execSQL("insert into workbench(wbid) values(3)") >= 0);
        QVERIFY(db->execSQL("insert into workcom(wbid, viewid, comid, instcode) values(1, 1, 'c', 1)") >= 0);
        // workview loses its last column (as an older client would have left it).
        QVERIFY(db->execSQL("drop table workview") >= 0);
        QVERIFY(
            db->execSQL("create table workview(wbid int not null, viewid int not null, authid int not null, "
                        "title varchar(32) not null, groupname varchar(32) not null, custom integer, "
                        "showsno integer)") >= 0);
        QVERIFY(db->execSQL("insert into workview values(1, 1, 0, 't', 'g', 0, 0)") >= 0);
    }
    VConfig config;
    QVERIFY(config.openDatabase());
    VLocalDb* db = config.cfgLocalDb();
    QCOMPARE(rowCount(db, "cfgparam"), 1);
    QCOMPARE(rowCount(db, "workbench"), 1);
    // Zero, not one: the mismatched table is rebuilt without carrying its old row over.
    QCOMPARE(rowCount(db, "workview"), 0);
    QCOMPARE(columnsOf(db, "workview"), VConfig::localTableColumns("workview"));
    QCOMPARE(rowCount(db, "workcom"), 1); // checked after the rebuild and kept
}

// Only the exact text "1" enables the flag. "0", "true", "Y", an empty value and a missing row all
// read as false.
void tst_Config::masterAccountTrade_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("one") << "1" << true << true;
    QTest::newRow("zero") << "0" << true << false;
    QTest::newRow("true") << "true" << true << false;
    QTest::newRow("Y") << "Y" << true << false;
    QTest::newRow("empty") << "" << true << false;
    QTest::newRow("missing") << "" << false << false;
}

void tst_Config::masterAccountTrade()
{
    QFETCH(QString, value);
    QFETCH(bool, present);
    QFETCH(bool, allowed);
    {
        // Scoped so that the system database is closed before VConfig opens it below.
        VSystemDb systemDb(QStringLiteral("data"));
        QVERIFY(systemDb.openDatabase()); // copies the delivered database into the home folder
        // Deletes first, so the row's state depends only on this data row and not on what the
        // delivered database holds. The insert binds value as a parameter, so the "empty" case
        // stores an empty string, unlike "missing", which stores no row.
        QVERIFY(systemDb.execSQL("delete from sysparam where groupname = 'Systems' and paramname = "
                                 "'AllowMasterAcctTrade'") >= 0);
        if (present)
            QVERIFY(
                systemDb.execSQL("insert into sysparam(groupname, paramname, paramvalue) values('Systems', "
                                 "'AllowMasterAcctTrade', ?)",
                                 {value}) >= 0);
    }
    VConfig config;
    QVERIFY(config.openDatabase());
    QCOMPARE(config.allowMasterAcctTrade(), allowed);
}

void tst_Config::userDataItem()
{
    int target = 5;
    // Built from a pointer, the item reports an invalid data(); built from a variant, it reports a
    // null ptrData().
    VUserDataItem byPointer(static_cast<void*>(&target));
    QCOMPARE(byPointer.ptrData(), static_cast<void*>(&target));
    QVERIFY(!byPointer.data().isValid());
    VUserDataItem byValue(QVariant(QStringLiteral("x")));
    QVERIFY(!byValue.ptrData());
    // Copy-constructs from the pointer form and then assigns the variant form, checking that
    // assignment clears the pointer instead of keeping it next to the new value.
    VUserDataItem copy(byPointer);
    copy = byValue;
    QCOMPARE(copy.data().toString(), QStringLiteral("x"));
    QVERIFY(!copy.ptrData());
}

// A local database that is no database: the core tells the user through its notifier which file it
// could not read, the configuration reports it, and not a byte of the file changes.
void tst_Config::unreadableFileIsReportedAndLeftAlone()
{
    const QString path = QDir(m_home->path()).filePath(QStringLiteral("data/Localdb.db"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // 32 bytes repeated 200 times gives 6400 bytes, so the file is not the zero-length file SQLite
    // would treat as a new database.
    const QByteArray garbage = QByteArray("not a database, whatever it was ").repeated(200);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    RecordingNotifier notifier;
    const QString expected = QStringLiteral("无法读取配置文件 %1(file is not a database)").arg(path);
    {
        // Constructing the core alone is expected to open the configuration and raise the notice.
        // The scope destroys the core before the file is reread.
        VSystemCore core;
        QCOMPARE(notifier.texts(), QStringList{expected});
        QCOMPARE(notifier.boxes.first().type, VNotifier::MsgError);
        QCOMPARE(core.config()->errorString(), expected);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A byte-for-byte comparison: the failed open must not repair, truncate or reinitialise the
    // file.
    QVERIFY(file.readAll() == garbage);
}

QTEST_MAIN(tst_Config)
#include "tst_config.moc"
