// A visible table of 30 columns and 500 rows (offscreen platform) gets a stored layout: the 30
// columns in another order with widths saved at another font scale. Each of 200 runs measures,
// on the thread's CPU clock:
// - applying the layout text (columns rebuilt, widths rescaled, delegates moved): goal <= 5 ms;
// - the baseline, the same table showing its default columns (the model's own column reset and
//   the view's widths), and the ratio of the two.
// Medians with their spread; a run that leaves the columns other than asked fails the program.
#include "../common/benchhold.h"
#include "../common/benchstats.h"
#include "data/vdataset.h"
#include "datawidgets/vdisplaydelegate.h"
#include "datawidgets/vtablemodel.h"
#include "datawidgets/vtableview.h"
#include "ui/vtablemgr.h"

#include <QApplication>
#include <QTemporaryDir>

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

// The view shows all columns, the first of them `first`.
bool showsColumns(const VTableModel& model, const QString& first)
{
    return model.columnCount() == kColumns && model.fieldNameByColIndex(0) == first;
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

    const QString firstOf[2] = {QStringLiteral("f0"), QStringLiteral("f%1").arg(kColumns - 1)};
    std::vector<double> apply, baseline, ratio;
    int applied = 0;
    int reset = 0;
    for (int i = 0; i < kRuns; ++i) {
        // Painting is not part of either: it runs between them.
        qint64 t0 = bench::threadNs();
        VTableMgr::applyTableLayout(&view, layouts[i % 2]);
        const double a = double(bench::threadNs() - t0);
        applied += showsColumns(model, firstOf[i % 2]) ? 1 : 0;
        settle();
        t0 = bench::threadNs();
        model.clearColumns();
        model.resetColumns(false);
        view.applyColumnWidths();
        const double b = double(bench::threadNs() - t0);
        reset += showsColumns(model, QStringLiteral("f0")) ? 1 : 0;
        settle();
        apply.push_back(a / 1e6);
        baseline.push_back(b / 1e6);
        ratio.push_back(a / b);
    }
    bench::requireWork(applied, kRuns, "stored layouts applied as stored");
    bench::requireWork(reset, kRuns, "default columns shown");

    std::printf("table %d columns x %d rows, view 1280x800 visible, %d runs (thread CPU time)\n", kColumns,
                kRows, kRuns);
    bench::goalLine("apply stored layout (ms)", bench::spreadOf(apply), 5.0, true, 3);
    std::printf("default columns (ms): ");
    bench::printSpread(bench::spreadOf(baseline), 3);
    std::printf("\nratio to the default columns: ");
    bench::printSpread(bench::spreadOf(ratio), 2);
    std::printf("\n");
    return 0;
}
