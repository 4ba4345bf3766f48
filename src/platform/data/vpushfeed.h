#pragma once
#include "data/vgbusconnect.h"

#include <QObject>
#include <QSet>
#include <functional>
#include <memory>

// The back-end's push feed: one connection of its own, subscribed to the channels the quote and
// message services want, with the session's identity. It resubscribes after the connection drops.
class VDATA_EXPORT VPushFeed : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VPushFeed)
public:
    using IdentityProvider = std::function<VGlobalParams()>;

    static VPushFeed* instance();
    // The feed if one was created, else null (never creates one).
    static VPushFeed* existing();
    static void freeInstance();

    // The servers to use (in order) and where the session globals come from at subscribe time.
    void configure(const QVector<VConnectParam>& params, IdentityProvider identity);
    bool isConfigured() const;
    bool subscribe(const QString& channel);
    void unsubscribe(const QString& channel);
    QStringList channels() const;
    bool isUp() const;
    // Milliseconds before a lost or refused subscription is tried again.
    void setRetryInterval(int ms);
    // Subscribes again now, with the identity as it is now (after a new login).
    bool reconnect();
    // Asks the server for the channel's state again on the feed connection (from the feed's thread):
    // a subscription of the channel once more, which the server answers, for quotes, with the
    // current quotes of the user's holdings and open orders.
    bool refresh(const QString& channel);
    // Gaps seen since the feed was made.
    int gapCount() const;

signals:
    // Emitted on the feed connection's I/O thread.
    void onPush(const QString& channel, const QVariant& payload);
    // Pushes on the channel were lost (see VGbusConnect::onPushGap); on the I/O thread, before the
    // push that showed it. What was built from the channel's pushes must be fetched again.
    void onPushGap(const QString& channel, quint64 expected, quint64 received);
    void onFeedStateChanged(bool up);
    // The server answered the subscription with a refusal (code and message of its answer).
    void onSubscribeRefused(int code, const QString& message);

private:
    VPushFeed();
    ~VPushFeed() override;
    bool resubscribe();
    void scheduleRetry();

    class Private;
    std::unique_ptr<Private> const d;
};
