/*
 * Building blocks of a SCRAM-SHA-256 login that client and server share. The PBKDF2 salted
 * password yields the client and server keys. The three exchange messages are joined into the auth
 * message, which the client signs into a proof and the server checks against its stored key. The
 * helpers also escape user names and split "a=value" attribute lists.
 */
#include "wirescram.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>

namespace vscram {

QByteArray nonce()
{
    // 24 random bytes from the system generator become 32 base64url characters without padding,
    // using only letters, digits, '-' and '_', so no comma can appear.
    quint32 words[6];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), int(sizeof words))
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray saltedPassword(const QByteArray& password, const QByteArray& salt, int iterations)
{
    // Fewer than one iteration returns a null array instead of deriving a key.
    if (iterations < 1)
        return QByteArray();
    // KeyBytes (32) is the SHA-256 output size, so all keys here share one length.
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, iterations,
                                              KeyBytes);
}

QByteArray hmac(const QByteArray& key, const QByteArray& data)
{
    // QMessageAuthenticationCode::hash takes the message first and the key second.
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

QByteArray sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QByteArray clientKey(const QByteArray& salted)
{
    return hmac(salted, QByteArrayLiteral("Client Key"));
}

QByteArray storedKey(const QByteArray& salted)
{
    // StoredKey is the hash of ClientKey: the server keeps it and can check a proof without being
    // able to produce one.
    return sha256(clientKey(salted));
}

QByteArray serverKey(const QByteArray& salted)
{
    return hmac(salted, QByteArrayLiteral("Server Key"));
}

QByteArray escapeName(const QByteArray& name)
{
    QByteArray out = name;
    // '=' is replaced first; the other order would turn the '=' of "=2C" into "=3D2C". For
    // example, "a,b=" becomes "a=2Cb=3D".
    out.replace('=', "=3D");
    out.replace(',', "=2C");
    return out;
}

QByteArray unescapeName(const QByteArray& escaped)
{
    QByteArray out;
    for (int i = 0; i < escaped.size(); ++i) {
        if (escaped.at(i) != '=') {
            out.append(escaped.at(i));
            continue;
        }
        // Anything other than 3D or 2C after '=', including a truncated "=3", makes the whole name
        // malformed.
        const QByteArray code = escaped.mid(i + 1, 2);
        if (code == "3D")
            out.append('=');
        else if (code == "2C")
            out.append(',');
        else
            return QByteArray();
        i += 2;
    }
    // An empty input yields an empty but non-null array, so it stays distinct from the null result
    // for malformed input.
    if (out.isNull())
        out = QByteArray("");
    return out;
}

bool parse(const QByteArray& message, QHash<char, QByteArray>* attributes)
{
    attributes->clear();
    for (const QByteArray& part : message.split(',')) {
        // Each part needs a one-character key and '=': "r=abc" stores 'r' → "abc", while "r", "=x"
        // or an empty message fails.
        if (part.size() < 2 || part.at(1) != '=' || attributes->contains(part.at(0)))
            return false;
        attributes->insert(part.at(0), part.mid(2));
    }
    return true;
}

QByteArray authMessage(const QByteArray& clientFirstBare, const QByteArray& serverFirst,
                       const QByteArray& clientFinalWithoutProof)
{
    return clientFirstBare + ',' + serverFirst + ',' + clientFinalWithoutProof;
}

namespace {
QByteArray exclusiveOr(const QByteArray& a, const QByteArray& b)
{
    // The length of a decides the result, so b must be at least as long; both callers pass
    // KeyBytes-long values.
    QByteArray out(a.size(), Qt::Uninitialized);
    for (int i = 0; i < a.size(); ++i)
        out[i] = char(a.at(i) ^ b.at(i));
    return out;
}
} // namespace

QByteArray clientProof(const QByteArray& salted, const QByteArray& authMessage)
{
    const QByteArray key = clientKey(salted);
    // ClientSignature is HMAC(StoredKey, AuthMessage), and the proof is ClientKey XOR that
    // signature.
    return exclusiveOr(key, hmac(sha256(key), authMessage));
}

bool verifyProof(const QByteArray& storedKey, const QByteArray& authMessage, const QByteArray& proof)
{
    // Both sizes are checked first so that exclusiveOr() and same() work on equal lengths.
    if (storedKey.size() != KeyBytes || proof.size() != KeyBytes)
        return false;
    // XORing the proof with the signature recovers the client's ClientKey, and its hash must equal
    // storedKey.
    const QByteArray key = exclusiveOr(proof, hmac(storedKey, authMessage));
    return same(sha256(key), storedKey);
}

QByteArray serverSignature(const QByteArray& serverKey, const QByteArray& authMessage)
{
    return hmac(serverKey, authMessage);
}

bool same(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    // Differences are collected over every byte rather than returning at the first mismatch, so
    // the time taken does not depend on where the values differ.
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

} // namespace vscram
