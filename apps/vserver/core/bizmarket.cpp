// Market functions: quote query "602105", rates "600820", trading-time segments "846051".
#include "bizfunctions.h"
#include "servercore.h"
#include "servertable.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString kUnit = QStringLiteral("bizmarket");

void quoteQuery(BizCall& call)
{
    const QString market = call.text(QStringLiteral("market"));
    const QString code = call.text(QStringLiteral("stkcode"));
    const qlonglong stkid = call.request.param(QStringLiteral("stkid")).toLongLong();
    // Zero stands for "no id", so an absent or non-numeric stkid (toLongLong gives 0) counts as
    // missing, and so does a negative one: with an empty stkcode, stkid "abc" is refused with
    // BadParameter.
    if (code.isEmpty() && stkid <= 0) {
        call.fail(bizcode::BadParameter, QStringLiteral("请指定证券代码"));
        return;
    }
    // columns is built alongside the fields and in the same order, so the selected columns follow
    // the declared fields one for one; a field added here needs its column added to the list too.
    ServerTable t(&call.answer.table);
    QString columns =
        QStringLiteral("market, stkcode, stopflag, closeprice, openprice, lastprice, highprice, lowprice,"
                       " matchqty, matchamt, avgprice, presettprice, settprice, maxrisevalue,"
                       " maxdownvalue");
    t.field(QStringLiteral("market"), vwire::vtChar, 1)
        .field(QStringLiteral("stkcode"), vwire::vtString, 16)
        .field(QStringLiteral("stopflag"), vwire::vtChar, 1);
    for (const char* name : {"closeprice", "openprice", "lastprice", "highprice", "lowprice"})
        t.field(QLatin1String(name), vwire::vtFloat, 16);
    t.field(QStringLiteral("matchqty"), vwire::vtInt64, 16)
        .field(QStringLiteral("matchamt"), vwire::vtFloat, 16);
    for (const char* name : {"avgprice", "presettprice", "settprice", "maxrisevalue", "maxdownvalue"})
        t.field(QLatin1String(name), vwire::vtFloat, 16);
    // Adds twenty depth fields, five levels for each side. Names ending in "price" are floats and
    // the volumes are integers: side "salevolume" at level 3 gives "salevolume3" as vtInteger, and
    // ", salevolume3" is appended to columns.
    for (const char* side : {"buyprice", "buyvolume", "saleprice", "salevolume"}) {
        const bool price = QByteArray(side).endsWith("price");
        for (int level = 1; level <= 5; ++level) {
            const QString name = QStringLiteral("%1%2").arg(QLatin1String(side)).arg(level);
            t.field(name, price ? vwire::vtFloat : vwire::vtInteger, 16);
            columns += QStringLiteral(", ") + name;
        }
    }
    QSqlQuery q(call.core.database());
    // A code takes precedence, and stkid is then ignored. market is bound twice so that an empty
    // market disables the market filter.
    if (!code.isEmpty()) {
        // Without a market the code may be ambiguous; the first market in code order answers.
        q.prepare(QStringLiteral("SELECT %1 FROM quotes WHERE stkcode = ? AND (? = '' OR market = ?)"
                                 " ORDER BY market LIMIT 1")
                      .arg(columns));
        q.addBindValue(code);
        q.addBindValue(market);
        q.addBindValue(market);
    } else {
        q.prepare(QStringLiteral("SELECT %1 FROM quotes WHERE stkid = ?").arg(columns));
        q.addBindValue(stkid);
    }
    // storeFailed sets the StoreFailure code and logs the cause under kUnit; the table already has
    // its fields but no rows.
    if (!q.exec())
        return call.storeFailed(kUnit, __LINE__, q.lastError().text());
    t.rows(q);
    // No match is not a failure: the answer code is left as it is, and only a message tells the
    // client that no quote was found.
    if (call.answer.table.rows.isEmpty())
        call.answer.msg = QStringLiteral("没有查询到证券行情");
}

// Takes no parameters and answers every rates row, ordered by market.
void rates(BizCall& call)
{
    ServerTable t(&call.answer.table);
    t.field(QStringLiteral("market"), vwire::vtString, 8)
        .field(QStringLiteral("buyprice"), vwire::vtFloat, 8)
        .field(QStringLiteral("sellprice"), vwire::vtFloat, 8);
    QSqlQuery q(call.core.database());
    if (!q.exec(QStringLiteral("SELECT market, buyprice, sellprice FROM rates ORDER BY market")))
        return call.storeFailed(kUnit, __LINE__, q.lastError().text());
    t.rows(q);
}

// An empty market or timeseg leaves that column unfiltered, which is why each value is bound
// twice. For example, market "1" with an empty timeseg answers all segments of market 1, ordered
// by timeseg.
void tradeTimes(BizCall& call)
{
    const QString market = call.text(QStringLiteral("market"));
    const QString segment = call.text(QStringLiteral("timeseg"));
    ServerTable t(&call.answer.table);
    t.field(QStringLiteral("market"), vwire::vtString, 8)
        .field(QStringLiteral("timeseg"), vwire::vtString, 8)
        .field(QStringLiteral("begintime"), vwire::vtInteger, 8)
        .field(QStringLiteral("endtime"), vwire::vtInteger, 8);
    QSqlQuery q(call.core.database());
    q.prepare(
        QStringLiteral("SELECT market, timeseg, begintime, endtime FROM tradetimes"
                       " WHERE (? = '' OR market = ?) AND (? = '' OR timeseg = ?) ORDER BY market, timeseg"));
    q.addBindValue(market);
    q.addBindValue(market);
    q.addBindValue(segment);
    q.addBindValue(segment);
    if (!q.exec())
        return call.storeFailed(kUnit, __LINE__, q.lastError().text());
    t.rows(q);
}

} // namespace

// quoteQuery relies on registerFunction's default arguments, while the other two pass them
// explicitly.
void registerMarketFunctions(ServerCore* core)
{
    // A code without its market is looked for in every market: a worker's job.
    core->registerFunction(QStringLiteral("602105"), quoteQuery);
    // Short lists of small tables: answered on the I/O thread.
    core->registerFunction(QStringLiteral("600820"), rates, true, ServerWorkers::Inline);
    core->registerFunction(QStringLiteral("846051"), tradeTimes, true, ServerWorkers::Inline);
}
