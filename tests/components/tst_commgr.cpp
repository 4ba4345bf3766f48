/*
 * Tests the component manager against a running demo server. initTestCase fills the system
 * database's syscom and ssconnect tables from kRows and a link table, logs in as user 1002 and
 * runs the framework, so every test sees that one configuration, filtered by the user's rights.
 * Tests create components through create() and judge the outcome in three ways: the module
 * library's exported TestLoadCalls and TestEvents, and LogCapture records of the vframe.components
 * unit. Tests that change VFRAME_MODULE_PATH go through reload(), with module folders written by
 * writeModule(). Load counts carry over from one test function to the next, so exact checks such
 * as loadCalls == 1 rely on the declared test order.
 */
#include "app/vframework.h"
#include "clientfixture.h"
#include "components/icomponent.h"
#include "components/vcomconfig.h"
#include "components/vcommgr.h"
#include "components/vdockpane.h"
#include "components/vsignalslotconnectcfg.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "logcapture.h"
#include "session/vbusiness.h"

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
    // Joined with the group into comMap keys such as G_2, which sort as text.
    int showSno;
    // Rows with 0 all appear for user 1002, while t.hidden's right is filtered out.
    int authId;
    // Only rows with 1 stay when memory-trade mode is on, so t.b's 0 drops it there.
    int jstp;
    const char* lib;
    // Semicolon-separated pairs. An entry without '=', such as c, becomes an empty value, as
    // configuration checks.
    const char* params;
};

// tstmod_nothere has no library file at all, which createFailures relies on for its "library
// missing" row.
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
    // Test libraries and the module copies are taken from the test binary's own directory.
    return QCoreApplication::applicationDirPath();
}

template <typename Fn> Fn testEntry(const QString& lib, const char* name)
{
    // The QLibrary is a temporary; destroying it does not unload the library, so the resolved
    // pointer stays usable. The result is null when either the library or the symbol cannot be
    // found.
    return reinterpret_cast<Fn>(QLibrary(binDir() + QLatin1Char('/') + lib).resolve(name));
}

int loadCalls(const QString& lib)
{
    auto fn = testEntry<int (*)()>(lib, "TestLoadCalls");
    // -1 when the entry cannot be resolved, so a count comparison fails instead of calling through
    // a null pointer.
    return fn ? fn() : -1;
}

// Writes a module folder below root: its manifest and, when asked, a copy of the sound test module
// as its library.
bool writeModule(const QString& root, const QString& name, const QByteArray& manifest, bool library = true)
{
    const QString dir = root + QLatin1Char('/') + name;
    if (!QDir().mkpath(dir))
        return false;
    QFile file(dir + QStringLiteral("/module.json"));
    // A short write counts as failure, so a test never reads a truncated manifest.
    if (!file.open(QIODevice::WriteOnly) || file.write(manifest) != manifest.size())
        return false;
    // The copy is named lib<name>.so after the folder. With library false only the manifest is
    // written, which is enough for brokenManifest, where no component is ever created.
    return !library || QFile::copy(binDir() + QStringLiteral("/libtstmod_good.so"),
                                   dir + QStringLiteral("/lib") + name + QStringLiteral(".so"));
}

QByteArray component(const char* comId, const char* extra = "")
{
    // extra goes in just before the closing brace, so it must begin with a comma. initparams k=v
    // is what moduleFolders expects back as the parsed parameters.
    return QByteArray(R"({"comid": ")") + comId + R"(", "comtype": "view", "comgroup": "M", "title": ")" +
           comId +
           R"(", "authid": 0, "supportjstp": 1, "fixedsize": false, "showsno": 1, "initparams": "k=v")" +
           extra + "}";
}

QByteArray link(const char* slotComId, const char* slotName, const char* signalComId, const char* signalName)
{
    // status 1 marks the link as switched on; the system table uses 0 for a link that is switched
    // off.
    return QByteArray(R"({"slotcomid": ")") + slotComId + R"(", "slotname": ")" + slotName +
           R"(", "signalcomid": ")" + signalComId + R"(", "signalname": ")" + signalName +
           R"(", "status": 1})";
}

// A manifest of these component rows and link rows.
QByteArray manifest(const QList<QByteArray>& components, const QByteArray& links = QByteArray())
{
    // links is already one comma-joined text of link objects. When it is empty, the links key is
    // left out of the manifest entirely.
    QByteArray text = "{\"components\": [" + components.join(',') + ']';
    if (!links.isEmpty())
        text += ", \"links\": [" + links + ']';
    return text + '}';
}

QStringList* moduleEvents()
{
    // Points at the library's own event list, so a test can clear it and then read the save and
    // free entries its components add.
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
    void moduleFolders();
    void brokenManifest_data();
    void brokenManifest();

private:
    // QVERIFY here only returns from this helper, but the failure is still recorded for the
    // calling test.
    void reload(const QStringList& modulePath)
    {
        // The variable must be set before the reload so that loadComponentConfig picks up the new
        // folders. An empty list sets it to an empty value.
        qputenv("VFRAME_MODULE_PATH", modulePath.join(QLatin1Char(':')).toUtf8());
        m_comMgr->removeComponentConfig();
        QVERIFY(m_comMgr->loadComponentConfig());
    }
    IComponent* create(const QString& comId, const QString& name, QMap<QString, QVariant>* params = nullptr)
    {
        // Always without a parent. A null params means the configured initial parameters are used
        // unchanged.
        return m_comMgr->createComponent(nullptr, comId, name, params);
    }

    // Serves as VFRAME_HOME and holds the xdg data folder, so the user module folders that
    // moduleFolders writes live under it.
    QTemporaryDir m_home;
    QTemporaryDir m_serverDir;
    VServer m_server;
    LoginStub m_form;
    // Created in initTestCase and deleted in cleanupTestCase.
    RecordingNotifier* m_boxes = nullptr;
    VContext* m_context = nullptr;
    // Taken from the context only after RunFrameWork has succeeded.
    VComMgr* m_comMgr = nullptr;
    LogCapture m_log;
};

// The order matters: server first, environment before LoadFrameWork, the custom server before
// login, table rows before the login that reads them, and the component manager only after
// RunFrameWork.
void tst_ComMgr::initTestCase()
{
    QVERIFY(ClientFixture::startDemoServer(&m_server, m_serverDir.path(), 50));

    qputenv("VFRAME_HOME", m_home.path().toUtf8());
    // No module folders of the machine's user.
    qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/xdg")).toUtf8());
    // With the variable unset, modulePath falls back to AppRootPath, as configuration checks.
    qunsetenv("VFRAME_MODULE_PATH");
    m_context = LoadFrameWork();
    QVERIFY(m_context);
    m_boxes = new RecordingNotifier;
    QVERIFY(m_context->setCustomServer(QStringLiteral("127.0.0.1"), m_server.port()));
    vf::initFramework(nullptr, &m_form);

    VSystemDb* db = m_context->config()->cfgSystemDb();
    // Both tables are emptied so that only the rows below exist.
    QVERIFY(db->execSQL(QStringLiteral("delete from syscom")) >= 0);
    QVERIFY(db->execSQL(QStringLiteral("delete from ssconnect")) >= 0);
    for (const Row& r : kRows) {
        // Each insert must touch exactly one row; otherwise the database's last error becomes the
        // failure message.
        QVERIFY2(
            db->execSQL(QStringLiteral("insert into syscom(sysid, comid, comtype, comgroup, title, authid,"
                                       " supportjstp, libname, iconres, fixedsize, showsno, initparams)"
                                       " values(8, ?, 'view', ?, ?, ?, ?, ?, '', 0, ?, ?)"),
                        {QString::fromUtf8(r.comId), QString::fromUtf8(r.group), QString::fromUtf8(r.comId),
                         r.authId, r.jstp, QString::fromUtf8(r.lib), r.showSno,
                         QString::fromUtf8(r.params)}) == 1,
            qPrintable(db->lastError()));
    }
    // Columns: slot comid, slot name, signal comid, signal name, status. The second row names a
    // signal t.a does not publish, the third a slot on the hidden component, and the last is
    // switched off.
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

    // The spy is created before the emit so a completion signal is not missed.
    QSignalSpy done(&m_form, &LoginStub::completed);
    emit m_form.onLogin(QStringLiteral("1002"), ClientFixture::demoPassword(), false, QString());
    // The codes may already be filled when the login finishes at once; otherwise wait up to 20
    // seconds.
    QVERIFY(!m_form.codes.isEmpty() || done.wait(20000));
    // The login must end with code 0 for the remaining setup to go on.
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
    // No VFRAME_MODULE_PATH is set here, so the module path is AppRootPath.
    QCOMPARE(m_comMgr->modulePath(), m_context->sysVars(QStringLiteral("AppRootPath")).toString());
    // Show numbers compare as text: 10 before 2. The component of a right the user lacks is gone.
    QCOMPARE(m_comMgr->comMap().keys(), QStringList({"G_10", "G_2", "H_1", "H_2", "H_3", "H_4"}));
    // comIds follows comMap's key order: t.b under G_10 comes before t.a under G_2.
    QCOMPARE(m_comMgr->comIds(), QStringList({"t.b", "t.a", "t.missing", "t.noentry", "t.null", "t.refuse"}));
    QVERIFY(!m_comMgr->find(QStringLiteral("t.hidden")));

    const VComConfig* a = m_comMgr->find(QStringLiteral("t.a"));
    QVERIFY(a);
    // "a=1;b=x;c" parses to three entries, with c getting an empty string.
    QCOMPARE(a->initParams(), (QMap<QString, QVariant>{{"a", "1"}, {"b", "x"}, {"c", ""}}));
    QVERIFY(a->connections().isEmpty()); // its only link is switched off
    const VComConfig* b = m_comMgr->find(QStringLiteral("t.b"));
    QVERIFY(b->initParams().isEmpty());
    QCOMPARE(b->authId(), 1005);
    QCOMPARE(b->libName(), QStringLiteral("TstMod_Good"));
    // Both enabled links where t.b holds the slot: doSelectStock from t.a and doCount from the
    // unpublished signal. Their order is not fixed, hence the pick below.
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
    // The copy has the same number of links but its own objects: the pointers differ while the
    // contents match.
    QCOMPARE(copy.connections().size(), 2);
    // indexOf wants the list's non-const element type.
    const int at = b->connections().indexOf(const_cast<VSignalSlotConnectCfg*>(link));
    QVERIFY(copy.connections().at(at) != link);
    QCOMPARE(copy.connections().at(at)->signalName(), link->signalName());

    // Removing the configuration empties comMap and find; loading it again restores all six
    // entries.
    m_comMgr->removeComponentConfig();
    QVERIFY(m_comMgr->comMap().isEmpty());
    QVERIFY(!m_comMgr->find(QStringLiteral("t.a")));
    QVERIFY(m_comMgr->loadComponentConfig());
    QCOMPARE(m_comMgr->comMap().size(), 6);
}

// Each switch is followed by a reload, because the component list depends on the trade mode at
// load time.
void tst_ComMgr::memoryTradeMode()
{
    VBusiness* business = m_context->business();
    QVERIFY(business->switchTradeMode(1));
    m_comMgr->removeComponentConfig();
    QVERIFY(m_comMgr->loadComponentConfig());
    const QStringList inMemoryMode = m_comMgr->comIds();
    // Normal mode is restored before any comparison, so a failed check cannot leave later tests in
    // memory-trade mode.
    QVERIFY(business->switchTradeMode(0));
    m_comMgr->removeComponentConfig();
    QVERIFY(m_comMgr->loadComponentConfig());

    // t.b does not support memory trading.
    QCOMPARE(inMemoryMode, QStringList({"t.a", "t.missing", "t.noentry", "t.null", "t.refuse"}));
    // Back in normal mode, t.b returns.
    QCOMPARE(m_comMgr->comIds().size(), 6);
}

void tst_ComMgr::createFailures_data()
{
    QTest::addColumn<QString>("comId");
    QTest::addColumn<QStringList>("lines");
    // Libraries are loaded as AppRootPath followed by the library name, so the expected lines
    // start with that root.
    const QString root = m_context->sysVars(QStringLiteral("AppRootPath")).toString();
    QTest::newRow("right lacking") << "t.hidden" << QStringList{"创建元件<t.hidden>失败:元件配置不存在"};
    QTest::newRow("unknown") << "t.none" << QStringList{"创建元件<t.none>失败:元件配置不存在"};
    // The load line ends with ": ", because the loader's own error text that follows is matched
    // only by prefix.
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
    // Every case must fail, and every vframe.components record must be at level 3.
    QVERIFY(!create(comId, QStringLiteral("x")));
    const QVector<vlog::Record> records = m_log.records();
    QStringList texts;
    for (const vlog::Record& r : records) {
        if (r.unit == QLatin1String("vframe.components")) {
            QCOMPARE(r.level, 3);
            texts << r.text;
        }
    }
    // The count must match exactly; each text is then matched by prefix, in order.
    QCOMPARE(texts.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(texts.at(i).startsWith(lines.at(i)), qPrintable(texts.at(i)));
    // The library is not held: the next request tries it again.
    m_log.clear();
    // Asking again logs the same number of lines, which shows that a failed library is not
    // remembered.
    QVERIFY(!create(comId, QStringLiteral("y")));
    QCOMPARE(m_log.texts(QStringLiteral("vframe.components")).size(), lines.size());
}

void tst_ComMgr::oneLibraryWhateverTheCase()
{
    // t.a and t.b name the same library in different letter cases. Only one level-0 load line and
    // a single LoadBizModule call show that it is loaded once.
    IComponent* a = create(QStringLiteral("t.a"), QStringLiteral("a1"));
    IComponent* b = create(QStringLiteral("t.b"), QStringLiteral("b1"));
    QVERIFY(a && b);
    QCOMPARE(a->comId(), QStringLiteral("t.a"));
    QCOMPARE(b->objectName(), QStringLiteral("b1"));
    const QString root = m_context->sysVars(QStringLiteral("AppRootPath")).toString();
    QCOMPARE(m_log.texts(QStringLiteral("vframe.components"), 0),
             QStringList{"模块<" + root + "tstmod_good>已加载."});
    // Holds only because no earlier test function has created a component from tstmod_good.
    QCOMPARE(loadCalls(QStringLiteral("tstmod_good")), 1);
    m_comMgr->freeComponent(a);
    m_comMgr->freeComponent(b);
}

void tst_ComMgr::callerParamsWinForOneCreation()
{
    QMap<QString, QVariant> params{{"b", "mine"}, {"d", 4}};
    // Caller parameters are merged over the configured ones: b is replaced, d is added, and a and
    // c keep their configured values.
    IComponent* c = create(QStringLiteral("t.a"), QStringLiteral("p"), &params);
    QVERIFY(c);
    QCOMPARE(c->execComAction(QStringLiteral("params"), nullptr).toMap(),
             (QVariantMap{{"a", "1"}, {"b", "mine"}, {"c", ""}, {"d", 4}}));
    // The merge affects only this creation; the stored configuration still has b=x.
    QCOMPARE(m_comMgr->find(QStringLiteral("t.a"))->initParams().value("b"), QVariant("x"));
    m_comMgr->freeComponent(c);
}

void tst_ComMgr::nullModuleIsAskedAgain()
{
    // This library's LoadBizModule answers null, so creation fails every time.
    QVERIFY(!create(QStringLiteral("t.null"), QStringLiteral("n")));
    const int calls = loadCalls(QStringLiteral("tstmod_null"));
    QVERIFY(calls >= 1);
    QVERIFY(!create(QStringLiteral("t.null"), QStringLiteral("n")));
    // Each request calls LoadBizModule again, one more call per creation.
    QCOMPARE(loadCalls(QStringLiteral("tstmod_null")), calls + 1);
    // Only the failed creation is logged, never the loading.
    QCOMPARE(m_log.texts(QStringLiteral("vframe.components")),
             QStringList({"创建元件<t.null>失败:模块<tstmod_null>不存在",
                          "创建元件<t.null>失败:模块<tstmod_null>不存在"}));
}

void tst_ComMgr::unloading()
{
    // A library that will not let its module go keeps serving it.
    IComponent* r = create(QStringLiteral("t.refuse"), QStringLiteral("r1"));
    QVERIFY(r);
    // The uppercase name still reaches the module, but its library refuses to unload, so the
    // second creation below needs no new load.
    m_comMgr->freeModule(QStringLiteral("TSTMOD_REFUSE"));
    IComponent* r2 = create(QStringLiteral("t.refuse"), QStringLiteral("r2"));
    QVERIFY(r2);
    QCOMPARE(loadCalls(QStringLiteral("tstmod_refuse")), 1);
    m_comMgr->freeComponent(r);
    m_comMgr->freeComponent(r2);

    IComponent* a = create(QStringLiteral("t.a"), QStringLiteral("late"));
    QVERIFY(a);
    const int goodLoads = loadCalls(QStringLiteral("tstmod_good"));
    // Modules are freed while component a is still alive.
    m_comMgr->freeModules();
    m_log.clear();
    m_comMgr->freeComponent(a);
    // Freeing a component whose module is gone logs one level-2 line, and, as the delete below
    // shows, leaves deleting the component to the caller.
    QCOMPARE(m_log.texts(QStringLiteral("vframe.components"), 2), QStringList{"模块<tstmod_good>已卸载."});
    delete a; // its module is gone; the library itself stays mapped

    // Every library is loaded again on the next request, the refusing one included.
    m_log.clear();
    IComponent* again = create(QStringLiteral("t.a"), QStringLiteral("again"));
    QVERIFY(again);
    // After freeModules, the good library is asked for its module once more and logs a single load
    // line.
    QCOMPARE(loadCalls(QStringLiteral("tstmod_good")), goodLoads + 1);
    QCOMPARE(m_log.texts(QStringLiteral("vframe.components"), 0).size(), 1);
    IComponent* r3 = create(QStringLiteral("t.refuse"), QStringLiteral("r3"));
    QVERIFY(r3);
    // The refusing library is loaded again too, so its count reaches 2.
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
    QCOMPARE(m_log.texts(QStringLiteral("vframe.components"), 2).size(), 1);
    // Asked again the other way round, nothing is connected twice.
    QCOMPARE(m_comMgr->connectComponents(b, a), 0);

    // select makes a emit a stock with code 600000, which the link delivers into b's
    // doSelectStock.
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
    // A bare IComponent not inside a VDockPane; t.hidden has no visible configuration here.
    IComponent loose(nullptr, QStringLiteral("t.hidden"), QStringLiteral("loose"));
    QCOMPARE(loose.authId(), 0); // filtered out by rights
    // Outside a pane, the title bar height and border width are 0, and the init signal and
    // closeView both fail.
    QCOMPARE(loose.titleBarHeight(), 0);
    QCOMPARE(loose.winBorderWidth(), 0);
    QVERIFY(!loose.connectInitComponentSignal(this, SLOT(init())));
    QVERIFY(!loose.closeView());
    QWidget extra;
    // Only a VDockPane container accepts title bar widgets; anything else gets a level-2 line.
    loose.addTitleBarWidget(&extra, int(Qt::AlignRight), 0, false);
    QCOMPARE(m_log.texts(QStringLiteral("vframe.components"), 2),
             QStringList{"元件容器不是VDockPane组件,不能添加工具栏组件."});
    // Dynamic properties read back through the getters; viewId, which is never set, stays 0.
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
    // Inside a pane, the right comes from t.b's configuration and the sizes from the pane: a 20
    // high title bar and a border of 1.
    QCOMPARE(placed->authId(), 1005);
    QCOMPARE(placed->titleBarHeight(), 20);
    QCOMPARE(placed->winBorderWidth(), 1);
    QTimer started;
    // A long interval keeps the timer active until it is checked.
    started.setInterval(60000);
    QVERIFY(placed->connectInitComponentSignal(&started, SLOT(start())));
    // Completing initialisation emits the signal connected above, which starts the timer.
    pane->initComponentComplete();
    QVERIFY(started.isActive());
    QVERIFY(placed->isShow());
    // Closing the component hides it, so isShow turns false.
    QVERIFY(placed->closeComponent());
    QVERIFY(!placed->isShow());
}

void tst_ComMgr::paneReturnsComponentAfterSavingIt()
{
    QStringList* events = moduleEvents();
    QVERIFY(events);
    events->clear();
    // A pane with no component frees nothing, so the event list stays empty.
    delete new VDockPane(nullptr);
    QVERIFY(events->isEmpty());

    auto* pane = new VDockPane(nullptr);
    IComponent* c = create(QStringLiteral("t.a"), QStringLiteral("docked"));
    QVERIFY(c);
    pane->setComponent(c);
    QVERIFY(pane->comLoaded());
    QPointer<IComponent> watch(c);
    // Deleting the pane first saves the component's scene and then has its module free it; the
    // QPointer going null shows the delete happened.
    delete pane;
    QCOMPARE(*events, QStringList({"save docked", "free docked"}));
    QVERIFY(!watch);
}

void tst_ComMgr::moduleFolders()
{
    QTemporaryDir dir;
    const QString first = dir.path() + QStringLiteral("/first");
    const QString second = dir.path() + QStringLiteral("/second");
    const QString user = m_home.path() + QStringLiteral("/xdg/vframe/modules");
    // Its component takes the system's t.a signal into its own slot.
    QVERIFY(writeModule(first, QStringLiteral("pathmod"),
                        manifest({component("t.path")}, link("t.path", "doSelectStock(QVariantMap)", "t.a",
                                                             "onStockSelected(QVariantMap)"))));
    // The same module name in other letters, later on the path.
    QVERIFY(writeModule(second, QStringLiteral("PathMod"), manifest({component("t.shadow")})));
    // A user's module that also claims a delivered component id.
    QVERIFY(writeModule(user, QStringLiteral("usermod"), manifest({component("t.user"), component("t.a")})));
    // Both module folders are searched, and the user folder under XDG_DATA_HOME is found as well.
    reload({first, second});

    const VComConfig* path = m_comMgr->find(QStringLiteral("t.path"));
    QVERIFY(path);
    QCOMPARE(path->libName(), QStringLiteral("pathmod"));
    QCOMPARE(path->initParams(), (QMap<QString, QVariant>{{"k", "v"}}));
    QCOMPARE(path->connections().size(), 1);
    // The PathMod folder in second is the same module name as pathmod in first, so only the first
    // one counts and t.shadow is absent.
    QVERIFY(!m_comMgr->find(QStringLiteral("t.shadow")));
    QVERIFY(m_comMgr->find(QStringLiteral("t.user")));
    // The system configuration keeps t.a, and the user manifest's claim on it is ignored.
    QCOMPARE(m_comMgr->find(QStringLiteral("t.a"))->libName(), QStringLiteral("tstmod_good"));
    QCOMPARE(m_log.texts(QStringLiteral("vframe.components"), 2),
             QStringList({"模块<PathMod>已在<" + first + "/pathmod>找到,忽略<" + second + "/PathMod>",
                          "模块清单<" + user + "/usermod/module.json>的元件<t.a>已由<系统配置>配置,忽略"}));
    // These conflicts are only level-2 notices, never level-3 refusals.
    QVERIFY(m_log.texts(QStringLiteral("vframe.components"), 3).isEmpty());

    // Created from the folder's library and wired to the delivered component.
    m_log.clear();
    IComponent* a = create(QStringLiteral("t.a"), QStringLiteral("fa"));
    IComponent* p = create(QStringLiteral("t.path"), QStringLiteral("fp"));
    QVERIFY(a && p);
    QVERIFY(m_log.texts(QStringLiteral("vframe.components"), 0)
                .contains("模块<" + first + "/pathmod/pathmod>已加载."));
    // The manifest's link connects the system component's signal to the folder component's slot.
    QCOMPARE(m_comMgr->connectComponents(a, p), 1);
    QVERIFY(a->execComAction(QStringLiteral("select"), nullptr).toBool());
    QCOMPARE(p->execComAction(QStringLiteral("selected"), nullptr).toMap().value("code"), QVariant("600000"));
    m_comMgr->freeComponent(a);
    m_comMgr->freeComponent(p);
    // Modules are freed before their folders are deleted and the configuration is reloaded.
    m_comMgr->freeModules();

    // Deleting its folder removes a module; the one it hid comes forward.
    QVERIFY(QDir(first + QStringLiteral("/pathmod")).removeRecursively());
    QVERIFY(QDir(user + QStringLiteral("/usermod")).removeRecursively());
    // With first/pathmod gone, PathMod in second is found, so t.shadow can now be created.
    reload({first, second});
    QVERIFY(!m_comMgr->find(QStringLiteral("t.path")));
    QVERIFY(!m_comMgr->find(QStringLiteral("t.user")));
    IComponent* shadow = create(QStringLiteral("t.shadow"), QStringLiteral("fs"));
    QVERIFY(shadow);
    m_comMgr->freeComponent(shadow);
    m_comMgr->freeModules();

    // A folder named after a library of the system database's rows provides that library.
    QVERIFY(writeModule(second, QStringLiteral("tstmod_good"), manifest({})));
    reload({first, second});
    m_log.clear();
    IComponent* b = create(QStringLiteral("t.b"), QStringLiteral("fb"));
    QVERIFY(b);
    // t.b is now loaded from the folder's path rather than from AppRootPath.
    QCOMPARE(m_log.texts(QStringLiteral("vframe.components"), 0),
             QStringList{"模块<" + second + "/tstmod_good/tstmod_good>已加载."});
    m_comMgr->freeComponent(b);
    m_comMgr->freeModules();

    // With no folders, only the six system components remain.
    reload({});
    QCOMPARE(m_comMgr->comMap().size(), 6);
}

void tst_ComMgr::brokenManifest_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    // One valid component row, used twice by the duplicate case and alone by the links case.
    const QByteArray bad = component("t.bad");
    // Each reason is the text expected right after the fixed prefix; because matching is by
    // prefix, a trailing position can follow.
    QTest::newRow("not JSON") << QByteArray("{\"components\": [") << "JSON 格式错误(位置 ";
    QTest::newRow("not an object") << QByteArray("[]") << "顶层不是对象";
    QTest::newRow("no array") << QByteArray(R"({"components": {}})") << "components 不是数组";
    QTest::newRow("unknown key") << manifest({component("t.bad", R"(, "titel": "x")")})
                                 << "components[0] 含未知字段<titel>";
    QTest::newRow("wrong type") << manifest({component("t.bad", R"(, "sysid": "8")")})
                                << "components[0].sysid 类型不对";
    QTest::newRow("no comid") << QByteArray(R"({"components": [{"title": "x"}]})")
                              << "components[0] 缺少 comid";
    QTest::newRow("same comid twice") << manifest({bad, bad}) << "components[1] 的 comid<t.bad> 重复";
    // A libname pointing outside the module's own folder is refused.
    QTest::newRow("another library") << manifest({component("t.bad", R"(, "libname": "../../tstmod_good")")})
                                     << "components[0].libname<../../tstmod_good> 不是本模块";
    // The only link joins two system components and touches none of this module's components.
    QTest::newRow("rewires others") << manifest({bad},
                                                link("t.b", "doCount", "t.a", "onStockSelected(QVariantMap)"))
                                    << "links[0] 没有连接本模块的元件";
}

void tst_ComMgr::brokenManifest()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(writeModule(dir.path(), QStringLiteral("bad"), text, false));
    // The valid module beside the broken one shows that one bad manifest does not stop the others
    // from loading.
    QVERIFY(writeModule(dir.path(), QStringLiteral("fine"), manifest({component("t.fine")}), false));
    reload({dir.path()});
    const QStringList refused = m_log.texts(QStringLiteral("vframe.components"), 3);
    // Exactly one level-3 line, naming the bad manifest's path.
    QCOMPARE(refused.size(), 1);
    const QString line = "模块清单<" + dir.path() + "/bad/module.json>无效,模块未加入: " + reason;
    QVERIFY2(refused.first().startsWith(line), qPrintable(refused.first()));
    QVERIFY(!m_comMgr->find(QStringLiteral("t.bad")));
    QVERIFY(m_comMgr->find(QStringLiteral("t.fine")));
    // Restores the configuration to the system rows alone for later tests.
    reload({});
}

QTEST_MAIN(tst_ComMgr)
#include "tst_commgr.moc"
