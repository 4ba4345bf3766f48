#pragma once
#include "framework/vframeglobal.h"

#include <QFrame>
#include <memory>

class VDataset;
class WaitingForPrivate;

// An animated overlay laid over a busy widget while a request runs; optionally cancelled by a click
// and optionally closing itself (and ending the request) after a number of seconds.
class VFRAME_EXPORT WaitingFor : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY(WaitingFor)
public:
    WaitingFor(QWidget* target, const QString& movie, VDataset* dataset, const QString& message,
               bool cancelable, int timeout, bool deleteOnClose, bool disableTarget);
    ~WaitingFor() override;

    QWidget* target() const;
    QString message() const;
    int remainingSeconds() const;

    // The overlay ends with the dataset's answer or its termination; receiver's slot hears a cancel.
    static WaitingFor* showWaitingForWithMsg(QWidget* target, VDataset* dataset, const QString& message,
                                             bool cancelable, QObject* receiver, const char* slot,
                                             int timeout = 0, bool deleteOnClose = true);
    static WaitingFor* showWaitingFor(QWidget* target, VDataset* dataset, bool cancelable, QObject* receiver,
                                      const char* slot, int timeout = 0, bool deleteOnClose = true);
    // The overlay ends when finishSender emits finishSignal.
    static WaitingFor* showWaitingForWithMsg(QWidget* target, const QString& message, QObject* finishSender,
                                             const char* finishSignal, QObject* receiver, const char* slot,
                                             bool cancelable, int timeout = 0, bool deleteOnClose = true,
                                             bool disableTarget = true);
    static WaitingFor* showWaitingFor(QWidget* target, bool cancelable, QObject* finishSender,
                                      const char* finishSignal, QObject* receiver, const char* slot,
                                      int timeout = 0, bool deleteOnClose = true);
    // The message names what the dataset does.
    static WaitingFor* showWaitingForWithMsg(QWidget* target, VDataset* dataset, bool cancelable,
                                             int timeout = 0, bool deleteOnClose = true);

public slots:
    void waitingFinished();

signals:
    void onCancelWaitingFor();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeOverTarget();
    void layoutContents();
    std::unique_ptr<WaitingForPrivate> const d;
};
