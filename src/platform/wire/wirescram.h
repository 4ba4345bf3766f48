#pragma once
// The login exchange, SCRAM-SHA-256 (RFC 5802, RFC 7677) over two login requests:
//   client-first  "n,,n=<user>,r=<client nonce>"
//   server-first  "r=<client nonce><server nonce>,s=<salt, base64>,i=<iterations>"
//   client-final  "c=biws,r=<both nonces>,p=<proof, base64>"
//   server-final  "v=<server signature, base64>" (with the session) or "e=<reason>"
// The password the exchange proves is the client's encoded password; it never crosses the wire.
// Both sides use these functions, so the messages and keys are built in one place only.
#include <QByteArray>
#include <QHash>

namespace vscram {

constexpr int KeyBytes = 32;

// Fresh random nonce: printable, no comma.
QByteArray nonce();
// PBKDF2-HMAC-SHA256 of the password: the SaltedPassword.
QByteArray saltedPassword(const QByteArray& password, const QByteArray& salt, int iterations);
QByteArray hmac(const QByteArray& key, const QByteArray& data);
QByteArray sha256(const QByteArray& data);
QByteArray clientKey(const QByteArray& salted);
QByteArray storedKey(const QByteArray& salted);
QByteArray serverKey(const QByteArray& salted);

// A user name as the messages carry it ("=" and "," escaped) and back; a null array when the
// escaped form is malformed.
QByteArray escapeName(const QByteArray& name);
QByteArray unescapeName(const QByteArray& escaped);

// The attributes of a message ("a=value" separated by commas); false when it is malformed or an
// attribute repeats.
bool parse(const QByteArray& message, QHash<char, QByteArray>* attributes);

// client-first-message-bare + "," + server-first-message + "," + client-final-message-without-proof
QByteArray authMessage(const QByteArray& clientFirstBare, const QByteArray& serverFirst,
                       const QByteArray& clientFinalWithoutProof);
// ClientKey XOR ClientSignature.
QByteArray clientProof(const QByteArray& salted, const QByteArray& authMessage);
// True when the proof shows knowledge of the ClientKey whose hash is storedKey (constant time).
bool verifyProof(const QByteArray& storedKey, const QByteArray& authMessage, const QByteArray& proof);
QByteArray serverSignature(const QByteArray& serverKey, const QByteArray& authMessage);
// Constant-time comparison of equally long values.
bool same(const QByteArray& a, const QByteArray& b);

} // namespace vscram
