/*
 * Hosts the client's main window: menus, a status bar and one tab per workbench view, each tab a
 * nested QMainWindow whose dock panes hold components made by the component manager. openWorkbench
 * takes a context and reads the stored layout through WorkbenchStore. It then builds the views,
 * links the components, hooks the session's connection, cache and style signals as queued
 * connections, and starts the timers. closeViews undoes this in order, saving geometry, current
 * view and dock states before it deletes the pages. m_pendingStates, m_unsized and m_columns hold
 * pages whose dock layout can only take once they are visible; settleDocks applies it when the
 * single-shot timer fires after a tab change or a page resize. Every connection state goes through
 * setConnectionText, which calls connectionLostNow or connectionBackNow only when the state flips
 * between up and lost.
 */
#include "mainwindow.h"

#include "cache/vcachemgr.h"
#include "components/icomponent.h"
#include "components/vcomconfig.h"
#include "components/vcommgr.h"
#include "components/vcontext.h"
#include "components/vdockpane.h"
#include "connections/vconnectionmgr.h"
#include "data/vdglobal.h"
#include "data/vlocaldb.h"
#include "data/vpushfeed.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "framework/vfunc.h"
#include "framework/vnotifier.h"
#include "log/voutput.h"
#include "session/vbusiness.h"
#include "style/vstylemgr.h"
#include "ui/vcommonoption.h"
#include "ui/vsysoptionpanels.h"
#include "ui/vtablemgr.h"
#include "widgets/vinputbox.h"
#include "widgets/vmsgdlg.h"
#include "widgets/vpassworddialog.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>

namespace {

// The menu right that lets a user switch between normal and high-speed trading.
const int kTradeModeRight = 1030;
// Width the fixed-size components (order entry and the like) get on first start.
const int kFixedDockWidth = 360;
// The components the trading hot keys work on.
const QString kEntryCom = QStringLiteral("trade.entry");
// The cancel and orders hot keys go to the component with this id; showPane takes the first pane
// holding it across all views.
const QString kOrdersCom = QStringLiteral("trade.order");
// Shown once per loss, either in the loss box or, when dialogs cannot be interactive, through the
// notifier.
const QString kLossText = QStringLiteral("与交易服务器的连接已断开,正在重新连接...");

// Sends text to vlog::output under the source name "mainwindow", with the level the caller passes.
void hostLog(int level, const QString& text)
{
    vlog::output(level, QStringLiteral("mainwindow"), 0, text);
}

} // namespace

// Builds only the frame: tabs, menus, status bar and timers. No timer is started here, and views
// appear only with openWorkbench.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("澄川星图投资管理系统"));
    resize(1280, 800);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("workbench-views"));
    m_tabs->setDocumentMode(true);
    m_tabs->setTabPosition(QTabWidget::South);
    setCentralWidget(m_tabs);
    // The View menu lists the current view's panes, so it is rebuilt on every tab change.
    connect(m_tabs, &QTabWidget::currentChanged, this, &MainWindow::refreshViewMenu);
    // Dock sizes are set once a view has kept its size for a moment: the window takes its size
    // in steps (a window manager, a maximised state), and views of other tabs are shown later.
    m_settle.setSingleShot(true);
    m_settle.setInterval(250);
    connect(&m_settle, &QTimer::timeout, this, &MainWindow::settleDocks);
    // Each tab change restarts the 250 ms wait, so a page shown for the first time gets its dock
    // sizes once it has settled.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this]() { m_settle.start(); });
    buildMenus();
    buildStatusBar();
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &MainWindow::updateClock);
    // The local clock drifts from the server's; take the server's again now and then.
    m_resync.setInterval(10 * 60 * 1000);
    // Fires every ten minutes while a workbench is open; the guard makes a tick without a context
    // or session do nothing.
    connect(&m_resync, &QTimer::timeout, this, [this]() {
        if (m_context && m_context->business())
            m_context->business()->synServerTime(false);
    });
}

MainWindow::~MainWindow()
{
    // Saves layout and geometry as a normal close would; closeViews returns at once when no
    // workbench is open.
    closeWorkbench();
}

void MainWindow::buildMenus()
{
    QMenu* system = menuBar()->addMenu(QStringLiteral("系统(&S)"));
    system->setObjectName(QStringLiteral("menu-system"));
    QAction* password = system->addAction(QStringLiteral("修改密码..."), this, &MainWindow::changePassword);
    password->setObjectName(QStringLiteral("action-password"));
    m_modeMenu = system->addMenu(QStringLiteral("交易模式"));
    m_modeMenu->setObjectName(QStringLiteral("menu-trademode"));
    // The group makes the two mode entries exclusive, but updateSession sets which one is checked
    // from the session, not from the click alone.
    auto* modes = new QActionGroup(this);
    const QStringList modeTitles{QStringLiteral("普通交易"), QStringLiteral("极速交易")};
    for (int mode = 0; mode < modeTitles.size(); ++mode) {
        QAction* action = m_modeMenu->addAction(modeTitles.at(mode));
        action->setObjectName(QStringLiteral("action-trademode-%1").arg(mode));
        action->setCheckable(true);
        modes->addAction(action);
        // The loop index is the mode passed to the session: 0 for the first entry, 1 for the
        // second, which updateSession reads back as memory mode.
        connect(action, &QAction::triggered, this, [this, mode]() { switchTradeMode(mode); });
    }
    system->addSeparator();
    QAction* logout = system->addAction(QStringLiteral("注销"), this, [this]() {
        if (VMsgDlg::confirm(QStringLiteral("确定要注销当前用户吗?"), QStringLiteral("注销")))
            emit logoutRequested();
    });
    logout->setObjectName(QStringLiteral("action-logout"));
    // Goes through close(), so closeEvent can ask for confirmation and emit exitRequested.
    QAction* exit = system->addAction(QStringLiteral("退出"), this, &QWidget::close);
    exit->setObjectName(QStringLiteral("action-exit"));
    exit->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Q));

    // The trading hot keys: keys of the 键盘操作 options, shown beside their commands.
    QMenu* trade = menuBar()->addMenu(QStringLiteral("交易(&J)"));
    trade->setObjectName(QStringLiteral("menu-trade"));
    // One action per defined key, kept by id in m_hotKeys. Their shortcuts are filled in by
    // applyHotKeys at the end of this method and again on every change of the key options.
    for (const VHotKeys::Key& key : VHotKeys::keys()) {
        QAction* action = trade->addAction(key.caption);
        action->setObjectName(QStringLiteral("action-hotkey-%1").arg(key.id));
        // Window context: the key works wherever focus is inside this window, the docked
        // components included.
        action->setShortcutContext(Qt::WindowShortcut);
        const QString id = key.id;
        connect(action, &QAction::triggered, this, [this, id]() { hotKey(id); });
        m_hotKeys.insert(id, action);
    }
    connect(VHotKeys::instance(), &VHotKeys::changed, this, &MainWindow::applyHotKeys);

    m_viewMenu = menuBar()->addMenu(QStringLiteral("视图(&V)"));
    m_viewMenu->setObjectName(QStringLiteral("menu-view"));

    QMenu* tools = menuBar()->addMenu(QStringLiteral("工具(&T)"));
    tools->setObjectName(QStringLiteral("menu-tools"));
    m_styleMenu = tools->addMenu(QStringLiteral("界面风格"));
    m_styleMenu->setObjectName(QStringLiteral("menu-style"));
    connect(m_styleMenu, &QMenu::aboutToShow, this, &MainWindow::refreshStyleMenu);
    QAction* options = tools->addAction(QStringLiteral("选项..."), this, &MainWindow::showOptions);
    options->setObjectName(QStringLiteral("action-options"));

    QMenu* help = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
    help->setObjectName(QStringLiteral("menu-help"));
    QAction* about = help->addAction(QStringLiteral("关于..."), this, &MainWindow::showAbout);
    about->setObjectName(QStringLiteral("action-about"));
    // Gives the View menu its reset entry before any workbench is open, disabled because there is
    // no context yet.
    refreshViewMenu();
    applyHotKeys();
}

void MainWindow::applyHotKeys()
{
    for (auto it = m_hotKeys.cbegin(); it != m_hotKeys.cend(); ++it)
        it.value()->setShortcut(VHotKeys::key(it.key()));
}

// Only the ids buy, sell, cancel and orders do anything. Any other id is ignored, and so is any
// key pressed before a workbench is open.
void MainWindow::hotKey(const QString& id)
{
    if (!m_context)
        return;
    if (id == QLatin1String("buy") || id == QLatin1String("sell"))
        runComCommand(kEntryCom, id);
    else if (id == QLatin1String("cancel"))
        runComCommand(kOrdersCom, QStringLiteral("cancel"));
    else if (id == QLatin1String("orders"))
        showPane(kOrdersCom);
}

VDockPane* MainWindow::showPane(const QString& comId)
{
    // Searches views in tab order and panes in placement order. When a component sits in several
    // views, the first one found wins and its tab becomes current.
    for (int i = 0; i < m_views.size(); ++i) {
        for (VDockPane* pane : m_views.at(i).panes) {
            if (!pane->component() || pane->component()->comId() != comId)
                continue;
            m_tabs->setCurrentIndex(i);
            pane->show();
            pane->raise();
            pane->component()->setFocus(Qt::ShortcutFocusReason);
            return pane;
        }
    }
    // Shows a five-second status message when no open view holds the component; callers get
    // nullptr and stop there.
    statusBar()->showMessage(QStringLiteral("当前工作台没有放置[%1]").arg(comId), 5000);
    return nullptr;
}

bool MainWindow::runComCommand(const QString& comId, const QString& command)
{
    VDockPane* pane = showPane(comId);
    if (!pane)
        return false;
    // The pane was shown and focused by showPane first, so the command runs on a visible, focused
    // component.
    const QVariant answer = pane->component()->execComAction(command, nullptr);
    // A module without the command answers nothing: the key does nothing, the log says why.
    if (!answer.isValid()) {
        hostLog(1, QStringLiteral("元件[%1]不支持命令[%2]").arg(comId, command));
        return false;
    }
    // A valid non-bool answer counts as done, and a bool answer is the result itself. For example,
    // QVariant(false) gives false, while QVariant(QString("ok")) gives true.
    return answer.type() != QVariant::Bool || answer.toBool();
}

void MainWindow::buildStatusBar()
{
    // The window owns each label. Only the cache label gets stretch 1 below, so it takes the free
    // width while the permanent labels stay at the right.
    auto label = [this](const char* name, int minWidth) {
        auto* l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        l->setMinimumWidth(minWidth);
        l->setContentsMargins(6, 0, 6, 0);
        return l;
    };
    m_connLabel = label("status-conn", 180);
    m_cacheLabel = label("status-cache", 200);
    m_userLabel = label("status-user", 160);
    m_modeLabel = label("status-mode", 70);
    m_timeLabel = label("status-time", 150);
    statusBar()->addWidget(m_connLabel);
    statusBar()->addWidget(m_cacheLabel, 1);
    statusBar()->addPermanentWidget(m_userLabel);
    statusBar()->addPermanentWidget(m_modeLabel);
    statusBar()->addPermanentWidget(m_timeLabel);
}

void MainWindow::openWorkbench(VContext* context)
{
    // Opening a second context first tears down the first one, saving its layout.
    if (m_context)
        closeWorkbench();
    m_context = context;
    if (!context)
        return;
    const QString title = context->sysName();
    if (!title.isEmpty())
        setWindowTitle(title);
    // Without a config the store gets a null database. The store is owned here and deleted in
    // closeViews.
    m_store = new WorkbenchStore(context->config() ? context->config()->cfgLocalDb() : nullptr);

    bool maximized = false;
    const QRect rect = m_store->geometry(&maximized);
    // A stored rectangle of 200×150 or smaller, such as an unset 0×0, is ignored and the window
    // keeps its current size.
    if (rect.width() > 200 && rect.height() > 150)
        setGeometry(rect);
    if (maximized)
        setWindowState(windowState() | Qt::WindowMaximized);

    // Views need the store, so they are built after it exists and before the signal hookups below.
    buildViews();

    VConnectionMgr* pool = context->connMgr();
    VBusiness* session = context->business();
    VCacheMgr* caches = context->cacheMgr();
    // Worker threads emit these: queued, so that labels change on this thread only.
    if (pool) {
        // Every connection is kept in m_sessionLinks, so closeViews can cut exactly these and
        // leave the window's other links alone.
        m_sessionLinks << connect(pool, &VConnectionMgr::onConnectStatusChanged, this,
                                  &MainWindow::doConnectStatusChanged, Qt::QueuedConnection);
        m_sessionLinks << connect(pool, &VConnectionMgr::onUnencryptedConnection, this,
                                  &MainWindow::doUnencryptedConnection, Qt::QueuedConnection);
        m_sessionLinks << connect(pool, &VConnectionMgr::onHeartbeatFailed, this,
                                  &MainWindow::doHeartbeatFailed, Qt::QueuedConnection);
    }
    if (session) {
        m_sessionLinks << connect(session, &VBusiness::onReconnected, this, &MainWindow::doReconnected,
                                  Qt::QueuedConnection);
        m_sessionLinks << connect(session, &VBusiness::onSynSysTimeStatus, this, &MainWindow::updateClock,
                                  Qt::QueuedConnection);
        // Asks for the server time now; the answer comes back through onSynSysTimeStatus into
        // updateClock.
        session->synServerTime(false);
    }
    // The push feed notices a server that went away long before a heartbeat does.
    if (VPushFeed* feed = VPushFeed::existing()) {
        m_sessionLinks << connect(
            feed, &VPushFeed::onFeedStateChanged, this,
            [this, feed](bool up) {
                // Queued: the feed may have come back since this was sent.
                if (up || feed->isUp()) {
                    setConnectionText(QStringLiteral("已连接"), true);
                    return;
                }
                setConnectionText(QStringLiteral("连接中断,正在重新连接..."), false);
            },
            Qt::QueuedConnection);
    }
    if (VStyleMgr* styles = context->styleMgr()) {
        // Queued: a switch from this menu runs inside the triggered signal of one of its actions.
        m_sessionLinks << connect(styles, &VStyleMgr::onSystemStyleChanged, this,
                                  &MainWindow::refreshStyleMenu, Qt::QueuedConnection);
    }
    if (caches) {
        m_sessionLinks << connect(caches, &VCacheMgr::onCacheUpdateMsgChanged, this,
                                  &MainWindow::doCacheMessages, Qt::QueuedConnection);
        // Shows the current messages at once instead of waiting for the next change signal.
        doCacheMessages(caches->getCacheUpdateMsg());
    }
    // Read before setConnectionText below, so the first status text already carries the
    // unencrypted warning.
    m_unencrypted = pool ? pool->unencryptedConnection() : QString();
    setConnectionText(QStringLiteral("已连接"), true);
    updateSession();
    updateClock();
    refreshStyleMenu();
    m_clock.start();
    m_resync.start();
    m_settle.start();
    // Deferred to the event loop, so a password reminder appears after openWorkbench has returned
    // rather than in the middle of it.
    QTimer::singleShot(0, this, &MainWindow::remindPassword);
}

void MainWindow::buildViews()
{
    VComMgr* comMgr = m_context->comMgr();
    // With no stored workbench, a default one is written from the component manager; a failure
    // only shows a five-second message.
    if (!m_store->exists() && !m_store->writeDefault(comMgr))
        statusBar()->showMessage(QStringLiteral("没有可用的功能元件"), 5000);
    const QList<WorkCom> coms = m_store->components();
    for (const WorkView& v : m_store->views()) {
        // authId 0 means the view needs no right. Otherwise the whole view is skipped when the
        // user lacks that right.
        if (v.authId != 0 && !m_context->checkMenuAuth(v.authId))
            continue;
        View view;
        view.viewId = v.viewId;
        // Each view is a bare QMainWindow used as a widget, so its docks can nest, tab and float
        // within the tab. The page is deleted in closeViews.
        view.page = new QMainWindow(nullptr, Qt::Widget);
        // The filter sees the page's resizes, which restart the settle timer while the page still
        // waits for its layout.
        view.page->installEventFilter(this);
        view.page->setObjectName(QStringLiteral("view-%1").arg(v.viewId));
        view.page->setDockNestingEnabled(true);
        view.page->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                                  QMainWindow::AllowTabbedDocks | QMainWindow::GroupedDragging);
        QList<WorkCom> mine;
        for (const WorkCom& c : coms) {
            if (c.viewId == v.viewId)
                mine << c;
        }
        placeComponents(view, mine);
        // The default arrangement is laid down first so every dock already has a place.
        // restoreState matches docks by object name, and docks missing from the state keep these
        // places.
        defaultArrangement(view);
        // The user's arrangement over the default one; docks it does not know keep theirs.
        const QByteArray state = m_store->viewState(v.viewId);
        // An absent or unreadable state leaves the page to get default column widths in
        // settleDocks. A restored state is also kept, to be applied once more when the page is
        // visible.
        if (state.isEmpty() || !view.page->restoreState(state)) {
            m_unsized << view.page;
        } else {
            m_pendingStates.insert(view.page, state);
            // What the user moves, floats or closes before then is not undone.
            QMainWindow* page = view.page;
            const auto touched = [this, page]() { m_pendingStates.remove(page); };
            for (VDockPane* pane : qAsConst(view.panes)) {
                connect(pane, &QDockWidget::topLevelChanged, this, touched);
                connect(pane, &QDockWidget::dockLocationChanged, this, touched);
                pane->installEventFilter(this);
            }
        }
        m_tabs->addTab(view.page, v.title);
        m_views << view;
    }
    // Links are made across all views once every component exists, and before any component
    // restores its scene or completes its set-up.
    connectLinks();
    for (const View& view : qAsConst(m_views)) {
        for (VDockPane* pane : view.panes) {
            pane->component()->restoreScene();
            pane->initComponentComplete();
        }
    }
    // Selects the stored view. An id no longer present, such as a view the user lost the right to,
    // leaves the first tab current.
    const int current = m_store->currentView();
    for (int i = 0; i < m_views.size(); ++i) {
        if (m_views.at(i).viewId == current)
            m_tabs->setCurrentIndex(i);
    }
    refreshViewMenu();
}

void MainWindow::placeComponents(View& view, const QList<WorkCom>& coms)
{
    VComMgr* comMgr = m_context->comMgr();
    if (!comMgr)
        return;
    for (const WorkCom& c : coms) {
        // Components the user may no longer open are not configured for this session.
        VComConfig* cfg = comMgr->find(c.comId);
        if (!cfg)
            continue;
        auto* pane = new VDockPane(view.page);
        // Built from view id and instance code rather than the title, so the name stays the same
        // between runs and restoreState finds the dock again.
        pane->setObjectName(QStringLiteral("dock-%1-%2").arg(view.viewId).arg(c.instCode));
        pane->setWindowTitle(cfg->title());
        pane->setDockFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                              QDockWidget::DockWidgetFloatable);
        QMap<QString, QVariant> params;
        vf::splitToMap(params, c.other, ';', '=');
        // The instance name is comId_instCode; for example, trade.entry with instCode 2 gives
        // trade.entry_2.
        IComponent* com = comMgr->createComponent(
            pane, c.comId, QStringLiteral("%1_%2").arg(c.comId).arg(c.instCode), &params);
        // When the manager cannot create the component, its pane is dropped and the view goes on
        // without it.
        if (!com) {
            delete pane;
            continue;
        }
        // Properties the component can read about where it sits: workbench, view, group, and
        // whether its title bar shows.
        com->setProperty("wbId", m_store->wbId());
        com->setProperty("viewId", view.viewId);
        com->setProperty("groupId", c.groupId);
        com->setProperty("showTitle", c.showTitle ? 1 : 0);
        pane->setComponent(com);
        pane->setShowTitle(c.showTitle);
        // A component may ask to bring another view forward; an unknown view id changes nothing.
        connect(com, &IComponent::onOpenView, this, [this](int viewId) {
            for (int i = 0; i < m_views.size(); ++i) {
                if (m_views.at(i).viewId == viewId)
                    m_tabs->setCurrentIndex(i);
            }
        });
        view.panes << pane;
    }
}

void MainWindow::defaultArrangement(View& view)
{
    // Fixed-size components form the left column and the rest the right; the first pane of each
    // side becomes the pair whose widths settleDocks sets.
    QList<VDockPane*> fixed;
    QList<VDockPane*> flexible;
    VComMgr* comMgr = m_context->comMgr();
    for (VDockPane* pane : qAsConst(view.panes)) {
        const VComConfig* cfg = comMgr->find(pane->component()->comId());
        (cfg && cfg->fixedSize() ? fixed : flexible) << pane;
    }
    // Entry forms on the left; the first table above, the others tabbed below it. One dock area,
    // split: the column widths can then be set once the page is shown.
    QList<VDockPane*> all = fixed + flexible;
    if (all.isEmpty())
        return;
    // Example: with fixed A, B and flexible C, D, E, A goes into the left area and C is split off
    // to its right. B then goes below A and D below C, E is tabbed with D, and D is raised.
    view.page->addDockWidget(Qt::LeftDockWidgetArea, all.first());
    if (!fixed.isEmpty() && !flexible.isEmpty())
        view.page->splitDockWidget(fixed.first(), flexible.first(), Qt::Horizontal);
    for (int i = 1; i < fixed.size(); ++i)
        view.page->splitDockWidget(fixed.at(i - 1), fixed.at(i), Qt::Vertical);
    if (flexible.size() > 1) {
        view.page->splitDockWidget(flexible.at(0), flexible.at(1), Qt::Vertical);
        for (int i = 2; i < flexible.size(); ++i)
            view.page->tabifyDockWidget(flexible.at(1), flexible.at(i));
        flexible.at(1)->raise();
    }
    // Only a page with both columns gets a width pair; a page with one kind alone keeps Qt's
    // default sizes.
    if (!fixed.isEmpty() && !flexible.isEmpty())
        m_columns.insert(view.page, {fixed.first(), flexible.first()});
}

void MainWindow::settleDocks()
{
    // Dock sizes only take once the page has its own size: after the window is shown, and for
    // the views of other tabs once they are shown themselves.
    for (const View& view : qAsConst(m_views)) {
        QMainWindow* page = view.page;
        if (!page->isVisible())
            continue;
        // The stored arrangement is applied once more, and only once. Taking it out of the map
        // means a later resize does not undo what the user does next.
        if (m_pendingStates.contains(page)) {
            const QByteArray state = m_pendingStates.take(page);
            page->restoreState(state);
        } else if (m_unsized.contains(page)) {
            const QList<QDockWidget*> columns = m_columns.value(page);
            if (columns.size() == 2)
                page->resizeDocks(columns,
                                  {kFixedDockWidth, qMax(kFixedDockWidth, page->width() - kFixedDockWidth)},
                                  Qt::Horizontal);
            // With or without columns, the page is done, and no later resize sizes it again.
            m_unsized.removeAll(page);
            m_columns.remove(page);
        }
    }
}

void MainWindow::connectLinks()
{
    VComMgr* comMgr = m_context->comMgr();
    QList<IComponent*> all;
    for (const View& view : qAsConst(m_views)) {
        for (VDockPane* pane : view.panes)
            all << pane->component();
    }
    // Every pair once (a component with itself included): the manager connects both ways.
    for (int i = 0; i < all.size(); ++i) {
        // j starts at i, so three components give six calls: (0,0) (0,1) (0,2) (1,1) (1,2) (2,2).
        for (int j = i; j < all.size(); ++j)
            comMgr->connectComponents(all.at(i), all.at(j));
    }
}

void MainWindow::closeWorkbench()
{
    closeViews(true);
}

// save is false only from resetWorkbench, which discards the layout anyway; the rest of the
// teardown is the same either way.
void MainWindow::closeViews(bool save)
{
    if (!m_context)
        return;
    // Timers and session links go first, so no clock tick, settle or queued signal reaches views
    // that are being deleted.
    m_clock.stop();
    m_resync.stop();
    m_settle.stop();
    for (const QMetaObject::Connection& c : qAsConst(m_sessionLinks))
        disconnect(c);
    m_sessionLinks.clear();
    if (save && m_store) {
        const bool maximized = isMaximized();
        // When maximised, the normal geometry is kept so that un-maximising later gives a sensible
        // size; the flag brings the maximised state back.
        m_store->saveGeometry(maximized ? normalGeometry() : geometry(), maximized);
        if (m_tabs->currentIndex() >= 0 && m_tabs->currentIndex() < m_views.size())
            m_store->saveCurrentView(m_views.at(m_tabs->currentIndex()).viewId);
        // A view never shown this time keeps its stored arrangement as it was.
        for (const View& view : qAsConst(m_views))
            m_store->saveViewState(view.viewId, m_pendingStates.value(view.page, view.page->saveState()));
    }
    // Column layouts the user changed since they were last kept, while their tables still exist.
    if (VTableMgr* tables = m_context->tableMgr())
        tables->saveChangedLayouts();
    // Tabs are emptied before the pages are deleted. Deleting a page also deletes its panes, which
    // are its children.
    m_tabs->clear();
    // A pane going away saves its component's scene and hands it back to its module.
    for (const View& view : qAsConst(m_views))
        delete view.page;
    m_views.clear();
    m_unsized.clear();
    m_columns.clear();
    m_pendingStates.clear();
    // The loss box belongs to this session's connection.
    if (m_lossBox)
        m_lossBox->close();
    delete m_store;
    m_store = nullptr;
    // From here every slot that checks m_context does nothing until the next openWorkbench, and
    // the View menu is rebuilt with its reset entry disabled.
    m_context = nullptr;
    m_cacheLabel->clear();
    refreshViewMenu();
}

void MainWindow::resetWorkbench()
{
    VContext* context = m_context;
    if (!context)
        return;
    // Nothing is saved. The stored workbench is then removed through a fresh store on the same
    // database, so openWorkbench finds none and writes the default layout.
    closeViews(false);
    WorkbenchStore(context->config() ? context->config()->cfgLocalDb() : nullptr).remove();
    openWorkbench(context);
}

QList<VDockPane*> MainWindow::panes() const
{
    // Gathers the panes of all views in tab order; component() walks this list and returns the
    // first component with the id.
    QList<VDockPane*> list;
    for (const View& view : m_views)
        list << view.panes;
    return list;
}

IComponent* MainWindow::component(const QString& comId) const
{
    for (VDockPane* pane : panes()) {
        if (pane->component() && pane->component()->comId() == comId)
            return pane->component();
    }
    return nullptr;
}

void MainWindow::refreshViewMenu()
{
    // clear() deletes the reset action the menu made last time, but not the toggle actions, which
    // belong to their docks.
    m_viewMenu->clear();
    const int index = m_tabs->currentIndex();
    if (index >= 0 && index < m_views.size()) {
        for (VDockPane* pane : m_views.at(index).panes)
            m_viewMenu->addAction(pane->toggleViewAction());
        m_viewMenu->addSeparator();
    }
    QAction* reset = m_viewMenu->addAction(QStringLiteral("恢复默认布局"), this, [this]() {
        if (VMsgDlg::confirm(QStringLiteral("恢复默认布局将丢弃当前的窗口布局,是否继续?"),
                             QStringLiteral("恢复默认布局")))
            resetWorkbench();
    });
    reset->setObjectName(QStringLiteral("action-reset-layout"));
    reset->setEnabled(m_context != nullptr);
}

void MainWindow::refreshStyleMenu()
{
    m_styleMenu->clear();
    VStyleMgr* styles = m_context ? m_context->styleMgr() : nullptr;
    const QList<QPair<QString, QString>> list =
        styles ? styles->styleList() : QList<QPair<QString, QString>>();
    // With no manager or no styles, the menu gets one disabled entry, so the submenu never opens
    // empty.
    if (list.isEmpty()) {
        m_styleMenu->addAction(QStringLiteral("(无可用风格)"))->setEnabled(false);
        return;
    }
    QHash<QString, QString> captions;
    VSystemDb* systemDb = m_context->config() ? m_context->config()->cfgSystemDb() : nullptr;
    QList<SysStyleItem> items;
    // Captions come from the system database; a style without one, or a failed read, shows the
    // style's name instead.
    if (systemDb && systemDb->getStyles(items)) {
        for (const SysStyleItem& item : qAsConst(items))
            captions.insert(item.styleName, item.caption);
    }
    auto* group = new QActionGroup(m_styleMenu);
    // The skin in use, also when it was taken by default.
    const QString current = styles->activeStyleName();
    for (const auto& style : list) {
        const QString caption = captions.value(style.first);
        QAction* action = m_styleMenu->addAction(caption.isEmpty() ? style.first : caption);
        action->setObjectName(QStringLiteral("action-style-%1").arg(style.first));
        action->setCheckable(true);
        // The mark goes on the style the manager reports as active, so it follows changes made
        // elsewhere through onSystemStyleChanged.
        action->setChecked(style.first == current);
        group->addAction(action);
        const QString name = style.first;
        connect(action, &QAction::triggered, this, [this, name]() { switchStyle(name); });
    }
}

bool MainWindow::switchStyle(const QString& name)
{
    VStyleMgr* styles = m_context ? m_context->styleMgr() : nullptr;
    // A missing manager and a refused switch both give the same warning and return false.
    if (!styles || !styles->switchStyle(name)) {
        VMsgDlg::warning(QStringLiteral("切换界面风格[%1]失败。").arg(name), QStringLiteral("界面风格"));
        return false;
    }
    return true;
}

void MainWindow::showOptions()
{
    // The framework's pages, then those the loaded modules registered.
    VCommonOption::showSystemOptions(this);
}

void MainWindow::updateClock()
{
    // While the server is away the clock stands at the last time it was sure of.
    if (!m_context || m_connectionLost)
        return;
    // Shows the session's time rather than the local clock, and clears the grey the loss put on
    // it.
    m_timeLabel->setText(m_context->sysTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    m_timeLabel->setStyleSheet(QString());
    m_timeLabel->setToolTip(QStringLiteral("交易服务器时间"));
}

void MainWindow::connectionLostNow()
{
    m_clock.stop();
    // Appends the not-synced mark only once: another loss does not add it again, and an empty
    // label stays empty.
    if (!m_timeLabel->text().isEmpty() && !m_timeLabel->text().endsWith(QStringLiteral("(未同步)")))
        m_timeLabel->setText(m_timeLabel->text() + QStringLiteral(" (未同步)"));
    m_timeLabel->setStyleSheet(QStringLiteral("color: gray;"));
    m_timeLabel->setToolTip(QStringLiteral("与交易服务器的连接已断开,时间未同步"));
    // One box per loss; the status bar tells the rest.
    if (m_lossBox)
        return;
    const QString title = QStringLiteral("连接");
    // In this case m_lossBox stays unset, so every later loss notifies again.
    if (VMsgDlg::isNonInteractive()) {
        VNotifier::warning(kLossText, title, Qt::NonModal);
        return;
    }
    // Non-modal, so work goes on while it shows. It is kept in m_lossBox so a further loss before
    // it closes does not open another.
    auto* box = new VMsgDlg(this, VMsgDlg::MsgWarning, Qt::NonModal);
    box->setObjectName(QStringLiteral("connection-lost-box"));
    box->setDialog(title, kLossText);
    box->show();
    m_lossBox = box;
}

void MainWindow::connectionBackNow()
{
    // The box about the loss goes with the loss.
    if (m_lossBox)
        m_lossBox->close();
    if (!m_context)
        return;
    // Asks for the time first, because the clock stood still while the server was away.
    if (m_context->business())
        m_context->business()->synServerTime(false);
    if (!m_clock.isActive())
        m_clock.start();
    updateClock();
}

VMsgDlg* MainWindow::lossBox() const
{
    // Only a box that is still open counts; one the user has closed gives nullptr.
    return m_lossBox && m_lossBox->isVisible() ? m_lossBox.data() : nullptr;
}

void MainWindow::showAbout()
{
    VMsgDlg::info(aboutText(), QStringLiteral("关于"));
}

QString MainWindow::aboutText() const
{
    // Uses the product version from the system variables, or else the version built into the
    // client.
    QString version = m_context ? m_context->sysVars(QStringLiteral("ProductVersion")).toString() : QString();
    if (version.isEmpty())
        version = QStringLiteral(VCLIENT_VERSION);
    const QString build =
        m_context ? m_context->sysVars(QStringLiteral("ProductBuildVer")).toString() : QString();
    QStringList servers;
    if (VConnectionMgr* pool = m_context ? m_context->connMgr() : nullptr) {
        for (const SysConnectParam& server : pool->serverParams()) {
            // Address and port form the key, so two entries for one server show once; entries with
            // no address are left out.
            const QString address = QStringLiteral("%1:%2").arg(server.address).arg(server.port);
            if (!server.address.isEmpty() && !servers.contains(address))
                servers << address;
        }
    }
    VLocalDb* localDb = m_context && m_context->config() ? m_context->config()->cfgLocalDb() : nullptr;
    const QString dataDir =
        localDb ? QFileInfo(localDb->database().databaseName()).absolutePath() : VSQLConfig::homeDir();
    const QString logDir = QFileInfo(vlog::logFilePath()).absolutePath();
    QStringList lines;
    lines << windowTitle();
    lines << QStringLiteral("版本: %1")
                 .arg(build.isEmpty() ? version : QStringLiteral("%1 (%2)").arg(version, build));
    lines << QStringLiteral("服务器: %1")
                 .arg(servers.isEmpty() ? QStringLiteral("(未配置)") : servers.join(QStringLiteral(", ")));
    lines << QStringLiteral("数据目录: %1").arg(QDir::toNativeSeparators(dataDir));
    lines << QStringLiteral("日志目录: %1").arg(QDir::toNativeSeparators(logDir));
    return lines.join(QLatin1Char('\n'));
}

void MainWindow::updateSession()
{
    VBusiness* session = m_context ? m_context->business() : nullptr;
    if (!session)
        return;
    // Shows the user name, or else the nickname, followed by the organisation when there is one.
    const QString name = session->userName().isEmpty() ? session->nickName() : session->userName();
    m_userLabel->setText(
        session->orgName().isEmpty() ? name : QStringLiteral("%1 | %2").arg(name, session->orgName()));
    const bool memory = session->isMemoryTradeMode();
    m_modeLabel->setText(memory ? QStringLiteral("极速交易") : QStringLiteral("普通交易"));
    const bool allowed = m_context->checkMenuAuth(kTradeModeRight);
    m_modeMenu->setEnabled(allowed);
    const QList<QAction*> actions = m_modeMenu->actions();
    // Entry 1 is checked in memory mode and entry 0 otherwise. Without the trade-mode right the
    // menu is disabled but still shows the current mode.
    for (int mode = 0; mode < actions.size(); ++mode)
        actions.at(mode)->setChecked(memory == (mode == 1));
}

bool MainWindow::switchTradeMode(int mode)
{
    VBusiness* session = m_context ? m_context->business() : nullptr;
    if (!session || !m_context->checkMenuAuth(kTradeModeRight))
        return false;
    // updateSession runs whatever the result, so after a failed switch the check mark returns to
    // the mode actually in force.
    const bool ok = session->switchTradeMode(mode);
    updateSession();
    if (ok)
        statusBar()->showMessage(mode == 1 ? QStringLiteral("已切换到极速交易模式")
                                           : QStringLiteral("已切换到普通交易模式"),
                                 5000);
    return ok;
}

void MainWindow::changePassword()
{
    VBusiness* session = m_context ? m_context->business() : nullptr;
    if (!session)
        return;
    const QString title = QStringLiteral("修改密码");
    // The request waits for its answer: not while the server is away.
    if (m_connectionLost) {
        VMsgDlg::warning(QStringLiteral("与交易服务器的连接已断开,请在连接恢复后再修改密码。"), title);
        return;
    }
    // One dialog for the old password and the new one twice; a refusal stays in it for another try.
    VPasswordDialog dialog(this);
    dialog.setWindowTitle(title);
    // The dialog calls this on submit; the session's answer decides, and reason receives any
    // refusal text.
    dialog.setSubmit([session](const QString& oldPassword, const QString& newPassword, QString* reason) {
        return session->modifyPassword(oldPassword, newPassword, false, reason);
    });
    if (dialog.exec() == QDialog::Accepted)
        VMsgDlg::info(QStringLiteral("密码修改成功!"), title);
}

void MainWindow::remindPassword()
{
    VBusiness* session = m_context ? m_context->business() : nullptr;
    // No reminder when passwords do not expire or no modification date is known.
    if (!session || session->pwdValidDays() <= 0 || session->pwdLastModifyDate() <= 0)
        return;
    const QDate maturity = session->pwdMaturityDay();
    const qint64 left = QDate::currentDate().daysTo(maturity);
    // Reminds only within seven days. For example, 3 days left gives the "will expire" text with
    // 3, while -2 gives the "has expired" text.
    if (left > 7)
        return;
    const QString date = maturity.toString(QStringLiteral("yyyy-MM-dd"));
    const QString text =
        left < 0 ? QStringLiteral("您的密码已于%1到期,请立即通过[系统]-[修改密码]修改密码。").arg(date)
                 : QStringLiteral("您的密码将于%1到期(还剩%2天),请及时通过[系统]-[修改密码]修改密码。")
                       .arg(date)
                       .arg(left);
    VMsgDlg::warning(text, QStringLiteral("密码提醒"));
}

void MainWindow::setConnectionText(const QString& text, bool good)
{
    // Acts on edges only: a repeated failure while lost, or a repeated success while up, changes
    // the text without redoing the loss or recovery work.
    const bool wasLost = m_connectionLost;
    m_connectionLost = !good;
    m_connLabel->setText(text);
    m_connLabel->setStyleSheet(good ? QString() : QStringLiteral("color: #d0342c; font-weight: bold;"));
    // The unencrypted mark overrides the normal style; m_unencrypted is set by openWorkbench or
    // doUnencryptedConnection.
    if (good && !m_unencrypted.isEmpty()) {
        // Connected, but whoever watches the network sees the session: said as long as it lasts.
        m_connLabel->setText(text + QStringLiteral(" (未加密)"));
        m_connLabel->setStyleSheet(QStringLiteral("color: #c77c02; font-weight: bold;"));
        m_connLabel->setToolTip(
            QStringLiteral(
                "与交易服务器 %1 的连接未加密：网络上的他人可以看到会话内容。请在连接设置中启用 SSL。")
                .arg(m_unencrypted));
    }
    if (!good && !wasLost)
        connectionLostNow();
    else if (good && wasLost)
        connectionBackNow();
}

QString MainWindow::connectionText() const
{
    return m_connLabel->text();
}

void MainWindow::doConnectStatusChanged(int kind, int status, const QString& address)
{
    Q_UNUSED(kind)
    // Idle connections close by design; only a connection made or failing says something.
    if (status == vd::csConnected)
        setConnectionText(
            address.isEmpty() ? QStringLiteral("已连接") : QStringLiteral("已连接 %1").arg(address), true);
    else if (status == vd::csError)
        setConnectionText(QStringLiteral("连接错误,正在重试..."), false);
}

void MainWindow::doUnencryptedConnection(const QString& address)
{
    // Stored first, so setConnectionText adds the mark and tooltip now and on every later good
    // state.
    m_unencrypted = address;
    setConnectionText(QStringLiteral("已连接 %1").arg(address), true);
}

void MainWindow::doHeartbeatFailed(int code, const QString& message)
{
    Q_UNUSED(code)
    setConnectionText(QStringLiteral("连接中断,正在重新连接..."), false);
    // The tooltip is set after setConnectionText and carries the message that came with the
    // failure.
    m_connLabel->setToolTip(message);
}

void MainWindow::doReconnected(int code, const QString& message)
{
    // Code 0 means success; any other code keeps the lost state and shows the message.
    if (code == 0) {
        setConnectionText(QStringLiteral("已重新连接"), true);
        m_connLabel->setToolTip(QString());
        // User and mode may differ after reconnecting, so the labels are read again.
        updateSession();
    } else {
        setConnectionText(QStringLiteral("连接中断,正在重新连接..."), false);
        m_connLabel->setToolTip(message);
    }
}

void MainWindow::doCacheMessages(const QStringList& messages)
{
    // The first message becomes the label text and all of them the tooltip, one per line; an empty
    // list clears both.
    m_cacheLabel->setText(messages.isEmpty() ? QString() : messages.first());
    m_cacheLabel->setToolTip(messages.join(QLatin1Char('\n')));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A resize matters only for pages still waiting for settleDocks. Each one restarts the 250 ms
    // wait, so sizes are applied once the page stops changing.
    if (event->type() == QEvent::Resize) {
        auto* page = static_cast<QMainWindow*>(watched);
        if (m_pendingStates.contains(page) || m_unsized.contains(page))
            m_settle.start();
        return QMainWindow::eventFilter(watched, event);
    }
    // A pane the user closes before its view's arrangement was restored once more stays closed.
    if (event->type() == QEvent::Close) {
        for (const View& view : qAsConst(m_views)) {
            if (view.panes.contains(static_cast<VDockPane*>(watched)))
                m_pendingStates.remove(view.page);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Asks for confirmation only while a workbench is open; without one the window closes at once.
    if (m_context && !VMsgDlg::confirm(QStringLiteral("确定要退出系统吗?"), QStringLiteral("退出"))) {
        event->ignore();
        return;
    }
    event->accept();
    // The close is accepted before exitRequested goes out.
    emit exitRequested();
}
