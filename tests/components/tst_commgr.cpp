#include "app/vframework.h"
#include "clientfixture.h"
#include "components/icomponent.h"
#include "components/vcomconfig.h"
#include "components/vcommgr.h"
#include "components/vdockpane.h"
#include "components/vsignalslotconnectcfg.h"
#include "framework/vconfig.h"
#include "logcapture.h"
#include "session/vbusiness.h"
#include "vsystemdb.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QTimer>
#include <QtTest>

namespace {

// comid, group, show number, right, memory-trade support, library, initial parameters
struct Row
{
    const char* comId;
    const char* group;
    int showSno;
    int authId;
    int jstp;
    const char* lib;
    const char* params;
};

const Row kRows[] = {
    {"t.a", "G", 2, 0, 1, "tstmod_good", "a=1;b=x;c"},
    // Same library, its name in other letters; a right the demo user 1002 holds.
    {"t.b", "G", 10, 1005, 0, "TstMod_Good", ""},
    // A right user 1002 lacks.
    {"t.hidden", "G", 3, 1013, 1, "tstmod_good", ""},
    {"t.missing", "H", 1, 0, 1, "tstmod_nothere", ""},
    {"t.noentry", "H", 2, 0, 1, "tstmod_noentry", ""},
    {"t.null", "H", 3, 0, 1, "tstmod_null", ""},
    {"t.refuse", "H", 4, 0, 1, "tstmod_refuse", ""},
};

QString binDir()
{
    return QCoreApplication::applicationDirPath();
}

template <typename Fn> Fn testEntry(const QString& lib, const char* name)
{
    return reinterpret_cast<Fn>(QLibrary(binDir() + QLatin1Char('/') + lib).resolve(name));
}

int loadCalls(const QString& lib)
{
    auto fn = testEntry<int (*)()>(lib, "TestLoadCalls");
    return fn ? fn() : -1;
}

QStringList* moduleEvents()
{
    auto fn = testEntry<QStringList* (*)()>(QStringLiteral("tstmod_good"), "TestEvents");
    return fn ? fn() : nullptr;
}

} // namespace

class tst_ComMgr : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void configuration();
    void memoryTradeMode();
    void createFailures_data();
    void createFailures();
    void oneLibraryWhateverTheCase();
    void callerParamsWinForOneCreation();
    void nullModuleIsAskedAgain();
    void unloading();
    void configuredLinks();
    void componentOutsideAndInsidePane();
    void paneReturnsComponentAfterSavingIt();

private:
    IComponent* create(const QString& comId, const QString& name, QMap<QString, QVariant>* params = nullptr)
    {
        return m_comMgr->createComponent(nullptr, comId, name, params);
    }

    QTemporaryDir m_home;
    QTemporaryDir m_serverDir;
    VServer m_server;
    LoginStub m_form;
    RecordingNotifier* m_boxes = nullptr;
    VContext* m_context = nullptr;
    VComMgr* m_comMgr = nullptr;
    LogCapture m_log;
};

void tst_ComMgr::initTestCase()
{
    QVERIFY(ClientFixture::startDemoServer(&m_server, m_serverDir.path(), 50));

    qputenv("VFRAME_HOME", m_home.path().toUtf8());
    m_context = LoadFrameWork();
    QVERIFY(m_context);
    m_boxes = new RecordingNotifier;
    QVERIFY(m_context->setCustomServer(QStringLiteral("127.0.0.1"), m_server.port()));
    vf::initFramework(nullptr, &m_form);

    VSystemDb* db = m_context->config()->cfgSystemDb();
    QVERIFY(db->execSQL(QStringLiteral("delete from syscom")) >= 0);
    QVERIFY(db->execSQL(QStringLiteral("delete from ssconnect")) >= 0);
    for (const Row& r : kRows) {
        QVERIFY2(
            db->execSQL(QStringLiteral("insert into syscom(sysid, comid, comtype, comgroup, title, authid,"
                                       " supportjstp, libname, iconres, fixedsize, showsno, initparams)"
                                       " values(8, ?, 'view', ?, ?, ?, ?, ?, '', 0, ?, ?)"),
                        {QString::fromUtf8(r.comId), QString::fromUtf8(r.group), QString::fromUtf8(r.comId),
                         r.authId, r.jstp, QString::fromUtf8(r.lib), r.showSno,
                         QString::fromUtf8(r.params)}) == 1,
            qPrintable(db->lastError()));
    }
    const char* links[][5] = {
        {"t.b", "doSelectStock(QVariantMap)", "t.a", "onStockSelected(QVariantMap)", "1"},
        {"t.b", "doCount", "t.a", "onNotPublished()", "1"},
        {"t.hidden", "doSelectStock(QVariantMap)", "t.a", "onStockSelected(QVariantMap)", "1"},
        {"t.a", "doSelectStock(QVariantMap)", "t.b", "onStockSelected(QVariantMap)", "0"},
    };
    for (const auto& l : links) {
        QVERIFY(db->execSQL(QStringLiteral("insert into ssconnect values(?, ?, ?, ?, ?)"),
                            {QString::fromUtf8(l[0]), QString::fromUtf8(l[1]), QString::fromUtf8(l[2]),
                             QString::fromUtf8(l[3]), QString::fromUtf8(l[4]).toInt()}) == 1);
    }

    QSignalSpy done(&m_form, &LoginStub::completed);
    emit m_form.onLogin(QStringLiteral("1002"), ClientFixture::demoPassword(), false, QString());
    QVERIFY(!m_form.codes.isEmpty() || done.wait(20000));
    QCOMPARE(m_form.codes.last(), 0);
    QVERIFY(RunFrameWork());
    m_comMgr = m_context->comMgr();
    QVERIFY(m_comMgr);
}

void tst_ComMgr::cleanupTestCase()
{
    UnloadFrameWork();
    delete m_boxes;
    m_server.stop();
}

void tst_ComMgr::init()
{
    m_log.clear();
}

void tst_ComMgr::configuration()
{
    QCOMPARE(m_comMgr->modulePath(), m_context->sysVars(QStringLiteral("AppRootPath")).toString());
    // Show numbers compare as text: 10 before 2. The component of a right the user lacks is gone.
    QCOMPARE(m_comMgr->comMap().keys(), QStringList({"G_10", "G_2", "H_1", "H_2", "H_3", "H_4"}));
    QCOMPARE(m_comMgr->comIds(), QStringList({"t.b", "t.a", "t.missing", "t.noentry", "t.null", "t.refuse"}));
    QVERIFY(!m_comMgr->find(QStringLiteral("t.hidden")));

    const VComConfig* a = m_comMgr->find(QStringLiteral("t.a"));
    QVERIFY(a);
    QCOMPARE(a->initParams(), (QMap<QString, QVariant>{{"a", "1"}, {"b", "x"}, {"c", ""}}));
    QVERIFY(a->connections().isEmpty()); // its only link is switched off
    const VComConfig* b = m_comMgr->find(QStringLiteral("t.b"));
    QVERIFY(b->initParams().isEmpty());
    QCOMPARE(b->authId(), 1005);
    QCOMPARE(b->libName(), QStringLiteral("TstMod_Good"));
    QCOMPARE(b->connections().size(), 2);
    const VSignalSlotConnectCfg* link = b->connections().at(0);
    if (link->slotName() != QLatin1String("doSelectStock(QVariantMap)"))
        link = b->connections().at(1);
    QCOMPARE(link->slotComId(), QStringLiteral("t.b"));
    QCOMPARE(link->slotName(), QStringLiteral("doSelectStock(QVariantMap)"));
    QCOMPARE(link->signalComId(), QStringLiteral("t.a"));
    QCOMPARE(link->signalName(), QStringLiteral("onStockSelected(QVariantMap)"));

    // A copy owns links of its own.
    VComConfig copy(*b);
    QCOMPARE(copy.connections().size(), 2);
    const int at = b->connections().indexOf(const_cast<VSignalSlotConnectCfg*>(link));
    QVERIFY(copy.connections().at(at) != link);
    QCOMPARE(copy.connections().at(at)->signalName(), link->signalName());

    m_comMgr->removeComponentConfig();
    QVERIFY(m_comMgr->comMap().isEmpty());
    QVERIFY(!m_comMgr->find(QStringLiteral("t.a")));
    QVERIFY(m_comMgr->loadComponentConfig());
    QCOMPARE(m_comMgr->comMap().size(), 6);
}

void tst_ComMgr::memoryTradeMode()
{
    VBusiness* business = m_context->business();
    QVERIFY(business->switchTradeMode(1));
    m_comMgr->removeComponentConfig();
    QVERIFY(m_comMgr->loadComponentConfig());
    const QStringList inMemoryMode = m_comMgr->comIds();
    QVERIFY(business->switchTradeMode(0));
    m_comMgr->removeComponentConfig();
    QVERIFY(m_comMgr->loadComponentConfig());

    // t.b does not support memory trading.
    QCOMPARE(inMemoryMode, QStringList({"t.a", "t.missing", "t.noentry", "t.null", "t.refuse"}));
    QCOMPARE(m_comMgr->comIds().size(), 6);
}

void tst_ComMgr::createFailures_data()
{
    QTest::addColumn<QString>("comId");
    QTest::addColumn<QStringList>("lines");
    const QString root = m_context->sysVars(QStringLiteral("AppRootPath")).toString();
    QTest::newRow("right lacking") << "t.hidden" << QStringList{"创建元件<t.hidden>失败:元件配置不存在"};
    QTest::newRow("unknown") << "t.none" << QStringList{"创建元件<t.none>失败:元件配置不存在"};
    QTest::newRow("library missing") << "t.missing"
                                     << QStringList{"加载模块<" + root + "tstmod_nothere>失败: ",
                                                    "创建元件<t.missing>失败:模块<tstmod_nothere>不存在"};
    QTest::newRow("entry point missing")
        << "t.noentry"
        << QStringList{"加载模块<" + root +
                           "tstmod_noentry>失败: 不支持的接口<LoadBizModule><UnloadBizModule>",
                       "创建元件<t.noentry>失败:模块<tstmod_noentry>不存在"};
}

void tst_ComMgr::createFailures()
{
    QFETCH(QString, comId);
    QFETCH(QStringList, lines);
    QVERIFY(!create(comId, QStringLiteral("x")));
    const QVector<vlog::Record> records = m_log.records();
    QStringList texts;
    for (const vlog::Record& r : records) {
        if (r.unit == QLatin1String("vcommgr")) {
            QCOMPARE(r.level, 3);
            texts << r.text;
        }
    }
    QCOMPARE(texts.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(texts.at(i).startsWith(lines.at(i)), qPrintable(texts.at(i)));
    // The library is not held: the next request tries it again.
    m_log.clear();
    QVERIFY(!create(comId, QStringLiteral("y")));
    QCOMPARE(m_log.texts(QStringLiteral("vcommgr")).size(), lines.size());
}

void tst_ComMgr::oneLibraryWhateverTheCase()
{
    IComponent* a = create(QStringLiteral("t.a"), QStringLiteral("a1"));
    IComponent* b = create(QStringLiteral("t.b"), QStringLiteral("b1"));
    QVERIFY(a && b);
    QCOMPARE(a->comId(), QStringLiteral("t.a"));
    QCOMPARE(b->objectName(), QStringLiteral("b1"));
    const QString root = m_context->sysVars(QStringLiteral("AppRootPath")).toString();
    QCOMPARE(m_log.texts(QStringLiteral("vcommgr"), 0), QStringList{"模块<" + root + "tstmod_good>已加载."});
    QCOMPARE(loadCalls(QStringLiteral("tstmod_good")), 1);
    m_comMgr->freeComponent(a);
    m_comMgr->freeComponent(b);
}

void tst_ComMgr::callerParamsWinForOneCreation()
{
    QMap<QString, QVariant> params{{"b", "mine"}, {"d", 4}};
    IComponent* c = create(QStringLiteral("t.a"), QStringLiteral("p"), &params);
    QVERIFY(c);
    QCOMPARE(c->execComAction(QStringLiteral("params"), nullptr).toMap(),
             (QVariantMap{{"a", "1"}, {"b", "mine"}, {"c", ""}, {"d", 4}}));
    QCOMPARE(m_comMgr->find(QStringLiteral("t.a"))->initParams().value("b"), QVariant("x"));
    m_comMgr->freeComponent(c);
}

void tst_ComMgr::nullModuleIsAskedAgain()
{
    QVERIFY(!create(QStringLiteral("t.null"), QStringLiteral("n")));
    const int calls = loadCalls(QStringLiteral("tstmod_null"));
    QVERIFY(calls >= 1);
    QVERIFY(!create(QStringLiteral("t.null"), QStringLiteral("n")));
    QCOMPARE(loadCalls(QStringLiteral("tstmod_null")), calls + 1);
    // Only the failed creation is logged, never the loading.
    QCOMPARE(m_log.texts(QStringLiteral("vcommgr")),
             QStringList({"创建元件<t.null>失败:模块<tstmod_null>不存在",
                          "创建元件<t.null>失败:模块<tstmod_null>不存在"}));
}

void tst_ComMgr::unloading()
{
    // A library that will not let its module go keeps serving it.
    IComponent* r = create(QStringLiteral("t.refuse"), QStringLiteral("r1"));
    QVERIFY(r);
    m_comMgr->freeModule(QStringLiteral("TSTMOD_REFUSE"));
    IComponent* r2 = create(QStringLiteral("t.refuse"), QStringLiteral("r2"));
    QVERIFY(r2);
    QCOMPARE(loadCalls(QStringLiteral("tstmod_refuse")), 1);
    m_comMgr->freeComponent(r);
    m_comMgr->freeComponent(r2);

    IComponent* a = create(QStringLiteral("t.a"), QStringLiteral("late"));
    QVERIFY(a);
    const int goodLoads = loadCalls(QStringLiteral("tstmod_good"));
    m_comMgr->freeModules();
    m_log.clear();
    m_comMgr->freeComponent(a);
    QCOMPARE(m_log.texts(QStringLiteral("vcommgr"), 2), QStringList{"模块<tstmod_good>已卸载."});
    delete a; // its module is gone; the library itself stays mapped

    // Every library is loaded again on the next request, the refusing one included.
    m_log.clear();
    IComponent* again = create(QStringLiteral("t.a"), QStringLiteral("again"));
    QVERIFY(again);
    QCOMPARE(loadCalls(QStringLiteral("tstmod_good")), goodLoads + 1);
    QCOMPARE(m_log.texts(QStringLiteral("vcommgr"), 0).size(), 1);
    IComponent* r3 = create(QStringLiteral("t.refuse"), QStringLiteral("r3"));
    QVERIFY(r3);
    QCOMPARE(loadCalls(QStringLiteral("tstmod_refuse")), 2);
    m_comMgr->freeComponent(r3);
    m_comMgr->freeComponent(again);
}

void tst_ComMgr::configuredLinks()
{
    IComponent* a = create(QStringLiteral("t.a"), QStringLiteral("la"));
    IComponent* b = create(QStringLiteral("t.b"), QStringLiteral("lb"));
    QVERIFY(a && b);
    // Of b's two links, one names a signal a does not publish.
    QCOMPARE(m_comMgr->connectComponents(a, b), 1);
    QCOMPARE(m_log.texts(QStringLiteral("vcommgr"), 2).size(), 1);
    // Asked again the other way round, nothing is connected twice.
    QCOMPARE(m_comMgr->connectComponents(b, a), 0);

    QVERIFY(a->execComAction(QStringLiteral("select"), nullptr).toBool());
    QCOMPARE(b->execComAction(QStringLiteral("selected"), nullptr).toMap().value("code"), QVariant("600000"));
    // The switched-off link from b to a was never read.
    QVERIFY(b->execComAction(QStringLiteral("select"), nullptr).toBool());
    QVERIFY(a->execComAction(QStringLiteral("selected"), nullptr).toMap().isEmpty());
    m_comMgr->freeComponent(a);
    m_comMgr->freeComponent(b);
}

void tst_ComMgr::componentOutsideAndInsidePane()
{
    IComponent loose(nullptr, QStringLiteral("t.hidden"), QStringLiteral("loose"));
    QCOMPARE(loose.authId(), 0); // filtered out by rights
    QCOMPARE(loose.titleBarHeight(), 0);
    QCOMPARE(loose.winBorderWidth(), 0);
    QVERIFY(!loose.connectInitComponentSignal(this, SLOT(init())));
    QVERIFY(!loose.closeView());
    QWidget extra;
    loose.addTitleBarWidget(&extra, int(Qt::AlignRight), 0, false);
    QCOMPARE(m_log.texts(QStringLiteral("icomponent"), 2),
             QStringList{"元件容器不是VDockPane组件,不能添加工具栏组件."});
    loose.setProperty("wbId", 3);
    loose.setProperty("showTitle", 0);
    QCOMPARE(loose.wbId(), 3);
    QCOMPARE(loose.viewId(), 0);
    QVERIFY(!loose.showTitle());

    QWidget view;
    auto* pane = new VDockPane(&view);
    auto* placed = new IComponent(nullptr, QStringLiteral("t.b"), QStringLiteral("placed"));
    pane->setComponent(placed);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(placed->authId(), 1005);
    QCOMPARE(placed->titleBarHeight(), 20);
    QCOMPARE(placed->winBorderWidth(), 1);
    QTimer started;
    started.setInterval(60000);
    QVERIFY(placed->connectInitComponentSignal(&started, SLOT(start())));
    pane->initComponentComplete();
    QVERIFY(started.isActive());
    QVERIFY(placed->isShow());
    QVERIFY(placed->closeComponent());
    QVERIFY(!placed->isShow());
}

void tst_ComMgr::paneReturnsComponentAfterSavingIt()
{
    QStringList* events = moduleEvents();
    QVERIFY(events);
    events->clear();
    delete new VDockPane(nullptr);
    QVERIFY(events->isEmpty());

    auto* pane = new VDockPane(nullptr);
    IComponent* c = create(QStringLiteral("t.a"), QStringLiteral("docked"));
    QVERIFY(c);
    pane->setComponent(c);
    QVERIFY(pane->comLoaded());
    QPointer<IComponent> watch(c);
    delete pane;
    QCOMPARE(*events, QStringList({"save docked", "free docked"}));
    QVERIFY(!watch);
}

QTEST_MAIN(tst_ComMgr)
#include "tst_commgr.moc"
