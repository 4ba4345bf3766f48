/*
 * Loads the account-security and portfolio caches from hand-filled refresh answers, and the digest
 * cache from a row inserted into the local database. It then checks key lookups, the
 * multi-portfolio flag, and that a digest update queues no work. Each test creates and frees its
 * own cache manager, while one FrameworkHome serves them all.
 */
#include "../cache/cachefixture.h"
#include "caches/acctsecucache.h"
#include "caches/combcache.h"
#include "caches/digestcache.h"

#include <QtTest>

// The reference caches: composite keys, the portfolio flag, and the digest cache that never asks
// the server.
class tst_RefCaches : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void accountSecurityKey();
    void multiplePortfolios_data();
    void multiplePortfolios();
    void digestsComeFromTheLocalTable();

private:
    FrameworkHome* m_home = nullptr;
};

void tst_RefCaches::initTestCase()
{
    m_home = new FrameworkHome;
    QVERIFY(m_home->context());
}

void tst_RefCaches::cleanupTestCase()
{
    delete m_home;
}

void tst_RefCaches::accountSecurityKey()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    AcctSecuCache* cache = mgr->acctSecuCache();
    Recorder rec;
    rec.watch(cache);
    VDataset* request = refreshDatasetOf(cache);
    VDataset::Row row(request->fieldCount());
    // Only the key fields and the looked-up secuid are filled in; the other columns stay null.
    row[request->fieldIndex(QStringLiteral("acctid"))] = 77;
    row[request->fieldIndex(QStringLiteral("market"))] = QStringLiteral("1");
    row[request->fieldIndex(QStringLiteral("ft_hedgeflag"))] = QStringLiteral("0");
    row[request->fieldIndex(QStringLiteral("fundaccttype"))] = QStringLiteral("A");
    row[request->fieldIndex(QStringLiteral("secuid"))] = QStringLiteral("A123");
    request->append(row);
    request->setReturn(0, QString());
    request->finishOpen();
    QTRY_COMPARE(rec.finished, 1);
    // The expected key is acctid padded to nine digits, then market, ft_hedgeflag and
    // fundaccttype, joined by underscores; secuid is the value returned.
    QCOMPARE(cache
                 ->slookup(QStringLiteral("key"), {QStringLiteral("000000077_1_0_A")},
                           QStringLiteral("secuid"), true)
                 .toString(),
             QStringLiteral("A123"));
    VCacheMgr::freeCacheMgr();
}

void tst_RefCaches::multiplePortfolios_data()
{
    QTest::addColumn<QList<int>>("accounts"); // of portfolios 1, 2, ...
    QTest::addColumn<bool>("multi");
    QTest::newRow("one account, two portfolios") << QList<int>{5, 5} << true;
    QTest::newRow("two accounts") << QList<int>{5, 6} << false;
}

void tst_RefCaches::multiplePortfolios()
{
    QFETCH(QList<int>, accounts);
    QFETCH(bool, multi);
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    CombCache* comb = mgr->combCache();
    Recorder rec;
    rec.watch(comb);
    VDataset* request = refreshDatasetOf(comb);
    for (int i = 0; i < accounts.size(); ++i) {
        VDataset::Row row(request->fieldCount());
        // Column 0 holds the portfolio number, 1, 2, ... in row order.
        row[0] = i + 1;
        row[request->fieldIndex(QStringLiteral("acctid"))] = accounts.at(i);
        request->append(row);
    }
    request->setReturn(0, QString());
    request->finishOpen();
    QTRY_COMPARE(rec.finished, 1);
    // Expected true only when one account owns more than one portfolio, as in {5, 5}.
    QCOMPARE(comb->haveMultiCombAcct(), multi);
    VCacheMgr::freeCacheMgr();
}

void tst_RefCaches::digestsComeFromTheLocalTable()
{
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    DigestCache* digest = mgr->digestCache();
    // execSQL returns the affected row count, so > 0 means the insert took effect.
    QVERIFY(m_home->localDb()->execSQL(
                QStringLiteral("insert into t_digest values(8, 101, '申购', '1', 'B')")) > 0);
    const QMap<QString, QVariant> params{{QStringLiteral("digestid"), 1}};
    // The row is checked right after refreshCache returns, with no waiting, so loading from the
    // local table completes within the call.
    QVERIFY(digest->refreshCache(&params));
    QCOMPARE(digest->dataset()->recordCount(), 1);
    QCOMPARE(
        digest->slookup(QStringLiteral("digestid"), {101}, QStringLiteral("digestname"), true).toString(),
        QStringLiteral("申购"));
    QCOMPARE(digest->cacheState(), cacheNormal);
    QVERIFY(digest->updateCache(&params)); // accepted and ignored
    // The update leaves no job queued.
    QCOMPARE(digest->pendingJobs(), 0);
    VCacheMgr::freeCacheMgr();
}

QTEST_MAIN(tst_RefCaches)
#include "tst_refcaches.moc"
