#pragma once
#include "components/icomponent.h"

#include <QDateTime>
#include <QVariantMap>

class QGridLayout;
class QLabel;
class LinkWatch;
class VBizTimer;
struct VQuotData;

// The quote of one security: last price and change, the day's open, high and low, the limits,
// and five levels of bids and asks. Follows the quote service; a click on a price of the book
// offers that price to order entry. While the server cannot be reached the figures are greyed
// and a line says that they are stale and since when.
class QuotePanel : public IComponent
{
    Q_OBJECT
    Q_DISABLE_COPY(QuotePanel)
public:
    QuotePanel(QWidget* parent, const QString& comId, const QString& instanceName);
    ~QuotePanel() override;

    // "code": the security shown; "last": its last price as shown; "stale": the figures are
    // not live (the connection is lost).
    QVariant execComAction(const QString& action, const QMap<QString, QVariant>* params) override;

signals:
    // A price of the book was clicked. Keys: price (double), plus every key of the map the panel
    // was last given by doSelectStock (stkid, market, stkcode, stkname, ...).
    void onPricePicked(const QVariantMap& quote);

public slots:
    // Shows the quotes of a security. Reads stkcode and market (ignored without stkcode), and
    // stkname for the title.
    void doSelectStock(const QVariantMap& stock);
    // Reads the quote service again (the panel's business timer).
    void doPoll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh(bool askServer);
    void show(const VQuotData& quot);
    QLabel* valueLabel(const QString& name);
    void doLinkChanged(bool online);

    QVariantMap m_stock;
    QLabel* m_title = nullptr;
    QLabel* m_last = nullptr;
    QLabel* m_change = nullptr;
    QGridLayout* m_grid = nullptr;
    QMap<QString, QLabel*> m_values;
    QLabel* m_stale = nullptr;
    QWidget* m_book = nullptr;
    LinkWatch* m_link = nullptr;
    QDateTime m_quoted;
    VBizTimer* m_timer = nullptr;
};
