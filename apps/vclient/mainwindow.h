#pragma once
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

class QTableWidget;
class QTabWidget;
class VContext;

// The client's main window: the user's holdings, assets, orders and matches as the framework's
// caches hold them, refreshed every second so that valuations move with the market.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    void setContext(VContext* context);

private:
    struct View
    {
        QString cache;
        QStringList fields;
        QStringList captions;
        QTableWidget* table = nullptr;
    };
    void refresh();
    void fill(View& view);
    QObject* findCache(const QString& name) const;
    QString dictText(const QString& item, const QString& code) const;

    VContext* m_context = nullptr;
    QTabWidget* m_tabs = nullptr;
    QList<View> m_views;
    QTimer m_timer;
};
