#include "servertable.h"

#include "wirecodec.h"

#include <QSqlRecord>

void ServerTable::rows(QSqlQuery& query)
{
    const int n = m_table->fields.size();
    while (query.next()) {
        QVector<QVariant> values;
        values.reserve(n);
        for (int i = 0; i < n; ++i)
            values.append(vwire::coerceValue(query.value(i), m_table->fields.at(i).type));
        m_table->rows.append(std::move(values));
    }
}
