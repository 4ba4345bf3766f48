/*
 * Builds the login dialog and runs the client side of a login: a user code, a masked password, a
 * server choice of configured connection groups plus a final custom entry, and a remember-user
 * box. setContext fills the choice and the remembered values from the framework's configuration.
 * The login button checks the input, stores the server choice in the local configuration, tells
 * the connection pool, saves the remembered user, and then startLogin disables the fields and
 * emits onLogin. The framework answers through doShowProgressMsg and doLoginCompleted, which
 * update the bar and status line, re-enable the fields and re-emit the host-side signals. The
 * custom entry is kept last in the combo box, and every index check relies on that.
 */
#include "loginform.h"

#include "components/vcontext.h"
#include "connections/vconnectionmgr.h"
#include "data/vlocaldb.h"
#include "data/vsystemdb.h"
#include "framework/vconfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// Local-configuration group holding RememberUser and LastUser.
const char kLoginGroup[] = "Login";
// The server's answers that refuse the typed password (wrong user code or password, and the lock
// that consecutive wrong passwords bring). Codes below 0 are the client's own: no server judged
// the password.
const int kPasswordRefused = 1002;
const int kUserLocked = 1004;

VLocalDb* localDb(VContext* context)
{
    // Null when there is no context or no configuration; callers then neither read nor write
    // anything.
    return context && context->config() ? context->config()->cfgLocalDb() : nullptr;
}

} // namespace

LoginForm::LoginForm(QWidget* parent) : VDialog(parent)
{
    setObjectName(QStringLiteral("login-form"));
    setWindowTitle(QStringLiteral("用户登录"));
    setShowMaximumButton(false);
    // Escape must not throw the half-typed login away; the close button ends the client.
    setForbidEscapeKeyClose(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    m_banner = new QLabel(QStringLiteral("澄川星图投资管理系统"), this);
    m_banner->setObjectName(QStringLiteral("login-banner"));
    m_banner->setAlignment(Qt::AlignCenter);
    QFont bannerFont = m_banner->font();
    // Half again the default size, for example 10 pt becomes 15 pt.
    bannerFont.setPointSizeF(bannerFont.pointSizeF() * 1.5);
    bannerFont.setBold(true);
    m_banner->setFont(bannerFont);
    m_banner->setContentsMargins(0, 6, 0, 10);
    layout->addWidget(m_banner);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(8);
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("login-user"));
    m_user->setPlaceholderText(QStringLiteral("请输入用户代码"));
    m_user->setMaxLength(32);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("login-password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("请输入密码"));
    m_password->setContextMenuPolicy(Qt::NoContextMenu);
    m_password->setMaxLength(64);
    m_server = new QComboBox(this);
    m_server->setObjectName(QStringLiteral("login-server"));
    m_custom = new QLineEdit(this);
    m_custom->setObjectName(QStringLiteral("login-custom-server"));
    m_custom->setPlaceholderText(QStringLiteral("地址:端口"));
    m_remember = new QCheckBox(QStringLiteral("记住用户"), this);
    m_remember->setObjectName(QStringLiteral("login-remember"));
    m_remember->setChecked(true);
    form->addRow(QStringLiteral("用户代码"), m_user);
    form->addRow(QStringLiteral("密    码"), m_password);
    form->addRow(QStringLiteral("服 务 器"), m_server);
    // Rows with empty labels keep the custom field and the check box in the field column.
    form->addRow(QString(), m_custom);
    form->addRow(QString(), m_remember);
    layout->addLayout(form);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("login-progress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("login-status"));
    m_status->setWordWrap(true);
    // Reserves two text lines so that a wrapped error message does not resize the dialog.
    m_status->setMinimumHeight(m_status->fontMetrics().height() * 2);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);

    auto* buttons = new QHBoxLayout;
    m_loginButton = new QPushButton(QStringLiteral("登录"), this);
    m_loginButton->setObjectName(QStringLiteral("login-ok"));
    m_loginButton->setDefault(true);
    m_loginButton->setAutoDefault(true);
    m_cancelButton = new QPushButton(QStringLiteral("退出"), this);
    m_cancelButton->setObjectName(QStringLiteral("login-cancel"));
    // Not auto-default, so Enter never falls through to the exit button.
    m_cancelButton->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(m_loginButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);

    // Until setContext runs, this entry is the only one, so the custom field is shown.
    m_server->addItem(customServerText(), QString());
    connect(m_server, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &LoginForm::updateCustomVisible);
    connect(m_loginButton, &QPushButton::clicked, this, &LoginForm::doLoginClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Enter in any field logs in.
    connect(m_user, &QLineEdit::returnPressed, this, &LoginForm::doLoginClicked);
    connect(m_password, &QLineEdit::returnPressed, this, &LoginForm::doLoginClicked);
    connect(m_custom, &QLineEdit::returnPressed, this, &LoginForm::doLoginClicked);
    // currentIndexChanged only fires on a change, so the visibility for the starting index is set
    // here.
    updateCustomVisible();
    resize(400, 340);
}

QString LoginForm::customServerText()
{
    return QStringLiteral("自定义服务器");
}

void LoginForm::setContext(VContext* context)
{
    // Kept even without a configuration; applyServerChoice and rememberUser then find no database
    // and do nothing.
    m_context = context;
    VConfig* config = context ? context->config() : nullptr;
    if (!config)
        return;
    if (!context->sysName().isEmpty())
        m_banner->setText(context->sysName());
    // The current choice survives a repeated setContext, found again by group name after the
    // rebuild.
    const QString chosen = m_server->currentData().toString();
    // Blocked so clearing and refilling do not call updateCustomVisible for each change; it runs
    // once after the index is set.
    m_server->blockSignals(true);
    m_server->clear();
    const QStringList groups =
        config->cfgSystemDb() ? config->cfgSystemDb()->getConnectGroups() : QStringList();
    for (const QString& group : groups)
        m_server->addItem(group, group);
    m_server->addItem(customServerText(), QString());
    m_server->blockSignals(false);

    VLocalDb* db = config->cfgLocalDb();
    if (!db)
        return;
    QHash<QString, QVariant> connections;
    db->getCfgParam(QStringLiteral("Connections"), connections);
    // A server already typed or set through setServerText is not replaced by the stored one.
    if (m_custom->text().isEmpty()) {
        const QString address = db->getGroupValue(QStringLiteral("TradeServer1"), QStringLiteral("address"));
        const QString port = db->getGroupValue(QStringLiteral("TradeServer1"), QStringLiteral("port"));
        // Filled only when the stored group has both an address and a port.
        if (!address.isEmpty() && !port.isEmpty())
            m_custom->setText(QStringLiteral("%1:%2").arg(address, port));
    }
    // Default is the custom entry. Example with groups A and B: a previous choice B still present
    // selects index 1. Otherwise, IsUsedCustom 0 (or absent, since an empty variant gives 0)
    // selects UsedConnGroup, or index 0 if that group is gone. IsUsedCustom 1 keeps index 2. The
    // custom entry's data is empty, so it is never found as chosen.
    int index = m_server->count() - 1;
    if (!chosen.isEmpty() && m_server->findData(chosen) >= 0)
        index = m_server->findData(chosen);
    else if (connections.value(QStringLiteral("IsUsedCustom")).toInt() == 0)
        index = qMax(0, m_server->findData(connections.value(QStringLiteral("UsedConnGroup")).toString()));
    m_server->setCurrentIndex(index);
    updateCustomVisible();

    // An absent value counts as "1"; only an explicit "0" turns remembering off.
    const bool remember = db->getGroupValue(QLatin1String(kLoginGroup), QStringLiteral("RememberUser"),
                                            QStringLiteral("1")) != QLatin1String("0");
    m_remember->setChecked(remember);
    // Filled only into an empty field, so a user set with setUser beforehand wins.
    if (remember && m_user->text().isEmpty())
        m_user->setText(db->getGroupValue(QLatin1String(kLoginGroup), QStringLiteral("LastUser")));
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
    // Empty text keeps the configured choice.
    if (text.isEmpty())
        return;
    m_custom->setText(text);
    m_server->setCurrentIndex(m_server->count() - 1);
    updateCustomVisible();
}

void LoginForm::updateCustomVisible()
{
    m_custom->setVisible(m_server->currentIndex() == m_server->count() - 1);
}

void LoginForm::showEvent(QShowEvent* event)
{
    VDialog::showEvent(event);
    // The first field still empty gets the cursor.
    if (m_user->text().isEmpty())
        m_user->setFocus();
    else
        m_password->setFocus();
}

void LoginForm::doShowProgressMsg(int progress, const QString& text)
{
    // The bar is clamped while the signal carries the raw value: 120 shows as 100 but is
    // re-emitted as 120.
    m_progress->setValue(qBound(0, progress, 100));
    // Clears the red style a previous showError left.
    m_status->setStyleSheet(QString());
    m_status->setText(text);
    emit progressShown(progress, text);
}

void LoginForm::doLoginCompleted(int code, const QString& message)
{
    // Stored before the signal, so a listener (such as the headless wait) reads the final code and
    // state.
    m_lastCode = code;
    m_completed = true;
    setBusy(false);
    if (code == 0) {
        m_progress->setValue(100);
        m_status->setStyleSheet(QString());
        m_status->setText(QStringLiteral("登录成功"));
        // Nothing of the password stays in the window once it opened the session.
        m_password->clear();
    } else {
        m_progress->setValue(0);
        QString text = message.isEmpty() ? QStringLiteral("登录失败") : message;
        // Only these refusals clear the password; other server codes above 0 keep it without
        // adding an address.
        if (code == kPasswordRefused || code == kUserLocked) {
            m_password->clear();
        } else if (code < 0) {
            // The network failed, not the password: it stays, and the user learns which address.
            const QString address = serverAddresses();
            if (!address.isEmpty() && !text.contains(address))
                text += QStringLiteral(" (%1)").arg(address);
        }
        showError(text);
        m_password->setFocus();
        m_password->selectAll();
    }
    // Emits the framework's own message, not the text with the address added.
    emit loginFinished(code, message);
}

void LoginForm::showError(const QString& text)
{
    m_status->setStyleSheet(QStringLiteral("color: #d0342c;"));
    m_status->setText(text);
}

void LoginForm::setBusy(bool busy)
{
    // While busy, doLoginClicked returns at once and no field can be edited.
    m_busy = busy;
    m_loginButton->setEnabled(!busy);
    m_user->setEnabled(!busy);
    m_password->setEnabled(!busy);
    m_server->setEnabled(!busy);
    m_custom->setEnabled(!busy);
}

void LoginForm::startLogin(const QString& userCode, const QString& password)
{
    // Reset before onLogin, so an answer delivered during the emit sets it back to true and
    // completed() reflects that.
    m_completed = false;
    m_progress->setValue(0);
    setBusy(true);
    // The alternative flag is always false and the trade mode always empty here.
    emit onLogin(userCode, password, false, QString());
}

bool LoginForm::applyServerChoice()
{
    VLocalDb* db = localDb(m_context);
    // Without a local database the login goes ahead with whatever server the framework already
    // has.
    if (!db)
        return true;
    const QString group = m_server->currentData().toString();
    if (m_server->currentIndex() == m_server->count() - 1) {
        static const QRegularExpression hostPort(QStringLiteral("^\\s*([^\\s:]+):(\\d{1,5})\\s*$"));
        const QRegularExpressionMatch m = hostPort.match(m_custom->text());
        const int port = m.hasMatch() ? m.captured(2).toInt() : 0;
        if (port <= 0 || port > 65535) {
            showError(QStringLiteral("请输入服务器地址和端口,如 127.0.0.1:17800"));
            m_custom->setFocus();
            return false;
        }
        // A failure to store the custom server shows an error and stops the login before onLogin.
        if (!m_context->setCustomServer(m.captured(1), quint16(port))) {
            showError(QStringLiteral("保存服务器设置失败"));
            return false;
        }
    } else {
        // The same keys setContext reads, so the next start selects this group again.
        db->setGroupValue(QStringLiteral("Connections"), QStringLiteral("IsUsedCustom"), 0);
        db->setGroupValue(QStringLiteral("Connections"), QStringLiteral("UsedConnGroup"), group);
    }
    // The pool reads the server settings when it builds its connections.
    if (m_context->connMgr())
        m_context->connMgr()->netConfigChanged();
    return true;
}

void LoginForm::rememberUser()
{
    VLocalDb* db = localDb(m_context);
    if (!db)
        return;
    // Stored as 1 or 0 to match the "0" test in setContext; unchecking also clears LastUser, so
    // the previous user is forgotten.
    db->setGroupValue(QLatin1String(kLoginGroup), QStringLiteral("RememberUser"),
                      m_remember->isChecked() ? 1 : 0);
    db->setGroupValue(QLatin1String(kLoginGroup), QStringLiteral("LastUser"),
                      m_remember->isChecked() ? m_user->text().trimmed() : QString());
}

void LoginForm::doLoginClicked()
{
    if (m_busy)
        return;
    // The user code is trimmed, the password is not; the password is only checked for being
    // non-empty.
    const QString user = m_user->text().trimmed();
    if (user.isEmpty()) {
        showError(QStringLiteral("请输入用户代码"));
        m_user->setFocus();
        return;
    }
    if (m_password->text().isEmpty()) {
        showError(QStringLiteral("请输入密码"));
        m_password->setFocus();
        return;
    }
    // The server is applied first, so a bad server choice leaves the remembered user unchanged.
    if (!applyServerChoice())
        return;
    rememberUser();
    // The field keeps the password (disabled) until the answer: a failed connection must not
    // make the user type it again.
    QString password = m_password->text();
    startLogin(user, password);
    password.fill(QLatin1Char(' '));
}

QString LoginForm::serverAddresses() const
{
    VConnectionMgr* pool = m_context ? m_context->connMgr() : nullptr;
    QStringList addresses;
    if (pool) {
        for (const SysConnectParam& server : pool->serverParams()) {
            const QString address = QStringLiteral("%1:%2").arg(server.address).arg(server.port);
            if (!server.address.isEmpty() && !addresses.contains(address))
                addresses << address;
        }
    }
    // Falls back to the typed custom text only when the pool lists nothing and the custom entry is
    // selected; otherwise the result is empty and no address is appended.
    if (addresses.isEmpty() && m_server->currentIndex() == m_server->count() - 1)
        addresses << m_custom->text().trimmed();
    return addresses.join(QStringLiteral(", "));
}
