/*
 * Derives a password digest for callers through the C interface. The input is hashed with
 * PBKDF2-HMAC-SHA256, using the key as salt, over 10000 rounds, and the 16-byte result is written
 * as 32 hex characters plus a terminating zero.
 */
#include "encode/vdencode.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QPasswordDigestor>

namespace {
constexpr int kMode = 6;
constexpr int kIterations = 10000;
constexpr int kDigestBytes = 16;
} // namespace

extern "C" int VDEncode(int mode, const char* input, int inputLen, char* output, int outputSize,
                        const char* key, int keyLen)
{
    // A null input or key is accepted only when its length is zero. A negative length or a null
    // output gives -1.
    if (mode != kMode || !output || inputLen < 0 || keyLen < 0 || (inputLen > 0 && !input) ||
        (keyLen > 0 && !key))
        return -1;
    // 33 bytes are needed: 32 hex characters and the zero. An outputSize of 32 gives -2.
    if (outputSize < kDigestBytes * 2 + 1)
        return -2;
    const QByteArray password = QByteArray::fromRawData(input ? input : "", inputLen);
    const QByteArray salt = QByteArray::fromRawData(key ? key : "", keyLen);
    const QByteArray hex = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt,
                                                              kIterations, kDigestBytes)
                               .toHex();
    if (hex.size() != kDigestBytes * 2)
        return -3;
    memcpy(output, hex.constData(), size_t(hex.size()));
    output[hex.size()] = '\0';
    return hex.size();
}
