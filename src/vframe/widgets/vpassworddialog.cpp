/*
 * A change-password dialog: three masked fields, an error bar and OK/Cancel. OK, or Return through
 * eventFilter, runs doOkButtonClicked. It checks the fields in a fixed order and shows the first
 * problem in the bar. It then calls the submit callback if one is set, and accepts only when that
 * callback reports success. Typing in any field hides the bar, and errorText reads the bar only
 * while it is shown.
 */
#include "widgets/vpassworddialog.h"

#include "datawidgets/vinfobar.h"
#include "datawidgets/vpanel.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kPanelMargin = 24;
constexpr int kFieldWidth = 200;

QLineEdit* passwordEdit(QWidget* parent, const char* name, int maxLength)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setEchoMode(QLineEdit::Password);
    // Nothing of a password leaves the field: no copy, no context menu.
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    // A length of 0 or less keeps QLineEdit's default limit.
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    edit->setMinimumWidth(kFieldWidth);
    return edit;
}

} // namespace

class VPasswordDialogPrivate
{
public:
    QLineEdit* oldEdit = nullptr;
    QLineEdit* newEdit = nullptr;
    QLineEdit* againEdit = nullptr;
    VInfoBar* message = nullptr;
    QPushButton* okBtn = nullptr;
    QPushButton* cancelBtn = nullptr;
    VPasswordDialog::Submit submit;

    // The order matters: Return moves forward through this list.
    QList<QLineEdit*> fields() const { return {oldEdit, newEdit, againEdit}; }
};

VPasswordDialog::VPasswordDialog(QWidget* parent, int maxLength)
    : VDialog(parent, 0, 2), d(new VPasswordDialogPrivate)
{
    setObjectName(QStringLiteral("password-dialog"));
    setWindowTitle(QStringLiteral("修改密码"));
    setAllowResize(false);
    setShowMinimumButton(false);
    setShowMaximumButton(false);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    auto* panel = new VPanel(this);
    panel->setObjectName(QStringLiteral("input-panel"));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
    panelLayout->setSpacing(10);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(8);
    d->oldEdit = passwordEdit(panel, "old-password", maxLength);
    d->newEdit = passwordEdit(panel, "new-password", maxLength);
    d->againEdit = passwordEdit(panel, "new-password-again", maxLength);
    form->addRow(QStringLiteral("原密码:"), d->oldEdit);
    form->addRow(QStringLiteral("新密码:"), d->newEdit);
    form->addRow(QStringLiteral("确认新密码:"), d->againEdit);
    panelLayout->addLayout(form);
    d->message = new VInfoBar(panel);
    d->message->setObjectName(QStringLiteral("password-message"));
    d->message->hide();
    panelLayout->addWidget(d->message);
    main->addWidget(panel);

    auto* buttons = new VPanel(this);
    buttons->setObjectName(QStringLiteral("pnlButton"));
    auto* bar = new QHBoxLayout(buttons);
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(8);
    bar->addStretch(1);
    d->okBtn = new QPushButton(QStringLiteral("确定"), buttons);
    d->okBtn->setObjectName(QStringLiteral("ok-btn"));
    d->okBtn->setFixedWidth(75);
    d->okBtn->setDefault(true);
    d->cancelBtn = new QPushButton(QStringLiteral("取消"), buttons);
    d->cancelBtn->setObjectName(QStringLiteral("cancel-btn"));
    d->cancelBtn->setFixedWidth(75);
    d->cancelBtn->setAutoDefault(false);
    bar->addWidget(d->okBtn);
    bar->addWidget(d->cancelBtn);
    main->addWidget(buttons);
    connect(d->okBtn, &QPushButton::clicked, this, &VPasswordDialog::doOkButtonClicked);
    connect(d->cancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    for (QLineEdit* edit : d->fields()) {
        edit->installEventFilter(this);
        // A message about what was typed goes once the user types again.
        connect(edit, &QLineEdit::textEdited, d->message, &QWidget::hide);
    }
    setTabOrder(d->oldEdit, d->newEdit);
    setTabOrder(d->newEdit, d->againEdit);
    setTabOrder(d->againEdit, d->okBtn);
    setTabOrder(d->okBtn, d->cancelBtn);
    d->oldEdit->setFocus();
    adjustSize();
}

VPasswordDialog::~VPasswordDialog() = default;

void VPasswordDialog::setSubmit(Submit submit)
{
    d->submit = std::move(submit);
}

QLineEdit* VPasswordDialog::oldPasswordEdit() const
{
    return d->oldEdit;
}

QLineEdit* VPasswordDialog::newPasswordEdit() const
{
    return d->newEdit;
}

QLineEdit* VPasswordDialog::againEdit() const
{
    return d->againEdit;
}

VInfoBar* VPasswordDialog::messageBar() const
{
    return d->message;
}

QString VPasswordDialog::errorText() const
{
    return d->message->isHidden() ? QString() : d->message->text();
}

bool VPasswordDialog::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    // Only the dialog's own three fields are handled; everything else goes to VDialog.
    if (edit && event->type() == QEvent::KeyPress && d->fields().contains(edit)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Keypad Enter carries KeypadModifier, which is masked off; Return with any other
        // modifier, e.g. Ctrl, falls through.
        if (isReturn && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // On to the next field still empty; from a full form or the last field, submit.
            const QList<QLineEdit*> fields = d->fields();
            // Only later fields are checked, e.g. Return in the old field with the new field empty
            // moves there; Return in the last field always submits, leaving earlier empty fields
            // to doOkButtonClicked.
            for (int i = fields.indexOf(edit) + 1; i < fields.size(); ++i) {
                if (fields.at(i)->text().isEmpty()) {
                    fields.at(i)->setFocus();
                    return true;
                }
            }
            doOkButtonClicked();
            return true;
        }
    }
    return VDialog::eventFilter(watched, event);
}

void VPasswordDialog::showError(const QString& text, QLineEdit* focus)
{
    d->message->showMessage(text, VInfoBar::Error);
    // The dialog resizes as the bar appears; selecting the field's text lets retyping replace it.
    adjustSize();
    if (focus) {
        focus->setFocus();
        focus->selectAll();
    }
}

void VPasswordDialog::doOkButtonClicked()
{
    const QString oldPassword = d->oldEdit->text();
    const QString newPassword = d->newEdit->text();
    // The checks run in order, and the first that fails is the only one reported.
    if (oldPassword.isEmpty()) {
        showError(QStringLiteral("请输入原密码。"), d->oldEdit);
        return;
    }
    if (newPassword.isEmpty()) {
        showError(QStringLiteral("请输入新密码。"), d->newEdit);
        return;
    }
    // A typing slip in a masked field would lock the user out: the new password is typed twice.
    if (newPassword != d->againEdit->text()) {
        // The repeat field is emptied so it must be typed again from scratch.
        d->againEdit->clear();
        showError(QStringLiteral("两次输入的新密码不一致,密码未修改。"), d->againEdit);
        return;
    }
    if (newPassword == oldPassword) {
        showError(QStringLiteral("新密码不能与原密码相同。"), d->newEdit);
        return;
    }
    d->message->hide();
    if (d->submit) {
        QString reason;
        // OK stays disabled while submit runs.
        d->okBtn->setEnabled(false);
        const bool done = d->submit(oldPassword, newPassword, &reason);
        d->okBtn->setEnabled(true);
        if (!done) {
            // An empty reason from submit gets a general failure message, and focus returns to the
            // old password.
            showError(reason.isEmpty() ? QStringLiteral("密码修改失败!") : reason, d->oldEdit);
            return;
        }
    }
    // Without a submit callback the dialog accepts on the local checks alone.
    accept();
}
