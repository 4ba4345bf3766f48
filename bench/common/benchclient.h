// The client as the GUI benchmarks drive it: its own host and login window, logged in as the demo
// user 1001 on a local server, and the holdings table brought to the front.
#pragma once

#include "clienthost.h"
#include "components/icomponent.h"
#include "datawidgets/vtableview.h"
#include "loginform.h"
#include "mainwindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTabWidget>

#include <cstdio>
#include <functional>
#include <memory>

namespace bench {

// Serves events until done() holds; false after ms milliseconds.
inline bool waitFor(int ms, const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

class Client
{
public:
    // The host started, its login window filled in for 127.0.0.1:port; nothing sent yet.
    Client(VContext* context, quint16 port, const QString& password)
        : m_host(std::make_unique<ClientHost>(context))
    {
        QObject::connect(m_host.get(), &ClientHost::workbenchOpened, [this] { m_opened = true; });
        m_host->start();
        LoginForm* login = m_host->loginForm();
        login->setServerText(QStringLiteral("127.0.0.1:%1").arg(port));
        login->setUser(QStringLiteral("1001"));
        login->setPassword(password);
    }

    // Clicks the login button and waits for the workbench; false, having said why, otherwise.
    bool logIn(int timeoutMs)
    {
        LoginForm* login = m_host->loginForm();
        login->doLoginClicked();
        if (!waitFor(timeoutMs, [&] { return m_opened || (login->completed() && login->lastCode() != 0); }) ||
            !m_opened) {
            std::printf("login failed: %d\n", login->lastCode());
            return false;
        }
        return true;
    }

    MainWindow* window() const { return m_host->mainWindow(); }

    // The holdings component's table, its view in front as a trader watching it has it; null
    // (having said so) when the workbench has none within timeoutMs.
    VTableView* holdingsTable(int timeoutMs)
    {
        MainWindow* w = window();
        VTableView* table = nullptr;
        waitFor(timeoutMs, [&] {
            IComponent* holdings = w->component(QStringLiteral("trade.hold"));
            table = holdings ? holdings->findChild<VTableView*>(QStringLiteral("table")) : nullptr;
            return table != nullptr;
        });
        if (!table) {
            std::printf("the workbench has no holdings table\n");
            return nullptr;
        }
        for (int i = 0; i < w->views()->count(); ++i) {
            if (w->views()->widget(i)->isAncestorOf(table))
                w->views()->setCurrentIndex(i);
        }
        return table;
    }

    void shutdown()
    {
        m_host->shutdown();
        m_host.reset();
    }

private:
    std::unique_ptr<ClientHost> m_host;
    bool m_opened = false;
};

} // namespace bench
