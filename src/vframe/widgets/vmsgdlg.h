#pragma once
// The system's message box. Until the framed dialog arrives this shows a plain box; it never
// blocks in tests, on the offscreen platform or in headless runs, where it only logs.
#include "framework/vframeglobal.h"

#include <QString>
#include <functional>

class QWidget;

class VFRAME_EXPORT VMsgDlg
{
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
    };
    // Answers a box instead of the user (tests, scripted runs): true is OK/Yes.
    using Hook = std::function<bool(const Request&)>;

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
    // Never show a window: log the box and answer with its default button.
    static void setNonInteractive(bool on);
    static bool isNonInteractive();
    static QString defaultTitle(MessageType type);
};
