#pragma once
#include "components/icomponent.h"
#include "tradeviews.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class VCacheTableModel;
class VDataset;
class VTableSortModel;
class VTableView;

// A live table over one of the trading caches (holdings, assets, orders, matches, futures,
// tasks), with security and account names beside their codes, profit coloured, per-account
// totals under the table, sorting by a header click, a context menu (copy, export, and for
// orders cancelling), and for orders the cancelling of the selected or of every live order.
class CacheView : public IComponent
{
    Q_OBJECT
    Q_DISABLE_COPY(CacheView)
public:
    CacheView(QWidget* parent, const QString& comId, const QString& instanceName, const vtrade::ViewDef& def);
    ~CacheView() override;

    QString explain() const override;
    // "rows": rows shown; "select" {key} or {field, value}: selects a row; "cancel": cancels the
    // selected order; "cancelAll": cancels every live order shown; "totals": the footer's text;
    // "message": the last answer shown; "option" {on}: the view's option (显示已清仓, 显示撤单,
    // 只显示可撤); "export" {path}:
    // writes the rows shown as CSV; "asOf": the time line of server figures; "stale": whether the
    // prices shown stand still because the connection is lost.
    QVariant execComAction(const QString& action, const QMap<QString, QVariant>* params) override;

    VTableView* view() const;
    VCacheTableModel* model() const;
    VTableSortModel* sortModel() const;
    // Cancels the selected order after asking; false when none is selected or it is not live.
    bool cancelSelected();
    // Cancels every live order shown after one confirmation; false when there is none or the
    // user declines.
    bool cancelAll();
    // Writes the rows shown to path as CSV and says so under the table.
    bool exportRows(const QString& path);

signals:
    // A row was double-clicked. The keys, each present when the view's cache has the field:
    //   stkid (QString)     the security's id, never empty (rows without one emit nothing)
    //   market (QString)    its market code; stkcode (QString) its code; stkname (QString) its name
    //                       as the table shows it
    //   acctid (int)        the account the row belongs to
    //   bsflag (QString)    "B" buy or "S" sell; always "S" from the holdings view
    //   ordersno (QString), orderstatus, orderqty, matchqty (numbers)   the order or match views:
    //                       the order's number, state and quantities
    void onStockSelected(const QVariantMap& stock);

private:
    void bind();
    void applyFilter();
    void doActivated(const QModelIndex& index);
    void doCancelAnswered();
    void doCancelAllAnswered();
    void doContextMenu(const QPoint& pos);
    void exportWithDialog();
    void updateCancelButton();
    void updateTotals();
    void updateAsOf();
    void setPricesStale(bool stale, const QDateTime& since);
    void updateTodayFills();
    QVariant todayProfit(const VDataset* ds, int row) const;
    void showMessage(const QString& text, bool failed);
    void clearMessage();
    int currentRow() const;
    int viewRow(int sourceRow) const;
    QVariantMap rowMap(int row) const;
    QList<int> liveRows() const;

    vtrade::ViewDef m_def;
    VTableView* m_view = nullptr;
    VCacheTableModel* m_model = nullptr;
    VTableSortModel* m_sort = nullptr;
    QLabel* m_footer = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_asOf = nullptr;
    // Said while the connection is lost: prices and what is valued with them stand still.
    QLabel* m_stale = nullptr;
    QCheckBox* m_option = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_cancelAll = nullptr;
    QTimer m_bindTimer;
    QTimer m_totalsTimer;
    QTimer m_fillsTimer;
    bool m_totalsDirty = false;
    QPointer<VDataset> m_cancelRequest;
    QList<QPointer<VDataset>> m_cancelAllRequests;
    int m_cancelAllDone = 0;
    int m_cancelAllFailed = 0;
    QString m_cancelAllError;
    QString m_lastMessage;
    QVariant m_keptKey;
    bool m_dropCurrent = false;
    // Today's fills per "acctid|combid|stkid": bought quantity and amount, sold quantity and amount.
    struct Fills
    {
        double buyQty = 0;
        double buyAmt = 0;
        double sellQty = 0;
        double sellAmt = 0;
    };
    QHash<QString, Fills> m_fills;
    // Previous closes of futures contracts from quotes: "market|code" -> price (0 while asked).
    QHash<QString, double> m_closes;
};
