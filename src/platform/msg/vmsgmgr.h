#pragma once
// Message service: the back-end's push feed of cache change messages and pushed rows.
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

#if defined(VMSG_LIBRARY)
#define VMSG_EXPORT Q_DECL_EXPORT
#else
#define VMSG_EXPORT Q_DECL_IMPORT
#endif

class VMsgMgrPrivate;

class VMSG_EXPORT VMsgMgr : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VMsgMgr)
public:
    static VMsgMgr* createMsgMgr();
    static VMsgMgr* instance();
    static void freeMsgMgr();

    bool startMsgServer(const QString& user, const QString& password);
    void stopMsgServer();
    bool isStarted() const;

    // Delivers a message as if it came from the feed (the feed, and tests).
    void deliverMessage(const QString& message);
    void deliverRow(const QString& cacheName, const QMap<QString, QVariant>& row);
    // Applies a payload of the back-end's message channel; returns how many items were delivered.
    // Rows for a cache that is not a row target are logged and dropped.
    int applyFeed(const QVariant& payload);
    // The caches pushed rows may name; while none is set every name is taken.
    void setRowTargets(const QStringList& cacheNames);
    void addRowTarget(const QString& cacheName);

signals:
    // A pushed cache change message (records separated by U+0005).
    void onMessage(const QString& message);
    // A pushed row for one cache.
    void onRow(const QString& cacheName, const QMap<QString, QVariant>& row);
    // Messages or rows of the feed were lost (the server dropped pushes to this client): the
    // caches fed by them must be loaded again. Emitted on the manager's thread, once per gap seen.
    void onFeedGap();

private:
    VMsgMgr();
    ~VMsgMgr() override;
    std::unique_ptr<VMsgMgrPrivate> const d;
};

extern "C" VMSG_EXPORT void CloseMsgServer();
