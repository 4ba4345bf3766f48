#pragma once
#include "components/icomponent.h"
#include "datawidgets/vstockedit.h"

#include <QPointer>
#include <QVariant>

#include <initializer_list>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QHBoxLayout;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
class LinkWatch;
class VDataset;
struct VQuotData;

// What the stock and the futures tickets share: account, code, price (kept as typed and checked
// in place against the limits and the price step) and quantity fields that Enter walks, the
// place button, the message line under the form, the checks every order passes first, sending
// the order and showing the server's answer, and the form disabled while the server cannot be
// reached. A ticket builds its own fields and says what its orders are.
class TicketForm : public IComponent
{
    Q_OBJECT
    Q_DISABLE_COPY(TicketForm)
public:
    ~TicketForm() override;

    // "place": places the order in the form; "message": the message line as shown; "busy": an
    // order is on its way; "focus": the code field focused.
    QVariant execComAction(const QString& action, const QMap<QString, QVariant>* params) override;

signals:
    // The security or contract chosen in the form, for the quote panel. Keys, all QString:
    //   stkid, market (one character), stkcode, stkname
    void onStockSelected(const QVariantMap& stock);

public slots:
    // Places the order in the form; false when the form is incomplete, a check failed or the
    // user declined.
    virtual bool placeOrder() = 0;

protected:
    // One parameter of an order request.
    struct OrderParam
    {
        const char* name;
        const char* caption;
        int type;
        QVariant value;
    };

    // stepWhenUnknown: the price step checked while the security gives none.
    TicketForm(QWidget* parent, const QString& comId, const QString& instanceName, double stepWhenUnknown);

    static bool validPrice(double price);
    // A red border on a field whose value is refused.
    static void markField(QWidget* field, bool bad);

    // The form's layout, empty.
    static QFormLayout* newForm();
    // Two exclusive choices side by side.
    QHBoxLayout* choicePair(QRadioButton* a, QRadioButton* b);
    // The price field, the line that says what is wrong with it and the day's limits.
    void addPriceRows(QFormLayout* form);
    // The place button, the message line and the offline notice around the form, and the Enter
    // walk through account, code, price and quantity: m_account, m_code, m_price and m_qty must
    // stand by then.
    void finishForm(QFormLayout* form);
    // Disables the form while the server cannot be reached, from now on.
    void watchLink();
    // Restarts the timer whenever one of the named caches changes.
    void watchCaches(std::initializer_list<const char*> names, QTimer* timer);

    // The problem with the typed price, empty when it can be sent (or nothing is typed).
    QString priceProblem(double* price) const;
    // Shows the price's problem under the field and returns it.
    QString showPriceProblem(double* price);
    // Takes the day's limits and, while the field is empty, the price from a quote.
    void applyQuot(const VQuotData& quot);
    // The place button's caption, coloured as a buy or a sell.
    void paintPlace(const QString& text, bool buys);
    // Chooses the account named by "acctid", when given.
    void selectAccount(const QVariantMap& stock);
    // Chooses the security in the code field, its suggestions closed.
    void showStock(const VStockInfo& info);
    void emitStockSelected();

    void showMessage(const QString& text, bool failed);
    void clearMessage();

    // The checks each order passes before its own: none on its way, the server reachable, an
    // account and a code chosen, and a price that can be sent. Says what is missing and focuses
    // its field; true with the account and the price when all are there.
    bool checkForm(const QString& noAccount, const QString& noCode, int* acctid, double* price);
    // Sends the order and says so; its answer arrives in doPlaceAnswered.
    bool sendOrder(const QString& lbm, const QString& describe, std::initializer_list<OrderParam> params,
                   const QString& sent);
    // What the ticket shows from the holdings and the funds, again after an answer and when the
    // server can be reached again.
    virtual void refresh() = 0;

    bool eventFilter(QObject* watched, QEvent* event) override;

    QComboBox* m_account = nullptr;
    VStockEdit* m_code = nullptr;
    QLineEdit* m_price = nullptr;
    QLabel* m_priceError = nullptr;
    QLabel* m_limits = nullptr;
    QSpinBox* m_qty = nullptr;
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

private:
    void doPlaceAnswered();
    void doLinkChanged(bool online);

    const double m_stepWhenUnknown;
};
