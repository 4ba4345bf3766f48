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
    // New rows at the bottom are followed (orders, matches, tasks) while the user is not at
    // the table and has not scrolled away.
    bool followNewRows = false;
    // Ratios shown as percentages: field -> the factor to percent (100 for a fraction).
    QList<QPair<QString, double>> percents;
    // Header captions other than the field's own, and header tooltips: field -> text.
    QList<QPair<QString, QString>> captions;
    QList<QPair<QString, QString>> tips;
    // Fields that always stand before another one when it is shown, whatever layout the user
    // kept: {field, companion, ...} (a ratio beside the figures it is computed from).
    QList<QStringList> companions;
    // Codes shown as texts of their own: {field, code, text}.
    QList<QStringList> valueTexts;
    // Which rows are shown by default, with the option that shows the others.
    enum RowFilter {
        AllRows,
        OpenPositions, // holdings of quantity 0 hidden ("显示已清仓")
        OpenOrders,    // only orders that can still be cancelled when chosen ("只显示可撤")
        FillsOnly,     // cancellations hidden ("显示撤单")
    };
    RowFilter filter = AllRows;
    // Holdings: today's profit computed from the day's fills ("todayprofit").
    bool todayProfit = false;
    // Holdings: the last price coloured against the previous close from quotes ("preclose").
    bool quoteClose = false;
    // Assets: the server's figures carry the time of the server's answer.
    bool serverAsOf = false;
};

// Null for an id that is no cache table.
const ViewDef* viewDef(const QString& comId);
// Every cache table's id.
QStringList viewIds();

} // namespace vtrade
