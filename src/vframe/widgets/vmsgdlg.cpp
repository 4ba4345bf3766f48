#include "widgets/vmsgdlg.h"

#include "vclock.h"
#include "vcontext.h"
#include "voutput.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QThread>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <cmath>

namespace {

struct HookState
{
    QMutex mutex;
    VMsgDlg::Hook hook;
    bool nonInteractive = false;
};
Q_GLOBAL_STATIC(HookState, hookState)

constexpr int kButtonWidth = 75;
constexpr int kMinMessageWidth = 300;
constexpr int kMinMessageHeight = 40;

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

bool defaultAnswer(VMsgDlg::MessageType type, VMsgDlg::DefaultButton def)
{
    return type != VMsgDlg::MsgConfirm || def == VMsgDlg::DefOk;
}

QWidget* defaultParent()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    if (VContext* context = vContext())
        return context->mainForm();
    return nullptr;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedWidth(kButtonWidth);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    return button;
}

} // namespace

class VMsgDlgPrivate
{
public:
    VMsgDlg::MessageType type = VMsgDlg::MsgInfo;
    QLabel* image = nullptr;
    QScrollArea* scroll = nullptr;
    QLabel* label = nullptr;
    QFrame* buttonBar = nullptr;
    QPushButton* detailBtn = nullptr;
    QPushButton* okBtn = nullptr;
    QPushButton* cancelBtn = nullptr;
    QTextEdit* detail = nullptr;
    int remaining = 0;
    int timerId = -1;
    qint64 deadlineMs = 0;
};

VMsgDlg::VMsgDlg(QWidget* parent, MessageType type, Qt::WindowModality modality, bool withDetail)
    : VDialog(parent, 3, 1), d(new VMsgDlgPrivate)
{
    d->type = type;
    setAllowResize(false);
    setShowMinimumButton(false);
    setShowMaximumButton(false);
    if (!parent)
        setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    auto* panel = new QFrame(this);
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
    d->label = new QLabel(d->scroll);
    d->label->setObjectName(QStringLiteral("msg-label"));
    d->label->setContentsMargins(6, 6, 6, 6);
    d->label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Messages often carry server text: shown as written, never interpreted as markup.
    d->label->setTextFormat(Qt::PlainText);
    d->label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    d->scroll->setWidget(d->label);
    panelLayout->addWidget(d->image);
    panelLayout->addWidget(d->scroll);
    main->addWidget(panel);

    d->buttonBar = new QFrame(this);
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
    setWindowTitle(defaultTitle(type));
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowModality(modality);
    setModal(modality != Qt::NonModal);
    setAttribute(Qt::WA_DeleteOnClose);
    d->okBtn->setFocus();
}

VMsgDlg::~VMsgDlg()
{
    delete d;
}

VMsgDlg::MessageType VMsgDlg::messageType() const
{
    return d->type;
}

int VMsgDlg::remainingSeconds() const
{
    return d->timerId != -1 ? d->remaining : 0;
}

void VMsgDlg::setTitleIcon(MessageType type)
{
    const QPixmap pixmap(QLatin1String(iconPath(type)));
    d->image->setPixmap(pixmap);
    setWindowIcon(QIcon(pixmap));
}

void VMsgDlg::setMsgInfo(const QString& text)
{
    d->label->setWordWrap(false);
    d->label->setText(text);
    const QSize natural = d->label->sizeHint();
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    const int maxWidth = desktop.width() / 3 * 2 - 18 - d->image->width();
    const int maxHeight = desktop.height() / 3 * 2 - d->buttonBar->sizeHint().height() - winTitleBarHeight();
    int width = natural.width();
    int height = natural.height();
    if (width > maxWidth) {
        d->label->setWordWrap(true);
        width = maxWidth;
        height = d->label->heightForWidth(width);
    } else {
        width = qMax(width, kMinMessageWidth);
    }
    height = qBound(kMinMessageHeight, height, qMax(kMinMessageHeight, maxHeight));
    if (natural.height() > height || (d->label->wordWrap() && d->label->heightForWidth(width) > height)) {
        // Room for the vertical scroll bar, so that the wrapped text is not cut at the right.
        const int bar = d->scroll->verticalScrollBar()->sizeHint().width();
        if (d->label->wordWrap())
            width = qMin(width + bar, maxWidth + bar);
        else
            width += bar;
    }
    d->scroll->setFixedSize(width, height);
    adjustSize();
}

void VMsgDlg::setDialog(const QString& title, const QString& text, const QString& detail, ButtonText buttons,
                        DefaultButton def, int timeout, bool showDetail)
{
    if (!title.isEmpty())
        setWindowTitle(title);
    setMsgInfo(text);
    if (buttons == BtnYesNo) {
        d->okBtn->setText(QStringLiteral("是"));
        if (d->cancelBtn)
            d->cancelBtn->setText(QStringLiteral("否"));
    } else if (timeout >= 1) {
        d->okBtn->setText(QStringLiteral("确定(%1)").arg(timeout / 1000));
    }
    if (def == DefCancel && d->cancelBtn) {
        d->okBtn->setDefault(false);
        d->cancelBtn->setDefault(true);
        d->cancelBtn->setFocus();
    }
    if (!detail.isEmpty() && d->detail) {
        d->detail->setHtml(detail);
        if (showDetail) {
            d->detail->show();
            adjustSize();
        }
    }
    if (timeout > 0) {
        d->remaining = timeout / 1000;
        d->deadlineMs = vclock::nowMs() + qint64(d->remaining) * 1000;
        if (d->timerId != -1)
            killTimer(d->timerId);
        d->timerId = startTimer(1000, Qt::CoarseTimer);
    }
}

void VMsgDlg::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != d->timerId) {
        VDialog::timerEvent(event);
        return;
    }
    // Count by the clock rather than by ticks, so a late tick does not stretch the countdown.
    const qint64 left = d->deadlineMs - vclock::nowMs();
    d->remaining = qMin(d->remaining - 1, int(std::ceil(left / 1000.0)));
    if (d->remaining < 1) {
        killTimer(d->timerId);
        d->timerId = -1;
        done(QDialog::Accepted);
        return;
    }
    d->okBtn->setText(QStringLiteral("确定(%1)").arg(d->remaining));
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
    vlog::output(type >= MsgWarning ? 2 : 1, QStringLiteral("vmsgdlg"), __LINE__,
                 QStringLiteral("[%1] %2").arg(shownTitle, text));

    Hook hook;
    {
        QMutexLocker lock(&hookState()->mutex);
        hook = hookState()->hook;
    }
    if (hook)
        return hook(Request{type, text, shownTitle, detail, int(modality), buttons, def, timeout});
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (isNonInteractive() || !app)
        return defaultAnswer(type, def);

    auto show = [=](QWidget* owner, bool wait) {
        auto* box = new VMsgDlg(owner, type, modality, !detail.isEmpty());
        box->setDialog(title, text, detail, buttons, def, timeout, showDetail);
        if (!wait || modality == Qt::NonModal) {
            box->show();
            return true;
        }
        return box->exec() == QDialog::Accepted;
    };
    if (QThread::currentThread() != app->thread()) {
        // Boxes live on the GUI thread only. The asking thread does not wait for the user (the GUI
        // thread may be waiting for it): it gets the default answer while the box is shown there.
        QPointer<QWidget> owner(parent);
        QMetaObject::invokeMethod(
            app, [owner, show]() { show(owner ? owner.data() : defaultParent(), false); }, Qt::QueuedConnection);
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
