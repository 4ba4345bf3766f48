/*
 * Builds a complete demo store inside one transaction: reference tables (offices, roles, users,
 * funds, accounts, portfolios, shareholders, traders, rates, trading times), a generated list of
 * securities each with a quote, then cash, holdings and today's orders. Securities come from
 * makeSecurities and are written with their quotes by insertSecurities; insertTrading then looks
 * them up by code, so securities must be inserted before trading rows. Orders go through
 * TradeEngine, so orders, matches, holdings and cash are produced by the engine's own rules. Fixed
 * random seeds make securities and holdings repeat from run to run; only the futures month and the
 * generated password depend on the day or the system generator.
 */
#include "demodata.h"

#include "encode/vdencode.h"
#include "passwordhash.h"
#include "quoterow.h"
#include "storeutil.h"
#include "tradedate.h"
#include "tradeengine.h"

#include <QDate>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QVector>

#include <cmath>

namespace {

// One generated security before it is stored; its position in the list becomes its stkid, counted
// from 1.
struct Security
{
    QString market;
    QString code;
    QString name;
    // Futures carry type '6' and are the only entries whose multiplier and margin rate move off
    // the defaults below.
    QString type; // 'A' stock, 'E' fund, 'Z' bond, '6' futures
    // Previous close, already rounded to the tick for futures and to decimals for the others.
    double close;
    // 2 for stocks and 3 for funds and bonds; for futures it is derived from the tick instead.
    int decimals;
    double limit; // limit-up/limit-down ratio
    // Set from decimals by add in makeSecurities (0.01 or 0.001) and overwritten with the
    // contract's tick for futures.
    double tick = 0;
    int multiplier = 1;
    double marginRate = 0;
};

// Futures contracts of the two nearest months: code prefix, name, market, price level, tick,
// multiplier, margin rate.
const struct
{
    // Letters put in front of the yyMM month to form the contract code; the same letters plus a
    // month are what insertTrading looks up.
    const char* prefix;
    const char* name;
    // Futures market code; insertTrading and the shareholders rows use the same "F" and "S"
    // markets.
    const char* market;
    // Level around which the contract's previous close is drawn, within ±2%.
    double price;
    double tick;
    int multiplier;
    double margin;
} kFutures[] = {
    {"IF", "沪深300股指", "F", 3850.0, 0.2, 300, 0.12}, {"IC", "中证500股指", "F", 5620.0, 0.2, 200, 0.14},
    {"IH", "上证50股指", "F", 2680.0, 0.2, 300, 0.12},  {"cu", "沪铜", "S", 76800.0, 10.0, 5, 0.10},
    {"au", "沪金", "S", 552.0, 0.02, 1000, 0.08},       {"rb", "螺纹钢", "S", 3420.0, 1.0, 10, 0.09},
};

// Well-known names first, so a small demo store still looks familiar.
const char* const kKnown[][4] = {
    {"0", "000001", "平安银行", "A"},  {"0", "000002", "万科Ａ", "A"},   {"0", "000333", "美的集团", "A"},
    {"0", "000651", "格力电器", "A"},  {"0", "000858", "五粮液", "A"},   {"0", "002415", "海康威视", "A"},
    {"0", "002594", "比亚迪", "A"},    {"0", "300750", "宁德时代", "A"}, {"0", "300059", "东方财富", "A"},
    {"1", "600000", "浦发银行", "A"},  {"1", "600036", "招商银行", "A"}, {"1", "600519", "贵州茅台", "A"},
    {"1", "600900", "长江电力", "A"},  {"1", "601318", "中国平安", "A"}, {"1", "601398", "工商银行", "A"},
    {"1", "601857", "中国石油", "A"},  {"1", "688981", "中芯国际", "A"}, {"1", "510300", "沪深300ETF", "E"},
    {"0", "159915", "创业板ETF", "E"}, {"1", "113050", "南银转债", "Z"},
};

// Used three ways: first half of stock names, fund house of ETFs and LOFs, and issuer of corporate
// bonds.
const char* const kPrefixes[] = {
    "华夏", "中信", "长江", "东方", "海通", "国泰", "招商", "民生", "光大", "华泰", "广发", "兴业", "中原",
    "北方", "南方", "西部", "天山", "黄河", "珠江", "粤海", "申能", "金陵", "苏州", "杭州", "宁波", "厦门",
    "青岛", "大连", "沈阳", "成都", "重庆", "武汉", "长沙", "合肥", "南京", "福建", "湖南", "湖北", "江西",
    "山东", "河南", "河北", "山西", "陕西", "甘肃", "云南", "广西", "海南", "四川", "吉林", "辽宁", "内蒙",
    "新疆", "西藏", "青海", "宁夏", "天津", "上海", "北京", "深圳", "广州", "东莞", "佛山", "无锡", "常州",
    "温州", "绍兴", "嘉兴", "泰山", "华山", "峨眉", "昆仑", "长城", "大地", "中天", "华润", "金山", "银河",
    "新华", "恒生", "鼎盛", "宏达", "永泰", "瑞丰", "隆盛", "通达", "正泰", "海信", "三峡", "中铁", "中建",
    "中航", "中船", "中粮", "中化", "国电", "华能", "大唐",
};

// Second half of stock names; a name's index in this table is k modulo kIndustryCount.
const char* const kIndustries[] = {
    "银行", "证券", "保险", "地产", "医药", "生物", "电子", "科技", "软件", "通信", "电力", "能源",
    "化工", "钢铁", "有色", "煤业", "汽车", "机械", "重工", "建设", "建材", "水泥", "交通", "物流",
    "港口", "航空", "旅游", "酒店", "食品", "乳业", "酒业", "纺织", "服饰", "家电", "传媒", "文化",
    "教育", "环保", "水务", "燃气", "农业", "牧业", "渔业", "林业", "矿业", "黄金", "新材", "光电",
    "微电", "智能", "数据", "网络", "信息", "精工", "电气", "电器", "照明", "包装", "印刷", "纸业",
    "家居", "商贸", "百货", "零售", "投资", "控股", "实业", "发展", "股份", "集团",
};

// Index names that each fund house gets one ETF and one LOF on.
const char* const kIndexes[] = {"沪深300", "中证500", "中证1000", "上证50", "创业板", "科创50",
                                "红利",    "消费",    "医疗",     "芯片",   "新能源", "军工",
                                "证券",    "银行",    "有色",     "传媒"};

// Counts derived from the tables, so adding names to a table needs no other change.
constexpr int kPrefixCount = int(sizeof kPrefixes / sizeof kPrefixes[0]);
constexpr int kIndustryCount = int(sizeof kIndustries / sizeof kIndustries[0]);
constexpr int kIndexCount = int(sizeof kIndexes / sizeof kIndexes[0]);

// The name tables are UTF-8 literals; QString::fromUtf8 keeps the Chinese text intact.
QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Securities in the order they are created: the known ones, then stocks, funds and bonds of
// both markets, until count is reached.
QVector<Security> makeSecurities(int count, QRandomGenerator& rnd)
{
    // Never more than count entries: every branch below checks out.size() before adding, and add
    // checks again.
    QVector<Security> out;
    out.reserve(count);
    QSet<QString> keys;
    QSet<QString> names;
    // Refuses a security once count is reached or when market plus code is already used; such a
    // refusal just drops that security. names records every accepted name, but only the stock loop
    // checks it.
    auto add = [&](const QString& market, const QString& code, const QString& name, const QString& type) {
        if (out.size() >= count || keys.contains(market + code))
            return;
        keys.insert(market + code);
        names.insert(name);
        Security s;
        s.market = market;
        s.code = code;
        s.name = name;
        s.type = type;
        if (type == QLatin1String("A")) {
            s.decimals = 2;
            // Cubing a uniform draw packs prices toward the low end of 2.00 to 282.00; a draw of
            // 0.5 gives 2 + 0.125 × 280 = 37.00.
            s.close = vstore::roundTo(2.0 + std::pow(rnd.generateDouble(), 3) * 280.0, 2);
            // Codes starting with 300 or 688 get a 20% daily limit, every other stock 10%.
            s.limit =
                code.startsWith(QLatin1String("300")) || code.startsWith(QLatin1String("688")) ? 0.2 : 0.1;
        } else if (type == QLatin1String("E")) {
            s.decimals = 3;
            // Funds close between 0.500 and 5.000, bonds (the else branch) between 95.000 and
            // 135.000.
            s.close = vstore::roundTo(0.5 + rnd.generateDouble() * 4.5, 3);
            s.limit = 0.1;
        } else {
            s.decimals = 3;
            s.close = vstore::roundTo(95.0 + rnd.generateDouble() * 40.0, 3);
            s.limit = 0.2;
        }
        s.tick = s.decimals == 2 ? 0.01 : 0.001;
        out.append(s);
    };
    for (const auto& k : kKnown)
        add(u(k[0]), u(k[1]), u(k[2]), u(k[3]));
    // Futures of the next two months, named as the exchanges list them ("沪铜2507").
    const QDate month = QDate::currentDate().addMonths(1);
    for (int m = 0; m < 2; ++m) {
        const QString yymm = month.addMonths(m).toString(QStringLiteral("yyMM"));
        for (const auto& fut : kFutures) {
            if (out.size() >= count)
                break;
            add(u(fut.market), u(fut.prefix) + yymm, u(fut.name) + yymm, QStringLiteral("6"));
            // Futures settings overwrite what add derived for a non-stock type (3 decimals, 0.001
            // tick, 20% limit).
            Security& s = out.last();
            s.tick = fut.tick;
            // Decimals follow the tick: 0.02 gives 2, 0.2 gives 1, 1.0 or 10.0 gives 0.
            s.decimals = fut.tick < 0.1 ? 2 : fut.tick < 1 ? 1 : 0;
            // The draw moves the level by up to ±2% before snapping to the tick; for cu at 76800
            // that is up to ±1536, in steps of 10.
            s.close = vstore::roundToTick(fut.price * (1 + (rnd.generateDouble() - 0.5) * 0.04), fut.tick);
            s.limit = 0.08;
            s.multiplier = fut.multiplier;
            s.marginRate = fut.margin;
        }
    }

    // Stocks: every prefix/industry pair once, spread over the boards of both markets.
    const struct
    {
        // Each board is a market and the inclusive range of six-digit codes handed out on it.
        const char* market;
        int from;
        int to;
    } boards[] = {{"0", 1, 3999}, {"1", 600000, 605999}, {"0", 300001, 301999}, {"1", 688001, 689999}};
    // Next free code of each board; it moves past codes used by known securities and past every
    // code it hands out.
    int cursor[4] = {boards[0].from, boards[1].from, boards[2].from, boards[3].from};
    const int pairs = kPrefixCount * kIndustryCount;
    for (int i = 0; i < pairs && out.size() < count; ++i) {
        // A stride coprime to the pair count mixes prefixes and industries.
        const int k = int((qint64(i) * 7919) % pairs);
        // k / kIndustryCount picks the prefix and k % kIndustryCount the industry, so each k below
        // pairs is one distinct name.
        const QString name = u(kPrefixes[k / kIndustryCount]) + u(kIndustries[k % kIndustryCount]);
        // A generated name can equal a known one: prefix 招商 with industry 银行 gives 招商银行, already
        // listed, so that pair is skipped.
        if (names.contains(name))
            continue;
        // Pairs go to the four boards in turn, so each market gets main-board and growth-board
        // codes.
        const int b = i % 4;
        // Known securities already hold some codes in these ranges (600036, 300750 and others);
        // the loop steps past them.
        while (
            cursor[b] <= boards[b].to &&
            keys.contains(u(boards[b].market) + QStringLiteral("%1").arg(cursor[b], 6, 10, QLatin1Char('0'))))
            ++cursor[b];
        // A board whose range is used up drops its pairs rather than spilling into another board.
        if (cursor[b] > boards[b].to)
            continue;
        add(u(boards[b].market), QStringLiteral("%1").arg(cursor[b]++, 6, 10, QLatin1Char('0')), name,
            QStringLiteral("A"));
    }
    // Funds: index ETFs and LOFs of each fund house.
    int etf[2] = {510000, 159000};
    // Counters are indexed by m: index 0 is market "1" (ETFs from 510000, LOFs from 501000), index
    // 1 is market "0" (from 159000 and 160000).
    int lof[2] = {501000, 160000};
    for (int p = 0; p < kPrefixCount && out.size() < count; ++p) {
        for (int x = 0; x < kIndexCount && out.size() < count; ++x) {
            // (p + x) % 2 alternates markets, so consecutive indexes of one house go to different
            // markets.
            const int m = (p + x) % 2;
            const QString market = m == 0 ? QStringLiteral("1") : QStringLiteral("0");
            const QString base = u(kPrefixes[p]) + u(kIndexes[x]);
            // A code already taken, such as the known 510300, is refused by add; its counter still
            // advances and that fund is dropped.
            add(market, QStringLiteral("%1").arg(etf[m]++, 6, 10, QLatin1Char('0')),
                base + QStringLiteral("ETF"), QStringLiteral("E"));
            add(market, QStringLiteral("%1").arg(lof[m]++, 6, 10, QLatin1Char('0')),
                base + QStringLiteral("LOF"), QStringLiteral("E"));
        }
    }
    // Bonds: convertibles of the stocks, then numbered corporate bonds, up to the count.
    int cb[2] = {110000, 123000};
    // Taken before the loop so bonds added inside it are not walked again; futures and funds in
    // that range are skipped by the type test.
    const int stocks = out.size();
    for (int i = 0; i < stocks && out.size() < count; ++i) {
        if (out.at(i).type != QLatin1String("A"))
            continue;
        const int m = out.at(i).market == QLatin1String("1") ? 0 : 1;
        // Market "1" convertibles number from 110000 and market "0" from 123000; the name is the
        // stock's first two characters plus 转债.
        add(out.at(i).market, QStringLiteral("%1").arg(cb[m]++, 6, 10, QLatin1Char('0')),
            out.at(i).name.left(2) + QStringLiteral("转债"), QStringLiteral("Z"));
    }
    // Corporate bonds, named as the exchanges do: year, issuer, serial ("22长江03").
    int code[2] = {120000, 130000};
    // serial is capped at 2000000 so the loop ends even when add keeps refusing codes. Market "1"
    // codes start at 120000 and market "0" at 130000.
    for (int serial = 0; out.size() < count && serial < 2000000; ++serial) {
        const int m = serial % 2;
        // The year runs 19 to 24 as serial / kPrefixCount cycles, the issuer cycles with serial,
        // and the two-digit series runs 01 to 99; serial 0 gives 19华夏01.
        const QString name = QStringLiteral("%1%2%3")
                                 .arg(19 + (serial / kPrefixCount) % 6)
                                 .arg(u(kPrefixes[serial % kPrefixCount]))
                                 .arg((serial / (kPrefixCount * 6)) % 99 + 1, 2, 10, QLatin1Char('0'));
        add(m == 0 ? QStringLiteral("1") : QStringLiteral("0"),
            QStringLiteral("%1").arg(code[m]++ % 1000000, 6, 10, QLatin1Char('0')), name,
            QStringLiteral("Z"));
    }
    return out;
}

// Runs an already prepared query and, on failure, copies the driver's error text into *error.
bool exec(QSqlQuery& q, QString* error)
{
    if (q.exec())
        return true;
    *error = q.lastError().text();
    return false;
}

// Prepares sql once and binds each row's values to placeholders by position. Stops at the first
// failing row with *error set; rows already inserted stay, and the transaction opened by create
// undoes them.
bool insertRows(QSqlDatabase db, const QString& sql, const QVector<QVariantList>& rows, QString* error)
{
    QSqlQuery q(db);
    if (!q.prepare(sql)) {
        *error = q.lastError().text();
        return false;
    }
    for (const QVariantList& row : rows) {
        for (int i = 0; i < row.size(); ++i)
            q.bindValue(i, row.at(i));
        if (!exec(q, error))
            return false;
    }
    return true;
}

// The fixed seed makes the list, and every price drawn below, the same on each run for a given
// count.
bool insertSecurities(QSqlDatabase db, int count, QString* error)
{
    QRandomGenerator rnd(20240105);
    const QVector<Security> list = makeSecurities(count, rnd);
    QSqlQuery s(db);
    QSqlQuery q(db);
    if (!s.prepare(
            QStringLiteral("INSERT INTO securities(stkid, market, stkcode, stkname, stktype, currency,"
                           " priceunit, tradeunit, closeprice, stopflag, timestamp, convertunit, marginrate,"
                           " createdts) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)"))) {
        *error = s.lastError().text();
        return false;
    }
    if (!vquote::prepareSave(q)) {
        *error = q.lastError().text();
        return false;
    }
    // stkid also fills timestamp and createdts, so security versions run 1..N; create sets the
    // version counter to match.
    int stkid = 1;
    for (const Security& sec : list) {
        const double tick = sec.tick;
        const bool futures = sec.type == QLatin1String("6");
        // Prices on the security's tick (for stocks, funds and bonds the same as rounding to decimals).
        const auto px = [tick](double v) { return vstore::roundToTick(v, tick); };
        // rnd.bounded(100) is the left operand and so is drawn for every security, keeping later
        // draws in step; about one stock in a hundred is suspended.
        const bool stopped = rnd.bounded(100) == 0 && sec.type == QLatin1String("A");
        const double close = sec.close;
        // Limits come from the previous close: close 10.00 with a 10% limit gives up 11.00 and
        // down 9.00.
        const double up = px(close * (1 + sec.limit));
        const double down = px(close * (1 - sec.limit));
        // Within the limits: a last price beyond them would stop the simulated walk at a limit.
        const double last =
            stopped ? close : qBound(down, px(close * (1 + (rnd.generateDouble() - 0.5) * 0.06)), up);
        // Open lies within ±1% of close; a suspended security gets 0 for open, high, low, volume
        // and average.
        const double open = stopped ? 0.0 : px(close * (1 + (rnd.generateDouble() - 0.5) * 0.02));
        // High is the higher of last and open plus 0 to 9 ticks, never above the up limit.
        const double high = stopped ? 0.0 : qMin(up, px(qMax(last, open) + tick * rnd.bounded(10)));
        // Low is the lower of last and open minus 0 to 9 ticks, kept at least one tick and at
        // least the down limit.
        const double low =
            stopped ? 0.0 : qMax(down, px(qMax(tick, qMin(last, open) - tick * rnd.bounded(10))));
        // 1 to 499999 lots: shares in lots of 100 for stocks, funds and bonds, single contracts
        // for futures.
        const qint64 qty = stopped ? 0 : qint64(rnd.bounded(1, 500000)) * (futures ? 1 : 100);
        const double avg = stopped ? 0.0 : px((high + low + last) / 3);
        // Trade unit: 1 for futures, 10 for bonds, 100 otherwise; book volumes below are whole
        // units.
        const int unit = futures ? 1 : sec.type == QLatin1String("Z") ? 10 : 100;

        s.bindValue(0, stkid);
        s.bindValue(1, sec.market);
        s.bindValue(2, sec.code);
        s.bindValue(3, sec.name);
        s.bindValue(4, sec.type);
        s.bindValue(5, QStringLiteral("RMB"));
        s.bindValue(6, tick);
        s.bindValue(7, unit);
        s.bindValue(8, close);
        s.bindValue(9, stopped ? QStringLiteral("T") : QStringLiteral("F"));
        s.bindValue(10, stkid);
        s.bindValue(11, sec.multiplier);
        s.bindValue(12, sec.marginRate);
        s.bindValue(13, stkid);
        if (!exec(s, error))
            return false;

        QuoteRow quote;
        quote.stkid = stkid;
        quote.market = sec.market;
        quote.code = sec.code;
        quote.stop = stopped ? QStringLiteral("T") : QStringLiteral("F");
        quote.preclose = close;
        quote.open = open;
        quote.last = last;
        quote.high = high;
        quote.low = low;
        quote.volume = qty;
        // Turnover is volume × average × multiplier, so a futures contract counts its multiplier
        // (300 for IF).
        quote.amount = vstore::roundTo(double(qty) * avg * sec.multiplier, 2);
        quote.avg = avg;
        // Only futures get a previous settlement, taken as the close.
        quote.presettle = futures ? close : 0.0;
        quote.uplimit = up;
        quote.downlimit = down;
        // Bids step down one tick at a time from last, floored at the down limit: last 10.00 with
        // tick 0.01 gives 9.99 to 9.95; asks give 10.01 to 10.05, capped at the up limit.
        for (int i = 0; i < 5; ++i)
            quote.bid[i] = stopped ? 0.0 : px(qMax(down, last - tick * (i + 1)));
        // Each book level holds 1 to 1999 trade units.
        for (int& volume : quote.bidvol)
            volume = stopped ? 0 : int(rnd.bounded(1, 2000)) * unit;
        for (int i = 0; i < 5; ++i)
            quote.ask[i] = stopped ? 0.0 : px(qMin(up, last + tick * i + tick));
        for (int& volume : quote.askvol)
            volume = stopped ? 0 : int(rnd.bounded(1, 2000)) * unit;
        quote.time = 150000000;
        if (!vquote::save(q, quote)) {
            *error = q.lastError().text();
            return false;
        }
        // Advanced only after both the security and its quote row are stored, so stkid stays in
        // step with the quotes.
        ++stkid;
    }
    return true;
}

// What insertTrading needs of a stored security: its id and market, close, best bid and ask, tick
// and margin rate.
struct Listed
{
    qint64 stkid = 0;
    QString market;
    double close = 0;
    double bid1 = 0;
    double ask1 = 0;
    double tick = 0.01;
    double marginRate = 0;
};

// Finds the security with this code, taking the lowest market when a code is used in more than
// one. The join means a security without a quotes row is not found. False on no row or on a failed
// query, and out is left untouched.
bool listed(QSqlDatabase db, const QString& code, Listed* out)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT s.stkid, s.market, s.closeprice, q.buyprice1, q.saleprice1, s.priceunit,"
                             " s.marginrate FROM securities s JOIN quotes q ON q.stkid = s.stkid"
                             " WHERE s.stkcode = ? ORDER BY s.market LIMIT 1"));
    q.addBindValue(code);
    if (!q.exec() || !q.next())
        return false;
    out->stkid = q.value(0).toLongLong();
    out->market = q.value(1).toString();
    out->close = q.value(2).toDouble();
    out->bid1 = q.value(3).toDouble();
    out->ask1 = q.value(4).toDouble();
    out->tick = q.value(5).toDouble();
    out->marginRate = q.value(6).toDouble();
    return true;
}

// Empty string when the account has no shareholder row on that market or the query fails.
QString secuidOf(QSqlDatabase db, int acctid, const QString& market)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT secuid FROM shareholders WHERE acctid = ? AND market = ?"));
    q.addBindValue(acctid);
    q.addBindValue(market);
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}

// For load runs: positions of the demo user's stock account (account 1) made up to `positions`,
// on trading stocks and funds it does not hold yet, each in both of its portfolios.
bool insertMorePositions(QSqlDatabase db, int positions, QRandomGenerator& rnd, QSqlQuery& insert,
                         QString* error)
{
    // insert must be prepared with stkholds placeholders in the order of insertTrading's h:
    // account, portfolio, stkid, secuid, hold and available quantity, buy cost, profit cost.
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM stkholds WHERE acctid = 1")) || !q.next()) {
        *error = q.lastError().text();
        return false;
    }
    // have counts every stkholds row of account 1, so with both portfolios each stock counts
    // twice.
    int have = q.value(0).toInt();
    if (have >= positions)
        return true;
    struct Candidate
    {
        qint64 stkid;
        QString market;
        double close;
        double tick;
    };
    QVector<Candidate> candidates;
    if (!q.exec(QStringLiteral(
            "SELECT s.stkid, s.market, s.closeprice, s.priceunit FROM securities s"
            " WHERE s.stktype IN ('A', 'E') AND s.market IN ('0', '1') AND s.stopflag = 'F'"
            " AND NOT EXISTS (SELECT 1 FROM stkholds h WHERE h.acctid = 1 AND h.stkid = s.stkid)"
            " ORDER BY s.stkid"))) {
        *error = q.lastError().text();
        return false;
    }
    // Each candidate yields two rows (portfolios 1 and 4), so about half the shortfall is read:
    // need 10, have 5 → sizes 0, 1 and 2 pass, 3 candidates, and the return on have >= positions
    // stops after 5 inserts.
    while (q.next() && candidates.size() * 2 < positions - have)
        candidates.append(
            {q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toDouble(), q.value(3).toDouble()});
    // Index 0 is market "0" and index 1 market "1", matching the secuid pick below.
    const QString secuid[2] = {secuidOf(db, 1, QStringLiteral("0")), secuidOf(db, 1, QStringLiteral("1"))};
    for (const Candidate& c : qAsConst(candidates)) {
        // Portfolios 1 and 4 are the two portfolios create gives account 1.
        for (int comb : {1, 4}) {
            if (have >= positions)
                return true;
            // 100 to 4900 shares in lots of 100; cost is 85% to 110% of close on the tick.
            const double qty = 100.0 * rnd.bounded(1, 50);
            const double cost = vstore::roundToTick(c.close * (0.85 + rnd.generateDouble() * 0.25), c.tick);
            const double buycost = vstore::roundTo(cost * qty, 2);
            insert.addBindValue(1);
            insert.addBindValue(comb);
            insert.addBindValue(c.stkid);
            insert.addBindValue(secuid[c.market == QLatin1String("1") ? 1 : 0]);
            insert.addBindValue(qty);
            insert.addBindValue(qty);
            insert.addBindValue(buycost);
            // Profit cost is the buy cost plus 0.03% and 5 in fees, as for the fixed holdings: buy
            // cost 10000.00 gives 10008.00.
            insert.addBindValue(vstore::roundTo(buycost * 1.0003 + 5, 2));
            if (!exec(insert, error))
                return false;
            ++have;
        }
    }
    return true;
}

// Funds, positions bought on earlier days, and today's orders (filled, partly filled, open and
// cancelled) placed through the trade engine, so that orders, matches, holdings and cash agree.
// Securities missing from a small demo store are skipped.
bool insertTrading(QSqlDatabase db, int morePositions, QString* error)
{
    // Its own fixed seed keeps holdings the same whatever the number of securities drawn before.
    QRandomGenerator rnd(20240611);
    // Stock cash for stock accounts 1 to 3; futures accounts 4 and 5 get margin balances in
    // ftassets instead.
    if (!insertRows(db,
                    QStringLiteral("INSERT INTO stkassets(acctid, cash, t1_avl, t2_avl, sumprofit, timestamp)"
                                   " VALUES(?,?,?,?,?,1)"),
                    {{1, 1200000.0, 1200000.0, 0.0, 35620.5},
                     {2, 300000.0, 300000.0, 250000.0, -1280.0},
                     {3, 800000.0, 800000.0, 0.0, 12890.0}},
                    error))
        return false;
    if (!insertRows(
            db,
            QStringLiteral("INSERT INTO ftassets(acctid, lastmargin, premargin, closeprofit, fee, timestamp)"
                           " VALUES(?,?,0,0,?,1)"),
            {{4, 2000000.0, 0.0}, {5, 1000000.0, 0.0}}, error))
        return false;

    // Stock holdings before today, per account and portfolio; the portfolios match those create
    // assigns to each account.
    const struct
    {
        int acct;
        int comb;
        const char* code;
        int qty;
    } holds[] = {{1, 1, "000001", 5000}, {1, 1, "600519", 200},  {1, 1, "600036", 3000},
                 {1, 1, "000858", 800},  {1, 1, "601318", 1000}, {1, 4, "510300", 10000},
                 {1, 4, "113050", 100},  {3, 3, "000333", 2000}, {3, 3, "601318", 1500},
                 {3, 3, "002594", 300},  {3, 3, "300750", 400},  {3, 3, "600900", 5000},
                 {3, 3, "159915", 20000}};
    QSqlQuery h(db);
    h.prepare(QStringLiteral(
        "INSERT INTO stkholds(acctid, combid, stkid, direction, secuid, schemeid, holdqty, avlqty,"
        " buycost, profitcost, upfsurplus, timestamp) VALUES(?,?,?,'B',?,0,?,?,?,?,0,1)"));
    // Codes absent from a small store (too few securities generated) are skipped, not reported.
    for (const auto& x : holds) {
        Listed sec;
        if (!listed(db, u(x.code), &sec))
            continue;
        // Cost price 85% to 110% of close, so some holdings show a gain and some a loss.
        const double cost = vstore::roundToTick(sec.close * (0.85 + rnd.generateDouble() * 0.25), sec.tick);
        const double buycost = vstore::roundTo(cost * x.qty, 2);
        h.addBindValue(x.acct);
        h.addBindValue(x.comb);
        h.addBindValue(sec.stkid);
        h.addBindValue(secuidOf(db, x.acct, sec.market));
        h.addBindValue(double(x.qty));
        h.addBindValue(double(x.qty));
        h.addBindValue(buycost);
        // Fees paid on the purchases count in the profit cost.
        h.addBindValue(vstore::roundTo(buycost * 1.0003 + 5, 2));
        if (!exec(h, error))
            return false;
    }
    // Reuses h, so the extra positions use the same column order as the fixed holdings.
    if (!insertMorePositions(db, morePositions, rnd, h, error))
        return false;

    // Next month, the first of the two months makeSecurities lists futures for, so each prefix
    // plus month is a stored contract.
    const QString month = QDate::currentDate().addMonths(1).toString(QStringLiteral("yyMM"));
    const struct
    {
        int acct;
        int comb;
        const char* prefix;
        const char* side;
        int qty;
    } positions[] = {{4, 5, "IF", "B", 2}, {4, 5, "IH", "S", 1},  {4, 5, "cu", "B", 3},
                     {5, 6, "au", "B", 2}, {5, 6, "rb", "S", 20}, {5, 6, "IC", "B", 1}};
    QSqlQuery f(db);
    f.prepare(
        QStringLiteral("INSERT INTO ftholds(acctid, combid, stkid, direction, hedgeflag, secuid, holdprice,"
                       " holdqty, avlqty, tdavlqty, closeprofit, marginrate, timestamp)"
                       " VALUES(?,?,?,?,'0',?,?,?,?,0,0,?,1)"));
    for (const auto& x : positions) {
        Listed sec;
        if (!listed(db, u(x.prefix) + month, &sec))
            continue;
        f.addBindValue(x.acct);
        f.addBindValue(x.comb);
        f.addBindValue(sec.stkid);
        f.addBindValue(u(x.side));
        f.addBindValue(secuidOf(db, x.acct, sec.market));
        // Holding price within ±2% of the contract's close, on its tick.
        f.addBindValue(vstore::roundToTick(sec.close * (0.98 + rnd.generateDouble() * 0.04), sec.tick));
        f.addBindValue(double(x.qty));
        f.addBindValue(double(x.qty));
        f.addBindValue(sec.marginRate);
        if (!exec(f, error))
            return false;
    }

    // rollDay runs before any order so today's orders are placed against the current trade date.
    TradeEngine engine(db);
    if (!engine.rollDay(vstore::tradeDate(), error))
        return false;
    const struct
    {
        int acct;
        const char* code;
        const char* side;
        int qty;
        int ticksBelow; // 0: at the other side of the book
        int filled;
        bool cancel;
    } orders[] = {{1, "000002", "B", 1000, 0, 1000, false}, {1, "600036", "S", 1000, 0, 500, false},
                  {1, "000651", "B", 500, 2, 0, false},     {1, "601857", "B", 2000, 0, 0, true},
                  {3, "600519", "B", 100, 0, 100, false},   {3, "601318", "S", 500, 0, 300, true},
                  {3, "000001", "B", 1000, 1, 0, false}};
    // Each order is placed, then filled by filled units at its own price, then cancelled when
    // cancel is set; a partial fill followed by a cancel leaves a cancelled order with matches.
    for (const auto& o : orders) {
        Listed sec;
        // A security with no best bid or ask (suspended ones have zero books) gets no order.
        if (!listed(db, u(o.code), &sec) || sec.bid1 <= 0 || sec.ask1 <= 0)
            continue;
        OrderRequest r;
        r.acctid = o.acct;
        r.stkid = sec.stkid;
        r.bsflag = u(o.side);
        r.qty = o.qty;
        const bool buy = r.bsflag == QLatin1String("B");
        // ticksBelow > 0 prices the order that many ticks under the best bid, so it stays open; 0
        // takes the other side: a buy at ask1, a sell at bid1.
        r.price = o.ticksBelow > 0 ? vstore::roundToTick(sec.bid1 - sec.tick * o.ticksBelow, sec.tick)
                                   : (buy ? sec.ask1 : sec.bid1);
        qint64 sno = 0;
        int group = 0;
        QString message;
        // A suspended or otherwise refused security just leaves its order out.
        if (engine.placeOrder(r, &sno, &group, &message) != 0)
            continue;
        // A failed fill or cancel aborts the whole demo, unlike a refused order.
        if (o.filled > 0 && !engine.fill(sno, o.filled, r.price, error))
            return false;
        if (o.cancel && engine.cancelOrder(sno, &message) != 0) {
            *error = message;
            return false;
        }
    }
    engine.takeEvents(); // nobody is connected yet
    return true;
}

} // namespace

namespace vdemo {

// 14 characters drawn from the system generator, so the password differs on every call.
QString generatePassword()
{
    // The alphabet leaves out I, O, l, 0 and 1; sizeof alphabet - 1 keeps the terminating NUL out
    // of the draw.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QString pwd;
    for (int i = 0; i < 14; ++i)
        pwd += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
    return pwd;
}

// Returns an empty array when VDEncode reports no output; create treats empty as a failure.
QByteArray encodePassword(const QString& password, const QString& key)
{
    // Both texts go through the local 8-bit encoding before being handed to VDEncode.
    const QByteArray pwd = password.toLocal8Bit();
    const QByteArray k = key.toLocal8Bit();
    // Zero-filled so the result ends at a NUL; QByteArray(out) reads up to the first NUL, within
    // the 33 bytes.
    char out[33] = {};
    if (VDEncode(6, pwd.constData(), pwd.size(), out, int(sizeof out), k.constData(), k.size()) <= 0)
        return QByteArray();
    return QByteArray(out);
}

// Everything is written in one transaction; the first failing step rolls it back and reports its
// name before the driver's text.
bool create(QSqlDatabase db, int securities, const QString& password, QString* error, int positions)
{
    // Stored as each user's last password change, so the 90-day validity counts from creation.
    const int today = vtradedate::toInt(QDate::currentDate());
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    // Prefixes the step name to the error already in *error, then rolls back; every failure path
    // after the transaction opens returns through it.
    auto fail = [&](const QString& what) {
        *error = QStringLiteral("demo data (%1): %2").arg(what, *error);
        db.rollback();
        return false;
    };

    if (!insertRows(db, QStringLiteral("INSERT INTO orgs(orgid, orgname) VALUES(?, ?)"),
                    {{QStringLiteral("3101"), u("华东资产管理上海营业部")},
                     {QStringLiteral("4403"), u("华东资产管理深圳营业部")}},
                    error))
        return fail(QStringLiteral("orgs"));
    if (!insertRows(db, QStringLiteral("INSERT INTO roles(roleid, rolename) VALUES(?, ?)"),
                    {{QStringLiteral("01"), u("交易员")}, {QStringLiteral("02"), u("投资经理")}}, error))
        return fail(QStringLiteral("roles"));

    const struct
    {
        int id;
        const char* name;
        const char* sex;
        const char* org;
        const char* role;
    } users[] = {{1001, "张伟", "0", "3101", "01"}, {1002, "李娜", "1", "4403", "02"}};
    QVector<QVariantList> userRows;
    // Each user's password is encoded with the user code (the id as text) as key, and only the
    // hash of that encoding is stored.
    for (const auto& user : users) {
        const QString code = QString::number(user.id);
        const QByteArray encoded = encodePassword(password, code);
        if (encoded.isEmpty()) {
            *error = QStringLiteral("password encoding failed");
            return fail(QStringLiteral("users"));
        }
        const vserverpwd::Hash h = vserverpwd::make(encoded);
        userRows.append({user.id, code, u(user.name), u(user.sex), u(user.org), u(user.role),
                         QString::fromLatin1(h.storedKey), QString::fromLatin1(h.serverKey),
                         QString::fromLatin1(h.salt), h.iterations, 90, today});
    }
    if (!insertRows(
            db,
            QStringLiteral("INSERT INTO users(userid, usercode, username, sex, orgid, roleid, pwdstoredkey,"
                           " pwdserverkey, pwdsalt, pwditer, pwdvaliddays, pwdlastmoddate)"
                           " VALUES(?,?,?,?,?,?,?,?,?,?,?,?)"),
            userRows, error))
        return fail(QStringLiteral("users"));

    // User 1001 gets menus 1001 to 1030 and user 1002 menus 1001 to 1012.
    QVector<QVariantList> menus;
    for (int m = 1; m <= 30; ++m)
        menus.append({1001, 1000 + m});
    for (int m = 1; m <= 12; ++m)
        menus.append({1002, 1000 + m});
    if (!insertRows(db, QStringLiteral("INSERT INTO menurights(userid, menuid) VALUES(?, ?)"), menus, error))
        return fail(QStringLiteral("menu rights"));

    if (!insertRows(db, QStringLiteral("INSERT INTO sysparams(paramid, paramvalue, remark) VALUES(?, ?, ?)"),
                    {{1, u("华东资产管理有限公司"), u("机构名称")},
                     {2, QStringLiteral("90"), u("密码有效天数")},
                     {3, QStringLiteral("5"), u("密码连续错误锁定次数")},
                     {4, QStringLiteral("30"), u("行情刷新间隔(秒)")},
                     {5, QStringLiteral("1"), u("启用交易风控检查")}},
                    error))
        return fail(QStringLiteral("system parameters"));

    if (!insertRows(db,
                    QStringLiteral("INSERT INTO funds(fundid, orgid, fundname, currency) VALUES(?,?,?,?)"),
                    {{10010001, QStringLiteral("3101"), u("张伟人民币资金账户"), QStringLiteral("RMB")},
                     {10010002, QStringLiteral("3101"), u("张伟港币资金账户"), QStringLiteral("HKD")},
                     {10010003, QStringLiteral("3101"), u("张伟期货资金账户"), QStringLiteral("RMB")},
                     {10020001, QStringLiteral("4403"), u("李娜人民币资金账户"), QStringLiteral("RMB")},
                     {10020002, QStringLiteral("4403"), u("李娜期货资金账户"), QStringLiteral("RMB")}},
                    error))
        return fail(QStringLiteral("funds"));
    // accttype '0' stock, '1' futures; fundaccttype '0' ordinary, '1' futures, '2' Stock Connect.
    if (!insertRows(
            db,
            QStringLiteral("INSERT INTO accounts(acctid, fundid, acctname, accttype, fundaccttype, timestamp)"
                           " VALUES(?,?,?,?,?,1)"),
            {{1, 10010001, u("张伟普通账户"), QStringLiteral("0"), QStringLiteral("0")},
             {2, 10010002, u("张伟港股通账户"), QStringLiteral("0"), QStringLiteral("2")},
             {3, 10020001, u("李娜普通账户"), QStringLiteral("0"), QStringLiteral("0")},
             {4, 10010003, u("张伟期货账户"), QStringLiteral("1"), QStringLiteral("1")},
             {5, 10020002, u("李娜期货账户"), QStringLiteral("1"), QStringLiteral("1")}},
            error))
        return fail(QStringLiteral("accounts"));
    if (!insertRows(
            db,
            QStringLiteral("INSERT INTO portfolios(portid, fundid, portname, acctid, combtype, defaultflag)"
                           " VALUES(?,?,?,?,?,?)"),
            {{1, 10010001, u("稳健成长组合"), 1, QStringLiteral("0"), 1},
             {2, 10010002, u("港股红利组合"), 2, QStringLiteral("0"), 1},
             {3, 10020001, u("价值精选组合"), 3, QStringLiteral("0"), 1},
             {4, 10010001, u("量化对冲组合"), 1, QStringLiteral("1"), 0},
             {5, 10010003, u("股指套保组合"), 4, QStringLiteral("2"), 1},
             {6, 10020002, u("商品趋势组合"), 5, QStringLiteral("2"), 1}},
            error))
        return fail(QStringLiteral("portfolios"));
    if (!insertRows(
            db,
            QStringLiteral(
                "INSERT INTO shareholders(acctid, market, secuid, seat, hedgeflag) VALUES(?,?,?,?,?)"),
            {{1, QStringLiteral("0"), QStringLiteral("0103456789"), QStringLiteral("012345"),
              QStringLiteral("")},
             {1, QStringLiteral("1"), QStringLiteral("A103456789"), QStringLiteral("43210"),
              QStringLiteral("")},
             {3, QStringLiteral("0"), QStringLiteral("0203456789"), QStringLiteral("012345"),
              QStringLiteral("")},
             {3, QStringLiteral("1"), QStringLiteral("A203456789"), QStringLiteral("43210"),
              QStringLiteral("")},
             {4, QStringLiteral("F"), QStringLiteral("F10345678"), QStringLiteral("0101"),
              QStringLiteral("0")},
             {4, QStringLiteral("S"), QStringLiteral("S10345678"), QStringLiteral("0101"),
              QStringLiteral("0")},
             {5, QStringLiteral("F"), QStringLiteral("F20345678"), QStringLiteral("0101"),
              QStringLiteral("0")},
             {5, QStringLiteral("S"), QStringLiteral("S20345678"), QStringLiteral("0101"),
              QStringLiteral("0")}},
            error))
        return fail(QStringLiteral("shareholders"));
    if (!insertRows(
            db, QStringLiteral("INSERT INTO userfunds(userid, fundid) VALUES(?, ?)"),
            {{1001, 10010001}, {1001, 10010002}, {1001, 10010003}, {1002, 10020001}, {1002, 10020002}},
            error))
        return fail(QStringLiteral("user rights"));
    if (!insertRows(
            db, QStringLiteral("INSERT INTO traders(traderid, tradername, orgid, status) VALUES(?,?,?,?)"),
            {{1001, u("张伟"), QStringLiteral("3101"), QStringLiteral("0")},
             {1002, u("李娜"), QStringLiteral("4403"), QStringLiteral("0")},
             {1003, u("王芳"), QStringLiteral("3101"), QStringLiteral("0")},
             {1004, u("刘洋"), QStringLiteral("3101"), QStringLiteral("0")},
             {1005, u("陈静"), QStringLiteral("4403"), QStringLiteral("0")},
             {1006, u("杨帆"), QStringLiteral("4403"), QStringLiteral("1")}},
            error))
        return fail(QStringLiteral("traders"));

    if (!insertRows(db, QStringLiteral("INSERT INTO rates(market, buyprice, sellprice) VALUES(?,?,?)"),
                    {{QStringLiteral("0"), 1.0, 1.0},
                     {QStringLiteral("1"), 1.0, 1.0},
                     {QStringLiteral("2"), 0.9120, 0.9180},
                     {QStringLiteral("3"), 7.1650, 7.2050},
                     {QStringLiteral("5"), 0.9130, 0.9170}},
                    error))
        return fail(QStringLiteral("rates"));

    // Trading sessions per market and segment, begin and end as hhmmss numbers; 93000 to 113000 is
    // 9:30:00 to 11:30:00.
    QVector<QVariantList> times;
    // Markets "0" and "1" share the same four segments.
    for (const char* market : {"0", "1"}) {
        times.append({u(market), QStringLiteral("0"), 91500, 92500});
        times.append({u(market), QStringLiteral("1"), 93000, 113000});
        times.append({u(market), QStringLiteral("2"), 130000, 145700});
        times.append({u(market), QStringLiteral("3"), 145700, 150000});
    }
    times.append({QStringLiteral("5"), QStringLiteral("0"), 90000, 92000});
    times.append({QStringLiteral("5"), QStringLiteral("1"), 93000, 120000});
    times.append({QStringLiteral("5"), QStringLiteral("2"), 130000, 160000});
    times.append({QStringLiteral("5"), QStringLiteral("3"), 160000, 161000});
    times.append({QStringLiteral("F"), QStringLiteral("1"), 93000, 113000});
    times.append({QStringLiteral("F"), QStringLiteral("2"), 130000, 150000});
    times.append({QStringLiteral("S"), QStringLiteral("1"), 90000, 101500});
    times.append({QStringLiteral("S"), QStringLiteral("2"), 103000, 113000});
    times.append({QStringLiteral("S"), QStringLiteral("3"), 133000, 150000});
    times.append({QStringLiteral("S"), QStringLiteral("4"), 210000, 230000});
    if (!insertRows(
            db, QStringLiteral("INSERT INTO tradetimes(market, timeseg, begintime, endtime) VALUES(?,?,?,?)"),
            times, error))
        return fail(QStringLiteral("trading times"));

    // A negative count becomes 0, so only the fixed tables and no securities are written.
    if (!insertSecurities(db, qMax(0, securities), error))
        return fail(QStringLiteral("securities"));
    // Security timestamps are 1..N; every later change takes the next version.
    if (!vstore::setCounter(db, QStringLiteral("version"), qMax(1, securities)))
        return fail(QStringLiteral("version"));
    // Runs after the securities because every holding and order finds its security by code in the
    // stored securities and quotes.
    if (!insertTrading(db, positions, error))
        return fail(QStringLiteral("holdings and orders"));

    // A failed commit still goes through fail, which rolls back and names the step.
    if (!db.commit()) {
        *error = db.lastError().text();
        return fail(QStringLiteral("commit"));
    }
    return true;
}

} // namespace vdemo
