/*
 * Implements the base of module components: their identity, their placement, and the registry of
 * named signals and slots that links connect by name. Placement queries go to the parent widget
 * when it is a VDockPane and otherwise fall back to the component itself or to zero. View signals
 * come from the view window that was set, or else from the pane's parent. The default virtual
 * hooks do nothing and return empty values. The private part owns every registered definition and
 * deletes them with the component.
 */
#include "components/icomponent.h"

#include "components/vcomconfig.h"
#include "components/vcommgr.h"
#include "components/vcontext.h"
#include "components/vdockpane.h"
#include "components/vsignalslotdefine.h"
#include "framework/vlogging.h"

// Owns each VSignalSlotDefine in both maps; the destructor deletes them all.
class IComponentPrivate
{
public:
    ~IComponentPrivate()
    {
        qDeleteAll(slotMap);
        qDeleteAll(signalMap);
    }

    QString comId;
    QString comCfgGroup;
    QWidget* viewWindow = nullptr;
    QMap<QString, VSignalSlotDefine*> slotMap;
    QMap<QString, VSignalSlotDefine*> signalMap;
};

namespace {

// The definition stored under the same name is deleted before the new one takes its key, so
// registering a name again replaces it without leaking; on a new name, value gives null and
// deleting null does nothing.
void replaceDefine(QMap<QString, VSignalSlotDefine*>& map, VSignalSlotDefine* define)
{
    delete map.value(define->name());
    map.insert(define->name(), define);
}

} // namespace

IComponent::IComponent(QWidget* parent, const QString& comId, const QString& instanceName)
    : QFrame(parent), d(new IComponentPrivate)
{
    d->comId = comId;
    setObjectName(instanceName);
}

IComponent::~IComponent() = default;

QString IComponent::explain() const
{
    return QString();
}

int IComponent::authId() const
{
    // Any missing link in the chain gives 0: no context, no manager, or no configuration for this
    // comId.
    VContext* context = vContext();
    VComMgr* comMgr = context ? context->comMgr() : nullptr;
    const VComConfig* config = comMgr ? comMgr->find(d->comId) : nullptr;
    return config ? config->authId() : 0;
}

QVariant IComponent::execComAction(const QString& action, const QMap<QString, QVariant>* params)
{
    Q_UNUSED(action)
    Q_UNUSED(params)
    return QVariant();
}

void IComponent::saveScene() {}

void IComponent::restoreScene() {}

QString IComponent::comId() const
{
    return d->comId;
}

QString IComponent::comCfgGroup() const
{
    return d->comCfgGroup;
}

void IComponent::setComCfgGroup(const QString& group)
{
    d->comCfgGroup = group;
}

QWidget* IComponent::viewWindow() const
{
    return d->viewWindow;
}

void IComponent::setViewWindow(QWidget* window)
{
    d->viewWindow = window;
}

int IComponent::wbId() const
{
    // An unset dynamic property reads as an invalid QVariant, and toInt turns that into 0.
    return property("wbId").toInt();
}

int IComponent::viewId() const
{
    return property("viewId").toInt();
}

int IComponent::groupId() const
{
    return property("groupId").toInt();
}

bool IComponent::showTitle() const
{
    // Stored as an int; any non-zero value counts as shown, and an unset property counts as
    // hidden.
    return property("showTitle").toInt() != 0;
}

void IComponent::openView(int viewId)
{
    emit onOpenView(viewId);
}

bool IComponent::closeView()
{
    // Without a view window nothing is closed and the answer is false.
    return d->viewWindow ? d->viewWindow->close() : false;
}

bool IComponent::closeComponent()
{
    // Closing the parent closes the whole pane around the component; a component without a parent
    // closes only itself.
    if (QWidget* parent = parentWidget())
        return parent->close();
    return close();
}

bool IComponent::isShow() const
{
    // Inside a dock pane the pane's own notion of being shown counts; elsewhere the widget's
    // visibility does.
    if (auto* pane = qobject_cast<VDockPane*>(parentWidget()))
        return pane->isShow();
    return isVisible();
}

int IComponent::titleBarHeight() const
{
    auto* pane = qobject_cast<VDockPane*>(parentWidget());
    QWidget* bar = pane ? pane->titleBarWidget() : nullptr;
    if (!bar)
        return 0;
    const QRect g = bar->geometry();
    // QRect's bottom is top + height - 1, so this gives the bar's height: top 0 and bottom 23 give
    // 24.
    return g.bottom() - g.top() + 1;
}

int IComponent::winBorderWidth() const
{
    auto* pane = qobject_cast<VDockPane*>(parentWidget());
    return pane ? pane->winBorderWidth() : 0;
}

void IComponent::addTitleBarWidget(QWidget* widget, int alignment, int spacing, bool stretch)
{
    if (auto* pane = qobject_cast<VDockPane*>(parentWidget())) {
        pane->addTitleBarWidget(widget, alignment, spacing, stretch);
        return;
    }
    // Outside a dock pane the widget is not placed, and only this warning is logged.
    qCWarning(lcComponents).noquote() << QStringLiteral("元件容器不是VDockPane组件,不能添加工具栏组件.");
}

bool IComponent::connectPaneSignal(const char* signal, QObject* receiver, const char* method,
                                   Qt::ConnectionType type) const
{
    auto* pane = qobject_cast<VDockPane*>(parentWidget());
    if (!pane)
        return false;
    // The string-based connect returns a Connection; bool is false when no connection was made,
    // for example when the pane has no such signal.
    return bool(QObject::connect(pane, signal, receiver, method, type));
}

bool IComponent::connectInitComponentSignal(QObject* receiver, const char* method, Qt::ConnectionType type)
{
    return connectPaneSignal(SIGNAL(onInitComponent()), receiver, method, type);
}

bool IComponent::connectShowComponentSignal(QObject* receiver, const char* method, Qt::ConnectionType type)
{
    return connectPaneSignal(SIGNAL(onShowComponent()), receiver, method, type);
}

bool IComponent::connectHideComponentSignal(QObject* receiver, const char* method, Qt::ConnectionType type)
{
    return connectPaneSignal(SIGNAL(onHideComponent()), receiver, method, type);
}

bool IComponent::connectViewSignal(const char* signal, QObject* receiver, const char* method,
                                   Qt::ConnectionType type) const
{
    // A view window set through setViewWindow takes precedence over the pane's parent.
    QWidget* view = d->viewWindow;
    if (!view) {
        auto* pane = qobject_cast<VDockPane*>(parentWidget());
        view = pane ? pane->parentWidget() : nullptr;
    }
    if (!view)
        return false;
    return bool(QObject::connect(view, signal, receiver, method, type));
}

bool IComponent::connectViewActivateSignal(QObject* receiver, const char* method, Qt::ConnectionType type)
{
    return connectViewSignal(SIGNAL(onViewActivate()), receiver, method, type);
}

bool IComponent::connectViewDeactivateSignal(QObject* receiver, const char* method, Qt::ConnectionType type)
{
    return connectViewSignal(SIGNAL(onViewDeactivate()), receiver, method, type);
}

const QMap<QString, VSignalSlotDefine*>& IComponent::signalMap() const
{
    return d->signalMap;
}

const QMap<QString, VSignalSlotDefine*>& IComponent::slotMap() const
{
    return d->slotMap;
}

void IComponent::registSignal(const QString& name, const QString& signature, const QString& caption)
{
    // When a name is registered twice, the later signature and caption replace the earlier ones.
    replaceDefine(d->signalMap, new VSignalSlotDefine(name, signature, caption));
}

void IComponent::registSlot(const QString& name, const QString& signature, const QString& caption)
{
    replaceDefine(d->slotMap, new VSignalSlotDefine(name, signature, caption));
}
