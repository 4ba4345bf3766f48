#pragma once
// What a module library needs to declare itself to the framework.
#include "components/icomponent.h"
#include "components/imodule.h"

#include <type_traits>

class VContext;

namespace vframe_module_detail {

// The module class takes the framework's context when it has a constructor for it.
template <typename Module> IModule* makeModule(VContext* context)
{
    if constexpr (std::is_constructible<Module, VContext*>::value)
        return new Module(context);
    else
        return new Module;
}

} // namespace vframe_module_detail

// Declares the module class of a library: exports LoadBizModule and UnloadBizModule with C
// linkage, the two entry points the component manager looks for. Use it once, at file scope, in
// one source file of the library:
//
//     class MyModule : public IModule { ... };
//     VFRAME_DECLARE_MODULE(MyModule);
//
// The first LoadBizModule creates the module (with the VContext* when the class has a constructor
// that takes one, otherwise with its default constructor); later calls return the same object
// until UnloadBizModule deletes it. Work to do when the module comes and goes (registering option
// pages, waiting for threads) belongs in the class's constructor and destructor.
#define VFRAME_DECLARE_MODULE(ModuleClass)                                                                   \
    static_assert(std::is_base_of<IModule, ModuleClass>::value, #ModuleClass " must derive from IModule");   \
    namespace {                                                                                              \
    IModule* vframe_module_instance = nullptr;                                                               \
    }                                                                                                        \
    extern "C" Q_DECL_EXPORT IModule* LoadBizModule(VContext* context)                                       \
    {                                                                                                        \
        if (!vframe_module_instance)                                                                         \
            vframe_module_instance = vframe_module_detail::makeModule<ModuleClass>(context);                 \
        return vframe_module_instance;                                                                       \
    }                                                                                                        \
    extern "C" Q_DECL_EXPORT bool UnloadBizModule()                                                          \
    {                                                                                                        \
        delete vframe_module_instance;                                                                       \
        vframe_module_instance = nullptr;                                                                    \
        return true;                                                                                         \
    }                                                                                                        \
    static_assert(std::is_same<decltype(&LoadBizModule), LoadBizModuleFn>::value &&                          \
                      std::is_same<decltype(&UnloadBizModule), UnloadBizModuleFn>::value,                    \
                  "the entry points must match the component manager's")
