#pragma once
#include "data/vdglobal.h"

#include <QObject>
#include <memory>

class VDataset;

// A connection that executes business datasets. The middleware form is VGbusConnect.
class VDATA_EXPORT VConnection : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VConnection)
public:
    explicit VConnection(QObject* parent = nullptr);
    ~VConnection() override;

    virtual bool open(bool async = false) = 0;
    virtual void close() = 0;
    // Sends the dataset's request. Synchronous mode: the answer is in the dataset on return.
    // Asynchronous mode: returns when sent; the dataset's onAfterOpen reports the answer.
    virtual bool execute(VDataset& dataset) = 0;
    // Stops the running request, if any.
    virtual void terminateAsynOperate(bool force) = 0;
    virtual bool connected() const = 0;
    virtual int status() const = 0; // vd::ConnectStatus
    virtual int errCode() const = 0;
    virtual QString errMsg() const = 0;

    QString name() const;
    void setName(const QString& name);
    bool isIdle() const;
    // Emits onIdleStateChanged when the flag changes.
    void setIdle(bool idle);
    // Dataset of the running request, null when none.
    VDataset* dataset() const;
    void setDataset(VDataset* dataset);
    bool isForceTerminated() const;
    void setForceTerminated(bool terminated);
    QString handleStr() const;
    QString orgId() const;
    void setOrgId(const QString& orgId);

signals:
    void onBeforeConnect();
    void onAfterConnected();
    void onConnectClosed();
    void onBeforeExecute(VDataset* dataset, VGlobalParams& params);
    void onAfterExecuted();
    // The answer is in the dataset and its requester not yet released: emitted on the filling
    // thread, the one moment another thread may read the dataset without racing its owner.
    void onAnswerFilled(VDataset* dataset);
    void onIdleStateChanged(bool idle);

private:
    class Private;
    std::unique_ptr<Private> const d;
};
