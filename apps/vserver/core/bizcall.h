#pragma once
#include "log/voutput.h"
#include "wire/wiremessage.h"

#include <functional>

class ServerCore;
struct ServerSession;

// Answer codes of the server (0: success).
namespace bizcode {
enum : int {
    UnknownFunction = 1000,
    BadParameter = 1001,
    LoginFailed = 1002,
    UserDisabled = 1003,
    UserLocked = 1004,
    ProtocolError = 1005,
    // A bound of the source address or the user reached (connections, memory): the request or
    // connection is refused, nothing else changes.
    LimitReached = 1006,
    NoSession = 1101,
    BadSession = 1102,
    SessionUserMismatch = 1103,
    NoRight = 1104,
    NotOwnPassword = 1201,
    WrongOldPassword = 1202,
    BadNewPassword = 1203,
    OrderRefused = 1301,
    OrderNotLive = 1302,
    StoreFailure = 1500,
};
}

// One business call as a function sees it. Functions run on worker threads: what they share
// goes through ServerCore, whose shared state is guarded.
struct BizCall
{
    const WireRequest& request;
    WireAnswer& answer;
    ServerCore& core;
    ServerSession* session; // the caller's session (a copy); null only for functions that need none
    // Set by a function that proved who the caller is (a login that succeeded).
    bool authenticated = false;
    // An answer encoded once and shared by every caller (see ServerCore::sharedAnswer): when set,
    // it is sent in place of answer's code, message and table.
    QByteArray sharedBody;
    int sharedEntries = 0;
    int sharedRows = 0;
    // The caller's address (no port): wrong passwords are counted per source.
    QString source;
    // Set by a function whose answer leaves only after this many milliseconds (failed logins).
    qint64 holdMs = 0;
    // Set by a login that succeeded: the user it logged in.
    int loggedInUser = 0;

    void fail(int code, const QString& message)
    {
        answer.code = code;
        answer.msg = message;
    }
    // Answers that the store failed; the cause goes to the log of the calling unit only.
    void storeFailed(const QString& unit, int line, const QString& cause)
    {
        vlog::output(3, unit, line, QStringLiteral("store failure: %1").arg(cause));
        fail(bizcode::StoreFailure, QStringLiteral("服务器数据访问失败"));
    }
    QString text(const QString& param) const { return request.param(param).toString().trimmed(); }
    QString global(const QString& name) const { return request.globals.value(name).toString(); }
};

using BizHandler = std::function<void(BizCall&)>;
