/*
 * Checks VPYT, which turns text into upper-case initials. Chinese characters give the initial of
 * their reading, Latin letters are raised to upper case and digits are kept. Marks, spaces and
 * characters it cannot place are dropped. The data rows probe the first and last characters of
 * each initial, level 2 characters, characters outside GB2312 and readings used in names. Further
 * tests cover initialOf on single characters and the isLetter and firstIsLetter checks.
 */
#include "data/vpyt.h"

#include <QTextCodec>
#include <QtTest>

class tst_Pyt : public QObject
{
    Q_OBJECT
private slots:
    // The GB2312 codec is checked on its own so that a missing codec shows up as a separate
    // failure.
    void codecAvailable() { QVERIFY(QTextCodec::codecForName("GB2312")); }

    void initials_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bank") << QStringLiteral("浦发银行") << "PFYH";
        QTest::newRow("insurer") << QStringLiteral("中国平安") << "ZGPA";
        QTest::newRow("latin kept") << QStringLiteral("ABC银行") << "ABCYH";
        QTest::newRow("lower case raised") << QStringLiteral("abc") << "ABC";
        QTest::newRow("digits kept") << QStringLiteral("招商银行600036") << "ZSYH600036";
        QTest::newRow("share class") << QStringLiteral("万科A") << "WKA";
        // The asterisk, space, middle dot and full-width brackets all vanish; only the readable
        // characters give initials.
        QTest::newRow("marks dropped") << QStringLiteral("*ST 宁德·时代（一）") << "STNDSDY";
        // One character per initial from A to Z. I, U and V have none, so the result is 23
        // letters.
        QTest::newRow("first of each initial")
            << QStringLiteral("啊芭擦搭蛾发噶哈击喀垃妈拿哦啪期然撒塌挖昔压匝") << "ABCDEFGHJKLMNOPQRSTWXYZ";
        QTest::newRow("last before the next") << QStringLiteral("簿错堕贰咐过座") << "BCDEFGZ";
        QTest::newRow("level 2") << QStringLiteral("鑫晟骅濮泸邕璞煜昊") << "XSHPLYPYH";
        // 藏 gives Z and 行 gives H here.
        QTest::newRow("name readings") << QStringLiteral("西藏城投工商银行") << "XZCTGSYH";
        QTest::newRow("outside GB2312") << QStringLiteral("珺堃昇玥") << "JKSY";
        // A character with no known reading is dropped, leaving an empty result.
        QTest::newRow("unknown dropped") << QStringLiteral("龘") << "";
        QTest::newRow("empty") << QString() << "";
    }

    void initials()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(VPYT::getStrPYIndex(text), expected);
    }

    void singleInitial()
    {
        QCOMPARE(VPYT::initialOf(QChar(0x4E2D)), QChar('Z')); // 中
        QCOMPARE(VPYT::initialOf(QChar('q')), QChar('Q'));
        QCOMPARE(VPYT::initialOf(QChar('7')), QChar('7'));
        // A character with no initial gives a null QChar rather than itself.
        QVERIFY(VPYT::initialOf(QChar('-')).isNull());
    }

    void letters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isLetter");
        QTest::addColumn<bool>("firstIsLetter");
        QTest::newRow("letters") << "PFYH" << true << true;
        QTest::newRow("letters and digits") << "ST600" << true << true;
        // isLetter accepts digits alone, but firstIsLetter needs a Latin letter at the start.
        QTest::newRow("digits") << "600000" << true << false;
        QTest::newRow("chinese") << QStringLiteral("浦发") << false << false;
        QTest::newRow("mixed") << QStringLiteral("A股") << false << true;
        // A space makes isLetter false, while the leading A keeps firstIsLetter true.
        QTest::newRow("space") << "A B" << false << true;
        // Empty text is false for both.
        QTest::newRow("empty") << "" << false << false;
    }

    void letters()
    {
        QFETCH(QString, text);
        QFETCH(bool, isLetter);
        QFETCH(bool, firstIsLetter);
        QCOMPARE(VPYT::isLetter(text), isLetter);
        QCOMPARE(VPYT::firstIsLetter(text), firstIsLetter);
    }
};

QTEST_MAIN(tst_Pyt)
#include "tst_pyt.moc"
