#include "loginform.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

LoginForm::LoginForm(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("login-form"));
    setWindowTitle(QStringLiteral("用户登录"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("login-user"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("login-password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_server = new QLabel(this);
    form->addRow(QStringLiteral("用户代码"), m_user);
    form->addRow(QStringLiteral("密码"), m_password);
    form->addRow(QStringLiteral("服务器"), m_server);
    layout->addLayout(form);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("login-status"));
    m_loginButton = new QPushButton(QStringLiteral("登录"), this);
    m_loginButton->setDefault(true);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addWidget(m_loginButton);
    connect(m_loginButton, &QPushButton::clicked, this, &LoginForm::onLoginClicked);
    connect(m_password, &QLineEdit::returnPressed, this, &LoginForm::onLoginClicked);
    resize(360, 220);
}

void LoginForm::setUser(const QString& user)
{
    m_user->setText(user);
}

void LoginForm::setPassword(const QString& password)
{
    m_password->setText(password);
}

void LoginForm::setServerText(const QString& text)
{
    m_server->setText(text);
}

void LoginForm::doShowProgressMsg(int progress, const QString& text)
{
    m_progress->setValue(progress);
    m_status->setText(text);
    emit progressShown(progress, text);
}

void LoginForm::doLoginCompleted(int code, const QString& message)
{
    m_lastCode = code;
    m_completed = true;
    m_loginButton->setEnabled(true);
    m_status->setText(code == 0 ? QStringLiteral("登录成功") : message);
    emit loginFinished(code, message);
}

void LoginForm::startLogin(const QString& userCode, const QString& password)
{
    m_completed = false;
    m_loginButton->setEnabled(false);
    emit onLogin(userCode, password, false, QString());
}

void LoginForm::onLoginClicked()
{
    if (m_user->text().trimmed().isEmpty()) {
        m_status->setText(QStringLiteral("请输入用户代码"));
        return;
    }
    const QString password = m_password->text();
    m_password->clear();
    startLogin(m_user->text().trimmed(), password);
}
