/*
 * Shows notifier messages through VMsgDlg and turns the wait cursor on or off for the busy state.
 */
#include "framework/vmsgdlgnotifier.h"

#include "widgets/vmsgdlg.h"

#include <QCursor>
#include <QGuiApplication>

VMsgDlgNotifier::~VMsgDlgNotifier() = default;

bool VMsgDlgNotifier::show(const Message& message)
{
    switch (message.type) {
    case MsgInfo:
        return VMsgDlg::info(message.text, message.title, message.modality, message.timeout);
    case MsgFinish:
        return VMsgDlg::finish(message.text, message.title, message.modality, message.timeout);
    case MsgWarning:
        return VMsgDlg::warning(message.text, message.title, message.modality, message.timeout);
    case MsgError:
        return VMsgDlg::error(message.text, message.title, message.modality, message.timeout);
    case MsgConfirm:
        // A confirmation takes neither the modality nor the timeout from the message.
        return VMsgDlg::confirm(message.text, message.title);
    }
    // Reached only for a value outside the enum, which answers false.
    return false;
}

void VMsgDlgNotifier::busy(bool on)
{
    // Without a GUI application, as in a core-only run, there is no cursor to change, so busy is
    // ignored.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    if (on)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QGuiApplication::restoreOverrideCursor();
}
