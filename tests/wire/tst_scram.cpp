// The login exchange's keys and messages against the published SCRAM-SHA-256 example (RFC 7677),
// and what a tampered or malformed message comes to.
#include "wire/wirescram.h"

#include <QtTest>

namespace {
// The client's first message without its channel-binding header; its nonce after r= is the prefix
// of the nonce the server returns in kServerFirst and kWithoutProof.
const QByteArray kClientFirstBare = QByteArrayLiteral("n=user,r=rOprNGfwEbeRWgbNEkqO");
const QByteArray kServerFirst = QByteArrayLiteral(
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096");
// The client's final message up to its proof; authMessage joins it with the two messages above
// into the text both sides sign.
const QByteArray kWithoutProof =
    QByteArrayLiteral("c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0");
// The expected results are base64, so the tests encode the computed bytes before comparing them.
const QByteArray kProof = QByteArrayLiteral("dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
const QByteArray kServerSignature = QByteArrayLiteral("6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");
} // namespace

class tst_Scram : public QObject
{
    Q_OBJECT
private slots:
    void publishedExample();
    void tamperedProofIsRefused_data();
    void tamperedProofIsRefused();
    void names_data();
    void names();
    void malformedMessages_data();
    void malformedMessages();
};

void tst_Scram::publishedExample()
{
    QHash<char, QByteArray> a;
    // parse keys each attribute by its single letter, so the salt comes from 's' (still base64)
    // and the iteration count from 'i'.
    QVERIFY(vscram::parse(kServerFirst, &a));
    const QByteArray salted = vscram::saltedPassword(
        QByteArrayLiteral("pencil"), QByteArray::fromBase64(a.value('s')), a.value('i').toInt());
    const QByteArray auth = vscram::authMessage(kClientFirstBare, kServerFirst, kWithoutProof);
    QCOMPARE(vscram::clientProof(salted, auth).toBase64(), kProof);
    QCOMPARE(vscram::serverSignature(vscram::serverKey(salted), auth).toBase64(), kServerSignature);
    // The server checks the proof with the stored key alone.
    QVERIFY(vscram::verifyProof(vscram::storedKey(salted), auth, QByteArray::fromBase64(kProof)));
}

void tst_Scram::tamperedProofIsRefused_data()
{
    QTest::addColumn<QByteArray>("proof");
    QTest::addColumn<QByteArray>("auth");
    const QByteArray proof = QByteArray::fromBase64(kProof);
    const QByteArray auth = vscram::authMessage(kClientFirstBare, kServerFirst, kWithoutProof);
    QByteArray flipped = proof;
    // XOR with 0x01 changes only the lowest bit of byte 5, so even a one-bit difference must fail.
    flipped[5] = char(flipped.at(5) ^ 0x01);
    QTest::newRow("one bit flipped") << flipped << auth;
    // The decoded proof is 32 bytes, so 31 is one byte short and the "too long" row adds a 33rd.
    QTest::newRow("cut short") << proof.left(31) << auth;
    QTest::newRow("empty") << QByteArray() << auth;
    QTest::newRow("too long") << proof + '\0' << auth;
    // The same proof for another exchange (another server nonce): what a replay sends.
    QTest::newRow("other exchange") << proof
                                    << vscram::authMessage(kClientFirstBare,
                                                           QByteArray(kServerFirst).replace("k0,", "k1,"),
                                                           QByteArray(kWithoutProof).replace("k0", "k1"));
}

void tst_Scram::tamperedProofIsRefused()
{
    QFETCH(QByteArray, proof);
    QFETCH(QByteArray, auth);
    // Salt and count are the values in kServerFirst written out, so only the proof or the auth
    // message differs between rows.
    const QByteArray salted = vscram::saltedPassword(
        QByteArrayLiteral("pencil"), QByteArray::fromBase64("W22ZaJ0SNY7soEsUEjb6gQ=="), 4096);
    QVERIFY(!vscram::verifyProof(vscram::storedKey(salted), auth, proof));
}

void tst_Scram::names_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("escaped");
    QTest::newRow("plain") << QByteArray("1001") << QByteArray("1001");
    // Escaping '=' as =3D and ',' as =2C stops a name from splitting the message into extra
    // attributes.
    QTest::newRow("comma and equals") << QByteArray("a=b,c") << QByteArray("a=3Db=2Cc");
    // The '=' is escaped too, so a name that looks like an escape survives the round trip
    // unchanged.
    QTest::newRow("escape look-alike") << QByteArray("=2C") << QByteArray("=3D2C");
    // Bytes other than '=' and ',' pass through unchanged.
    QTest::newRow("utf-8") << QByteArray("张伟") << QByteArray("张伟");
}

void tst_Scram::names()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, escaped);
    QCOMPARE(vscram::escapeName(name), escaped);
    QCOMPARE(vscram::unescapeName(escaped), name);
    // A message built with the name still has its attributes.
    QHash<char, QByteArray> a;
    // Unescaped, "a=b,c" would leave a trailing "c" with no '=', which the "no equals" row shows
    // parse refuses.
    QVERIFY(vscram::parse("n=" + vscram::escapeName(name) + ",r=abc", &a));
    QCOMPARE(a.value('r'), QByteArray("abc"));
}

void tst_Scram::malformedMessages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no equals") << QByteArray("r=abc,s");
    QTest::newRow("empty attribute") << QByteArray("r=abc,,i=1");
    // Attribute names are one character, matching the char keys of the hash.
    QTest::newRow("long attribute name") << QByteArray("rr=abc");
    QTest::newRow("repeated attribute") << QByteArray("r=abc,r=def");
}

void tst_Scram::malformedMessages()
{
    QFETCH(QByteArray, message);
    QHash<char, QByteArray> a;
    QVERIFY(!vscram::parse(message, &a));
    // A bad escape in a name is refused, not passed on.
    QVERIFY(vscram::unescapeName("a=41").isNull());
    QVERIFY(vscram::unescapeName("a=").isNull());
}

QTEST_MAIN(tst_Scram)
#include "tst_scram.moc"
