#include "ftassetcache.h"

#include "vdataset.h"

FtAssetCache::FtAssetCache(QObject* parent) : VCacheItem(QStringLiteral("@ftasset"), parent)
{
    initCacheItem();
}

FtAssetCache::~FtAssetCache()
{
    stopUpdateThread();
}

void FtAssetCache::initCacheItem()
{
    setCaption(QStringLiteral("期货账户资产信息"));
    setKeyFields(QStringLiteral("acctid"));

    VDataset* ds = dataset();
    ds->setBusiness(false);
    ds->setDescribe(QStringLiteral("期货账户资产信息缓存"));
    ds->addField(QStringLiteral("acctid"), QStringLiteral("账户编号"), vd::dtInteger, 0, 8);
    const char* const names[] = {"lastmargin", "margin", "premargin", "closeprofit", "floatprofit",
                                 "dynright",   "riskdegree", "fee",   "t1_avl"};
    const QString captions[] = {QStringLiteral("期初权益"), QStringLiteral("保证金占用"), QStringLiteral("挂单保证金"),
                                QStringLiteral("平仓盈亏"), QStringLiteral("浮动盈亏"),   QStringLiteral("动态权益"),
                                QStringLiteral("风险度(%)"), QStringLiteral("期货费用"),  QStringLiteral("可用金额")};
    for (int i = 0; i < 9; ++i) {
        VField& f = ds->field(ds->addField(QLatin1String(names[i]), captions[i], vd::dtFloat, 0, 15));
        f.setDecimals(2);
        f.setDefaultValue(0.0);
    }

    VDataset* rq = refreshDataset();
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600815"));
    rq->setTimeout(60);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询期货账户资产信息"));
    rq->addParam(QStringLiteral("acctids"), QStringLiteral("账户编号"), vd::dtString, 1024);
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 9);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 0, 18);
}

void FtAssetCache::startAotuRefresh() {}
