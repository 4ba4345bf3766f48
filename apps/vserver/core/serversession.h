#pragma once
#include <QString>

// A logged-in user: created by the login, ended by logout or expiry.
struct ServerSession
{
    QString id;
    int userId = 0;
    QString userCode;
    QString orgId;
    QString station;
    qint64 lastSeenMs = 0;
};
