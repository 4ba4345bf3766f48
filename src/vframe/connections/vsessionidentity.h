#pragma once
// Who the requests go out for. The session hands the connection pool one such record at login and
// a new one whenever it changes (answer, trade mode, password, logout); the pool stamps every
// request from its copy and asks the session for nothing.
#include <QString>

struct VSessionIdentity
{
    // g_userid: the code typed at login, the user's number after an alternative login or a
    // password change.
    QString user;
    // g_userpwd: the password as the server checks it (encoded); the wire still wants it with
    // every request.
    QString credential;
    QString sessionId;
    QString orgId;
    // g_trademode as the last login answer gave it; a null string before any answer.
    QString tradeMode;
    bool memoryTradeMode = false;
    QString stationAddress;

    bool isEmpty() const { return user.isEmpty() && credential.isEmpty() && sessionId.isEmpty(); }
    bool operator==(const VSessionIdentity& o) const
    {
        return user == o.user && credential == o.credential && sessionId == o.sessionId && orgId == o.orgId &&
               tradeMode == o.tradeMode && tradeMode.isNull() == o.tradeMode.isNull() &&
               memoryTradeMode == o.memoryTradeMode && stationAddress == o.stationAddress;
    }
    bool operator!=(const VSessionIdentity& o) const { return !(*this == o); }
};
