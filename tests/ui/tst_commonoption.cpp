/*
 * Tests the option dialog VCommonOption and the built-in system option panels: page selection,
 * saving and ownership of pages, the icon bar, module-registered panels, and what the skin, font,
 * key and server panels store. Dialog tests install a hook that receives each dialog as it is
 * made. The hook queues its work with a zero timer so it runs inside the dialog's event loop, and
 * it then closes the dialog so setOption can return its result. Panel tests call loadOption and
 * saveOption directly and read back the SysSettings and connection groups of the home's local
 * database. Each test gets a fresh FrameworkHome and a cleared hook.
 */
#include "app/vdispatcher.h"
#include "style/vstylemgr.h"
#include "ui/ioptionpanel.h"
#include "ui/vcommonoption.h"
#include "ui/vsysoptionpanels.h"
#include "uifixture.h"
#include "widgets/vdialog.h"
#include "widgets/vfocusswitchhelper.h"

#include <QCheckBox>
#include <QFontComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

namespace {

// A page that counts its loads and saves and may refuse to save.
class Page : public IOptionPanel
{
public:
    // accepts decides what saveOption returns; icon is handed out as the page's icon resource.
    Page(const QString& title, bool accepts = true, const QString& icon = QString())
        : m_title(title), m_accepts(accepts), m_icon(icon)
    {
    }
    QString panelTitle() override { return m_title; }
    QString iconResId() override { return m_icon; }
    QString panelDescription() override { return m_title + QStringLiteral("说明"); }
    // The loads and saves counters let tests check how often the dialog asked each page.
    void loadOption() override { ++loads; }
    bool saveOption() override
    {
        ++saves;
        return m_accepts;
    }
    int loads = 0;
    int saves = 0;

private:
    QString m_title;
    bool m_accepts;
    QString m_icon;
};

} // namespace

class tst_CommonOption : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void emptyListShowsNothing();
    void opensPages_data();
    void opensPages();
    void infoBarShowsThePageIcon();
    void refusedPageKeepsDialogOpen();
    void deletesPagesWhenAsked();
    void modulePagesJoinTheSystemOptions();
    void skinPageSwitchesAtOnce();
    void fontPageStoresSysSettings();
    void keyPageSetsTheContext();
    void serverPage_data();
    void serverPage();

private:
    FrameworkHome* m_home = nullptr;
};

void tst_CommonOption::init()
{
    m_home = new FrameworkHome;
}

void tst_CommonOption::cleanup()
{
    // Clearing the hook keeps one test's hook from firing in the dialogs of the next test.
    VCommonOption::setHook(nullptr);
    delete m_home;
}

void tst_CommonOption::emptyListShowsNothing()
{
    bool shown = false;
    VCommonOption::setHook([&](VCommonOption*) { shown = true; });
    QList<IOptionPanel*> none;
    // With an empty page list setOption returns 0 without building a dialog, so the hook never
    // runs.
    QCOMPARE(VCommonOption::setOption(nullptr, QStringLiteral("g"), none, true, 0), 0);
    QVERIFY(!shown);
}

void tst_CommonOption::opensPages_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("shown");
    // With a single page the side list stays hidden. A current index outside 0..pages-1, such as 7
    // or -1, opens page 0.
    QTest::newRow("one page: no list") << 1 << 0 << 0;
    QTest::newRow("current") << 3 << 2 << 2;
    QTest::newRow("out of range opens the first") << 3 << 7 << 0;
    QTest::newRow("negative opens the first") << 3 << -1 << 0;
}

void tst_CommonOption::opensPages()
{
    QFETCH(int, pages);
    QFETCH(int, current);
    QFETCH(int, shown);
    QList<IOptionPanel*> panels;
    for (int i = 0; i < pages; ++i)
        panels << new Page(QStringLiteral("页%1").arg(i));
    bool listVisible = true;
    IOptionPanel* currentPanel = nullptr;
    QString group;
    QStringList entries;
    int iconless = 0;
    VCommonOption::setHook([&](VCommonOption* dialog) {
        // dialog is captured by value because the outer lambda's parameter is gone by the time the
        // timer fires.
        QTimer::singleShot(0, dialog, [&, dialog] {
            listVisible = dialog->pageList()->isVisible();
            currentPanel = dialog->currentPanel();
            group = currentPanel->optionGroup();
            for (int i = 0; i < dialog->pageList()->count(); ++i) {
                entries << dialog->pageList()->item(i)->text();
                // Pages without an icon of their own still line up with those that have one.
                iconless += dialog->pageList()->item(i)->icon().isNull() ? 1 : 0;
            }
            QCOMPARE(dialog->windowTitle(), QStringLiteral("选项设置"));
            // Cancel closes the dialog, so no page is saved and setOption returns 0.
            dialog->findChild<QPushButton*>("btnCancel")->click();
        });
    });
    // The fourth argument false keeps the pages with the caller, which deletes them at the end of
    // the test.
    QCOMPARE(VCommonOption::setOption(nullptr, QStringLiteral("trade"), panels, false, current), 0);
    QCOMPARE(listVisible, pages > 1);
    QCOMPARE(currentPanel, panels.at(shown));
    QCOMPARE(group, QStringLiteral("trade"));
    QCOMPARE(entries.size(), pages);
    // Pages without an icon still get one in the list, so none of the list icons is null.
    QCOMPARE(iconless, 0);
    for (IOptionPanel* p : qAsConst(panels)) {
        // Each page is loaded exactly once when the dialog opens, and none is saved on Cancel.
        QCOMPARE(static_cast<Page*>(p)->loads, 1);
        QCOMPARE(static_cast<Page*>(p)->saves, 0);
        // The caller's pages outlive the dialog.
        QCOMPARE(p->parent(), nullptr);
    }
    qDeleteAll(panels);
}

// The bar over a page shows the page's icon, and a generic one for a page without.
void tst_CommonOption::infoBarShowsThePageIcon()
{
    const QString skinIcon = QStringLiteral(":/pexa/img/option/skin");
    QList<IOptionPanel*> panels{new Page(QStringLiteral("界面"), true, skinIcon),
                                new Page(QStringLiteral("其它"))};
    QImage first;
    QImage second;
    bool drawn = false;
    VCommonOption::setHook([&](VCommonOption* dialog) {
        QTimer::singleShot(0, dialog, [&, dialog] {
            // The bar's icon label is found by its object name, so renaming it breaks this lookup.
            auto* icon = dialog->findChild<QLabel*>(QStringLiteral("opt-infobar-icon"));
            QVERIFY(icon);
            // drawn requires the label to be visible, to have a width, and to lie fully inside its
            // parent.
            drawn = icon->isVisible() && icon->width() > 0 &&
                    icon->parentWidget()->rect().contains(icon->geometry());
            first = icon->pixmap(Qt::ReturnByValue).toImage();
            QListWidget* list = dialog->pageList();
            // Emitting itemClicked switches to the second, iconless page, whose bar icon must
            // differ from the first page's.
            emit list->itemClicked(list->item(1));
            second = icon->pixmap(Qt::ReturnByValue).toImage();
            dialog->reject();
        });
    });
    VCommonOption::setOption(nullptr, QStringLiteral("g"), panels, true, 0);
    QVERIFY(drawn);
    QVERIFY(!first.isNull());
    QCOMPARE(first, QPixmap(skinIcon).toImage());
    QVERIFY(!second.isNull());
    QVERIFY(second != first);
}

void tst_CommonOption::refusedPageKeepsDialogOpen()
{
    // Page b refuses to save while a and c accept.
    QList<IOptionPanel*> panels{new Page("a"), new Page("b", false), new Page("c")};
    bool stayed = false;
    VCommonOption::setHook([&](VCommonOption* dialog) {
        QTimer::singleShot(0, dialog, [&, dialog] {
            dialog->findChild<QPushButton*>("btnOk")->click();
            // One refusal keeps the dialog on screen after OK.
            stayed = dialog->isVisible();
            // Every page was asked, also after the refusal.
            for (IOptionPanel* p : qAsConst(panels))
                QCOMPARE(static_cast<Page*>(p)->saves, 1);
            dialog->findChild<QPushButton*>("btnCancel")->click();
        });
    });
    // Cancel after the refused OK makes setOption return Rejected. Because false was passed, the
    // caller still owns and deletes the pages.
    QCOMPARE(VCommonOption::setOption(nullptr, "g", panels, false, 0), int(QDialog::Rejected));
    QVERIFY(stayed);
    qDeleteAll(panels);

    QList<IOptionPanel*> good{new Page("a"), new Page("b")};
    VCommonOption::setHook([&](VCommonOption* dialog) {
        QTimer::singleShot(0, dialog, [dialog] { dialog->findChild<QPushButton*>("btnOk")->click(); });
    });
    // When all pages accept, OK returns Accepted. With the delete flag true the pages are deleted
    // and the caller's list is emptied.
    QCOMPARE(VCommonOption::setOption(nullptr, "g", good, true, 0), int(QDialog::Accepted));
    QVERIFY(good.isEmpty());
}

void tst_CommonOption::deletesPagesWhenAsked()
{
    // The QPointer turns null once the dialog deletes the page, so the test can see the deletion.
    QPointer<IOptionPanel> page = new Page("a");
    QList<IOptionPanel*> panels{page.data()};
    // Rejecting still deletes the pages when the flag is true.
    VCommonOption::setHook([](VCommonOption* dialog) { QTimer::singleShot(0, dialog, &QDialog::reject); });
    VCommonOption::setOption(nullptr, "g", panels, true, 0);
    QVERIFY(panels.isEmpty());
    QVERIFY(page.isNull());
}

void tst_CommonOption::modulePagesJoinTheSystemOptions()
{
    // The factory receives the parent widget and returns a panel owned by it.
    VCommonOption::registerPanel("trade", [](QWidget* parent) {
        auto* p = new Page(QStringLiteral("交易"));
        p->setParent(parent);
        return p;
    });
    QList<IOptionPanel*> panels = VCommonOption::systemPanels();
    QStringList titles;
    for (IOptionPanel* p : qAsConst(panels))
        titles << p->panelTitle();
    // The four built-in panels come first, in this order, and the registered module panel follows
    // them.
    QCOMPARE(titles, QStringList({"界面风格", "系统字体", "键盘操作", "连接设置", "交易"}));
    qDeleteAll(panels);
    VCommonOption::unregisterPanel("trade");
    panels = VCommonOption::systemPanels();
    // After unregisterPanel only the four built-in panels remain.
    QCOMPARE(panels.size(), 4);
    qDeleteAll(panels);
}

// The delivered skins: choosing one applies it before OK; OK makes it the one to start with.
void tst_CommonOption::skinPageSwitchesAtOnce()
{
    VStyleMgr* styles = VStyleMgr::instance();
    QVERIFY(styles);
    // Switching to default first gives a known starting skin whatever an earlier test left behind.
    QVERIFY(styles->switchStyle(QStringLiteral("default")));
    VSkinOptionPanel page;
    page.loadOption();
    QStringList names;
    for (int i = 0; i < page.styleList()->count(); ++i)
        names << page.styleList()->item(i)->data(Qt::UserRole).toString();
    // The list items hold the skin's internal name in Qt::UserRole, apart from their display text.
    QCOMPARE(names, QStringList({"default", "dark"}));
    QCOMPARE(page.styleList()->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("default"));

    QSignalSpy changed(styles, &VStyleMgr::onSystemStyleChanged);
    BoxRecorder boxes;
    // Choosing row 1 switches to dark at once: one change signal is emitted and no message box is
    // recorded.
    page.styleList()->setCurrentRow(1);
    QCOMPARE(styles->currentStyleName(), QStringLiteral("dark"));
    QCOMPARE(changed.count(), 1);
    QVERIFY(boxes.texts.isEmpty());
    QVERIFY(page.saveOption());
    // OK stores the chosen skin as DefaultStyleName so that it is used at the next start.
    QCOMPARE(m_home->localDb()->getGroupValue("SysSettings", "DefaultStyleName"), QStringLiteral("dark"));
    // Loading again shows the running skin and switches nothing.
    page.loadOption();
    QCOMPARE(page.styleList()->currentRow(), 1);
    // Reloading the page selects the running skin without emitting another change signal.
    QCOMPARE(changed.count(), 1);
}

void tst_CommonOption::fontPageStoresSysSettings()
{
    VLocalDb* db = m_home->localDb();
    VFontOptionPanel page;
    page.loadOption();
    // The custom font starts unchecked, so saving at this point must leave the row count
    // unchanged.
    QVERIFY(!page.useFont()->isChecked());
    const int rows = m_home->rows();
    // Unchanged: nothing written.
    QVERIFY(page.saveOption());
    QCOMPARE(m_home->rows(), rows);

    page.useFont()->setChecked(true);
    page.family()->setCurrentFont(QFont(QStringLiteral("DejaVu Sans")));
    page.size()->setValue(12);
    // With the box checked, the family and size are written to SysSettings and also applied to the
    // running style manager.
    QVERIFY(page.saveOption());
    QCOMPARE(db->getGroupValue("SysSettings", "SysFontName"), page.family()->currentFont().family());
    QCOMPARE(db->getGroupValue("SysSettings", "SysFontSize"), QStringLiteral("12"));
    // The running style takes the font at once.
    QCOMPARE(VStyleMgr::instance()->sysFontSize(), 12);
    QCOMPARE(VStyleMgr::instance()->sysFontName(), page.family()->currentFont().family());

    VFontOptionPanel again;
    again.loadOption();
    QVERIFY(again.useFont()->isChecked());
    QCOMPARE(again.size()->value(), 12);
    again.useFont()->setChecked(false);
    QVERIFY(again.saveOption());
    // Unchecking stores a size of 0 rather than deleting the setting.
    QCOMPARE(db->getGroupValue("SysSettings", "SysFontSize"), QStringLiteral("0"));
}

void tst_CommonOption::keyPageSetsTheContext()
{
    VContext* context = m_home->context();
    // Return in place of Tab is on by default.
    QVERIFY(context->returnInsteadTabKey());
    VKeyOptionPanel page;
    page.loadOption();
    // Both boxes start checked, matching the context.
    QVERIFY(page.returnKey()->isChecked() && page.arrowKeys()->isChecked());
    page.returnKey()->setChecked(false);
    QVERIFY(page.saveOption());
    // Saving clears only the return option; the arrow-key option stays set.
    QVERIFY(!context->returnInsteadTabKey());
    QVERIFY(context->upDownInsteadTabKey());
    // Dialogs made from now on follow it.
    VDialog dialog;
    // A dialog made after the save reads the new settings into its focus switch helper.
    QVERIFY(!dialog.iFSHelper()->returnInsteadTab());
    QVERIFY(dialog.iFSHelper()->upDownInsteadTab());

    // Kept for the next start.
    QCOMPARE(m_home->localDb()->getGroupValue("SysSettings", "ReturnInsteadTabKey"), QStringLiteral("0"));
    // Unloading and loading the framework again rebuilds the context from the stored
    // ReturnInsteadTabKey value.
    UnloadFrameWork();
    VContext* restarted = LoadFrameWork();
    QVERIFY(!restarted->returnInsteadTabKey());
    QVERIFY(restarted->upDownInsteadTabKey());
}

void tst_CommonOption::serverPage_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("saved");
    // Plain addresses, host names and IPv6 are stored. An empty host, a host containing a quote,
    // and a host containing a space are refused.
    QTest::newRow("address") << "127.0.0.1" << 9100 << true;
    QTest::newRow("host name") << "trade-1.example.com" << 443 << true;
    QTest::newRow("ipv6") << "::1" << 9100 << true;
    QTest::newRow("empty") << "" << 9100 << false;
    QTest::newRow("quote") << "a';DROP TABLE cfgparam;--" << 9100 << false;
    QTest::newRow("space") << "a b" << 9100 << false;
}

void tst_CommonOption::serverPage()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, saved);
    VLocalDb* db = m_home->localDb();
    VServerOptionPanel page;
    page.loadOption();
    QVERIFY(!page.useCustom()->isChecked());
    page.useCustom()->setChecked(true);
    page.host()->setText(host);
    page.port()->setValue(port);
    BoxRecorder boxes;
    // A refused host makes saveOption return false and show a message box, and IsUsedCustom is
    // then not written at all.
    QCOMPARE(page.saveOption(), saved);
    QCOMPARE(boxes.texts.isEmpty(), saved);
    // A saved host writes IsUsedCustom as "1"; an unwritten key reads back as an empty string.
    QCOMPARE(db->getGroupValue("Connections", "IsUsedCustom"), saved ? QStringLiteral("1") : QString());
    if (!saved)
        return;
    // The custom server is stored as the TradeServer1 group's address and port.
    QCOMPARE(db->getGroupValue("TradeServer1", "address"), host);
    QCOMPARE(db->getGroupValue("TradeServer1", "port"), QString::number(port));
    VServerOptionPanel again;
    again.loadOption();
    QVERIFY(again.useCustom()->isChecked());
    QCOMPARE(again.host()->text(), host);
    again.useCustom()->setChecked(false);
    QVERIFY(again.saveOption());
    // Turning the custom server off writes "0" to IsUsedCustom.
    QCOMPARE(db->getGroupValue("Connections", "IsUsedCustom"), QStringLiteral("0"));
}

QTEST_MAIN(tst_CommonOption)
#include "tst_commonoption.moc"
