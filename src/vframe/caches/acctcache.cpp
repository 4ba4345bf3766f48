/*
 * Builds the account cache registered as "@acct". The constructor names it and calls initCacheItem
 * at once, so the cached dataset has its columns before any caller can look up, merge or refresh.
 * initCacheItem lays out the account columns, keyed and looked up by acctid and showing acctname.
 * It then gives the refresh dataset those same columns plus the request's settings, an acctids
 * parameter and two extra columns, action and timestamp. The destructor stops the update thread
 * before the base part is torn down.
 */
#include "caches/acctcache.h"

#include "data/vdataset.h"

AcctCache::AcctCache(QObject* parent) : VCacheItem(QStringLiteral("@acct"), parent)
{
    initCacheItem();
}

AcctCache::~AcctCache()
{
    // Hooks of this class must not run while it is being destroyed.
    stopUpdateThread();
}

void AcctCache::initCacheItem()
{
    setCaption(QStringLiteral("账户信息"));
    // Key and lookup key are the same column, so lookup fields built on this cache may use a
    // halving search when the cache supports one.
    setKeyFields(QStringLiteral("acctid"));
    setLookupKeyField(QStringLiteral("acctid"));
    setLookupValueField(QStringLiteral("acctname"));
    setLookupDisplayName(QStringLiteral("账户名称"));

    VDataset* ds = dataset();
    ds->setDescribe(QStringLiteral("账户信息缓存"));
    ds->addField(QStringLiteral("acctid"), QStringLiteral("账户编号"), vd::dtInteger, 0, 8);
    ds->addField(QStringLiteral("acctname"), QStringLiteral("账户名称"), vd::dtString, 32, 16);
    ds->field(ds->addField(QStringLiteral("parentacctid"), QStringLiteral("父账户"), vd::dtInteger, 0, 8))
        .setVisible(false);
    ds->addField(QStringLiteral("accttype"), QStringLiteral("账户类型"), vd::dtString, 32, 8);
    ds->addField(QStringLiteral("fundaccttype"), QStringLiteral("资金账户类型"), vd::dtString, 32, 12);
    ds->addField(QStringLiteral("status"), QStringLiteral("账户状态"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("fundid"), QStringLiteral("产品编号"), vd::dtInteger, 0, 8);
    ds->addField(QStringLiteral("fundname"), QStringLiteral("产品名称"), vd::dtString, 64, 12);
    ds->addField(QStringLiteral("authflag"), QStringLiteral("授权标识"), vd::dtInteger, 0, 8);

    VDataset* rq = refreshDataset();
    // The structure is copied before action and timestamp are added, so those two columns exist
    // only in the request dataset and never in the cached one.
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600812"));
    rq->setTimeout(30);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询账户信息"));
    rq->addParam(QStringLiteral("acctids"), QStringLiteral("账户编号"), vd::dtString, 1024);
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 8);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 0, 18);
}
