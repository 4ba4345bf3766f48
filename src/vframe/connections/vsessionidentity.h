#pragma once
// Who the requests go out for. The session hands the connection pool one such record at login and
// a new one whenever it changes (answer, trade mode, password, logout); the pool stamps every
// request from its copy and asks the session for nothing. No password is in it: the password is
// proven once, in the login exchange, and requests carry the session alone.
#include <QString>

struct VSessionIdentity
{
    // g_userid: the code typed at login, the user's number after an alternative login or a
    // password change.
    QString user;
    QString sessionId;
    QString orgId;
    // g_trademode as the last login answer gave it; a null string before any answer.
    QString tradeMode;
    bool memoryTradeMode = false;
    QString stationAddress;

    bool isEmpty() const { return user.isEmpty() && sessionId.isEmpty(); }
    bool operator==(const VSessionIdentity& o) const
    {
        return user == o.user && sessionId == o.sessionId && orgId == o.orgId && tradeMode == o.tradeMode &&
               tradeMode.isNull() == o.tradeMode.isNull() && memoryTradeMode == o.memoryTradeMode &&
               stationAddress == o.stationAddress;
    }
    bool operator!=(const VSessionIdentity& o) const { return !(*this == o); }
};
