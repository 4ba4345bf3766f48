// libFuzzer harness: the fast row path against the general decoder on the same payload.
#include "fuzzwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vfuzz::rows(reinterpret_cast<const char*>(data), qint64(size));
    return 0;
}
