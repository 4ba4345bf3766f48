#pragma once
#include "widgets/vdialog.h"

#include <QMap>
#include <QVariant>
#include <functional>
#include <memory>

class VInputBoxPrivate;

// A small modal dialog that asks for one value: text, integer, decimal number, date or a choice.
class VFRAME_EXPORT VInputBox : public VDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(VInputBox)
public:
    enum InputType { InputText = 0, InputInt = 1, InputFloat = 2, InputDate = 3, InputSelect = 4 };

    // Answers an input box instead of the user (tests, scripted runs): gets the box's type, title and
    // the value it would start with, may change the value, and returns whether the user confirmed.
    using Hook = std::function<bool(InputType type, const QString& title, QVariant* value)>;

    explicit VInputBox(InputType type, QWidget* parent = nullptr, bool withHint = false);
    ~VInputBox() override;

    InputType inputType() const;
    QVariant getValue() const;

    static bool input(QWidget* parent, const QString& title, const QString& hint, QString& text,
                      int maxLength = 0, bool allowEmpty = false, int width = 0);
    static bool input(QWidget* parent, const QString& title, QString& text, int maxLength = 0,
                      bool allowEmpty = false, int width = 0);
    // A secret: typed masked, never shown; the hook sees an empty starting value.
    static bool inputPassword(QWidget* parent, const QString& title, const QString& hint, QString& text,
                              int maxLength = 0, int width = 0);
    static bool inputInt(QWidget* parent, const QString& title, const QString& hint, int& value, int minimum,
                         int maximum, int step = 1, int width = 0);
    static bool inputInt(QWidget* parent, const QString& title, int& value, int minimum, int maximum,
                         int step = 1, int width = 0);
    static bool inputFloat(QWidget* parent, const QString& title, const QString& hint, double& value,
                           double minimum, double maximum, int decimals = 2, double step = 1.0,
                           int width = 0);
    static bool inputFloat(QWidget* parent, const QString& title, double& value, double minimum,
                           double maximum, int decimals = 2, double step = 1.0, int width = 0);
    // Dates as yyyymmdd integers; a bound of 0 leaves that side open.
    static bool inputDate(QWidget* parent, const QString& title, const QString& hint, int& date,
                          int minimum = 0, int maximum = 0, int width = 0);
    static bool inputDate(QWidget* parent, const QString& title, int& date, int minimum = 0, int maximum = 0,
                          int width = 0);
    static bool select(QWidget* parent, const QString& title, const QString& hint, const QString& dictItem,
                       QVariant& value, int width = 0);
    static bool select(QWidget* parent, const QString& title, const QString& dictItem, QVariant& value,
                       int width = 0);
    static bool select(QWidget* parent, const QString& title, const QString& hint,
                       const QMap<QString, QVariant>& items, QVariant& value, int width = 0);
    static bool select(QWidget* parent, const QString& title, const QMap<QString, QVariant>& items,
                       QVariant& value, int width = 0);

    static void setHook(Hook hook);
    static void clearHook();

protected:
    void setHintText(const QString& text);
    void setAllowNull(bool allow);
    void setTextLength(int length);
    void setDecimals(int decimals);
    void setMinValue(const QVariant& value);
    void setMaxValue(const QVariant& value);
    void setSingleStep(const QVariant& value);
    void setDefaultValue(const QVariant& value);
    void setComboxItems(const QString& dictItem);
    void setComboxItems(const QMap<QString, QVariant>& items);
    void setInputWidgetWidth(int width);
    // Return or Enter in the value submits it, as the OK button does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void doOkButtonClicked();

private:
    static bool run(InputType type, QWidget* parent, const QString& title, const QString& hint,
                    QVariant* value, const std::function<void(VInputBox*)>& setup);
    std::unique_ptr<VInputBoxPrivate> const d;
};
