// Session functions: login "600800", logout "600802", server time "600816", password change
// "103205", heartbeat "100030" and the memory-trade generic entry "600600".
#include "bizfunctions.h"
#include "data/vclock.h"
#include "log/voutput.h"
#include "loginlock.h"
#include "passwordhash.h"
#include "servercore.h"
#include "servertable.h"
#include "tradedate.h"
#include "wire/wirescram.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString kUnit = QStringLiteral("bizsession");

QString lockedMessage()
{
    return QStringLiteral("密码连续错误次数过多，用户已被锁定，请稍后再试或联系管理员");
}

// Failures from a source older than this no longer slow it down.
constexpr qint64 kDelayWindowMs = 3600 * 1000;

// The first wrong password of a source (within the window) is answered at once, each further one
// twice as late as the one before, up to the bound.
void slowDown(BizCall& call, int failures)
{
    const VServerOptions& o = call.core.options();
    if (failures > 1 && o.loginDelayMs > 0)
        call.holdMs = qMin<qint64>(o.loginDelayMaxMs, qint64(o.loginDelayMs) << qMin(failures - 2, 20));
}

// Counts a wrong password from the caller's source for the user code (known or not); true when it
// locked that source out of the user. The answer is held back by the source's delay.
bool wrongPassword(BizCall& call, const QString& userCode)
{
    const VServerOptions& o = call.core.options();
    QMutexLocker lock(call.core.writeMutex());
    QSqlDatabase db = call.core.database();
    const qint64 now = vclock::nowMs();
    const int attempts = vlock::attempts(db, o.lockoutAttempts);
    const bool locked =
        vlock::countFailure(db, call.source, userCode, attempts, qint64(o.lockoutMinutes) * 60 * 1000, now);
    const int failures = vlock::sourceFailures(db, call.source, now, kDelayWindowMs);
    lock.unlock();
    slowDown(call, failures);
    if (locked)
        call.core.security(
            QStringLiteral("source %1 locked out of user %2 for %3 min after %4 wrong passwords")
                .arg(call.source, userCode.left(32))
                .arg(o.lockoutMinutes)
                .arg(attempts),
            QStringLiteral("lock-outs of %1").arg(call.source));
    return locked;
}

void rightPassword(BizCall& call, const QString& userCode)
{
    QMutexLocker lock(call.core.writeMutex());
    vlock::clearFailures(call.core.database(), call.source, userCode);
}

// The secret that makes an unknown user's salt: the same user code gets the same salt for the
// life of the process, like a real user's, without anything stored.
const QByteArray& unknownUserSecret()
{
    static const QByteArray secret = vscram::nonce() + vscram::nonce();
    return secret;
}

// What an unknown user's exchange runs against: keys that match no proof and a salt like a
// real one.
vserverpwd::Hash unknownUser(const QString& userCode)
{
    vserverpwd::Hash h;
    h.salt = vscram::hmac(unknownUserSecret(), userCode.toUtf8()).left(16).toHex();
    h.storedKey = vscram::sha256(unknownUserSecret()).toHex();
    h.serverKey = h.storedKey;
    return h;
}

int timeHHMMSS(const QTime& t)
{
    return t.hour() * 10000 + t.minute() * 100 + t.second();
}

// A password value as the client's encoding sends it: text, never a number.
bool passwordText(const QVariant& value, QByteArray* out)
{
    if (value.userType() != QMetaType::QString)
        return false;
    *out = value.toString().toUtf8();
    return !out->isEmpty();
}

// --- the login exchange (SCRAM-SHA-256, see wire/wirescram.h) ----------------------------------

// An exchange between its two requests: found by the combined nonce, used once, dropped when it
// is older than kExchangeMs. Either request of the exchange may come on any connection of the
// same source address.
struct Exchange
{
    const ServerCore* core = nullptr;
    QString userCode;
    QString source;
    QByteArray gs2Header;
    QByteArray clientFirstBare;
    QByteArray serverFirst;
    vserverpwd::Hash keys;
    bool found = false;
    qint64 startedMs = 0;
};

constexpr qint64 kExchangeMs = 60 * 1000;
// Exchanges open at once, all sources together; the oldest make room for new ones.
constexpr int kMaxExchanges = 4096;

QMutex g_exchangeLock;
QHash<QByteArray, Exchange> g_exchanges;

void openExchange(const QByteArray& nonce, const Exchange& exchange)
{
    QMutexLocker lock(&g_exchangeLock);
    const qint64 now = vclock::nowMs();
    for (auto it = g_exchanges.begin(); it != g_exchanges.end();) {
        if (now - it->startedMs > kExchangeMs || now < it->startedMs)
            it = g_exchanges.erase(it);
        else
            ++it;
    }
    while (g_exchanges.size() >= kMaxExchanges) {
        auto oldest = g_exchanges.begin();
        for (auto it = g_exchanges.begin(); it != g_exchanges.end(); ++it)
            if (it->startedMs < oldest->startedMs)
                oldest = it;
        g_exchanges.erase(oldest);
    }
    g_exchanges.insert(nonce, exchange);
}

// Takes the exchange out: a second client-final with the same nonce finds nothing.
bool takeExchange(const QByteArray& nonce, const ServerCore* core, Exchange* out)
{
    QMutexLocker lock(&g_exchangeLock);
    const auto it = g_exchanges.find(nonce);
    if (it == g_exchanges.end())
        return false;
    *out = it.value();
    g_exchanges.erase(it);
    const qint64 age = vclock::nowMs() - out->startedMs;
    return out->core == core && age >= 0 && age <= kExchangeMs;
}

const char* const kUserColumns =
    "SELECT u.userid, u.username, u.usercode, u.sex, u.orgid, o.orgname, u.roleid, r.rolename, u.status,"
    " u.pwdstoredkey, u.pwdsalt, u.pwditer, u.pwdstatus, u.pwdvaliddays, u.pwdlastmoddate, u.lastlogindate,"
    " u.lastlogintime, u.lastnetaddr, u.pwdserverkey FROM users u LEFT JOIN orgs o ON o.orgid = u.orgid"
    " LEFT JOIN roles r ON r.roleid = u.roleid WHERE u.usercode = ?";

// The user's row, copied out and the statement finished: a read left open would keep a snapshot
// that makes this connection's writes fail once another thread has written. False when the store
// failed (answered).
bool readUser(BizCall& call, const QString& userCode, QVariantList* user)
{
    user->clear();
    QSqlQuery q(call.core.database());
    q.prepare(QString::fromLatin1(kUserColumns));
    q.addBindValue(userCode);
    if (!q.exec()) {
        call.storeFailed(kUnit, __LINE__, q.lastError().text());
        return false;
    }
    if (q.next())
        for (int i = 0; i < 19; ++i)
            user->append(q.value(i));
    q.finish();
    return true;
}

// A source locked out of the user code is refused before anything is checked, the right
// password included, known user or not; the answer is held back like any wrong password's.
bool refusedLockedOut(BizCall& call, const QString& userCode, const QString& station)
{
    if (vlock::lockedUntil(call.core.database(), call.source, userCode, vclock::nowMs()) <= 0)
        return false;
    call.core.security(QStringLiteral("login as %1 from %2 (%3) refused: locked out")
                           .arg(userCode.left(32), call.source, station.left(64)),
                       call.source);
    call.fail(bizcode::UserLocked, lockedMessage());
    slowDown(call, vlock::sourceFailures(call.core.database(), call.source, vclock::nowMs(), kDelayWindowMs));
    return true;
}

void answerScram(BizCall& call, const QByteArray& message)
{
    ServerTable t(&call.answer.table);
    t.field(QStringLiteral("scram"), vwire::vtString, 256);
    t.row({QString::fromLatin1(message)});
}

// client-first: "n,,n=<user>,r=<client nonce>". The answer names the salt and iterations of the
// user's keys and the combined nonce; an unknown user gets the same kind of answer.
void loginFirst(BizCall& call, const QByteArray& message)
{
    const int headerEnd = message.indexOf(',', message.indexOf(',') + 1);
    const QByteArray gs2 = message.left(headerEnd + 1);
    QHash<char, QByteArray> a;
    if (headerEnd < 0 || (gs2 != "n,," && gs2 != "y,,") || !vscram::parse(message.mid(headerEnd + 1), &a) ||
        !a.contains('n') || !a.contains('r') || a.contains('m') || a.value('r').isEmpty() ||
        a.value('r').contains(',') || a.value('n').isNull() || vscram::unescapeName(a.value('n')).isNull()) {
        call.fail(bizcode::ProtocolError, QStringLiteral("登录请求格式错误"));
        return;
    }
    const QString userCode = QString::fromUtf8(vscram::unescapeName(a.value('n'))).trimmed();
    if (userCode.isEmpty()) {
        call.fail(bizcode::BadParameter, QStringLiteral("用户代码不能为空"));
        return;
    }
    const QString station = call.global(QStringLiteral("g_stationaddr")).left(128);
    if (refusedLockedOut(call, userCode, station))
        return;
    QVariantList user;
    if (!readUser(call, userCode, &user))
        return;
    Exchange e;
    e.core = &call.core;
    e.userCode = userCode;
    e.source = call.source;
    e.gs2Header = gs2;
    e.clientFirstBare = message.mid(headerEnd + 1);
    e.startedMs = vclock::nowMs();
    e.found = !user.isEmpty();
    if (e.found) {
        e.keys.storedKey = user.value(9).toString().toLatin1();
        e.keys.salt = user.value(10).toString().toLatin1();
        e.keys.iterations = user.value(11).toInt();
        e.keys.serverKey = user.value(18).toString().toLatin1();
    }
    if (!e.keys.isValid()) {
        // Same kind of answer for an unknown user (or one without a password), so the answer
        // does not tell which users exist.
        e.keys = unknownUser(userCode);
        e.found = false;
    }
    const QByteArray nonce = a.value('r') + vscram::nonce();
    e.serverFirst = "r=" + nonce + ",s=" + QByteArray::fromHex(e.keys.salt).toBase64() +
                    ",i=" + QByteArray::number(e.keys.iterations);
    openExchange(nonce, e);
    answerScram(call, e.serverFirst);
}

// client-final: "c=<gs2 header, base64>,r=<combined nonce>,p=<proof>". A proof that matches logs
// in; the answer carries the session and the server's signature ("v=...") that proves the server
// holds the user's keys.
void loginFinal(BizCall& call, const QByteArray& message)
{
    QHash<char, QByteArray> a;
    const int proofAt = message.lastIndexOf(",p=");
    if (!vscram::parse(message, &a) || !a.contains('c') || !a.contains('r') || !a.contains('p') ||
        proofAt < 0 || message.indexOf(',', proofAt + 1) >= 0) {
        call.fail(bizcode::ProtocolError, QStringLiteral("登录请求格式错误"));
        return;
    }
    const QString station = call.global(QStringLiteral("g_stationaddr")).left(128);
    Exchange e;
    if (!takeExchange(a.value('r'), &call.core, &e) || e.source != call.source) {
        // Unknown, used, expired or from elsewhere: a replayed login ends here, and no password
        // was tried.
        call.core.security(QStringLiteral("login from %1 (%2) refused: no such login exchange")
                               .arg(call.source, station.left(64)),
                           call.source);
        call.fail(bizcode::LoginFailed, QStringLiteral("登录校验已失效，请重新登录"));
        return;
    }
    const QString userCode = e.userCode;
    if (a.value('c') != e.gs2Header.toBase64()) {
        call.fail(bizcode::ProtocolError, QStringLiteral("登录请求格式错误"));
        return;
    }
    if (refusedLockedOut(call, userCode, station))
        return;
    const QByteArray withoutProof = message.left(proofAt);
    const QByteArray auth = vscram::authMessage(e.clientFirstBare, e.serverFirst, withoutProof);
    const bool proven = vscram::verifyProof(QByteArray::fromHex(e.keys.storedKey), auth,
                                            QByteArray::fromBase64(a.value('p')));
    QVariantList user;
    if (proven && !readUser(call, userCode, &user))
        return;
    // The keys may have changed since the exchange began (a password change): the row must still
    // hold the keys the proof was checked against.
    const bool verified =
        proven && e.found && !user.isEmpty() && user.value(9).toString().toLatin1() == e.keys.storedKey;
    if (!verified) {
        call.core.security(QStringLiteral("login as %1 from %2 (%3) refused: wrong password")
                               .arg(userCode.left(32), call.source, station.left(64)),
                           call.source);
        if (wrongPassword(call, userCode))
            call.fail(bizcode::UserLocked, lockedMessage());
        else
            call.fail(bizcode::LoginFailed, QStringLiteral("用户代码或密码错误"));
        return;
    }
    if (user.value(8).toInt() != 0) {
        call.fail(bizcode::UserDisabled, QStringLiteral("用户已被禁用，请联系管理员"));
        return;
    }
    const QByteArray serverFinal =
        "v=" + vscram::serverSignature(QByteArray::fromHex(e.keys.serverKey), auth).toBase64();
    const int userId = user.value(0).toInt();
    rightPassword(call, userCode);
    const ServerSession session =
        call.core.createSession(userId, user.value(2).toString(), user.value(4).toString(), station);

    const QDate today = QDate::currentDate();
    const QDate busiDate = vtradedate::tradeDateOf(today);
    const QString tradeMode = call.text(QStringLiteral("trademode")) == QLatin1String("1")
                                  ? QStringLiteral("1")
                                  : QStringLiteral("0");
    ServerTable t(&call.answer.table);
    t.field(QStringLiteral("userid"), vwire::vtString, 64)
        .field(QStringLiteral("username"), vwire::vtString, 64)
        .field(QStringLiteral("usercode"), vwire::vtString, 64)
        .field(QStringLiteral("sex"), vwire::vtChar, 1)
        .field(QStringLiteral("orgid"), vwire::vtString, 32)
        .field(QStringLiteral("orgname"), vwire::vtString, 128)
        .field(QStringLiteral("roleid"), vwire::vtString, 32)
        .field(QStringLiteral("rolename"), vwire::vtString, 64)
        .field(QStringLiteral("busidate"), vwire::vtInteger, 8)
        .field(QStringLiteral("lastsysdate"), vwire::vtInteger, 8)
        .field(QStringLiteral("nexttradedate"), vwire::vtInteger, 8)
        .field(QStringLiteral("sessionid"), vwire::vtString, 64)
        .field(QStringLiteral("pwdstatus"), vwire::vtChar, 1)
        .field(QStringLiteral("pwdvaliddays"), vwire::vtInteger, 8)
        .field(QStringLiteral("pwdlastmoddate"), vwire::vtInteger, 8)
        .field(QStringLiteral("fullupdate"), vwire::vtInteger, 8)
        .field(QStringLiteral("lastlogindate"), vwire::vtInteger, 8)
        .field(QStringLiteral("lastlogintime"), vwire::vtInteger, 8)
        .field(QStringLiteral("lastnetaddr"), vwire::vtString, 128)
        .field(QStringLiteral("trademode"), vwire::vtString, 1)
        .field(QStringLiteral("importstatus"), vwire::vtString, 1)
        .field(QStringLiteral("scram"), vwire::vtString, 256);
    t.row({QString::number(userId),
           user.value(1).toString(),
           user.value(2).toString(),
           user.value(3).toString().left(1),
           user.value(4).toString(),
           user.value(5).toString(),
           user.value(6).toString(),
           user.value(7).toString(),
           vtradedate::toInt(busiDate),
           vtradedate::toInt(vtradedate::previousTradeDay(busiDate)),
           vtradedate::toInt(vtradedate::nextTradeDay(busiDate)),
           session.id,
           user.value(12).toString().left(1),
           user.value(13).toInt(),
           user.value(14).toInt(),
           0,
           user.value(15).toInt(),
           user.value(16).toInt(),
           user.value(17).toString(),
           tradeMode,
           tradeMode,
           QString::fromLatin1(serverFinal)});

    WireTable menus;
    menus.describe = QStringLiteral("接收用户权限菜单信息");
    ServerTable m(&menus);
    m.field(QStringLiteral("menuid"), vwire::vtInteger, 8);
    QSqlQuery mq(call.core.database());
    mq.prepare(QStringLiteral("SELECT menuid FROM menurights WHERE userid = ? ORDER BY menuid"));
    mq.addBindValue(userId);
    if (!mq.exec())
        return call.storeFailed(kUnit, __LINE__, mq.lastError().text());
    m.rows(mq);

    WireTable params;
    params.describe = QStringLiteral("接收系统参数信息");
    ServerTable p(&params);
    p.field(QStringLiteral("paramid"), vwire::vtInteger, 8)
        .field(QStringLiteral("paramvalue"), vwire::vtString, 1024);
    QSqlQuery pq(call.core.database());
    if (!pq.exec(QStringLiteral("SELECT paramid, paramvalue FROM sysparams ORDER BY paramid")))
        return call.storeFailed(kUnit, __LINE__, pq.lastError().text());
    p.rows(pq);
    call.answer.table.subs = {menus, params};

    QMutexLocker writeLock(call.core.writeMutex());
    QSqlQuery u(call.core.database());
    u.prepare(QStringLiteral(
        "UPDATE users SET lastlogindate = ?, lastlogintime = ?, lastnetaddr = ? WHERE userid = ?"));
    u.addBindValue(vtradedate::toInt(today));
    u.addBindValue(timeHHMMSS(QTime::currentTime()));
    u.addBindValue(station);
    u.addBindValue(userId);
    if (!u.exec())
        vlog::output(3, kUnit, __LINE__,
                     QStringLiteral("cannot record the login: %1").arg(u.lastError().text()));
    writeLock.unlock();
    call.authenticated = true;
    call.loggedInUser = userId;
    call.answer.msg = QStringLiteral("登录成功");
    vlog::output(1, kUnit, __LINE__, QStringLiteral("user %1 logged in").arg(userId));
    call.core.security(QStringLiteral("user %1 (%2) logged in from %3 (%4)")
                           .arg(userCode.left(32))
                           .arg(userId)
                           .arg(call.source, station.left(64)));
}

// Both requests of the login exchange are this function; the message says which one it is. A
// login without the exchange (the encoded password in the globals) is refused.
void login(BizCall& call)
{
    const QVariant value = call.request.param(QStringLiteral("scram"));
    const QByteArray message =
        value.userType() == QMetaType::QString ? value.toString().toUtf8() : QByteArray();
    if (message.isEmpty()) {
        call.fail(bizcode::ProtocolError,
                  QStringLiteral("登录须经质询应答校验(SCRAM-SHA-256)，请升级客户端"));
        return;
    }
    if (message.startsWith("c="))
        loginFinal(call, message);
    else
        loginFirst(call, message);
}

void logout(BizCall& call)
{
    call.core.endSession(call.session->id);
    call.answer.msg = QStringLiteral("注销成功");
}

void serverTime(BizCall& call)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QTime t = now.time();
    ServerTable table(&call.answer.table);
    table.field(QStringLiteral("phydate"), vwire::vtInteger, 8)
        .field(QStringLiteral("phytime"), vwire::vtInteger, 8)
        .field(QStringLiteral("busidate"), vwire::vtInteger, 8)
        .field(QStringLiteral("status"), vwire::vtChar, 8);
    table.row({vtradedate::toInt(now.date()), timeHHMMSS(t) * 1000 + t.msec(),
               vtradedate::toInt(vtradedate::tradeDateOf(now.date())),
               vtradedate::isTradeDay(now.date()) ? QStringLiteral("0") : QStringLiteral("1")});
}

void changePassword(BizCall& call)
{
    const QString userText = call.text(QStringLiteral("userid"));
    if (userText.isEmpty()) {
        call.fail(bizcode::BadParameter, QStringLiteral("用户标识不能为空"));
        return;
    }
    if (userText != QString::number(call.session->userId) && userText != call.session->userCode) {
        call.fail(bizcode::NotOwnPassword, QStringLiteral("只能修改本人的密码"));
        return;
    }
    QByteArray oldPassword;
    QByteArray newPassword;
    if (!passwordText(call.request.param(QStringLiteral("newpwd")), &newPassword)) {
        call.fail(bizcode::BadNewPassword, QStringLiteral("新密码格式错误"));
        return;
    }
    passwordText(call.request.param(QStringLiteral("oldpwd")), &oldPassword);
    if (vlock::lockedUntil(call.core.database(), call.source, call.session->userCode, vclock::nowMs()) > 0) {
        call.fail(bizcode::UserLocked, lockedMessage());
        return;
    }
    QSqlQuery q(call.core.database());
    q.prepare(
        QStringLiteral("SELECT pwdstoredkey, pwdserverkey, pwdsalt, pwditer FROM users WHERE userid = ?"));
    q.addBindValue(call.session->userId);
    if (!q.exec())
        return call.storeFailed(kUnit, __LINE__, q.lastError().text());
    vserverpwd::Hash stored;
    if (q.next()) {
        stored.storedKey = q.value(0).toString().toLatin1();
        stored.serverKey = q.value(1).toString().toLatin1();
        stored.salt = q.value(2).toString().toLatin1();
        stored.iterations = q.value(3).toInt();
    }
    q.finish();
    if (oldPassword.isEmpty() || !vserverpwd::verify(oldPassword, stored)) {
        // Guessing through the password change counts like guessing through the login.
        call.core.security(
            QStringLiteral("password change of user %1 from %2 refused: the old password did not match")
                .arg(call.session->userCode.left(32), call.source),
            call.source);
        if (wrongPassword(call, call.session->userCode))
            call.fail(bizcode::UserLocked, lockedMessage());
        else
            call.fail(bizcode::WrongOldPassword, QStringLiteral("原密码错误"));
        return;
    }
    rightPassword(call, call.session->userCode);
    const vserverpwd::Hash fresh = vserverpwd::make(newPassword);
    QMutexLocker writeLock(call.core.writeMutex());
    QSqlQuery u(call.core.database());
    u.prepare(QStringLiteral("UPDATE users SET pwdstoredkey = ?, pwdserverkey = ?, pwdsalt = ?, pwditer = ?,"
                             " pwdlastmoddate = ?,"
                             " pwdstatus = '0' WHERE userid = ?"));
    u.addBindValue(QString::fromLatin1(fresh.storedKey));
    u.addBindValue(QString::fromLatin1(fresh.serverKey));
    u.addBindValue(QString::fromLatin1(fresh.salt));
    u.addBindValue(fresh.iterations);
    u.addBindValue(vtradedate::toInt(QDate::currentDate()));
    u.addBindValue(call.session->userId);
    if (!u.exec())
        return call.storeFailed(kUnit, __LINE__, u.lastError().text());
    // The new salt and iterations, so that the client makes the keys of its next login now.
    answerScram(call, "s=" + QByteArray::fromHex(fresh.salt).toBase64() +
                          ",i=" + QByteArray::number(fresh.iterations));
    call.answer.msg = QStringLiteral("密码修改成功");
    vlog::output(1, kUnit, __LINE__,
                 QStringLiteral("user %1 changed the password").arg(call.session->userId));
    call.core.security(QStringLiteral("user %1 changed the password from %2")
                           .arg(call.session->userCode.left(32), call.source));
}

void heartbeat(BizCall& call)
{
    call.answer.msg.clear();
}

// Memory trade mode's generic entry: the function named by the parameter funcid runs with this
// request's parameters; without it the answer tells the memory trade state.
void generalEntry(BizCall& call)
{
    const QString inner = call.text(QStringLiteral("funcid"));
    if (inner.isEmpty()) {
        ServerTable t(&call.answer.table);
        t.field(QStringLiteral("trademode"), vwire::vtString, 1)
            .field(QStringLiteral("importstatus"), vwire::vtString, 1);
        t.row({QStringLiteral("1"), QStringLiteral("1")});
        return;
    }
    static const QStringList kNotReachable = {QStringLiteral("600600"), QStringLiteral("600800"),
                                              QStringLiteral("600802"), QStringLiteral("103205")};
    if (kNotReachable.contains(inner) || !call.core.runFunction(inner, call))
        call.fail(bizcode::UnknownFunction, QStringLiteral("不支持的业务功能[%1]").arg(inner.left(32)));
}

} // namespace

void registerSessionFunctions(ServerCore* core)
{
    unknownUserSecret();
    core->registerFunction(QStringLiteral("600800"), login, false, ServerWorkers::KeyDerivation);
    core->registerFunction(QStringLiteral("100030"), heartbeat, false, ServerWorkers::Inline);
    core->registerFunction(QStringLiteral("600802"), logout);
    core->registerFunction(QStringLiteral("600816"), serverTime, true, ServerWorkers::Inline);
    core->registerFunction(QStringLiteral("103205"), changePassword, true, ServerWorkers::KeyDerivation);
    core->registerFunction(QStringLiteral("600600"), generalEntry);
}
