// The QThread destructor half of tsan_qtlocks.cpp: kept apart so that no Qt header declares the
// names defined here.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

extern "C" void tsanQtThreadDestroyed(void* thread);

namespace {
using Dtor = void (*)(void*);

Dtor qtDtor(const char* mangled)
{
    auto f = reinterpret_cast<Dtor>(dlsym(RTLD_NEXT, mangled));
    if (!f) {
        std::fprintf(stderr, "tsan_qtlocks: %s not found after this library\n", mangled);
        std::abort();
    }
    return f;
}
} // namespace

// QThread::~QThread(), complete and base object.
extern "C" void _ZN7QThreadD1Ev(void* thread)
{
    static const Dtor real = qtDtor("_ZN7QThreadD1Ev");
    tsanQtThreadDestroyed(thread);
    real(thread);
}

extern "C" void _ZN7QThreadD2Ev(void* thread)
{
    static const Dtor real = qtDtor("_ZN7QThreadD2Ev");
    tsanQtThreadDestroyed(thread);
    real(thread);
}
