/*
 * Tests the framework's exported lifecycle: LoadFrameWork, InitFrameWork, RunFrameWork,
 * StopFrameWork and UnloadFrameWork. At each stage they check which managers the returned context
 * exposes, the progress texts sent to a login form, and the log lines written on stop and unload.
 * Each test gets a fresh temporary VFRAME_HOME. cleanup unloads the framework, so the next test
 * starts from nothing. One test resolves the exports from the shared library by plain name, and
 * one drives the same steps through the VHost interface.
 */
#include "app/vdispatcher.h"
#include "app/vframework.h"
#include "app/vhost.h"
#include "cache/vcacheitem.h"
#include "components/vcontext.h"
#include "data/vdatadict.h"
#include "logcapture.h"
#include "quot/vquotmgr.h"
#include "session/vbusiness.h"
#include "style/vstylemgr.h"

#include <QLibrary>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

// A login window as the framework sees one: the contract's signal and slots, nothing more.
class LoginStub : public QWidget
{
    Q_OBJECT
public:
    // Each doShowProgressMsg call appends one entry to both lists, so they stay index-aligned.
    QList<int> progress;
    QStringList texts;
signals:
    void onLogin(const QString&, const QString&, bool, const QString&);
public slots:
    void doShowProgressMsg(int value, const QString& text)
    {
        progress << value;
        texts << text;
    }
    void doLoginCompleted(int, const QString&) {}
};

// The stop and unload steps, in the order both owners log them (the core's and the widget part's).
QStringList lifecycleLines(const LogCapture& log)
{
    // Keeps only level-0 records from the two units that log the stop and unload steps, in the
    // order they were written.
    QStringList lines;
    for (const vlog::Record& r : log.records()) {
        if (r.level == 0 && (r.unit == QLatin1String("vframe.core") || r.unit == QLatin1String("vframe.app")))
            lines << r.text;
    }
    return lines;
}

class tst_Dispatcher : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void loadReturnsTheContextBase();
    void progressSequences();
    void managersPerStage();
    void initWithoutLoginForm();
    void stopAndUnloadOrder();
    void contextWithoutSession();
    void exportsResolveByPlainName();
    void hostInterfaceRunsTheLifecycle();

private:
    QTemporaryDir* m_home = nullptr;
};

void tst_Dispatcher::init()
{
    // Each test points VFRAME_HOME at its own empty directory, so state from one test cannot leak
    // into the next.
    m_home = new QTemporaryDir;
    qputenv("VFRAME_HOME", m_home->path().toUtf8());
}

void tst_Dispatcher::cleanup()
{
    // Unloading here lets every test begin with LoadFrameWork on a clean framework.
    UnloadFrameWork();
    delete m_home;
    m_home = nullptr;
}

void tst_Dispatcher::loadReturnsTheContextBase()
{
    VContext* context = LoadFrameWork();
    QVERIFY(context);
    VDispatcher* dispatcher = VDispatcher::instance();
    // The cast adjusts the dispatcher pointer to its VContext base, so equality holds even though
    // the raw addresses differ.
    QCOMPARE(context, static_cast<VContext*>(dispatcher));
    // The context is the second base: its address is not the QObject's.
    QVERIFY(static_cast<void*>(context) != static_cast<void*>(dispatcher));
    QCOMPARE(vContext(), context);

    // A second load returns the existing context rather than building a new one.
    QCOMPARE(LoadFrameWork(), context);
    const QString root = context->sysVars(QStringLiteral("AppRootPath")).toString();
    QVERIFY(root.endsWith(QLatin1Char('/')));
    QCOMPARE(VStyleMgr::instance()->styleRoot(), root + QStringLiteral("skin/"));
    // The style root must survive a second request for the manager that supplies no root.
    InitFrameWork(nullptr, nullptr); // asks for the style manager again with an empty root
    QCOMPARE(VStyleMgr::instance()->styleRoot(), root + QStringLiteral("skin/"));

    QCOMPARE(root, QDir::cleanPath(QCoreApplication::applicationDirPath()) + QLatin1Char('/'));
    QVERIFY(!context->sysVars(QStringLiteral("ProductVersion")).toString().isEmpty());
    // The build number must parse as a positive integer.
    QVERIFY(context->sysVars(QStringLiteral("ProductBuildVer")).toString().toLongLong() > 0);
    QVERIFY(!context->sysVars(QStringLiteral("NoSuchVariable")).isValid());
}

void tst_Dispatcher::progressSequences()
{
    LoadFrameWork();
    LoginStub form;
    InitFrameWork(nullptr, &form);
    // Seven steps report at 0 while the dispatcher builds managers, then 75 and 90 for the two
    // servers; the final empty text at 0 resets the form.
    QCOMPARE(form.progress, (QList<int>{0, 0, 0, 0, 0, 75, 90, 0}));
    QCOMPARE(form.texts,
             (QStringList{QStringLiteral("创建样式管理器..."), QStringLiteral("创建登录验证器..."),
                          QStringLiteral("创建连接管理器..."), QStringLiteral("创建本地数据缓存..."),
                          QStringLiteral("加载数据字典..."), QStringLiteral("加载行情服务器..."),
                          QStringLiteral("加载消息服务器..."), QString()}));
    form.progress.clear();
    form.texts.clear();
    QVERIFY(RunFrameWork());
    // Caches kept in the local database report their loading at 5 on the way; the steps are the rest.
    for (int i = form.texts.size() - 1; i >= 0; --i) {
        if (form.progress.at(i) == 5 && form.texts.at(i).startsWith(QStringLiteral("读取缓存数据<"))) {
            form.progress.removeAt(i);
            form.texts.removeAt(i);
        }
    }
    QCOMPARE(form.progress, (QList<int>{15, 35, 50, 80, 90}));
    QCOMPARE(form.texts,
             (QStringList{QStringLiteral("启动行情服务器..."), QStringLiteral("启动消息服务器..."),
                          QStringLiteral("更新数据缓存..."), QStringLiteral("加载证券代码辅助器..."),
                          QStringLiteral("加载模块管理器...")}));
}

void tst_Dispatcher::managersPerStage()
{
    VContext* context = LoadFrameWork();
    QVERIFY(context->config());
    QVERIFY(context->styleMgr());
    // Business and connection managers do not exist until InitFrameWork.
    QVERIFY(!context->business());
    QVERIFY(!context->connMgr());

    QVERIFY(context->cacheObjects().isEmpty());

    LoginStub form;
    InitFrameWork(nullptr, &form);
    QVERIFY(context->business());
    QVERIFY(context->connMgr());
    QVERIFY(context->cacheMgr());
    // A host sees every cache, in the order the manager made them.
    QStringList names;
    const QList<QObject*> caches = context->cacheObjects();
    for (const QObject* cache : caches)
        names << cache->property("name").toString();
    // Thirteen caches, checked in the order the cache manager made them.
    QCOMPARE(names, (QStringList{"@stk", "@fund", "@acct", "@comb", "@stkasset", "@ftasset", "@stkhold",
                                 "@fthold", "@order", "@match", "@acctsecu", "@task", "@digest"}));
    QVERIFY(context->quotMgr());
    QVERIFY(context->msgMgr());
    QVERIFY(context->tableMgr());
    // The component manager and stock helper appear only after RunFrameWork.
    QVERIFY(!context->comMgr());
    QVERIFY(!context->stkHelper());
    // The delivered dictionary is loaded from the system database.
    QVERIFY(context->dataDict());
    // These checks pass only if the dictionary was really read from the system database at init.
    QCOMPARE(context->dataDict()->text(QStringLiteral("4"), QStringLiteral("1")), QStringLiteral("上海"));
    QVERIFY(context->dataDict()->hasItem(QStringLiteral("90000")));

    QVERIFY(RunFrameWork());
    QVERIFY(context->comMgr());
    QVERIFY(context->stkHelper());
    QVERIFY(context->quotMgr()->isStarted());
}

void tst_Dispatcher::initWithoutLoginForm()
{
    VContext* context = LoadFrameWork();
    // With no login form, InitFrameWork's connects to the form fail; each expected warning needs
    // its own ignoreMessage.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("QObject::connect.*")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("QObject::connect.*")));
    InitFrameWork(nullptr, nullptr);
    QVERIFY(context->business());
    QVERIFY(context->connMgr());
    QVERIFY(context->cacheMgr());
    QVERIFY(context->tableMgr());
}

void tst_Dispatcher::stopAndUnloadOrder()
{
    LoadFrameWork();
    LoginStub form;
    InitFrameWork(nullptr, &form);
    RunFrameWork();

    LogCapture log;
    // Stop can be called twice; each call succeeds and logs the full five steps again.
    QVERIFY(StopFrameWork());
    QVERIFY(StopFrameWork());
    const QStringList stopLines{
        QStringLiteral("停止框架--clearCacheData()..."), QStringLiteral("停止框架--freeModules()..."),
        QStringLiteral("停止框架--closeConnections()..."), QStringLiteral("停止框架--stopQuotServer()..."),
        QStringLiteral("停止框架--stopMsgServer()...")};
    QCOMPARE(lifecycleLines(log), stopLines + stopLines);
    // Stop leaves managers allocated; only unload frees them.
    QVERIFY(VDispatcher::instance()->quotMgr()); // stopped managers stay allocated

    log.clear();
    UnloadFrameWork();
    QCOMPARE(lifecycleLines(log), (QStringList{QStringLiteral("卸载框架--freeModuleMgr()..."),
                                               QStringLiteral("卸载框架--freeCacheMgr()..."),
                                               QStringLiteral("卸载框架--freeConnMgr()..."),
                                               QStringLiteral("卸载框架--freeStockHelper()..."),
                                               QStringLiteral("卸载框架--freeStyleMgr()..."),
                                               QStringLiteral("卸载框架--CloseQuotServer()..."),
                                               QStringLiteral("卸载框架--CloseMsgServer()...")}));
    // Unload frees the context and every singleton checked here.
    QVERIFY(!vContext());
    QVERIFY(!VDispatcher::instance());
    QVERIFY(!VBusiness::instance());
    QVERIFY(!VQuotMgr::instance());

    log.clear();
    // A second unload finds nothing and logs nothing.
    UnloadFrameWork(); // nothing left to free
    QVERIFY(log.records().isEmpty());

    // A new start after an unload builds everything afresh.
    VContext* again = LoadFrameWork();
    QVERIFY(again);
    // A reloaded context has no business manager until InitFrameWork runs again.
    QVERIFY(!again->business());
}

void tst_Dispatcher::contextWithoutSession()
{
    VContext* context = LoadFrameWork();
    // Before a session exists, the user id is 0 and the org id is empty. Menu 0 and an empty list
    // pass authorisation; any other menu or list fails.
    QCOMPARE(context->userId(), 0);
    QVERIFY(context->orgId().isEmpty());
    QVERIFY(context->checkMenuAuth(0));
    QVERIFY(!context->checkMenuAuth(12));
    QVERIFY(context->checkMenuAuths(QString(), ','));
    QVERIFY(!context->checkMenuAuths(QStringLiteral("1,2"), ','));
    VQuotData quot;
    QVERIFY(!context->getQuot(0, QStringLiteral("600000"), &quot));
    QVERIFY(!context->getQuot('1', QString(), &quot));
    QVERIFY(!context->sysParams(QStringLiteral("trademode")).isValid());
    QVERIFY(!context->appRunOk());
    // appRunOk turns true only once the status is set to running.
    context->setAppRunStatus(vt::arsRunning);
    QVERIFY(context->appRunOk());
    QVERIFY(context->returnInsteadTabKey());
    QVERIFY(context->upDownInsteadTabKey());
    context->addSysVars(QStringLiteral("Custom"), 7);
    QCOMPARE(context->sysVars(QStringLiteral("Custom")).toInt(), 7);
    QMultiMap<QString, char> codes;
    codes.insert(QStringLiteral("600000"), '1');
    QList<VQuotData*> quots;
    LogCapture log;
    // Each call fails and logs which manager is missing.
    QVERIFY(!context->getQuots(codes, &quots)); // no quote service before the framework is initialised
    QVERIFY(log.contains(QStringLiteral("行情服务器没有初始化.")));
    QVERIFY(!context->createComponent(nullptr, QStringLiteral("x"), QString(), nullptr));
    QVERIFY(log.contains(QStringLiteral("视图管理器没有初始化.")));
}

void tst_Dispatcher::exportsResolveByPlainName()
{
    // Loads the framework library by path without a suffix and resolves the entry points by their
    // unmangled names.
    QLibrary lib(QCoreApplication::applicationDirPath() + QStringLiteral("/vframe"));
    QVERIFY2(lib.load(), qPrintable(lib.errorString()));
    auto load = reinterpret_cast<LoadFrameWorkFn>(lib.resolve("LoadFrameWork"));
    auto initFw = reinterpret_cast<InitFrameWorkFn>(lib.resolve("InitFrameWork"));
    auto run = reinterpret_cast<RunFrameWorkFn>(lib.resolve("RunFrameWork"));
    auto stop = reinterpret_cast<StopFrameWorkFn>(lib.resolve("StopFrameWork"));
    auto unload = reinterpret_cast<UnloadFrameWorkFn>(lib.resolve("UnloadFrameWork"));
    QVERIFY(load && initFw && run && stop && unload);

    LoginStub form;
    VContext* context = load();
    QVERIFY(context);
    initFw(nullptr, &form);
    QVERIFY(run());
    QVERIFY(stop());
    unload();
    QVERIFY(!vContext());
}

// What a host does between the entry functions, through the typed interface the context gives it.
void tst_Dispatcher::hostInterfaceRunsTheLifecycle()
{
    // A null context yields no host.
    QVERIFY(!VHost::of(nullptr));
    VContext* context = LoadFrameWork();
    VHost* host = VHost::of(context);
    QCOMPARE(host, static_cast<VHost*>(VDispatcher::instance()));
    QVERIFY(host->caches().isEmpty());
    QVERIFY(!host->isHeartRunning());
    QCOMPARE(host->activeStyleName(), context->styleMgr()->activeStyleName());
    QVERIFY(!host->activeStyleName().isEmpty());

    LoginStub form;
    InitFrameWork(nullptr, &form);
    QStringList names;
    for (VCacheItem* cache : host->caches())
        names << cache->name();
    // The host lists the same 13 caches, starting with @stk.
    QCOMPARE(names.size(), 13);
    QCOMPARE(names.first(), QStringLiteral("@stk"));

    QVERIFY(RunFrameWork());
    // beginRun marks the app as running and starts the heartbeat; endRun sets the status to
    // stopping and stops the heartbeat.
    host->beginRun();
    QVERIFY(context->appRunOk());
    QVERIFY(host->isHeartRunning());
    host->endRun();
    QCOMPARE(context->appStatus(), vt::arsStopping);
    QVERIFY(!host->isHeartRunning());
    QVERIFY(StopFrameWork());
}

QTEST_MAIN(tst_Dispatcher)
#include "tst_dispatcher.moc"
