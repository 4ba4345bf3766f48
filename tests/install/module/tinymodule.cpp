// A module as an outside author writes it: an IModule with one component, declared with the
// framework's macro (the two entry points the component manager resolves), plus one the test calls to see
// framework code run from the installed libraries.
#include "components/vmodule.h"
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

} // namespace

VFRAME_DECLARE_MODULE(TinyModule);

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
