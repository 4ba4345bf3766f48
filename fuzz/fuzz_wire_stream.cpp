// libFuzzer harness: the frame stream decoder, the same bytes delivered in different chunks.
#include "fuzzwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vfuzz::stream(reinterpret_cast<const char*>(data), qint64(size));
    return 0;
}
