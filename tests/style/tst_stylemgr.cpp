/*
 * Runs the style manager against the framework that initTestCase loads once. Most tests rebuild
 * the manager through restart, which frees the singleton, rewrites the styles table and the
 * SysSettings group, and creates a new manager over a chosen style root. deliveredSkins is
 * declared first, so it runs first and inspects the manager the framework created; cleanup frees
 * the manager after every test. The test libraries in tstskin come from teststyle.cpp, while the
 * skin root holds the delivered default and dark libraries. The tests cover loading, switching and
 * its signal, refused unloads, the resource tables, the system font, the name remembered on exit
 * and live repainting.
 */
#include "app/vframework.h"
#include "components/vcontext.h"
#include "components/vdockpane.h"
#include "components/vdocktitlebar.h"
#include "data/vlocaldb.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "logcapture.h"
#include "style/vstylemgr.h"
#include "widgets/vmsgtooltip.h"
#include "widgets/vwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QMainWindow>
#include <QMovie>
#include <QPointer>
#include <QToolButton>
#include <QtTest>

using Rows = QList<QStringList>; // stylename, stylefile, isdefault

class tst_StyleMgr : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void deliveredSkins();
    void brokenLibraries_data();
    void brokenLibraries();
    void nothingConfigured();
    void switching();
    void unloadRefused();
    void tables();
    void widgetSheet();
    void systemFont();
    void rememberedAtDestruction();
    void runtimeSwitchRepaints();

private:
    // A fresh manager over the given style rows, style root and "SysSettings" values.
    VStyleMgr* restart(const Rows& rows, const QString& dir = QStringLiteral("tstskin"),
                       const QMap<QString, QString>& settings = {});
    QString testRoot() const
    {
        // The test style libraries live in tstskin under the application root, which is also
        // restart's default style root.
        return m_context->sysVars(QStringLiteral("AppRootPath")).toString() + "tstskin/";
    }

    // Valid from initTestCase until cleanupTestCase unloads the framework.
    VContext* m_context = nullptr;
};

void tst_StyleMgr::initTestCase()
{
    // The home folder outlives a run: start from the delivered databases.
    QDir(qEnvironmentVariable("VFRAME_HOME")).removeRecursively();
    // Loading the framework also creates the style manager that deliveredSkins reads through
    // instance().
    m_context = LoadFrameWork();
    QVERIFY(m_context);
}

void tst_StyleMgr::cleanupTestCase()
{
    UnloadFrameWork();
}

void tst_StyleMgr::cleanup()
{
    // Frees the singleton after each test, so the next test starts from a manager it created
    // itself.
    VStyleMgr::freeStyleMgr();
}

VStyleMgr* tst_StyleMgr::restart(const Rows& rows, const QString& dir, const QMap<QString, QString>& settings)
{
    // The old manager is freed before the tables change, so any name it saves on the way out is
    // written before removeGroup clears SysSettings.
    VStyleMgr::freeStyleMgr();
    VSystemDb* systemDb = m_context->config()->cfgSystemDb();
    systemDb->execSQL(QStringLiteral("delete from styles"));
    for (const QStringList& row : rows)
        systemDb->execSQL(
            QStringLiteral("insert into styles (stylename, stylefile, isdefault) values (?, ?, ?)"),
            {row.at(0), row.at(1), row.value(2, QStringLiteral("0")).toInt()});
    VLocalDb* localDb = m_context->config()->cfgLocalDb();
    // The whole group is removed, so any setting not passed in, such as DefaultStyleName, is
    // absent for the new manager.
    localDb->removeGroup(QStringLiteral("SysSettings"));
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        localDb->setGroupValue(QStringLiteral("SysSettings"), it.key(), it.value());
    // The rows and settings must be in place before this call, because the new manager reads them
    // while it starts.
    return VStyleMgr::createStyleMgr(dir);
}

// The delivered system database lists both skins; a first start takes the first one without
// naming it, and the skin answers the system title.
void tst_StyleMgr::deliveredSkins()
{
    VStyleMgr* styles = VStyleMgr::instance();
    QVERIFY(styles);
    // The framework's own manager uses skin/ under the application root.
    QCOMPARE(styles->styleRoot(), m_context->sysVars(QStringLiteral("AppRootPath")).toString() + "skin/");
    const QList<QPair<QString, QString>> expected{
        {QStringLiteral("default"), QStringLiteral("libvskin_default.so")},
        {QStringLiteral("dark"), QStringLiteral("libvskin_dark.so")}};
    QCOMPARE(styles->styleList(), expected);
    QVERIFY(styles->currentStyle());
    QCOMPARE(styles->currentStyle()->styleId(), QStringLiteral("default"));
    QCOMPARE(styles->currentStyleName(), QString());
    QCOMPARE(m_context->sysName(), QStringLiteral("澄川星图投资管理系统"));
    for (const char* key : {"up", "down", "flat"})
        QVERIFY2(styles->colorRes(QLatin1String(key)).isValid(), key);

    // Each skin carries every image the frames ask for.
    for (const QString& name : {QStringLiteral("default"), QStringLiteral("dark")}) {
        // The resource paths below must resolve after each switch, whichever skin is current.
        QVERIFY(styles->switchStyle(name));
        QCOMPARE(styles->currentStyle()->styleId(), name);
        for (const char* path : {"win/win_close",
                                 "win/win_max",
                                 "win/win_min",
                                 "win/win_restore",
                                 "win/win_title_bg",
                                 "win/win_title_bg_active",
                                 "dock/dock_close",
                                 "dock/dock_docked",
                                 "dock/dpock_float",
                                 "dock/dock_title_bg",
                                 "dock/dock_title_bg_active",
                                 "info/info",
                                 "info/finish",
                                 "info/warning",
                                 "info/error",
                                 "info/confirm",
                                 "info/setting",
                                 "icon/close",
                                 "icon/edit",
                                 "icon/setting",
                                 "widget/drop_arrow_down",
                                 "ani/waiting",
                                 "ani/search"})
            QVERIFY2(!QImage(QStringLiteral(":/pexa/img/") + QLatin1String(path)).isNull(), path);
        // The waiting animation must have more than one frame.
        QVERIFY(QMovie(QStringLiteral(":/pexa/img/ani/waiting")).frameCount() > 1);
        QVERIFY(!styles->strRes(QStringLiteral("System_Title")).isEmpty());
    }
    QVERIFY(styles->colorRes(QStringLiteral("up")) != QColor(0xe0, 0x20, 0x20)); // dark's own red
}

void tst_StyleMgr::brokenLibraries_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    // A missing file has no fixed reason, because the loader's own message is appended; only the
    // prefix and a non-empty remainder are checked.
    QTest::newRow("missing") << "libtststyle_none.so" << QString();
    QTest::newRow("no unload entry") << "libtststyle_noentry.so" << QStringLiteral("没有实现样式接口");
    QTest::newRow("null style") << "libtststyle_null.so" << QStringLiteral("无效的样式库");
}

void tst_StyleMgr::brokenLibraries()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    LogCapture log;
    // The only configured style is broken, so no style is current after start.
    VStyleMgr* styles = restart({{"broken", file}});
    QVERIFY(!styles->currentStyle());
    const QString path = testRoot() + file;
    const QStringList errors = log.texts(QStringLiteral("vframe.style"), 3);
    // Exactly one level-3 entry must be logged for the failure.
    QCOMPARE(errors.size(), 1);
    if (reason.isEmpty())
        QVERIFY2(errors.first().startsWith(QStringLiteral("加载样式库<%1>失败:").arg(path)) &&
                     errors.first().size() > QStringLiteral("加载样式库<%1>失败:").arg(path).size(),
                 qPrintable(errors.first()));
    else
        QCOMPARE(errors.first(), QStringLiteral("加载样式库<%1>失败:%2").arg(path, reason));
    // Asked for by default: the name in the failure is the style that was tried.
    QVERIFY(
        log.texts(QStringLiteral("vframe.style"), 0).contains(QStringLiteral("切换系统样式到[broken]失败.")));

    // The toolkit's own look stays; nothing answers for a style.
    log.clear();
    // With no current style, applyStyle refuses and logs exactly once, and string lookups return
    // empty.
    QVERIFY(!styles->applyStyle(QString(), nullptr));
    QCOMPARE(log.texts(QStringLiteral("vframe.style"), 3), QStringList{QStringLiteral("当前样式对象为空")});
    QCOMPARE(styles->strRes(QStringLiteral("System_Title")), QString());
}

void tst_StyleMgr::nothingConfigured()
{
    LogCapture log;
    VStyleMgr* styles = restart({});
    // An empty styles table is logged as a configuration error, and the manager starts with no
    // style.
    QVERIFY(log.texts(QStringLiteral("vframe.style"), 3)
                .contains(QStringLiteral("没有配置系统样式，请检查Systemdb.db配置。")));
    QVERIFY(!styles->currentStyle());
    QVERIFY(!styles->applyStyle(QString(), nullptr));
    log.clear();
    // The switch fails because no row names dark, even though the delivered skin exists.
    QVERIFY(!styles->switchStyle(QStringLiteral("dark")));
    QCOMPARE(log.texts(QStringLiteral("vframe.style"), 3),
             QStringList{QStringLiteral("切换系统样式[dark]失败:样式文件不存在")});
}

void tst_StyleMgr::switching()
{
    // DefaultStyleName picks row b, so b becomes the current name and its library, the dark skin,
    // is loaded.
    VStyleMgr* styles = restart({{"a", "libvskin_default.so"}, {"b", "libvskin_dark.so"}},
                                QStringLiteral("skin"), {{"DefaultStyleName", "b"}});
    QCOMPARE(styles->currentStyleName(), QStringLiteral("b"));
    QCOMPARE(styles->currentStyle()->styleId(), QStringLiteral("dark"));
    QSignalSpy changed(styles, &VStyleMgr::onSystemStyleChanged);

    // The current name: nothing reloaded.
    IStyle* before = styles->currentStyle();
    QVERIFY(styles->switchStyle(QStringLiteral("b")));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(styles->currentStyle(), before);

    // An unknown name takes the first configured style.
    QVERIFY(styles->switchStyle(QStringLiteral("nosuch")));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(styles->currentStyle()->styleId(), QStringLiteral("default"));

    // Started without a remembered name: the current name stays empty, so every switch reloads.
    styles = restart({{"a", "libvskin_default.so"}, {"b", "libvskin_dark.so"}}, QStringLiteral("skin"));
    QCOMPARE(styles->currentStyleName(), QString());
    QSignalSpy again(styles, &VStyleMgr::onSystemStyleChanged);
    QVERIFY(styles->switchStyle(QString()));
    QCOMPARE(again.count(), 1);
}

// A second holder of the library keeps the loader from unloading it: the switch fails, the old
// style is fetched again and stays current.
void tst_StyleMgr::unloadRefused()
{
    // Both rows use the same library file, so a switch from a to b must unload it and load it
    // again.
    VStyleMgr* styles = restart({{"a", "libtststyle_good.so"}, {"b", "libtststyle_good.so"}});
    QVERIFY(styles->currentStyle());
    QLibrary holder(testRoot() + "libtststyle_good.so");
    // While this second QLibrary holds the file, the manager's unload call fails, because the
    // loader keeps the library until every holder lets go.
    QVERIFY(holder.load());
    LogCapture log;
    QVERIFY(!styles->switchStyle(QStringLiteral("b")));
    QCOMPARE(log.texts(QStringLiteral("vframe.style"), 3),
             QStringList{QStringLiteral("卸载样式库<%1>失败").arg(holder.fileName())});
    QVERIFY(log.texts(QStringLiteral("vframe.style"), 0).contains(QStringLiteral("切换系统样式到[b]失败.")));
    QVERIFY(styles->currentStyle());
    QCOMPARE(styles->currentStyle()->styleId(), QStringLiteral("test"));

    // At the end the library is let go of all the same.
    log.clear();
    VStyleMgr::freeStyleMgr();
    // Freeing the manager tries the unload again and logs the same failure while holder still has
    // the file.
    QCOMPARE(log.texts(QStringLiteral("vframe.style"), 3),
             QStringList{QStringLiteral("卸载样式库<%1>失败").arg(holder.fileName())});
    // The test's own hold is released last.
    holder.unload();
}

void tst_StyleMgr::tables()
{
    VStyleMgr* styles = restart({{"test", "libtststyle_good.so"}});
    QVERIFY(styles->currentStyle());
    QCOMPARE(styles->colorRes(QStringLiteral("up")), QColor(0xff, 0, 0)); // blanks round "=" and a CR
    QVERIFY(!styles->colorRes(QStringLiteral("down")).isValid());         // two "=": ignored
    QVERIFY(!styles->colorRes(QStringLiteral("flat")).isValid());         // empty value
    QVERIFY(!styles->colorRes(QString()).isValid());                      // empty key
    // A colour name resolves the same way QColor resolves names.
    QCOMPARE(styles->colorRes(QStringLiteral("named")), QColor(Qt::darkCyan));
    QCOMPARE(styles->colorRes(QStringLiteral("dup")), QColor(0, 0, 2)); // the later line wins
    // A value that QColor cannot parse gives an invalid colour.
    QVERIFY(!styles->colorRes(QStringLiteral("bad")).isValid());
    QVERIFY(!styles->colorRes(QStringLiteral("unknown")).isValid());

    QCOMPARE(styles->strRes(QStringLiteral("System_Title")), QStringLiteral("测试系统"));
    // The System_Title string also becomes the context's system name.
    QCOMPARE(m_context->sysName(), QStringLiteral("测试系统"));
    QCOMPARE(styles->strRes(QStringLiteral("Hello")), QStringLiteral("你好"));
    // An empty value gives an empty string, just as it gives an invalid colour.
    QCOMPARE(styles->strRes(QStringLiteral("empty")), QString());
    QCOMPARE(styles->strRes(QStringLiteral("three")), QString());
}

void tst_StyleMgr::widgetSheet()
{
    VStyleMgr* styles = restart({{"test", "libtststyle_good.so"}});
    QLabel label;
    // The sheet named box is read from :/pexa/qss and set on the widget.
    QVERIFY(styles->applyStyle(QStringLiteral("box"), &label));
    QCOMPARE(label.styleSheet(), QStringLiteral("QLabel { color: #654321; }\n"));
    LogCapture log;
    // A missing sheet logs its resource path and leaves the widget's earlier sheet untouched.
    QVERIFY(!styles->applyStyle(QStringLiteral("nosuch"), &label));
    QCOMPARE(log.texts(QStringLiteral("vframe.style"), 3),
             QStringList{QStringLiteral("设置样式文件<:/pexa/qss/nosuch>失败")});
    QCOMPARE(label.styleSheet(), QStringLiteral("QLabel { color: #654321; }\n"));
}

void tst_StyleMgr::systemFont()
{
    // Kept to check later that clearing the font restores the start-up font.
    const QFont startFont = QApplication::font();
    // A size of 4 is no chosen size: no rule, the start-up font.
    VStyleMgr* styles = restart({{"test", "libtststyle_good.so"}}, QStringLiteral("tstskin"),
                                {{"SysFontName", "DejaVu Sans"}, {"SysFontSize", "4"}});
    QCOMPARE(styles->sysFontSize(), 0);
    QCOMPARE(styles->generalSysFontStyle(), QString());
    // With no font rule, the application sheet starts with the style's own rules.
    QVERIFY(qApp->styleSheet().startsWith(QStringLiteral("QLabel#probe")));

    styles = restart({{"test", "libtststyle_good.so"}}, QStringLiteral("tstskin"),
                     {{"SysFontName", "DejaVu Sans"}, {"SysFontSize", "12"}});
    // A valid size puts a global font rule before the style's sheet, so size 12 with DejaVu Sans
    // gives *{font:12pt "DejaVu Sans"}, and the application font changes to match.
    QVERIFY(qApp->styleSheet().startsWith(QStringLiteral("*{font:12pt \"DejaVu Sans\"}QLabel#probe")));
    QCOMPARE(QApplication::font().family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(QApplication::font().pointSize(), 12);

    QSignalSpy changed(styles, &VStyleMgr::onSystemStyleChanged);
    // Setting the same family and size again changes nothing and emits no signal.
    styles->setSysFontAndSize(QStringLiteral("DejaVu Sans"), 12);
    QCOMPARE(changed.count(), 0);
    // A different pair emits once and rewrites the rule with the new values.
    styles->setSysFontAndSize(QStringLiteral("DejaVu Serif"), 14);
    QCOMPARE(changed.count(), 1);
    QVERIFY(qApp->styleSheet().startsWith(QStringLiteral("*{font:14pt \"DejaVu Serif\"}")));
    QCOMPARE(QApplication::font().pointSize(), 14);
    // Chosen here, not written: the options page saves it.
    QCOMPARE(m_context->config()->cfgLocalDb()->getGroupValue(QStringLiteral("SysSettings"),
                                                              QStringLiteral("SysFontSize")),
             QStringLiteral("12"));

    // An empty name with size 0 removes the rule and restores the start-up font.
    styles->setSysFontAndSize(QString(), 0);
    QCOMPARE(QApplication::font(), startFont);
    QVERIFY(qApp->styleSheet().startsWith(QStringLiteral("QLabel#probe")));
}

void tst_StyleMgr::rememberedAtDestruction()
{
    VStyleMgr* styles =
        restart({{"default", "libvskin_default.so"}, {"dark", "libvskin_dark.so"}}, QStringLiteral("skin"));
    QVERIFY(styles->switchStyle(QStringLiteral("dark")));
    // Freeing the manager writes the current style name to SysSettings.
    VStyleMgr::freeStyleMgr();
    // A separate VLocalDb opened on "data" reads back what the manager wrote.
    VLocalDb db(QStringLiteral("data"));
    QVERIFY(db.openDatabase());
    QCOMPARE(db.getGroupValue(QStringLiteral("SysSettings"), QStringLiteral("DefaultStyleName")),
             QStringLiteral("dark"));

    // Created without restart, so the stored name survives, and the new manager starts on the dark
    // skin.
    styles = VStyleMgr::createStyleMgr(QStringLiteral("skin"));
    QCOMPARE(styles->currentStyleName(), QStringLiteral("dark"));
    QCOMPARE(styles->currentStyle()->styleId(), QStringLiteral("dark"));
}

// Frames, docks and tooltips open at a switch take the new skin's images at once.
void tst_StyleMgr::runtimeSwitchRepaints()
{
    VStyleMgr* styles = restart({{"default", "libvskin_default.so"}, {"dark", "libvskin_dark.so"}},
                                QStringLiteral("skin"), {{"DefaultStyleName", "default"}});
    VWindow window;
    window.setWindowTitle(QStringLiteral("委托"));
    window.resize(320, 200);
    window.show();
    QMainWindow main;
    auto* pane = new VDockPane(&main);
    pane->setWindowTitle(QStringLiteral("持仓"));
    main.setCentralWidget(new QWidget);
    main.addDockWidget(Qt::LeftDockWidgetArea, pane);
    main.resize(400, 300);
    main.show();
    // QPointer turns null if the tooltip is deleted elsewhere, which is why it is deleted through
    // this pointer at the end.
    QPointer<VMsgTooltip> tip = VMsgTooltip::showMsg(nullptr, QStringLiteral("提示"), QString(), 0, true);
    // An empty edit's hint must not read like typed text, whatever the sheet's text colour.
    auto* edit = new QLineEdit(&window);
    edit->setPlaceholderText(QStringLiteral("代码/拼音"));
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto hintColour = [edit] { return edit->palette().color(QPalette::PlaceholderText); };
    // QTRY polls, because the palette may take an event round to follow the style's placeholder
    // colour.
    QTRY_COMPARE(hintColour(), styles->colorRes(QStringLiteral("placeholder")));
    QVERIFY(hintColour() != edit->palette().color(QPalette::Text));

    auto titlePixel = [&] {
        // Samples the middle of the title bar, just below the window border.
        return window.grab().toImage().pixelColor(window.width() / 2, window.winBorderWidth() + 2);
    };
    auto dockPixel = [&] {
        VDockTitleBar* bar = pane->dockTitleBar();
        return bar->grab().toImage().pixelColor(bar->width() / 2, 2);
    };
    auto icon = [](QWidget* parent, const char* name) {
        // Each named close button's icon is compared as a 16×16 image.
        return parent->findChild<QToolButton*>(QLatin1String(name))->icon().pixmap(16, 16).toImage();
    };
    // The light colours and icons are captured here to compare against after the switch.
    const QColor lightTitle = titlePixel();
    const QColor lightDock = dockPixel();
    const QImage lightClose = icon(&window, "win-close");
    const QImage lightTipClose = icon(tip, "msg_close");
    QVERIFY(lightTitle.blue() > 120); // blue title bars

    QVERIFY(styles->switchStyle(QStringLiteral("dark")));
    // Repainting is asynchronous, so the title is polled until it changes; once it has, the dark
    // bar must have a grey value below 90.
    QTRY_VERIFY(titlePixel() != lightTitle);
    QVERIFY(qGray(titlePixel().rgb()) < 90);
    QVERIFY(dockPixel() != lightDock);
    QVERIFY(qGray(dockPixel().rgb()) < 90);
    QVERIFY(icon(&window, "win-close") != lightClose);
    QVERIFY(icon(tip, "msg_close") != lightTipClose);
    QTRY_COMPARE(hintColour(), styles->colorRes(QStringLiteral("placeholder")));
    QVERIFY(hintColour() != edit->palette().color(QPalette::Text));

    // And back.
    QVERIFY(styles->switchStyle(QStringLiteral("default")));
    QTRY_VERIFY(titlePixel().blue() > 120); // light again (active or not)
    // Returning to the default skin brings back the same close icon image as before.
    QCOMPARE(icon(&window, "win-close"), lightClose);
    // If the tooltip has already been deleted, tip is null and this delete does nothing.
    delete tip;
}

QTEST_MAIN(tst_StyleMgr)
#include "tst_stylemgr.moc"
