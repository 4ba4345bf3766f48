/*
 * Turns an encoded password into stored login keys and checks a password against them. make draws
 * a fresh 16-byte salt from the system generator and derives the SaltedPassword with derive.
 * fromSalted keeps only the hex StoredKey and ServerKey, with the salt and the iteration count.
 * verify repeats the derivation with the stored salt and iterations and compares the StoredKeys
 * through vscram::same.
 */
#include "passwordhash.h"

#include "wire/wirescram.h"

#include <QRandomGenerator>

#include <openssl/evp.h>

namespace {

constexpr int kSaltBytes = 16;

// PBKDF2-HMAC-SHA256 through OpenSSL: the same key as QPasswordDigestor gives, several times
// faster, which is what a burst of password changes is bounded by.
QByteArray derive(const QByteArray& password, const QByteArray& salt, int iterations)
{
    // The key is as long as the login exchange's keys; a failing OpenSSL call gives an empty array
    // instead.
    QByteArray key(vscram::KeyBytes, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
                          reinterpret_cast<const unsigned char*>(salt.constData()), salt.size(), iterations,
                          EVP_sha256(), key.size(), reinterpret_cast<unsigned char*>(key.data())) != 1)
        return QByteArray();
    return key;
}

} // namespace

namespace vserverpwd {

Hash fromSalted(const QByteArray& salted, const QByteArray& saltHex, int iterations)
{
    Hash h;
    h.salt = saltHex;
    h.iterations = iterations;
    // A key of any other length, such as the empty one from a failed derivation, leaves both keys
    // empty, so isValid() is false for the result.
    if (salted.size() != vscram::KeyBytes)
        return h;
    h.storedKey = vscram::storedKey(salted).toHex();
    h.serverKey = vscram::serverKey(salted).toHex();
    return h;
}

Hash make(const QByteArray& encodedPassword, int iterations)
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(salt.data()),
                                         reinterpret_cast<quint32*>(salt.data() + salt.size()));
    return fromSalted(derive(encodedPassword, salt, iterations), salt.toHex(), iterations);
}

bool verify(const QByteArray& encodedPassword, const Hash& stored)
{
    if (!stored.isValid() || encodedPassword.isEmpty())
        return false;
    const QByteArray salted = derive(encodedPassword, QByteArray::fromHex(stored.salt), stored.iterations);
    return vscram::same(vscram::storedKey(salted), QByteArray::fromHex(stored.storedKey));
}

} // namespace vserverpwd
