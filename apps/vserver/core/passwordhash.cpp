#include "passwordhash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>

namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

QByteArray derive(const QByteArray& password, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, iterations,
                                              kHashBytes);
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
