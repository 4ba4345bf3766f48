/*
 * Drives a scripted run through the client: each call to step runs the stage numbered by m_step,
 * then arranges for the next call once that stage's wait or delay ends, so the stages run strictly
 * one after another on the event loop. waitFor polls a condition, typeText feeds digit key events,
 * and save writes the picture from picture into the chosen folder. The default stage quits the
 * application.
 */
#include "screenshottour.h"

#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "clienthost.h"
#include "components/icomponent.h"
#include "components/vcontext.h"
#include "datawidgets/vstockedit.h"
#include "loginform.h"
#include "mainwindow.h"
#include "ui/vcommonoption.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <functional>

ScreenshotTour::ScreenshotTour(ClientHost* host, const QString& dir, QObject* parent)
    : QObject(parent), m_host(host), m_dir(dir)
{
}

void ScreenshotTour::start()
{
    QDir().mkpath(m_dir);
    // The folder is created first so every later save has somewhere to write; the delay lets the
    // login window show before its picture is taken.
    QTimer::singleShot(500, this, &ScreenshotTour::step);
}

QImage ScreenshotTour::picture(QWidget* window)
{
    QImage image = window->grab().toImage();
    QPainter painter(&image);
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    // Other top-level widgets are drawn over the grab at their offset from the window's own
    // origin, so a suggestion list shown below an edit appears where the user sees it.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Qt::Popup contains the Window bit, so that bit is masked off; otherwise every ordinary
        // visible window would also be painted in.
        if (w == window || !w->isVisible() || !(w->windowFlags() & Qt::Popup & ~Qt::Window))
            continue;
        painter.drawPixmap(w->mapToGlobal(QPoint(0, 0)) - origin, w->grab());
    }
    return image;
}

bool ScreenshotTour::save(QWidget* window, const QString& name)
{
    const QString path = QDir(m_dir).filePath(name);
    const bool ok = picture(window).save(path);
    qInfo("%s %s", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

void ScreenshotTour::waitFor(const std::function<bool()>& ready, int timeoutMs,
                             const std::function<void()>& then)
{
    auto* timer = new QTimer(this);
    auto* clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(100);
    // Polls every 100 ms. Then runs exactly once, either when ready is true or when timeoutMs has
    // passed, so callers must cope with the condition still being false.
    connect(timer, &QTimer::timeout, this, [=]() {
        if (!ready() && clock->elapsed() < timeoutMs)
            return;
        timer->stop();
        timer->deleteLater();
        // The heap clock is owned by this callback and freed here, once the timer has been
        // stopped.
        delete clock;
        then();
    });
    timer->start();
}

void ScreenshotTour::typeText(QWidget* widget, const QString& digits)
{
    for (const QChar c : digits) {
        // Assumes the characters are digits, because Qt::Key_0 to Qt::Key_9 are consecutive: '6'
        // gives Key_0 + 6, which is Key_6.
        const int key = Qt::Key_0 + (c.unicode() - '0');
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QCoreApplication::sendEvent(widget, &release);
    }
}

void ScreenshotTour::step()
{
    MainWindow* main = m_host->mainWindow();
    LoginForm* login = m_host->loginForm();
    VContext* context = vContext();
    // Post-increment: the next call to step runs the following stage even when this stage skips
    // ahead by calling step itself.
    switch (m_step++) {
    case 0:
        save(login, QStringLiteral("login.png"));
        login->doLoginClicked();
        // Up to a minute for the login and workbench build to finish.
        waitFor([=]() { return main->isWorkbenchOpen(); }, 60000, [this]() { step(); });
        return;
    case 1: {
        // Holdings loaded and valued against quotes at least once.
        auto ready = [=]() {
            VCacheItem* holds = context && context->cacheMgr()
                                    ? context->cacheMgr()->find(QStringLiteral("@stkhold"))
                                    : nullptr;
            // Waits until the holdings cache has settled with at least one row, so that the
            // workbench picture shows filled tables.
            return holds && holds->cacheState() == cacheNormal && holds->rowCount() > 0;
        };
        waitFor(ready, 60000, [=]() {
            // A security in order entry: its quote fills the quote panel.
            IComponent* entry = main->component(QStringLiteral("trade.entry"));
            if (auto* stock = entry ? entry->findChild<VStockEdit*>(QStringLiteral("stock")) : nullptr) {
                stock->setFocus();
                typeText(stock, QStringLiteral("600036"));
                waitFor([stock]() { return stock->isPopupVisible(); }, 10000,
                        [stock]() {
                            // Return picks the suggestion shown under the typed code.
                            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                            QCoreApplication::sendEvent(stock, &enter);
                        });
            }
            // Runs whether or not order entry was found, so the tour still moves on; the six
            // seconds leave time for the quote to arrive.
            QTimer::singleShot(6000, this, [=]() {
                save(main, QStringLiteral("workbench.png"));
                step();
            });
        });
        return;
    }
    case 2: {
        // Order entry with the suggestion list open under a typed code.
        IComponent* entry = main->component(QStringLiteral("trade.entry"));
        auto* stock = entry ? entry->findChild<VStockEdit*>(QStringLiteral("stock")) : nullptr;
        if (!stock) {
            qWarning("no order entry on the workbench");
            step();
            return;
        }
        stock->setFocus();
        // What is typed replaces the code shown, as a user's typing over it does.
        stock->clear();
        typeText(stock, QStringLiteral("600"));
        waitFor([stock]() { return stock->isPopupVisible(); }, 5000,
                [=]() {
                    QTimer::singleShot(500, this, [=]() {
                        save(main, QStringLiteral("entry.png"));
                        stock->hidePopup();
                        stock->clear();
                        step();
                    });
                });
        return;
    }
    case 3:
        // The hook is set before the dialog opens; its timer is tied to the dialog, so it does not
        // fire once the dialog is gone.
        VCommonOption::setHook([this](VCommonOption* dialog) {
            QTimer::singleShot(800, dialog, [this, dialog]() {
                save(dialog, QStringLiteral("options.png"));
                dialog->reject();
            });
        });
        // Deferred to the event loop so that this step call returns first. The hook is cleared
        // once showOptions returns, so later option dialogs are not captured.
        QTimer::singleShot(0, this, [=]() {
            main->showOptions();
            VCommonOption::setHook(nullptr);
            step();
        });
        return;
    case 4:
        // A style that cannot be switched to skips the picture rather than stopping the tour.
        if (!main->switchStyle(QStringLiteral("dark"))) {
            step();
            return;
        }
        QTimer::singleShot(1500, this, [=]() {
            save(main, QStringLiteral("dark.png"));
            step();
        });
        return;
    default:
        QApplication::quit();
        return;
    }
}
