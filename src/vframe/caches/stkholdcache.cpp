#include "stkholdcache.h"

#include "vdataset.h"

#include <atomic>

class StkHoldCachePrivate
{
public:
    std::atomic<int> interval{30000};
};

StkHoldCache::StkHoldCache(QObject* parent) : VCacheItem(QStringLiteral("@stkhold"), parent), d(new StkHoldCachePrivate)
{
    initCacheItem();
}

StkHoldCache::~StkHoldCache()
{
    stopUpdateThread();
    delete d;
}

void StkHoldCache::initCacheItem()
{
    setCaption(QStringLiteral("证券账户持仓信息"));
    setKeyFields(QStringLiteral("key"));

    VDataset* ds = dataset();
    ds->setBusiness(false);
    ds->setDescribe(QStringLiteral("股票账户持仓信息"));
    auto real = [ds](const char* name, const QString& caption, int width, int decimals, bool zero) {
        VField& f = ds->field(ds->addField(QLatin1String(name), caption, vd::dtFloat, 0, width));
        f.setDecimals(decimals);
        if (zero)
            f.setDefaultValue(0.0);
    };
    ds->field(ds->addField(QStringLiteral("key"), QStringLiteral("主键"), vd::dtString, 64, 20)).setVisible(false);
    ds->addField(QStringLiteral("acctid"), QStringLiteral("账户编号"), vd::dtInteger, 0, 8);
    ds->addField(QStringLiteral("combid"), QStringLiteral("组合编号"), vd::dtInteger, 0, 8);
    ds->addField(QStringLiteral("market"), QStringLiteral("市场"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("stkcode"), QStringLiteral("证券代码"), vd::dtString, 32, 8);
    ds->addField(QStringLiteral("stkid"), QStringLiteral("证券内码"), vd::dtString, 32, 10);
    ds->addField(QStringLiteral("stktype"), QStringLiteral("证券类别"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("secuid"), QStringLiteral("股东代码"), vd::dtString, 32, 12);
    ds->addField(QStringLiteral("direction"), QStringLiteral("持仓标志"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("stopflag"), QStringLiteral("停牌标志"), vd::dtString, 1, 8);
    real("buycost", QStringLiteral("成本"), 9, 2, false);
    real("costprice", QStringLiteral("成本价"), 9, 4, false);
    real("holdqty", QStringLiteral("持仓数量"), 9, 0, false);
    real("avlqty", QStringLiteral("可用数量"), 9, 0, false);
    real("lastprice", QStringLiteral("当前价"), 9, 4, false);
    real("buyprice1", QStringLiteral("买一价"), 9, 4, false);
    real("saleprice1", QStringLiteral("卖一价"), 9, 4, false);
    real("maxrisevalue", QStringLiteral("涨停价"), 9, 4, false);
    real("maxdownvalue", QStringLiteral("跌停价"), 9, 4, false);
    real("closeprice", QStringLiteral("昨收盘"), 9, 4, false);
    real("marketvalue", QStringLiteral("最新市值"), 15, 2, true);
    real("floatprofit", QStringLiteral("浮动盈亏"), 15, 2, true);
    real("floatprofitrate", QStringLiteral("盈亏比例"), 9, 2, true);
    real("profitcostprice", QStringLiteral("盈亏成本价"), 15, 4, true);
    real("profitcost", QStringLiteral("盈亏成本"), 15, 2, true);
    real("lastsurplus", QStringLiteral("实时盈亏"), 15, 2, true);
    real("upfsurplus", QStringLiteral("实现盈亏"), 15, 2, true);
    ds->field(ds->addField(QStringLiteral("schemeid"), QStringLiteral("方案编号"), vd::dtInteger, 0, 9))
        .setDefaultValue(0);

    VDataset* rq = refreshDataset();
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600814"));
    rq->setTimeout(60);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询股票账户持仓信息"));
    rq->addParam(QStringLiteral("acctids"), QStringLiteral("账户编号"), vd::dtString, 1024);
    rq->addParam(QStringLiteral("stkid"), QStringLiteral("证券内码"), vd::dtString, 128);
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 9);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 18, 9);
}

QString StkHoldCache::getKey(int acctid, int combid, const QString& stkid, const QString& direction,
                             const QString& secuid, int schemeid)
{
    const QLatin1Char sep('_');
    return QStringLiteral("%1").arg(acctid, 9, 10, QLatin1Char('0')) + sep
           + QStringLiteral("%1").arg(combid, 9, 10, QLatin1Char('0')) + sep + stkid + sep + direction + sep + secuid
           + sep + QString::number(schemeid);
}

QVariant StkHoldCache::getKey(int row)
{
    const VDataset* rq = refreshDataset();
    return getKey(rq->fieldValue(row, QStringLiteral("acctid")).toInt(),
                  rq->fieldValue(row, QStringLiteral("combid")).toInt(),
                  rq->fieldValue(row, QStringLiteral("stkid")).toString(),
                  rq->fieldValue(row, QStringLiteral("direction")).toString(),
                  rq->fieldValue(row, QStringLiteral("secuid")).toString(),
                  rq->fieldValue(row, QStringLiteral("schemeid")).toInt());
}

void StkHoldCache::setCalcProfitLossInterval(int ms)
{
    d->interval = qMax(ms, 5000);
}

int StkHoldCache::calcProfitLossInterval() const
{
    return d->interval;
}

// The valuation thread comes with the holdings' own behaviour; until then nothing subscribes.
void StkHoldCache::subscribeQuot() {}

void StkHoldCache::unsubscribeQuot() {}
