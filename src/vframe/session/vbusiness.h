#pragma once
#include "framework/vframeglobal.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QVariant>
#include <memory>

struct VQuotData;
template <typename T> class VSingleton;
class VBusinessPrivate;

// The session: login and logout, what the server says about the user, the organisation and the
// trading day, system parameters and menu rights, the server clock, trade mode and password.
// Whenever who the requests go out for changes, it hands the connection pool the new identity
// record (VConnectionMgr::setIdentity).
class VFRAME_EXPORT VBusiness : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VBusiness)
    friend class VSingleton<VBusiness>;

public:
    static VBusiness* createBusiness();
    static VBusiness* instance();
    static void freeBusiness();

    // Ends the session on the server; the connection pool's identity record is cleared.
    bool logout();
    // Logs in again as the last login did, with the keys the last login made from the password
    // (or with a new password when one is given). The answer comes through onLoginCompleted as for login.
    bool relogin(const QString& newPassword = QString());
    // The user code the last login was started with (empty after logout).
    QString loginCode() const;

    int userId() const;
    QString userName() const;
    QString nickName() const;
    char userSex() const;
    QString orgId() const;
    QString orgName() const;
    QString roleName() const;
    QString sessionId() const;
    QString execAuth() const;
    QString bizAuth() const;
    QString checkLevel() const;
    QString userLevel() const;
    QHash<int, int> menuAuthList() const;
    int fullUpdateFlag() const;
    int lastLoginDate() const;
    int lastLoginTime() const;
    QString lastNetAddr() const;
    bool isMemoryTradeMode() const;
    bool memoryTradeIsReady() const;
    bool loginSuccess() const;
    QString sysStatus() const;
    // A system parameter from the login answer as text, or an invalid QVariant.
    QVariant sysParams(const QString& key) const;

    // Server clock.
    bool synServerTime(bool synchronous);
    int sysDate() const;
    int phyDate() const;
    int phyTime() const;
    qint64 synBeginTime() const;
    QDateTime sysTime() const;
    // The server's clock from a trading date (yyyymmdd) and a time (HHMMSSmmm).
    static QDateTime serverDateTime(int date, int time);

    bool switchTradeMode(int mode);
    // Changes the user's password on the server. A refusal is shown as the server's reason (no
    // request number), or handed to *failure instead of a box when failure is given; the whole
    // answer goes to the log, the passwords never do.
    bool modifyPassword(const QString& oldPassword, const QString& newPassword, bool showSuccess,
                        QString* failure = nullptr);
    char pwdStatus() const;
    int pwdValidDays() const;
    int pwdLastModifyDate() const;
    QDate pwdMaturityDay() const;

    bool quotQuery(char market, const QString& code, VQuotData* quot);
    // Change and change ratio of a quote against the previous close: the last price, or during
    // the call auctions of markets 0 and 1 the first ask (else bid) price, at the quote's time.
    static void calcQuotChange(char market, VQuotData* quot);

public slots:
    bool login(const QString& userCode, const QString& password, bool alternative, const QString& tradeMode);
    void doLoginTestAfterConnect();
    void doLoginChallengeAfterOpen();
    void doLoginAfterOpen();
    void doQuerySvrTimeAfterOpen();

signals:
    void onLoginCompleted(int code, const QString& message);
    void onShowMessage(const QString& message);
    void onSynSysTimeStatus();
    // The client lost the server's session and tried to log in again: code 0 when it did,
    // otherwise the failure's code and message.
    void onReconnected(int code, const QString& message);

protected slots:
    void doLoginCompleted(int code, const QString& message);

private:
    VBusiness();
    ~VBusiness() override;
    void initParams();
    // Second step of the login exchange: checks the server's challenge, sends the proof.
    void answerChallenge();

    // Hands the connection pool the identity as it is now.
    void handIdentity();

    std::unique_ptr<VBusinessPrivate> const d;
};
