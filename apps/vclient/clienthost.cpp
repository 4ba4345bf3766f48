#include "clienthost.h"

#include "app/vframework.h"
#include "app/vhost.h"
#include "components/vcontext.h"
#include "loginform.h"
#include "mainwindow.h"

#include <QThreadPool>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
// How often free memory goes back to the system while the workbench runs.
constexpr int kTrimIntervalMs = 60 * 1000;
} // namespace

ClientHost::ClientHost(VContext* context, QObject* parent)
    : QObject(parent), m_context(context), m_host(VHost::of(context))
{
    m_main = new MainWindow;
    m_login = new LoginForm;
    m_login->setContext(context);
    connect(m_login, &LoginForm::loginFinished, this, &ClientHost::doLoginFinished);
    // The login window's own close (or 退出) ends the program.
    connect(m_login, &QDialog::rejected, this, &ClientHost::quitRequested);
    connect(m_main, &MainWindow::logoutRequested, this, &ClientHost::logout, Qt::QueuedConnection);
    connect(m_main, &MainWindow::exitRequested, this, &ClientHost::quitRequested, Qt::QueuedConnection);
    // Answers and pushes are decoded on the connections' threads and freed elsewhere: the
    // allocator's arenas keep what was freed, and the resident size climbed by tens of MiB a
    // minute under a busy quote feed while the memory in use stayed flat. Trimming walks every
    // arena, so it runs on a pool thread, never on the GUI thread.
    m_trim.setInterval(kTrimIntervalMs);
    connect(&m_trim, &QTimer::timeout, this, [] {
#if defined(__GLIBC__)
        QThreadPool::globalInstance()->start([] { malloc_trim(0); });
#endif
    });
}

ClientHost::~ClientHost()
{
    shutdown();
    delete m_login;
    delete m_main;
}

void ClientHost::start()
{
    // The skin the user chose last time is the style manager's: it keeps the choice itself.
    InitFrameWork(m_main, m_login);
    // What the framework reported while it started is not the login's progress.
    m_login->doShowProgressMsg(0, QString());
    m_login->show();
}

void ClientHost::doLoginFinished(int code, const QString& message)
{
    Q_UNUSED(message)
    if (code != 0 || m_running)
        return;
    m_login->hide();
    if (RunFrameWork() && m_host)
        m_host->beginRun();
    m_running = true;
    m_main->openWorkbench(m_context);
    m_main->show();
    m_trim.start();
    emit workbenchOpened();
}

void ClientHost::leaveRun()
{
    if (!m_running)
        return;
    m_running = false;
    m_trim.stop();
    m_main->closeWorkbench();
    m_main->hide();
    if (m_host)
        m_host->endRun();
    StopFrameWork();
}

void ClientHost::logout()
{
    if (!m_running)
        return;
    leaveRun();
    m_login->setContext(m_context);
    m_login->doShowProgressMsg(0, QStringLiteral("已注销,请重新登录"));
    m_login->show();
    emit loggedOut();
}

void ClientHost::shutdown()
{
    leaveRun();
    m_login->hide();
}
