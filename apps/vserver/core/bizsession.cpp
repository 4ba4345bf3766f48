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

#include <QDateTime>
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

// What an unknown user's password is checked against: a record like a real one, made once (when
// the functions are registered, so that no login pays for it).
const vserverpwd::Hash& dummyHash()
{
    static const vserverpwd::Hash dummy = vserverpwd::make(QByteArrayLiteral("no such user"));
    return dummy;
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

void login(BizCall& call)
{
    const QString userCode = call.text(QStringLiteral("usercode"));
    if (userCode.isEmpty()) {
        call.fail(bizcode::BadParameter, QStringLiteral("用户代码不能为空"));
        return;
    }
    QSqlQuery q(call.core.database());
    q.prepare(QStringLiteral(
        "SELECT u.userid, u.username, u.usercode, u.sex, u.orgid, o.orgname, u.roleid, r.rolename, u.status,"
        " u.pwdhash, u.pwdsalt, u.pwditer, u.pwdstatus, u.pwdvaliddays, u.pwdlastmoddate, u.lastlogindate,"
        " u.lastlogintime, u.lastnetaddr FROM users u LEFT JOIN orgs o ON o.orgid = u.orgid"
        " LEFT JOIN roles r ON r.roleid = u.roleid WHERE u.usercode = ?"));
    q.addBindValue(userCode);
    if (!q.exec())
        return call.storeFailed(kUnit, __LINE__, q.lastError().text());
    QByteArray password;
    passwordText(call.request.globals.value(QStringLiteral("g_userpwd")), &password);
    const bool found = q.next();
    // Copied out and the statement finished: a read left open would keep a snapshot that makes
    // this connection's writes below fail once another thread has written.
    QVariantList user;
    for (int i = 0; found && i < 18; ++i)
        user.append(q.value(i));
    q.finish();
    const QString station = call.global(QStringLiteral("g_stationaddr")).left(128);
    // A source locked out of the user code is refused before any key is derived, the right password
    // included, known user or not; the answer is held back like any wrong password's.
    if (vlock::lockedUntil(call.core.database(), call.source, userCode, vclock::nowMs()) > 0) {
        call.core.security(QStringLiteral("login as %1 from %2 (%3) refused: locked out")
                               .arg(userCode.left(32), call.source, station.left(64)),
                           call.source);
        call.fail(bizcode::UserLocked, lockedMessage());
        slowDown(call,
                 vlock::sourceFailures(call.core.database(), call.source, vclock::nowMs(), kDelayWindowMs));
        return;
    }
    vserverpwd::Hash stored;
    if (found) {
        stored.hash = user.value(9).toString().toLatin1();
        stored.salt = user.value(10).toString().toLatin1();
        stored.iterations = user.value(11).toInt();
    } else {
        // Same work for an unknown user, so the answer time does not tell which users exist.
        stored = dummyHash();
    }
    const bool verified = vserverpwd::verify(password, stored) && found && !password.isEmpty();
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
        .field(QStringLiteral("importstatus"), vwire::vtString, 1);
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
           tradeMode});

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
    q.prepare(QStringLiteral("SELECT pwdhash, pwdsalt, pwditer FROM users WHERE userid = ?"));
    q.addBindValue(call.session->userId);
    if (!q.exec())
        return call.storeFailed(kUnit, __LINE__, q.lastError().text());
    vserverpwd::Hash stored;
    if (q.next()) {
        stored.hash = q.value(0).toString().toLatin1();
        stored.salt = q.value(1).toString().toLatin1();
        stored.iterations = q.value(2).toInt();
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
    u.prepare(QStringLiteral("UPDATE users SET pwdhash = ?, pwdsalt = ?, pwditer = ?, pwdlastmoddate = ?,"
                             " pwdstatus = '0' WHERE userid = ?"));
    u.addBindValue(QString::fromLatin1(fresh.hash));
    u.addBindValue(QString::fromLatin1(fresh.salt));
    u.addBindValue(fresh.iterations);
    u.addBindValue(vtradedate::toInt(QDate::currentDate()));
    u.addBindValue(call.session->userId);
    if (!u.exec())
        return call.storeFailed(kUnit, __LINE__, u.lastError().text());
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
    dummyHash();
    core->registerFunction(QStringLiteral("600800"), login, false, ServerWorkers::KeyDerivation);
    core->registerFunction(QStringLiteral("100030"), heartbeat, false);
    core->registerFunction(QStringLiteral("600802"), logout);
    core->registerFunction(QStringLiteral("600816"), serverTime);
    core->registerFunction(QStringLiteral("103205"), changePassword, true, ServerWorkers::KeyDerivation);
    core->registerFunction(QStringLiteral("600600"), generalEntry);
}
