#pragma once
#include "framework/vframeglobal.h"

#include <QObject>
#include <QTimer>

class VBusiness;
class VConnectionMgr;

// Keeps a running client's session with the server. When the server no longer knows the session
// (a request, the push feed or a heartbeat is refused after a restart) it logs in again with the
// credentials the session holds, subscribes the push feed anew and brings the trading caches up to
// date; after a gap in the push feed alone it brings the trading caches up to date. A login that
// the server refuses is shown to the user, who is asked for the password again.
class VFRAME_TESTS_EXPORT VSessionKeeper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VSessionKeeper)
public:
    VSessionKeeper(VBusiness* business, VConnectionMgr* connMgr, QObject* parent = nullptr);
    ~VSessionKeeper() override;

    // Watches only while armed: from the run of a logged-in client to its stop.
    void setArmed(bool armed);
    bool isArmed() const;
    // True from a lost session until a new login succeeded.
    bool isSessionLost() const;
    // Milliseconds between attempts while the server cannot be reached.
    void setRetryInterval(int ms);

    // The trading caches (assets, holdings, orders, matches) merge what the server holds now
    // into what they hold, reporting the differences as changes.
    void catchUpTradingCaches();

public slots:
    void doSessionRefused(int code, const QString& message);
    void doHeartbeatFailed(int code, const QString& message);
    void doFeedStateChanged(bool up);

private slots:
    void doReloginCompleted(int code, const QString& message);
    void startRelogin();

private:
    void reloginRefused(int code, const QString& message);

    VBusiness* m_business;
    VConnectionMgr* m_connMgr;
    QTimer m_retry;
    bool m_armed = false;
    bool m_lost = false;
    bool m_relogging = false;
    bool m_feedGap = false;
    // The server refused the held password: no further attempt until the user gives one.
    bool m_refused = false;
    bool m_toldUnreachable = false;
    QString m_newPassword;
};
