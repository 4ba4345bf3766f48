#include "data/vbisect.h"

#include <QVector>
#include <QtTest>

#include <algorithm>

// The halving search every sorted lookup of the system goes through: datasets, table models and
// caches rely on its match, its insertion place and its probing only inside the range given.
class tst_Bisect : public QObject
{
    Q_OBJECT
private slots:
    void matchAndInsertionPlace_data();
    void matchAndInsertionPlace();
    void probesStayInsideTheRange();
};

void tst_Bisect::matchAndInsertionPlace_data()
{
    QTest::addColumn<QVector<int>>("rows");
    QTest::addColumn<int>("lo");
    QTest::addColumn<int>("hi");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("found");
    QTest::addColumn<int>("insertAt");

    const QVector<int> rows{10, 20, 30, 40, 50, 60, 70};
    QTest::newRow("empty") << QVector<int>() << 0 << -1 << 5 << -1 << 0;
    QTest::newRow("one row, match") << QVector<int>{7} << 0 << 0 << 7 << 0 << 0;
    QTest::newRow("one row, before") << QVector<int>{7} << 0 << 0 << 3 << -1 << 0;
    QTest::newRow("one row, after") << QVector<int>{7} << 0 << 0 << 9 << -1 << 1;
    QTest::newRow("first") << rows << 0 << 6 << 10 << 0 << 0;
    QTest::newRow("last") << rows << 0 << 6 << 70 << 6 << 6;
    QTest::newRow("middle") << rows << 0 << 6 << 40 << 3 << 3;
    QTest::newRow("before all") << rows << 0 << 6 << 1 << -1 << 0;
    QTest::newRow("after all") << rows << 0 << 6 << 99 << -1 << 7;
    QTest::newRow("between") << rows << 0 << 6 << 35 << -1 << 3;
    // A part of the rows: rows outside it are never answered, the place counts from the start.
    QTest::newRow("part, inside") << rows << 2 << 4 << 50 << 4 << 4;
    QTest::newRow("part, key left of it") << rows << 2 << 4 << 20 << -1 << 2;
    QTest::newRow("part, key right of it") << rows << 2 << 4 << 70 << -1 << 5;
    // Equal keys: the first one met by halving, which here is the middle one.
    QTest::newRow("ties") << QVector<int>{1, 2, 2, 2, 3} << 0 << 4 << 2 << 2 << 2;
}

void tst_Bisect::matchAndInsertionPlace()
{
    QFETCH(QVector<int>, rows);
    QFETCH(int, lo);
    QFETCH(int, hi);
    QFETCH(int, key);
    QFETCH(int, found);
    QFETCH(int, insertAt);

    int place = -7;
    const int index = vd::bisect(
        lo, hi, [&](int mid) { return key - rows.at(mid); }, &place);
    QCOMPARE(index, found);
    QCOMPARE(place, insertAt);
    // Without a place to fill the answer is the same.
    QCOMPARE(vd::bisect(lo, hi, [&](int mid) { return key - rows.at(mid); }), found);
    if (found < 0 && lo == 0 && hi == rows.size() - 1) {
        // Inserting at the place keeps the rows sorted.
        QVector<int> grown = rows;
        grown.insert(place, key);
        QVERIFY(std::is_sorted(grown.cbegin(), grown.cend()));
    }
}

// The step hook sees the bounds of each probe before it is compared, so that prefetching searches
// read only rows of the range.
void tst_Bisect::probesStayInsideTheRange()
{
    QVector<int> rows(1000);
    for (int i = 0; i < rows.size(); ++i)
        rows[i] = 2 * i;
    for (const int key : {-1, 0, 1, 999, 1000, 1998, 1999, 5000}) {
        QVector<int> compared;
        int steps = 0;
        const int index = vd::bisect(
            100, 899,
            [&](int mid) {
                compared << mid;
                return key - rows.at(mid);
            },
            nullptr,
            [&](int lo, int mid, int hi) {
                QVERIFY(lo <= mid && mid <= hi);
                QVERIFY(lo >= 100 && hi <= 899);
                QCOMPARE(mid, lo + (hi - lo) / 2);
                ++steps;
            });
        QCOMPARE(steps, compared.size());
        QVERIFY(compared.size() <= 10); // halving: log2(800) probes at most
        for (const int mid : qAsConst(compared))
            QVERIFY(mid >= 100 && mid <= 899);
        const bool inRange = key % 2 == 0 && key >= 200 && key <= 1798;
        QCOMPARE(index, inRange ? key / 2 : -1);
    }
}

QTEST_MAIN(tst_Bisect)
#include "tst_bisect.moc"
