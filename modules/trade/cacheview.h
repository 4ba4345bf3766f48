#pragma once
#include "components/icomponent.h"
#include "tradeviews.h"

#include <QPointer>
#include <QTimer>
#include <QVariantMap>

class QLabel;
class QPushButton;
class VCacheTableModel;
class VDataset;
class VTableView;

// A live table over one of the trading caches (holdings, assets, orders, matches, futures,
// tasks), with security and account names beside their codes, profit coloured, per-account
// totals under the table, and for orders the cancelling of the selected live order.
class CacheView : public IComponent
{
    Q_OBJECT
    Q_DISABLE_COPY(CacheView)
public:
    CacheView(QWidget* parent, const QString& comId, const QString& instanceName, const vtrade::ViewDef& def);
    ~CacheView() override;

    QString explain() const override;
    // "rows": rows shown; "select" {key} or {field, value}: selects a row; "cancel": cancels the
    // selected order; "totals": the footer's text; "message": the last answer shown.
    QVariant execComAction(const QString& action, const QMap<QString, QVariant>* params) override;

    VTableView* view() const;
    VCacheTableModel* model() const;
    // Cancels the selected order after asking; false when none is selected or it is not live.
    bool cancelSelected();

signals:
    // A security was chosen (double click): stkid, market, stkcode, stkname, acctid, bsflag.
    void onStockSelected(const QVariantMap& stock);

private:
    void bind();
    void doActivated(const QModelIndex& index);
    void doCancelAnswered();
    void updateCancelButton();
    void updateTotals();
    void showMessage(const QString& text, bool failed);
    QVariantMap rowMap(int row) const;

    vtrade::ViewDef m_def;
    VTableView* m_view = nullptr;
    VCacheTableModel* m_model = nullptr;
    QLabel* m_footer = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_cancel = nullptr;
    QTimer m_bindTimer;
    QTimer m_totalsTimer;
    bool m_totalsDirty = false;
    QPointer<VDataset> m_cancelRequest;
    QString m_lastMessage;
};
