#pragma once
#include "ticketform.h"

#include <QTimer>
#include <QVariantMap>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// Order entry: account, security (with suggestions), side, price (the last price to start
// with; what the user types stays as typed and is checked against the day's limits and the
// price step in place), quantity (with 可买 on buys, 可卖 on sells, and quick shares of them),
// checks of lot, holding and cash before a confirmation that shows the amount and the cash
// left, then the order is placed on the server. The server's answer is shown under the form.
// With the system option 回车键代替Tab键 on, Enter walks account, code, price and quantity;
// Enter in the quantity places the order. While the server cannot be reached the form is
// disabled and says why.
class OrderEntry : public TicketForm
{
    Q_OBJECT
    Q_DISABLE_COPY(OrderEntry)
public:
    OrderEntry(QWidget* parent, const QString& comId, const QString& instanceName,
               const QMap<QString, QVariant>& params);
    ~OrderEntry() override;

    // "place": places the order in the form (asks first when confirming is on); "message": the
    // message line as shown; "busy": an order is on its way; "buy" / "sell": the side chosen and
    // the code field focused, ready for a new order (hot keys); "focus": the code field focused.
    QVariant execComAction(const QString& action, const QMap<QString, QVariant>* params) override;

    // Whether a box asks before each order is placed: the module's option page, else the
    // component's "confirm" parameter.
    static bool confirmOrders();
    static void setConfirmOrders(bool on);

    QComboBox* accountBox() const;
    VStockEdit* stockEdit() const;
    QLineEdit* priceBox() const;
    QSpinBox* qtyBox() const;
    QPushButton* placeButton() const;
    QLabel* messageLabel() const;

public slots:
    // Chooses a security (and account and side when given), as from a double click in holdings.
    // Reads stkid, acctid (int, optional) and bsflag ("B" or "S", optional).
    void doSelectStock(const QVariantMap& stock);
    // Takes a price (a click on a level of the quote panel). Reads price (double).
    void doPickPrice(const QVariantMap& quote);
    bool placeOrder() override;

protected:
    void refresh() override;

private:
    void fillAccounts();
    void doGetStockData(const QString& input);
    void doStockChanged(const QString& stkid);
    void doSideChanged();
    void updateAvailable();
    void checkPrice();
    // The problem with the order as it stands (lot, holding, cash, limits), empty when none.
    QString orderProblem(double price, int qty, QWidget** field) const;
    void setQtyShare(int divisor);
    bool isBuy() const;
    int lot() const;
    double sellable() const;
    // The most the cash buys at the typed price, in whole lots; -1 without a price.
    double buyable() const;

    QRadioButton* m_buy = nullptr;
    QRadioButton* m_sell = nullptr;
    QLabel* m_available = nullptr;
    QTimer m_accountTimer;
    QTimer m_availableTimer;
};
