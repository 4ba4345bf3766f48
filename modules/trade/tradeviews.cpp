/*
 * Declares the tables the cache-view components show. makeDefs fills one ViewDef per component id
 * with its cache, fields, dictionary lookups, colour rules, totals, percent factors, tooltips and
 * row filter, and defs builds that list once on first use and keeps it. viewDef finds a definition
 * by id and viewIds lists the ids in build order; TradeModule turns any id that viewDef knows into
 * a CacheView. The pointers viewDef returns point into the static list and stay valid for the
 * program's life.
 */
#include "tradeviews.h"

namespace vtrade {

namespace {

QList<ViewDef> makeDefs()
{
    // Dictionary ids paired with fields below; kMarket is the same id that marketCaption reads
    // market captions from.
    const QString kMarket = QStringLiteral("4");
    const QString kSide = QStringLiteral("1001");
    const QString kStatus = QStringLiteral("1002");
    QList<ViewDef> defs;

    ViewDef hold;
    hold.comId = QStringLiteral("trade.hold");
    hold.cache = QStringLiteral("@stkhold");
    hold.columns = QStringList{"acctname",   "stkcode",         "stkname",     "holdqty",     "avlqty",
                               "costprice",  "lastprice",       "todayprofit", "floatprofit", "lastsurplus",
                               "profitcost", "floatprofitrate", "marketvalue", "market",      "secuid"};
    hold.dicts = {{QStringLiteral("market"), kMarket}};
    // Each rule pairs a field with a reference field: lastprice against closeprice, and the profit
    // fields with none.
    hold.colorRules = {{QStringLiteral("lastprice"), QStringLiteral("closeprice")},
                       {QStringLiteral("todayprofit"), QString()},
                       {QStringLiteral("floatprofit"), QString()},
                       {QStringLiteral("lastsurplus"), QString()},
                       {QStringLiteral("floatprofitrate"), QString()}};
    // Totals are kept only for market value and floating profit.
    hold.totals = QStringList{"marketvalue", "floatprofit"};
    // A factor of 100 here, against 1.0 for riskdegree, whose field already holds percents.
    hold.percents = {{QStringLiteral("floatprofitrate"), 100.0}};
    hold.tips = {
        {QStringLiteral("costprice"), QStringLiteral("成本价 = 成本 ÷ 持仓数量(浮动盈亏的基数)")},
        {QStringLiteral("lastprice"), QStringLiteral("当前价,红涨绿跌与昨收盘相比")},
        {QStringLiteral("floatprofit"), QStringLiteral("浮动盈亏 = 持仓数量 × 当前价 − 成本(买入成本)")},
        {QStringLiteral("lastsurplus"),
         QStringLiteral("实时盈亏 = 持仓数量 × 当前价 − 盈亏成本(盈亏比例的分子)")},
        {QStringLiteral("profitcost"),
         QStringLiteral("盈亏成本:计算实时盈亏和盈亏比例的成本,可与买入成本不同(盈亏比例的分母)")},
        {QStringLiteral("floatprofitrate"),
         QStringLiteral("盈亏比例 = 实时盈亏 ÷ 盈亏成本;基数是盈亏成本,不是浮动盈亏所用的买入成本")},
        {QStringLiteral("todayprofit"),
         QStringLiteral("今日盈亏 = (当前价 − 昨收盘) × 持仓数量 − Σ今日买入(成交价 − 昨收盘) × 成交数量"
                        " + Σ今日卖出(成交价 − 昨收盘) × 成交数量\n"
                        "即昨日持仓按昨收盘、今日买入按成交价计;无昨收盘时不显示")},
        {QStringLiteral("marketvalue"), QStringLiteral("最新市值 = 持仓数量 × 当前价(折人民币)")}};
    // Ties floatprofitrate to lastsurplus and profitcost, the two fields its tooltip names as its
    // numerator and denominator.
    hold.companions = {
        {QStringLiteral("floatprofitrate"), QStringLiteral("lastsurplus"), QStringLiteral("profitcost")}};
    hold.filter = ViewDef::OpenPositions;
    // todayProfit is set only on this view.
    hold.todayProfit = true;
    defs << hold;

    ViewDef asset;
    asset.comId = QStringLiteral("trade.asset");
    asset.cache = QStringLiteral("@stkasset");
    asset.columns = QStringList{"acctname", "totalasset", "netasset",  "t1_avl",      "t2_avl",
                                "stkasset", "cashasset",  "fundasset", "floatprofit", "sumprofit"};
    asset.colorRules = {{QStringLiteral("floatprofit"), QString()}, {QStringLiteral("sumprofit"), QString()}};
    const QString server = QStringLiteral("%1:服务器计算的数据,截至表下所示的更新时间,不随行情变动");
    // The six server-computed fields share one tooltip text, each paired with its own field name.
    for (const char* field : {"totalasset", "netasset", "stkasset", "cashasset", "fundasset", "sumprofit"})
        asset.tips.append({QLatin1String(field), server});
    asset.tips.append(
        {QStringLiteral("floatprofit"), QStringLiteral("浮动盈亏:按持仓行情实时计算(与持仓表一致)")});
    asset.tips.append({QStringLiteral("t1_avl"), QStringLiteral("可用金额:随成交和委托实时变动")});
    // serverAsOf is set only here, the view whose tooltips speak of an update time under the
    // table.
    asset.serverAsOf = true;
    defs << asset;

    ViewDef order;
    order.comId = QStringLiteral("trade.order");
    order.cache = QStringLiteral("@order");
    order.columns =
        QStringList{"ordersno", "ordertime", "acctname",   "stkcode",   "stkname",     "bsflag", "orderprice",
                    "orderqty", "matchqty",  "matchprice", "cancelqty", "orderstatus", "remark"};
    order.dicts = {{QStringLiteral("bsflag"), kSide}, {QStringLiteral("orderstatus"), kStatus}};
    // Only the order view is cancellable.
    order.cancellable = true;
    // followNewRows is set on the order, match and task views, not on the holdings or asset views.
    order.followNewRows = true;
    order.filter = ViewDef::OpenOrders;
    defs << order;

    ViewDef match;
    match.comId = QStringLiteral("trade.match");
    match.cache = QStringLiteral("@match");
    match.columns = QStringList{"matchsno", "matchtime", "ordersno",   "acctname", "stkcode",  "stkname",
                                "bsflag",   "matchtype", "matchprice", "matchqty", "matchamt", "remark"};
    match.dicts = {{QStringLiteral("bsflag"), kSide}};
    match.captions = {{QStringLiteral("matchtype"), QStringLiteral("类型")}};
    match.tips = {{QStringLiteral("matchtype"), QStringLiteral("成交:成交回报;撤单:撤销的数量(价格为0)")}};
    match.followNewRows = true;
    match.filter = ViewDef::FillsOnly;
    defs << match;

    ViewDef fthold;
    fthold.comId = QStringLiteral("trade.fthold");
    fthold.cache = QStringLiteral("@fthold");
    fthold.columns = QStringList{"acctname",        "stkcode",     "stkname",    "direction", "holdqty",
                                 "avlqty",          "holdprice",   "lastprice",  "margin",    "floatprofit",
                                 "floatprofitrate", "closeprofit", "marketvalue"};
    // direction goes through the same dictionary as bsflag, and also has valueTexts giving B and S
    // their own texts.
    fthold.dicts = {{QStringLiteral("direction"), kSide}};
    fthold.captions = {{QStringLiteral("stkcode"), QStringLiteral("合约")},
                       {QStringLiteral("direction"), QStringLiteral("多空")},
                       {QStringLiteral("stkname"), QStringLiteral("合约名称")}};
    fthold.percents = {{QStringLiteral("floatprofitrate"), 100.0}};
    fthold.tips = {{QStringLiteral("lastprice"), QStringLiteral("当前价,红涨绿跌与昨收盘相比")}};
    fthold.valueTexts = {{QStringLiteral("direction"), QStringLiteral("B"), QStringLiteral("多")},
                         {QStringLiteral("direction"), QStringLiteral("S"), QStringLiteral("空")}};
    fthold.filter = ViewDef::OpenPositions;
    // quoteClose is set only on this view, whose lastprice rule refers to preclose rather than
    // closeprice.
    fthold.quoteClose = true;
    fthold.colorRules = {{QStringLiteral("lastprice"), QStringLiteral("preclose")},
                         {QStringLiteral("floatprofit"), QString()},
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
    // The field holds percents already.
    ftasset.percents = {{QStringLiteral("riskdegree"), 1.0}};
    ftasset.captions = {{QStringLiteral("riskdegree"), QStringLiteral("风险度")}};
    ftasset.tips = {{QStringLiteral("riskdegree"), QStringLiteral("风险度 = 保证金占用 ÷ 动态权益")}};
    defs << ftasset;

    ViewDef task;
    task.comId = QStringLiteral("trade.task");
    task.cache = QStringLiteral("@task");
    task.columns = QStringList{"taskid", "taskname", "createtime", "acctname",   "stkcode",  "stkname",
                               "bsflag", "price",    "qty",        "execstatus", "ordersno", "remark"};
    task.dicts = {{QStringLiteral("bsflag"), kSide}};
    // The task view has no filter and no colour rules.
    task.followNewRows = true;
    defs << task;
    return defs;
}

const QList<ViewDef>& defs()
{
    // A function-local static: built once on the first call, with thread-safe initialisation, and
    // never rebuilt.
    static const QList<ViewDef> all = makeDefs();
    return all;
}

} // namespace

const ViewDef* viewDef(const QString& comId)
{
    // A linear search over the seven entries; the first entry with the id wins.
    for (const ViewDef& def : defs()) {
        if (def.comId == comId)
            return &def;
    }
    // nullptr for an unknown id, which createComponent passes on as no component.
    return nullptr;
}

QStringList viewIds()
{
    QStringList ids;
    // Ids come out in build order: trade.hold, trade.asset, trade.order, trade.match,
    // trade.fthold, trade.ftasset, trade.task.
    for (const ViewDef& def : defs())
        ids << def.comId;
    return ids;
}

} // namespace vtrade
