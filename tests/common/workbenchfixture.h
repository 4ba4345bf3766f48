#pragma once
// The client's real windows against a back-end in this process: the server with the demo data,
// the framework loaded over a fresh home folder and the client host with its login window.
#include "app/vframework.h"
#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "clientfixture.h"
#include "clienthost.h"
#include "loginform.h"
#include "widgets/vmsgdlg.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <initializer_list>

class WorkbenchFixture
{
public:
    // Starts the back-end with this many securities, then the client.
    bool start(int securities)
    {
        if (!ClientFixture::startDemoServer(&m_server, m_serverDir.path(), securities))
            return false;
        qputenv("VFRAME_HOME", m_home.path().toUtf8());
        return startClient();
    }
    // Loads the framework and starts the client host, which shows the login window.
    bool startClient()
    {
        m_context = LoadFrameWork();
        if (!m_context)
            return false;
        m_host = new ClientHost(m_context);
        m_host->start();
        return true;
    }
    // Ends the client as its exit does; the local data stays.
    void stopClient()
    {
        delete m_host;
        m_host = nullptr;
        UnloadFrameWork();
        m_context = nullptr;
    }
    void stop()
    {
        if (m_boxHook)
            VMsgDlg::clearHook();
        m_boxHook = false;
        stopClient();
        m_server.stop();
    }

    // Logs in through the login window as a user types it; true once the workbench is open.
    bool logIn(const QString& user = QStringLiteral("1001"))
    {
        LoginForm* login = m_host->loginForm();
        login->setServerText(QStringLiteral("127.0.0.1:%1").arg(m_server.port()));
        QSignalSpy opened(m_host, &ClientHost::workbenchOpened);
        auto* userEdit = login->findChild<QLineEdit*>(QStringLiteral("login-user"));
        auto* password = login->findChild<QLineEdit*>(QStringLiteral("login-password"));
        userEdit->clear();
        QTest::keyClicks(userEdit, user);
        password->clear();
        QTest::keyClicks(password, ClientFixture::demoPassword());
        QTest::keyClick(password, Qt::Key_Return);
        return opened.count() == 1 || opened.wait(30000);
    }
    // Waits until each named cache has loaded; says which one did not.
    bool cachesLoaded(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            const bool loaded = QTest::qWaitFor(
                [this, name] {
                    VCacheItem* item = m_context->cacheMgr()->find(QLatin1String(name));
                    return item && item->cacheState() == cacheNormal;
                },
                30000);
            if (!loaded) {
                qWarning("cache %s not loaded", name);
                return false;
            }
        }
        return true;
    }

    // Answers every message box yes and keeps its text in texts, until stop().
    void collectBoxes(QStringList* texts)
    {
        VMsgDlg::setHook([texts](const VMsgDlg::Request& r) {
            *texts << r.text;
            return true;
        });
        m_boxHook = true;
    }

    VServer& server() { return m_server; }
    QString serverDir() const { return m_serverDir.path(); }
    VContext* context() const { return m_context; }
    ClientHost* host() const { return m_host; }

private:
    QTemporaryDir m_home;
    QTemporaryDir m_serverDir;
    VServer m_server;
    VContext* m_context = nullptr;
    ClientHost* m_host = nullptr;
    bool m_boxHook = false;
};
