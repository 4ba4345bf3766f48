#pragma once
#include "components/icomponent.h"

#include <QVariantMap>

class QGridLayout;
class QLabel;
class VBizTimer;
struct VQuotData;

// The quote of one security: last price and change, the day's open, high and low, the limits,
// and five levels of bids and asks. Follows the quote service; a click on a price of the book
// offers that price to order entry.
class QuotePanel : public IComponent
{
    Q_OBJECT
    Q_DISABLE_COPY(QuotePanel)
public:
    QuotePanel(QWidget* parent, const QString& comId, const QString& instanceName);
    ~QuotePanel() override;

    // "code": the security shown; "last": its last price as shown.
    QVariant execComAction(const QString& action, const QMap<QString, QVariant>* params) override;

signals:
    // A price of the book was clicked: price, stkid, market, stkcode.
    void onPricePicked(const QVariantMap& quote);

public slots:
    void doSelectStock(const QVariantMap& stock);
    // Reads the quote service again (the panel's business timer).
    void doPoll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh(bool askServer);
    void show(const VQuotData& quot);
    QLabel* valueLabel(const QString& name);

    QVariantMap m_stock;
    QLabel* m_title = nullptr;
    QLabel* m_last = nullptr;
    QLabel* m_change = nullptr;
    QGridLayout* m_grid = nullptr;
    QMap<QString, QLabel*> m_values;
    VBizTimer* m_timer = nullptr;
};
