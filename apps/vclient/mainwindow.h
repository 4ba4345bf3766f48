#pragma once
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include "workbenchstore.h"

class IComponent;
class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QTabWidget;
class VContext;
class VDockPane;
class VMsgDlg;
class WorkbenchStore;

// The client's main window: the user's workbench. Every view of the workbench is a page of the
// tab bar holding the view's components in dock panes that the user moves, floats and closes;
// the arrangement is kept in the local database when the workbench closes and comes back on
// the next start. The status bar shows the connection, the caches' work, the server's clock,
// the user and the trade mode.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Builds the workbench of the logged-in user (the default one on first start).
    void openWorkbench(VContext* context);
    // Saves the arrangement and every component's scene, then frees the components.
    void closeWorkbench();
    bool isWorkbenchOpen() const { return m_context != nullptr; }

    QTabWidget* views() const { return m_tabs; }
    QList<VDockPane*> panes() const;
    // The first placed component with this id, or null.
    IComponent* component(const QString& comId) const;
    QString connectionText() const;
    bool connectionLost() const { return m_connectionLost; }

    // The menu actions, for scripted runs and tests.
    void changePassword();
    bool switchTradeMode(int mode);
    void resetWorkbench();
    void showOptions();
    bool switchStyle(const QString& name);
    void showAbout();
    // The text of the 关于 box: version, server, data and log folders.
    QString aboutText() const;
    // Runs a command of the first placed component with this id (its pane brought to the front);
    // false when no such component is placed or it does not know the command.
    bool runComCommand(const QString& comId, const QString& command);
    // The hot key actions by id ("buy", "sell", "cancel", "orders"), for tests.
    QAction* hotKeyAction(const QString& id) const { return m_hotKeys.value(id); }
    // The box that tells of a lost connection while it is on screen, else null.
    VMsgDlg* lossBox() const;

signals:
    void logoutRequested();
    void exitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct View
    {
        int viewId = 0;
        QMainWindow* page = nullptr;
        QList<VDockPane*> panes;
    };
    void buildMenus();
    void buildStatusBar();
    void buildViews();
    void placeComponents(View& view, const QList<WorkCom>& coms);
    void closeViews(bool save);
    void defaultArrangement(View& view);
    void connectLinks();
    void refreshViewMenu();
    void refreshStyleMenu();
    void applyHotKeys();
    void hotKey(const QString& id);
    // Brings the component's pane to the front (its view the current one); null when not placed.
    VDockPane* showPane(const QString& comId);
    // Restores the stored arrangements and sizes the default ones of the views now shown.
    void settleDocks();
    void connectionLostNow();
    void connectionBackNow();
    void updateClock();
    void updateSession();
    void doConnectStatusChanged(int kind, int status, const QString& address);
    void doUnencryptedConnection(const QString& address);
    void doHeartbeatFailed(int code, const QString& message);
    void doReconnected(int code, const QString& message);
    void doCacheMessages(const QStringList& messages);
    void setConnectionText(const QString& text, bool good);
    void remindPassword();

    VContext* m_context = nullptr;
    WorkbenchStore* m_store = nullptr;
    QTabWidget* m_tabs = nullptr;
    QList<View> m_views;
    QList<QMainWindow*> m_unsized; // views on their default arrangement, sized once shown
    // Stored arrangements, restored once more when their view has its size: dock widths given
    // to a page before it is laid out are shared out again when it grows.
    QHash<QMainWindow*, QByteArray> m_pendingStates;
    QHash<QMainWindow*, QList<QDockWidget*>> m_columns; // the entry column and the table column
    QMenu* m_viewMenu = nullptr;
    QMenu* m_styleMenu = nullptr;
    QMenu* m_modeMenu = nullptr;
    QHash<QString, QAction*> m_hotKeys;
    QPointer<VMsgDlg> m_lossBox;
    QLabel* m_connLabel = nullptr;
    QLabel* m_cacheLabel = nullptr;
    QLabel* m_timeLabel = nullptr;
    QLabel* m_userLabel = nullptr;
    QLabel* m_modeLabel = nullptr;
    QTimer m_clock;
    QTimer m_resync;
    QTimer m_settle;
    QList<QMetaObject::Connection> m_sessionLinks;
    // The server address while the connection crosses the network unencrypted.
    QString m_unencrypted;
    bool m_connectionLost = false;
};
