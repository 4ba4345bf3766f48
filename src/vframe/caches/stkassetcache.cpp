#include "stkassetcache.h"

#include "vdataset.h"

StkAssetCache::StkAssetCache(QObject* parent) : VCacheItem(QStringLiteral("@stkasset"), parent)
{
    initCacheItem();
}

StkAssetCache::~StkAssetCache()
{
    stopUpdateThread();
}

void StkAssetCache::initCacheItem()
{
    setCaption(QStringLiteral("证券账户资产信息"));
    setKeyFields(QStringLiteral("acctid"));

    VDataset* ds = dataset();
    ds->setBusiness(false);
    ds->setDescribe(QStringLiteral("股票账户资产信息缓存"));
    auto real = [ds](const char* name, const QString& caption, int width, bool zero) {
        VField& f = ds->field(ds->addField(QLatin1String(name), caption, vd::dtFloat, 0, width));
        f.setDecimals(2);
        if (zero)
            f.setDefaultValue(0.0);
    };
    ds->addField(QStringLiteral("acctid"), QStringLiteral("账户编号"), vd::dtInteger, 0, 8);
    real("totalasset", QStringLiteral("总资产"), 17, false);
    real("netasset", QStringLiteral(" 净资产"), 17, false);
    real("t1_avl", QStringLiteral("可用金额"), 15, true);
    real("t2_avl", QStringLiteral("港股可用金额"), 15, true);
    real("floatprofit", QStringLiteral("浮动盈亏"), 15, true);
    real("sumprofit", QStringLiteral("累计盈亏"), 15, true);
    real("cashasset", QStringLiteral("现金资产"), 15, false);
    real("stkasset", QStringLiteral("股票资产"), 15, false);
    real("bondasset", QStringLiteral("债券资产"), 15, false);
    real("fundasset", QStringLiteral("基金资产"), 15, false);
    real("bb_buyasset", QStringLiteral("融资资产"), 15, false);
    real("bb_saleasset", QStringLiteral("融券资产"), 15, false);

    VDataset* rq = refreshDataset();
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600813"));
    rq->setTimeout(60);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询股票账户资产信息"));
    rq->addParam(QStringLiteral("acctids"), QStringLiteral("账户编号"), vd::dtString, 1024);
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 9);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 0, 18);
}

void StkAssetCache::startAotuRefresh() {}
