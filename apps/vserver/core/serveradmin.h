#pragma once
// Changes to securities and accounts while clients are connected. Each change stamps the row
// with a new version (the timestamp the security master refreshes by) and pushes the cache change
// message that makes connected clients refresh: "800501" to everyone for a security, "800513"
// (with "806101" when shareholder codes were made) to the users with rights to the account.
//
// The admin language (vserver --admin reads it from standard input, one command a line):
//   stk set MARKET CODE [name=N] [type=A|E|Z|6] [close=P] [tick=T] [unit=U] [stop=T|F]
//                       [multiplier=M] [margin=R]      add or change a security
//   stk del MARKET CODE                                delete (delist) a security
//   acct set ACCTID [fund=F] [name=N] [type=0|1] [status=S] [cash=C]
//                                                      add or change an account
//   acct del ACCTID                                    delete an account
//   unlock USERCODE                                    lift a lock-out after wrong passwords
//   tick [N]                                           N steps of the simulated market
//   help
// Values with blanks are quoted ("name=\"A B\""). Replies begin with "ok" or "error:".
#include <QString>
#include <QVariantMap>

class ServerCore;

class ServerAdmin
{
public:
    explicit ServerAdmin(ServerCore* core);

    bool upsertSecurity(const QVariantMap& fields, QString* error);
    bool deleteSecurity(const QString& market, const QString& code, QString* error);
    bool upsertAccount(const QVariantMap& fields, QString* error);
    bool deleteAccount(int acctid, QString* error);
    QString command(const QString& line);

private:
    void pushAccountMessage(const QList<int>& users, const QString& text);
    // The simulator reads the securities again, and every client refreshes its security master.
    void securitiesChanged();

    ServerCore* m_core;
};
