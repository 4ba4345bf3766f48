/*
 * Builds, sizes and shows the framework's message boxes. Every static helper goes through msgBox.
 * It logs the message, then either lets an installed hook answer, or answers with the default
 * button when non-interactive or without a QApplication, or builds a VMsgDlg, fills it with
 * setDialog and shows or runs it, crossing to the GUI thread when called from another thread.
 * setDialog sizes the text area through setMsgInfo, which measures a MessageLabel against two
 * thirds of the screen, and starts the countdown that relabels OK on each tick and accepts the box
 * when it expires. The hook, the non-interactive flag and the main form are process-wide; the
 * first two share one mutex.
 */
#include "widgets/vmsgdlg.h"

#include "style/vstylemgr.h"

#include "datawidgets/vpanel.h"
#include "framework/vlogging.h"
#include "framework/vnotifier.h"
#include "widgets/vcountdown.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutex>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTextLayout>
#include <QThread>
#include <QVBoxLayout>
#include <QtMath>
#include <cmath>
#include <memory>

namespace {

// Process-wide state that msgBox reads from any thread, so every read and write of hook and
// nonInteractive takes mutex; Q_GLOBAL_STATIC creates it on first use.
struct HookState
{
    QMutex mutex;
    VMsgDlg::Hook hook;
    bool nonInteractive = false;
};
Q_GLOBAL_STATIC(HookState, hookState)

constexpr int kButtonWidth = 75;
// Floors for the message area: unwrapped text narrower than 300 pixels is widened to 300, and no
// box is shorter than 40, even for empty text.
constexpr int kMinMessageWidth = 300;
constexpr int kMinMessageHeight = 40;

// Resource path of each type's picture, used both in the box and as the window icon; a value
// outside the enum gets an empty path and so an empty pixmap.
const char* iconPath(VMsgDlg::MessageType type)
{
    switch (type) {
    case VMsgDlg::MsgInfo:
        return ":/pexa/img/info/info";
    case VMsgDlg::MsgFinish:
        return ":/pexa/img/info/finish";
    case VMsgDlg::MsgWarning:
        return ":/pexa/img/info/warning";
    case VMsgDlg::MsgError:
        return ":/pexa/img/info/error";
    case VMsgDlg::MsgConfirm:
        return ":/pexa/img/info/confirm";
    }
    return "";
}

// The answer given without asking anyone: every type but a question counts as OK, and a question
// answers true only when OK is its default, e.g. a non-interactive confirm with DefCancel returns
// false.
bool defaultAnswer(VMsgDlg::MessageType type, VMsgDlg::DefaultButton def)
{
    return type != VMsgDlg::MsgConfirm || def == VMsgDlg::DefOk;
}

// Owner for a box given no parent: the active window, else the form set through setMainForm, which
// may be null and then leaves the box top-level.
QWidget* defaultParent()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return VMsgDlg::mainForm();
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedWidth(kButtonWidth);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    return button;
}

// The message text. It lays its text out once per width and paints only the lines in view, so that
// huge messages open and scroll without stalling; a word longer than the width breaks anywhere.
class MessageLabel : public QLabel
{
public:
    explicit MessageLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

    // Keeps the original text in QLabel as well, but paints only the layout built from m_text.
    void setMessage(const QString& text, bool wrap)
    {
        m_text = text;
        // QTextLayout treats the whole string as one paragraph; line separators make each original
        // line start a new text line inside it.
        m_text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        // -2 matches no width ensureLayout is ever asked for (-1 unwrapped, at least 1 wrapped),
        // so the next size query or paint lays the new text out again.
        m_layoutWidth = -2;
        setText(text); // for style sheets, accessibility and tests
        setWordWrap(wrap);
        updateGeometry();
        update();
    }
    // The text's size laid out on one line per paragraph, margins included.
    QSize naturalSize() const
    {
        ensureLayout(-1);
        return m_textSize + marginSize();
    }
    bool hasHeightForWidth() const override { return wordWrap(); }
    int heightForWidth(int width) const override
    {
        if (!wordWrap())
            return naturalSize().height();
        // The width passed in includes the margins; the text gets the rest, never less than 1
        // pixel.
        ensureLayout(qMax(1, width - marginSize().width()));
        return m_textSize.height() + marginSize().height();
    }
    QSize sizeHint() const override
    {
        if (!wordWrap())
            return naturalSize();
        // Before the label has a real width, 400 pixels stands in as the width to measure the
        // wrapped height against.
        const int w = width() > 1 ? width() : 400;
        return QSize(w, heightForWidth(w));
    }
    // Wrapped text may shrink to anything because heightForWidth grows to fit; unwrapped text
    // needs its whole natural size.
    QSize minimumSizeHint() const override { return wordWrap() ? QSize(1, 1) : naturalSize(); }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ensureLayout(wordWrap() ? qMax(1, contentsRect().width()) : -1);
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QPointF origin = contentsRect().topLeft();
        // The clip rectangle lets the cached layout skip lines outside the area being repainted.
        m_layout.draw(&painter, origin, {}, QRectF(event->rect()));
    }
    void changeEvent(QEvent* event) override
    {
        // New fonts or styles change glyph metrics, so the cached layout is dropped and rebuilt on
        // next use.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            m_layoutWidth = -2;
        QLabel::changeEvent(event);
    }

private:
    QSize marginSize() const
    {
        const QMargins m = contentsMargins();
        return QSize(m.left() + m.right(), m.top() + m.bottom());
    }
    // width -1 lays out without wrapping.
    void ensureLayout(int width) const
    {
        // The cache is keyed on width alone; text changes invalidate it through setMessage, font
        // and style changes through changeEvent.
        if (width == m_layoutWidth)
            return;
        m_layoutWidth = width;
        m_layout.clearLayout();
        m_layout.setText(m_text);
        m_layout.setFont(font());
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(width < 0 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_layout.setTextOption(option);
        m_layout.setCacheEnabled(true);
        qreal y = 0;
        qreal widest = 0;
        m_layout.beginLayout();
        for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
            // Unwrapped, each paragraph is one line as long as it needs.
            line.setLineWidth(width >= 0 ? width : 1e7);
            line.setPosition(QPointF(0, y));
            y += line.height();
            widest = qMax(widest, line.naturalTextWidth());
        }
        m_layout.endLayout();
        // Rounded up so the reported size never cuts off a partial pixel, e.g. a widest line of
        // 120.3 gives width 121.
        m_textSize = QSize(qCeil(widest), qCeil(y));
    }

    QString m_text;
    // Mutable because layout happens inside const size queries and paintEvent.
    mutable QTextLayout m_layout;
    mutable int m_layoutWidth = -2;
    mutable QSize m_textSize;
};

} // namespace

// Widgets the constructor creates; detailBtn and detail stay null without withDetail and cancelBtn
// stays null unless the type is MsgConfirm, so code checks them before use.
class VMsgDlgPrivate
{
public:
    VMsgDlg::MessageType type = VMsgDlg::MsgInfo;
    QLabel* image = nullptr;
    QScrollArea* scroll = nullptr;
    MessageLabel* label = nullptr;
    QFrame* buttonBar = nullptr;
    QPushButton* detailBtn = nullptr;
    QPushButton* okBtn = nullptr;
    QPushButton* cancelBtn = nullptr;
    QTextEdit* detail = nullptr;
    VCountdown* countdown = nullptr;
};

VMsgDlg::VMsgDlg(QWidget* parent, MessageType type, Qt::WindowModality modality, bool withDetail)
    : VDialog(parent, 3, 1), d(std::make_unique<VMsgDlgPrivate>())
{
    d->type = type;
    d->countdown = new VCountdown(this);
    // Each tick shows the seconds left on the OK button.
    connect(d->countdown, &VCountdown::ticked, this,
            [this](int left) { d->okBtn->setText(QStringLiteral("确定(%1)").arg(left)); });
    // Expiry accepts, so a modal box that times out returns true just as OK would.
    connect(d->countdown, &VCountdown::expired, this, [this]() { done(QDialog::Accepted); });
    setAllowResize(false);
    setShowMinimumButton(false);
    setShowMaximumButton(false);
    // A box without a parent would otherwise be able to fall behind other windows.
    if (!parent)
        setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    auto* panel = new VPanel(this);
    panel->setObjectName(QStringLiteral("msg-panel"));
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(9, 9, 9, 9);
    panelLayout->setSpacing(0);
    d->image = new QLabel(panel);
    d->image->setObjectName(QStringLiteral("msg-img"));
    d->image->setMargin(0);
    d->image->setFixedWidth(40);
    d->image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    d->scroll = new QScrollArea(panel);
    d->scroll->setObjectName(QStringLiteral("msg-scroll"));
    d->scroll->setContentsMargins(0, 0, 0, 0);
    d->scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->scroll->setFrameShape(QFrame::NoFrame);
    d->scroll->setWidgetResizable(true);
    d->label = new MessageLabel(d->scroll);
    d->label->setObjectName(QStringLiteral("msg-label"));
    d->label->setContentsMargins(6, 6, 6, 6);
    d->label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Messages often carry server text: shown as written, never interpreted as markup.
    d->scroll->setWidget(d->label);
    panelLayout->addWidget(d->image);
    panelLayout->addWidget(d->scroll);
    main->addWidget(panel);

    d->buttonBar = new VPanel(this);
    d->buttonBar->setObjectName(QStringLiteral("button-bar"));
    auto* bar = new QHBoxLayout(d->buttonBar);
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(8);
    if (withDetail) {
        d->detailBtn = makeButton(d->buttonBar, "msg-detail-btn", QStringLiteral("查看明细"));
        d->detailBtn->setFocusPolicy(Qt::NoFocus);
        connect(d->detailBtn, &QPushButton::clicked, this, &VMsgDlg::doShowDetailButtonClick);
        bar->addWidget(d->detailBtn);
    }
    // With a detail button the spacer pushes OK and Cancel to the right; without one, the second
    // spacer added below centres them.
    bar->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    d->okBtn = makeButton(d->buttonBar, "msg-ok-btn", QStringLiteral("确定"));
    d->okBtn->setDefault(true);
    connect(d->okBtn, &QPushButton::clicked, this, &VMsgDlg::doOkButtonClick);
    bar->addWidget(d->okBtn);
    if (type == MsgConfirm) {
        d->cancelBtn = makeButton(d->buttonBar, "msg-cancel-btn", QStringLiteral("取消"));
        connect(d->cancelBtn, &QPushButton::clicked, this, &VMsgDlg::doCancelButtonClick);
        bar->addWidget(d->cancelBtn);
    }
    if (!withDetail)
        bar->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    main->addWidget(d->buttonBar);

    if (withDetail) {
        d->detail = new QTextEdit(this);
        d->detail->setObjectName(QStringLiteral("msg-detail"));
        d->detail->setReadOnly(true);
        d->detail->setFocusPolicy(Qt::NoFocus);
        d->detail->setFixedHeight(100);
        d->detail->setLineWrapMode(QTextEdit::NoWrap);
        d->detail->hide();
        main->addWidget(d->detail);
    }

    setTitleIcon(type);
    if (VStyleMgr* styles = VStyleMgr::instance())
        connect(styles, &VStyleMgr::onSystemStyleChanged, this, [this] { setTitleIcon(d->type); });
    setWindowTitle(defaultTitle(type));
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowModality(modality);
    setModal(modality != Qt::NonModal);
    // The box deletes itself when closed, so callers never delete it, and msgBox keeps only
    // QPointers to it across threads.
    setAttribute(Qt::WA_DeleteOnClose);
    d->okBtn->setFocus();
}

VMsgDlg::~VMsgDlg() = default;

VMsgDlg::MessageType VMsgDlg::messageType() const
{
    return d->type;
}

int VMsgDlg::remainingSeconds() const
{
    return d->countdown->remaining();
}

void VMsgDlg::setTitleIcon(MessageType type)
{
    const QPixmap pixmap(QLatin1String(iconPath(type)));
    d->image->setPixmap(pixmap);
    setWindowIcon(QIcon(pixmap));
}

void VMsgDlg::setMsgInfo(const QString& text)
{
    // The budget is two thirds of the parent's screen (else the primary screen, else 1024x768),
    // less 18 pixels and the picture's width across, and less the button bar and title bar down;
    // e.g. a 1920-wide screen leaves 1280 - 18 - 40 = 1222.
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    const int maxWidth = desktop.width() / 3 * 2 - 18 - d->image->width();
    const int maxHeight = desktop.height() / 3 * 2 - d->buttonBar->sizeHint().height() - winTitleBarHeight();

    // A line with more characters than the allowed width has pixels is wider than allowed: spare
    // the measuring of a huge unwrapped line.
    int longestLine = 0;
    // Counts characters per line; since start may equal size, a trailing newline adds an empty
    // last line and empty text counts as one empty line.
    for (int start = 0; start <= text.size();) {
        int end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        longestLine = qMax(longestLine, end - start);
        start = end + 1;
    }
    d->label->setMessage(text, false);
    // The character count is checked first, so a line that is clearly too long is never laid out
    // unwrapped just to be measured.
    const bool tooWide = longestLine > maxWidth || d->label->naturalSize().width() > maxWidth;
    int width;
    int height;
    // Too wide: wrap at the full allowed width and take the wrapped height; otherwise keep the
    // natural size, widened to at least 300.
    if (tooWide) {
        d->label->setMessage(text, true);
        width = maxWidth;
        height = d->label->heightForWidth(width);
    } else {
        const QSize natural = d->label->naturalSize();
        width = qMax(natural.width(), kMinMessageWidth);
        height = natural.height();
    }
    const bool scrolls = height > maxHeight;
    // qMax keeps the upper bound at or above 40 on tiny screens; e.g. text 2000 high against
    // maxHeight 600 scrolls in a box 600 high.
    height = qBound(kMinMessageHeight, height, qMax(kMinMessageHeight, maxHeight));
    // The bar is there exactly when the text is taller than the box, and gets room of its own, so
    // that the text keeps the width it was measured for.
    d->scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (scrolls)
        width += d->scroll->verticalScrollBar()->sizeHint().width();
    d->scroll->setFixedSize(width, height);
    adjustSize();
}

void VMsgDlg::setDialog(const QString& title, const QString& text, const QString& detail, ButtonText buttons,
                        DefaultButton def, int timeout, bool showDetail)
{
    // An empty title keeps the type's default title set by the constructor.
    if (!title.isEmpty())
        setWindowTitle(title);
    setMsgInfo(text);
    if (buttons == BtnYesNo) {
        d->okBtn->setText(QStringLiteral("是"));
        // Only a question has a Cancel button to relabel.
        if (d->cancelBtn)
            d->cancelBtn->setText(QStringLiteral("否"));
    } else if (timeout >= 1) {
        // The starting label shows whole seconds, e.g. 5000 gives 5; ticks then overwrite it.
        d->okBtn->setText(QStringLiteral("确定(%1)").arg(timeout / 1000));
    }
    // DefCancel takes effect only where a Cancel button exists.
    if (def == DefCancel && d->cancelBtn) {
        d->okBtn->setDefault(false);
        d->cancelBtn->setDefault(true);
        d->cancelBtn->setFocus();
    }
    // Detail text is dropped when the box was built without a detail area, and shown at once only
    // with showDetail.
    if (!detail.isEmpty() && d->detail) {
        d->detail->setHtml(detail);
        if (showDetail) {
            d->detail->show();
            adjustSize();
        }
    }
    if (timeout > 0)
        d->countdown->start(std::chrono::milliseconds(timeout));
}

void VMsgDlg::doOkButtonClick()
{
    done(QDialog::Accepted);
}

void VMsgDlg::doCancelButtonClick()
{
    done(QDialog::Rejected);
}

void VMsgDlg::doShowDetailButtonClick()
{
    if (!d->detail)
        return;
    d->detail->setVisible(!d->detail->isVisible());
    // Resizes the dialog so it grows or shrinks with the detail area.
    adjustSize();
}

QString VMsgDlg::defaultTitle(MessageType type)
{
    switch (type) {
    case MsgInfo:
        return QStringLiteral("信息");
    case MsgFinish:
        return QStringLiteral("提示");
    case MsgWarning:
        return QStringLiteral("警告");
    case MsgError:
        return QStringLiteral("错误");
    case MsgConfirm:
        return QStringLiteral("问询");
    }
    return QString();
}

bool VMsgDlg::info(const QString& text, const QString& title, Qt::WindowModality modality, int timeout)
{
    return msgBox(nullptr, MsgInfo, text, title, modality, timeout);
}

bool VMsgDlg::finish(const QString& text, const QString& title, Qt::WindowModality modality, int timeout)
{
    return msgBox(nullptr, MsgFinish, text, title, modality, timeout);
}

bool VMsgDlg::warning(const QString& text, const QString& title, Qt::WindowModality modality, int timeout)
{
    return msgBox(nullptr, MsgWarning, text, title, modality, timeout);
}

bool VMsgDlg::error(const QString& text, const QString& title, Qt::WindowModality modality, int timeout)
{
    return msgBox(nullptr, MsgError, text, title, modality, timeout);
}

bool VMsgDlg::confirm(const QString& text, const QString& title, ButtonText buttons, DefaultButton def)
{
    return msgBox(nullptr, MsgConfirm, text, title, Qt::ApplicationModal, 0, buttons, def);
}

bool VMsgDlg::msgBox(QWidget* parent, MessageType type, const QString& text, const QString& title,
                     Qt::WindowModality modality, int timeout, ButtonText buttons, DefaultButton def,
                     const QString& detail, bool showDetail)
{
    const QString shownTitle = title.isEmpty() ? defaultTitle(type) : title;
    // Warnings and errors are logged at level 2, other types at 1.
    VFRAME_LOG_AT(lcWidgets, type >= MsgWarning ? 2 : 1, QStringLiteral("[%1] %2").arg(shownTitle, text));

    // The hook is copied under the lock and called outside it, so a hook may call setHook or ask
    // for another box without blocking on the same mutex.
    Hook hook;
    {
        QMutexLocker lock(&hookState()->mutex);
        hook = hookState()->hook;
    }
    if (hook)
        return hook(Request{type, text, shownTitle, detail, int(modality), buttons, def, timeout});
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Without a QApplication no widget can exist, so the default answer is returned.
    if (isNonInteractive() || !app)
        return defaultAnswer(type, def);

    // Captures by value so it can still run on the GUI thread after this call has returned; shown
    // receives the box so it can be closed from outside.
    auto show = [=](QWidget* owner, bool wait, QPointer<VMsgDlg>* shown = nullptr) {
        auto* box = new VMsgDlg(owner, type, modality, !detail.isEmpty());
        box->setDialog(title, text, detail, buttons, def, timeout, showDetail);
        if (shown)
            *shown = box;
        if (!wait || modality == Qt::NonModal) {
            box->show();
            return true;
        }
        return box->exec() == QDialog::Accepted;
    };
    if (QThread::currentThread() != app->thread()) {
        // Boxes live on the GUI thread only. A question waits there for the user's answer; other
        // boxes do not hold the asking thread up and answer as their default button would.
        QPointer<QWidget> owner(parent);
        // The first callback builds and runs the box on the GUI thread; the second closes it as
        // Cancel if it still exists, the shared QPointer turning null once the box has deleted
        // itself.
        if (type == MsgConfirm && modality != Qt::NonModal) {
            auto shown = std::make_shared<QPointer<VMsgDlg>>();
            return VNotifier::askOnGuiThread(
                [owner, show, shown] {
                    return show(owner ? owner.data() : defaultParent(), true, shown.get());
                },
                [shown] {
                    if (*shown)
                        (*shown)->done(QDialog::Rejected);
                },
                lcWidgets, text);
        }
        // Queued to the application's thread, so the box appears later while this thread goes on
        // at once with the default answer.
        QMetaObject::invokeMethod(
            app, [owner, show]() { show(owner ? owner.data() : defaultParent(), false); },
            Qt::QueuedConnection);
        return defaultAnswer(type, def);
    }
    return show(parent ? parent : defaultParent(), true);
}

void VMsgDlg::setHook(Hook hook)
{
    QMutexLocker lock(&hookState()->mutex);
    hookState()->hook = std::move(hook);
}

void VMsgDlg::clearHook()
{
    setHook(Hook());
}

void VMsgDlg::setNonInteractive(bool on)
{
    QMutexLocker lock(&hookState()->mutex);
    hookState()->nonInteractive = on;
}

// The lock is released before the application property is read.
bool VMsgDlg::isNonInteractive()
{
    {
        QMutexLocker lock(&hookState()->mutex);
        if (hookState()->nonInteractive)
            return true;
    }
    QCoreApplication* app = QCoreApplication::instance();
    return app && app->property("vframeNonInteractive").toBool();
}

namespace {
// Read and set on the GUI thread only.
QPointer<QWidget> g_mainForm;
} // namespace

void VMsgDlg::setMainForm(QWidget* mainForm)
{
    g_mainForm = mainForm;
}

QWidget* VMsgDlg::mainForm()
{
    return g_mainForm.data();
}
