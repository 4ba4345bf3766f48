#include "datawidgets/vinfobar.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>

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
    // The label is placed by hand: with a layout of its own, parent layouts would ask that
    // layout, not heightForWidth below, how tall the wrapped text is.
    setContentsMargins(kMargin + kIconSize + 8, 6, kMargin, 6);
    // As tall as its text needs at the width it gets, never stretched by the layout.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

VInfoBar::~VInfoBar() = default;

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

bool VInfoBar::hasHeightForWidth() const
{
    return true;
}

int VInfoBar::heightForWidth(int width) const
{
    // Asked at the label's real width: a layout asks a wrapped label at widths it never gets.
    const QMargins m = contentsMargins();
    const int textWidth = std::max(1, width - m.left() - m.right());
    return std::max(d->label->heightForWidth(textWidth), kIconSize) + m.top() + m.bottom();
}

QSize VInfoBar::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int width =
        std::min(d->label->fontMetrics().horizontalAdvance(d->label->text()), 480) + m.left() + m.right();
    // The height the text needs at the width the bar has (a fixed-height item is never given
    // more than its hint), or at the hinted width before the first layout.
    return QSize(width, heightForWidth(this->width() > 1 ? this->width() : width));
}

QSize VInfoBar::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right() + 60, kIconSize + m.top() + m.bottom());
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

void VInfoBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    d->label->setGeometry(contentsRect());
    if (heightForWidth(event->size().width()) != heightForWidth(event->oldSize().width()))
        updateGeometry();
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
