// A visible table of 30 columns and 500 rows (offscreen platform) gets a stored layout: the 30
// columns in another order with widths saved at another font scale. Measured, best and median
// of 200 runs:
// - applying the layout text (columns rebuilt, widths rescaled, delegates moved): goal <= 5 ms;
// - the baseline, the same table showing its default columns (the model's own column reset and
//   the view's widths), and the ratio to it.
#include "data/vdataset.h"
#include "datawidgets/vdisplaydelegate.h"
#include "datawidgets/vtablemodel.h"
#include "datawidgets/vtableview.h"
#include "ui/vtablemgr.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kColumns = 30;
constexpr int kRows = 500;
constexpr int kRuns = 200;

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

struct Stats
{
    double best;
    double median;
};

template <class F> Stats measure(F&& f)
{
    std::vector<qint64> ns;
    ns.reserve(kRuns);
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        f(i);
        ns.push_back(t.nsecsElapsed());
        // Painting is not part of either: it runs between the runs.
        settle();
    }
    std::sort(ns.begin(), ns.end());
    return {ns.front() / 1e6, ns[ns.size() / 2] / 1e6};
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("VFRAME_HOME", home.path().toUtf8());
    QApplication app(argc, argv);

    VDataset ds;
    for (int c = 0; c < kColumns; ++c)
        ds.addField(QStringLiteral("f%1").arg(c), QStringLiteral("字段%1").arg(c),
                    c % 3 == 0 ? vd::dtString : vd::dtFloat, 12, 8 + c % 5);
    for (int r = 0; r < kRows; ++r) {
        VDataset::Row row(kColumns);
        for (int c = 0; c < kColumns; ++c)
            row[c] = c % 3 == 0 ? QVariant(QStringLiteral("R%1C%2").arg(r).arg(c)) : QVariant(r * 1.5 + c);
        ds.append(std::move(row));
    }
    VTableModel model;
    model.setDataset(&ds);
    VTableView view;
    view.setObjectName(QStringLiteral("tvBench"));
    view.setModel(&model);
    auto* flag = new VDisplayDelegate(&view, 3);
    flag->setValueText(QStringLiteral("B"), QStringLiteral("买入"));
    view.resize(1280, 800);
    view.show();
    settle();

    // Two stored layouts, alternated so that every run really moves the columns.
    const int savedScale = VTableMgr::fontScale(view.font()) + 3;
    QStringList forward;
    QStringList backward;
    for (int c = 0; c < kColumns; ++c) {
        forward << QStringLiteral("f%1=%2").arg((c * 7) % kColumns).arg(60 + c);
        backward << QStringLiteral("f%1=%2").arg(kColumns - 1 - c).arg(90 - c);
    }
    const QString layouts[2] = {VTableMgr::scalePrefix(savedScale) + forward.join(QLatin1Char(';')),
                                VTableMgr::scalePrefix(savedScale) + backward.join(QLatin1Char(';'))};

    const Stats apply = measure([&](int i) { VTableMgr::applyTableLayout(&view, layouts[i % 2]); });
    if (model.columnCount() != kColumns) {
        std::printf("layout shows %d columns\n", model.columnCount());
        return 1;
    }
    const Stats baseline = measure([&](int) {
        model.clearColumns();
        model.resetColumns(false);
        view.applyColumnWidths();
    });

    std::printf("table %d columns x %d rows, view 1280x800 visible, %d runs each\n", kColumns, kRows, kRuns);
    std::printf("apply stored layout  best %7.3f ms  median %7.3f ms  (goal <= 5 ms: %s)\n", apply.best,
                apply.median, apply.median <= 5.0 ? "met" : "missed");
    std::printf("default columns      best %7.3f ms  median %7.3f ms\n", baseline.best, baseline.median);
    std::printf("ratio (best)         %7.2f\n", apply.best / baseline.best);
    return 0;
}
