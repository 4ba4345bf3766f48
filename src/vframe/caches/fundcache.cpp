/*
 * Sets up the "@fund" item: a cached dataset of fund id, name and status, keyed and looked up by
 * fundid with fundname as the display value, plus an asynchronous refresh request built from the
 * same fields.
 */
#include "caches/fundcache.h"

#include "data/vdataset.h"

FundCache::FundCache(QObject* parent) : VCacheItem(QStringLiteral("@fund"), parent)
{
    initCacheItem();
}

FundCache::~FundCache()
{
    // Hooks of this class must not run while it is being destroyed.
    stopUpdateThread();
}

void FundCache::initCacheItem()
{
    setCaption(QStringLiteral("产品信息"));
    setKeyFields(QStringLiteral("fundid"));
    setLookupKeyField(QStringLiteral("fundid"));
    setLookupValueField(QStringLiteral("fundname"));
    setLookupDisplayName(QStringLiteral("产品名称"));

    VDataset* ds = dataset();
    ds->setDescribe(QStringLiteral("产品信息缓存"));
    ds->addField(QStringLiteral("fundid"), QStringLiteral("产品编号"), vd::dtInteger, 0, 8);
    ds->addField(QStringLiteral("fundname"), QStringLiteral("产品名称"), vd::dtString, 64, 12);
    ds->addField(QStringLiteral("status"), QStringLiteral("账户状态"), vd::dtString, 1, 8);

    VDataset* rq = refreshDataset();
    // copyStructure runs before addParam, so the fundids list parameter belongs to the request
    // only and never appears in the cached dataset.
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600809"));
    rq->setTimeout(30);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("产品信息缓存"));
    rq->addParam(QStringLiteral("fundids"), QStringLiteral("产品编号"), vd::dtString, 1024);
}
