#pragma once
#include "components/icomponent.h"
#include "vstockedit.h"

#include <QPointer>
#include <QTimer>
#include <QVariantMap>

class QComboBox;
class VComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class VDataset;
struct VQuotData;

// Order entry: account, security (with suggestions), side, price (the last price to start
// with, in price steps, within the day's limits), quantity (in trading units; the sellable
// quantity shown for sells), a confirmation, then the order is placed on the server. The
// server's answer is shown under the form.
class OrderEntry : public IComponent
{
    Q_OBJECT
    Q_DISABLE_COPY(OrderEntry)
public:
    OrderEntry(QWidget* parent, const QString& comId, const QString& instanceName,
               const QMap<QString, QVariant>& params);
    ~OrderEntry() override;

    // "place": places the order in the form (asks first when confirming is on); "message": the
    // last answer shown; "busy": an order is on its way.
    QVariant execComAction(const QString& action, const QMap<QString, QVariant>* params) override;

    // Whether a box asks before each order is placed: the module's option page, else the
    // component's "confirm" parameter.
    static bool confirmOrders();
    static void setConfirmOrders(bool on);

    QComboBox* accountBox() const;
    VStockEdit* stockEdit() const;
    QDoubleSpinBox* priceBox() const;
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
    // Places the order in the form; false when the form is incomplete or the user declined.
    bool placeOrder();

private:
    void fillAccounts();
    void doGetStockData(const QString& input);
    void doStockChanged(const QString& stkid);
    void doSideChanged();
    void applyQuot(const VQuotData& quot);
    void doPlaceAnswered();
    void updateAvailable();
    void showMessage(const QString& text, bool failed);
    bool isBuy() const;

    VComboBox* m_account = nullptr;
    VStockEdit* m_stock = nullptr;
    QRadioButton* m_buy = nullptr;
    QRadioButton* m_sell = nullptr;
    QDoubleSpinBox* m_price = nullptr;
    QSpinBox* m_qty = nullptr;
    QLabel* m_limits = nullptr;
    QLabel* m_available = nullptr;
    QPushButton* m_place = nullptr;
    QLabel* m_message = nullptr;
    VStockInfo m_info;
    double m_upLimit = 0;
    double m_downLimit = 0;
    QPointer<VDataset> m_request;
    QString m_lastMessage;
    QTimer m_accountTimer;
};
