/*
 * Fills a WireTable's rows from a query, converting each result row through vrows::read.
 */
#include "servertable.h"

#include "cacherows.h"

void ServerTable::rows(QSqlQuery& query)
{
    while (query.next())
        m_table->rows.append(vrows::read(m_table->fields, query));
}
