#pragma once
// What the core asks a user to see: message boxes and the busy state. The widget part installs the
// notifier that shows them; without one they are only logged. Any thread may ask: requests from
// other threads are shown on the GUI thread, and a box already waiting or on screen is not asked
// for again with the same text, so a storm of one error shows one box.
#include "framework/vframeglobal.h"

#include <QString>
#include <chrono>
#include <functional>

class QLoggingCategory;

class VFRAME_EXPORT VNotifier
{
public:
    enum MessageType { MsgInfo = 0, MsgFinish = 1, MsgWarning = 2, MsgError = 3, MsgConfirm = 4 };

    struct Message
    {
        MessageType type = MsgInfo;
        QString text;
        QString title;
        Qt::WindowModality modality = Qt::WindowModal;
        std::chrono::milliseconds timeout{0}; // the box closes by itself after it; 0 stays until closed
    };

    // The answer is the user's (true for OK/Yes). From other threads info and errors are shown
    // later and answer true at once; a confirmation waits for the user's answer (see askOnGuiThread).
    static bool info(const QString& text, const QString& title = QString(),
                     Qt::WindowModality modality = Qt::WindowModal,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());
    static bool finish(const QString& text, const QString& title = QString(),
                       Qt::WindowModality modality = Qt::WindowModal,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());
    static bool warning(const QString& text, const QString& title = QString(),
                        Qt::WindowModality modality = Qt::WindowModal,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());
    static bool error(const QString& text, const QString& title = QString(),
                      Qt::WindowModality modality = Qt::ApplicationModal,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());
    static bool confirm(const QString& text, const QString& title = QString());
    static bool notify(const Message& message);
    // Asks the user for a password (shown masked); false when nobody answered or the user
    // cancelled. GUI thread only.
    static bool askPassword(const QString& text, const QString& title, QString* password);
    // Runs ask on the GUI thread and waits for its answer: how a worker thread asks the user.
    // Where waiting could hang, it answers false without asking and logs why (under category, with
    // what): the application is quitting; the asking thread is being stopped (VThread::stoped or
    // QThread::requestInterruption), so that its owner may be waiting for it on the GUI thread; or
    // the GUI thread has not taken the question up for 15 seconds (blocked, or no event loop). A question
    // already on screen when the asking thread is told to stop is given up too: cancel then runs on the GUI
    // thread to take it down. On the GUI thread ask simply runs.
    static bool askOnGuiThread(const std::function<bool()>& ask, const std::function<void()>& cancel,
                               const QLoggingCategory& (*category)(), const QString& what);
    // Busy while a request the user waits for runs; calls nest.
    static void setBusy(bool busy);

    // Not owned; null goes back to logging only. Install and remove on the GUI thread.
    static void install(VNotifier* notifier);
    static VNotifier* installed();

    virtual ~VNotifier();

protected:
    // Both are called on the GUI thread only.
    virtual bool show(const Message& message) = 0;
    virtual void busy(bool on) = 0;
    // A notifier that cannot ask answers false (nobody typed anything).
    virtual bool askSecret(const Message& message, QString* answer);

private:
    static bool deliver(const Message& message);
    static void deliverBusy(bool on);
};
