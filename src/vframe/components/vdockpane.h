#pragma once
#include "framework/vframeglobal.h"

#include <QColor>
#include <QDockWidget>
#include <memory>

class IComponent;
class VDockTitleBar;
class VDockPanePrivate;

// A dock widget that hosts one business component inside a thin border under a title bar of its
// own, reports when the component is shown or hidden, and returns the component to the component
// manager when it goes.
class VFRAME_EXPORT VDockPane : public QDockWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(VDockPane)
    // Set by the skins' style sheets.
    Q_PROPERTY(QColor winBorderColor READ winBorderColor WRITE setWinBorderColor)
    Q_PROPERTY(QColor winBorderActiveColor READ winBorderActiveColor WRITE setWinBorderActiveColor)
    Q_PROPERTY(QColor titleFontColor READ titleFontColor WRITE setTitleFontColor)

public:
    explicit VDockPane(QWidget* parent);
    ~VDockPane() override;

    void setComponent(IComponent* component);
    IComponent* component() const;
    bool comLoaded() const;
    // Saves the component's scene and hands it back to its module through the component manager.
    void freeComponent();

    void setDockAreas(int areas);
    void setDockFeatures(int features);
    void setShowTitle(bool show);
    bool isShowTitle() const;
    // The last visibility the dock reported.
    bool isShow() const;
    void addTitleBarWidget(QWidget* widget, int alignment, int spacing, bool stretch);
    VDockTitleBar* dockTitleBar() const;

    void setWinBorderWidth(int width);
    int winBorderWidth() const;
    void setWinBorderColor(const QColor& color);
    QColor winBorderColor() const;
    void setWinBorderActiveColor(const QColor& color);
    QColor winBorderActiveColor() const;
    void setTitleFontColor(const QColor& color);
    QColor titleFontColor() const;
    void updateContentsMargins();

signals:
    void onInitComponent();
    void onShowComponent();
    void onHideComponent();

public slots:
    void initComponentComplete();
    void doShowComponent();
    void doHideComponent();
    void doVisibilityChanged(bool visible);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void setupUi();

    std::unique_ptr<VDockPanePrivate> const d;
};
