#include "ftholdcache.h"

#include "vdataset.h"

#include <atomic>

class FtHoldCachePrivate
{
public:
    std::atomic<int> interval{30000};
};

FtHoldCache::FtHoldCache(QObject* parent) : VCacheItem(QStringLiteral("@fthold"), parent), d(new FtHoldCachePrivate)
{
    initCacheItem();
}

FtHoldCache::~FtHoldCache()
{
    stopUpdateThread();
    delete d;
}

void FtHoldCache::initCacheItem()
{
    setCaption(QStringLiteral("期货账户持仓信息"));
    setKeyFields(QStringLiteral("key"));

    VDataset* ds = dataset();
    ds->setBusiness(false);
    ds->setDescribe(QStringLiteral("期货账户持仓信息"));
    auto real = [ds](const char* name, const QString& caption, int decimals) {
        ds->field(ds->addField(QLatin1String(name), caption, vd::dtFloat, 0, 12)).setDecimals(decimals);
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
    ds->addField(QStringLiteral("hedgeflag"), QStringLiteral("投保标志"), vd::dtString, 1, 8);
    ds->addField(QStringLiteral("stopflag"), QStringLiteral("停牌标志"), vd::dtString, 1, 8);
    real("holdprice", QStringLiteral("持仓均价"), 4);
    real("holdqty", QStringLiteral("持仓数量"), 0);
    real("avlqty", QStringLiteral("可用数量"), 0);
    real("tdavlqty", QStringLiteral("今仓可用"), 0);
    real("lastprice", QStringLiteral("当前价"), 4);
    real("margin", QStringLiteral("保证金占用"), 2);
    real("marginrate", QStringLiteral("保证金率"), 4);
    real("floatprofit", QStringLiteral("盯市盈亏"), 2);
    real("floatprofitrate", QStringLiteral("盈亏比例"), 4);
    real("closeprofit", QStringLiteral("平仓盈亏"), 2);
    real("marketvalue", QStringLiteral("合约价值"), 2);
    real("marketvaluerate", QStringLiteral("动态权益占比"), 4);
    ds->addField(QStringLiteral("convertunit"), QStringLiteral("合约乘数"), vd::dtInteger, 0, 8);

    VDataset* rq = refreshDataset();
    rq->copyStructure(*ds);
    rq->setBusiness(true);
    rq->setLbm(QStringLiteral("600819"));
    rq->setTimeout(60);
    rq->setExecMode(vd::emAsync);
    rq->setDescribe(QStringLiteral("查询期货账户持仓信息"));
    rq->addParam(QStringLiteral("acctids"), QStringLiteral("账户编号"), vd::dtString, 1024);
    rq->addParam(QStringLiteral("stkid"), QStringLiteral("证券内码"), vd::dtString, 128);
    rq->addField(QStringLiteral("action"), QStringLiteral("更新动作"), vd::dtString, 1, 9);
    rq->addField(QStringLiteral("timestamp"), QStringLiteral("版本号"), vd::dtInt64, 18, 9);
}

QVariant FtHoldCache::getKey(int row)
{
    const VDataset* rq = refreshDataset();
    QStringList parts;
    for (const char* f : {"acctid", "combid", "stkid", "direction", "hedgeflag", "secuid"})
        parts << rq->fieldValue(row, QLatin1String(f)).toString();
    return parts.join(QLatin1Char('_'));
}

void FtHoldCache::setCalcProfitLossInterval(int ms)
{
    d->interval = ms;
}

int FtHoldCache::calcProfitLossInterval() const
{
    return d->interval;
}

// The mark-to-market thread comes with the futures holdings' own behaviour.
void FtHoldCache::subscribeQuot() {}

void FtHoldCache::unsubscribeQuot() {}
