#pragma once
#include "ticketform.h"

#include <QPointer>
#include <QTimer>

class QLabel;
class QRadioButton;

// The futures ticket: account, contract (合约), 开仓 or 平仓, 多 or 空, price (kept as typed and
// checked in place against the limits and the price step), quantity in lots (手), the margin
// the order needs (price × quantity × contract multiplier × margin rate), the funds available
// for an opening order or the lots that can be closed, checks before a confirmation, then the
// futures order is placed on the server. Enter walks the fields as in the stock ticket, and
// the ticket is disabled while the server cannot be reached.
class FuturesEntry : public TicketForm
{
    Q_OBJECT
    Q_DISABLE_COPY(FuturesEntry)
public:
    FuturesEntry(QWidget* parent, const QString& comId, const QString& instanceName);
    ~FuturesEntry() override;

    // "place", "message", "busy" as in the stock ticket; "focus": the contract field focused;
    // "margin": the margin shown (0 while unknown).
    QVariant execComAction(const QString& action, const QMap<QString, QVariant>* params) override;

public slots:
    // Chooses a contract. Reads stkid (ignored unless it names a futures contract) and acctid
    // (int, optional).
    void doSelectStock(const QVariantMap& stock);
    // Takes a price for the contract shown. Reads price (double) and stkid (another contract's
    // price is ignored).
    void doPickPrice(const QVariantMap& quote);
    bool placeOrder() override;

protected:
    void refresh() override;

private:
    void fillAccounts();
    void doContractChanged(const QString& stkid);
    void doInfoAnswered();
    void update();
    bool isOpen() const;
    QString direction() const;
    double margin(double price, int qty) const;

    QRadioButton* m_open = nullptr;
    QRadioButton* m_close = nullptr;
    QRadioButton* m_long = nullptr;
    QRadioButton* m_short = nullptr;
    QLabel* m_margin = nullptr;
    QLabel* m_available = nullptr;
    int m_multiplier = 0;
    double m_marginRate = 0;
    QPointer<VDataset> m_infoRequest;
    QTimer m_accountTimer;
    QTimer m_updateTimer;
};
