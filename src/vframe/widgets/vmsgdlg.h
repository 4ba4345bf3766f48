#pragma once
// The system's message box: information, completion, warning, error and question, with optional
// details and an optional auto-close countdown.
#include "widgets/vdialog.h"

#include <QString>
#include <functional>
#include <memory>

class QLabel;
class VMsgDlgPrivate;

class VFRAME_EXPORT VMsgDlg : public VDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(VMsgDlg)
public:
    enum MessageType { MsgInfo = 0, MsgFinish = 1, MsgWarning = 2, MsgError = 3, MsgConfirm = 4 };
    enum ButtonText { BtnOkCancel = 0, BtnYesNo = 1 };
    enum DefaultButton { DefOk = 0, DefCancel = 1 };

    struct Request
    {
        MessageType type;
        QString text;
        QString title;
        QString detail;
        int modality;
        ButtonText buttons = BtnOkCancel;
        DefaultButton def = DefOk;
        int timeout = 0;
    };
    // Answers a box instead of the user (tests, scripted runs): true is OK/Yes. It is called on the
    // thread that asked for the box.
    using Hook = std::function<bool(const Request&)>;

    VMsgDlg(QWidget* parent, MessageType type, Qt::WindowModality modality = Qt::ApplicationModal,
            bool withDetail = false);
    ~VMsgDlg() override;

    void setDialog(const QString& title, const QString& text, const QString& detail = QString(),
                   ButtonText buttons = BtnOkCancel, DefaultButton def = DefOk, int timeout = 0,
                   bool showDetail = false);
    MessageType messageType() const;
    // Seconds left before the box closes by itself; 0 without a countdown.
    int remainingSeconds() const;

    // Timeouts are in milliseconds. Modal boxes return true when ended by OK/Yes or the countdown;
    // non-modal ones return true at once. Any thread may ask: the box is shown on the GUI thread.
    // A modal question from another thread waits there for the user's answer, or answers false
    // (logged) where waiting could hang (see VNotifier::askOnGuiThread); other boxes from other
    // threads do not wait and answer as their default button.
    static bool info(const QString& text, const QString& title = QString(),
                     Qt::WindowModality modality = Qt::WindowModal, int timeout = 0);
    static bool finish(const QString& text, const QString& title = QString(),
                       Qt::WindowModality modality = Qt::WindowModal, int timeout = 0);
    static bool warning(const QString& text, const QString& title = QString(),
                        Qt::WindowModality modality = Qt::WindowModal, int timeout = 0);
    static bool error(const QString& text, const QString& title = QString(),
                      Qt::WindowModality modality = Qt::ApplicationModal, int timeout = 0);
    static bool confirm(const QString& text, const QString& title = QString(),
                        ButtonText buttons = BtnOkCancel, DefaultButton def = DefOk);
    static bool msgBox(QWidget* parent, MessageType type, const QString& text, const QString& title,
                       Qt::WindowModality modality, int timeout, ButtonText buttons = BtnOkCancel,
                       DefaultButton def = DefOk, const QString& detail = QString(), bool showDetail = false);

    static void setHook(Hook hook);
    static void clearHook();
    // Never show a window: log the box and answer with its default button. Hosts and test programs
    // switch this on explicitly; hosts that load the framework by name set the application property
    // "vframeNonInteractive" to true instead.
    static void setNonInteractive(bool on);
    static bool isNonInteractive();
    static QString defaultTitle(MessageType type);
    // The window a box without a parent centres on when no window is active: the host's main
    // form, set by whoever owns the application (null clears it).
    static void setMainForm(QWidget* mainForm);
    static QWidget* mainForm();

protected:
    void setMsgInfo(const QString& text);
    void setTitleIcon(MessageType type);

private slots:
    void doOkButtonClick();
    void doCancelButtonClick();
    void doShowDetailButtonClick();

private:
    std::unique_ptr<VMsgDlgPrivate> const d;
};
