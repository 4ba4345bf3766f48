// VCacheItem: merging answers and pushed rows into the rows, the local copy and the listeners.
#include "cache/vcacheitem.h"
#include "cache/vcacheitem_p.h"

#include "cache/tupdatedatathrd.h"
#include "cache/vcachemgr.h"
#include "cache/vchangerecord.h"
#include "connections/vconnectionmgr.h"
#include "data/vdataset.h"
#include "data/vlocaldb.h"
#include "framework/vconfig.h"
#include "framework/vcorecontext.h"
#include "framework/vlogging.h"
#include "framework/vnotifier.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QTimer>

#include <cmath>

// Reads the key field from answer row `row` and converts it to the data type of the cached key
// column, so that findPos compares values of the same type. When the cached rows have no such
// field, the answer's value is returned unconverted.
QVariant VCacheItem::getKey(int row)
{
    const int column = d->dataset->fieldIndex(d->keyFields);
    const QVariant value = d->refreshDataset->fieldValue(row, d->keyFields);
    return column < 0 ? value : vd::convertValue(value, d->dataset->field(column).dataType());
}

// A row appended without a statement (pos < 0, no query: the full refreshes and the append-only
// merges, which consume their answer) takes the answer's own row when the answer's columns start
// with the cached fields in their order: cut to the cached fields, it is moved in, not copied.
bool VCacheItem::insertRecord(int srcRow, int pos, const QVariant& key, QSqlQuery* query)
{
    const int n = d->dataset->fieldCount();
    if (pos < 0 && !query && d->answerInOrder) {
        // When editRow gives no row, the copying path below builds the row instead.
        if (VDataset::Row* source = d->refreshDataset->editRow(srcRow)) {
            // Moving leaves the answer's row empty, so the answer must not be read again for this
            // row; the callers taking this path close the answer after their loop.
            VDataset::Row row = std::move(*source);
            // Drops the answer's columns past the cached fields, or pads with empty cells when the
            // answer is shorter.
            row.resize(n);
            // Column 0 is always the key column: the key is replaced by the value converted in
            // getKey, and the other methods here start their field loops at 1.
            row[0] = key;
            d->dataset->append(std::move(row));
            return true;
        }
    }
    const VDataset::Row& source = d->refreshDataset->row(srcRow);
    // Each cached field takes its value from the answer column mapped by answerColumn. A field the
    // answer lacks (mapped to -1, or past the end of the answer row) stays an empty QVariant.
    VDataset::Row row(n);
    row[0] = key;
    // Binding is positional: placeholder 0 is the key and placeholder i is cached field i, so a
    // statement's placeholders must follow the cached field order.
    if (query)
        query->bindValue(0, key);
    for (int i = 1; i < n; ++i) {
        const int column = d->answerColumn(i);
        if (column >= 0 && column < source.size())
            row[i] = source.at(column);
        if (query)
            query->bindValue(i, row.at(i));
    }
    // A negative pos appends at the end. Otherwise the row goes in at pos, the place findPos gave,
    // which keeps the rows in key order.
    if (pos < 0)
        d->dataset->append(std::move(row));
    else
        d->dataset->insert(pos, row);
    // A failing statement is logged and reported as false to the caller, which records it as a row
    // error.
    if (query && !query->exec()) {
        logSqlError(query->lastQuery(), query->lastError().text());
        return false;
    }
    return true;
}

// Writes only the fields whose value differs from the cached one, and sets changed if any does. A
// field missing from the answer counts as empty: a cached "x" with answerColumn -1 becomes an
// empty value and sets changed. Binding is by name, ":" followed by the field name, and the
// statement runs only when something changed.
bool VCacheItem::updateRecord(int srcRow, int pos, bool* changed, const QVariant& key, QSqlQuery* query)
{
    *changed = false;
    if (query)
        query->bindValue(QLatin1Char(':') + d->keyFields, key);
    const int n = d->dataset->fieldCount();
    const VDataset::Row& source = d->refreshDataset->row(srcRow);
    for (int i = 1; i < n; ++i) {
        const int column = d->answerColumn(i);
        const QVariant value = column >= 0 && column < source.size() ? source.at(column) : QVariant();
        if (value != d->dataset->row(pos).value(i)) {
            d->dataset->setFieldValue(pos, i, value);
            *changed = true;
        }
        if (query)
            query->bindValue(QLatin1Char(':') + d->dataset->field(i).name(), value);
    }
    if (query && *changed && !query->exec()) {
        logSqlError(query->lastQuery(), query->lastError().text());
        return false;
    }
    return true;
}

bool VCacheItem::deleteRecord(int pos, const QVariant& key, QSqlQuery* query)
{
    // The row leaves the cached rows before the statement runs; the key is bound by name.
    d->dataset->remove(pos);
    if (!query)
        return true;
    query->bindValue(QLatin1Char(':') + d->keyFields, key);
    if (!query->exec()) {
        logSqlError(query->lastQuery(), query->lastError().text());
        return false;
    }
    return true;
}

// --- merges ------------------------------------------------------------------------------

void VCacheItem::beforeUpdateCache(bool refreshAll)
{
    // Every merge calls this before touching the rows; refreshAll plays no part here.
    Q_UNUSED(refreshAll)
    setCacheState(cacheUpdating);
}

void VCacheItem::afterUpdateCache(int row, const QVariant& key, char action)
{
    // A row of -1 marks a finished merge and -2 a failed one or a missing key; here every call
    // simply returns the state to normal.
    Q_UNUSED(row)
    Q_UNUSED(key)
    Q_UNUSED(action)
    setCacheNormalCloseState();
}

// Merges the answer held in refreshDataset into the cached rows. A full refresh empties the rows
// and appends the answer in its own order, so the answer must already be in key order for later
// halving. A partial merge finds each key and inserts, deletes or updates it, gathering one change
// record per real change. Errors are collected per row and reported together at the end.
bool VCacheItem::updateWithDataset(bool refreshAll)
{
    QElapsedTimer clock;
    clock.start();
    VDataset* ds = d->dataset;
    VDataset* answer = d->refreshDataset;
    const int answerRows = answer->recordCount();
    QStringList errors;
    QList<QMap<QString, QVariant>> changes;
    try {
        // Must run before any insertRecord or updateRecord call, because both read answerColumns
        // and answerInOrder.
        mapAnswerColumns();
        beforeUpdateCache(refreshAll);
        if (refreshAll) {
            ds->close();
            ds->open();
            ds->reserveRows(answerRows);
        } else if (!ds->isOpen()) {
            ds->open();
        }
        {
            // Signals of both datasets stay silent for the loop and resume when this scope ends.
            // The gathered changes go out once, through endMerge.
            const QSignalBlocker blockRows(ds);
            const QSignalBlocker blockAnswer(answer);
            const int n = ds->fieldCount();
            // With no action column (-1), no answer row counts as a deletion. Any action text
            // beginning with 'D' counts as one, for example "D".
            const int actionColumn = answer->fieldIndex(QStringLiteral("action"));
            // A set break flag stops the loop; rows merged so far stay, and endMerge still runs.
            for (int i = 0; i < answerRows && !d->breakRunFlag; ++i) {
                const QVariant key = getKey(i);
                const bool deletion =
                    d->supportDelete && actionColumn >= 0 &&
                    answer->fieldValue(i, actionColumn).toString().startsWith(QLatin1Char('D'));
                // Rows are appended with no position and no statement, so the move path in
                // insertRecord can apply. A full refresh builds no change records.
                if (refreshAll) {
                    if (deletion)
                        continue; // a deleted row is no part of a full answer
                    if (!insertRecord(i, -1, key, nullptr))
                        errors << QStringLiteral("添加[%1行]:%2").arg(i).arg(key.toString());
                    continue;
                }
                QMap<QString, QVariant> record;
                record.insert(QStringLiteral("DataClass"), d->name);
                record.insert(QStringLiteral("DataKey"), key);
                record.insert(QStringLiteral("Source"), 0);
                int pos = 0;
                // When the rows are empty, findPos gives pos 0. It gives -1 only when the cached
                // rows have no key field, and that is recorded as an error.
                const bool found = findPos(d->keyFields, key, &pos);
                if (pos < 0) {
                    errors << QStringLiteral("添加[%1行]:%2").arg(i).arg(key.toString());
                    continue;
                }
                // pos is the insertion point that keeps key order, or the row count when halving
                // is off.
                if (!found) {
                    if (deletion)
                        continue; // deleting what the cache never had must not add it
                    if (!insertRecord(i, pos, key, nullptr)) {
                        errors << QStringLiteral("添加[%1行]:%2").arg(i).arg(key.toString());
                        continue;
                    }
                    // Action holds the character code, so 'A' is stored as 65.
                    record.insert(QStringLiteral("Action"), int('A'));
                    for (int f = 1; f < n; ++f)
                        record.insert(ds->field(f).name(), answerValue(i, f));
                    changes.append(record);
                } else if (deletion) {
                    if (!deleteRecord(pos, key, nullptr)) {
                        errors << QStringLiteral("删除[%1行]:%2").arg(i).arg(key.toString());
                        continue;
                    }
                    record.insert(QStringLiteral("Action"), int('D'));
                    changes.append(record);
                } else {
                    bool changed = false;
                    if (!updateRecord(i, pos, &changed, key, nullptr)) {
                        errors << QStringLiteral("更新[%1行]:%2").arg(i).arg(key.toString());
                        continue;
                    }
                    // Only a row with a differing field is reported, carrying the values as they
                    // stand after the update.
                    if (changed) {
                        record.insert(QStringLiteral("Action"), int('U'));
                        for (int f = 1; f < n; ++f)
                            record.insert(ds->field(f).name(), ds->fieldValue(pos, f));
                        changes.append(record);
                    }
                }
            }
            qCDebug(lcCache).noquote() << QStringLiteral("缓存<%1>更新数据完成,共更新:%2/%3,耗时:%4")
                                              .arg(d->caption)
                                              .arg(ds->recordCount())
                                              .arg(answerRows)
                                              .arg(clock.elapsed());
            // The answer is consumed before the state leaves "updating": from then on the GUI
            // thread may send the next request through the same dataset.
            answer->close();
        }
        // afterUpdateCache(-1) leaves the updating state, then the listeners receive the changes,
        // then the finished signal goes out.
        endMerge(changes, lcCache,
                 QStringLiteral("缓存<%1>更新完毕,耗时:%2").arg(d->caption).arg(clock.elapsed()));
    } catch (...) {
        // The answer is closed and the finished signal is emitted on failure as well; the caller
        // gets false.
        abortMerge(answer, lcCache, clock.elapsed());
        return false;
    }
    return mergeResult(errors, lcCache);
}

void VCacheItem::endMerge(const QList<QMap<QString, QVariant>>& changes, vf::LogCategory unit,
                          const QString& doneText)
{
    afterUpdateCache(-1, QVariant(), 'U');
    doCacheDataChanged(changes);
    qCDebug(unit).noquote() << doneText;
    emit onRefreshCacheFinished();
}

void VCacheItem::abortMerge(VDataset* answer, vf::LogCategory unit, qint64 elapsedMs)
{
    answer->close();
    afterUpdateCache(-2, QVariant(), 'U');
    emit onRefreshCacheFinished();
    const QString text =
        QStringLiteral("更新缓存数据<%1>失败:捕获未知异常, 耗时:%2").arg(d->caption).arg(elapsedMs);
    qCCritical(unit).noquote() << text;
    // Merges run on the update thread: the notifier shows the box on the GUI thread.
    VNotifier::error(text);
}

// Joins the errors one per line into a single message and returns true only when there are none.
bool VCacheItem::mergeResult(const QStringList& errors, vf::LogCategory unit)
{
    if (!errors.isEmpty()) {
        const QString text =
            QStringLiteral("更新缓存<%1>出现异常:\n%2").arg(d->caption, errors.join(QLatin1Char('\n')));
        qCCritical(unit).noquote() << text;
        VNotifier::error(text);
    }
    return errors.isEmpty();
}

// Every new row is appended, with no search. The rows helper gives each answer row's key, skips
// keys it already knows and records each added row's index. On a full refresh its known keys are
// forgotten, because the cached rows are emptied.
bool VCacheItem::mergeAppendOnly(bool refreshAll, const AppendOnlyRows& rows)
{
    // Returns before the state changes at all.
    if (isBreakRunFlag())
        return false;
    // Log lines go to the category given with the rows, or to lcCache when none is given.
    const vf::LogCategory unit = rows.unit ? rows.unit : lcCache;
    QElapsedTimer clock;
    clock.start();
    VDataset* ds = d->dataset;
    VDataset* answer = d->refreshDataset;
    const int answerRows = answer->recordCount();
    QStringList errors;
    QList<QMap<QString, QVariant>> changes;
    int added = 0;
    try {
        beforeUpdateCache(refreshAll);
        if (refreshAll) {
            ds->close();
            ds->open();
            ds->reserveRows(answerRows);
            rows.forget();
        } else if (!ds->isOpen()) {
            ds->open();
        }
        {
            const QSignalBlocker blockRows(ds);
            const QSignalBlocker blockAnswer(answer);
            const int n = ds->fieldCount();
            for (int i = 0; i < answerRows && !isBreakRunFlag(); ++i) {
                const QVariant key = rows.key(i);
                if (rows.known(key))
                    continue;
                if (!insertRecord(i, -1, key, nullptr)) {
                    errors << QStringLiteral("添加[%1行]:%2").arg(i).arg(key.toString());
                    continue;
                }
                // insertRecord appended with pos -1, so the new row is the last one.
                const int row = ds->recordCount() - 1;
                rows.added(row, key);
                ++added;
                if (refreshAll)
                    continue;
                VChangeRecord record = vchange::make('A', d->name, key, rows.source);
                for (int f = 1; f < n; ++f)
                    record.insert(ds->field(f).name(), ds->fieldValue(row, f));
                changes.append(record);
            }
            answer->close();
        }
        endMerge(changes, unit,
                 QStringLiteral("缓存<%1>更新完毕,共更新:%2/%3, 耗时:%4")
                     .arg(d->caption)
                     .arg(added)
                     .arg(answerRows)
                     .arg(clock.elapsed()));
    } catch (...) {
        abortMerge(answer, unit, clock.elapsed());
        return false;
    }
    return mergeResult(errors, unit);
}

bool VCacheItem::beginPushedRow(const QMap<QString, QVariant>& row, vf::LogCategory unit)
{
    // A row for another cache is logged and refused before the state changes. On success the state
    // stays updating until afterUpdateCache is called.
    if (row.value(vchange::dataClassKey()).toString() != d->name) {
        qCDebug(unit).noquote() << QStringLiteral("检查到更新错误的缓存数据<%1>:%2")
                                       .arg(d->caption, row.value(vchange::dataKeyKey()).toString());
        return false;
    }
    beforeUpdateCache(false);
    if (!d->dataset->isOpen())
        d->dataset->open();
    return true;
}

// Writes each named value that matches a cached field, converted to that field's type. Header
// keys, names in skip and unknown names are left out. The key field is written too when the row
// carries it and it is not skipped.
void VCacheItem::applyRowFields(int pos, const QMap<QString, QVariant>& row, const QStringList& skip)
{
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        const QString& name = it.key();
        // The record's own keys are never columns; looking them up would scan every field.
        if (vchange::isHeaderKey(name) || (!skip.isEmpty() && skip.contains(name)))
            continue;
        const int column = d->dataset->fieldIndex(name);
        if (column >= 0)
            d->dataset->setFieldValue(pos, column,
                                      vd::convertValue(it.value(), d->dataset->field(column).dataType()));
    }
}

// Merges one pushed row. A deletion applies only when supportDelete is set; otherwise a 'D' row is
// inserted or updated like any other row. Change records carry source 1, where the answer merge
// uses 0.
bool VCacheItem::updateWithRowMap(const QMap<QString, QVariant>* row)
{
    const QVariant dataKey = row->value(QStringLiteral("DataKey"));
    if (row->value(QStringLiteral("DataClass")).toString() != d->name) {
        qCDebug(lcCache).noquote()
            << QStringLiteral("检查到更新错误的缓存数据<%1>:%2").arg(d->caption, dataKey.toString());
        return false;
    }
    try {
        const auto keyIt = row->constFind(d->keyFields);
        const int keyColumn = d->dataset->fieldIndex(d->keyFields);
        if (keyIt == row->constEnd() || keyColumn < 0) {
            // Without its key a row has no place in the cache.
            qCDebug(lcCache).noquote()
                << QStringLiteral("检查到更新错误的缓存数据<%1>:%2").arg(d->caption, dataKey.toString());
            return false;
        }
        // Called only after the checks, so a refused row never changes the state.
        beforeUpdateCache(false);
        const QVariant key = vd::convertValue(keyIt.value(), d->dataset->field(keyColumn).dataType());
        int pos = 0;
        const bool found = findPos(d->keyFields, key, &pos);
        const int action = row->value(QStringLiteral("Action")).toInt();
        if (action == 'D' && d->supportDelete) {
            // Deleting a key the cache lacks sends no change and still returns true.
            if (!found) {
                afterUpdateCache(-2, key, 'D');
                return true;
            }
            d->dataset->remove(pos);
            afterUpdateCache(pos, key, 'D');
            doCacheDataChanged({vchange::fromRow(*row, 'D', d->name, key, 1)});
            return true;
        }
        bool added = false;
        if (!found) {
            // Puts an empty row at the sorted position; applyRowFields then fills it, the key
            // included.
            d->dataset->insert(pos);
            added = true;
        }
        applyRowFields(pos, *row);
        afterUpdateCache(pos, key, added ? 'A' : 'U');
        doCacheDataChanged({vchange::fromRow(*row, added ? 'A' : 'U', d->name, key, 1)});
        return true;
    } catch (...) {
        // Resets the state after a failure; no change record is sent.
        afterUpdateCache(-2, QVariant(), 'U');
        qCCritical(lcCache).noquote() << QStringLiteral("更新缓存异常：updateCache(QMap<QString, QVariant>)");
        return false;
    }
}
