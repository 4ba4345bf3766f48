#pragma once
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVarLengthArray>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

// A prepared statement of a cache's local table on one thread's connection. It runs through
// SQLite's own interface when the driver hands out its handle (a full refresh writes every row
// through it), else through QSqlQuery. Not exported: the caches' own write path.
class CacheStatement
{
public:
    CacheStatement(const QSqlDatabase& db, const QString& sql);
    ~CacheStatement();
    CacheStatement(const CacheStatement&) = delete;
    CacheStatement& operator=(const CacheStatement&) = delete;

    bool isValid() const;
    QString sql() const;
    QString lastError() const;
    // Index of a named placeholder (":name"), 0-based; -1 when the statement has none of it.
    int parameterIndex(const QString& name) const;
    // index is 0-based, in placeholder order. The value is held until exec() returns.
    void bind(int index, const QVariant& value);
    void bind(const QString& name, const QVariant& value);
    // As bind, without a copy: the caller keeps value unchanged until exec() returns.
    void bindStatic(int index, const QVariant& value);
    // Runs the statement once; clearBindings makes placeholders not bound next time NULL.
    bool exec(bool clearBindings = true);

    static sqlite3* handle(const QSqlDatabase& db);

private:
    void bindValue(int index, const QVariant& value, bool hold);
    void bindText(int i, const QString& s);

    QString m_sql;
    QString m_error;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    QSqlQuery m_query;
    bool m_valid = false;
    bool m_holding = false;
    QVarLengthArray<QVariant, 32> m_held;
};
