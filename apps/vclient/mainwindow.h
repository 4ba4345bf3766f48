#pragma once
#include <QMainWindow>

class VContext;

// The client's main window; business views live in its dock panes.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    void setContext(VContext* context);

private:
    VContext* m_context = nullptr;
};
