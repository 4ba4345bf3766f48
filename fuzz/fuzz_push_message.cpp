// The pushed cache-change message parser: any text, as the message service might deliver it.
// Input bytes are read as UTF-8; records that parse reach real caches of the core loaded on a
// private home, so the whole path up to the update threads' queues runs.
#include "fuzzfeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vfuzz::message(reinterpret_cast<const char*>(data), qint64(size));
    return 0;
}
