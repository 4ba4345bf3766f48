// Renders dock panes, docked (active and inactive) and floating, to PNG files: gallery_docks OUTDIR
#include "components/icomponent.h"
#include "components/vdockpane.h"
#include "components/vdocktitlebar.h"
#include "galleryshots.h"
#include "skinloop.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstdio>

namespace {

using namespace gallery;

// A holdings view as a module would publish it.
IComponent* holdings()
{
    // The component is created without a parent and returned to the caller, which hands it to a
    // dock pane.
    auto* c = new IComponent(nullptr, QStringLiteral("trade.hold"), QStringLiteral("hold"));
    auto* layout = new QVBoxLayout(c);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* table = new QTableWidget(5, 4, c);
    table->setHorizontalHeaderLabels({QStringLiteral("证券代码"), QStringLiteral("证券名称"),
                                      QStringLiteral("持仓数量"), QStringLiteral("浮动盈亏")});
    // Five fixed rows of text. The sign of the last column decides its colour below.
    const char* rows[][4] = {{"600000", "浦发银行", "12,000", "1,250.00"},
                             {"000001", "平安银行", "8,500", "-320.50"},
                             {"600519", "贵州茅台", "200", "15,880.00"},
                             {"000858", "五粮液", "1,000", "-2,100.00"},
                             {"601318", "中国平安", "3,000", "480.00"}};
    for (int r = 0; r < 5; ++r) {
        for (int col = 0; col < 4; ++col) {
            auto* item = new QTableWidgetItem(QString::fromUtf8(rows[r][col]));
            // Columns 2 and 3 hold numbers, so they are right-aligned.
            if (col >= 2)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (col == 3)
                item->setForeground(rows[r][col][0] == '-' ? QColor(0, 150, 60) : QColor(220, 30, 30));
            table->setItem(r, col, item);
        }
    }
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table);
    return c;
}

// Built the same way as holdings, with a single label held at the top by the stretch.
IComponent* note(const QString& text)
{
    auto* c = new IComponent(nullptr, QStringLiteral("trade.note"), QStringLiteral("note"));
    auto* layout = new QVBoxLayout(c);
    layout->addWidget(new QLabel(text, c));
    layout->addStretch();
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Falls back to the current folder when no argument is given.
    setOutputDir(argc, argv, QDir::currentPath());

    const int skins = forEachSkin([](const QString& skin) {
        g_skin = skin;
        QMainWindow window;
        window.resize(760, 420);
        auto* centre = new QLabel(QStringLiteral("工作区"));
        centre->setAlignment(Qt::AlignCenter);
        window.setCentralWidget(centre);

        auto* hold = new VDockPane(&window);
        hold->setWindowTitle(QStringLiteral("持仓"));
        hold->setComponent(holdings());
        auto* search = new QLineEdit;
        search->setPlaceholderText(QStringLiteral("代码/简称"));
        // A title-bar edit needs a bar tall enough for its text and frame.
        hold->dockTitleBar()->setTitleBarHeight(26);
        search->resize(120, 22);
        hold->addTitleBarWidget(search, int(Qt::AlignLeft | Qt::AlignVCenter), 8, false);
        window.addDockWidget(Qt::LeftDockWidgetArea, hold);

        auto* info = new VDockPane(&window);
        info->setWindowTitle(QStringLiteral("消息"));
        // The pane gets only the closable and movable features, not floatable, so it shows only a
        // close button, as its note says.
        info->setDockFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
        info->setComponent(note(QStringLiteral("不可浮动的停靠窗格: 只有关闭按钮")));
        window.addDockWidget(Qt::RightDockWidgetArea, info);

        window.show();
        // The window is activated so that the first picture shows the panes in the active window.
        window.activateWindow();
        settle();
        save(&window, QStringLiteral("docks_docked"));

        // The floating pane is its own window; rendered alone it shows the dock button.
        hold->setFloating(true);
        hold->resize(420, 220);
        // The floating pane is activated as its own window so that its title bar is drawn active.
        hold->activateWindow();
        settle();
        save(hold, QStringLiteral("docks_floating"));

        // Wider border and a taller bar.
        hold->setFloating(false);
        info->setWinBorderWidth(3);
        info->dockTitleBar()->setTitleBarHeight(26);
        settle();
        save(&window, QStringLiteral("docks_border"));
    });
    // Zero skins means no style loaded, which is reported as exit code 1. Otherwise the number of
    // pictures written is printed.
    if (skins == 0)
        return 1;
    std::printf("gallery_docks: %d pictures in %s\n", g_count, qPrintable(g_dir));
    return 0;
}
