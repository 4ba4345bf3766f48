/*
 * Builds a balloon notice on top of VShapeWidget: an icon, a one-line plain-text message and a
 * close button in one row. Each showMsg overload goes through create, which sets the corner, icon,
 * auto-close, close button, stay time and message. Each then calls showWindow with a point: (-1,
 * -1) when nothing is pointed at, a given point, or the parent's corner from getCornerPos.
 * setShowIcon and setShowCloseButton choose the side margins, and updateLayoutMargins applies them
 * and resizes the balloon.
 */
#include "widgets/vmsgtooltip.h"

#include "style/vstylemgr.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

VMsgTooltip::VMsgTooltip(QWidget* parent) : VShapeWidget(parent)
{
    setObjectName(QStringLiteral("VMsgTooltip"));
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAutoClose(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(9, 2, 2, 2);
    layout->setSpacing(0);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("msg_icon"));
    m_icon->setAlignment(Qt::AlignTop);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("msg"));
    m_text->setWordWrap(false);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setContentsMargins(4, 2, 4, 2);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("msg_close"));
    m_close->setFixedSize(24, 24);
    m_close->setIcon(QIcon(QStringLiteral(":/pexa/img/icon/close")));
    m_close->setAutoRaise(true);
    m_close->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1, Qt::AlignVCenter);
    layout->addWidget(m_close, 0, Qt::AlignTop);
    // Closing deletes the balloon later instead of just hiding it, so callers must not keep using
    // the returned pointer.
    connect(m_close, &QToolButton::clicked, this, &QObject::deleteLater);
    m_icon->hide();
    if (VStyleMgr* styles = VStyleMgr::instance())
        connect(styles, &VStyleMgr::onSystemStyleChanged, this, [this] {
            m_close->setIcon(QIcon(QStringLiteral(":/pexa/img/icon/close")));
            // The icon is reloaded only when one was set.
            if (!m_iconPath.isEmpty())
                m_icon->setPixmap(QPixmap(m_iconPath));
        });
}

VMsgTooltip::~VMsgTooltip() = default;

void VMsgTooltip::updateLayoutMargins()
{
    layout()->setContentsMargins(m_leftMargin, 2, m_rightMargin, 2);
    adjustSize();
}

void VMsgTooltip::setMessage(const QString& text)
{
    m_text->setText(text);
    adjustSize();
}

void VMsgTooltip::setShowIcon(const QString& path)
{
    m_iconPath = path;
    if (path.isEmpty()) {
        m_icon->hide();
        // Without an icon the text needs more room from the left edge: 13 pixels instead of 9.
        m_leftMargin = 13;
    } else {
        m_icon->setPixmap(QPixmap(path));
        m_icon->show();
        m_leftMargin = 9;
    }
    updateLayoutMargins();
}

void VMsgTooltip::setShowCloseButton(bool show)
{
    m_close->setVisible(show);
    // Without the close button the right padding grows from 2 to 13 pixels.
    m_rightMargin = show ? 2 : 13;
    updateLayoutMargins();
}

VMsgTooltip* VMsgTooltip::create(QWidget* parent, const QString& text, const QString& icon,
                                 unsigned int seconds, vsw::CornerDirection direction,
                                 vsw::CornerPosition position, bool showClose)
{
    auto* tip = new VMsgTooltip(parent);
    tip->setCornerDirect(direction);
    tip->setCornerPos(position);
    tip->setShowIcon(icon);
    // Zero seconds turns auto-close off, so the balloon stays until closed.
    tip->setAutoClose(seconds != 0);
    tip->setShowCloseButton(showClose);
    tip->setDisplayStayTimes(seconds);
    tip->setMessage(text);
    // Sized again once the message and margins are both in place.
    tip->adjustSize();
    tip->updateLayoutMargins();
    tip->adjustSize();
    return tip;
}

VMsgTooltip* VMsgTooltip::showMsg(QWidget* parent, const QString& text, const QString& icon,
                                  unsigned int seconds, bool showClose)
{
    VMsgTooltip* tip = create(parent, text, icon, seconds, vsw::CornerNone, vsw::PosSpacing, showClose);
    tip->showWindow(QPoint(-1, -1));
    return tip;
}

VMsgTooltip* VMsgTooltip::showMsg(QWidget* parent, const QString& text, const QPoint& tip,
                                  const QString& icon, unsigned int seconds, vsw::CornerDirection direction,
                                  vsw::CornerPosition position, bool showClose)
{
    VMsgTooltip* t = create(parent, text, icon, seconds, direction, position, showClose);
    t->showWindow(tip);
    return t;
}

VMsgTooltip* VMsgTooltip::showMsg(QWidget* parent, const QString& text, vsw::CornerDirection direction,
                                  const QString& icon, unsigned int seconds)
{
    VMsgTooltip* t = create(parent, text, icon, seconds, direction, vsw::PosSpacing, true);
    t->showWindow(getCornerPos(parent, direction));
    return t;
}
