/*
 * Carries one request and its answer: request settings and parameters, then fields, rows of
 * QVariant values, sub-result sets and a return code. For a business dataset, open() clears the
 * previous answer and hands the dataset to its connection. The connection fills it and, for an
 * asynchronous request, ends with finishOpen, or the request is stopped through
 * terminateAsynOperate. A local dataset is only marked open. fitRow, addField and copyStructure
 * keep every row at one value per field, so readers can index cells by column. rowsRevision and
 * the per-column revisions count changes so that derived data can tell when it is stale.
 */
#include "data/vdataset.h"
#include "data/vbisect.h"
#include "data/vconnection.h"
#include "data/vdatadict.h"

#include <QHash>
#include <QPointer>
#include <QStringView>
#include <QVarLengthArray>

#include <atomic>

namespace {

// Default request timeout, in seconds.
constexpr int kDefaultTimeout = 30;
// Keys of more fields than this are rare; longer ones still work, on the heap.
constexpr int kInlineKeys = 8;

using ColumnList = QVarLengthArray<int, kInlineKeys>;

// Out-of-range reads return a reference to this shared empty row, so row() always hands back a
// valid reference.
const VDataset::Row& emptyRow()
{
    static const VDataset::Row row;
    return row;
}

const VField& emptyField()
{
    static const VField field;
    return field;
}

} // namespace

class VDatasetPrivate
{
public:
    // request side
    QString lbm;
    QString funcId;
    QString describe;
    int authId = 0;
    int timeout = kDefaultTimeout;
    int execMode = vd::emSync;
    bool business = false;
    // QPointer turns null when the connection object is destroyed, so open() then sees no
    // connection rather than a dangling one.
    QPointer<VConnection> connection;
    VDataDict* dataDict = nullptr;
    QVector<VParam> params;
    int bizExecTimes = 0;
    int execTimes = 0;

    // answer side
    int returnCode = 0;
    QString returnMsg;
    QVector<VField> fields;
    // Maps a name to the first column of that name. It can be stale after a field is renamed
    // through field(int), so indexOf checks each hit.
    QHash<QString, int> fieldIndex;
    QVector<VDataset::Row> rows;
    QList<VDataset*> subs;
    // See rowsRevision() and columnRevision().
    quint64 rowsRevision = 0;
    // Grown lazily by setFieldValue; a column past its end reports revision 0.
    QVector<quint64> columnRevisions;

    // Set by the connection's thread for asynchronous requests.
    std::atomic<bool> open{false};
    std::atomic<bool> running{false};
    std::atomic<bool> terminated{false};

    void rebuildIndex()
    {
        fieldIndex.clear();
        fieldIndex.reserve(fields.size());
        for (int i = 0; i < fields.size(); ++i) {
            if (!fieldIndex.contains(fields.at(i).name()))
                fieldIndex.insert(fields.at(i).name(), i); // the first of equal names wins
        }
    }

    int indexOf(const QString& name) const
    {
        const auto it = fieldIndex.constFind(name);
        // field(i) hands out a writable VField: a renamed field is still found, by a scan.
        if (it != fieldIndex.constEnd() && fields.at(it.value()).name() == name)
            return it.value();
        for (int i = 0; i < fields.size(); ++i) {
            if (fields.at(i).name() == name)
                return i;
        }
        return -1;
    }

    // Only scans: trimmed or split names have no QString to look up in the hash.
    int indexOf(QStringView name) const
    {
        for (int i = 0; i < fields.size(); ++i) {
            if (QStringView(fields.at(i).name()) == name)
                return i;
        }
        return -1;
    }

    // Columns of ';'-separated field names; false when one is unknown. No allocation for
    // keys of up to kInlineKeys fields.
    bool columns(const QString& names, ColumnList& out) const
    {
        // A single name is tried as given, then trimmed, so " id " still finds id.
        if (!names.contains(QLatin1Char(';'))) {
            int c = indexOf(names);
            if (c < 0)
                c = indexOf(QStringView(names).trimmed());
            if (c < 0)
                return false;
            out.append(c);
            return true;
        }
        const QStringView all(names);
        int start = 0;
        // Example: "id; name;" gives the parts "id" and "name". The empty part after the last ';'
        // is skipped, and the loop ends once start passes the end. A string of separators only
        // yields no column and fails.
        while (start <= all.size()) {
            int end = all.indexOf(QLatin1Char(';'), start);
            if (end < 0)
                end = all.size();
            const QStringView part = all.mid(start, end - start).trimmed();
            if (!part.isEmpty()) {
                const int c = indexOf(part);
                if (c < 0)
                    return false;
                out.append(c);
            }
            start = end + 1;
        }
        return !out.isEmpty();
    }

    VDataset::Row defaultRow() const
    {
        VDataset::Row row(fields.size());
        for (int i = 0; i < fields.size(); ++i)
            row[i] = fields.at(i).defaultValue();
        return row;
    }

    // Pads or trims a row to the field count so that every column index is valid.
    void fitRow(VDataset::Row& row) const
    {
        // Example with 3 fields: a row of 5 keeps its first 3 values; a row of 1 gets the defaults
        // of fields 1 and 2.
        const int n = fields.size();
        if (row.size() == n)
            return;
        const int old = row.size();
        row.resize(n);
        for (int i = old; i < n; ++i)
            row[i] = fields.at(i).defaultValue();
    }

    // Compares each key against the row's value in key order. The first unequal column decides, so
    // the sign is that of the key relative to the row.
    int compareRow(const VDataset::Row& row, const ColumnList& cols, const QList<QVariant>& keys,
                   const int* types, Qt::CaseSensitivity cs) const
    {
        for (int k = 0; k < cols.size(); ++k) {
            const int c = vd::compareValues(keys.at(k), row.at(cols.at(k)), types[k], cs);
            if (c != 0)
                return c;
        }
        return 0;
    }
};

VDataset::VDataset(QObject* parent) : QObject(parent), d(new VDatasetPrivate) {}

VDataset::~VDataset()
{
    // Sub-result sets have no QObject parent, so this dataset deletes them itself.
    qDeleteAll(d->subs);
}

// --- request side --------------------------------------------------------------------

QString VDataset::lbm() const
{
    return d->lbm;
}

void VDataset::setLbm(const QString& lbm)
{
    d->lbm = lbm;
}

QString VDataset::funcId() const
{
    return d->funcId.isEmpty() ? d->lbm : d->funcId;
}

void VDataset::setFuncId(const QString& funcId)
{
    d->funcId = funcId;
}

int VDataset::authId() const
{
    return d->authId;
}

void VDataset::setAuthId(int authId)
{
    d->authId = authId;
}

QString VDataset::describe() const
{
    return d->describe;
}

void VDataset::setDescribe(const QString& text)
{
    d->describe = text;
}

int VDataset::timeout() const
{
    return d->timeout;
}

void VDataset::setTimeout(int seconds)
{
    d->timeout = seconds;
}

int VDataset::execMode() const
{
    return d->execMode;
}

void VDataset::setExecMode(int mode)
{
    d->execMode = mode;
}

bool VDataset::business() const
{
    return d->business;
}

void VDataset::setBusiness(bool business)
{
    d->business = business;
}

VConnection* VDataset::connection() const
{
    return d->connection.data();
}

void VDataset::setConnection(VConnection* connection)
{
    d->connection = connection;
}

VDataDict* VDataset::dataDict() const
{
    return d->dataDict;
}

void VDataset::setDataDict(VDataDict* dict)
{
    d->dataDict = dict;
}

void VDataset::addParam(const QString& name, const QString& caption, int dataType, int size)
{
    // Names stay unique: declaring a parameter again redefines it in place.
    const int i = paramIndex(name);
    if (i >= 0)
        d->params[i] = VParam(name, caption, dataType, size);
    else
        d->params.append(VParam(name, caption, dataType, size));
}

int VDataset::paramCount() const
{
    return d->params.size();
}

int VDataset::paramIndex(const QString& name) const
{
    // Few parameters, and params() is writable: a scan is both cheap and always right.
    for (int i = 0; i < d->params.size(); ++i) {
        if (d->params.at(i).name() == name)
            return i;
    }
    return -1;
}

bool VDataset::setParamValue(const QString& name, const QVariant& value)
{
    const int i = paramIndex(name);
    if (i < 0)
        return false;
    d->params[i].setValue(value);
    return true;
}

QVariant VDataset::paramValue(const QString& name) const
{
    const int i = paramIndex(name);
    return i < 0 ? QVariant() : d->params.at(i).value();
}

const QVector<VParam>& VDataset::params() const
{
    return d->params;
}

QVector<VParam>& VDataset::params()
{
    return d->params;
}

// Keeps the parameter definitions; only their values become invalid QVariants.
void VDataset::clearParamValues()
{
    for (VParam& p : d->params)
        p.setValue(QVariant());
}

int VDataset::bizExecTimes() const
{
    return d->bizExecTimes;
}

int VDataset::execTimes() const
{
    return d->execTimes;
}

void VDataset::countExecution(bool business)
{
    ++d->execTimes;
    if (business)
        ++d->bizExecTimes;
}

// --- answer side ---------------------------------------------------------------------

int VDataset::returnCode() const
{
    return d->returnCode;
}

QString VDataset::returnMsg() const
{
    return d->returnMsg;
}

void VDataset::setReturn(int code, const QString& message)
{
    d->returnCode = code;
    d->returnMsg = message;
}

int VDataset::addField(const QString& name, const QString& caption, int dataType, int size, int displayWidth)
{
    return addField(VField(name, caption, dataType, size, displayWidth));
}

int VDataset::addField(const VField& field)
{
    const int index = d->fields.size();
    // A new field changes the shape of every row, so whatever was derived from the rows must be
    // rebuilt.
    ++d->rowsRevision;
    d->fields.append(field);
    // Matches rebuildIndex: an earlier field of the same name keeps the hash entry.
    if (!d->fieldIndex.contains(field.name()))
        d->fieldIndex.insert(field.name(), index);
    // Rows keep one value per field.
    const QVariant def = field.defaultValue();
    for (Row& row : d->rows)
        row.append(def);
    return index;
}

int VDataset::fieldCount() const
{
    return d->fields.size();
}

int VDataset::fieldIndex(const QString& name) const
{
    return d->indexOf(name);
}

const VField& VDataset::field(int index) const
{
    if (index < 0 || index >= d->fields.size())
        return emptyField();
    return d->fields.at(index);
}

VField& VDataset::field(int index)
{
    if (index < 0 || index >= d->fields.size()) {
        // A writable stand-in, so a bad index cannot corrupt a real field.
        thread_local VField scratch;
        scratch = VField();
        return scratch;
    }
    // A field's type decides how its values compare.
    ++d->rowsRevision;
    return d->fields[index];
}

const QVector<VField>& VDataset::fields() const
{
    return d->fields;
}

void VDataset::clearFields()
{
    d->fields.clear();
    d->fieldIndex.clear();
    d->rows.clear();
    ++d->rowsRevision;
}

void VDataset::copyStructure(const VDataset& other)
{
    // Copying from itself would otherwise drop its own rows for nothing.
    if (&other == this)
        return;
    d->fields = other.d->fields;
    d->params = other.d->params;
    d->rebuildIndex();
    // Rows of the old structure would no longer match their fields.
    d->rows.clear();
    ++d->rowsRevision;
}

bool VDataset::isOpen() const
{
    return d->open.load();
}

bool VDataset::open()
{
    // A local dataset keeps its rows and answer; only the open flag changes.
    if (!d->business) {
        d->open.store(true);
        return true;
    }
    VConnection* conn = d->connection.data();
    if (!conn) {
        setReturn(-1, QStringLiteral("业务[%1]没有可用的连接").arg(d->lbm));
        return false;
    }
    // The answer replaces whatever an earlier request left.
    d->rows.clear();
    ++d->rowsRevision;
    clearSubDatasets();
    // The flags are reset before execute because an asynchronous connection sets them from its own
    // thread once the request is under way.
    d->open.store(false);
    d->terminated.store(false);
    d->returnCode = 0;
    d->returnMsg.clear();
    d->running.store(true);
    const bool sent = conn->execute(*this);
    // Asynchronous: running stays true until finishOpen or terminateAsynOperate. Only a failed
    // send clears it here.
    if (d->execMode != vd::emSync) {
        if (!sent)
            d->running.store(false);
        return sent;
    }
    d->running.store(false);
    // A synchronous answer is complete here; a non-zero return code is a failed request.
    const bool ok = sent && d->returnCode == 0;
    if (ok)
        d->open.store(true);
    return ok;
}

void VDataset::close()
{
    d->rows.clear();
    ++d->rowsRevision;
    clearSubDatasets();
    d->open.store(false);
}

void VDataset::terminateAsynOperate(bool force)
{
    // exchange lets only the caller that finds a request running go on, so concurrent calls emit
    // the signal once.
    if (!d->running.exchange(false))
        return;
    d->terminated.store(true);
    if (VConnection* conn = d->connection.data())
        conn->terminateAsynOperate(force);
    emit onTerminateAsynOperate();
}

bool VDataset::isTerminated() const
{
    return d->terminated.load();
}

int VDataset::recordCount() const
{
    return d->rows.size();
}

QVariant VDataset::fieldValue(int row, int column) const
{
    // Row and column are checked separately, so a column beyond a row's values reads as an invalid
    // QVariant.
    if (row < 0 || row >= d->rows.size())
        return QVariant();
    const Row& r = d->rows.at(row);
    if (column < 0 || column >= r.size())
        return QVariant();
    return r.at(column);
}

QVariant VDataset::fieldValue(int row, const QString& field) const
{
    return fieldValue(row, d->indexOf(field));
}

bool VDataset::setFieldValue(int row, int column, const QVariant& value)
{
    // The column is checked against the field count, not the row; a shorter row is padded before
    // the write.
    if (row < 0 || row >= d->rows.size() || column < 0 || column >= d->fields.size())
        return false;
    Row& r = d->rows[row];
    if (column >= r.size())
        d->fitRow(r);
    r[column] = value;
    // A write bumps only its own column's counter, not rowsRevision, so data derived from other
    // columns stays current.
    if (column >= d->columnRevisions.size())
        d->columnRevisions.resize(d->fields.size());
    ++d->columnRevisions[column];
    return true;
}

bool VDataset::setFieldValue(int row, const QString& field, const QVariant& value)
{
    return setFieldValue(row, d->indexOf(field), value);
}

VDataset::Row* VDataset::editRow(int row)
{
    if (row < 0 || row >= d->rows.size())
        return nullptr;
    // Any cell of the row may be written through the pointer.
    ++d->rowsRevision;
    Row& r = d->rows[row];
    // Padded so the caller may write any column index below fieldCount.
    if (r.size() < d->fields.size())
        d->fitRow(r);
    return &r;
}

const VDataset::Row& VDataset::row(int row) const
{
    if (row < 0 || row >= d->rows.size())
        return emptyRow();
    return d->rows.at(row);
}

int VDataset::append()
{
    ++d->rowsRevision;
    d->rows.append(d->defaultRow());
    return d->rows.size() - 1;
}

int VDataset::append(const Row& values)
{
    // The copy is fitted before it is stored, so every stored row has one value per field.
    Row row = values;
    d->fitRow(row);
    ++d->rowsRevision;
    d->rows.append(std::move(row));
    return d->rows.size() - 1;
}

int VDataset::append(Row&& values)
{
    d->fitRow(values);
    ++d->rowsRevision;
    d->rows.append(std::move(values));
    return d->rows.size() - 1;
}

int VDataset::insert(int pos)
{
    // pos equal to recordCount appends. Anything beyond that returns -1 and leaves the rows and
    // rowsRevision unchanged.
    if (pos < 0 || pos > d->rows.size())
        return -1;
    ++d->rowsRevision;
    d->rows.insert(pos, d->defaultRow());
    return pos;
}

int VDataset::insert(int pos, const Row& values)
{
    if (pos < 0 || pos > d->rows.size())
        return -1;
    Row row = values;
    d->fitRow(row);
    ++d->rowsRevision;
    d->rows.insert(pos, std::move(row));
    return pos;
}

bool VDataset::remove(int row)
{
    if (row < 0 || row >= d->rows.size())
        return false;
    ++d->rowsRevision;
    d->rows.remove(row);
    return true;
}

void VDataset::clearRows()
{
    d->rows.clear();
    ++d->rowsRevision;
}

quint64 VDataset::rowsRevision() const
{
    return d->rowsRevision;
}

quint64 VDataset::columnRevision(int column) const
{
    return column >= 0 && column < d->columnRevisions.size() ? d->columnRevisions.at(column) : 0;
}

void VDataset::reserveRows(int count)
{
    d->rows.reserve(count);
}

int VDataset::locate(const QString& keyFields, const QList<QVariant>& keyValues, bool bisearch, int from,
                     int to, Qt::CaseSensitivity cs) const
{
    const QVector<Row>& rows = d->rows;
    if (rows.isEmpty())
        return -1;
    ColumnList cols;
    // Key values beyond the key fields are ignored. Fewer values than fields, or an unknown field,
    // give -1.
    if (!d->columns(keyFields, cols) || keyValues.size() < cols.size())
        return -1;
    // The data types of the key columns are looked up once here rather than for every compared
    // row.
    QVarLengthArray<int, kInlineKeys> types(cols.size());
    for (int k = 0; k < cols.size(); ++k)
        types[k] = d->fields.at(cols.at(k)).dataType();

    // Example with 10 rows: from -1 and to 20 search rows 0..9. from 12 leaves lo 12 above hi 9,
    // which returns -1.
    int lo = from < 0 ? 0 : from;
    int hi = (to < 0 || to >= rows.size()) ? rows.size() - 1 : to;
    if (lo > hi)
        return -1;

    if (bisearch) {
        // Halving relies on rows ascending by the key columns under the same compareValues rules.
        return vd::bisect(lo, hi, [&](int mid) {
            return d->compareRow(rows.at(mid), cols, keyValues, types.constData(), cs);
        });
    }
    for (int i = lo; i <= hi; ++i) {
        if (d->compareRow(rows.at(i), cols, keyValues, types.constData(), cs) == 0)
            return i;
    }
    return -1;
}

QVariant VDataset::lookup(const QString& keyFields, const QList<QVariant>& keyValues,
                          const QString& resultField, bool bisearch) const
{
    // The result field is resolved first, so an unknown one returns without searching.
    const int column = d->indexOf(resultField);
    if (column < 0)
        return QVariant();
    const int row = locate(keyFields, keyValues, bisearch);
    return row < 0 ? QVariant() : d->rows.at(row).at(column);
}

QVariant VDataset::lookupFieldValue(int row, int column) const
{
    if (row < 0 || row >= d->rows.size() || column < 0 || column >= d->fields.size())
        return QVariant();
    const VField& f = d->fields.at(column);
    const Row& r = d->rows.at(row);
    // Only look-up fields are resolved; any other kind returns its stored value.
    if (f.kind() != vd::fkLookup)
        return r.at(column);

    // Key values of this row: the key fields, or the field's own value without any.
    QList<QVariant> keys;
    const QString keyFields = f.keyFields();
    // Without key fields, the field's own stored value is the key, such as a code to be turned
    // into its text.
    if (keyFields.isEmpty()) {
        keys.append(r.at(column));
    } else {
        ColumnList cols;
        if (!d->columns(keyFields, cols))
            return QVariant();
        keys.reserve(cols.size());
        for (int c : cols)
            keys.append(r.at(c));
    }

    // A look-up dataset takes precedence over the dictionary. Its key fields default to this
    // field's key fields.
    if (VDataset* source = f.lookupDataset()) {
        const QString lookupKeys = f.lookupKeyFields().isEmpty() ? keyFields : f.lookupKeyFields();
        return source->lookup(lookupKeys, keys, f.lookupValueField(), f.lookupBisearch());
    }
    if (d->dataDict && !f.dictItem().isEmpty()) {
        // Only the first key is used as the code. An empty text comes back as an invalid QVariant,
        // the same as a code that is not found.
        const QString code = keys.constFirst().toString();
        const QString text = d->dataDict->text(f.dictItem(), code);
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    return QVariant();
}

// --- sub-result sets -----------------------------------------------------------------

int VDataset::subDatasetCount() const
{
    return d->subs.size();
}

VDataset* VDataset::subDataset(int index) const
{
    return d->subs.value(index, nullptr);
}

QList<VDataset*> VDataset::subDatasets() const
{
    return d->subs;
}

VDataset* VDataset::addSubDataset()
{
    // No QObject parent: a connection's I/O thread adds these to a dataset of another thread.
    auto* sub = new VDataset;
    // Sub-result sets share the parent's dictionary, so their look-up fields resolve the same way.
    sub->setDataDict(d->dataDict);
    // A sub-result set is never opened by itself, so it starts open.
    sub->d->open.store(true);
    // Gets the same thread affinity as the dataset that owns and deletes it.
    if (sub->thread() != thread())
        sub->moveToThread(thread());
    d->subs.append(sub);
    return sub;
}

void VDataset::clearSubDatasets()
{
    // The list is emptied before deletion, so d->subs never holds a pointer that is being deleted.
    const QList<VDataset*> subs = d->subs;
    d->subs.clear();
    qDeleteAll(subs);
}

void VDataset::finishOpen()
{
    // running is cleared together with setting open, so a later terminateAsynOperate finds nothing
    // to stop.
    d->open.store(true);
    d->running.store(false);
    emit onAfterOpen();
}
