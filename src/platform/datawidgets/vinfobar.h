#pragma once
#include "datawidgets/vdwglobal.h"

#include <QColor>
#include <QWidget>
#include <memory>

class QLabel;

// A hint or status bar: a tinted strip with a drawn icon and a wrapped text. The type chooses
// icon and colours.
class VDW_EXPORT VInfoBar : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(VInfoBar)
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(MessageType messageType READ messageType WRITE setMessageType)
public:
    enum MessageType { Information = 0, Warning = 1, Error = 2, Success = 3 };
    Q_ENUM(MessageType)

    explicit VInfoBar(QWidget* parent = nullptr);
    VInfoBar(const QString& text, MessageType type = Information, QWidget* parent = nullptr);
    ~VInfoBar() override;

    QString text() const;
    void setText(const QString& text);
    MessageType messageType() const;
    void setMessageType(MessageType type);
    // Shows text with a type in one call.
    void showMessage(const QString& text, MessageType type = Information);
    QLabel* label() const;
    // The accent colour of a type (icon and border).
    static QColor accentColor(MessageType type);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Private;
    std::unique_ptr<Private> const d;
};
