/*
 * Implements a stock finder dialog that filters the stock cache by code, name or spelling, market
 * and type, and lets the user pick one result. doBtnFindClicked checks the conditions and the
 * cache, copies the rows in code order and their spellings under the cache's read lock, and starts
 * a zero-interval single-shot timer. searchStep scans the copy in time slices, resuming at cursor
 * each time. finishSearch then hands the matches to the table model and re-enables the form. A
 * double click or OK copies the selected row into chosen and accepts the dialog, while cancel
 * stops the scan and rejects.
 */
#include "ui/stockfinder.h"

#include "cache/vcachemgr.h"
#include "caches/stockcache.h"
#include "components/vcontext.h"
#include "data/vdatadict.h"
#include "data/vdataset.h"
#include "data/vpyt.h"
#include "datawidgets/vcombobox.h"
#include "datawidgets/vedit.h"
#include "datawidgets/vpanel.h"
#include "framework/vfunc.h"
#include "widgets/vfocusswitchhelper.h"
#include "widgets/vmsgdlg.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Data dictionary items whose entries fill the market and type combo boxes and give the captions
// shown in results.
const char* const kMarketItem = "4";
const char* const kTypeItem = "90000";
// One slice of the scan: long enough to be fast, short enough that the window keeps painting.
constexpr qint64 kSliceMs = 12;
// The clock is read only once every 256 rows, so each slice scans at least 255 rows before it may
// yield.
constexpr int kClockEvery = 256;

// Column order matches the header titles and the width table in the constructor.
enum Column { ColId, ColCode, ColName, ColMarket, ColType, ColStop, ColumnCount };

struct Result
{
    VStockInfo info;
    // Kept beside the info, which has a market caption field but none for the type.
    QString typeCaption;
};

class ResultModel : public QAbstractTableModel
{
public:
    explicit ResultModel(QObject* parent) : QAbstractTableModel(parent) {}

    QVector<Result> rows;

    // Takes the vector by move and resets the whole model, so views drop their selection and
    // reread every row.
    void reset(QVector<Result>&& fresh)
    {
        beginResetModel();
        rows = std::move(fresh);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // A flat table: any valid parent has no rows or columns.
        return parent.isValid() ? 0 : rows.size();
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : ColumnCount;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Out-of-range rows give no data instead of reading past the vector.
        if (!index.isValid() || index.row() >= rows.size())
            return QVariant();
        const Result& r = rows.at(index.row());
        // Rows whose stop flag is 'T' are drawn grey and show the first of the two status texts in
        // the last column.
        const bool stopped = r.info.stopFlag == 'T';
        if (role == Qt::ForegroundRole && stopped)
            return QColor(0x99, 0x99, 0x99);
        if (role == Qt::TextAlignmentRole)
            return int((index.column() == ColName ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return QVariant();
        switch (index.column()) {
        case ColId:
            return r.info.stkId;
        case ColCode:
            return r.info.code;
        case ColName:
            return r.info.name;
        case ColMarket:
            return r.info.marketCaption;
        case ColType:
            return r.typeCaption;
        case ColStop:
            return stopped ? QStringLiteral("停牌") : QStringLiteral("正常");
        default:
            return QVariant();
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        static const char* const titles[] = {"证券内码", "证券代码", "证券名称", "市场", "类型", "停牌标志"};
        // Sections outside the six columns get no title.
        return section >= 0 && section < ColumnCount ? QString::fromUtf8(titles[section]) : QVariant();
    }
};

// Returns a reference to the string inside the variant when it already holds one, which avoids a
// copy per row; otherwise it converts into scratch. The result is valid only while both the
// variant and scratch live.
inline const QString& textOf(const QVariant& v, QString& scratch)
{
    if (v.userType() == QMetaType::QString)
        return *static_cast<const QString*>(v.constData());
    scratch = v.toString();
    return scratch;
}

} // namespace

// Holds the widgets, the chosen stock and the state of the running search; the search fields are
// rewritten at each start and the snapshot is freed at each finish.
class StockFinderPrivate
{
public:
    VEdit* code = nullptr;
    VEdit* name = nullptr;
    VComboBox* market = nullptr;
    VComboBox* type = nullptr;
    QPushButton* find = nullptr;
    QTableView* table = nullptr;
    ResultModel* model = nullptr;
    QLabel* count = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QTimer* step = nullptr;
    // Filled only by a double click or OK, and empty until then.
    VStockInfo chosen;

    // The running search: a snapshot of the master in code order (rows are shared, not copied,
    // so the update thread may merge meanwhile) and the conditions.
    bool searching = false;
    QVector<VDataset::Row> rows;
    QVector<QString> spellings; // per snapshot row
    // Position in rows where the next slice resumes.
    int cursor = 0;
    QString codeText;
    QString nameText;
    QString nameSpelling; // upper-case, when the name condition is letters and digits
    QString marketCode;
    QString typeCode;
    // Field positions looked up once per search; -1 when the dataset has no such field.
    int colMarket = -1, colCode = -1, colName = -1, colType = -1, colStop = -1;
    int colPriceUnit = -1, colBuyUnit = -1, colSaleUnit = -1, colMinQty = -1, colMaxQty = -1;
    // Code-to-caption memos that last for the dialog's life, across searches.
    QHash<QString, QString> marketCaptions;
    QHash<QString, QString> typeCaptions;
    // Matches collected across slices and handed to the model at the end.
    QVector<Result> found;

    static QString caption(QHash<QString, QString>& known, const char* item, const QString& code)
    {
        auto it = known.constFind(code);
        if (it != known.constEnd())
            return it.value();
        VDataDict* dict = vContext() ? vContext()->dataDict() : nullptr;
        QString text = dict ? dict->text(QLatin1String(item), code) : QString();
        // Without a dictionary or a text, the code is its own caption and is cached as well; e.g.
        // an unknown market code "X" shows as "X".
        if (text.isEmpty())
            text = code;
        known.insert(code, text);
        return text;
    }
};

StockFinder::StockFinder(QWidget* parent) : VDialog(parent, 0, 2), d(new StockFinderPrivate)
{
    setObjectName(QStringLiteral("stock-finder"));
    setWindowTitle(QStringLiteral("证券查找器"));
    setAllowResize(true);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    auto* form = new VPanel(this);
    form->setObjectName(QStringLiteral("pnlFind"));
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(10, 10, 10, 6);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    d->code = new VEdit(form);
    d->code->setObjectName(QStringLiteral("etStkCode"));
    d->name = new VEdit(form);
    d->name->setObjectName(QStringLiteral("etStkName"));
    d->market = new VComboBox(form);
    d->market->setObjectName(QStringLiteral("cbMarket"));
    d->type = new VComboBox(form);
    d->type->setObjectName(QStringLiteral("cbStkType"));
    // The first entry carries empty data, which doBtnFindClicked reads as no market or type
    // condition.
    d->market->addItem(QStringLiteral("--选择市场--"), QString());
    d->type->addItem(QStringLiteral("--选择类型--"), QString());
    if (VDataDict* dict = vContext() ? vContext()->dataDict() : nullptr) {
        // Dictionary entries are (code, text) pairs: the text is shown, and the code becomes the
        // item data compared against rows.
        for (const auto& e : dict->entries(QLatin1String(kMarketItem)))
            d->market->addItem(e.second, e.first);
        for (const auto& e : dict->entries(QLatin1String(kTypeItem)))
            d->type->addItem(e.second, e.first);
    }
    d->find = new QPushButton(QStringLiteral("查找"), form);
    d->find->setObjectName(QStringLiteral("btnFind"));
    d->find->setAutoDefault(false);
    d->find->setFixedWidth(75);
    grid->addWidget(new QLabel(QStringLiteral("证券代码"), form), 0, 0);
    grid->addWidget(d->code, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("证券名称"), form), 0, 2);
    grid->addWidget(d->name, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("市场"), form), 1, 0);
    grid->addWidget(d->market, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("类型"), form), 1, 2);
    grid->addWidget(d->type, 1, 3);
    grid->addWidget(d->find, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    main->addWidget(form);

    d->model = new ResultModel(this);
    d->table = new QTableView(this);
    d->table->setObjectName(QStringLiteral("tvResult"));
    d->table->setModel(d->model);
    d->table->setSelectionBehavior(QAbstractItemView::SelectRows);
    d->table->setSelectionMode(QAbstractItemView::SingleSelection);
    d->table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    d->table->setAlternatingRowColors(true);
    d->table->verticalHeader()->hide();
    d->table->verticalHeader()->setDefaultSectionSize(d->table->fontMetrics().height() + 8);
    d->table->horizontalHeader()->setStretchLastSection(true);
    d->table->horizontalHeader()->setHighlightSections(false);
    const int widths[] = {80, 80, 150, 80, 70, 70};
    for (int c = 0; c < ColumnCount; ++c)
        d->table->setColumnWidth(c, widths[c]);
    auto* tableBox = new QVBoxLayout;
    tableBox->setContentsMargins(10, 0, 10, 0);
    tableBox->addWidget(d->table);
    main->addLayout(tableBox, 1);

    auto* buttons = new VPanel(this);
    buttons->setObjectName(QStringLiteral("pnlButton"));
    auto* bar = new QHBoxLayout(buttons);
    bar->setContentsMargins(10, 8, 10, 8);
    bar->setSpacing(8);
    d->count = new QLabel(QStringLiteral("找到:%1").arg(0), buttons);
    d->count->setObjectName(QStringLiteral("lbCount"));
    bar->addWidget(d->count);
    bar->addStretch(1);
    d->ok = new QPushButton(QStringLiteral("确定"), buttons);
    d->ok->setObjectName(QStringLiteral("btnOk"));
    d->cancel = new QPushButton(QStringLiteral("取消"), buttons);
    d->cancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton* b : {d->ok, d->cancel}) {
        b->setFixedWidth(75);
        b->setAutoDefault(false);
        bar->addWidget(b);
    }
    // OK stays disabled until a search has results; setFormEnabled keeps that rule afterwards.
    d->ok->setEnabled(false);
    main->addWidget(buttons);

    // Single-shot with interval 0, so each start queues one slice that runs after the event loop
    // has handled what is pending.
    d->step = new QTimer(this);
    d->step->setSingleShot(true);
    d->step->setInterval(0);
    connect(d->step, &QTimer::timeout, this, &StockFinder::searchStep);
    connect(d->find, &QPushButton::clicked, this, &StockFinder::doBtnFindClicked);
    // Return in either edit starts a search, just like the find button.
    connect(d->code, &QLineEdit::returnPressed, this, &StockFinder::doBtnFindClicked);
    connect(d->name, &QLineEdit::returnPressed, this, &StockFinder::doBtnFindClicked);
    connect(d->table, &QTableView::doubleClicked, this, &StockFinder::doTableDoubleClicked);
    connect(d->ok, &QPushButton::clicked, this, &StockFinder::doBtnOkClicked);
    connect(d->cancel, &QPushButton::clicked, this, &StockFinder::doBtnCancelClicked);

    // Only the form inputs and the find button take part in focus switching; the table and the
    // bottom buttons do not.
    iFSHelper()->addWidget(d->code);
    iFSHelper()->addWidget(d->name);
    iFSHelper()->addWidget(d->market);
    iFSHelper()->addWidget(d->type);
    iFSHelper()->addWidget(d->find);
    resize(620, 460);
    d->code->setFocus();
}

StockFinder::~StockFinder() = default;

void StockFinder::setInput(const QString& input)
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return;
    // Text that begins with a letter goes to the name field so it can match by spelling, and
    // anything else is taken as a code; either way a search starts at once, while blank input does
    // nothing.
    if (VPYT::firstIsLetter(text)) {
        d->name->setText(text);
        d->name->setFocus();
    } else {
        d->code->setText(text);
    }
    doBtnFindClicked();
}

QString StockFinder::stkId() const
{
    return d->chosen.stkId;
}

VStockInfo StockFinder::selectedStock() const
{
    return d->chosen;
}

int StockFinder::resultCount() const
{
    return d->model->rows.size();
}

VStockInfo StockFinder::resultAt(int row) const
{
    // An out-of-range row gives a default Result, so the returned VStockInfo is empty.
    return d->model->rows.value(row).info;
}

bool StockFinder::isSearching() const
{
    return d->searching;
}

void StockFinder::setFormEnabled(bool on)
{
    for (QWidget* w : std::initializer_list<QWidget*>{d->code, d->name, d->market, d->type, d->find})
        w->setEnabled(on);
    // OK is enabled only when the form is enabled and there is at least one result.
    d->ok->setEnabled(on && !d->model->rows.isEmpty());
}

void StockFinder::doBtnFindClicked()
{
    const QString codeText = d->code->text().trimmed();
    const QString nameText = d->name->text().trimmed();
    const QString marketCode = d->market->currentData().toString();
    const QString typeCode = d->type->currentData().toString();
    // At least one condition is required; with none, a message box appears and no search runs.
    if (codeText.isEmpty() && nameText.isEmpty() && marketCode.isEmpty() && typeCode.isEmpty()) {
        VMsgDlg::msgBox(this, VMsgDlg::MsgInfo, QStringLiteral("请选择查找条件"), QString(), Qt::WindowModal,
                        0);
        return;
    }
    VCacheMgr* mgr = vContext() ? vContext()->cacheMgr() : nullptr;
    auto* cache = qobject_cast<StockCache*>(mgr ? mgr->find(QStringLiteral("@stk")) : nullptr);
    // Earlier results are cleared before the cache checks, so a refused search leaves the table
    // empty.
    d->model->reset({});
    d->count->setText(QStringLiteral("找到:%1").arg(0));
    if (!cache) {
        VMsgDlg::msgBox(this, VMsgDlg::MsgInfo, QStringLiteral("没有启用证券信息缓存，请与管理员联系"),
                        QString(), Qt::WindowModal, 0);
        setFormEnabled(true);
        return;
    }
    if (cache->cacheState() != cacheNormal) {
        VMsgDlg::msgBox(this, VMsgDlg::MsgInfo, QStringLiteral("正在更新证券信息，请稍后重试"), QString(),
                        Qt::WindowModal, 2000);
        setFormEnabled(true);
        return;
    }

    d->codeText = codeText;
    d->nameText = nameText;
    // The spelling condition is set only when VPYT::isLetter accepts the name; e.g. "pa" becomes
    // "PA".
    d->nameSpelling = VPYT::isLetter(nameText) ? nameText.toUpper() : QString();
    d->marketCode = marketCode;
    d->typeCode = typeCode;
    d->found.clear();
    d->cursor = 0;

    // The snapshot shares the rows: one short pass under the read lock, the scan runs without it.
    cache->readLock(QStringLiteral("StockFinder.find()"));
    const VDataset* ds = cache->dataset();
    // Field positions come from the dataset once here, and every row.at in searchStep relies on
    // them.
    d->colMarket = ds->fieldIndex(QStringLiteral("market"));
    d->colCode = ds->fieldIndex(QStringLiteral("stkcode"));
    d->colName = ds->fieldIndex(QStringLiteral("stkname"));
    d->colType = ds->fieldIndex(QStringLiteral("stktype"));
    d->colStop = ds->fieldIndex(QStringLiteral("stopflag"));
    d->colPriceUnit = ds->fieldIndex(QStringLiteral("priceunit"));
    d->colBuyUnit = ds->fieldIndex(QStringLiteral("buyunit"));
    d->colSaleUnit = ds->fieldIndex(QStringLiteral("saleunit"));
    d->colMinQty = ds->fieldIndex(QStringLiteral("minqty"));
    d->colMaxQty = ds->fieldIndex(QStringLiteral("maxqty"));
    const QVector<StockCache::CodeEntry>& codes = *cache->getCodeOrderList();
    const int rowCount = ds->recordCount();
    d->rows.clear();
    d->rows.reserve(codes.size());
    // Each entry's second is a dataset row index. An out-of-range index still adds an empty row,
    // which searchStep skips, so snapshot positions stay aligned with the code list.
    for (const StockCache::CodeEntry& e : codes) {
        if (e.second >= 0 && e.second < rowCount)
            d->rows.append(ds->row(e.second));
        else
            d->rows.append(VDataset::Row());
    }
    d->spellings.clear();
    // Spellings are copied only when there is a spelling condition, with s.second used as a
    // position in the snapshot; searchStep reads them only while nameSpelling is set.
    if (!d->nameSpelling.isEmpty()) {
        d->spellings.resize(d->rows.size());
        for (const StockCache::SpellEntry& s : *cache->getSpellIdList()) {
            if (s.second >= 0 && s.second < d->spellings.size())
                d->spellings[s.second] = s.first;
        }
    }
    cache->unlock(QStringLiteral("StockFinder.find()"));

    d->searching = true;
    setFormEnabled(false);
    d->step->start();
}

void StockFinder::searchStep()
{
    // A cancelled search can still have a queued step, and that step stops here.
    if (!d->searching)
        return;
    QElapsedTimer slice;
    slice.start();
    const int n = d->rows.size();
    int i = d->cursor;
    for (; i < n; ++i) {
        if ((i - d->cursor) % kClockEvery == kClockEvery - 1 && slice.elapsed() >= kSliceMs)
            break;
        const VDataset::Row& row = d->rows.at(i);
        // Rows shorter than the max-quantity position are skipped, including the empty
        // placeholders, and every row is skipped when the dataset lacks that field.
        if (row.size() <= d->colMaxQty || d->colMaxQty < 0)
            continue;
        // There is one scratch string per text field, because each reference textOf returns may
        // point into its own scratch.
        QString s1, s2, s3, s4;
        const QString& code = textOf(row.at(d->colCode), s1);
        // The code matches as a substring; e.g. "600" matches both "600519" and "16003".
        if (!d->codeText.isEmpty() && !code.contains(d->codeText))
            continue;
        const QString& name = textOf(row.at(d->colName), s2);
        // A name passes when it contains the text, or when a spelling condition exists and the
        // row's spelling contains it.
        if (!d->nameText.isEmpty() && !name.contains(d->nameText) &&
            !(!d->nameSpelling.isEmpty() && d->spellings.at(i).contains(d->nameSpelling)))
            continue;
        const QString& market = textOf(row.at(d->colMarket), s3);
        // Market and type must equal the selected code exactly.
        if (!d->marketCode.isEmpty() && market != d->marketCode)
            continue;
        const QString& type = textOf(row.at(d->colType), s4);
        if (!d->typeCode.isEmpty() && type != d->typeCode)
            continue;
        Result r;
        // The stock id is taken from the dataset's first field.
        r.info.stkId = row.at(0).toString();
        r.info.code = code;
        r.info.name = name;
        r.info.market = vf::strToChar(market);
        r.info.stkType = vf::strToChar(type);
        r.info.stopFlag = vf::strToChar(row.at(d->colStop).toString());
        r.info.priceUnit = row.at(d->colPriceUnit).toDouble();
        r.info.buyUnit = row.at(d->colBuyUnit).toInt();
        r.info.saleUnit = row.at(d->colSaleUnit).toInt();
        r.info.minQty = row.at(d->colMinQty).toInt();
        r.info.maxQty = row.at(d->colMaxQty).toInt();
        // Captions go through the per-dialog memo, so each distinct code queries the dictionary
        // only once.
        r.info.marketCaption = StockFinderPrivate::caption(d->marketCaptions, kMarketItem, market);
        r.typeCaption = StockFinderPrivate::caption(d->typeCaptions, kTypeItem, type);
        d->found.append(r);
    }
    // cursor records where the next slice resumes; i equals n once the scan is complete.
    d->cursor = i;
    if (i < n) {
        d->step->start(); // the event loop gets its turn first
        return;
    }
    finishSearch();
}

void StockFinder::finishSearch()
{
    d->searching = false;
    // The snapshot and spellings are released so the shared cache rows are no longer held.
    d->rows.clear();
    d->spellings.clear();
    // found is moved into the model and then cleared, so it is empty for the next search.
    d->model->reset(std::move(d->found));
    d->found.clear();
    d->count->setText(QStringLiteral("找到:%1").arg(d->model->rows.size()));
    setFormEnabled(true);
    // The first match is selected, so OK works without a click.
    if (!d->model->rows.isEmpty())
        d->table->selectRow(0);
    // Listeners receive the number of matches, zero included.
    emit onSearchFinished(d->model->rows.size());
}

void StockFinder::doTableDoubleClicked(const QModelIndex& index)
{
    // An invalid or stale index is ignored and the dialog stays open.
    if (!index.isValid() || index.row() >= d->model->rows.size())
        return;
    d->chosen = d->model->rows.at(index.row()).info;
    accept();
}

void StockFinder::doBtnOkClicked()
{
    // Single selection mode allows at most one selected row; with none, a message asks the user to
    // pick one.
    const QModelIndexList selected = d->table->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        VMsgDlg::msgBox(this, VMsgDlg::MsgInfo, QStringLiteral("请选择证券代码"), QString(), Qt::WindowModal,
                        0);
        return;
    }
    doTableDoubleClicked(selected.first());
}

void StockFinder::doBtnCancelClicked()
{
    // Clearing the flag and stopping the timer both halt the scan, so any step still queued
    // returns without work after the dialog is rejected.
    d->searching = false;
    d->step->stop();
    reject();
}
