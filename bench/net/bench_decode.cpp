// A 10,000 x 18 answer (texts, floats, 64-bit integers) decoded from its frame payload into a
// dataset, beside QCborValue::fromCbor of the same bytes. Each run decodes both, in alternating
// order, on the thread's CPU clock; the ratio of each run goes into the median and its spread.
// Every run must yield all rows and cells on both sides, else the program fails.
#include "../common/benchstats.h"
#include "data/vdataset.h"
#include "wire/wirecodec.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <time.h>
#include <vector>

namespace {

constexpr int kRows = 10000;
constexpr int kColumns = 18;
constexpr int kRuns = 31;

// CPU time of the calling thread in ns.
qint64 threadNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QByteArray answerPayload()
{
    WireAnswer answer;
    answer.id = 7;
    for (int c = 0; c < kColumns; ++c) {
        const int type = c % 3 == 0 ? vwire::vtString : (c % 3 == 1 ? vwire::vtFloat : vwire::vtInt64);
        answer.table.fields.append(WireField{QStringLiteral("field%1").arg(c), type, 16});
    }
    answer.table.rows.reserve(kRows);
    for (int r = 0; r < kRows; ++r) {
        QVector<QVariant> row;
        row.reserve(kColumns);
        for (int c = 0; c < kColumns; ++c) {
            if (c % 3 == 0)
                row.append(QStringLiteral("证券%1_%2").arg(r).arg(c));
            else if (c % 3 == 1)
                row.append(r * 0.01 + c);
            else
                row.append(qint64(r) * 1000 + c);
        }
        answer.table.rows.append(row);
    }
    return vwire::encodeAnswer(answer).mid(vwire::FrameHeaderSize);
}

// One side of a run: the decoding on the clock, then the count of cells it made (off the clock),
// then the freeing of what it made, on a clock of its own.
struct Side
{
    double decodeNs = 0;
    double freeNs = 0;
    qint64 cells = 0;
};

// The answer as a client takes it: decoded, its rows moved into a dataset.
Side decodeIntoDataset(const QByteArray& payload)
{
    Side side;
    qint64 t0 = threadNs();
    auto m = std::make_unique<WireMessage>();
    auto ds = std::make_unique<VDataset>();
    QString error;
    if (!vwire::decodeMessage(payload, m.get(), &error)) {
        std::fprintf(stderr, "decode failed: %s\n", qPrintable(error));
        return side;
    }
    for (const WireField& f : qAsConst(m->answer.table.fields))
        ds->addField(f.name, QString(), f.type, f.size);
    ds->reserveRows(m->answer.table.rows.size());
    for (QVector<QVariant>& row : m->answer.table.rows)
        ds->append(std::move(row));
    side.decodeNs = double(threadNs() - t0);
    for (int r = 0; r < ds->recordCount(); ++r) {
        for (const QVariant& v : ds->row(r))
            side.cells += v.isValid() ? 1 : 0;
    }
    t0 = threadNs();
    ds.reset();
    m.reset();
    side.freeNs = double(threadNs() - t0);
    return side;
}

Side decodeTree(const QByteArray& payload)
{
    Side side;
    qint64 t0 = threadNs();
    auto tree = std::make_unique<QCborValue>(QCborValue::fromCbor(payload));
    side.decodeNs = double(threadNs() - t0);
    const QCborArray rows = tree->toMap().value(QLatin1String("rows")).toArray();
    for (const QCborValue& row : rows) {
        for (const QCborValue& v : row.toArray())
            side.cells += v.isUndefined() || v.isInvalid() ? 0 : 1;
    }
    t0 = threadNs();
    tree.reset();
    side.freeNs = double(threadNs() - t0);
    return side;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("VFRAME_LOG_LEVEL", "3");
    QCoreApplication app(argc, argv);
    const QByteArray payload = answerPayload();
    constexpr qint64 kCells = qint64(kRows) * kColumns;

    std::vector<double> ours;
    std::vector<double> tree;
    std::vector<double> ratios;
    std::vector<double> ratiosWithFree;
    const char* oursWhat = "cells decoded into the dataset";
    const char* treeWhat = "cells decoded by QCborValue::fromCbor";
    // One unmeasured run of each warms the allocator and the caches.
    bench::requireWork(decodeIntoDataset(payload).cells, kCells, oursWhat);
    bench::requireWork(decodeTree(payload).cells, kCells, treeWhat);
    for (int run = 0; run < kRuns; ++run) {
        Side a;
        Side b;
        if (run % 2 == 0) {
            a = decodeIntoDataset(payload);
            b = decodeTree(payload);
        } else {
            b = decodeTree(payload);
            a = decodeIntoDataset(payload);
        }
        bench::requireWork(a.cells, kCells, oursWhat);
        bench::requireWork(b.cells, kCells, treeWhat);
        ours.push_back(a.decodeNs / 1e6);
        tree.push_back(b.decodeNs / 1e6);
        ratios.push_back(a.decodeNs / b.decodeNs);
        ratiosWithFree.push_back((a.decodeNs + a.freeNs) / (b.decodeNs + b.freeNs));
    }
    std::printf("%d x %d answer, %d bytes, %d runs (thread CPU time)\n", kRows, kColumns, int(payload.size()),
                kRuns);
    std::printf("into a dataset (ms): ");
    bench::printSpread(bench::spreadOf(ours), 2);
    std::printf("\nQCborValue::fromCbor (ms): ");
    bench::printSpread(bench::spreadOf(tree), 2);
    std::printf("\nthe same with the results freed, ratio: ");
    bench::printSpread(bench::spreadOf(ratiosWithFree), 2);
    std::printf("\n");
    bench::goalLine("decode 10k x 18 answer vs QCborValue::fromCbor, ratio", bench::spreadOf(ratios), 0.6);
    return 0;
}
