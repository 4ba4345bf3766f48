// A module as an outside author writes it: an IModule with one component, the two entry points
// the component manager resolves, plus one the test calls to see framework code run from the
// installed libraries.
#include "components/icomponent.h"
#include "components/imodule.h"
#include "data/vdataset.h"
#include "framework/vfunc.h"

namespace {

class TinyComponent : public IComponent
{
    Q_OBJECT
public:
    TinyComponent(QWidget* parent, const QString& comId, const QString& instanceName)
        : IComponent(parent, comId, instanceName)
    {
    }
};

class TinyModule : public IModule
{
    Q_OBJECT
public:
    TinyModule() : IModule(nullptr) {}
    IComponent* createComponent(QWidget* parent, const QString& comId, const QString& instanceName,
                                QMap<QString, QVariant>*) override
    {
        return new TinyComponent(parent, comId, instanceName);
    }
    void freeComponent(IComponent* component) override { delete component; }
};

TinyModule* g_module = nullptr;

} // namespace

extern "C" Q_DECL_EXPORT IModule* LoadBizModule(VContext*)
{
    if (!g_module)
        g_module = new TinyModule;
    return g_module;
}

extern "C" Q_DECL_EXPORT bool UnloadBizModule()
{
    delete g_module;
    g_module = nullptr;
    return true;
}

// A date formatted by the framework, the fields of a dataset counted by the data library, and
// the module's class name from the meta-object moc made against the installed headers.
extern "C" Q_DECL_EXPORT int TinyModuleCheck(char* out, int size)
{
    VDataset dataset;
    const QByteArray text = vf::formatDate(20240315).toUtf8();
    const char* name = LoadBizModule(nullptr)->metaObject()->superClass()->className();
    qsnprintf(out, size_t(size), "%s %d %s", text.constData(), dataset.fieldCount(), name);
    return UnloadBizModule() ? 1 : 0;
}

#include "tinymodule.moc"
