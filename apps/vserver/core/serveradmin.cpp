/*
 * Applies administrator changes to the store: securities and accounts are created, updated or
 * marked deleted. It also parses a console command line into those calls, an unlock, or simulator
 * ticks. Each change runs under the core's write mutex, inside a Transaction that rolls back
 * unless committed, and stamps its rows with a new "version" counter value. Only after the commit
 * does it push cache change messages ("800501", "800513") and cash events so clients refresh.
 * Field values are checked before anything is written, and column names in the SQL come only from
 * fixed lists.
 */
#include "serveradmin.h"

#include "log/voutput.h"
#include "marketsim.h"
#include "pushpayload.h"
#include "quoterow.h"
#include "servercore.h"
#include "storeutil.h"
#include "tradeengine.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>

namespace {

const QString kUnit = QStringLiteral("serveradmin");

// Sets error when one is given and returns false, so every failure path reads return fail(error,
// text).
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Rejects empty text, text over maxLength, control characters and the Unicode line and paragraph
// separators, so a name stays one line.
bool sane(const QString& text, int maxLength)
{
    if (text.isEmpty() || text.size() > maxLength)
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029))
            return false;
    }
    return true;
}

// Example: "12.5" in the range 0.001 to 1e7 passes. "nan", "inf", "abc" or an out-of-range value
// fails and leaves *out unchanged.
bool number(const QVariantMap& fields, const QString& key, double* out, double min, double max)
{
    bool ok = false;
    const double v = fields.value(key).toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// A transaction that rolls back unless committed.
class Transaction
{
public:
    // The transaction begins on construction, and isOpen is false when it could not begin. commit
    // clears m_open before committing, so after a failed commit the destructor does not roll back.
    explicit Transaction(QSqlDatabase db) : m_db(db), m_open(db.transaction()) {}
    ~Transaction()
    {
        if (m_open)
            m_db.rollback();
    }
    bool isOpen() const { return m_open; }
    bool commit()
    {
        m_open = false;
        return m_db.commit();
    }

private:
    QSqlDatabase m_db;
    bool m_open;
};

// Writes the changed columns of one row with a new version; a deleted row comes back. The column
// names come from the callers' checked lists, every value is bound.
bool updateRow(QSqlDatabase db, const QString& table, const QString& keyColumn, const QVariant& key,
               qint64 ts, const QVariantMap& set, QString* error)
{
    // Every update sets deleted = 0 and the new version, so updating a deleted row revives it;
    // with an empty set only these two columns change. Example: set {stkname, stopflag} gives
    // UPDATE securities SET deleted = 0, timestamp = ?, stkname = ?, stopflag = ? WHERE stkid = ?,
    // with the values bound in the same key order.
    QString sql = QStringLiteral("UPDATE %1 SET deleted = 0, timestamp = ?").arg(table);
    for (auto it = set.cbegin(); it != set.cend(); ++it)
        sql += QStringLiteral(", %1 = ?").arg(it.key());
    sql += QStringLiteral(" WHERE %1 = ?").arg(keyColumn);
    QSqlQuery u(db);
    u.prepare(sql);
    u.addBindValue(ts);
    for (const QVariant& v : set)
        u.addBindValue(v);
    u.addBindValue(key);
    // The number of changed rows is not checked here; both callers reach this only after a SELECT
    // found the row.
    return u.exec() || fail(error, u.lastError().text());
}

// Marks the one live row that where (with the keys bound) selects deleted, with a new version, in
// a transaction of its own; missing is the fault when there is no such row.
bool markDeleted(QSqlDatabase db, const QString& table, const QString& where, const QVariantList& keys,
                 const QString& missing, QString* error)
{
    Transaction t(db);
    if (!t.isOpen())
        return fail(error, db.lastError().text());
    QSqlQuery q(db);
    // The deleted = 0 condition makes a second delete of the same row affect no row, so it fails
    // with missing.
    q.prepare(QStringLiteral("UPDATE %1 SET deleted = 1, timestamp = ? WHERE %2 AND deleted = 0")
                  .arg(table, where));
    q.addBindValue(vstore::nextCounter(db, QStringLiteral("version")));
    for (const QVariant& key : keys)
        q.addBindValue(key);
    if (!q.exec())
        return fail(error, q.lastError().text());
    // No match and more than one match both fail, and the destructor rolls the transaction back.
    if (q.numRowsAffected() != 1)
        return fail(error, missing);
    if (!t.commit())
        return fail(error, db.lastError().text());
    return true;
}

// The console reply: "ok", or "error: " followed by the text.
QString reply(bool ok, const QString& error)
{
    return ok ? QStringLiteral("ok") : QStringLiteral("error: ") + error;
}

} // namespace

ServerAdmin::ServerAdmin(ServerCore* core) : m_core(core) {}

bool ServerAdmin::upsertSecurity(const QVariantMap& fields, QString* error)
{
    // The mutex is held for the whole call, including the log line and the pushes after the
    // commit.
    QMutexLocker lock(m_core->writeMutex());
    // Market is one digit or capital letter, and code is 1 to 32 ASCII letters or digits. Together
    // they are the lookup key, and set never changes them.
    static const QRegularExpression kCode(QStringLiteral("^[0-9A-Za-z]{1,32}$"));
    static const QRegularExpression kMarket(QStringLiteral("^[0-9A-Z]$"));
    const QString market = fields.value(QStringLiteral("market")).toString();
    const QString code = fields.value(QStringLiteral("stkcode")).toString();
    if (!kMarket.match(market).hasMatch())
        return fail(error, QStringLiteral("market must be one digit or capital letter"));
    if (!kCode.match(code).hasMatch())
        return fail(error, QStringLiteral("stkcode must be 1 to 32 letters or digits"));

    // Only the fields given change; each is checked before anything is written.
    QVariantMap set;
    if (fields.contains(QStringLiteral("stkname"))) {
        const QString name = fields.value(QStringLiteral("stkname")).toString().trimmed();
        if (!sane(name, 32))
            return fail(error, QStringLiteral("stkname must be 1 to 32 printable characters"));
        set.insert(QStringLiteral("stkname"), name);
    }
    if (fields.contains(QStringLiteral("stktype"))) {
        const QString type = fields.value(QStringLiteral("stktype")).toString();
        if (!QStringList{QStringLiteral("A"), QStringLiteral("E"), QStringLiteral("Z"), QStringLiteral("6")}
                 .contains(type))
            return fail(error, QStringLiteral("stktype must be A, E, Z or 6"));
        set.insert(QStringLiteral("stktype"), type);
    }
    if (fields.contains(QStringLiteral("stopflag"))) {
        const QString stop = fields.value(QStringLiteral("stopflag")).toString();
        if (stop != QLatin1String("T") && stop != QLatin1String("F"))
            return fail(error, QStringLiteral("stopflag must be T or F"));
        set.insert(QStringLiteral("stopflag"), stop);
    }
    // Range and whole-number rules of the numeric fields. For example, tradeunit 100 passes, while
    // 100.5 or 0 fails as out of range.
    const struct
    {
        const char* name;
        double min;
        double max;
        bool whole;
    } numbers[] = {{"closeprice", 0.001, 1e7, false},
                   {"priceunit", 0.0001, 1000, false},
                   {"tradeunit", 1, 1e6, true},
                   {"convertunit", 1, 1e6, true},
                   {"marginrate", 0, 1, false}};
    for (const auto& n : numbers) {
        const QString key = QLatin1String(n.name);
        if (!fields.contains(key))
            continue;
        double v = 0;
        if (!number(fields, key, &v, n.min, n.max) || (n.whole && v != std::floor(v)))
            return fail(error, QStringLiteral("%1 is out of range").arg(key));
        // Whole-number fields are stored as integers, the others as doubles.
        set.insert(key, n.whole ? QVariant(qint64(v)) : QVariant(v));
    }

    QSqlDatabase db = m_core->database();
    Transaction t(db);
    if (!t.isOpen())
        return fail(error, db.lastError().text());
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT stkid, stktype, closeprice, priceunit, tradeunit FROM securities"
                             " WHERE market = ? AND stkcode = ?"));
    q.addBindValue(market);
    q.addBindValue(code);
    if (!q.exec())
        return fail(error, q.lastError().text());
    // One version per call stamps the updated or inserted row, and also createdts of a new one.
    const qint64 ts = vstore::nextCounter(db, QStringLiteral("version"));
    qint64 stkid = 0;
    QuoteRow quote;
    if (q.next()) {
        stkid = q.value(0).toLongLong();
        // Type, close, tick and lot come from the new values where given, else from the stored
        // row, so the quote is rebuilt with what the row holds after the update.
        const QString type = set.value(QStringLiteral("stktype"), q.value(1)).toString();
        const double close = set.value(QStringLiteral("closeprice"), q.value(2)).toDouble();
        const double tick = set.value(QStringLiteral("priceunit"), q.value(3)).toDouble();
        const int lot = set.value(QStringLiteral("tradeunit"), q.value(4)).toInt();
        if (!updateRow(db, QStringLiteral("securities"), QStringLiteral("stkid"), stkid, ts, set, error))
            return false;
        // A security without a quote row leaves quote.stkid at 0, and no quote is saved for it
        // below.
        const QVector<QuoteRow> rows = vquote::load(db, {stkid});
        if (!rows.isEmpty()) {
            quote = rows.first();
            if (set.contains(QStringLiteral("closeprice"))) {
                quote.preclose = close;
                // A new close pulls last into 10% either side of it and then recomputes the
                // limits. For example, with close 10 and last 12, last becomes 11.00.
                quote.last = vstore::roundToTick(qBound(close * 0.9, quote.last, close * 1.1), tick);
                vquote::limits(code, type, close, tick, &quote.uplimit, &quote.downlimit);
            }
            // A stopflag given here also decides in fillBook whether the book is emptied.
            quote.stop = set.value(QStringLiteral("stopflag"), quote.stop).toString();
            // The generator is seeded with the stkid, so equal prices give the same book volumes
            // each time the book is rebuilt.
            QRandomGenerator rnd{quint32(stkid)};
            vquote::fillBook(&quote, tick, lot, rnd);
        }
    } else {
        // For a new security the defaults follow the type, and close defaults to 10. Type A gets
        // tick 0.01 and lot 100. Type 6 gets tick 0.01, lot 1 and margin 0.1. Type Z gets tick
        // 0.001 and lot 10. Type E gets tick 0.001 and lot 100.
        if (!set.contains(QStringLiteral("stkname")))
            return fail(error, QStringLiteral("a new security needs stkname"));
        const QString type = set.value(QStringLiteral("stktype"), QStringLiteral("A")).toString();
        const bool futures = type == QLatin1String("6");
        const double close = set.value(QStringLiteral("closeprice"), 10.0).toDouble();
        const double tick =
            set.value(QStringLiteral("priceunit"), type == QLatin1String("A") || futures ? 0.01 : 0.001)
                .toDouble();
        const int lot = set.value(QStringLiteral("tradeunit"), futures                      ? 1
                                                               : type == QLatin1String("Z") ? 10
                                                                                            : 100)
                            .toInt();
        QSqlQuery m(db);
        // The new stkid is one more than the highest in the table, and deleted rows stay in the
        // table and count.
        if (!m.exec(QStringLiteral("SELECT coalesce(max(stkid), 0) + 1 FROM securities")) || !m.next())
            return fail(error, m.lastError().text());
        stkid = m.value(0).toLongLong();
        QSqlQuery ins(db);
        ins.prepare(QStringLiteral(
            "INSERT INTO securities(stkid, market, stkcode, stkname, stktype, currency, priceunit, tradeunit,"
            " closeprice, stopflag, timestamp, convertunit, marginrate, createdts) "
            "VALUES(?,?,?,?,?,'RMB',?,?,?,?,?,?,?,?)"));
        ins.addBindValue(stkid);
        ins.addBindValue(market);
        ins.addBindValue(code);
        ins.addBindValue(set.value(QStringLiteral("stkname")));
        ins.addBindValue(type);
        ins.addBindValue(tick);
        ins.addBindValue(lot);
        ins.addBindValue(close);
        ins.addBindValue(set.value(QStringLiteral("stopflag"), QStringLiteral("F")));
        ins.addBindValue(ts);
        ins.addBindValue(set.value(QStringLiteral("convertunit"), 1));
        ins.addBindValue(set.value(QStringLiteral("marginrate"), futures ? 0.1 : 0.0));
        ins.addBindValue(ts);
        if (!ins.exec())
            return fail(error, ins.lastError().text());
        quote.stkid = stkid;
        quote.market = market;
        quote.code = code;
        quote.stop = set.value(QStringLiteral("stopflag"), QStringLiteral("F")).toString();
        quote.preclose = close;
        quote.last = close;
        // Only type 6 gets a previous settlement price, equal to the close; the others keep 0.
        quote.presettle = futures ? close : 0;
        quote.time = vstore::timeNow();
        vquote::limits(code, type, close, tick, &quote.uplimit, &quote.downlimit);
        QRandomGenerator rnd{quint32(stkid)};
        vquote::fillBook(&quote, tick, lot, rnd);
    }
    // quote.stkid is 0 only for an existing security without a quote row, which then stays without
    // one.
    if (quote.stkid && !vquote::save(db, quote))
        return fail(error, QStringLiteral("cannot store the quote"));
    // The message is pushed after the commit, so a client refreshing on "800501" reads the new
    // row.
    if (!t.commit())
        return fail(error, db.lastError().text());
    vlog::output(1, kUnit, __LINE__,
                 QStringLiteral("security %1 %2 (%3) set, version %4").arg(market, code).arg(stkid).arg(ts));
    securitiesChanged();
    return true;
}

bool ServerAdmin::deleteSecurity(const QString& market, const QString& code, QString* error)
{
    QMutexLocker lock(m_core->writeMutex());
    // The not-found text quotes at most 8 characters of the market and 32 of the code.
    if (!markDeleted(m_core->database(), QStringLiteral("securities"),
                     QStringLiteral("market = ? AND stkcode = ?"), {market, code},
                     QStringLiteral("no security %1 %2").arg(market.left(8), code.left(32)), error))
        return false;
    vlog::output(1, kUnit, __LINE__, QStringLiteral("security %1 %2 deleted").arg(market, code));
    securitiesChanged();
    return true;
}

void ServerAdmin::securitiesChanged()
{
    // The simulator reads its sample of movable securities again at its next tick. "800501" is
    // pushed with user 0, unlike the per-user account pushes.
    if (MarketSimulator* sim = m_core->simulator())
        sim->securitiesChanged();
    m_core->push(vwire::channelMessages(), vpush::message(QStringLiteral("800501")), 0);
}

bool ServerAdmin::upsertAccount(const QVariantMap& fields, QString* error)
{
    QMutexLocker lock(m_core->writeMutex());
    bool ok = false;
    const int acctid = fields.value(QStringLiteral("acctid")).toInt(&ok);
    // acctid runs from 1 to 999999999, which fits the nine-digit padding of the shareholder codes
    // below.
    if (!ok || acctid <= 0 || acctid > 999999999)
        return fail(error, QStringLiteral("acctid must be a positive number of at most 9 digits"));
    QVariantMap set;
    if (fields.contains(QStringLiteral("acctname"))) {
        const QString name = fields.value(QStringLiteral("acctname")).toString().trimmed();
        if (!sane(name, 32))
            return fail(error, QStringLiteral("acctname must be 1 to 32 printable characters"));
        set.insert(QStringLiteral("acctname"), name);
    }
    for (const char* key : {"accttype", "status", "fundaccttype"}) {
        const QString k = QLatin1String(key);
        if (!fields.contains(k))
            continue;
        const QString v = fields.value(k).toString();
        // Each of these fields is one ASCII letter or digit; accttype is then narrowed to 0 or 1.
        if (v.size() != 1 || !v.at(0).isLetterOrNumber() || v.at(0).unicode() > 127)
            return fail(error, QStringLiteral("%1 must be one letter or digit").arg(k));
        set.insert(k, v);
    }
    if (set.contains(QStringLiteral("accttype")) &&
        set.value(QStringLiteral("accttype")) != QLatin1String("0") &&
        set.value(QStringLiteral("accttype")) != QLatin1String("1"))
        return fail(error, QStringLiteral("accttype must be 0 (stock) or 1 (futures)"));
    double cash = 0;
    const bool setCash = fields.contains(QStringLiteral("cash"));
    if (setCash && !number(fields, QStringLiteral("cash"), &cash, 0, 1e12))
        return fail(error, QStringLiteral("cash is out of range"));

    QSqlDatabase db = m_core->database();
    // The fund is checked before the transaction begins, and the id found is what gets stored. A
    // fundid that is not a number becomes 0, which passes only if fund 0 exists.
    if (fields.contains(QStringLiteral("fundid"))) {
        QSqlQuery f(db);
        f.prepare(QStringLiteral("SELECT fundid FROM funds WHERE fundid = ?"));
        f.addBindValue(fields.value(QStringLiteral("fundid")).toInt());
        if (!f.exec() || !f.next())
            return fail(error,
                        QStringLiteral("no fund %1").arg(fields.value(QStringLiteral("fundid")).toInt()));
        set.insert(QStringLiteral("fundid"), f.value(0).toInt());
    }

    Transaction t(db);
    if (!t.isOpen())
        return fail(error, db.lastError().text());
    // Users are read before the change and again after the commit, then merged, so users of either
    // state get the message.
    QList<int> users = vstore::usersOfAccount(db, acctid);
    const qint64 ts = vstore::nextCounter(db, QStringLiteral("version"));
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT accttype, acctname FROM accounts WHERE acctid = ?"));
    q.addBindValue(acctid);
    if (!q.exec())
        return fail(error, q.lastError().text());
    bool created = false;
    QString type;
    QVector<TradeEvent> events;
    if (q.next()) {
        type = set.value(QStringLiteral("accttype"), q.value(0)).toString();
        if (!updateRow(db, QStringLiteral("accounts"), QStringLiteral("acctid"), acctid, ts, set, error))
            return false;
    } else {
        // A new account needs fundid and acctname. accttype defaults to 0 (stock), and
        // fundaccttype and status default to 0.
        if (!set.contains(QStringLiteral("fundid")) || !set.contains(QStringLiteral("acctname")))
            return fail(error, QStringLiteral("a new account needs fundid and acctname"));
        type = set.value(QStringLiteral("accttype"), QStringLiteral("0")).toString();
        QSqlQuery ins(db);
        ins.prepare(
            QStringLiteral("INSERT INTO accounts(acctid, fundid, acctname, accttype, fundaccttype, status,"
                           " timestamp) VALUES(?,?,?,?,?,?,?)"));
        ins.addBindValue(acctid);
        ins.addBindValue(set.value(QStringLiteral("fundid")));
        ins.addBindValue(set.value(QStringLiteral("acctname")));
        ins.addBindValue(type);
        ins.addBindValue(set.value(QStringLiteral("fundaccttype"), QStringLiteral("0")));
        ins.addBindValue(set.value(QStringLiteral("status"), QStringLiteral("0")));
        ins.addBindValue(ts);
        if (!ins.exec())
            return fail(error, ins.lastError().text());
        // A new account can trade at once: a default portfolio, shareholder codes and funds.
        QSqlQuery p(db);
        // The portfolio id is one more than the highest. Its name is the account name, cut to 28
        // characters, plus a fixed suffix, with defaultflag 1.
        p.prepare(
            QStringLiteral("INSERT INTO portfolios(portid, fundid, portname, acctid, combtype, defaultflag)"
                           " SELECT coalesce(max(portid), 0) + 1, ?, ?, ?, '0', 1 FROM portfolios"));
        p.addBindValue(set.value(QStringLiteral("fundid")));
        p.addBindValue(
            QString(set.value(QStringLiteral("acctname")).toString().left(28) + QStringLiteral("默认组合")));
        p.addBindValue(acctid);
        if (!p.exec())
            return fail(error, p.lastError().text());
        const bool futures = type == QLatin1String("1");
        // Futures accounts get markets F and S, stock accounts 0 and 1. Each code is the market (A
        // for market 1) plus the acctid padded to nine digits, so acctid 42 on market 1 gives
        // A000000042.
        const QStringList markets = futures ? QStringList{QStringLiteral("F"), QStringLiteral("S")}
                                            : QStringList{QStringLiteral("0"), QStringLiteral("1")};
        for (const QString& market : markets) {
            QSqlQuery s(db);
            // INSERT OR IGNORE leaves any conflicting shareholder row as it is.
            s.prepare(
                QStringLiteral("INSERT OR IGNORE INTO shareholders(acctid, market, secuid, seat, hedgeflag)"
                               " VALUES(?,?,?,?,?)"));
            s.addBindValue(acctid);
            s.addBindValue(market);
            const QString prefix = market == QLatin1String("1") ? QStringLiteral("A") : market;
            s.addBindValue(QString(prefix + QStringLiteral("%1").arg(acctid, 9, 10, QLatin1Char('0'))));
            s.addBindValue(futures                        ? QStringLiteral("0101")
                           : market == QLatin1String("1") ? QStringLiteral("43210")
                                                          : QStringLiteral("012345"));
            s.addBindValue(futures ? QStringLiteral("0") : QStringLiteral(""));
            if (!s.exec())
                return fail(error, s.lastError().text());
        }
        created = true;
        QSqlQuery a(db);
        // A new account's cash goes straight into its asset row: lastmargin for futures, cash and
        // t1_avl for stock. created then skips the cash step below, so no cash event is pushed for
        // it.
        a.prepare(futures ? QStringLiteral(
                                "INSERT OR IGNORE INTO ftassets(acctid, lastmargin, timestamp) VALUES(?,?,?)")
                          : QStringLiteral("INSERT OR IGNORE INTO stkassets(acctid, cash, t1_avl, timestamp)"
                                           " VALUES(?,?,?,?)"));
        a.addBindValue(acctid);
        a.addBindValue(cash);
        if (!futures)
            a.addBindValue(cash);
        a.addBindValue(ts);
        if (!a.exec())
            return fail(error, a.lastError().text());
    }
    // For an existing futures account, lastmargin is set outright. For a stock account the
    // difference is applied: with 1000 stored and cash=1500 given, 500 is added to cash and t1_avl
    // and pushed as a cash movement.
    if (setCash && !created) {
        QSqlQuery c(db);
        if (type == QLatin1String("1")) {
            c.prepare(QStringLiteral("UPDATE ftassets SET lastmargin = ?, timestamp = ? WHERE acctid = ?"));
            c.addBindValue(cash);
            c.addBindValue(ts);
            c.addBindValue(acctid);
            if (!c.exec())
                return fail(error, c.lastError().text());
        } else {
            c.prepare(QStringLiteral("SELECT cash FROM stkassets WHERE acctid = ?"));
            c.addBindValue(acctid);
            if (!c.exec())
                return fail(error, c.lastError().text());
            // Without an asset row the whole amount is the change, and the INSERT OR IGNORE below
            // creates the row before it is updated.
            const double change = c.next() ? cash - c.value(0).toDouble() : cash;
            QSqlQuery u(db);
            u.prepare(QStringLiteral("INSERT OR IGNORE INTO stkassets(acctid, timestamp) VALUES(?, ?)"));
            u.addBindValue(acctid);
            u.addBindValue(ts);
            if (!u.exec())
                return fail(error, u.lastError().text());
            u.prepare(
                QStringLiteral("UPDATE stkassets SET cash = cash + ?, t1_avl = t1_avl + ?, timestamp = ?"
                               " WHERE acctid = ?"));
            // The same difference goes to cash and t1_avl. A difference under a millionth is not
            // pushed as an event.
            u.addBindValue(change);
            u.addBindValue(change);
            u.addBindValue(ts);
            u.addBindValue(acctid);
            if (!u.exec())
                return fail(error, u.lastError().text());
            // A deposit or withdrawal: the cash movement the asset cache adds to t1_avl.
            if (std::fabs(change) >= 0.000001)
                events.append(TradeEngine::cashEvent(acctid, change, 4));
        }
    }
    if (!t.commit())
        return fail(error, db.lastError().text());
    for (int user : vstore::usersOfAccount(db, acctid)) {
        if (!users.contains(user))
            users.append(user);
    }
    vlog::output(1, kUnit, __LINE__, QStringLiteral("account %1 set, version %2").arg(acctid).arg(ts));
    // A new account's message carries two request numbers separated by the character 0x05.
    pushAccountMessage(users, created ? QStringLiteral("800513") + QChar(0x0005) + QStringLiteral("806101")
                                      : QStringLiteral("800513"));
    // Cash events are published only after the commit and the account message.
    m_core->publish(events);
    return true;
}

bool ServerAdmin::deleteAccount(int acctid, QString* error)
{
    QMutexLocker lock(m_core->writeMutex());
    QSqlDatabase db = m_core->database();
    if (!markDeleted(db, QStringLiteral("accounts"), QStringLiteral("acctid = ?"), {acctid},
                     QStringLiteral("no account %1").arg(acctid), error))
        return false;
    vlog::output(1, kUnit, __LINE__, QStringLiteral("account %1 deleted").arg(acctid));
    pushAccountMessage(vstore::usersOfAccount(db, acctid), QStringLiteral("800513"));
    return true;
}

void ServerAdmin::pushAccountMessage(const QList<int>& users, const QString& text)
{
    // The same payload is pushed to each user separately.
    const QVariantMap payload = vpush::message(text);
    for (int user : users)
        m_core->push(vwire::channelMessages(), payload, user);
}

QString ServerAdmin::command(const QString& line)
{
    // Admin changes write the store while workers may: one writer at a time.
    QMutexLocker lock(m_core->writeMutex());
    // Words are split as a shell would split them, so quoted values keep their spaces: name="Fund
    // A" becomes the single word name=Fund A.
    const QStringList words = QProcess::splitCommand(line);
    if (words.isEmpty())
        return QString();
    const QString what = words.at(0);
    // Each option is NAME=VALUE, stored under the field name that NAME maps to. A word without
    // '=', or starting with '=', gives an empty name and is refused, with at most 40 of its
    // characters quoted. A repeated option keeps its last value.
    auto options = [&](int from, const QHash<QString, QString>& names, QVariantMap* out) -> QString {
        for (int i = from; i < words.size(); ++i) {
            const int eq = words.at(i).indexOf(QLatin1Char('='));
            const QString name = eq > 0 ? words.at(i).left(eq) : QString();
            if (!names.contains(name))
                return QStringLiteral("error: unknown option \"%1\"").arg(words.at(i).left(40));
            out->insert(names.value(name), words.at(i).mid(eq + 1));
        }
        return QString();
    };
    QString error;
    // help lists the syntax; its option names are mapped to store columns in the tables below.
    if (what == QLatin1String("help")) {
        return QStringLiteral(
            "ok commands:\n"
            "  stk set MARKET CODE [name=N] [type=A|E|Z|6] [close=P] [tick=T] [unit=U] [stop=T|F]"
            " [multiplier=M] [margin=R]\n"
            "  stk del MARKET CODE\n"
            "  acct set ACCTID [fund=F] [name=N] [type=0|1] [status=S] [cash=C]\n"
            "  acct del ACCTID\n"
            "  unlock USERCODE\n"
            "  tick [N]");
    }
    // stk needs MARKET and CODE; del takes nothing more, and set takes options. For example, "stk
    // set 0 600000 close=12" calls upsertSecurity with closeprice "12", which is converted and
    // checked there.
    if (what == QLatin1String("stk") && words.size() >= 4) {
        if (words.at(1) == QLatin1String("del") && words.size() == 4)
            return reply(deleteSecurity(words.at(2), words.at(3), &error), error);
        if (words.at(1) == QLatin1String("set")) {
            QVariantMap fields{{QStringLiteral("market"), words.at(2)},
                               {QStringLiteral("stkcode"), words.at(3)}};
            const QString bad = options(4,
                                        {{QStringLiteral("name"), QStringLiteral("stkname")},
                                         {QStringLiteral("type"), QStringLiteral("stktype")},
                                         {QStringLiteral("close"), QStringLiteral("closeprice")},
                                         {QStringLiteral("tick"), QStringLiteral("priceunit")},
                                         {QStringLiteral("unit"), QStringLiteral("tradeunit")},
                                         {QStringLiteral("stop"), QStringLiteral("stopflag")},
                                         {QStringLiteral("multiplier"), QStringLiteral("convertunit")},
                                         {QStringLiteral("margin"), QStringLiteral("marginrate")}},
                                        &fields);
            if (!bad.isEmpty())
                return bad;
            return reply(upsertSecurity(fields, &error), error);
        }
    }
    if (what == QLatin1String("acct") && words.size() >= 3) {
        bool ok = false;
        // ACCTID is parsed before the subcommand is known, so any acct command with a non-number
        // ACCTID gets this error.
        const int acctid = words.at(2).toInt(&ok);
        if (!ok)
            return QStringLiteral("error: ACCTID must be a number");
        if (words.at(1) == QLatin1String("del") && words.size() == 3)
            return reply(deleteAccount(acctid, &error), error);
        if (words.at(1) == QLatin1String("set")) {
            QVariantMap fields{{QStringLiteral("acctid"), acctid}};
            const QString bad = options(3,
                                        {{QStringLiteral("fund"), QStringLiteral("fundid")},
                                         {QStringLiteral("name"), QStringLiteral("acctname")},
                                         {QStringLiteral("type"), QStringLiteral("accttype")},
                                         {QStringLiteral("status"), QStringLiteral("status")},
                                         {QStringLiteral("cash"), QStringLiteral("cash")}},
                                        &fields);
            if (!bad.isEmpty())
                return bad;
            return reply(upsertAccount(fields, &error), error);
        }
    }
    if (what == QLatin1String("unlock") && words.size() == 2)
        return reply(m_core->unlockUser(words.at(1), &error), error);
    // The ticks run one after another under the write mutex, and the changes each tick reports are
    // summed.
    if (what == QLatin1String("tick") && words.size() <= 2) {
        bool ok = true;
        // Without N one tick runs. N of 0, above 10000 or not a number is refused.
        const int n = words.size() == 2 ? words.at(1).toInt(&ok) : 1;
        if (!ok || n < 1 || n > 10000)
            return QStringLiteral("error: N must be between 1 and 10000");
        int changes = 0;
        for (int i = 0; i < n; ++i)
            changes += m_core->simulator()->tick();
        return QStringLiteral("ok %1 ticks, %2 changes").arg(n).arg(changes);
    }
    // Any other command word, or a known one with the wrong number of words, ends here.
    return QStringLiteral("error: unknown command, try help");
}
