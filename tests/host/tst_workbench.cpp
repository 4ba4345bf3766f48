#include "app/vframework.h"
#include "app/vhost.h"
#include "clientfixture.h"
#include "clienthost.h"
#include "components/icomponent.h"
#include "components/vdockpane.h"
#include "connections/vconnectionmgr.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"
#include "log/voutput.h"
#include "loginform.h"
#include "mainwindow.h"
#include "widgets/vmsgdlg.h"
#include "widgets/vpassworddialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

// The windowed host against a real back-end, with a small module of its own: logging in through
// the login window, the workbench built from the configured components, and the user's
// arrangement kept across a logout.
class tst_Workbench : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void networkFailureKeepsPassword();
    void failedLoginShownInPlace();
    void workbenchArrangementSurvivesLogout();
    void passwordChangedThroughOneDialog();
    void dockWidthsComeBack();

private:
    // Types the user code and password into the login window and presses Enter.
    void typeLogin(const QString& user, const QString& password);
    VDockPane* pane(const QString& comId) const;

    QTemporaryDir m_home;
    QTemporaryDir m_serverDir;
    VServer m_server;
    VContext* m_context = nullptr;
    ClientHost* m_host = nullptr;
};

void tst_Workbench::initTestCase()
{
    QVERIFY(ClientFixture::startDemoServer(&m_server, m_serverDir.path(), 50));

    qputenv("VFRAME_HOME", m_home.path().toUtf8());
    m_context = LoadFrameWork();
    QVERIFY(m_context);
    // Components of the test module: an entry form, two tables, one the user has no right to.
    VSystemDb* db = m_context->config()->cfgSystemDb();
    QVERIFY(db->execSQL(QStringLiteral("delete from syscom")) >= 0);
    QVERIFY(db->execSQL(QStringLiteral("delete from ssconnect")) >= 0);
    const struct
    {
        const char* comId;
        const char* title;
        int authId;
        int fixed;
        int showSno;
    } rows[] = {{"t.entry", "下单", 0, 1, 1},
                {"t.hold", "持仓", 0, 0, 2},
                {"t.order", "委托", 0, 0, 3},
                {"t.secret", "保密", 999999, 0, 4}};
    for (const auto& r : rows) {
        QVERIFY(db->execSQL(
                    QStringLiteral("insert into syscom(sysid, comid, comtype, comgroup, title, authid,"
                                   " supportjstp, libname, iconres, fixedsize, showsno, initparams)"
                                   " values(8, ?, 'view', '交易', ?, ?, 1, 'tstmod_good', '', ?, ?, '')"),
                    {QString::fromUtf8(r.comId), QString::fromUtf8(r.title), r.authId, r.fixed, r.showSno}) ==
                1);
    }
    QVERIFY(db->execSQL(QStringLiteral("insert into ssconnect values('t.entry', 'doSelectStock(QVariantMap)',"
                                       " 't.hold', 'onStockSelected(QVariantMap)', 1)")) == 1);

    m_host = new ClientHost(m_context);
    m_host->start();
    m_host->loginForm()->setServerText(QStringLiteral("127.0.0.1:%1").arg(m_server.port()));
    QVERIFY(m_host->loginForm()->isVisible());
}

void tst_Workbench::cleanupTestCase()
{
    delete m_host;
    UnloadFrameWork();
    m_server.stop();
}

void tst_Workbench::typeLogin(const QString& user, const QString& password)
{
    LoginForm* form = m_host->loginForm();
    auto* userEdit = form->findChild<QLineEdit*>(QStringLiteral("login-user"));
    auto* passwordEdit = form->findChild<QLineEdit*>(QStringLiteral("login-password"));
    userEdit->clear();
    QTest::keyClicks(userEdit, user);
    passwordEdit->clear();
    QTest::keyClicks(passwordEdit, password);
    QTest::keyClick(passwordEdit, Qt::Key_Return);
}

VDockPane* tst_Workbench::pane(const QString& comId) const
{
    for (VDockPane* p : m_host->mainWindow()->panes()) {
        if (p->component() && p->component()->comId() == comId)
            return p;
    }
    return nullptr;
}

// A login that never reached a server keeps the typed password and says where it went.
void tst_Workbench::networkFailureKeepsPassword()
{
    LoginForm* form = m_host->loginForm();
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    const QString wrongServer = QStringLiteral("127.0.0.1:%1").arg(closedPort);
    form->setServerText(wrongServer);
    QSignalSpy finished(form, &LoginForm::loginFinished);
    typeLogin(QStringLiteral("1001"), ClientFixture::demoPassword());
    QVERIFY(finished.count() == 1 || finished.wait(20000));
    QVERIFY(finished.first().at(0).toInt() < 0);
    auto* password = form->findChild<QLineEdit*>(QStringLiteral("login-password"));
    QCOMPARE(password->text(), ClientFixture::demoPassword());
    QVERIFY(password->isEnabled());
    QVERIFY2(form->findChild<QLabel*>(QStringLiteral("login-status"))->text().contains(wrongServer),
             qPrintable(form->findChild<QLabel*>(QStringLiteral("login-status"))->text()));

    // The right server, and Enter on what is still typed: in.
    form->setServerText(QStringLiteral("127.0.0.1:%1").arg(m_server.port()));
    QSignalSpy opened(m_host, &ClientHost::workbenchOpened);
    QTest::keyClick(password, Qt::Key_Return);
    QVERIFY(opened.count() == 1 || opened.wait(20000));
    // Nothing of it stays in the window once it is in.
    QVERIFY(password->text().isEmpty());
    m_host->logout();
}

void tst_Workbench::failedLoginShownInPlace()
{
    LoginForm* form = m_host->loginForm();
    QSignalSpy finished(form, &LoginForm::loginFinished);
    typeLogin(QStringLiteral("1001"), QStringLiteral("wrong-password"));
    QVERIFY(finished.count() == 1 || finished.wait(20000));
    QVERIFY(finished.first().at(0).toInt() != 0);
    // The server's own words, in the window; the typed password is gone from the field.
    const QString message = finished.first().at(1).toString();
    QVERIFY(!message.isEmpty());
    QCOMPARE(form->findChild<QLabel*>(QStringLiteral("login-status"))->text(), message);
    QVERIFY(form->findChild<QLineEdit*>(QStringLiteral("login-password"))->text().isEmpty());
    QVERIFY(form->isVisible());
    QVERIFY(!m_host->mainWindow()->isVisible());
}

void tst_Workbench::workbenchArrangementSurvivesLogout()
{
    QSignalSpy opened(m_host, &ClientHost::workbenchOpened);
    typeLogin(QStringLiteral("1001"), ClientFixture::demoPassword());
    QVERIFY(opened.count() == 1 || opened.wait(20000));
    MainWindow* main = m_host->mainWindow();
    QVERIFY(main->isVisible());
    QVERIFY(!m_host->loginForm()->isVisible());

    // First start: one view for the group, the components the user may open, entry on the left.
    QCOMPARE(main->views()->count(), 1);
    QCOMPARE(main->views()->tabText(0), QStringLiteral("交易"));
    QCOMPARE(main->panes().size(), 3);
    QVERIFY(!pane(QStringLiteral("t.secret")));
    auto* page = qobject_cast<QMainWindow*>(main->views()->widget(0));
    QVERIFY(page);
    QTRY_VERIFY(pane(QStringLiteral("t.entry"))->geometry().right() <
                pane(QStringLiteral("t.hold"))->geometry().left());
    // The tables share the column right of the entry form: holdings above, orders below.
    QTRY_VERIFY(pane(QStringLiteral("t.hold"))->geometry().bottom() <
                pane(QStringLiteral("t.order"))->geometry().top());
    QCOMPARE(pane(QStringLiteral("t.hold"))->windowTitle(), QStringLiteral("持仓"));

    // The configured link: a security picked in the holdings reaches the entry form.
    IComponent* hold = main->component(QStringLiteral("t.hold"));
    IComponent* entry = main->component(QStringLiteral("t.entry"));
    hold->execComAction(QStringLiteral("select"), nullptr);
    QCOMPARE(entry->execComAction(QStringLiteral("selected"), nullptr).toMap().value(QStringLiteral("code")),
             QVariant(QStringLiteral("600000")));

    // The user floats the orders and closes the holdings, then logs out.
    pane(QStringLiteral("t.order"))->setFloating(true);
    pane(QStringLiteral("t.hold"))->close();
    QSignalSpy loggedOut(m_host, &ClientHost::loggedOut);
    QVERIFY(VHost::of(m_context)->isHeartRunning());
    m_host->logout();
    QCOMPARE(loggedOut.count(), 1);
    // The run ended on both sides: no heartbeat, no session on the server, nobody left for the
    // connection pool to send requests as.
    QVERIFY(!VHost::of(m_context)->isHeartRunning());
    QCOMPARE(m_server.sessionCount(), 0);
    QVERIFY(m_context->connMgr()->identity().isEmpty());
    QVERIFY(main->panes().isEmpty());
    QVERIFY(!main->isVisible());
    QVERIFY(m_host->loginForm()->isVisible());
    QCOMPARE(m_host->loginForm()->findChild<QLineEdit*>(QStringLiteral("login-user"))->text(),
             QStringLiteral("1001"));

    // Back in: the same arrangement, and the link connected again.
    typeLogin(QStringLiteral("1001"), ClientFixture::demoPassword());
    QVERIFY(opened.count() == 2 || opened.wait(20000));
    QCOMPARE(main->panes().size(), 3);
    QVERIFY(pane(QStringLiteral("t.order"))->isFloating());
    QVERIFY(pane(QStringLiteral("t.hold"))->isHidden());
    QVERIFY(!pane(QStringLiteral("t.entry"))->isHidden());
    main->component(QStringLiteral("t.hold"))->execComAction(QStringLiteral("select"), nullptr);
    QCOMPARE(main->component(QStringLiteral("t.entry"))
                 ->execComAction(QStringLiteral("selected"), nullptr)
                 .toMap()
                 .value(QStringLiteral("code")),
             QVariant(QStringLiteral("600000")));
}

// One dialog for the old password and the new one twice, masked; Return submits; the server's
// reason shown in it without the request number; the next login needs the new one.
void tst_Workbench::passwordChangedThroughOneDialog()
{
    MainWindow* main = m_host->mainWindow();
    QVERIFY(main->isWorkbenchOpen());
    const QString newPassword = QStringLiteral("New#2026pass");
    QList<VMsgDlg::Request> boxes;
    VMsgDlg::setHook([&](const VMsgDlg::Request& r) {
        boxes << r;
        return true;
    });
    // Types the three fields as a user does, Return in the last; afterwards: still open and why.
    struct Seen
    {
        bool masked = false;
        bool stillOpen = false;
        QString message;
    };
    auto changeWith = [main](const QString& oldPassword, const QString& newOne, const QString& again) {
        auto seen = std::make_shared<Seen>();
        auto* poll = new QTimer(qApp);
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, [poll, seen, oldPassword, newOne, again] {
            auto* dialog = qobject_cast<VPasswordDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            poll->stop();
            poll->deleteLater();
            const QList<QLineEdit*> fields{dialog->oldPasswordEdit(), dialog->newPasswordEdit(),
                                           dialog->againEdit()};
            seen->masked = true;
            for (QLineEdit* f : fields)
                seen->masked = seen->masked && f->echoMode() == QLineEdit::Password && f->text().isEmpty();
            // Return in a field moves on to the next one.
            QTest::keyClicks(fields.at(0), oldPassword);
            QTest::keyClick(fields.at(0), Qt::Key_Return);
            // The dialog's own focus: the window may not be the active one yet on a busy machine.
            QTest::keyClicks(dialog->focusWidget(), newOne);
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
            QTest::keyClicks(dialog->focusWidget(), again);
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
            seen->stillOpen = dialog->isVisible();
            seen->message = dialog->errorText();
            if (seen->stillOpen)
                dialog->reject();
        });
        poll->start();
        main->changePassword();
        return *seen;
    };

    // A wrong old password: the server refuses, and the dialog says why in the user's words.
    Seen seen = changeWith(QStringLiteral("not-my-password"), newPassword, newPassword);
    QVERIFY(seen.masked);
    QVERIFY(seen.stillOpen);
    QCOMPARE(seen.message, QStringLiteral("原密码错误"));
    QVERIFY(boxes.isEmpty());

    // The new password typed differently twice: refused in place, nothing sent.
    seen = changeWith(ClientFixture::demoPassword(), newPassword, newPassword + QLatin1Char('x'));
    QVERIFY(seen.stillOpen);
    QCOMPARE(seen.message, QStringLiteral("两次输入的新密码不一致,密码未修改。"));
    QVERIFY(boxes.isEmpty());

    seen = changeWith(ClientFixture::demoPassword(), newPassword, newPassword);
    QVERIFY(!seen.stillOpen);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().text, QStringLiteral("密码修改成功!"));
    VMsgDlg::clearHook();

    m_host->logout();
    QSignalSpy finished(m_host->loginForm(), &LoginForm::loginFinished);
    typeLogin(QStringLiteral("1001"), ClientFixture::demoPassword());
    QVERIFY(finished.count() == 1 || finished.wait(20000));
    QVERIFY(finished.last().at(0).toInt() != 0);
    QSignalSpy opened(m_host, &ClientHost::workbenchOpened);
    typeLogin(QStringLiteral("1001"), newPassword);
    QVERIFY(opened.count() == 1 || opened.wait(20000));
}

// The width the user gave the entry column comes back after a logout, not the share a page
// that grows after its arrangement was restored gives it.
void tst_Workbench::dockWidthsComeBack()
{
    MainWindow* main = m_host->mainWindow();
    if (!main->isWorkbenchOpen()) {
        QSignalSpy opened(m_host, &ClientHost::workbenchOpened);
        typeLogin(QStringLiteral("1001"), QStringLiteral("New#2026pass"));
        QVERIFY(opened.count() == 1 || opened.wait(20000));
    }
    main->resetWorkbench();
    main->resize(1280, 800);
    VDockPane* entry = pane(QStringLiteral("t.entry"));
    QVERIFY(entry);
    QTRY_VERIFY(qAbs(entry->width() - 360) <= 12);
    auto* page = qobject_cast<QMainWindow*>(main->views()->widget(0));
    page->resizeDocks({entry, pane(QStringLiteral("t.hold"))}, {300, page->width() - 300}, Qt::Horizontal);
    QTRY_VERIFY(qAbs(entry->width() - 300) <= 2);
    const int width = entry->width();

    m_host->logout();
    QSignalSpy opened(m_host, &ClientHost::workbenchOpened);
    typeLogin(QStringLiteral("1001"), QStringLiteral("New#2026pass"));
    QVERIFY(opened.count() == 1 || opened.wait(20000));
    // The window reaches its size in steps, as a window manager makes it.
    const QSize full = main->size();
    main->resize(full.width() - 300, full.height());
    QCoreApplication::processEvents();
    main->resize(full);
    entry = pane(QStringLiteral("t.entry"));
    QTRY_COMPARE(entry->width(), width);

    // 关于 names the server and where the data and the log are.
    const QString about = main->aboutText();
    QVERIFY2(about.contains(QStringLiteral("127.0.0.1:%1").arg(m_server.port())), qPrintable(about));
    QVERIFY2(about.contains(QDir::toNativeSeparators(m_home.path() + QStringLiteral("/data"))),
             qPrintable(about));
    QVERIFY2(about.contains(QDir::toNativeSeparators(QFileInfo(vlog::logFilePath()).absolutePath())),
             qPrintable(about));
}

QTEST_MAIN(tst_Workbench)
#include "tst_workbench.moc"
