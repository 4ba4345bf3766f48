// libFuzzer harness: one message payload through the decoder and back through the encoder.
#include "fuzzwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vfuzz::codec(reinterpret_cast<const char*>(data), qint64(size));
    return 0;
}
