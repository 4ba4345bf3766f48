// libFuzzer harness: an answer's payload decoded and moved into a dataset, as a query's result.
#include "fuzzfill.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vfuzz::fill(reinterpret_cast<const char*>(data), qint64(size));
    return 0;
}
