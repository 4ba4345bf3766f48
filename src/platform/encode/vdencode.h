#pragma once
// Password encoding. Mode 6: PBKDF2-HMAC-SHA256 of the input keyed by the key (as salt),
// 16 bytes written as 32 lower-case hex characters plus a terminating zero.
#include <QtGlobal>

#if defined(VDENCODE_LIBRARY)
#define VDENCODE_EXPORT Q_DECL_EXPORT
#else
#define VDENCODE_EXPORT Q_DECL_IMPORT
#endif

// Returns the number of characters written (> 0) or a value <= 0 on failure
// (unknown mode, null buffers, output too small for 33 bytes).
extern "C" VDENCODE_EXPORT int VDEncode(int mode, const char* input, int inputLen, char* output,
                                        int outputSize, const char* key, int keyLen);
