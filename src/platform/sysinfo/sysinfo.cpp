/*
 * Copies the compiled-in product version and build texts into caller buffers through two exported
 * C functions, with "0.0.0" and "1" used when the build defines neither.
 */
#include "sysinfo/sysinfo.h"

#include <cstring>

#ifndef VFRAME_VERSION
#define VFRAME_VERSION "0.0.0"
#endif
#ifndef VFRAME_BUILD
#define VFRAME_BUILD "1"
#endif

namespace {
bool copyText(const char* text, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return false;
    const size_t len = std::strlen(text);
    // The terminating zero must fit too: "0.0.0" needs size 6, and size 5 returns false with the
    // buffer untouched.
    if (len + 1 > size_t(size))
        return false;
    std::memcpy(buffer, text, len + 1);
    return true;
}
} // namespace

extern "C" __attribute__((visibility("default"))) bool GetProductVer(char* buffer, int size)
{
    return copyText(VFRAME_VERSION, buffer, size);
}

extern "C" __attribute__((visibility("default"))) bool GetProductBuildVer(char* buffer, int size)
{
    return copyText(VFRAME_BUILD, buffer, size);
}
