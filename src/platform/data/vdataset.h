#pragma once
#include "data/vdglobal.h"
#include "data/vfield.h"
#include "data/vparam.h"

#include <QObject>
#include <QVector>
#include <memory>

class VConnection;
class VDataDict;
class VDatasetPrivate;

// One request and its answer: parameters on the request side; fields, rows, sub-result sets,
// return code and message on the answer side. A business dataset (setBusiness(true)) is sent
// through its connection by open(); any other dataset is a local table that open() just opens.
// Rows are not locked here: their owners (caches) guard them.
class VDATA_EXPORT VDataset : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VDataset)
public:
    using Row = QVector<QVariant>;

    explicit VDataset(QObject* parent = nullptr);
    ~VDataset() override;

    // --- request side -----------------------------------------------------------------
    QString lbm() const;
    void setLbm(const QString& lbm);
    // Function id sent as g_funcid; the lbm when never set.
    QString funcId() const;
    void setFuncId(const QString& funcId);
    int authId() const;
    void setAuthId(int authId);
    QString describe() const;
    void setDescribe(const QString& text);
    int timeout() const; // seconds
    void setTimeout(int seconds);
    int execMode() const; // vd::ExecMode
    void setExecMode(int mode);
    bool business() const;
    void setBusiness(bool business);
    VConnection* connection() const;
    void setConnection(VConnection* connection);
    VDataDict* dataDict() const;
    void setDataDict(VDataDict* dict);

    void addParam(const QString& name, const QString& caption, int dataType, int size);
    int paramCount() const;
    int paramIndex(const QString& name) const;
    bool setParamValue(const QString& name, const QVariant& value);
    QVariant paramValue(const QString& name) const;
    const QVector<VParam>& params() const;
    QVector<VParam>& params();
    void clearParamValues();

    // Counters kept by the connection: answered business calls / all executions.
    int bizExecTimes() const;
    int execTimes() const;
    void countExecution(bool business);

    // --- answer side ------------------------------------------------------------------
    int returnCode() const;
    QString returnMsg() const;
    void setReturn(int code, const QString& message);

    int addField(const QString& name, const QString& caption, int dataType, int size, int displayWidth = 0);
    int addField(const VField& field);
    int fieldCount() const;
    int fieldIndex(const QString& name) const; // -1 when absent
    const VField& field(int index) const;
    VField& field(int index);
    const QVector<VField>& fields() const;
    // Also drops the rows, which no longer match any field.
    void clearFields();
    // Copies fields and parameters (not rows, not request settings) from another dataset;
    // this dataset's rows are dropped.
    void copyStructure(const VDataset& other);

    bool isOpen() const;
    // Local dataset: marks it open. Business dataset: clears the previous answer and executes
    // through the connection; false (return code -1) without one. A synchronous request also
    // fails when the answer's return code is not 0.
    bool open();
    // Clears rows and sub-result sets and marks the dataset closed; fields and params stay.
    void close();
    // Stops a running asynchronous request (emitting onTerminateAsynOperate); force also
    // abandons the connection's wait. Nothing happens when no request is running.
    void terminateAsynOperate(bool force = false);
    bool isTerminated() const;

    int recordCount() const;
    QVariant fieldValue(int row, int column) const;
    QVariant fieldValue(int row, const QString& field) const;
    bool setFieldValue(int row, int column, const QVariant& value);
    bool setFieldValue(int row, const QString& field, const QVariant& value);
    const Row& row(int row) const;
    // The row for writing in place (every field present), null when out of range. For hot
    // paths that write many cells of one row: QVariant::setValue on a cell of the same type
    // updates it without a new QVariant.
    Row* editRow(int row);
    // Appends an empty row (defaults of the fields) and returns its index. Rows given in full
    // are padded with defaults or cut to the field count.
    int append();
    int append(const Row& values);
    int append(Row&& values);
    // Inserts an empty row at pos (0..recordCount) and returns pos.
    int insert(int pos);
    int insert(int pos, const Row& values);
    bool remove(int row);
    void clearRows();
    void reserveRows(int count);

    // Counters for what a reader derived from the rows (a search index, say): rowsRevision
    // changes whenever rows are added, removed or replaced, the fields change, or a row is
    // handed out for writing (editRow); columnRevision changes whenever setFieldValue writes a
    // value of that column. While both stay the same, every value of the column is unchanged.
    quint64 rowsRevision() const;
    quint64 columnRevision(int column) const;

    // Row whose keyFields (';'-separated) equal keyValues, searching rows from..to (-1: all).
    // bisearch: rows are sorted ascending by those fields, search by halving. -1 when none.
    int locate(const QString& keyFields, const QList<QVariant>& keyValues, bool bisearch = false,
               int from = -1, int to = -1, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    // resultField of the row found by locate, or an invalid QVariant.
    QVariant lookup(const QString& keyFields, const QList<QVariant>& keyValues, const QString& resultField,
                    bool bisearch = false) const;
    // Value of a look-up field (kind 1) in a row, resolved through its dataset or the dictionary.
    QVariant lookupFieldValue(int row, int column) const;

    // Sub-result sets of the answer, owned by this dataset (no QObject parent: a connection's
    // thread may add them), deleted by close() and clearSubDatasets().
    int subDatasetCount() const;
    VDataset* subDataset(int index) const;
    QList<VDataset*> subDatasets() const;
    VDataset* addSubDataset();
    void clearSubDatasets();

    // Marks the answer complete: sets open and emits onAfterOpen (connections call this).
    void finishOpen();

signals:
    void onAfterOpen();
    void onTerminateAsynOperate();

private:
    std::unique_ptr<VDatasetPrivate> const d;
};
