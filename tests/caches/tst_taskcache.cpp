/*
 * Checks the task cache on a fresh FrameworkHome per case. Rows are either put straight into
 * t_task before a load or pushed through updateCache, and pushes are awaited by counting the
 * Recorder's batches before the table is counted. today() and yesterday() turn vclock's current
 * time into eight-digit yyyyMMdd integers, so seeded rows use the same date form as the createdate
 * column.
 */
#include "../cache/cachefixture.h"
#include "caches/taskcache.h"
#include "data/vclock.h"

#include <QDateTime>
#include <QtTest>

// The task cache: only the current day's tasks survive a start, task numbers continue after the
// highest one, and every change is written through to "t_task".
class tst_TaskCache : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void keepsOnlyTodaysTasks();
    void writesThrough();
    void rebuildsATableThatForbidsEmptyCodes();

private:
    static int today()
    {
        return QDateTime::fromMSecsSinceEpoch(vclock::nowMs()).date().toString("yyyyMMdd").toInt();
    }
    static int yesterday()
    {
        return QDateTime::fromMSecsSinceEpoch(vclock::nowMs())
            .date()
            .addDays(-1)
            .toString("yyyyMMdd")
            .toInt();
    }
    FrameworkHome* m_home = nullptr;
};

void tst_TaskCache::init()
{
    m_home = new FrameworkHome;
    QVERIFY(m_home->context());
}

void tst_TaskCache::cleanup()
{
    delete m_home;
    m_home = nullptr;
}

void tst_TaskCache::keepsOnlyTodaysTasks()
{
    VLocalDb* db = m_home->localDb();
    {
        // Creating and freeing a manager creates t_task, so rows can be inserted before any load.
        VCacheMgr::createCacheMgr(); // makes the table
        VCacheMgr::freeCacheMgr();
    }
    // Only taskid, taskname and createdate vary; createtime, execstatus and userid are fixed for
    // every seeded row.
    const QString insert = QStringLiteral("insert into t_task(taskid, taskname, createdate, createtime, "
                                          "execstatus, userid) values(?, ?, ?, 90000, 0, 0)");
    for (int id = 1; id <= 7; ++id)
        QVERIFY(db->execSQL(insert, {id, QStringLiteral("t%1").arg(id), today()}) > 0);
    for (int id = 8; id <= 9; ++id)
        QVERIFY(db->execSQL(insert, {id, QStringLiteral("old%1").arg(id), yesterday()}) > 0);

    // The load keeps the seven rows from today and deletes yesterday's two, from the table as well
    // as from the cache.
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    mgr->loadCacheData();
    TaskCache* tasks = mgr->taskCache();
    QCOMPARE(tasks->dataset()->recordCount(), 7);
    QCOMPARE(m_home->count(QStringLiteral("select count(*) from t_task")), 7);
    // Numbering continues after the highest kept id, 7, and each call moves it on by one.
    QCOMPARE(tasks->getNextOperSno(), qint64(8));
    QCOMPARE(tasks->getNextOperSno(), qint64(9));

    // The table is emptied, so the next load finds no task from today.
    db->execSQL(QStringLiteral("delete from t_task"));
    VCacheMgr::freeCacheMgr();
    mgr = VCacheMgr::createCacheMgr();
    mgr->loadCacheData();
    QCOMPARE(mgr->taskCache()->getNextOperSno(), qint64(1)); // an empty day starts at 1
}

void tst_TaskCache::writesThrough()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    mgr->loadCacheData();
    TaskCache* tasks = mgr->taskCache();
    Recorder rec;
    rec.watch(tasks);
    // On an empty day getNextOperSno gives 1, which the report below sees as DataKey 1.
    QMap<QString, QVariant> task{{QStringLiteral("DataClass"), QStringLiteral("@task")},
                                 {QStringLiteral("taskid"), tasks->getNextOperSno()},
                                 {QStringLiteral("taskname"), QStringLiteral("批量买入")},
                                 {QStringLiteral("execstatus"), 0},
                                 {QStringLiteral("stkcode"), QStringLiteral("600000")},
                                 {QStringLiteral("remark"), QStringLiteral("首批")}};
    QVERIFY(mgr->updateCache(QStringLiteral("@task"), &task));
    QTRY_COMPARE(rec.batches.size(), 1);
    const QMap<QString, QVariant> record = rec.batches.first().first();
    QCOMPARE(record.value(QStringLiteral("Action")).toInt(), int('A'));
    QCOMPARE(record.value(QStringLiteral("DataKey")).toLongLong(), qint64(1));
    // The row is written through just after the change is reported.
    QTRY_COMPARE(
        m_home->count(QStringLiteral("select count(*) from t_task where taskid = 1 and userid = 0 and "
                                     "createdate = %1 and remark = '首批'")
                          .arg(today())),
        1);

    // An update without a remark keeps the cached one, and writes it again.
    task.remove(QStringLiteral("remark"));
    // The same taskid again makes this an update, reported as 'U', and the dataset keeps one
    // record.
    task.insert(QStringLiteral("execstatus"), 2);
    QVERIFY(mgr->updateCache(QStringLiteral("@task"), &task));
    QTRY_COMPARE(rec.batches.size(), 2);
    QCOMPARE(rec.batches.last().first().value(QStringLiteral("Action")).toInt(), int('U'));
    QTRY_COMPARE(
        m_home->count(QStringLiteral("select count(*) from t_task where taskid = 1 and execstatus = 2 and "
                                     "remark = '首批'")),
        1);
    QCOMPARE(tasks->dataset()->recordCount(), 1);

    QMap<QString, QVariant> foreign = task;
    foreign.insert(QStringLiteral("DataClass"), QStringLiteral("@order"));
    // This bypasses the manager and gives the cache a row of another class. Because it yields no
    // batch, the next expected batch count is 3, not 4.
    QVERIFY(tasks->updateCache(&foreign)); // queued; the merge refuses it
    task.insert(QStringLiteral("taskid"), 2);
    QVERIFY(mgr->updateCache(QStringLiteral("@task"), &task));
    QTRY_COMPARE(rec.batches.size(), 3);
    // Only task 1 and task 2 reach the table; the refused row adds none.
    QTRY_COMPARE(m_home->count(QStringLiteral("select count(*) from t_task")), 2);
}

void tst_TaskCache::rebuildsATableThatForbidsEmptyCodes()
{
    VLocalDb* db = m_home->localDb();
    VCacheMgr::createCacheMgr();
    VCacheMgr::freeCacheMgr();
    // The same columns, but the security code may not be empty.
    QSqlQuery q(db->database());
    QVERIFY(q.exec(QStringLiteral("select sql from sqlite_master where name = 't_task'")) && q.next());
    QString sql = q.value(0).toString();
    // The query is ended before the table is dropped and created again, so no statement stays open
    // on the schema.
    q.finish();
    sql.replace(QStringLiteral("stkcode varchar(32),"), QStringLiteral("stkcode varchar(32) not null,"));
    QVERIFY(db->execSQL(QStringLiteral("drop table t_task")) >= 0);
    QVERIFY(db->execSQL(sql) >= 0);

    // Creating the manager again must notice the stricter column and rebuild t_task without not
    // null on stkcode.
    VCacheMgr::createCacheMgr();
    QVERIFY(q.exec(QStringLiteral("select sql from sqlite_master where name = 't_task'")) && q.next());
    QVERIFY(q.value(0).toString().contains(QStringLiteral("stkcode varchar(32),")));
    QVERIFY(
        q.value(0).toString().endsWith(QStringLiteral("constraint pk_order primary key (taskid,userid))")));
}

QTEST_MAIN(tst_TaskCache)
#include "tst_taskcache.moc"
