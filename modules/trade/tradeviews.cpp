#include "tradeviews.h"

namespace vtrade {

namespace {

QList<ViewDef> makeDefs()
{
    const QString kMarket = QStringLiteral("4");
    const QString kSide = QStringLiteral("1001");
    const QString kStatus = QStringLiteral("1002");
    QList<ViewDef> defs;

    ViewDef hold;
    hold.comId = QStringLiteral("trade.hold");
    hold.cache = QStringLiteral("@stkhold");
    hold.columns =
        QStringList{"acctname",  "stkcode",     "stkname",         "holdqty",     "avlqty", "costprice",
                    "lastprice", "floatprofit", "floatprofitrate", "marketvalue", "market", "secuid"};
    hold.dicts = {{QStringLiteral("market"), kMarket}};
    hold.colorRules = {{QStringLiteral("lastprice"), QStringLiteral("costprice")},
                       {QStringLiteral("floatprofit"), QString()},
                       {QStringLiteral("floatprofitrate"), QString()}};
    hold.totals = QStringList{"marketvalue", "floatprofit"};
    defs << hold;

    ViewDef asset;
    asset.comId = QStringLiteral("trade.asset");
    asset.cache = QStringLiteral("@stkasset");
    asset.columns = QStringList{"acctname", "totalasset", "netasset",  "t1_avl",      "t2_avl",
                                "stkasset", "cashasset",  "fundasset", "floatprofit", "sumprofit"};
    asset.colorRules = {{QStringLiteral("floatprofit"), QString()}, {QStringLiteral("sumprofit"), QString()}};
    defs << asset;

    ViewDef order;
    order.comId = QStringLiteral("trade.order");
    order.cache = QStringLiteral("@order");
    order.columns =
        QStringList{"ordersno", "ordertime", "acctname",   "stkcode",   "stkname",     "bsflag", "orderprice",
                    "orderqty", "matchqty",  "matchprice", "cancelqty", "orderstatus", "remark"};
    order.dicts = {{QStringLiteral("bsflag"), kSide}, {QStringLiteral("orderstatus"), kStatus}};
    order.cancellable = true;
    order.followNewRows = true;
    defs << order;

    ViewDef match;
    match.comId = QStringLiteral("trade.match");
    match.cache = QStringLiteral("@match");
    match.columns = QStringList{"matchsno", "matchtime",  "ordersno", "acctname", "stkcode", "stkname",
                                "bsflag",   "matchprice", "matchqty", "matchamt", "remark"};
    match.dicts = {{QStringLiteral("bsflag"), kSide}};
    match.followNewRows = true;
    defs << match;

    ViewDef fthold;
    fthold.comId = QStringLiteral("trade.fthold");
    fthold.cache = QStringLiteral("@fthold");
    fthold.columns = QStringList{"acctname",        "stkcode",     "stkname",    "direction", "holdqty",
                                 "avlqty",          "holdprice",   "lastprice",  "margin",    "floatprofit",
                                 "floatprofitrate", "closeprofit", "marketvalue"};
    fthold.dicts = {{QStringLiteral("direction"), kSide}};
    fthold.colorRules = {{QStringLiteral("floatprofit"), QString()},
                         {QStringLiteral("floatprofitrate"), QString()},
                         {QStringLiteral("closeprofit"), QString()}};
    fthold.totals = QStringList{"margin", "floatprofit"};
    defs << fthold;

    ViewDef ftasset;
    ftasset.comId = QStringLiteral("trade.ftasset");
    ftasset.cache = QStringLiteral("@ftasset");
    ftasset.columns = QStringList{"acctname",    "dynright",    "t1_avl", "margin",    "lastmargin",
                                  "floatprofit", "closeprofit", "fee",    "riskdegree"};
    ftasset.colorRules = {{QStringLiteral("floatprofit"), QString()},
                          {QStringLiteral("closeprofit"), QString()}};
    defs << ftasset;

    ViewDef task;
    task.comId = QStringLiteral("trade.task");
    task.cache = QStringLiteral("@task");
    task.columns = QStringList{"taskid", "taskname", "createtime", "acctname",   "stkcode",  "stkname",
                               "bsflag", "price",    "qty",        "execstatus", "ordersno", "remark"};
    task.dicts = {{QStringLiteral("bsflag"), kSide}};
    task.followNewRows = true;
    defs << task;
    return defs;
}

const QList<ViewDef>& defs()
{
    static const QList<ViewDef> all = makeDefs();
    return all;
}

} // namespace

const ViewDef* viewDef(const QString& comId)
{
    for (const ViewDef& def : defs()) {
        if (def.comId == comId)
            return &def;
    }
    return nullptr;
}

QStringList viewIds()
{
    QStringList ids;
    for (const ViewDef& def : defs())
        ids << def.comId;
    return ids;
}

} // namespace vtrade
