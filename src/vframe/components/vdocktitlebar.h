#pragma once
#include "framework/vframeglobal.h"

#include <QDockWidget>
#include <QIcon>
#include <QWidget>
#include <memory>

class QAction;
class QToolButton;
class VDockTitleBarPrivate;

// The self-drawn title of a dock pane: icon, title, extra widgets and the dock, float and close
// buttons, shown as the dock's features and floating state allow.
class VFRAME_EXPORT VDockTitleBar : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(VDockTitleBar)

public:
    explicit VDockTitleBar(QWidget* parent);
    ~VDockTitleBar() override;

    void setShowTitleBar(bool show);
    bool showTitleBar() const;
    // Never below 16.
    void setTitleBarHeight(int height);
    int titleBarHeight() const;
    void setTitleFontColor(const QColor& color);
    QColor titleFontColor() const;
    void setTitleIcon(const QIcon& icon);
    QIcon titleIcon() const;
    // alignment: Qt::Alignment flags; left-aligned widgets follow the title, others go right.
    void addTitleBarWidget(QWidget* widget, int alignment, int spacing, bool stretch);
    void layoutTitleBarWidgets();

    QAction* closeAction() const;
    QAction* floatAction() const;
    QAction* dockAction() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void doTopLevelChanged(bool floating);
    void doFeaturesChanged(QDockWidget::DockWidgetFeatures features);
    void doSysStyleUpdate();

protected slots:
    void doCloseActionClicked();
    void doFloatActionClicked();
    void doDockActionClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* addButton(const QString& objectName, QAction* action, bool visible);
    QDockWidget* dock() const;

    std::unique_ptr<VDockTitleBarPrivate> const d;
};
