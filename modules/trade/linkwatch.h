#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>

// Whether the client can reach the trading server now, for widgets that must not act on a lost
// connection: the push feed going down or a failed heartbeat takes it offline; the feed coming
// back or a new login after a loss brings it online. Signals arrive on the owner's thread.
class LinkWatch : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LinkWatch)
public:
    explicit LinkWatch(QObject* parent = nullptr);
    ~LinkWatch() override;

    bool isOnline() const;
    // Why the client is offline, in the user's words; empty while online.
    QString reason() const;
    // When the connection was lost (invalid while online).
    QDateTime lostAt() const;

signals:
    void onOnlineChanged(bool online);

private:
    void setOnline(bool online, const QString& reason);

    bool m_online = true;
    QString m_reason;
    QDateTime m_lostAt;
};
