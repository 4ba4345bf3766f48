/*
 * Tests VDataset's value comparison, key location, lookups, row and field editing, structure
 * copying, lookup fields, sub-result ownership and business opens through a connection.
 * FakeConnection overrides VConnection so each test can script the outcome of a request through
 * public flags and read back how often execute and termination were reached. fillSecurities builds
 * six rows ordered by (market, code), so halving and scanning searches can be checked against the
 * same expected index. In asynchronous opens the test itself supplies the answer with answer() and
 * then calls finishOpen(), because execute only stores the dataset in pending.
 */
#include "data/vconnection.h"
#include "data/vdatadict.h"
#include "data/vdataset.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

// Stands in for a middleware connection: answers from a scripted return code and rows.
class FakeConnection : public VConnection
{
public:
    // Opening always succeeds, so only sendOk and code decide how a business open ends.
    bool open(bool) override { return true; }
    void close() override {}
    // The counter and setDataset run before the sendOk check, so executed is 1 even for a request
    // that was never sent, as businessOpenSync expects in its "not sent" row.
    bool execute(VDataset& ds) override
    {
        ++executed;
        setDataset(&ds);
        if (!sendOk)
            return false;
        // An asynchronous dataset is kept in a QPointer, which becomes null if the dataset is
        // deleted, and is left without an answer until the test calls answer() and finishOpen().
        if (ds.execMode() == vd::emAsync) {
            pending = &ds;
            return true;
        }
        answer(ds);
        return true;
    }
    // Counts stops and keeps the force flag, so tests can see whether VDataset passed a
    // termination on and with which flag.
    void terminateAsynOperate(bool force) override
    {
        ++terminated;
        lastForce = force;
    }
    bool connected() const override { return true; }
    int status() const override { return vd::csConnected; }
    int errCode() const override { return 0; }
    QString errMsg() const override { return QString(); }

    // The message is empty only for code 0 and "refused" otherwise; the single "answer" row is
    // appended for every code, so even a refused request (code 5) leaves one row.
    void answer(VDataset& ds)
    {
        ds.setReturn(code, code == 0 ? QString() : QStringLiteral("refused"));
        ds.append(VDataset::Row{QStringLiteral("answer")});
    }

    // sendOk and code are set before open(); executed, terminated and lastForce are read
    // afterwards.
    bool sendOk = true;
    int code = 0;
    int executed = 0;
    int terminated = 0;
    bool lastForce = false;
    QPointer<VDataset> pending;
};

class tst_Dataset : public QObject
{
    Q_OBJECT
private:
    // Rows sorted by (market, code); every other column ascends with them too.
    static void fillSecurities(VDataset& ds)
    {
        ds.addField(QStringLiteral("market"), QString(), vd::dtString, 1);
        ds.addField(QStringLiteral("code"), QString(), vd::dtString, 6);
        ds.addField(QStringLiteral("price"), QString(), vd::dtFloat, 8);
        ds.addField(QStringLiteral("qty"), QString(), vd::dtInteger, 4);
        ds.addField(QStringLiteral("id64"), QString(), vd::dtInt64, 8);
        ds.addField(QStringLiteral("side"), QString(), vd::dtChar, 1);
        // SH sorts before SZ and codes ascend within each market; price, qty, id64 and side also
        // rise strictly across all six rows, so single-column searches on them can halve too. The
        // id64 values lie above 2147483647, the largest int, so 64-bit comparison is exercised.
        const struct
        {
            const char* market;
            const char* code;
            double price;
            int qty;
            qint64 id64;
            const char* side;
        } rows[] = {
            {"SH", "600000", 10.0, 1, 5000000001LL, "A"},  {"SH", "600036", 20.5, 2, 5000000002LL, "B"},
            {"SH", "601318", 45.25, 3, 5000000003LL, "C"}, {"SZ", "000001", 50.0, 4, 5000000004LL, "D"},
            {"SZ", "000002", 60.0, 5, 5000000005LL, "E"},  {"SZ", "300750", 70.125, 6, 5000000006LL, "F"},
        };
        // Each Row lists its values in the same order the fields were added.
        for (const auto& r : rows)
            ds.append(VDataset::Row{QString::fromLatin1(r.market), QString::fromLatin1(r.code), r.price,
                                    r.qty, r.id64, QString::fromLatin1(r.side)});
    }

private slots:
    void compareValues_data()
    {
        QTest::addColumn<QVariant>("a");
        QTest::addColumn<QVariant>("b");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<int>("expected");

        // Results are -1, 0 or 1, and the test also checks the swapped pair, so only these three
        // values are expected.
        QTest::newRow("string less") << QVariant("abc") << QVariant("abd") << int(vd::dtString) << true << -1;
        // Case-sensitive comparison puts "ABC" before "abc", because upper-case letters have lower
        // code points (A is 65, a is 97).
        QTest::newRow("string case") << QVariant("ABC") << QVariant("abc") << int(vd::dtString) << true << -1;
        QTest::newRow("string nocase")
            << QVariant("ABC") << QVariant("abc") << int(vd::dtString) << false << 0;
        // Text is converted to the field type first: 12 > 9 gives 1, whereas comparing "12" with
        // "9" as text would give -1.
        QTest::newRow("int from text") << QVariant("12") << QVariant(9) << int(vd::dtInteger) << true << 1;
        // INT_MIN - INT_MAX would overflow an int, so the result must come from comparing the
        // values, not from subtracting them.
        QTest::newRow("int no overflow")
            << QVariant(INT_MIN) << QVariant(INT_MAX) << int(vd::dtInteger) << true << -1;
        // Dates held as integers compare numerically, 20240102 after 20240101.
        QTest::newRow("date") << QVariant(20240102) << QVariant(20240101) << int(vd::dtDate) << true << 1;
        QTest::newRow("char letters differ")
            << QVariant("S") << QVariant("Z") << int(vd::dtChar) << true << -1;
        // A character given as text "1" and as integer 1 must compare equal.
        QTest::newRow("char digit") << QVariant("1") << QVariant(1) << int(vd::dtChar) << true << 0;
        // 10.000005 is 5e-6 away from 10.0, within the 1e-5 tolerance, so the values count as
        // equal; 10.00002 is 2e-5 away, beyond it, so the result is 1.
        QTest::newRow("float within 1e-5")
            << QVariant(10.000005) << QVariant(10.0) << int(vd::dtFloat) << true << 0;
        QTest::newRow("float beyond")
            << QVariant(10.00002) << QVariant(10.0) << int(vd::dtFloat) << true << 1;
        // Both values exceed the int range, so narrowing either to int would lose the difference.
        QTest::newRow("int64 beyond int") << QVariant(qint64(5000000001LL)) << QVariant(qint64(5000000002LL))
                                          << int(vd::dtInt64) << true << -1;
        // A blob compares as text against a string: "b" after "a" gives 1.
        QTest::newRow("blob as text")
            << QVariant(QByteArray("b")) << QVariant("a") << int(vd::dtBlob) << true << 1;
    }

    void compareValues()
    {
        QFETCH(QVariant, a);
        QFETCH(QVariant, b);
        QFETCH(int, type);
        QFETCH(bool, caseSensitive);
        QFETCH(int, expected);
        const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
        QCOMPARE(vd::compareValues(a, b, type, cs), expected);
        // Swapping the operands must negate the result, and 0 cases must stay 0.
        QCOMPARE(vd::compareValues(b, a, type, cs), -expected);
    }

    void locate_data()
    {
        QTest::addColumn<QString>("keyFields");
        QTest::addColumn<QVariantList>("keys");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<int>("expected");

        QTest::newRow("first") << "market;code" << QVariantList{"SH", "600000"} << true << 0;
        QTest::newRow("middle") << "market;code" << QVariantList{"SH", "601318"} << true << 2;
        // Rows 3 to 5 share market SZ, so the code column picks row 4.
        QTest::newRow("second field decides") << "market;code" << QVariantList{"SZ", "000002"} << true << 4;
        QTest::newRow("last") << "market;code" << QVariantList{"SZ", "300750"} << true << 5;
        // "600001" falls between rows 0 and 1, so both search modes must miss instead of returning
        // a neighbour.
        QTest::newRow("absent between") << "market;code" << QVariantList{"SH", "600001"} << true << -1;
        QTest::newRow("absent past end") << "market;code" << QVariantList{"SZ", "999999"} << true << -1;
        // Names are trimmed around the ';' separator before being resolved.
        QTest::newRow("spaces around names")
            << " market ; code " << QVariantList{"SZ", "000001"} << true << 3;
        QTest::newRow("case sensitive miss") << "market;code" << QVariantList{"sz", "000001"} << true << -1;
        QTest::newRow("case insensitive hit") << "market;code" << QVariantList{"sz", "000001"} << false << 3;
        // 45.250005 lies within 1e-5 of row 2's 45.25; 45.2501 is 1e-4 away and misses.
        QTest::newRow("float tolerance") << "price" << QVariantList{45.250005} << true << 2;
        QTest::newRow("float outside tolerance") << "price" << QVariantList{45.2501} << true << -1;
        // The text "5" is converted to the integer column's type and matches qty 5 at row 4.
        QTest::newRow("int from text") << "qty" << QVariantList{"5"} << true << 4;
        QTest::newRow("int64") << "id64" << QVariantList{qint64(5000000006LL)} << true << 5;
        QTest::newRow("char letter") << "side" << QVariantList{"C"} << true << 2;
        // An unknown field name and too few key values both yield -1, not an error.
        QTest::newRow("unknown field") << "nosuch" << QVariantList{"x"} << true << -1;
        QTest::newRow("too few values") << "market;code" << QVariantList{"SH"} << true << -1;
    }

    // Halving and scanning must agree on every case.
    void locate()
    {
        QFETCH(QString, keyFields);
        QFETCH(QVariantList, keys);
        QFETCH(bool, caseSensitive);
        QFETCH(int, expected);
        VDataset ds;
        fillSecurities(ds);
        const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
        // The two calls differ only in the third argument, one per search mode, and bounds of -1
        // cover the whole set, as the hit on the last row (5) shows.
        QCOMPARE(ds.locate(keyFields, keys, false, -1, -1, cs), expected);
        QCOMPARE(ds.locate(keyFields, keys, true, -1, -1, cs), expected);
    }

    void locateWithinRange()
    {
        VDataset ds;
        fillSecurities(ds);
        const QVariantList key{"SH", "600036"};
        // The key sits at row 1, outside rows 2..5, so neither mode may report it.
        QCOMPARE(ds.locate(QStringLiteral("market;code"), key, false, 2, 5), -1);
        QCOMPARE(ds.locate(QStringLiteral("market;code"), key, true, 2, 5), -1);
        QCOMPARE(ds.locate(QStringLiteral("market;code"), key, true, 0, 1), 1);
        // A one-row range is searched like any other.
        QCOMPARE(ds.locate(QStringLiteral("market;code"), key, false, 1, 1), 1);
        // An inverted range (3 > 2) holds no rows and returns -1.
        QCOMPARE(ds.locate(QStringLiteral("market;code"), key, true, 3, 2), -1);
    }

    void bisearchLargeSortedSet()
    {
        VDataset ds;
        ds.addField(QStringLiteral("stkid"), QString(), vd::dtString, 10);
        ds.addField(QStringLiteral("n"), QString(), vd::dtInteger, 4);
        // Keys are "K" followed by i*2 padded to seven digits, so string order and numeric order
        // agree and both columns stay sorted.
        const int n = 100000;
        // Room for all rows is reserved before the bulk append.
        ds.reserveRows(n);
        for (int i = 0; i < n; ++i)
            ds.append(VDataset::Row{QStringLiteral("K%1").arg(i * 2, 7, 10, QLatin1Char('0')), i * 2});
        // A step of 997 samples about a hundred rows; each odd value i*2+1 falls between two rows
        // and must miss.
        for (int i = 0; i < n; i += 997) {
            QCOMPARE(ds.locate(QStringLiteral("n"), {i * 2}, true), i);
            QCOMPARE(ds.locate(QStringLiteral("n"), {i * 2 + 1}, true), -1);
        }
        QCOMPARE(ds.locate(QStringLiteral("stkid"), {QStringLiteral("K0000000")}, true), 0);
        // The last row is i = 99999, so its key is 2*99999 = 199998, index n - 1.
        QCOMPARE(ds.locate(QStringLiteral("stkid"), {QStringLiteral("K0199998")}, true), n - 1);
        QCOMPARE(ds.lookup(QStringLiteral("stkid"), {QStringLiteral("K0199998")}, QStringLiteral("n"), true),
                 QVariant(199998));
    }

    // lookup returns the named field of the matched row, and an invalid QVariant both when no row
    // matches and when the result field is unknown.
    void lookup()
    {
        VDataset ds;
        fillSecurities(ds);
        QCOMPARE(ds.lookup(QStringLiteral("market;code"), {"SZ", "000002"}, QStringLiteral("qty"), true),
                 QVariant(5));
        QVERIFY(!ds.lookup(QStringLiteral("market;code"), {"SZ", "123456"}, QStringLiteral("qty")).isValid());
        QVERIFY(
            !ds.lookup(QStringLiteral("market;code"), {"SZ", "000002"}, QStringLiteral("nosuch")).isValid());
    }

    void rowsAndValues()
    {
        VDataset ds;
        ds.addField(QStringLiteral("a"), QString(), vd::dtString, 4);
        VField withDefault(QStringLiteral("b"), QString(), vd::dtInteger, 4);
        withDefault.setDefaultValue(7);
        ds.addField(withDefault);

        // append() with no values returns the new row's index and fills in field defaults, here b
        // = 7.
        QCOMPARE(ds.append(), 0);
        QCOMPARE(ds.fieldValue(0, QStringLiteral("b")), QVariant(7));
        // A row shorter than the field list is padded to its length with the defaults.
        QCOMPARE(ds.append(VDataset::Row{QStringLiteral("short")}), 1);
        QCOMPARE(ds.row(1).size(), 2); // padded with the default
        QCOMPARE(ds.fieldValue(1, 1), QVariant(7));

        QVERIFY(ds.setFieldValue(1, QStringLiteral("a"), QStringLiteral("x")));
        QCOMPARE(ds.fieldValue(1, 0), QVariant(QStringLiteral("x")));
        // Only rows 0 and 1 and columns 0 and 1 exist, so writes to row 2, column 2 or an unknown
        // name fail.
        QVERIFY(!ds.setFieldValue(2, 0, 1));
        QVERIFY(!ds.setFieldValue(0, 2, 1));
        QVERIFY(!ds.setFieldValue(0, QStringLiteral("nosuch"), 1));
        QVERIFY(!ds.fieldValue(-1, 0).isValid());
        QVERIFY(!ds.fieldValue(0, 5).isValid());
        QVERIFY(ds.row(9).isEmpty());

        // A field added later gives every existing row its default.
        VField c(QStringLiteral("c"), QString(), vd::dtString, 4);
        c.setDefaultValue(QStringLiteral("-"));
        // addField returns the new column index.
        QCOMPARE(ds.addField(c), 2);
        QCOMPARE(ds.fieldValue(0, 2), QVariant(QStringLiteral("-")));
        QCOMPARE(ds.fieldIndex(QStringLiteral("c")), 2);

        // Renaming through the writable accessor still resolves by the new name.
        ds.field(2).setName(QStringLiteral("renamed"));
        // The name lookup must follow the rename made through the reference returned by field(2),
        // not the name the field was added under.
        QCOMPARE(ds.fieldIndex(QStringLiteral("renamed")), 2);
        QCOMPARE(ds.fieldIndex(QStringLiteral("c")), -1);
    }

    // insert accepts a position from 0 up to the current row count, which appends; with four rows,
    // insert(4) appends 50, while 6 exceeds the five rows and -1 is negative, so both are refused.
    void insertKeepsOrder()
    {
        VDataset ds;
        ds.addField(QStringLiteral("k"), QString(), vd::dtInteger, 4);
        ds.append(VDataset::Row{20});
        ds.append(VDataset::Row{40});
        QCOMPARE(ds.insert(0, VDataset::Row{10}), 0);
        QCOMPARE(ds.insert(2, VDataset::Row{30}), 2);
        QCOMPARE(ds.insert(4, VDataset::Row{50}), 4);
        QCOMPARE(ds.insert(6, VDataset::Row{60}), -1);
        QCOMPARE(ds.insert(-1), -1);
        QCOMPARE(ds.recordCount(), 5);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(ds.fieldValue(i, 0).toInt(), (i + 1) * 10);
        // Inserting at the right places keeps k sorted, so halving still finds 30 at row 2.
        QCOMPARE(ds.locate(QStringLiteral("k"), {30}, true), 2);

        QVERIFY(ds.remove(0));
        // After removing row 0 only four rows remain, so index 4 is out of range.
        QVERIFY(!ds.remove(4));
        QCOMPARE(ds.fieldValue(0, 0).toInt(), 20);
    }

    // copyStructure replaces the target's fields, dropping "old", and copies parameters with their
    // values, but neither rows nor lbm are carried over.
    void copyStructure()
    {
        VDataset source;
        fillSecurities(source);
        source.addParam(QStringLiteral("timestamp"), QStringLiteral("ver"), vd::dtInt64, 8);
        source.setParamValue(QStringLiteral("timestamp"), 42);
        source.setLbm(QStringLiteral("600811"));

        VDataset copy;
        copy.addField(QStringLiteral("old"), QString(), vd::dtString, 1);
        copy.append();
        copy.copyStructure(source);
        QCOMPARE(copy.fieldCount(), source.fieldCount());
        QCOMPARE(copy.fieldIndex(QStringLiteral("side")), 5);
        QCOMPARE(copy.fieldIndex(QStringLiteral("old")), -1);
        QCOMPARE(copy.field(2).dataType(), int(vd::dtFloat));
        QCOMPARE(copy.paramCount(), 1);
        QCOMPARE(copy.paramValue(QStringLiteral("timestamp")), QVariant(42));
        QCOMPARE(copy.recordCount(), 0);
        QVERIFY(copy.lbm().isEmpty());

        // The copies are independent.
        copy.addField(QStringLiteral("action"), QString(), vd::dtString, 1);
        copy.setParamValue(QStringLiteral("timestamp"), 43);
        QCOMPARE(source.fieldCount(), 6);
        QCOMPARE(source.paramValue(QStringLiteral("timestamp")), QVariant(42));
    }

    void lookupFieldThroughDataset()
    {
        VDataset stocks;
        stocks.addField(QStringLiteral("stkid"), QString(), vd::dtString, 8);
        stocks.addField(QStringLiteral("market"), QString(), vd::dtString, 1);
        stocks.addField(QStringLiteral("code"), QString(), vd::dtString, 6);
        stocks.addField(QStringLiteral("stkname"), QString(), vd::dtString, 32);
        stocks.append(VDataset::Row{"1", "SH", "600000", QStringLiteral("浦发银行")});
        stocks.append(VDataset::Row{"2", "SZ", "000001", QStringLiteral("平安银行")});

        VDataset holds;
        holds.addField(QStringLiteral("stkid"), QString(), vd::dtString, 8);
        holds.addField(QStringLiteral("market"), QString(), vd::dtString, 1);
        holds.addField(QStringLiteral("code"), QString(), vd::dtString, 6);
        VField byId(QStringLiteral("stkname"), QString(), vd::dtString, 32);
        // Row 0 of holds has stkid "2", which matches the second stock; row 1's "9" and ("SZ",
        // "999999") match no stock, so both lookup columns give an invalid value there.
        byId.setLookup(&stocks, QStringLiteral("stkid"), QString(), QStringLiteral("stkname"), true);
        // The lookup columns are added after the three plain columns, so the three-value rows
        // appended next leave them to lookupFieldValue.
        const int cById = holds.addField(byId);
        VField byCode(QStringLiteral("name2"), QString(), vd::dtString, 32);
        byCode.setLookup(&stocks, QStringLiteral("market;code"), QStringLiteral("market;code"),
                         QStringLiteral("stkname"), false);
        const int cByCode = holds.addField(byCode);
        holds.append(VDataset::Row{"2", "SZ", "000001"});
        holds.append(VDataset::Row{"9", "SZ", "999999"});

        QCOMPARE(holds.lookupFieldValue(0, cById), QVariant(QStringLiteral("平安银行")));
        QCOMPARE(holds.lookupFieldValue(0, cByCode), QVariant(QStringLiteral("平安银行")));
        QVERIFY(!holds.lookupFieldValue(1, cById).isValid());
        QVERIFY(!holds.lookupFieldValue(1, cByCode).isValid());
        // A plain field gives its own value.
        QCOMPARE(holds.lookupFieldValue(0, 2), QVariant("000001"));
    }

    void lookupFieldThroughDictionary()
    {
        VDataDict dict;
        // Each item maps a code to a display text within the "status" group.
        dict.addItem(QStringLiteral("status"), QStringLiteral("0"), QStringLiteral("正常"));
        dict.addItem(QStringLiteral("status"), QStringLiteral("1"), QStringLiteral("停牌"));

        VDataset ds;
        ds.setDataDict(&dict);
        ds.addField(QStringLiteral("status"), QString(), vd::dtChar, 1);
        VField text(QStringLiteral("statusname"), QString(), vd::dtString, 8);
        text.setKind(vd::fkLookup);
        text.setKeyFields(QStringLiteral("status"));
        text.setDictItem(QStringLiteral("status"));
        const int c = ds.addField(text);
        ds.append(VDataset::Row{"1"});
        ds.append(VDataset::Row{"7"});
        // Row 0's status "1" maps to its text; "7" has no item, so the value is invalid.
        QCOMPARE(ds.lookupFieldValue(0, c), QVariant(QStringLiteral("停牌")));
        QVERIFY(!ds.lookupFieldValue(1, c).isValid());
        // code() maps a display text back to its code.
        QCOMPARE(dict.code(QStringLiteral("status"), QStringLiteral("正常")), QStringLiteral("0"));

        // Sub-result sets inherit the dictionary.
        QCOMPARE(ds.addSubDataset()->dataDict(), &dict);
    }

    void lookupDatasetGoneIsSafe()
    {
        auto* source = new VDataset;
        source->addField(QStringLiteral("k"), QString(), vd::dtString, 1);
        VDataset ds;
        ds.addField(QStringLiteral("k"), QString(), vd::dtString, 1);
        VField f(QStringLiteral("v"), QString(), vd::dtString, 1);
        f.setLookup(source, QStringLiteral("k"), QString(), QStringLiteral("k"), false);
        const int c = ds.addField(f);
        ds.append(VDataset::Row{"a"});
        delete source;
        // Once the lookup dataset is deleted, lookupFieldValue must return an invalid value
        // instead of reading the deleted dataset.
        QVERIFY(!ds.lookupFieldValue(0, c).isValid());
    }

    void subDatasetsAndClose()
    {
        VDataset ds;
        fillSecurities(ds);
        QVERIFY(ds.open());
        QVERIFY(ds.isOpen());
        QPointer<VDataset> first = ds.addSubDataset();
        QPointer<VDataset> second = ds.addSubDataset();
        second->addField(QStringLiteral("x"), QString(), vd::dtInteger, 4);
        second->append();
        // subDataset(i) returns null for an index past the end.
        QCOMPARE(ds.subDatasetCount(), 2);
        QCOMPARE(ds.subDataset(1), second.data());
        QVERIFY(!ds.subDataset(2));
        QVERIFY(second->isOpen());

        // close() drops the rows and deletes the sub-results, which nulls the QPointers, but keeps
        // the field list.
        ds.close();
        QVERIFY(!ds.isOpen());
        QCOMPARE(ds.recordCount(), 0);
        QCOMPARE(ds.fieldCount(), 6); // structure stays
        QCOMPARE(ds.subDatasetCount(), 0);
        QVERIFY(first.isNull());
        QVERIFY(second.isNull());
    }

    void businessOpenWithoutConnectionFails()
    {
        VDataset ds;
        ds.setBusiness(true);
        ds.setLbm(QStringLiteral("600800"));
        // A business open without a connection fails at once, sets return code -1 and names the
        // lbm in the message.
        QVERIFY(!ds.open());
        QCOMPARE(ds.returnCode(), -1);
        QVERIFY(ds.returnMsg().contains(QStringLiteral("600800")));
        QVERIFY(!ds.isOpen());

        // A connection deleted meanwhile counts as none.
        auto* conn = new FakeConnection;
        // connection() returns null once the connection object is deleted, so a later open fails
        // the same way.
        ds.setConnection(conn);
        delete conn;
        QVERIFY(!ds.connection());
        QVERIFY(!ds.open());
    }

    void businessOpenSync_data()
    {
        QTest::addColumn<bool>("sendOk");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("expected");
        QTest::newRow("answered") << true << 0 << true;
        QTest::newRow("refused by server") << true << 5 << false;
        QTest::newRow("not sent") << false << 0 << false;
    }

    // Earlier rows and sub-results are discarded before the request is sent: after a sent request
    // row 0 holds "answer", not "stale", and even a refused or unsent request leaves no
    // sub-results.
    void businessOpenSync()
    {
        QFETCH(bool, sendOk);
        QFETCH(int, code);
        QFETCH(bool, expected);
        FakeConnection conn;
        conn.sendOk = sendOk;
        conn.code = code;
        VDataset ds;
        ds.setBusiness(true);
        ds.setConnection(&conn);
        ds.addField(QStringLiteral("v"), QString(), vd::dtString, 8);
        ds.append(VDataset::Row{QStringLiteral("stale")});
        ds.addSubDataset();

        QCOMPARE(ds.open(), expected);
        QCOMPARE(ds.isOpen(), expected);
        QCOMPARE(conn.executed, 1);
        QCOMPARE(ds.subDatasetCount(), 0); // the earlier answer is gone
        if (sendOk)
            QCOMPARE(ds.fieldValue(0, 0), QVariant(QStringLiteral("answer")));
        // Nothing is running after a synchronous request.
        ds.terminateAsynOperate(true);
        // A finished synchronous request leaves nothing to stop, so terminate must not reach the
        // connection.
        QCOMPARE(conn.terminated, 0);
    }

    void businessOpenAsyncAndTerminate()
    {
        FakeConnection conn;
        VDataset ds;
        ds.setBusiness(true);
        ds.setExecMode(vd::emAsync);
        ds.setConnection(&conn);
        ds.addField(QStringLiteral("v"), QString(), vd::dtString, 8);
        QSignalSpy opened(&ds, &VDataset::onAfterOpen);
        QSignalSpy terminated(&ds, &VDataset::onTerminateAsynOperate);

        // An asynchronous open succeeds as soon as the request is sent, but the dataset counts as
        // open only after finishOpen, which emits onAfterOpen once.
        QVERIFY(ds.open());
        QVERIFY(!ds.isOpen());
        conn.answer(ds);
        ds.finishOpen();
        QCOMPARE(opened.count(), 1);
        QVERIFY(ds.isOpen());
        ds.terminateAsynOperate(true);
        QCOMPARE(conn.terminated, 0); // finished: nothing to stop

        // The second open leaves a request pending; terminating it passes force on, emits
        // onTerminateAsynOperate once and marks the dataset terminated, and a further terminate
        // changes nothing.
        QVERIFY(ds.open());
        ds.terminateAsynOperate(true);
        QCOMPARE(conn.terminated, 1);
        QVERIFY(conn.lastForce);
        QCOMPARE(terminated.count(), 1);
        QVERIFY(ds.isTerminated());
        ds.terminateAsynOperate(false);
        QCOMPARE(conn.terminated, 1);
        QCOMPARE(terminated.count(), 1);
    }

    void requestSide()
    {
        VDataset ds;
        ds.setLbm(QStringLiteral("600800"));
        // Until set on its own, funcId follows the lbm.
        QCOMPARE(ds.funcId(), QStringLiteral("600800"));
        ds.setFuncId(QStringLiteral("600600"));
        QCOMPARE(ds.funcId(), QStringLiteral("600600"));

        ds.addParam(QStringLiteral("a"), QString(), vd::dtString, 4);
        ds.addParam(QStringLiteral("b"), QString(), vd::dtInteger, 4);
        // Adding a parameter whose name already exists replaces its definition (now an integer)
        // instead of adding one, so the count stays 2.
        ds.addParam(QStringLiteral("a"), QStringLiteral("again"), vd::dtInteger, 8);
        QCOMPARE(ds.paramCount(), 2);
        QCOMPARE(ds.params().at(0).dataType(), int(vd::dtInteger));
        QVERIFY(ds.setParamValue(QStringLiteral("b"), 3));
        QVERIFY(!ds.setParamValue(QStringLiteral("c"), 3));
        // Clearing leaves the parameters defined but their values invalid.
        ds.clearParamValues();
        QVERIFY(!ds.paramValue(QStringLiteral("b")).isValid());

        // Every call counts toward execTimes; only a call with true counts toward bizExecTimes.
        ds.countExecution(true);
        ds.countExecution(false);
        QCOMPARE(ds.execTimes(), 2);
        QCOMPARE(ds.bizExecTimes(), 1);
    }

    void connectionIdleSignal()
    {
        FakeConnection conn;
        QSignalSpy spy(&conn, &VConnection::onIdleStateChanged);
        // A connection starts idle, and setIdle signals only on a change: true (already idle,
        // silent), false (signal), false (silent), true (signal) gives two signals.
        QVERIFY(conn.isIdle());
        conn.setIdle(true);
        QCOMPARE(spy.count(), 0);
        conn.setIdle(false);
        conn.setIdle(false);
        conn.setIdle(true);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QCOMPARE(spy.at(1).at(0).toBool(), true);
        // handleStr is "0x"-prefixed and differs between two live objects.
        QVERIFY(conn.handleStr().startsWith(QStringLiteral("0x")));
        QVERIFY(conn.handleStr() != FakeConnection().handleStr());
    }
};

QTEST_MAIN(tst_Dataset)
#include "tst_dataset.moc"
