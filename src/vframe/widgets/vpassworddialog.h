#pragma once
#include "widgets/vdialog.h"

#include <functional>
#include <memory>

class QLineEdit;
class VInfoBar;
class VPasswordDialogPrivate;

// Asks for a password change in one dialog: the old password and the new one twice, masked.
// Return moves on to the next empty field and submits from a full form or the last field; OK does
// the same. Before anything is sent the new password must be given, differ from the old one and be
// typed the same twice. The server's refusal is shown in the dialog, which stays open for another
// try; the dialog closes accepted once the change is made.
class VFRAME_EXPORT VPasswordDialog : public VDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(VPasswordDialog)
public:
    // Sends the change; true once it is made, otherwise *reason says why in the user's words.
    using Submit =
        std::function<bool(const QString& oldPassword, const QString& newPassword, QString* reason)>;

    explicit VPasswordDialog(QWidget* parent = nullptr, int maxLength = 64);
    ~VPasswordDialog() override;

    void setSubmit(Submit submit);
    // The fields and the message bar, for hosts and tests.
    QLineEdit* oldPasswordEdit() const;
    QLineEdit* newPasswordEdit() const;
    QLineEdit* againEdit() const;
    VInfoBar* messageBar() const;
    // The message shown, empty while none is.
    QString errorText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void doOkButtonClicked();

private:
    void showError(const QString& text, QLineEdit* focus);
    std::unique_ptr<VPasswordDialogPrivate> const d;
};
