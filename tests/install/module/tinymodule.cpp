// The two entry points the component manager resolves in a module library, plus one the test
// calls to see the framework's code run from the installed libraries.
#include "data/vdataset.h"
#include "framework/vcontext.h"
#include "framework/vfunc.h"

class IModule;

extern "C" Q_DECL_EXPORT IModule* LoadBizModule(VContext* context)
{
    Q_UNUSED(context)
    return nullptr;
}

extern "C" Q_DECL_EXPORT bool UnloadBizModule()
{
    return true;
}

// Formats a date through the framework and counts the fields of a dataset through the data library.
extern "C" Q_DECL_EXPORT int TinyModuleCheck(char* out, int size)
{
    VDataset dataset;
    const QByteArray text = vf::formatDate(20240315).toUtf8();
    qsnprintf(out, size_t(size), "%s %d", text.constData(), dataset.fieldCount());
    return text.size();
}
