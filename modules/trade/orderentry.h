#pragma once
#include "components/icomponent.h"
#include "vstockedit.h"

#include <QPointer>
#include <QTimer>
#include <QVariantMap>

class QComboBox;
class VComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class LinkWatch;
class VDataset;
struct VQuotData;

// Order entry: account, security (with suggestions), side, price (the last price to start
// with; what the user types stays as typed and is checked against the day's limits and the
// price step in place), quantity (with 可买 on buys, 可卖 on sells, and quick shares of them),
// checks of lot, holding and cash before a confirmation that shows the amount and the cash
// left, then the order is placed on the server. The server's answer is shown under the form.
// With the system option 回车键代替Tab键 on, Enter walks account, code, price and quantity;
// Enter in the quantity places the order. While the server cannot be reached the form is
// disabled and says why.
class OrderEntry : public IComponent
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

signals:
    // The chosen security, for the quote panel: stkid, market, stkcode, stkname.
    void onStockSelected(const QVariantMap& stock);

public slots:
    // Chooses a security (and account and side when given), as from a double click in holdings.
    void doSelectStock(const QVariantMap& stock);
    // Takes a price (a click on a level of the quote panel).
    void doPickPrice(const QVariantMap& quote);
    // Places the order in the form; false when the form is incomplete, a check failed or the
    // user declined.
    bool placeOrder();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillAccounts();
    void doGetStockData(const QString& input);
    void doStockChanged(const QString& stkid);
    void doSideChanged();
    void applyQuot(const VQuotData& quot);
    void doPlaceAnswered();
    void updateAvailable();
    void checkPrice();
    // The problem with the typed price, empty when it can be sent (or nothing is typed).
    QString priceProblem(double* price) const;
    // The problem with the order as it stands (lot, holding, cash, limits), empty when none.
    QString orderProblem(double price, int qty, QWidget** field) const;
    void setQtyShare(int divisor);
    void markField(QWidget* field, bool bad);
    void showMessage(const QString& text, bool failed);
    void clearMessage();
    void doLinkChanged(bool online);
    bool isBuy() const;
    int lot() const;
    double sellable() const;
    // The most the cash buys at the typed price, in whole lots; -1 without a price.
    double buyable() const;

    VComboBox* m_account = nullptr;
    VStockEdit* m_stock = nullptr;
    QRadioButton* m_buy = nullptr;
    QRadioButton* m_sell = nullptr;
    QLineEdit* m_price = nullptr;
    QLabel* m_priceError = nullptr;
    QSpinBox* m_qty = nullptr;
    QLabel* m_limits = nullptr;
    QLabel* m_available = nullptr;
    QPushButton* m_place = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_offline = nullptr;
    QWidget* m_body = nullptr;
    LinkWatch* m_link = nullptr;
    VStockInfo m_info;
    int m_decimals = 2;
    double m_upLimit = 0;
    double m_downLimit = 0;
    QPointer<VDataset> m_request;
    QTimer m_accountTimer;
    QTimer m_availableTimer;
};
