#pragma once
#include "widgets/vdialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class VContext;

// The login window handed to InitFrameWork. Its signal onLogin and the two slots are the
// framework's contract; the rest is for the host. The password is only ever held by the masked
// field; it is cleared once the login succeeded or the server refused it, and kept when the
// network failed.
class LoginForm : public VDialog
{
    Q_OBJECT
public:
    explicit LoginForm(QWidget* parent = nullptr);

    // Reads the configured connection groups and what the user asked us to remember.
    void setContext(VContext* context);
    void setUser(const QString& user);
    // A custom server "HOST:PORT" chosen in place of the configured groups.
    void setServerText(const QString& text);
    // Fills the (masked) password field, as a saved login would.
    void setPassword(const QString& password);
    int lastCode() const { return m_lastCode; }
    bool completed() const { return m_completed; }
    bool isBusy() const { return m_busy; }
    // The entry of the server choice that stands for a server of the user's own.
    static QString customServerText();

signals:
    void onLogin(const QString& userCode, const QString& password, bool alternative,
                 const QString& tradeMode);
    // Host-side notifications (not part of the framework's contract).
    void progressShown(int progress, const QString& text);
    void loginFinished(int code, const QString& message);

public slots:
    void doShowProgressMsg(int progress, const QString& text);
    void doLoginCompleted(int code, const QString& message);
    // Starts a login with the given values, as the login button does, without touching the
    // server choice.
    void startLogin(const QString& userCode, const QString& password);
    // The login button: checks the input, applies the server choice, logs in.
    void doLoginClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setBusy(bool busy);
    void showError(const QString& text);
    bool applyServerChoice();
    void rememberUser();
    void updateCustomVisible();
    // "host:port" of the servers the login tries.
    QString serverAddresses() const;

    VContext* m_context = nullptr;
    QLabel* m_banner = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QComboBox* m_server = nullptr;
    QLineEdit* m_custom = nullptr;
    QCheckBox* m_remember = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_loginButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    int m_lastCode = -1;
    bool m_completed = false;
    bool m_busy = false;
};
