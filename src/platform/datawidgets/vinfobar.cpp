#include "vinfobar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kIconSize = 16;
constexpr int kMargin = 8;
} // namespace

class VInfoBar::Private
{
public:
    QLabel* label = nullptr;
    MessageType type = Information;
};

VInfoBar::VInfoBar(QWidget* parent) : VInfoBar(QString(), Information, parent) {}

VInfoBar::VInfoBar(const QString& text, MessageType type, QWidget* parent) : QWidget(parent), d(new Private)
{
    setAttribute(Qt::WA_StyledBackground, true);
    d->type = type;
    d->label = new QLabel(text, this);
    d->label->setObjectName(QStringLiteral("infobar-text"));
    d->label->setWordWrap(true);
    d->label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    d->label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kMargin + kIconSize + 8, 6, kMargin, 6);
    layout->addWidget(d->label, 1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

VInfoBar::~VInfoBar()
{
    delete d;
}

QString VInfoBar::text() const
{
    return d->label->text();
}

void VInfoBar::setText(const QString& text)
{
    d->label->setText(text);
}

VInfoBar::MessageType VInfoBar::messageType() const
{
    return d->type;
}

void VInfoBar::setMessageType(MessageType type)
{
    if (type < Information || type > Success)
        return;
    d->type = type;
    update();
}

void VInfoBar::showMessage(const QString& text, MessageType type)
{
    setMessageType(type);
    setText(text);
    show();
}

QLabel* VInfoBar::label() const
{
    return d->label;
}

QColor VInfoBar::accentColor(MessageType type)
{
    switch (type) {
    case Warning:
        return QColor(0xd4, 0x8a, 0x00);
    case Error:
        return QColor(0xd0, 0x30, 0x30);
    case Success:
        return QColor(0x2e, 0x8b, 0x3e);
    default:
        return QColor(0x1c, 0x6c, 0xc4);
    }
}

void VInfoBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = accentColor(d->type);
    QColor tint = accent;
    tint.setAlpha(28);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(accent.lighter(130), 1));
    p.setBrush(tint);
    p.drawRoundedRect(frame, 3, 3);

    // The icon: a filled disc with the type's glyph, drawn so that no image file is needed.
    const QRectF disc(kMargin, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawEllipse(disc);
    QPen glyph(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(glyph);
    p.setBrush(Qt::NoBrush);
    const QPointF c = disc.center();
    switch (d->type) {
    case Error:
        p.drawLine(c + QPointF(-3.5, -3.5), c + QPointF(3.5, 3.5));
        p.drawLine(c + QPointF(-3.5, 3.5), c + QPointF(3.5, -3.5));
        break;
    case Success: {
        QPainterPath tick;
        tick.moveTo(c + QPointF(-4, 0));
        tick.lineTo(c + QPointF(-1, 3));
        tick.lineTo(c + QPointF(4, -3));
        p.drawPath(tick);
        break;
    }
    case Warning:
        p.drawLine(c + QPointF(0, -4.5), c + QPointF(0, 1));
        p.drawPoint(c + QPointF(0, 4));
        break;
    default:
        p.drawPoint(c + QPointF(0, -4));
        p.drawLine(c + QPointF(0, -1), c + QPointF(0, 4.5));
        break;
    }
}
