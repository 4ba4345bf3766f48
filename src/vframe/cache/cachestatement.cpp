/*
 * Runs one statement either as a raw SQLite statement, when the Qt driver hands out a sqlite3*
 * handle, or as a QSqlQuery otherwise. The constructor picks the path, and each bind and exec
 * follows it by testing m_stmt. On the raw path blobs and text are bound SQLITE_STATIC, so SQLite
 * does not copy them. m_held keeps per-placeholder copies alive until exec has stepped and reset
 * the statement.
 */
#include "cache/cachestatement.h"

#include <QSqlDriver>
#include <QSqlError>

#include <sqlite3.h>

sqlite3* CacheStatement::handle(const QSqlDatabase& db)
{
    if (!db.isValid() || !db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    // Any driver whose handle is not typed exactly "sqlite3*" gets null and so uses QSqlQuery.
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(v.constData());
}

CacheStatement::CacheStatement(const QSqlDatabase& db, const QString& sql) : m_sql(sql), m_query(db)
{
    m_db = handle(db);
    if (m_db) {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_stmt, nullptr) != SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
            // Finalizes whatever the failed prepare left; m_valid stays false, so later bind and
            // exec calls do nothing.
            sqlite3_finalize(m_stmt);
            m_stmt = nullptr;
            return;
        }
        // One held slot per placeholder. Slot i corresponds to SQLite's 1-based parameter i+1.
        m_held.resize(sqlite3_bind_parameter_count(m_stmt));
        m_valid = true;
        return;
    }
    m_valid = m_query.prepare(sql);
    if (!m_valid)
        m_error = m_query.lastError().text();
}

CacheStatement::~CacheStatement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

bool CacheStatement::isValid() const
{
    return m_valid;
}

QString CacheStatement::sql() const
{
    return m_sql;
}

QString CacheStatement::lastError() const
{
    return m_error;
}

int CacheStatement::parameterIndex(const QString& name) const
{
    if (m_stmt)
        return sqlite3_bind_parameter_index(m_stmt, name.toUtf8().constData()) - 1;
    // QSqlQuery binds by name itself; any index >= 0 means "known".
    return m_sql.contains(name) ? 0 : -1;
}

void CacheStatement::bind(int index, const QVariant& value)
{
    bindValue(index, value, true);
}

void CacheStatement::bindStatic(int index, const QVariant& value)
{
    bindValue(index, value, false);
}

void CacheStatement::bindValue(int index, const QVariant& value, bool hold)
{
    if (!m_valid)
        return;
    if (!m_stmt) {
        m_query.bindValue(index, value);
        return;
    }
    // Out-of-range indexes, including the -1 returned for an unknown name, are ignored.
    if (index < 0 || index >= m_held.size())
        return;
    const int i = index + 1;
    switch (value.userType()) {
    // An invalid QVariant binds NULL.
    case QMetaType::UnknownType:
        sqlite3_bind_null(m_stmt, i);
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Bool:
        // Every integer type, and bool, binds as a 64-bit integer.
        sqlite3_bind_int64(m_stmt, i, value.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(m_stmt, i, value.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QVariant* v = &value;
        // bindStatic (hold false) points SQLite at the caller's own bytes.
        if (hold) {
            m_held[index] = value;
            m_holding = true;
            v = &m_held.at(index);
        }
        const QByteArray& b = *static_cast<const QByteArray*>(v->constData());
        sqlite3_bind_blob(m_stmt, i, b.constData(), int(b.size()), SQLITE_STATIC);
        return;
    }
    case QMetaType::QString:
        break;
    default:
        // Other types bind NULL when null. Otherwise they are converted to text and held even
        // under bindStatic, because the converted string lives nowhere else.
        if (value.isNull()) {
            sqlite3_bind_null(m_stmt, i);
            return;
        }
        // A converted value has no owner but this statement.
        m_held[index] = value.toString();
        m_holding = true;
        bindText(i, *static_cast<const QString*>(m_held.at(index).constData()));
        return;
    }
    const QVariant* v = &value;
    if (hold) {
        // The held copy keeps the text alive until the statement has run.
        m_held[index] = value;
        m_holding = true;
        v = &m_held.at(index);
    }
    bindText(i, *static_cast<const QString*>(v->constData()));
}

void CacheStatement::bind(const QString& name, const QVariant& value)
{
    if (!m_valid)
        return;
    if (!m_stmt) {
        m_query.bindValue(name, value);
        return;
    }
    bind(parameterIndex(name), value);
}

void CacheStatement::bindText(int i, const QString& s)
{
    // utf16() of a shared string never copies; SQLite converts while the statement steps.
    sqlite3_bind_text16(m_stmt, i, s.utf16(), int(s.size()) * int(sizeof(QChar)), SQLITE_STATIC);
}

bool CacheStatement::exec(bool clearBindings)
{
    if (!m_valid)
        return false;
    if (!m_stmt) {
        const bool ok = m_query.exec();
        if (!ok)
            m_error = m_query.lastError().text();
        return ok;
    }
    // Steps once only; SQLITE_ROW counts as success, but no row is read.
    const int rc = sqlite3_step(m_stmt);
    const bool ok = rc == SQLITE_DONE || rc == SQLITE_ROW;
    if (!ok)
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    // Resetting lets the same statement run again with new bindings.
    sqlite3_reset(m_stmt);
    if (clearBindings)
        sqlite3_clear_bindings(m_stmt);
    // m_holding spares walking m_held when nothing was held.
    if (m_holding) {
        for (QVariant& v : m_held)
            v = QVariant();
        m_holding = false;
    }
    return ok;
}
