#include "mainwindow.h"

#include "vcontext.h"

#include <QLabel>
#include <QStatusBar>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main-window"));
    resize(1200, 760);
    auto* placeholder = new QLabel(this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
}

void MainWindow::setContext(VContext* context)
{
    m_context = context;
    if (m_context)
        setWindowTitle(m_context->sysName());
    statusBar()->showMessage(m_context ? QStringLiteral("用户 %1").arg(m_context->userId()) : QString());
}
