// A module library for the loader tests. One source, built several times: TESTMODULE_KIND picks
// how the library misbehaves.
//   0 a sound module, 1 no UnloadBizModule, 2 LoadBizModule answers null, 3 UnloadBizModule refuses
#include "components/vmodule.h"

#include <QStringList>

#ifndef TESTMODULE_KIND
#define TESTMODULE_KIND 0
#endif

namespace {

int g_loadCalls = 0;
QStringList g_events;

// Publishes one signal and one slot so that configured links can be connected.
class TestComponent : public IComponent
{
    Q_OBJECT
public:
    TestComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                  const QMap<QString, QVariant>& params)
        : IComponent(parent, comId, instanceName), m_params(params)
    {
        registSignal(QStringLiteral("onStockSelected(QVariantMap)"), QString(), QStringLiteral("选中证券"));
        registSlot(QStringLiteral("doSelectStock(QVariantMap)"), QString(), QStringLiteral("选择证券"));
        registSlot(QStringLiteral("doCount"), QStringLiteral("doCount()"), QString());
    }

    QVariant execComAction(const QString& action, const QMap<QString, QVariant>*) override
    {
        if (action == QLatin1String("params"))
            return m_params;
        if (action == QLatin1String("selected"))
            return m_selected;
        if (action == QLatin1String("select")) {
            emit onStockSelected({{QStringLiteral("code"), QStringLiteral("600000")}});
            return true;
        }
        return QVariant();
    }
    void saveScene() override { g_events << QStringLiteral("save ") + objectName(); }

signals:
    void onStockSelected(const QVariantMap& stock);

public slots:
    void doSelectStock(const QVariantMap& stock) { m_selected = stock; }
    void doCount() {}

private:
    QMap<QString, QVariant> m_params;
    QVariantMap m_selected;
};

class TestModule : public IModule
{
    Q_OBJECT
public:
    explicit TestModule(VContext*) : IModule(nullptr)
    {
        if (TESTMODULE_KIND == 0)
            ++g_loadCalls;
    }
    IComponent* createComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                                QMap<QString, QVariant>* params) override
    {
        if (comId.endsWith(QLatin1String(".declined")))
            return nullptr;
        return new TestComponent(parent, comId, instanceName, params ? *params : QMap<QString, QVariant>());
    }
    void freeComponent(IComponent* component) override
    {
        g_events << QStringLiteral("free ") + component->objectName();
        delete component;
    }
};

} // namespace

#if TESTMODULE_KIND == 0
// The sound module declares itself the way every module does.
VFRAME_DECLARE_MODULE(TestModule);
#else
namespace {

TestModule* g_module = nullptr;

} // namespace
#endif

extern "C" {

#if TESTMODULE_KIND != 0
Q_DECL_EXPORT IModule* LoadBizModule(VContext* context)
{
    ++g_loadCalls;
    if (TESTMODULE_KIND == 2)
        return nullptr;
    if (!g_module)
        g_module = new TestModule(context);
    return g_module;
}
#endif

#if TESTMODULE_KIND == 2 || TESTMODULE_KIND == 3
Q_DECL_EXPORT bool UnloadBizModule()
{
    if (TESTMODULE_KIND == 3)
        return false;
    delete g_module;
    g_module = nullptr;
    return true;
}
#endif

// For the tests: how often the framework asked for the module, and what happened to components.
Q_DECL_EXPORT int TestLoadCalls()
{
    return g_loadCalls;
}

Q_DECL_EXPORT QStringList* TestEvents()
{
    return &g_events;
}

} // extern "C"

#include "testmodule.moc"
