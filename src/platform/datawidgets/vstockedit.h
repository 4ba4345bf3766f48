#pragma once
#include "datawidgets/vdwglobal.h"

#include <QLineEdit>
#include <QMap>
#include <QMetaType>
#include <memory>

class QTreeWidget;

// One security offered or chosen in a VStockEdit. An entry with neither id nor code is the
// "more securities" entry at the end of a full page.
struct VDW_EXPORT VStockInfo
{
    QString stkId;
    QString code;
    QString name;
    QString marketCaption;
    char market = 0;
    char stkType = 0;
    char stopFlag = 0;
    double priceUnit = 0.0;
    int buyUnit = 0;
    int saleUnit = 0;
    int minQty = 0;
    int maxQty = 0;

    bool isMore() const { return stkId.isEmpty() && code.isEmpty(); }
    bool isValid() const { return !stkId.isEmpty() || !code.isEmpty(); }
};
Q_DECLARE_METATYPE(VStockInfo)

// The security-code edit. Each text the user types is announced with onGetStockData; whoever
// answers fills the suggestion list with addStock (at once or later), and the list drops down
// under the edit. Down/Up (and PageDown/PageUp) move through it, Enter or a click picks a
// security, Escape closes the list. Picking the "more" entry asks for onGetMoreStock.
// The filters are kept for the one who answers: which markets and security types to offer and
// extra field conditions.
class VDW_EXPORT VStockEdit : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY(VStockEdit)
    Q_PROPERTY(int visibleCount READ visibleCount WRITE setVisibleCount)
    Q_PROPERTY(QString filterEnableMarkets READ filterEnableMarkets WRITE setFilterEnableMarkets)
    Q_PROPERTY(QString filterEnableStockType READ filterEnableStockType WRITE setFilterEnableStockType)
    Q_PROPERTY(QString filterDisableStockType READ filterDisableStockType WRITE setFilterDisableStockType)
    Q_PROPERTY(QString stockId READ stockId NOTIFY onStockChanged)
public:
    explicit VStockEdit(QWidget* parent = nullptr);
    ~VStockEdit() override;

    // Suggestions.
    void addStock(const QString& stkId, const QString& code, const QString& name,
                  const QString& marketCaption, char market, char stkType, char stopFlag, double priceUnit,
                  int buyUnit, int saleUnit, int minQty, int maxQty);
    void addStock(const VStockInfo& info);
    void clearStock();
    int stockCount() const;
    VStockInfo stockAt(int index) const;
    // Picks the suggestion with this id as if the user had chosen it; false when not offered.
    bool selectStock(const QString& stkId);

    // The chosen security (invalid until one is picked; typing again clears it).
    VStockInfo currentStock() const;
    QString stockId() const;
    QString stockCode() const;
    QString stockName() const;
    char market() const;
    void clearCurrentStock();

    // Rows the list shows without scrolling; values below 1 are ignored.
    int visibleCount() const;
    void setVisibleCount(int count);
    QString filterEnableMarkets() const;
    void setFilterEnableMarkets(const QString& markets);
    QString filterEnableStockType() const;
    void setFilterEnableStockType(const QString& types);
    QString filterDisableStockType() const;
    void setFilterDisableStockType(const QString& types);
    // Field name -> the values (as text) a security must have in that field.
    QMap<QString, QString> moreCondition() const;
    void setMoreCondition(const QMap<QString, QString>& conditions);
    void addMoreCondition(const QString& field, const QString& values);

    // The suggestion list.
    QWidget* popup() const;
    QTreeWidget* popupList() const;
    bool isPopupVisible() const;
    void showPopup();
    void hidePopup();
    int currentRow() const;
    void setCurrentRow(int row);

signals:
    void onGetStockData(const QString input);
    void onGetMoreStock(const QString input);
    void onStockChanged(const QString& stkId);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The chosen security's name beside its code, greyed, on the right.
    void paintEvent(QPaintEvent* event) override;

private:
    void doTextEdited(const QString& text);
    void pick(int row);
    void rebuildList();
    void placePopup();
    class Private;
    std::unique_ptr<Private> const d;
};
