// A live table of 10,000 positions in a visible window (offscreen platform, 1280x800) takes a
// batch of 500 row updates every 100 ms (5,000 updates a second), each update moving a price and
// the four figures that follow it. The same seeded stream goes through four tables in turn, each
// alone on the screen:
// - VTableModel in a VTableView (the rows resolved to fields beforehand, as the cache's table
//   model does on its own thread);
// - a QTableWidget whose cells are set one by one;
// - a QStandardItemModel in a QTableView, its items set one by one;
// - a bare QAbstractTableModel that only emits dataChanged per changed row, in a VTableView.
// The QTableWidget and QStandardItemModel find the row of a key through a hash, as an
// application must (VTableModel finds it by the key too); the bare model is handed its rows. Measured on the
// GUI thread with its CPU clock:
// - apply: the calls that write a batch (and signal it);
// - total: everything the GUI thread did while the stream ran, painting included.
// Every run checks the work: each table's cells must hold the stream's last values, and each
// view must have painted. Figures are medians over the runs with their spread.
//
// bench_table [--runs N] [--batches N]
#include "../common/benchhold.h"
#include "../common/benchstats.h"
#include "data/vdataset.h"
#include "datawidgets/vtablemodel.h"
#include "datawidgets/vtableview.h"

#include <QApplication>
#include <QEventLoop>
#include <QHash>
#include <QHeaderView>
#include <QPaintEvent>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr int kRows = 10000;
constexpr int kColumns = 12;
constexpr int kPerBatch = 500;
constexpr int kIntervalMs = 100;
constexpr int kSeed = 22;
// The cells an update writes: last price, bid, ask, market value, floating profit.
const int kChanged[] = {5, 6, 7, 8, 9};
constexpr int kChangedCount = 5;

const char* const kFields[kColumns] = {"key", "account", "code",  "name",        "qty",       "lastprice",
                                       "bid", "ask",     "value", "floatprofit", "costprice", "market"};

QString keyOf(int row)
{
    return QStringLiteral("K%1").arg(row, 6, 10, QLatin1Char('0'));
}

// The stream: per batch, the next kPerBatch rows of a seeded shuffle of all rows (shuffled anew
// when used up, so that every row is updated once in kRows / kPerBatch batches), and their new
// figures.
struct Update
{
    int row;
    double values[kChangedCount];
};
using Batch = std::vector<Update>;

std::vector<Batch> makeStream(int batches, std::vector<double>* price)
{
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> step(-3, 3);
    std::vector<Batch> stream;
    std::vector<int> order(kRows);
    for (int r = 0; r < kRows; ++r)
        order[size_t(r)] = r;
    size_t used = order.size();
    for (int b = 0; b < batches; ++b) {
        Batch batch;
        while (int(batch.size()) < kPerBatch) {
            if (used == order.size()) {
                std::shuffle(order.begin(), order.end(), random);
                used = 0;
            }
            const int row = order[used++];
            double& p = (*price)[size_t(row)];
            p = std::max(0.01, p + step(random) * 0.01);
            const double qty = 100.0 * (1 + row % 50);
            const double cost = 5.0 + (row % 300) * 0.1;
            batch.push_back(Update{row, {p, p - 0.01, p + 0.01, qty * p, qty * (p - cost)}});
        }
        stream.push_back(std::move(batch));
    }
    return stream;
}

double startPrice(int row)
{
    return 5.0 + (row % 300) * 0.1 + 0.5;
}

QVariant initialValue(int row, int column)
{
    const double qty = 100.0 * (1 + row % 50);
    const double cost = 5.0 + (row % 300) * 0.1;
    const double p = startPrice(row);
    switch (column) {
    case 0:
        return keyOf(row);
    case 1:
        return QStringLiteral("A%1").arg(1 + row % 100);
    case 2:
        return QStringLiteral("%1").arg(600000 + row % 2000);
    case 3:
        return QStringLiteral("证券%1").arg(row % 2000);
    case 4:
        return qty;
    case 5:
        return p;
    case 6:
        return p - 0.01;
    case 7:
        return p + 0.01;
    case 8:
        return qty * p;
    case 9:
        return qty * (p - cost);
    case 10:
        return cost;
    default:
        return QStringLiteral("1");
    }
}

// The bare model: the same shape, constant-time cells; it only signals.
class BareModel : public QAbstractTableModel
{
public:
    int rowCount(const QModelIndex& = QModelIndex()) const override { return kRows; }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return kColumns; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return QVariant();
        return QString::number(index.row() * 7 + index.column(), 'f', 2);
    }
    void rowChanged(int row)
    {
        emit dataChanged(index(row, kChanged[0]), index(row, kChanged[kChangedCount - 1]));
    }
};

// Paints of a viewport, to check that the view drew while the stream ran.
class PaintCount : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                pixels += (long long)r.width() * r.height();
        }
        return false;
    }
    int paints = 0;
    long long pixels = 0;
};

struct Table
{
    const char* name;
    QAbstractItemView* view;
    // Applies one batch; the stream's values are already QVariants of the cells' types.
    std::function<void(int batch)> apply;
    // Cells holding the stream's last values (work check), -1 when the table keeps none.
    std::function<long long()> cellsCurrent;
};

struct Figures
{
    double applyUs;
    double totalUs;
};

// Runs the event loop for a while (shows, first paints) without spinning.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the stream through one table at its pace and answers the GUI thread's CPU per update.
Figures runStream(Table& table, int batches)
{
    table.view->resize(1280, 800);
    table.view->show();
    settle(300);
    PaintCount paints;
    table.view->viewport()->installEventFilter(&paints);

    qint64 applyNs = 0;
    int next = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kIntervalMs);
    // One interval after the last batch ends the run: its frame and paint belong to it.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (next >= batches) {
            loop.quit();
            return;
        }
        const qint64 start = bench::threadNs();
        table.apply(next++);
        applyNs += bench::threadNs() - start;
    });
    const qint64 start = bench::threadNs();
    tick.start();
    loop.exec();
    tick.stop();
    const qint64 total = bench::threadNs() - start;
    table.view->viewport()->removeEventFilter(&paints);
    table.view->hide();
    settle(50);

    const long long updates = (long long)batches * kPerBatch;
    if (std::getenv("BENCH_TABLE_PAINTS"))
        std::printf("    %s: %d paints, %.1f%% of the viewport a batch\n", table.name, paints.paints,
                    100.0 * paints.pixels / batches /
                        (table.view->viewport()->width() * table.view->viewport()->height()));
    bench::requireWork(next, batches, table.name);
    bench::requireWork(paints.paints, 1, "paints while the stream ran");
    const long long cells = table.cellsCurrent();
    if (cells >= 0)
        bench::requireWork(cells, (long long)kRows * kChangedCount, "cells holding the stream's last values");
    return Figures{double(applyNs) / updates / 1e3, double(total) / updates / 1e3};
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("VFRAME_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    int runs = 5;
    int only = -1; // --only N: that table alone (for a profiler)
    // At least kRows / kPerBatch batches: every row is updated.
    int batches = 30;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--only"))
            only = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--batches"))
            batches = std::max(kRows / kPerBatch, std::atoi(argv[++i]));
    }

    // The stream ends with every row updated at least once (its last values are checked).
    std::vector<double> price(kRows);
    for (int r = 0; r < kRows; ++r)
        price[size_t(r)] = startPrice(r);
    const std::vector<Batch> stream = makeStream(batches, &price);
    const long long streamUpdates = (long long)batches * kPerBatch;
    auto lastValue = [&price](int row, int k) {
        const double p = price[size_t(row)];
        const double qty = 100.0 * (1 + row % 50);
        const double cost = 5.0 + (row % 300) * 0.1;
        const double values[kChangedCount] = {p, p - 0.01, p + 0.01, qty * p, qty * (p - cost)};
        return values[k];
    };
    QHash<QString, int> rowOfKey;
    for (int r = 0; r < kRows; ++r)
        rowOfKey.insert(keyOf(r), r);

    // VTableModel over a dataset; the batches resolved to fields, as the digest thread hands them.
    auto* ds = new VDataset;
    for (int c = 0; c < kColumns; ++c) {
        const bool number = c >= 4 && c <= 10;
        const int f = ds->addField(QString::fromLatin1(kFields[c]), QString::fromLatin1(kFields[c]),
                                   number ? vd::dtFloat : vd::dtString, 16, 10);
        if (number)
            ds->field(f).setDecimals(c == 4 ? 0 : 2);
    }
    ds->open();
    for (int r = 0; r < kRows; ++r) {
        VDataset::Row row(kColumns);
        for (int c = 0; c < kColumns; ++c)
            row[c] = initialValue(r, c);
        ds->append(std::move(row));
    }
    VTableModel model;
    model.setDataset(ds, true);
    model.setKeyField(QStringLiteral("key"));
    model.setColorRule(QStringLiteral("floatprofit"));
    std::vector<QVector<VTableModel::RowUpdate>> resolved;
    for (const Batch& b : stream) {
        QVector<VTableModel::RowUpdate> updates;
        for (const Update& u : b) {
            VTableModel::RowUpdate up;
            up.key = keyOf(u.row);
            for (int k = 0; k < kChangedCount; ++k)
                up.cells.append({kChanged[k], u.values[k]});
            updates.append(std::move(up));
        }
        resolved.push_back(std::move(updates));
    }
    VTableView ourView;
    ourView.setModel(&model);

    // The usual ways: a QTableWidget and a QStandardItemModel, set cell by cell.
    QTableWidget widget(kRows, kColumns);
    QStandardItemModel items(kRows, kColumns);
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            auto* item = new QTableWidgetItem;
            item->setData(Qt::DisplayRole, initialValue(r, c));
            widget.setItem(r, c, item);
            auto* standard = new QStandardItem;
            standard->setData(initialValue(r, c), Qt::DisplayRole);
            items.setItem(r, c, standard);
        }
    }
    QTableView itemsView;
    itemsView.setModel(&items);
    for (QTableView* v : {static_cast<QTableView*>(&widget), &itemsView}) {
        v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        v->verticalHeader()->setDefaultSectionSize(ourView.verticalHeader()->defaultSectionSize());
        v->setWordWrap(false);
    }
    // The values as QVariants made beforehand, like the resolved rows of the framework's model.
    std::vector<std::vector<std::pair<QString, std::array<QVariant, kChangedCount>>>> cellsOf;
    for (const Batch& b : stream) {
        std::vector<std::pair<QString, std::array<QVariant, kChangedCount>>> batch;
        for (const Update& u : b) {
            std::array<QVariant, kChangedCount> values;
            for (int k = 0; k < kChangedCount; ++k)
                values[size_t(k)] = u.values[k];
            batch.emplace_back(keyOf(u.row), std::move(values));
        }
        cellsOf.push_back(std::move(batch));
    }

    // The bare model's rows are found before: it measures signalling alone.
    std::vector<std::vector<int>> bareRows;
    for (const Batch& b : stream) {
        std::vector<int> rows;
        for (const Update& u : b)
            rows.push_back(u.row);
        bareRows.push_back(std::move(rows));
    }
    BareModel bare;
    VTableView bareView;
    bareView.setModel(&bare);
    // The same geometry everywhere: as many cells of the same size on screen, painted alike.
    for (QTableView* v : {static_cast<QTableView*>(&ourView), static_cast<QTableView*>(&widget),
                          static_cast<QTableView*>(&itemsView), static_cast<QTableView*>(&bareView)}) {
        v->setAlternatingRowColors(true);
        v->horizontalHeader()->setDefaultSectionSize(100);
        for (int c = 0; c < kColumns; ++c)
            v->setColumnWidth(c, 100);
    }

    auto sameAsLast = [&](const std::function<double(int, int)>& cell) {
        long long current = 0;
        for (int r = 0; r < kRows; ++r)
            for (int k = 0; k < kChangedCount; ++k)
                current += qFuzzyCompare(cell(r, kChanged[k]), lastValue(r, k)) ? 1 : 0;
        return current;
    };
    std::vector<Table> tables = {
        {"VTableModel", &ourView, [&](int b) { model.applyRowUpdates(resolved[size_t(b)]); },
         [&] { return sameAsLast([&](int r, int c) { return ds->row(r).at(c).toDouble(); }); }},
        {"QTableWidget per cell", &widget,
         [&](int b) {
             for (const auto& u : cellsOf[size_t(b)]) {
                 const int row = rowOfKey.value(u.first);
                 for (int k = 0; k < kChangedCount; ++k)
                     widget.item(row, kChanged[k])->setData(Qt::DisplayRole, u.second[size_t(k)]);
             }
         },
         [&] {
             return sameAsLast(
                 [&](int r, int c) { return widget.item(r, c)->data(Qt::DisplayRole).toDouble(); });
         }},
        {"QStandardItemModel", &itemsView,
         [&](int b) {
             for (const auto& u : cellsOf[size_t(b)]) {
                 const int row = rowOfKey.value(u.first);
                 for (int k = 0; k < kChangedCount; ++k)
                     items.item(row, kChanged[k])->setData(u.second[size_t(k)], Qt::DisplayRole);
             }
         },
         [&] {
             return sameAsLast(
                 [&](int r, int c) { return items.item(r, c)->data(Qt::DisplayRole).toDouble(); });
         }},
        {"bare dataChanged per row", &bareView,
         [&](int b) {
             for (int row : bareRows[size_t(b)])
                 bare.rowChanged(row);
         },
         [] { return -1LL; }},
    };

    std::printf("rows %d x %d columns, %d batches of %lld row updates every %d ms (%d updates/s), "
                "%d cells an update, view 1280x800 visible, %d runs\n",
                kRows, kColumns, batches, streamUpdates / batches, kIntervalMs,
                int(streamUpdates / batches * (1000 / kIntervalMs)), kChangedCount, runs);
    std::vector<std::vector<double>> applyUs(tables.size());
    std::vector<std::vector<double>> totalUs(tables.size());
    std::vector<double> applyRatio;
    std::vector<double> totalRatio;
    for (int run = 0; run < runs; ++run) {
        // Every table starts from the same values.
        for (int r = 0; r < kRows; ++r) {
            for (int k = 0; k < kChangedCount; ++k) {
                const QVariant v = initialValue(r, kChanged[k]);
                ds->setFieldValue(r, kChanged[k], v);
                widget.item(r, kChanged[k])->setData(Qt::DisplayRole, v);
                items.item(r, kChanged[k])->setData(v, Qt::DisplayRole);
            }
        }
        model.refresh();
        std::vector<Figures> figures;
        for (Table& t : tables)
            figures.push_back(only < 0 || &t == &tables[size_t(only)] ? runStream(t, batches)
                                                                      : Figures{1, 1});
        std::printf("run %d:", run + 1);
        for (size_t i = 0; i < tables.size(); ++i) {
            applyUs[i].push_back(figures[i].applyUs);
            totalUs[i].push_back(figures[i].totalUs);
            std::printf("  %s apply %.3f total %.3f us;", tables[i].name, figures[i].applyUs,
                        figures[i].totalUs);
        }
        std::printf("\n");
        applyRatio.push_back(figures[0].applyUs / figures[3].applyUs);
        totalRatio.push_back(figures[0].totalUs / figures[1].totalUs);
    }

    std::printf("GUI-thread CPU per update (us), median (min-max):\n");
    for (size_t i = 0; i < tables.size(); ++i) {
        std::printf("  %-26s apply ", tables[i].name);
        bench::printSpread(bench::spreadOf(applyUs[i]), 3);
        std::printf("  total (apply + paint) ");
        bench::printSpread(bench::spreadOf(totalUs[i]), 3);
        std::printf("\n");
    }
    std::printf("  total ratios to the QTableWidget: QStandardItemModel ");
    {
        std::vector<double> r;
        for (int i = 0; i < runs; ++i)
            r.push_back(totalUs[2][size_t(i)] / totalUs[1][size_t(i)]);
        bench::printSpread(bench::spreadOf(r), 2);
    }
    std::printf("\n");
    bench::goalLine("live table, applied update vs bare dataChanged (ratio)", bench::spreadOf(applyRatio),
                    5.0);
    bench::goalLine("live table, total GUI-thread CPU per update vs per-cell QTableWidget (ratio)",
                    bench::spreadOf(totalRatio), 0.5);
    return 0;
}
