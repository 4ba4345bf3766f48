#include "passwordhash.h"

#include <QRandomGenerator>

#include <openssl/evp.h>

namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

// PBKDF2-HMAC-SHA256 through OpenSSL: the same key as QPasswordDigestor gives, several times
// faster, which is what a burst of logins is bounded by.
QByteArray derive(const QByteArray& password, const QByteArray& salt, int iterations)
{
    QByteArray key(kHashBytes, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
                          reinterpret_cast<const unsigned char*>(salt.constData()), salt.size(), iterations,
                          EVP_sha256(), key.size(), reinterpret_cast<unsigned char*>(key.data())) != 1)
        return QByteArray();
    return key;
}

} // namespace

namespace vserverpwd {

Hash make(const QByteArray& encodedPassword, int iterations)
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(salt.data()),
                                         reinterpret_cast<quint32*>(salt.data() + salt.size()));
    Hash h;
    h.salt = salt.toHex();
    h.iterations = iterations;
    h.hash = derive(encodedPassword, salt, iterations).toHex();
    return h;
}

bool verify(const QByteArray& encodedPassword, const Hash& stored)
{
    if (stored.hash.isEmpty() || stored.salt.isEmpty() || stored.iterations < 1)
        return false;
    const QByteArray expected = QByteArray::fromHex(stored.hash);
    const QByteArray actual = derive(encodedPassword, QByteArray::fromHex(stored.salt), stored.iterations);
    if (expected.size() != actual.size())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < actual.size(); ++i)
        diff |= static_cast<unsigned char>(expected.at(i) ^ actual.at(i));
    return diff == 0;
}

} // namespace vserverpwd
