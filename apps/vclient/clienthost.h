#pragma once
#include <QObject>
#include <QTimer>

class LoginForm;
class MainWindow;
class VContext;
class VHost;

// The windowed client: the login window first, the workbench after a completed login, back to
// the login window on logout; at the end the workbench is saved and the framework stopped.
class ClientHost : public QObject
{
    Q_OBJECT
public:
    // The context LoadFrameWork returned; the host drives the rest of the lifecycle.
    explicit ClientHost(VContext* context, QObject* parent = nullptr);
    ~ClientHost() override;

    LoginForm* loginForm() const { return m_login; }
    MainWindow* mainWindow() const { return m_main; }
    bool isRunning() const { return m_running; }

    // Hands both windows to the framework and shows the login window.
    void start();
    // Closes the workbench, logs out and stops the framework, then shows the login window again.
    void logout();
    // What the end of the program owes: the workbench saved, the user logged out, stopped.
    void shutdown();

signals:
    void workbenchOpened();
    void loggedOut();
    void quitRequested();

private:
    void doLoginFinished(int code, const QString& message);
    void leaveRun();

    VContext* m_context;
    VHost* m_host;
    MainWindow* m_main = nullptr;
    LoginForm* m_login = nullptr;
    bool m_running = false;
    // Gives the memory the allocator holds free back to the system now and then.
    QTimer m_trim;
};
