#pragma once
// The cache tables the trade module shows: which cache, which columns in which order, which
// codes read as dictionary texts and which figures are coloured.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace vtrade {

struct ViewDef
{
    QString comId;
    QString cache;
    // Shown in this order; "stkname" and "acctname" are looked up beside the codes.
    QStringList columns;
    // field -> dictionary item
    QList<QPair<QString, QString>> dicts;
    // field -> the field it is compared with (empty: zero)
    QList<QPair<QString, QString>> colorRules;
    // Figures summed per account in the footer.
    QStringList totals;
    // Orders: the selected live order can be cancelled.
    bool cancellable = false;
    // New rows at the bottom are followed (orders, matches, tasks).
    bool followNewRows = false;
};

// Null for an id that is no cache table.
const ViewDef* viewDef(const QString& comId);
// Every cache table's id.
QStringList viewIds();

} // namespace vtrade
