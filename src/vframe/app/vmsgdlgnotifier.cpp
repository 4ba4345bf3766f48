/*
 * Carries out the core's notifier requests with VMsgDlg boxes, the wait cursor and a password
 * input dialog, and does nothing without a GUI application.
 */
#include "app/vmsgdlgnotifier.h"

#include "widgets/vmsgdlg.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>

VMsgDlgNotifier::~VMsgDlgNotifier() = default;

bool VMsgDlgNotifier::show(const Message& message)
{
    // A zero or negative timeout is passed as 0; for example, -5 ms becomes 0.
    const int timeoutMs = message.timeout.count() > 0 ? int(message.timeout.count()) : 0;
    switch (message.type) {
    case MsgInfo:
        return VMsgDlg::info(message.text, message.title, message.modality, timeoutMs);
    case MsgFinish:
        return VMsgDlg::finish(message.text, message.title, message.modality, timeoutMs);
    case MsgWarning:
        return VMsgDlg::warning(message.text, message.title, message.modality, timeoutMs);
    case MsgError:
        return VMsgDlg::error(message.text, message.title, message.modality, timeoutMs);
    // A confirmation box takes neither modality nor timeout.
    case MsgConfirm:
        return VMsgDlg::confirm(message.text, message.title);
    }
    // Reached only for a type value outside the listed cases.
    return false;
}

void VMsgDlgNotifier::busy(bool on)
{
    // Under a plain QCoreApplication, such as a console run, the cursor is left alone. Qt stacks
    // override cursors, so each on call needs a matching off call.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    if (on)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QGuiApplication::restoreOverrideCursor();
}

bool VMsgDlgNotifier::askSecret(const Message& message, QString* answer)
{
    // Scripted runs have nobody to type a password.
    if (VMsgDlg::isNonInteractive() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    bool ok = false;
    const QString text = QInputDialog::getText(QApplication::activeWindow(), message.title, message.text,
                                               QLineEdit::Password, QString(), &ok);
    // A cancelled or empty entry returns false and leaves *answer untouched.
    if (!ok || text.isEmpty())
        return false;
    *answer = text;
    return true;
}
