#include "ordercache.h"

#include "vcachemgr.h"
#include "vdataset.h"

OrderCache::OrderCache(QObject* parent) : VCacheItem(QStringLiteral("@order"), parent)
{
    initCacheItem();
}

OrderCache::~OrderCache()
{
    stopUpdateThread();
}

void OrderCache::initCacheItem()
{
    setCaption(QStringLiteral("委托信息"));
    setKeyFields(QStringLiteral("orderkey"));
    setSupportBisearch(false);

    VDataset* ds = dataset();
    ds->setBusiness(false);
    ds->setDescribe(QStringLiteral("委托信息缓存"));
    auto real = [ds](const char* name, const QString& caption, int width, int decimals, bool zero) {
        VField& f = ds->field(ds->addField(QLatin1String(name), caption, vd::dtFloat, 8, width));
        if (decimals >= 0)
            f.setDecimals(decimals);
        if (zero)
            f.setDefaultValue(0.0);
    };
    ds->field(ds->addField(QStringLiteral("orderkey"), QStringLiteral("委托主键"), vd::dtInt64, 8, 18)).setVisible(false);
    ds->addField(QStringLiteral("ordergroup"), QStringLiteral("委托批号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("ordersno"), QStringLiteral("委托编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("ordertime"), QStringLiteral("委托时间"), vd::dtTime, 8, 12);
    ds->addField(QStringLiteral("acctid"), QStringLiteral("账户编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("combid"), QStringLiteral("组合编号"), vd::dtInteger, 8, 8);
    ds->addField(QStringLiteral("market"), QStringLiteral("证券市场"), vd::dtChar, 1, 8);
    ds->addField(QStringLiteral("stkcode"), QStringLiteral("证券代码"), vd::dtString, 32, 8);
    ds->addField(QStringLiteral("stkid"), QStringLiteral("证券内码"), vd::dtString, 32, 10);
    ds->addField(QStringLiteral("stktype"), QStringLiteral("证券类别"), vd::dtString, 2, 8);
    ds->addField(QStringLiteral("bsflag"), QStringLiteral("买卖标识"), vd::dtString, 2, 8);
    ds->addField(QStringLiteral("hedgeflag"), QStringLiteral("投保标志"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("pricetype"), QStringLiteral("报价方式"), vd::dtChar, 1, 8);
    real("orderprice", QStringLiteral("委托价格"), 9, 4, false);
    real("orderqty", QStringLiteral("委托数量"), 9, -1, true);
    real("orderamt", QStringLiteral("委托金额"), 14, -1, false);
    ds->addField(QStringLiteral("orderstatus"), QStringLiteral("委托状态"), vd::dtString, 8, 8);
    real("cancelqty", QStringLiteral("撤单数量"), 9, -1, true);
    real("matchprice", QStringLiteral("成交价格"), 9, 4, false);
    real("matchqty", QStringLiteral("成交数量"), 9, -1, true);
    ds->addField(QStringLiteral("remark"), QStringLiteral("备注"), vd::dtString, 256, 20);

    VDataset* rq = refreshDataset();
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600817"));
    rq->setTimeout(60);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询委托信息"));
    rq->addParam(QStringLiteral("ordersno"), QStringLiteral("委托号"), vd::dtInteger, 0);
    rq->addParam(QStringLiteral("ordergroup"), QStringLiteral("委托批号"), vd::dtInteger, 0);
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 9);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 18, 9);
}

QVariant OrderCache::getKey(int row)
{
    const VDataset* rq = refreshDataset();
    return VCacheMgr::generalOrderKey(rq->fieldValue(row, QStringLiteral("ordergroup")).toInt(),
                                      rq->fieldValue(row, QStringLiteral("ordersno")).toInt());
}
