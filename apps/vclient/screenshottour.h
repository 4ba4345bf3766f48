#pragma once
#include <QObject>
#include <QString>

class ClientHost;
class QWidget;

// A scripted walk through the client for the documentation: logs in through the login window
// and saves pictures of what a user sees on the way into a folder, then ends the program.
class ScreenshotTour : public QObject
{
    Q_OBJECT
public:
    ScreenshotTour(ClientHost* host, const QString& dir, QObject* parent = nullptr);
    void start();

    // A window with the popups over it (suggestion lists are windows of their own).
    static QImage picture(QWidget* window);

private:
    void step();
    // Digits typed as key presses, as a user types them.
    static void typeText(QWidget* widget, const QString& digits);
    bool save(QWidget* window, const QString& name);
    void waitFor(const std::function<bool()>& ready, int timeoutMs, const std::function<void()>& then);

    ClientHost* m_host;
    QString m_dir;
    int m_step = 0;
};
