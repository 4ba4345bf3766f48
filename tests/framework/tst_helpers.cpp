/*
 * Table-driven checks of the framework's value helpers. They cover integer dates and times as text
 * and back, the decimal count of a double, one-letter data-type codes, splitting key=value lists,
 * edit-state letters, the local machine's name and address, and a few constants. Each _data
 * function lists inputs with their expected output, and the matching slot runs every row through
 * the helper.
 */
#include "data/vdglobal.h"
#include "framework/vconst.h"
#include "framework/vfunc.h"

#include <QHostAddress>
#include <QtTest>

class tst_Helpers : public QObject
{
    Q_OBJECT
private slots:
    void formatDate_data();
    void formatDate();
    void formatTime_data();
    void formatTime();
    void getDecimals_data();
    void getDecimals();
    void characters_data();
    void characters();
    void splitToMap_data();
    void splitToMap();
    void dateAndTime();
    void machineIdentity();
    void constants();
};

void tst_Helpers::formatDate_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("date") << 20240105 << "2024-01-05";
    // Only eight-digit yyyymmdd values format; six or nine digits, zero and negative values all
    // give an empty string.
    QTest::newRow("six digits") << 240105 << "";
    QTest::newRow("nine digits") << 202401051 << "";
    QTest::newRow("zero") << 0 << "";
    QTest::newRow("negative") << -2024010 << "";
}

void tst_Helpers::formatDate()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(vf::formatDate(value), text);
}

void tst_Helpers::formatTime_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("millis");
    QTest::addColumn<QString>("text");
    // Time values are hhmmss, or hhmmssmmm when millis is set; 93000 is hour 9, minute 30, second
    // 0, padded to 09:30:00.
    QTest::newRow("one-digit hour") << 93000 << false << "09:30:00";
    // The same hhmmssmmm value printed without millis is expected to drop its last three digits
    // instead of being read as hhmmss.
    QTest::newRow("millis value, no millis") << 93000123 << false << "09:30:00";
    QTest::newRow("millis") << 93000123 << true << "09:30:00:123";
    QTest::newRow("two-digit hour") << 143015 << false << "14:30:15";
    QTest::newRow("two-digit hour millis") << 143015500 << true << "14:30:15:500";
    QTest::newRow("midnight") << 0 << false << "00:00:00";
    // 5 with millis is 0 h 0 m 0 s 5 ms, with the milliseconds padded to three digits as 005.
    QTest::newRow("short millis") << 5 << true << "00:00:00:005";
}

void tst_Helpers::formatTime()
{
    QFETCH(int, value);
    QFETCH(bool, millis);
    QFETCH(QString, text);
    QCOMPARE(vf::formatTime(value, millis), text);
}

void tst_Helpers::getDecimals_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::newRow("1.25") << 1.25 << 2;
    QTest::newRow("5.0") << 5.0 << 0;
    QTest::newRow("1e-8") << 0.00000001 << 8;
    // 1e-9 has more than eight decimals and is reported as 0, so eight is the largest count
    // expected.
    QTest::newRow("beyond 8") << 0.000000001 << 0;
    QTest::newRow("negative") << -3.5 << 1;
}

void tst_Helpers::getDecimals()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QCOMPARE(vf::getDecimals(value), decimals);
}

void tst_Helpers::characters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ch");
    QTest::addColumn<int>("dataType");
    // strToChar takes the first character and strToDataType maps it to a type code. An empty
    // string gives char 0 and falls back to dtString.
    QTest::newRow("I") << "I" << int('I') << int(vd::dtInteger);
    QTest::newRow("C") << "Count" << int('C') << int(vd::dtChar);
    QTest::newRow("F") << "F" << int('F') << int(vd::dtFloat);
    QTest::newRow("L") << "L" << int('L') << int(vd::dtInt64);
    QTest::newRow("B") << "B" << int('B') << int(vd::dtBlob);
    QTest::newRow("S") << "S" << int('S') << int(vd::dtString);
    QTest::newRow("empty") << "" << 0 << int(vd::dtString);
    // é is expected as the same byte in a char; the expected value goes through int(char(0xe9)),
    // which is negative where char is signed.
    QTest::newRow("latin-1") << QString(QChar(0xe9)) << int(char(0xe9)) << int(vd::dtString);
    // A character outside Latin-1 converts to 0, and its type falls back to dtString.
    QTest::newRow("chinese") << "上" << 0 << int(vd::dtString);
}

void tst_Helpers::characters()
{
    QFETCH(QString, text);
    QFETCH(int, ch);
    QFETCH(int, dataType);
    QCOMPARE(int(vf::strToChar(text)), ch);
    QCOMPARE(vf::strToDataType(text), dataType);
}

void tst_Helpers::splitToMap_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("values");
    // Parts are split on ';' and then on '='; a part without '=' becomes a key with an empty
    // value. QMap keeps its keys sorted, so keys() and values() are compared in key order.
    QTest::newRow("pairs") << "a=1;b=x;c" << QStringList{"a", "b", "c"} << QStringList{"1", "x", ""};
    QTest::newRow("empty parts") << ";;a=1;;" << QStringList{"a"} << QStringList{"1"};
    // More than one '=' leaves the key with an empty value rather than "1=2".
    QTest::newRow("two separators") << "a=1=2" << QStringList{"a"} << QStringList{""};
    QTest::newRow("empty") << "" << QStringList{} << QStringList{};
    QTest::newRow("speeds") << "10.0.0.1=30;10.0.0.2=10" << QStringList{"10.0.0.1", "10.0.0.2"}
                            << QStringList{"30", "10"};
}

void tst_Helpers::splitToMap()
{
    QFETCH(QString, text);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, values);
    QMap<QString, QString> map;
    vf::splitToMap(map, text, ';', '=');
    QCOMPARE(map.keys(), keys);
    QCOMPARE(map.values(), values);
    QMap<QString, QVariant> variants;
    vf::splitToMap(variants, text, ';', '=');
    QCOMPARE(variants.keys(), keys);
    // The QVariant overload must give the same pairs, checked key by key as strings.
    for (int i = 0; i < keys.size(); ++i)
        QCOMPARE(variants.value(keys.at(i)).toString(), values.at(i));
}

void tst_Helpers::dateAndTime()
{
    QCOMPARE(vf::intToDate(20240229), QDate(2024, 2, 29));
    // 2023 is not a leap year, so the date is invalid rather than rolled over into March.
    QVERIFY(!vf::intToDate(20230229).isValid());
    QCOMPARE(vf::intToTime(93015), QTime(9, 30, 15));
    QCOMPARE(vf::editStateToChr(vt::esAdd), QStringLiteral("A"));
    QCOMPARE(vf::editStateToChr(vt::esModify), QStringLiteral("U"));
    QCOMPARE(vf::editStateToChr(vt::esDelete), QStringLiteral("D"));
    QCOMPARE(vf::editStateToChr(vt::esBrowse), QStringLiteral("B"));
}

void tst_Helpers::machineIdentity()
{
    QVERIFY(!vf::getLocalMachineName().isEmpty());
    // The returned text must parse as a non-null IPv4 address.
    const QHostAddress ip(vf::getLocalMachineIp());
    QVERIFY(!ip.isNull());
    QCOMPARE(ip.protocol(), QAbstractSocket::IPv4Protocol);
}

void tst_Helpers::constants()
{
    QCOMPARE(vc::CFG_PATH, QStringLiteral("data"));
    QCOMPARE(vc::ES_VALUE[vt::esModify], QStringLiteral("U"));
    QCOMPARE(vc::ES_NAME[vt::esDelete], QStringLiteral("删除"));
    // NEL is a template with one %1, placed after a red asterisk.
    QCOMPARE(
        vc::NEL.arg(QStringLiteral("x")),
        QStringLiteral("<html><head/><body><p><span style=\"color:#ff0000;\">*</span>x</p></body></html>"));
}

QTEST_MAIN(tst_Helpers)
#include "tst_helpers.moc"
