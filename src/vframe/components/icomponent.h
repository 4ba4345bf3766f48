#pragma once
#include "framework/vframeglobal.h"

#include <QFrame>
#include <QMap>
#include <QVariant>
#include <memory>

class VSignalSlotDefine;
class IComponentPrivate;

// Base of every view component a module creates. It lives in a dock pane or a view window and
// publishes, by name, the signals and slots the configured links connect.
class VFRAME_EXPORT IComponent : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY(IComponent)

public:
    IComponent(QWidget* parent, const QString& comId, const QString& instanceName);
    ~IComponent() override;

    virtual QString explain() const;
    // The menu right of the component's configuration; 0 when it has none.
    virtual int authId() const;
    // A generic command entry; components answer the actions they know.
    virtual QVariant execComAction(const QString& action, const QMap<QString, QVariant>* params);
    virtual void saveScene();
    virtual void restoreScene();

    QString comId() const;
    QString comCfgGroup() const;
    void setComCfgGroup(const QString& group);
    QWidget* viewWindow() const;
    void setViewWindow(QWidget* window);

    // Set as dynamic properties by the code that places the component.
    int wbId() const;
    int viewId() const;
    int groupId() const;
    bool showTitle() const;

    void openView(int viewId);
    bool closeView();
    bool closeComponent();
    bool isShow() const;
    int titleBarHeight() const;
    int winBorderWidth() const;
    void addTitleBarWidget(QWidget* widget, int alignment, int spacing, bool stretch);

    // Signals of the pane that holds the component; false outside a pane.
    bool connectInitComponentSignal(QObject* receiver, const char* method,
                                    Qt::ConnectionType type = Qt::AutoConnection);
    bool connectShowComponentSignal(QObject* receiver, const char* method,
                                    Qt::ConnectionType type = Qt::AutoConnection);
    bool connectHideComponentSignal(QObject* receiver, const char* method,
                                    Qt::ConnectionType type = Qt::AutoConnection);
    // Signals of the view window, or else of the view that holds the pane.
    bool connectViewActivateSignal(QObject* receiver, const char* method,
                                   Qt::ConnectionType type = Qt::AutoConnection);
    bool connectViewDeactivateSignal(QObject* receiver, const char* method,
                                     Qt::ConnectionType type = Qt::AutoConnection);

    const QMap<QString, VSignalSlotDefine*>& signalMap() const;
    const QMap<QString, VSignalSlotDefine*>& slotMap() const;

signals:
    void onOpenView(int viewId);

protected:
    // name: the name the links use; signature: the Qt signature (empty: the name); caption: for people.
    void registSignal(const QString& name, const QString& signature, const QString& caption);
    void registSlot(const QString& name, const QString& signature, const QString& caption);

private:
    bool connectPaneSignal(const char* signal, QObject* receiver, const char* method,
                           Qt::ConnectionType type) const;
    bool connectViewSignal(const char* signal, QObject* receiver, const char* method,
                           Qt::ConnectionType type) const;

    std::unique_ptr<IComponentPrivate> const d;
};
