/*
 * Keeps the trading client's user session: it runs a salted, password-proof login exchange, holds
 * what the server returned about the user, keeps a clock aligned with the server, switches trade
 * mode, changes the password and fetches single quotes. Each server request is a VDataset built
 * once in initParams and reused, filled again before each send. A login runs in this order: login
 * starts the connection, doLoginTestAfterConnect sends the challenge, answerChallenge sends the
 * proof, and doLoginAfterOpen checks the answer before taking anything from it. Session fields
 * live in VBusinessPrivate under stateLock and are copied out before any call out, and
 * handIdentity passes a snapshot of them to the connection pool so later requests carry the
 * current user and session.
 */
#include "session/vbusiness.h"

#include "cache/vcachemgr.h"
#include "connections/vconnectionmgr.h"
#include "connections/vsessionidentity.h"
#include "data/vclock.h"
#include "data/vconnection.h"
#include "data/vdataset.h"
#include "data/vsystemdb.h"
#include "encode/vdencode.h"
#include "framework/vconfig.h"
#include "framework/vcorecontext.h"
#include "framework/vfunc.h"
#include "framework/vlogging.h"
#include "framework/vnotifier.h"
#include "framework/vsingleton.h"
#include "quot/vquotmgr.h"
#include "session/clienthardinfo.h"
#include "wire/wirescram.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace {

// User-facing failure texts. answerChallenge compares a failure with kExchangeFailed by value, to
// report a malformed server answer as -1 and missing keys as kNeedPassword.
const QString kLoginFailed = QStringLiteral("登录失败");
const QString kDecodeFailed = QStringLiteral("登录解密数据失败，请检查文件是否缺失");
const QString kExchangeFailed = QStringLiteral("登录失败：服务器的登录应答无法校验。");
// The server's answer code for a wrong password; also given when no password is at hand.
constexpr int kNeedPassword = 1002;
// A server may not make the client derive keys for longer than this many iterations.
constexpr int kMaxIterations = 10000000;
// Prices at or below this magnitude count as absent: quotQuery stores kNoPrice for them and
// validPrice rejects them.
constexpr double kPriceTolerance = 0.00001;

// VDEncode mode 6 of text keyed by key; empty on failure.
QString encodePassword(const QString& text, const QString& key)
{
    // Text and key both go in as local 8-bit bytes, so the same password typed under another
    // locale can encode differently.
    const QByteArray input = text.toLocal8Bit();
    const QByteArray keyBytes = key.toLocal8Bit();
    // The buffer starts zeroed and is one byte larger than needed for 32 characters. The read
    // below stops at the first zero or at 33 bytes, so output with no terminator is never read
    // past the buffer.
    char output[33] = {};
    if (VDEncode(6, input.constData(), input.size(), output, int(sizeof output), keyBytes.constData(),
                 keyBytes.size()) <= 0)
        return QString();
    return QString::fromLatin1(output, int(qstrnlen(output, sizeof output)));
}

// Why the first row of a login answer cannot be taken, or empty when it can.
QString malformedLoginAnswer(const VDataset* ds)
{
    // The session id must be a string variant with some non-blank text. An int, a null or all
    // spaces refuse the login.
    const QVariant session = ds->fieldValue(0, QStringLiteral("sessionid"));
    if (session.userType() != QMetaType::QString || session.toString().trimmed().isEmpty())
        return QStringLiteral("登录失败：登录应答中没有会话号。");
    // For userid only the text matters, whatever the variant type: "1024" passes, while "abc" or
    // an empty value fails.
    bool numeric = false;
    const QVariant user = ds->fieldValue(0, QStringLiteral("userid"));
    user.toString().toInt(&numeric);
    if (!numeric)
        return QStringLiteral("登录失败：登录应答中的字段[%1]类型错误。").arg(QStringLiteral("userid"));
    // A field missing from the answer (invalid variant) or null passes. Only a present value of
    // another type refuses the login.
    static const char* const integers[] = {"busidate",       "lastsysdate", "nexttradedate", "pwdvaliddays",
                                           "pwdlastmoddate", "fullupdate",  "lastlogindate", "lastlogintime"};
    for (const char* name : integers) {
        const QVariant v = ds->fieldValue(0, QLatin1String(name));
        if (v.isValid() && !v.isNull() && v.userType() != QMetaType::Int)
            return QStringLiteral("登录失败：登录应答中的字段[%1]类型错误。").arg(QLatin1String(name));
    }
    static const char* const texts[] = {"username", "usercode",  "orgid",     "orgname",      "rolename",
                                        "sex",      "pwdstatus", "trademode", "importstatus", "lastnetaddr"};
    for (const char* name : texts) {
        const QVariant v = ds->fieldValue(0, QLatin1String(name));
        if (v.isValid() && !v.isNull() && v.userType() != QMetaType::QString)
            return QStringLiteral("登录失败：登录应答中的字段[%1]类型错误。").arg(QLatin1String(name));
    }
    return QString();
}

// Rejects zero and the kNoPrice marker that quotQuery writes for missing prices, so neither can
// act as a reference price.
bool validPrice(double price)
{
    return std::fabs(price) > kPriceTolerance && price < kNoPrice;
}

} // namespace

class VBusinessPrivate
{
public:
    // Taken from the typed code at login, unless alternative is set, then replaced by the server's
    // userid once the login is proven.
    int userId = 0;
    QString userName;
    QString nickName;
    // The password typed for the login under way; dropped as soon as its keys are made.
    QString typedPassword;
    // The login exchange under way: the client-first message without its header, the encoded
    // password until the server's salt is known (then dropped), the key it made for that salt, and
    // the signature the server must answer with.
    QByteArray exchangeFirstBare;
    QByteArray exchangeEncoded;
    // The client's random nonce. The server's combined nonce must begin with it and be longer.
    QByteArray exchangeNonce;
    // Key made from the encoded password for the server's salt. It becomes salted only when
    // doLoginAfterOpen proves the server.
    QByteArray exchangeSalted;
    QByteArray exchangeSalt;
    int exchangeIterations = 0;
    QByteArray exchangeServerSignature;
    // What a login without the password (relogin) needs: the SaltedPassword of the last login
    // that succeeded, with the salt and iterations it was made for. Never the password itself.
    QByteArray salted;
    QByteArray saltedSalt;
    int saltedIterations = 0;
    // The user the requests name (g_userid): the typed code, or the number once the server gave it.
    QString requestUser;
    // Built from this machine's identifiers at each login.
    QString stationAddress;
    ClientHardInfo hardInfo;
    // Code of the last login. relogin repeats the login with it, and logout clears it, so relogin
    // refuses after a logout.
    QString loginCode;
    // Kept so that relogin repeats the same trade mode request.
    QString tradeModeRequested;
    // When set, requests name the user "0" until the server's userid arrives, and userId is not
    // taken from the typed code.
    bool alternative = false;
    // These defaults are what logout restores.
    char userSex = '0';
    char pwdStatus = '1';
    int pwdValidDays = 0;
    int pwdLastModifyDate = 0;
    QString sessionId;
    QString roleName;
    QString execAuth;
    QString bizAuth;
    QString orgId;
    QString orgName;
    QString checkLevel;
    QString userLevel;
    // Each menu id in the login answer's first sub-dataset maps to itself. The hash serves as a
    // set.
    QHash<int, int> menuAuths;
    int fullUpdate = 0;
    int lastLoginDate = 0;
    int lastLoginTime = 0;
    QString lastNetAddr;
    // Set from the answer's trademode ("1" means on) and by switchTradeMode; it goes into every
    // identity handed to the pool.
    bool memoryTradeMode = false;
    // True when the answer's importstatus is 1, or after switching to mode 1.
    bool memoryTradeReady = false;
    bool loginSuccess = false;
    QString sysStatus;
    int sysDate = 0;
    int phyDate = 0;
    int phyTime = 0;
    // Server time at the local moment synBegin. It is invalid from the start of each sync until a
    // usable answer arrives.
    QDateTime serverDateTime;
    // Local milliseconds when the time request went out. A usable answer moves it forward by half
    // the round trip.
    qint64 synBegin = 0;
    VDataset* loginDs = nullptr;
    VDataset* challengeDs = nullptr;
    VDataset* logoutDs = nullptr;
    VDataset* modifyPwdDs = nullptr;
    VDataset* svrTimeDs = nullptr;
    VDataset* quotDs = nullptr;
    // In the code shown, only quotQuery takes this lock, around the one shared quotDs.
    QMutex datasetMutex;
    // Holds lastsysdate, nexttradedate and trademode from the login answer, plus every
    // paramid/paramvalue row of its second sub-dataset.
    QHash<QString, QString> sysParams;
    // The session state above is written on the GUI thread and on the connection's I/O thread
    // (login and server-time answers) and read from every thread; never held across a call out.
    // A standard lock: thread checkers see its every acquire and release.
    mutable std::shared_mutex stateLock;

    // Call with stateLock held.
    VSessionIdentity identity() const
    {
        // tradeMode stays at its default while sysParams has no trademode entry, as before the
        // first login.
        VSessionIdentity id;
        id.user = requestUser;
        id.sessionId = sessionId;
        id.orgId = orgId;
        const auto mode = sysParams.constFind(QStringLiteral("trademode"));
        if (mode != sysParams.constEnd())
            id.tradeMode = mode.value();
        id.memoryTradeMode = memoryTradeMode;
        id.stationAddress = stationAddress;
        return id;
    }
};

namespace {
// Takes stateLock exclusively. std::shared_mutex is not recursive, so callers must not hold
// stateLock when they call this.
void setSysStatus(const std::unique_ptr<VBusinessPrivate>& d, const QString& status)
{
    std::unique_lock<std::shared_mutex> lock(d->stateLock);
    d->sysStatus = status;
}
} // namespace

VBusiness* VBusiness::createBusiness()
{
    return VSingleton<VBusiness>::create();
}

VBusiness* VBusiness::instance()
{
    return VSingleton<VBusiness>::instance();
}

void VBusiness::freeBusiness()
{
    VSingleton<VBusiness>::destroy();
}

VBusiness::VBusiness() : d(new VBusinessPrivate)
{
    // All request datasets are built here, once. Later calls only close them and set parameter
    // values.
    initParams();
}

VBusiness::~VBusiness()
{
    delete d->loginDs;
    delete d->challengeDs;
    delete d->logoutDs;
    delete d->modifyPwdDs;
    delete d->svrTimeDs;
    delete d->quotDs;
}

void VBusiness::handIdentity()
{
    // Does nothing without a core context or pool, so the pool then keeps whatever identity it
    // had.
    VCoreContext* context = vCore();
    VConnectionMgr* pool = context ? context->connMgr() : nullptr;
    if (!pool)
        return;
    VSessionIdentity id;
    {
        // The identity is copied under the shared lock and handed over after it is released, so
        // the pool is never called with stateLock held.
        std::shared_lock<std::shared_mutex> lock(d->stateLock);
        id = d->identity();
    }
    pool->setIdentity(id);
}

void VBusiness::initParams()
{
    // The final login request. Its parameters are filled in doLoginTestAfterConnect, but it is
    // sent only from answerChallenge, once the server's salt is known.
    VDataset* ds = d->loginDs = new VDataset(this);
    ds->setBusiness(true);
    ds->setLbm(QStringLiteral("600800"));
    ds->setDescribe(QStringLiteral("验证用户登录"));
    ds->setExecMode(vd::emAsync);
    ds->setTimeout(120);
    ds->addParam(QStringLiteral("usercode"), QStringLiteral("用户代码"), vd::dtString, 64);
    ds->addParam(QStringLiteral("trademode"), QStringLiteral("交易模式"), vd::dtString, 64);
    ds->addParam(QStringLiteral("hostname"), QStringLiteral("机器名称"), vd::dtString, 64);
    ds->addParam(QStringLiteral("timestamp"), QStringLiteral("缓存时间戳"), vd::dtInt64, 64);
    ds->addParam(QStringLiteral("clitype"), QStringLiteral("客户端类型"), vd::dtString, 64);
    ds->addParam(QStringLiteral("cliversion"), QStringLiteral("客户端版本号"), vd::dtString, 64);
    ds->addParam(QStringLiteral("clibuildsno"), QStringLiteral("客户端Build号"), vd::dtInt64, 0);
    // The login exchange's client-final message; the answer's "scram" is the server-final one.
    ds->addParam(QStringLiteral("scram"), QStringLiteral("登录校验"), vd::dtString, 256);
    // Names are plain Latin-1 and captions are UTF-8, so each is converted with its own decoder
    // below.
    const struct
    {
        const char* name;
        const char* caption;
        int type;
        int size;
    } loginFields[] = {
        {"userid", "用户编号", vd::dtString, 64},
        {"username", "用户名称", vd::dtString, 64},
        {"usercode", "用户昵称", vd::dtString, 64},
        {"sex", "用户性别", vd::dtChar, 1},
        {"orgid", "机构编号", vd::dtString, 32},
        {"orgname", "机构名称", vd::dtString, 128},
        {"roleid", "角色编号", vd::dtString, 32},
        {"rolename", "角色名称", vd::dtString, 64},
        {"busidate", "交易日期", vd::dtInteger, 8},
        {"lastsysdate", "上一交易日期", vd::dtInteger, 8},
        {"nexttradedate", "下一交易日期", vd::dtInteger, 8},
        {"sessionid", "会话号", vd::dtString, 64},
        {"pwdstatus", "密码状态", vd::dtChar, 1},
        {"pwdvaliddays", "密码有效天数", vd::dtInteger, 8},
        {"pwdlastmoddate", "密码上次修改日期", vd::dtInteger, 8},
        {"fullupdate", "增量更新标志", vd::dtInteger, 8},
        {"lastlogindate", "上次登录日期", vd::dtInteger, 8},
        {"lastlogintime", "上次登录时间", vd::dtInteger, 8},
        {"lastnetaddr", "上次登录站点", vd::dtString, 128},
        {"trademode", "连接服务器类型", vd::dtString, 1},
        {"importstatus", "连接服务器状态", vd::dtString, 1},
        {"scram", "登录校验", vd::dtString, 256},
    };
    for (const auto& f : loginFields)
        ds->addField(QString::fromLatin1(f.name), QString::fromUtf8(f.caption), f.type, f.size);
    // A direct connection runs the slot on the thread that emits onAfterOpen. That is the I/O
    // thread the state comment names, so the slot locks stateLock.
    connect(ds, &VDataset::onAfterOpen, this, &VBusiness::doLoginAfterOpen, Qt::DirectConnection);

    // The first request of the login exchange: client-first out, server-first back.
    ds = d->challengeDs = new VDataset(this);
    ds->setBusiness(true);
    ds->setLbm(QStringLiteral("600800"));
    ds->setDescribe(QStringLiteral("登录质询"));
    ds->setExecMode(vd::emAsync);
    ds->setTimeout(120);
    ds->addParam(QStringLiteral("usercode"), QStringLiteral("用户代码"), vd::dtString, 64);
    ds->addParam(QStringLiteral("scram"), QStringLiteral("登录校验"), vd::dtString, 256);
    ds->addField(QStringLiteral("scram"), QStringLiteral("登录校验"), vd::dtString, 256);
    connect(ds, &VDataset::onAfterOpen, this, &VBusiness::doLoginChallengeAfterOpen, Qt::DirectConnection);

    ds = d->logoutDs = new VDataset(this);
    ds->setBusiness(true);
    ds->setLbm(QStringLiteral("600802"));
    ds->setDescribe(QStringLiteral("注销用户登录"));
    // Sent synchronously with a short timeout, so logout waits briefly and then clears the session
    // whatever the answer.
    ds->setExecMode(vd::emSync);
    ds->setTimeout(3);

    ds = d->modifyPwdDs = new VDataset(this);
    ds->setBusiness(true);
    ds->setLbm(QStringLiteral("103205"));
    ds->setDescribe(QStringLiteral("修改用户密码"));
    ds->setExecMode(vd::emSync);
    ds->addParam(QStringLiteral("userid"), QStringLiteral("用户标识"), vd::dtInteger, 8);
    // Both passwords travel as encoded text, inside the session; the answer names the new salt
    // and iterations.
    ds->addParam(QStringLiteral("oldpwd"), QStringLiteral("用户原密码"), vd::dtString, 8);
    ds->addParam(QStringLiteral("newpwd"), QStringLiteral("用户新密码"), vd::dtString, 8);
    ds->addField(QStringLiteral("scram"), QStringLiteral("登录校验"), vd::dtString, 256);

    // synServerTime rewrites the execution mode before each send, so the mode set here only holds
    // until the first sync.
    ds = d->svrTimeDs = new VDataset(this);
    ds->setBusiness(true);
    ds->setLbm(QStringLiteral("600816"));
    ds->setDescribe(QStringLiteral("同步交易服务器时间"));
    ds->setExecMode(vd::emAsync);
    ds->addField(QStringLiteral("phydate"), QStringLiteral("服务器本地日期"), vd::dtInteger, 8);
    ds->addField(QStringLiteral("phytime"), QStringLiteral("服务器本地时间"), vd::dtInteger, 8);
    ds->addField(QStringLiteral("busidate"), QStringLiteral("交易日期"), vd::dtInteger, 8);
    ds->addField(QStringLiteral("status"), QStringLiteral("系统状态"), vd::dtChar, 8);
    connect(ds, &VDataset::onAfterOpen, this, &VBusiness::doQuerySvrTimeAfterOpen, Qt::DirectConnection);

    ds = d->quotDs = new VDataset(this);
    ds->setBusiness(true);
    ds->setLbm(QStringLiteral("602105"));
    ds->setDescribe(QStringLiteral("查询证券行情"));
    // Sent synchronously, so quotQuery reads the rows right after execBiz while holding
    // datasetMutex.
    ds->setExecMode(vd::emSync);
    ds->addParam(QStringLiteral("stkid"), QStringLiteral("证券内码"), vd::dtString, 32);
    ds->addParam(QStringLiteral("stkcode"), QStringLiteral("证券代码"), vd::dtString, 32);
    ds->addParam(QStringLiteral("market"), QStringLiteral("证券市场"), vd::dtString, 1);
}

// --- login ------------------------------------------------------------------------------

bool VBusiness::login(const QString& userCode, const QString& password, bool alternative,
                      const QString& tradeMode)
{
    {
        // All fields of the new attempt are set under one exclusive lock, so readers never see
        // this attempt's code next to the last one's mode.
        std::unique_lock<std::shared_mutex> lock(d->stateLock);
        d->sysStatus = QStringLiteral("正在登录");
        d->alternative = alternative;
        d->typedPassword = password;
        d->loginCode = userCode;
        d->nickName = userCode;
        d->tradeModeRequested = tradeMode;
    }
    VCoreContext* context = vCore();
    if (context)
        context->sendProgressMsg(0, QStringLiteral("连接交易服务器..."));
    VConnectionMgr* connMgr = context ? context->connMgr() : nullptr;
    // True here only means the connection attempt started. The result arrives through
    // onLoginCompleted, from doLoginTestAfterConnect onward.
    if (!connMgr || !connMgr->connectServer(true, false, this, SLOT(doLoginTestAfterConnect()))) {
        setSysStatus(d, kLoginFailed);
        emit onLoginCompleted(-1, QStringLiteral("连接岚峰云失败,请检查网络设置"));
        return false;
    }
    return true;
}

void VBusiness::doLoginTestAfterConnect()
{
    // When the caller is not a VConnection, the status check is skipped and the login goes on.
    if (auto* connection = qobject_cast<VConnection*>(sender())) {
        // Drops the connections from that connection to this object, so a later status change does
        // not run the login again.
        connection->disconnect(this);
        if (connection->status() != vd::csConnected) {
            // The connection's own words name the server that failed and how.
            const QString reason = connection->errMsg();
            doLoginCompleted(connection->errCode(),
                             QStringLiteral("连接岚峰云失败，请检查网络配置") +
                                 (reason.isEmpty() ? QString() : QLatin1Char('\n') + reason));
            return;
        }
    }
    // Copied under the shared lock, because the encoding and station lookup below run without it.
    QString typed, nick, tradeModeRequested;
    bool alternative = false;
    {
        std::shared_lock<std::shared_mutex> lock(d->stateLock);
        typed = d->typedPassword;
        nick = d->nickName;
        tradeModeRequested = d->tradeModeRequested;
        alternative = d->alternative;
    }
    // Without a typed password (a relogin) the keys of the last login serve, if the server's salt
    // is still the one they were made for.
    const QString encoded = typed.isEmpty() ? QString() : encodePassword(typed, nick);
    // A typed password that fails to encode stops the login here. An empty password gets through
    // with empty encoded text, which selects the stored keys in answerChallenge.
    if (!typed.isEmpty() && encoded.isEmpty()) {
        setSysStatus(d, kLoginFailed);
        emit onLoginCompleted(-1, kDecodeFailed);
        return;
    }
    VCoreContext* context = vCore();
    VConnectionMgr* connMgr = context ? context->connMgr() : nullptr;
    // The interfaces may have changed since the last login.
    const QString station =
        d->hardInfo.getClientHardIds(true, connMgr ? connMgr->settings().stationAddrFormat : 0);
    {
        std::unique_lock<std::shared_mutex> lock(d->stateLock);
        // The typed password is dropped once encoded. All exchange state is reset, so nothing from
        // an earlier attempt mixes into this one.
        d->typedPassword.clear();
        d->exchangeEncoded = encoded.toLatin1();
        d->exchangeSalted.clear();
        d->exchangeSalt.clear();
        d->exchangeIterations = 0;
        d->exchangeServerSignature.clear();
        d->exchangeNonce = vscram::nonce();
        // The client-first message without its header: escaped user name and fresh nonce. The
        // challenge sends it with its header, and the proof later signs it as part of the auth
        // message.
        d->exchangeFirstBare = "n=" + vscram::escapeName(nick.toUtf8()) + ",r=" + d->exchangeNonce;
        d->requestUser = alternative ? QStringLiteral("0") : nick;
        d->stationAddress = station;
        if (!alternative)
            d->userId = nick.toInt();
    }

    VDataset* ds = d->loginDs;
    ds->close();
    ds->setParamValue(QStringLiteral("usercode"), nick.toLocal8Bit());
    ds->setParamValue(QStringLiteral("trademode"), tradeModeRequested.toLocal8Bit());
    ds->setParamValue(QStringLiteral("hostname"), vf::getLocalMachineName());
    QString clientType;
    if (context && context->config())
        clientType = context->config()
                         ->cfgSystemDb()
                         ->getGroupValue(QStringLiteral("Systems"), QStringLiteral("ClientType"))
                         .value;
    // Defaults to "1" when the configuration has no ClientType.
    ds->setParamValue(QStringLiteral("clitype"), clientType.isEmpty() ? QStringLiteral("1") : clientType);
    ds->setParamValue(QStringLiteral("cliversion"),
                      context ? context->sysVars(QStringLiteral("ProductVersion")).toString().toLocal8Bit()
                              : QByteArray());
    ds->setParamValue(QStringLiteral("clibuildsno"),
                      context ? context->sysVars(QStringLiteral("ProductBuildVer")).toString().toLongLong()
                              : 0);

    // Clears any client-final message from an earlier attempt. answerChallenge writes the new one
    // just before sending.
    ds->setParamValue(QStringLiteral("scram"), QString());

    // The login exchange goes out as this user, without a session.
    handIdentity();
    if (context)
        context->sendProgressMsg(0, QStringLiteral("验证用户信息..."));
    VDataset* challenge = d->challengeDs;
    challenge->close();
    challenge->setParamValue(QStringLiteral("usercode"), nick);
    {
        std::shared_lock<std::shared_mutex> lock(d->stateLock);
        challenge->setParamValue(QStringLiteral("scram"), QString::fromLatin1("n,," + d->exchangeFirstBare));
    }
    // When execBiz refuses, the failure is emitted here. Otherwise the answer comes through
    // doLoginChallengeAfterOpen.
    if (!context || !context->execBiz(*challenge, false, false, vd::ctTrade)) {
        setSysStatus(d, kLoginFailed);
        emit onLoginCompleted(-1, QStringLiteral("验证用户登录失败！"));
    }
}

void VBusiness::doLoginChallengeAfterOpen()
{
    // Keys are derived and the next request sent on this object's thread, not the connection's.
    QMetaObject::invokeMethod(this, &VBusiness::answerChallenge, Qt::QueuedConnection);
}

void VBusiness::answerChallenge()
{
    VDataset* challenge = d->challengeDs;
    // A non-zero code from the server ends the login. The encoded password is dropped on this path
    // as well.
    if (challenge->returnCode() != 0) {
        {
            std::unique_lock<std::shared_mutex> lock(d->stateLock);
            d->loginSuccess = false;
            d->exchangeEncoded.clear();
        }
        doLoginCompleted(challenge->returnCode(), challenge->returnMsg());
        return;
    }
    // With no rows, serverFirst is empty, vscram::parse gets nothing to read, and the attempt ends
    // as kExchangeFailed.
    const QByteArray serverFirst = challenge->recordCount() > 0
                                       ? challenge->fieldValue(0, QStringLiteral("scram")).toString().toUtf8()
                                       : QByteArray();
    QHash<char, QByteArray> a;
    QByteArray clientFinal;
    QString failure;
    {
        std::unique_lock<std::shared_mutex> lock(d->stateLock);
        // The encoded password is taken and cleared on every path through this block, so it never
        // outlives this step.
        const QByteArray encoded = d->exchangeEncoded;
        d->exchangeEncoded.clear();
        d->exchangeSalted.clear();
        bool numeric = false;
        const bool parsed = vscram::parse(serverFirst, &a);
        const int rounds = a.value('i').toInt(&numeric);
        const QByteArray salt = QByteArray::fromBase64(a.value('s'));
        // Iterations must be 1 to kMaxIterations, the salt must decode to something, and the
        // combined nonce must extend the client's without a comma. For a client nonce "abc",
        // "abcXYZ" passes, while "abc" alone or "xbcXYZ" fails.
        if (!parsed || !numeric || rounds < 1 || rounds > kMaxIterations || salt.isEmpty() ||
            !a.value('r').startsWith(d->exchangeNonce) || a.value('r').size() <= d->exchangeNonce.size() ||
            a.value('r').contains(',')) {
            failure = kExchangeFailed;
        } else {
            QByteArray salted;
            // A typed password derives fresh keys. A relogin reuses the stored keys only when salt
            // and iterations match the server's exactly, so a password changed elsewhere (new
            // salt) leaves salted empty.
            if (!encoded.isEmpty())
                salted = vscram::saltedPassword(encoded, salt, rounds);
            else if (!d->salted.isEmpty() && d->saltedSalt == salt && d->saltedIterations == rounds)
                salted = d->salted;
            if (salted.isEmpty()) {
                failure = QStringLiteral("登录失败：密码已在别处修改，请重新输入密码。");
            } else {
                // The client-final message without its proof. The auth message joins all three
                // messages, the proof is derived from salted, and the expected server signature is
                // kept for doLoginAfterOpen.
                const QByteArray withoutProof = "c=biws,r=" + a.value('r');
                const QByteArray auth = vscram::authMessage(d->exchangeFirstBare, serverFirst, withoutProof);
                clientFinal = withoutProof + ",p=" + vscram::clientProof(salted, auth).toBase64();
                d->exchangeSalted = salted;
                d->exchangeSalt = salt;
                d->exchangeIterations = rounds;
                d->exchangeServerSignature = vscram::serverSignature(vscram::serverKey(salted), auth);
            }
        }
    }
    if (!failure.isEmpty()) {
        setSysStatus(d, kLoginFailed);
        qCWarning(lcSession).noquote() << failure;
        // Without keys for the server's salt the password is needed: a refusal, as the server's
        // own for a wrong password (1002), not a network failure to retry.
        emit onLoginCompleted(failure == kExchangeFailed ? -1 : kNeedPassword, failure);
        return;
    }
    VDataset* ds = d->loginDs;
    // Only now does the login request go out, carrying the proof. Its answer comes through
    // doLoginAfterOpen.
    ds->setParamValue(QStringLiteral("scram"), QString::fromLatin1(clientFinal));
    VCoreContext* context = vCore();
    if (!context || !context->execBiz(*ds, false, false, vd::ctTrade)) {
        setSysStatus(d, kLoginFailed);
        emit onLoginCompleted(-1, QStringLiteral("验证用户登录失败！"));
    }
}

void VBusiness::doLoginAfterOpen()
{
    VDataset* ds = d->loginDs;
    // The checks run in order: return code, rows, field shape, server signature. Any failure
    // leaves the session fields of the earlier state in place and loginSuccess false.
    if (ds->returnCode() != 0) {
        {
            std::unique_lock<std::shared_mutex> lock(d->stateLock);
            d->loginSuccess = false;
            d->exchangeSalted.clear();
            d->exchangeServerSignature.clear();
        }
        doLoginCompleted(ds->returnCode(), ds->returnMsg());
        return;
    }
    if (ds->recordCount() == 0) {
        {
            std::unique_lock<std::shared_mutex> lock(d->stateLock);
            d->loginSuccess = false;
        }
        setSysStatus(d, kLoginFailed);
        emit onLoginCompleted(-1, QStringLiteral("登录失败：没有查询到用户数据。"));
        return;
    }
    const QString malformed = malformedLoginAnswer(ds);
    if (!malformed.isEmpty()) {
        // An answer that does not say who we are is no login, whatever its code says.
        {
            std::unique_lock<std::shared_mutex> lock(d->stateLock);
            d->loginSuccess = false;
        }
        setSysStatus(d, kLoginFailed);
        qCCritical(lcSession).noquote() << malformed;
        emit onLoginCompleted(-1, malformed);
        return;
    }
    auto value = [ds](const char* field) { return ds->fieldValue(0, QLatin1String(field)); };
    bool proven = false;
    {
        // A server that cannot sign the exchange with the user's key is not the one holding the
        // password: its session is not taken.
        std::unique_lock<std::shared_mutex> lock(d->stateLock);
        const QByteArray serverFinal = value("scram").toString().toUtf8();
        // Proven only if a signature was computed for this attempt and the answer's scram equals
        // "v=" followed by its base64 text. An empty or missing answer field never passes.
        proven = !d->exchangeServerSignature.isEmpty() &&
                 vscram::same(serverFinal, "v=" + d->exchangeServerSignature.toBase64());
        if (proven) {
            // The exchange's keys become the relogin keys only after the server has proven it
            // knows them.
            d->salted = d->exchangeSalted;
            d->saltedSalt = d->exchangeSalt;
            d->saltedIterations = d->exchangeIterations;
        }
        // The exchange keys are cleared whether or not the proof held, so the next attempt starts
        // clean.
        d->exchangeSalted.clear();
        d->exchangeServerSignature.clear();
        if (!proven)
            d->loginSuccess = false;
    }
    if (!proven) {
        setSysStatus(d, kLoginFailed);
        qCCritical(lcSession).noquote()
            << QStringLiteral("the server's login answer carries no valid signature");
        emit onLoginCompleted(-1, QStringLiteral("登录失败：服务器未能证明其身份。"));
        return;
    }
    bool alternative = false;
    int id = 0;
    {
        std::unique_lock<std::shared_mutex> lock(d->stateLock);
        d->loginSuccess = true;
        // An empty sysStatus marks a logged-in session.
        d->sysStatus.clear();
        d->userId = value("userid").toInt();
        d->userName = value("username").toString();
        d->nickName = value("usercode").toString();
        d->userSex = vf::strToChar(value("sex").toString());
        d->orgId = value("orgid").toString();
        d->orgName = value("orgname").toString();
        d->roleName = value("rolename").toString();
        d->sysDate = value("busidate").toInt();
        d->sessionId = value("sessionid").toString();
        d->pwdStatus = vf::strToChar(value("pwdstatus").toString());
        d->pwdValidDays = value("pwdvaliddays").toInt();
        d->pwdLastModifyDate = value("pwdlastmoddate").toInt();
        d->fullUpdate = value("fullupdate").toInt();
        d->lastLoginDate = value("lastlogindate").toInt();
        d->lastLoginTime = value("lastlogintime").toInt();
        d->lastNetAddr = value("lastnetaddr").toString();
        d->sysParams.insert(QStringLiteral("lastsysdate"), value("lastsysdate").toString());
        d->sysParams.insert(QStringLiteral("nexttradedate"), value("nexttradedate").toString());
        QString tradeMode = value("trademode").toString();
        // An answer without trademode counts as "0", so memoryTradeMode ends false.
        if (tradeMode.isEmpty())
            tradeMode = QStringLiteral("0");
        d->memoryTradeMode = tradeMode == QLatin1String("1");
        d->sysParams.insert(QStringLiteral("trademode"), tradeMode);
        d->memoryTradeReady = value("importstatus").toInt() == 1;
        d->menuAuths.clear();
        // Menus come from the first sub-dataset and parameters from the second. A parameter named
        // like lastsysdate or trademode overwrites the value inserted just above.
        if (VDataset* menus = ds->subDataset(0)) {
            for (int r = 0; r < menus->recordCount(); ++r) {
                const int menuId = menus->fieldValue(r, QStringLiteral("menuid")).toInt();
                d->menuAuths.insert(menuId, menuId);
            }
        }
        if (VDataset* params = ds->subDataset(1)) {
            for (int r = 0; r < params->recordCount(); ++r)
                d->sysParams.insert(params->fieldValue(r, QStringLiteral("paramid")).toString(),
                                    params->fieldValue(r, QStringLiteral("paramvalue")).toString());
        }
        alternative = d->alternative;
        id = d->userId;
    }
    // An alternative login named user "0" until now. From here requests carry the number the
    // server gave.
    if (alternative) {
        std::unique_lock<std::shared_mutex> lock(d->stateLock);
        d->requestUser = QString::number(id);
    }
    // Requests from now on carry the session the server issued.
    handIdentity();
    // The return code is 0 on this path, since non-zero codes returned earlier.
    emit onLoginCompleted(ds->returnCode(), ds->returnMsg());
}

void VBusiness::doLoginCompleted(int code, const QString& message)
{
    // Every failed login ends as failed, whatever code the connection or the server gave.
    if (code != 0)
        setSysStatus(d, kLoginFailed);
    emit onLoginCompleted(code, message);
}

bool VBusiness::relogin(const QString& newPassword)
{
    QString code, password, tradeMode;
    bool alternative = false;
    {
        std::unique_lock<std::shared_mutex> lock(d->stateLock);
        // Without a stored code (never logged in, or logged out) there is nothing to repeat, and
        // no request is sent.
        if (d->loginCode.isEmpty())
            return false;
        code = d->loginCode;
        // Without a new password the keys of the last login are used.
        password = newPassword;
        alternative = d->alternative;
        tradeMode = d->tradeModeRequested;
    }
    return login(code, password, alternative, tradeMode);
}

QString VBusiness::loginCode() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->loginCode;
}

bool VBusiness::logout()
{
    VCoreContext* context = vCore();
    VConnectionMgr* pool = context ? context->connMgr() : nullptr;
    // Without a logged-in session nothing is sent. The pool's identity is cleared and the call
    // reports success.
    if (!loginSuccess()) {
        // Nor does the pool keep a password the server refused.
        if (pool)
            pool->clearIdentity();
        return true;
    }
    // The logout request goes out only for a live session. Its result is returned, but the
    // clearing below happens either way.
    const bool ok = context && context->execBiz(*d->logoutDs, false, false, vd::ctTrade);
    // Nothing goes out in the name of a user who has left, with or without the server's answer.
    if (pool)
        pool->clearIdentity();
    // Clearing the stored keys and loginCode means a later relogin refuses and a new login needs
    // the typed password.
    std::unique_lock<std::shared_mutex> lock(d->stateLock);
    d->loginSuccess = false;
    d->userId = 0;
    d->userName.clear();
    d->nickName.clear();
    d->typedPassword.clear();
    d->salted.clear();
    d->saltedSalt.clear();
    d->saltedIterations = 0;
    d->exchangeEncoded.clear();
    d->exchangeSalted.clear();
    d->exchangeServerSignature.clear();
    d->requestUser.clear();
    d->stationAddress.clear();
    d->loginCode.clear();
    d->userSex = '0';
    d->pwdStatus = '1';
    d->pwdValidDays = 0;
    d->pwdLastModifyDate = 0;
    d->sessionId.clear();
    d->roleName.clear();
    d->execAuth.clear();
    d->bizAuth.clear();
    d->orgId.clear();
    d->orgName.clear();
    d->checkLevel.clear();
    d->userLevel.clear();
    d->menuAuths.clear();
    d->fullUpdate = 0;
    d->sysParams.clear();
    d->sysStatus = QStringLiteral("系统已注销");
    return ok;
}

// --- server clock, trade mode, password ----------------------------------------------------

bool VBusiness::synServerTime(bool synchronous)
{
    VDataset* ds = d->svrTimeDs;
    ds->close();
    // Each call picks its own mode. The dataset keeps that mode until the next call.
    ds->setExecMode(synchronous ? vd::emSync : vd::emAsync);
    {
        std::unique_lock<std::shared_mutex> lock(d->stateLock);
        // The old server time is cleared, so sysTime falls back to the local clock until an answer
        // is taken.
        d->serverDateTime = QDateTime();
        d->synBegin = vclock::nowMs();
    }
    VCoreContext* context = vCore();
    // A synchronous answer is taken below, not a second time through the completion signal.
    const bool blocked = ds->blockSignals(synchronous);
    const bool ok = context && context->execBiz(*ds, false, false, vd::ctTrade);
    // Restores the earlier blocking state rather than forcing signals back on.
    ds->blockSignals(blocked);
    if (!ok)
        return false;
    // For an asynchronous call, true only means the request went out. The answer is handled when
    // onAfterOpen fires.
    if (synchronous)
        doQuerySvrTimeAfterOpen();
    return true;
}

void VBusiness::doQuerySvrTimeAfterOpen()
{
    VDataset* ds = d->svrTimeDs;
    // An empty answer changes nothing and emits no signal.
    if (ds->recordCount() == 0)
        return;
    {
        std::unique_lock<std::shared_mutex> lock(d->stateLock);
        d->sysStatus = ds->fieldValue(0, QStringLiteral("status")).toString();
        d->sysDate = ds->fieldValue(0, QStringLiteral("busidate")).toInt();
        d->phyDate = ds->fieldValue(0, QStringLiteral("phydate")).toInt();
        const qint64 roundTrip = vclock::nowMs() - d->synBegin;
        bool timeOk = false;
        d->phyTime = ds->fieldValue(0, QStringLiteral("phytime")).toInt(&timeOk);
        // The clock runs on the server's calendar day; the trade date is the next trading day
        // out of hours and on holidays, and is no clock. Midnight (0) is a time like any other.
        const int day = d->phyDate > 0 ? d->phyDate : d->sysDate;
        // The time must parse and be non-negative. An impossible date or time gives an invalid
        // QDateTime, and the clock then stays on local time.
        const QDateTime server = timeOk && d->phyTime >= 0 ? serverDateTime(day, d->phyTime) : QDateTime();
        if (server.isValid()) {
            // Example: request sent at local 1000 ms and answered at 1200 ms gives a round trip of
            // 200. synBegin becomes 1100, the moment taken to match the server's stamp.
            d->synBegin += roundTrip / 2;
            d->serverDateTime = server;
        }
    }
    // Emitted for every answer with rows, including one whose time could not be used.
    emit onSynSysTimeStatus();
}

QDateTime VBusiness::serverDateTime(int date, int time)
{
    // The date is read as yyyymmdd and the time as HHMMSSmmm: time 93015250 gives 9:30:15.250, and
    // 0 gives midnight.
    return QDateTime(QDate(date / 10000, date / 100 % 100, date % 100),
                     QTime(time / 10000000, time % 10000000 / 100000, time % 100000 / 1000, time % 1000));
}

int VBusiness::sysDate() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->sysDate;
}
int VBusiness::phyDate() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->phyDate;
}
int VBusiness::phyTime() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->phyTime;
}
qint64 VBusiness::synBeginTime() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    // Returns the adjusted value, that is, the local moment matching serverDateTime.
    return d->synBegin;
}

QDateTime VBusiness::sysTime() const
{
    const qint64 now = vclock::nowMs();
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    // With synBegin 1100 and the local clock at 1500, the result is the server's time plus 400 ms.
    // Before any usable sync it is the local time.
    if (d->synBegin > 0 && d->serverDateTime.isValid())
        return d->serverDateTime.addMSecs(now - d->synBegin);
    return QDateTime::fromMSecsSinceEpoch(now);
}

bool VBusiness::switchTradeMode(int mode)
{
    VCoreContext* context = vCore();
    VCacheMgr* caches = context ? context->cacheMgr() : nullptr;
    const QStringList tradeCaches{QStringLiteral("@stkasset"), QStringLiteral("@ftasset"),
                                  QStringLiteral("@stkhold"),  QStringLiteral("@fthold"),
                                  QStringLiteral("@order"),    QStringLiteral("@match")};
    // Asking for the mode already in force returns true at once, with no identity hand-off and no
    // cache refresh.
    if (mode == 0) {
        std::unique_lock<std::shared_mutex> lock(d->stateLock);
        if (!d->memoryTradeMode)
            return true;
        d->memoryTradeMode = false;
        d->memoryTradeReady = false;
        lock.unlock();
        qCDebug(lcSession).noquote() << QStringLiteral("当前已切换到普通交易模式");
    } else if (mode == 1) {
        std::unique_lock<std::shared_mutex> lock(d->stateLock);
        if (d->memoryTradeMode)
            return true;
        d->memoryTradeMode = true;
        // Switching to mode 1 marks it ready at once and refreshes the account cache before the
        // others.
        d->memoryTradeReady = true;
        lock.unlock();
        qCDebug(lcSession).noquote() << QStringLiteral("当前已切换到极速交易模式");
        if (caches)
            caches->refreshCache(QStringLiteral("@acctsecu"), nullptr);
    } else {
        // Any mode other than 0 or 1 shows an error and returns false, leaving state unchanged.
        VNotifier::error(QStringLiteral("系统切换失败:\n不支持的交易系统类型[%1]").arg(mode), QString(),
                         Qt::ApplicationModal);
        qCCritical(lcSession).noquote() << QStringLiteral("不支持的交易系统类型[%1]").arg(mode);
        return false;
    }
    // The new trade mode goes to the pool before the trade caches are refreshed, so their requests
    // carry it.
    handIdentity();
    if (caches) {
        for (const QString& name : tradeCaches)
            caches->refreshCache(name, nullptr);
    }
    return true;
}

bool VBusiness::modifyPassword(const QString& oldPassword, const QString& newPassword, bool showSuccess,
                               QString* failure)
{
    const QString title = QStringLiteral("修改密码");
    // With a failure pointer the reason goes to the caller and nothing is shown. Without one the
    // user sees a modal error. Either way the call returns false.
    auto refuse = [&](const QString& reason) {
        if (failure)
            *failure = reason;
        else
            VNotifier::error(reason, title, Qt::ApplicationModal);
        return false;
    };
    VCoreContext* context = vCore();
    // Prefers the context's user id. The key is that number as text, so both passwords are encoded
    // with the same key.
    const int user = context ? context->userId() : userId();
    const QString key = QString::number(user);
    const QString oldEncoded = encodePassword(oldPassword, key);
    const QString newEncoded = encodePassword(newPassword, key);
    // Nothing is sent if either password fails to encode.
    if (oldEncoded.isEmpty() || newEncoded.isEmpty())
        return refuse(QStringLiteral("密码加密失败!"));
    VDataset* ds = d->modifyPwdDs;
    ds->close();
    ds->setParamValue(QStringLiteral("userid"), user);
    ds->setParamValue(QStringLiteral("oldpwd"), oldEncoded);
    ds->setParamValue(QStringLiteral("newpwd"), newEncoded);
    const bool ok = context && context->execBiz(*ds, false, false, vd::ctTrade);
    // The encoded passwords are not kept in the request once it has been sent.
    ds->clearParamValues();
    if (!ok) {
        const QString answer = ds->returnMsg();
        qCWarning(lcSession).noquote()
            << QStringLiteral("执行业务[%1]失败:[%2]%3").arg(ds->lbm()).arg(ds->returnCode()).arg(answer);
        // The user reads the server's reason, not which request carried it.
        const QString reason = VConnectionMgr::userMessage(answer);
        return refuse(reason.isEmpty() ? QStringLiteral("密码修改失败!") : reason);
    }
    {
        // The answer names the new salt and iterations ("s=...,i=..."): the keys a relogin needs
        // are made now, and the password is not kept.
        std::unique_lock<std::shared_mutex> lock(d->stateLock);
        QHash<char, QByteArray> a;
        bool numeric = false;
        const bool parsed = ds->recordCount() > 0 &&
                            vscram::parse(ds->fieldValue(0, QStringLiteral("scram")).toString().toUtf8(), &a);
        const int rounds = a.value('i').toInt(&numeric);
        const QByteArray salt = QByteArray::fromBase64(a.value('s'));
        // Same checks as the login challenge. Keys for the new password are derived now, so a
        // relogin can run without it.
        if (parsed && numeric && rounds >= 1 && rounds <= kMaxIterations && !salt.isEmpty()) {
            d->salted = vscram::saltedPassword(newEncoded.toLatin1(), salt, rounds);
            d->saltedSalt = salt;
            d->saltedIterations = rounds;
        } else {
            // Without a usable salt in the answer, the stored keys are dropped, and a later
            // relogin ends with kNeedPassword until the password is typed again.
            d->salted.clear();
        }
        // Requests from now on name the user by number.
        d->requestUser = key;
    }
    handIdentity();
    if (showSuccess)
        VNotifier::info(QStringLiteral("密码修改成功!"));
    return true;
}

char VBusiness::pwdStatus() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->pwdStatus;
}
int VBusiness::pwdValidDays() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->pwdValidDays;
}
int VBusiness::pwdLastModifyDate() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->pwdLastModifyDate;
}

QDate VBusiness::pwdMaturityDay() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    // With both values known, the result is the last change date plus the valid days. Otherwise it
    // is today by the local clock.
    if (d->pwdLastModifyDate >= 1 && d->pwdValidDays >= 1)
        return vf::intToDate(d->pwdLastModifyDate).addDays(d->pwdValidDays);
    return QDateTime::fromMSecsSinceEpoch(vclock::nowMs()).date();
}

// --- quote query ---------------------------------------------------------------------------

bool VBusiness::quotQuery(char market, const QString& code, VQuotData* quot)
{
    // Held for the whole query, because the one quotDs is closed, filled, sent and read in
    // sequence.
    QMutexLocker lock(&d->datasetMutex);
    VDataset* ds = d->quotDs;
    ds->close();
    ds->setParamValue(QStringLiteral("market"), QString(QLatin1Char(market)));
    ds->setParamValue(QStringLiteral("stkcode"), code);
    VCoreContext* context = vCore();
    // Returns false when quot is null, there is no context, the send fails or no row comes back.
    // quot is then left untouched.
    if (!quot || !context || !context->execBiz(*ds, false, false, vd::ctTrade) || ds->recordCount() == 0)
        return false;

    auto num = [ds](const char* field) { return ds->fieldValue(0, QLatin1String(field)).toDouble(); };
    auto price = [&num](const char* field) {
        const double v = num(field);
        // A value at or below the tolerance becomes kNoPrice, so 0 reads as no price instead of a
        // price of zero.
        return v > kPriceTolerance ? v : kNoPrice;
    };
    quot->market = market;
    quot->code = QString::fromLocal8Bit(
        ds->fieldValue(0, QStringLiteral("stkcode")).toString().toLocal8Bit().left(64));
    quot->suspend = vf::strToChar(ds->fieldValue(0, QStringLiteral("stopflag")).toString());
    quot->lastPrice = price("lastprice");
    quot->lowPrice = price("lowprice");
    quot->highPrice = price("highprice");
    quot->avgPrice = price("avgprice");
    quot->preClose = price("closeprice");
    quot->preSettPrice = price("presettprice");
    quot->openPrice = price("openprice");
    quot->settPrice = price("settprice");
    quot->upLimit = price("maxrisevalue");
    quot->downLimit = price("maxdownvalue");
    quot->matchQty = ds->fieldValue(0, QStringLiteral("matchqty")).toLongLong();
    quot->matchAmt = num("matchamt");
    static const char* const buyPrices[5] = {"buyprice1", "buyprice2", "buyprice3", "buyprice4", "buyprice5"};
    static const char* const buyVolumes[5] = {"buyvolume1", "buyvolume2", "buyvolume3", "buyvolume4",
                                              "buyvolume5"};
    static const char* const salePrices[5] = {"saleprice1", "saleprice2", "saleprice3", "saleprice4",
                                              "saleprice5"};
    static const char* const saleVolumes[5] = {"salevolume1", "salevolume2", "salevolume3", "salevolume4",
                                               "salevolume5"};
    for (int i = 0; i < 5; ++i) {
        quot->bidPrice[i] = price(buyPrices[i]);
        // Volumes are read as doubles and truncated toward zero, so 150.9 becomes 150.
        quot->bidVolume[i] = int(num(buyVolumes[i]));
        quot->askPrice[i] = price(salePrices[i]);
        quot->askVolume[i] = int(num(saleVolumes[i]));
    }

    calcQuotChange(market, quot);
    return true;
}

void VBusiness::calcQuotChange(char market, VQuotData* quot)
{
    // Both results stay 0 when there is no valid previous close or no valid reference price.
    quot->change = 0;
    quot->changeRatio = 0;
    if (!validPrice(quot->preClose))
        return;
    int hhmmss = quot->time;
    // A time above 240000 is taken to carry milliseconds: 93000500 becomes 93000.
    if (hhmmss > 240000)
        hhmmss /= 1000;
    // During the auction windows (market '0' or '1' at the open, market '0' at the close) the
    // first ask, or failing that the first bid, is the reference instead of the last price.
    const bool openingAuction = (market == '0' || market == '1') && hhmmss >= 91500 && hhmmss <= 92999;
    const bool closingAuction = market == '0' && hhmmss >= 145700 && hhmmss <= 149999;
    double reference = quot->lastPrice;
    if (openingAuction || closingAuction)
        reference = validPrice(quot->askPrice[0]) ? quot->askPrice[0] : quot->bidPrice[0];
    if (validPrice(reference)) {
        quot->change = reference - quot->preClose;
        // Example: previous close 10.00 and reference 10.50 give a change of 0.50 and a ratio of
        // 0.05, a fraction rather than a percentage.
        quot->changeRatio = quot->change / quot->preClose;
    }
}

// --- accessors -----------------------------------------------------------------------------

int VBusiness::userId() const
{
    // Each accessor below copies its field under the shared lock. Two calls in a row may still see
    // different logins.
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->userId;
}
QString VBusiness::userName() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->userName;
}
QString VBusiness::nickName() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->nickName;
}
char VBusiness::userSex() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->userSex;
}
QString VBusiness::orgId() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->orgId;
}
QString VBusiness::orgName() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->orgName;
}
QString VBusiness::roleName() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->roleName;
}
QString VBusiness::sessionId() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->sessionId;
}
QString VBusiness::execAuth() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->execAuth;
}
QString VBusiness::bizAuth() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->bizAuth;
}
QString VBusiness::checkLevel() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->checkLevel;
}
QString VBusiness::userLevel() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->userLevel;
}
QHash<int, int> VBusiness::menuAuthList() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->menuAuths;
}
int VBusiness::fullUpdateFlag() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->fullUpdate;
}
int VBusiness::lastLoginDate() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->lastLoginDate;
}
int VBusiness::lastLoginTime() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->lastLoginTime;
}
QString VBusiness::lastNetAddr() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->lastNetAddr;
}
bool VBusiness::isMemoryTradeMode() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->memoryTradeMode;
}
bool VBusiness::memoryTradeIsReady() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->memoryTradeReady;
}
bool VBusiness::loginSuccess() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->loginSuccess;
}
QString VBusiness::sysStatus() const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    return d->sysStatus;
}

QVariant VBusiness::sysParams(const QString& key) const
{
    std::shared_lock<std::shared_mutex> lock(d->stateLock);
    const auto it = d->sysParams.constFind(key);
    // A key the session has never received gives an invalid QVariant rather than an empty string.
    return it == d->sysParams.constEnd() ? QVariant() : QVariant(it.value());
}
