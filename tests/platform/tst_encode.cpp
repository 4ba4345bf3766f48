/*
 * Tests VDEncode in mode 6. The encode helper hands it a zeroed 33-byte buffer and returns the
 * text only when the result is positive. One test fixes the output to a known 32-character value
 * and checks that it changes when either input changes. A data-driven test tries a wrong mode, a
 * 32-byte buffer and a null buffer, and expects a non-positive result with the first byte left
 * untouched.
 */
#include "encode/vdencode.h"

#include <QtTest>

#include <cstring>

class tst_Encode : public QObject
{
    Q_OBJECT
private:
    static QByteArray encode(const QByteArray& password, const QByteArray& key, int* rc = nullptr)
    {
        // The buffer holds 32 characters plus the terminating zero. The "buffer too small" row
        // shows that 32 bytes alone are refused.
        char out[33];
        memset(out, 0, sizeof(out));
        const int n =
            VDEncode(6, password.constData(), password.size(), out, sizeof(out), key.constData(), key.size());
        if (rc)
            *rc = n;
        // QByteArray(out) stops at the first zero byte, and the memset guarantees that byte
        // exists. A non-positive result gives an empty array instead.
        return n > 0 ? QByteArray(out) : QByteArray();
    }

private slots:
    void mode6()
    {
        int rc = 0;
        const QByteArray hex = encode("123456", "1001", &rc);
        QCOMPARE(rc, 32);
        QCOMPARE(hex.size(), 32);
        // PBKDF2-HMAC-SHA256, 10000 rounds, key as salt: the server relies on this exact value.
        QCOMPARE(hex, QByteArray("11d78d16f2bec29fefee6d4a38ba06cb"));
        QCOMPARE(encode("123456", "1001"), hex);
        QVERIFY(encode("123456", "1002") != hex);
        QVERIFY(encode("123457", "1001") != hex);
        // Empty password and empty key still produce a full-length value.
        QCOMPARE(encode("", "").size(), 32);
    }

    void failures_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("outputSize");
        QTest::addColumn<bool>("nullOutput");
        QTest::newRow("other mode") << 5 << 33 << false;
        QTest::newRow("buffer too small") << 6 << 32 << false;
        QTest::newRow("no buffer") << 6 << 33 << true;
    }

    void failures()
    {
        QFETCH(int, mode);
        QFETCH(int, outputSize);
        QFETCH(bool, nullOutput);
        // The array is 64 bytes so that each row's claimed outputSize stays within the real
        // buffer.
        char out[64];
        memset(out, 0, sizeof(out));
        const int rc = VDEncode(mode, "123456", 6, nullOutput ? nullptr : out, outputSize, "1001", 4);
        QVERIFY(rc <= 0);
        QCOMPARE(out[0], '\0'); // nothing written on failure
    }
};

QTEST_MAIN(tst_Encode)
#include "tst_encode.moc"
