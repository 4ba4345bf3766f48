#pragma once
// Stored passwords: the login exchange's keys (SCRAM-SHA-256) of the client's encoded password.
// SaltedPassword is PBKDF2-HMAC-SHA256 with a random salt per user; only StoredKey and ServerKey
// are kept, from which neither the password nor a login proof can be made. The encoded password
// never reaches the store or the log.
#include <QByteArray>

namespace vserverpwd {

constexpr int DefaultIterations = 20000;

struct Hash
{
    QByteArray storedKey; // hex
    QByteArray serverKey; // hex
    QByteArray salt;      // hex
    int iterations = DefaultIterations;

    bool isValid() const
    {
        return !storedKey.isEmpty() && !serverKey.isEmpty() && !salt.isEmpty() && iterations > 0;
    }
};

Hash make(const QByteArray& encodedPassword, int iterations = DefaultIterations);
// The keys of a SaltedPassword (raw bytes): what a store of the earlier layout kept as the
// password hash, so its users keep their passwords.
Hash fromSalted(const QByteArray& salted, const QByteArray& saltHex, int iterations);
// Constant-time check of a password against a stored record (the password change's old password).
bool verify(const QByteArray& encodedPassword, const Hash& stored);

} // namespace vserverpwd
