#include "matchcache.h"

#include "vdataset.h"

MatchCache::MatchCache(QObject* parent) : VCacheItem(QStringLiteral("@match"), parent)
{
    initCacheItem();
}

MatchCache::~MatchCache()
{
    stopUpdateThread();
}

void MatchCache::initCacheItem()
{
    setCaption(QStringLiteral("成交信息"));
    setKeyFields(QStringLiteral("matchsno"));
    setSupportBisearch(false);

    VDataset* ds = dataset();
    ds->setBusiness(false);
    ds->setDescribe(QStringLiteral("成交明细信息"));
    ds->addField(QStringLiteral("matchsno"), QStringLiteral("成交编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("ordersno"), QStringLiteral("委托编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("ordergroup"), QStringLiteral("委托批号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("acctid"), QStringLiteral("账户编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("combid"), QStringLiteral("组合编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("market"), QStringLiteral("证券市场"), vd::dtChar, 1, 8);
    ds->addField(QStringLiteral("stkcode"), QStringLiteral("证券代码"), vd::dtString, 32, 8);
    ds->addField(QStringLiteral("stkid"), QStringLiteral("证券内码"), vd::dtString, 32, 10);
    ds->addField(QStringLiteral("bsflag"), QStringLiteral("买卖标识"), vd::dtString, 2, 8);
    ds->addField(QStringLiteral("matchtime"), QStringLiteral("成交时间"), vd::dtTime, 8, 10);
    ds->addField(QStringLiteral("matchtype"), QStringLiteral("成交类型"), vd::dtString, 1, 8);
    ds->field(ds->addField(QStringLiteral("matchprice"), QStringLiteral("成交价格"), vd::dtFloat, 8, 9)).setDecimals(4);
    ds->addField(QStringLiteral("matchqty"), QStringLiteral("成交数量"), vd::dtFloat, 8, 9);
    ds->field(ds->addField(QStringLiteral("matchamt"), QStringLiteral("成交金额"), vd::dtFloat, 8, 14)).setDecimals(2);
    ds->addField(QStringLiteral("remark"), QStringLiteral("备注"), vd::dtString, 256, 20);

    VDataset* rq = refreshDataset();
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600818"));
    rq->setTimeout(60);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询成交信息"));
    rq->addParam(QStringLiteral("ordersno"), QStringLiteral("委托号"), vd::dtInteger, 0);
    rq->addParam(QStringLiteral("ordergroup"), QStringLiteral("委托批号"), vd::dtInteger, 0);
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 9);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 18, 9);
}
