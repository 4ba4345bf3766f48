// libFuzzer harness: frames of the push connection through the quote and message services into
// the quote store and the caches.
#include "fuzzfeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vfuzz::feed(reinterpret_cast<const char*>(data), qint64(size));
    return 0;
}
