#pragma once
// Builds answer tables: fields declared once, rows appended in field order.
#include "wire/wiremessage.h"

#include <QSqlQuery>

class ServerTable
{
public:
    explicit ServerTable(WireTable* table) : m_table(table) {}

    ServerTable& field(const QString& name, int type, int size)
    {
        m_table->fields.append(WireField{name, type, size});
        return *this;
    }
    void row(QVector<QVariant> values) { m_table->rows.append(std::move(values)); }
    // One row per result of the query, the query's columns in field order.
    void rows(QSqlQuery& query);

private:
    WireTable* m_table;
};
