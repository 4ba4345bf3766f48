#pragma once
#include "datawidgets/vdwglobal.h"

#include <QLineEdit>
#include <memory>

// An amount edit: right-aligned, shows the amount with its decimals and thousands grouping
// while it is not being edited, and the plain number while it has the focus. Values outside
// [minimum, maximum] are clamped.
class VDW_EXPORT VCurrency : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY(VCurrency)
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY onValueChanged USER true)
    Q_PROPERTY(int decimals READ decimals WRITE setDecimals)
    Q_PROPERTY(double minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(double maximum READ maximum WRITE setMaximum)
public:
    explicit VCurrency(QWidget* parent = nullptr);
    ~VCurrency() override;

    double value() const;
    void setValue(double value);
    int decimals() const;
    // 0 to 8; other values are ignored.
    void setDecimals(int decimals);
    double minimum() const;
    void setMinimum(double minimum);
    double maximum() const;
    void setMaximum(double maximum);
    // The grouped text shown while not editing.
    QString formattedText() const;

signals:
    void onValueChanged(double value);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void commitText();
    void showValue();
    class Private;
    std::unique_ptr<Private> const d;
};
