#pragma once
#include "components/icomponent.h"
#include "vstockedit.h"

#include <QPointer>
#include <QTimer>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class LinkWatch;
class VDataset;

// The futures ticket: account, contract (合约), 开仓 or 平仓, 多 or 空, price (kept as typed and
// checked in place against the limits and the price step), quantity in lots (手), the margin
// the order needs (price × quantity × contract multiplier × margin rate), the funds available
// for an opening order or the lots that can be closed, checks before a confirmation, then the
// futures order is placed on the server. Enter walks the fields as in the stock ticket, and
// the ticket is disabled while the server cannot be reached.
class FuturesEntry : public IComponent
{
    Q_OBJECT
    Q_DISABLE_COPY(FuturesEntry)
public:
    FuturesEntry(QWidget* parent, const QString& comId, const QString& instanceName);
    ~FuturesEntry() override;

    // "place", "message", "busy" as in the stock ticket; "focus": the contract field focused;
    // "margin": the margin shown (0 while unknown).
    QVariant execComAction(const QString& action, const QMap<QString, QVariant>* params) override;

signals:
    void onStockSelected(const QVariantMap& stock);

public slots:
    void doSelectStock(const QVariantMap& stock);
    void doPickPrice(const QVariantMap& quote);
    bool placeOrder();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillAccounts();
    void doContractChanged(const QString& stkid);
    void doInfoAnswered();
    void doPlaceAnswered();
    void update();
    bool isOpen() const;
    QString direction() const;
    double margin(double price, int qty) const;
    void showMessage(const QString& text, bool failed);
    void doLinkChanged(bool online);

    QComboBox* m_account = nullptr;
    VStockEdit* m_contract = nullptr;
    QRadioButton* m_open = nullptr;
    QRadioButton* m_close = nullptr;
    QRadioButton* m_long = nullptr;
    QRadioButton* m_short = nullptr;
    QLineEdit* m_price = nullptr;
    QLabel* m_priceError = nullptr;
    QLabel* m_limits = nullptr;
    QSpinBox* m_qty = nullptr;
    QLabel* m_margin = nullptr;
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
    int m_multiplier = 0;
    double m_marginRate = 0;
    QPointer<VDataset> m_infoRequest;
    QPointer<VDataset> m_request;
    QTimer m_accountTimer;
    QTimer m_updateTimer;
};
