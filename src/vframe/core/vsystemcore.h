#pragma once
// The owner of the core's managers: configuration, data dictionary, session, connections, caches,
// quotes and messages. Programs and tests that link only the core drive it directly; the widget
// part's owner holds one and interleaves its own managers between the phases below.
#include "framework/vcorecontext.h"

#include <QDateTime>
#include <QObject>
#include <memory>

class QObject;
class VBusiness;
class VSessionKeeper;
class VSystemCorePrivate;

class VFRAME_TESTS_EXPORT VSystemCore : public QObject, public VCoreContext
{
    Q_OBJECT
    Q_DISABLE_COPY(VSystemCore)

public:
    // Opens the configuration, sets AppRootPath and the product version, registers the built-in caches.
    explicit VSystemCore(QObject* parent = nullptr);
    ~VSystemCore() override;

    // Creates the session, connections, caches, dictionary, quotes and messages, reporting each
    // step; the login form (may be null) is wired to the session.
    void load(QObject* loginForm);
    // Starts quotes and messages with the logged-in user and fills the caches.
    void run();
    // Stopping comes in two phases, with the modules stopped between them: the caches first,
    // then the session, connections, quotes and messages. Managers stay allocated.
    void stopCaches();
    void stopServices();
    void stop();
    // Unloading comes in three phases, the widget part freeing its managers between them:
    // configuration, dictionary and session; then caches and connections; then quotes, messages
    // and the system variables. unload() runs all three.
    void unloadSession();
    void unloadData();
    void unloadServices();
    void unload();

    QString orgId() const;
    QDateTime sysTime() const;
    vt::AppRunStatus appStatus() const;
    void setAppRunStatus(vt::AppRunStatus status);
    void addSysVars(const QString& name, const QVariant& value);
    VBusiness* business() const;
    // Logs in again when the server loses the session; null before load.
    VSessionKeeper* sessionKeeper() const;
    bool checkMenuAuth(int menuId);
    bool checkMenuAuths(const QString& menuIds, char separator);
    QList<QObject*> cacheObjects() const;
    bool setCustomServer(const QString& host, quint16 port);

    // VCoreContext
    int userId() const override;
    bool appRunOk() const override;
    QVariant sysVars(const QString& name) const override;
    QVariant sysParams(const QString& name) const override;
    VConfig* config() const override;
    VDataDict* dataDict() const override;
    VCacheMgr* cacheMgr() const override;
    VQuotMgr* quotMgr() const override;
    VMsgMgr* msgMgr() const override;
    VConnectionMgr* connMgr() const override;
    bool execBiz(VDataset& dataset, bool showError, bool showBusy, vd::ConnectionType type) override;
    bool getQuot(char market, const QString& code, VQuotData* quot) override;
    bool getQuots(const QMultiMap<QString, char>& codes, QHash<QString, VQuotData*>* quots) override;
    bool getQuots(const QMultiMap<QString, char>& codes, QList<VQuotData*>* quots) override;
    void freeQuots(const QString& owner, QHash<QString, VQuotData*>* quots) override;
    void freeQuots(const QString& owner, QList<VQuotData*>* quots) override;
    void sendProgressMsg(int progress, const QString& text) override;

signals:
    void progressMsg(int progress, const QString& text);

private:
    void probeProductVersion();

    std::unique_ptr<VSystemCorePrivate> const d;
};
