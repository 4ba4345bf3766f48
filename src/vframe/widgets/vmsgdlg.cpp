#include "widgets/vmsgdlg.h"

#include "voutput.h"

#include <QApplication>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QThread>

namespace {

struct HookState
{
    QMutex mutex;
    VMsgDlg::Hook hook;
    bool nonInteractive = false;
};
Q_GLOBAL_STATIC(HookState, hookState)

bool interactiveAllowed()
{
    if (hookState()->nonInteractive || qEnvironmentVariableIsSet("VFRAME_TEST"))
        return false;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return false;
    return QGuiApplication::platformName() != QLatin1String("offscreen") &&
           QGuiApplication::platformName() != QLatin1String("minimal");
}

} // namespace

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
    Q_UNUSED(timeout)
    Q_UNUSED(showDetail)
    const QString shownTitle = title.isEmpty() ? defaultTitle(type) : title;
    vlog::output(type >= MsgWarning ? 2 : 1, QStringLiteral("vmsgdlg"), __LINE__,
                 QStringLiteral("[%1] %2").arg(shownTitle, text));

    Hook hook;
    {
        QMutexLocker lock(&hookState()->mutex);
        hook = hookState()->hook;
    }
    if (hook)
        return hook(Request{type, text, shownTitle, detail, int(modality)});
    if (!interactiveAllowed())
        return type != MsgConfirm || def == DefOk;

    QMessageBox box(parent);
    box.setWindowTitle(shownTitle);
    box.setText(text);
    box.setDetailedText(detail);
    box.setWindowModality(modality);
    switch (type) {
    case MsgWarning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MsgError:
        box.setIcon(QMessageBox::Critical);
        break;
    case MsgConfirm:
        box.setIcon(QMessageBox::Question);
        break;
    default:
        box.setIcon(QMessageBox::Information);
        break;
    }
    QPushButton* ok = box.addButton(buttons == BtnYesNo ? QStringLiteral("是") : QStringLiteral("确定"),
                                    QMessageBox::AcceptRole);
    QPushButton* cancel = nullptr;
    if (type == MsgConfirm)
        cancel = box.addButton(buttons == BtnYesNo ? QStringLiteral("否") : QStringLiteral("取消"),
                               QMessageBox::RejectRole);
    box.setDefaultButton(def == DefCancel && cancel ? cancel : ok);
    box.exec();
    return box.clickedButton() == ok;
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
    hookState()->nonInteractive = on;
}

bool VMsgDlg::isNonInteractive()
{
    return !interactiveAllowed();
}
