#pragma once
// Stored passwords: PBKDF2-HMAC-SHA256 of the client's encoded password with a random salt per
// user. The encoded password never reaches the store or the log.
#include <QByteArray>

namespace vserverpwd {

constexpr int DefaultIterations = 20000;

struct Hash
{
    QByteArray hash; // hex
    QByteArray salt; // hex
    int iterations = DefaultIterations;
};

Hash make(const QByteArray& encodedPassword, int iterations = DefaultIterations);
// Constant-time comparison against a stored hash.
bool verify(const QByteArray& encodedPassword, const Hash& stored);

} // namespace vserverpwd
