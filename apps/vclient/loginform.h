#pragma once
#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The login window handed to InitFrameWork. Its signal and two slots are the framework's contract.
class LoginForm : public QWidget
{
    Q_OBJECT
public:
    explicit LoginForm(QWidget* parent = nullptr);

    void setUser(const QString& user);
    void setServerText(const QString& text);
    // Fills the (masked) password field, as a saved login would.
    void setPassword(const QString& password);
    int lastCode() const { return m_lastCode; }
    bool completed() const { return m_completed; }

signals:
    void onLogin(const QString& userCode, const QString& password, bool alternative,
                 const QString& tradeMode);
    // Host-side notifications (not part of the framework's contract).
    void progressShown(int progress, const QString& text);
    void loginFinished(int code, const QString& message);

public slots:
    void doShowProgressMsg(int progress, const QString& text);
    void doLoginCompleted(int code, const QString& message);
    // Starts a login with the given values, as the login button does.
    void startLogin(const QString& userCode, const QString& password);

private:
    void onLoginClicked();

    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_server = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_loginButton = nullptr;
    int m_lastCode = -1;
    bool m_completed = false;
};
