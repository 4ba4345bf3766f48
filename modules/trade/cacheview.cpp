/*
 * Shows one cache's rows in a sortable, filterable table, with optional cancel buttons, a filter
 * check box, a message line, footer totals, a server as-of note and a stale-price banner; the
 * ViewDef passed in decides which of these exist. Data flows from the cache into VCacheTableModel,
 * through a VTableSortModel (or QuotedSortModel when prices are shown) into VTableView. bind()
 * attaches the model once the cache exists, retrying each second, then adds lookup and calculated
 * columns and installs columns, colours, the row filter and the saved layout. Cancels go out as
 * requests whose answers arrive through queued connections; while a single or batch cancel is
 * pending, new ones are refused. Totals, the as-of note and today's fills are recomputed on
 * timers, not on every change.
 */
#include "cacheview.h"

#include "cache/vcacheitem.h"
#include "caches/stkassetcache.h"
#include "components/vcontext.h"
#include "data/vdatadict.h"
#include "data/vdataset.h"
#include "datawidgets/vtablesortmodel.h"
#include "datawidgets/vtableview.h"
#include "linkwatch.h"
#include "quot/vquotmgr.h"
#include "tradedata.h"
#include "ui/vcachetablemodel.h"
#include "ui/vtablemgr.h"
#include "widgets/vmsgdlg.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Order states that can still be cancelled: not sent, sending, sent, partly filled.
bool isLiveStatus(const QString& status)
{
    // An empty or unknown status is not live, so such a row can neither be cancelled nor shown
    // when only cancellable orders are shown.
    return status == QLatin1String("0") || status == QLatin1String("1") || status == QLatin1String("2") ||
           status == QLatin1String("7");
}

// Match types of a cancellation; "0" is a fill.
bool isCancellation(const QString& type)
{
    // The size check matters: QString::contains on an empty string is true, so without it an empty
    // match type would count as a cancellation; "12" is rejected too.
    return type.size() == 1 && QStringLiteral("123").contains(type);
}

// A quantity whose magnitude is at or below this counts as zero, so a position with holdqty
// 0.00005 is hidden as closed out.
constexpr double kQtyTolerance = 0.0001;
// Prices at or below this count as missing: today's profit is left empty and a zero previous close
// falls back to the previous settlement price.
constexpr double kPriceTolerance = 0.00001;

// The names of the two calculated columns; addLookupField, setCalcField and refreshField must all
// use the same string to reach the same column.
const QString kTodayProfit = QStringLiteral("todayprofit");
const QString kPreClose = QStringLiteral("preclose");

// Built the same way when fills are counted and when a holding looks them up, so both sides must
// pass the same three fields. Values go through toString, so an integer 5 and the text "5" give
// the same key; account 1001, portfolio 0 and security 600000 give "1001|0|600000".
QString fillKey(const QVariant& acct, const QVariant& comb, const QVariant& stkid)
{
    return acct.toString() + QLatin1Char('|') + comb.toString() + QLatin1Char('|') + stkid.toString();
}

// Figures that move with the quotes: they stand still while the connection is lost.
const QStringList kQuotedFields = {QStringLiteral("lastprice"),   QStringLiteral("marketvalue"),
                                   QStringLiteral("todayprofit"), QStringLiteral("floatprofit"),
                                   QStringLiteral("lastsurplus"), QStringLiteral("floatprofitrate"),
                                   QStringLiteral("margin")};

// Sorting and filtering as usual; while the prices are stale their columns are drawn greyed.
class QuotedSortModel : public VTableSortModel
{
public:
    using VTableSortModel::VTableSortModel;

    // Only a real change of state repaints; the colour given here is kept until the next change.
    void setStale(bool stale, const QColor& muted)
    {
        if (m_stale == stale)
            return;
        m_stale = stale;
        m_muted = muted;
        // An empty table has no valid corner index, so nothing is emitted; rows arriving later are
        // drawn by data() with the current flag.
        if (rowCount() > 0 && columnCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::ForegroundRole});
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // A column is recognised by its field name from the header's FieldNameRole, not by its
        // caption. Every other role and column passes through, so sorting and filtering are
        // unaffected.
        if (m_stale && role == Qt::ForegroundRole &&
            kQuotedFields.contains(
                headerData(index.column(), Qt::Horizontal, VTableModel::FieldNameRole).toString()))
            return m_muted;
        return VTableSortModel::data(index, role);
    }

private:
    bool m_stale = false;
    QColor m_muted;
};

} // namespace

CacheView::CacheView(QWidget* parent, const QString& comId, const QString& instanceName,
                     const vtrade::ViewDef& def)
    : IComponent(parent, comId, instanceName), m_def(def)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // With no bar the message label goes below the table and stays hidden until there is something
    // to say.
    const bool bar = m_def.cancellable || m_def.filter != vtrade::ViewDef::AllRows;
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    if (bar) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(4, 2, 4, 0);
        if (m_def.cancellable) {
            // The button starts disabled; updateCancelButton enables it once the current row is a
            // live order.
            m_cancel = new QPushButton(QStringLiteral("撤单"), this);
            m_cancel->setObjectName(QStringLiteral("cancel"));
            m_cancel->setToolTip(QStringLiteral("撤销选中的委托 (Delete)"));
            m_cancel->setEnabled(false);
            connect(m_cancel, &QPushButton::clicked, this, &CacheView::cancelSelected);
            row->addWidget(m_cancel);
            m_cancelAll = new QPushButton(QStringLiteral("全部撤单"), this);
            m_cancelAll->setObjectName(QStringLiteral("cancelAll"));
            m_cancelAll->setToolTip(QStringLiteral("撤销表中全部可撤的委托"));
            connect(m_cancelAll, &QPushButton::clicked, this, &CacheView::cancelAll);
            row->addWidget(m_cancelAll);
        }
        // Each filtered view gets a check box whose text names what it toggles; an AllRows view
        // gets none even when the bar exists for the cancel buttons.
        QString option;
        switch (m_def.filter) {
        case vtrade::ViewDef::OpenPositions:
            option = QStringLiteral("显示已清仓");
            break;
        case vtrade::ViewDef::OpenOrders:
            option = QStringLiteral("只显示可撤");
            break;
        case vtrade::ViewDef::FillsOnly:
            option = QStringLiteral("显示撤单");
            break;
        case vtrade::ViewDef::AllRows:
            break;
        }
        if (!option.isEmpty()) {
            m_option = new QCheckBox(option, this);
            m_option->setObjectName(QStringLiteral("option"));
            // Re-filtering can hide the row a message referred to, so the message is cleared
            // first.
            connect(m_option, &QCheckBox::toggled, this, [this] {
                clearMessage();
                applyFilter();
            });
            row->addWidget(m_option);
        }
        row->addWidget(m_message, 1);
        layout->addLayout(row);
    }
    if (m_def.cancellable) {
        // Scoped to this widget and its children, so Delete pressed in another component does not
        // cancel an order here.
        auto* shortcut = new QShortcut(QKeySequence::Delete, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &CacheView::cancelSelected);
    }
    m_view = new VTableView(this);
    m_view->setObjectName(QStringLiteral("table"));
    // Cancel acts on the current row only, so one row at a time can be selected.
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->verticalHeader()->hide();
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, &CacheView::doContextMenu);
    layout->addWidget(m_view, 1);
    if (!bar) {
        m_message->setContentsMargins(6, 0, 6, 0);
        m_message->hide();
        layout->addWidget(m_message);
    }
    if (m_def.serverAsOf) {
        m_asOf = new QLabel(this);
        m_asOf->setObjectName(QStringLiteral("asOf"));
        m_asOf->setContentsMargins(6, 2, 6, 2);
        m_asOf->setWordWrap(true);
        layout->addWidget(m_asOf);
    }
    if (!m_def.totals.isEmpty()) {
        m_footer = new QLabel(this);
        m_footer->setObjectName(QStringLiteral("totals"));
        m_footer->setTextFormat(Qt::RichText);
        m_footer->setContentsMargins(6, 2, 6, 2);
        layout->addWidget(m_footer);
    }
    m_model = new VCacheTableModel(this);
    // Views with prices say when those prices stand still.
    const bool quoted = !m_def.colorRules.isEmpty() && m_def.columns.contains(QStringLiteral("lastprice"));
    // setPricesStale casts m_sort to QuotedSortModel; it is only reached through the LinkWatch set
    // up in this same branch, so the cast matches the object created here.
    m_sort = quoted ? new QuotedSortModel(this) : new VTableSortModel(this);
    if (quoted) {
        m_stale = new QLabel(this);
        m_stale->setObjectName(QStringLiteral("stale"));
        m_stale->setContentsMargins(6, 2, 6, 2);
        m_stale->setStyleSheet(QStringLiteral("color: %1").arg(vtrade::errorColor().name()));
        m_stale->hide();
        // Inserted directly under the table, above the as-of and totals labels added earlier.
        layout->insertWidget(layout->indexOf(m_view) + 1, m_stale);
        auto* link = new LinkWatch(this);
        connect(link, &LinkWatch::onOnlineChanged, this,
                [this, link](bool online) { setPricesStale(!online, link->lostAt()); });
        // The banner is also set from the state found now, not only when the link state later
        // changes.
        if (!link->isOnline())
            setPricesStale(true, link->lostAt());
    }
    connect(m_view, &QAbstractItemView::doubleClicked, this, &CacheView::doActivated);
    // A click on the rows is the user's next action; rows that leave the view (a cancelled
    // order under "只显示可撤") do not take the answer with them.
    connect(m_view, &QAbstractItemView::pressed, this, &CacheView::clearMessage);
    connect(m_view, &QAbstractItemView::activated, this, &CacheView::doActivated);

    // Totals are summed at most once a second, however often the rows change.
    m_totalsTimer.setInterval(1000);
    // Totals are recomputed only when a change marked them dirty; the as-of note is rewritten on
    // every tick.
    connect(&m_totalsTimer, &QTimer::timeout, this, [this] {
        if (m_totalsDirty)
            updateTotals();
        if (m_asOf)
            updateAsOf();
    });
    // Rows off screen change without dataChanged (the view hears only of rows it shows).
    auto markDirty = [this] { m_totalsDirty = true; };
    connect(m_model, &QAbstractItemModel::dataChanged, this, markDirty);
    connect(m_model, &VTableModel::onRowsChanged, this, markDirty);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, markDirty);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, markDirty);
    connect(m_model, &QAbstractItemModel::modelReset, this, markDirty);
    if (m_def.followNewRows) {
        connect(
            m_sort, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex&, int first) {
                // Only at the bottom of an unsorted table, with the user elsewhere: a row under the
                // mouse or a selected row in sight never moves.
                QScrollBar* scroll = m_view->verticalScrollBar();
                // Follows new rows only when the table is unsorted, the insert is at the end, the
                // scroll bar is already at the bottom and the mouse is not over the table.
                if (m_sort->sortColumn() >= 0 || first < m_sort->rowCount() ||
                    scroll->value() < scroll->maximum() || m_view->isMouseOver())
                    return;
                const QModelIndex current = m_view->currentIndex();
                if (current.isValid() && m_view->viewport()->rect().intersects(m_view->visualRect(current)))
                    return;
                // Deferred to the next turn of the event loop: this signal comes before the rows
                // exist, so scrolling now would stop at the old bottom.
                QTimer::singleShot(0, m_view, &QAbstractItemView::scrollToBottom);
            });
    }
    // A selected row that leaves the view (an order cancelled under "只显示可撤", a position sold
    // out) takes the selection with it: no neighbour is picked in its place for a Delete to hit.
    connect(m_sort, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                // Taken before removal, while the current index still points at the row that is
                // about to go.
                const int row = m_view->currentIndex().row();
                m_dropCurrent = m_view->currentIndex().isValid() && row >= first && row <= last;
            });
    connect(m_sort, &QAbstractItemModel::rowsRemoved, this, [this] {
        if (!m_dropCurrent)
            return;
        m_dropCurrent = false;
        // The selection is cleared instead of letting it fall on a neighbour, and the cancel
        // button is recomputed, so Delete cannot hit a different order.
        m_view->selectionModel()->clear();
        updateCancelButton();
    });
    // The selection follows its row by key when the rows are copied afresh.
    connect(m_sort, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // After a reset every index is gone, so the current row's key value is saved beforehand.
        // With no key field nothing is saved and the selection is not restored.
        const int row = currentRow();
        const VDataset* ds = m_model->dataset();
        const int key = ds && !m_model->keyField().isEmpty() ? ds->fieldIndex(m_model->keyField()) : -1;
        m_keptKey = row >= 0 && key >= 0 ? ds->fieldValue(row, key) : QVariant();
    });
    connect(m_sort, &QAbstractItemModel::modelReset, this, [this] {
        if (!m_keptKey.isValid())
            return;
        // The key is looked up in the fresh rows and mapped to the view; a row now filtered out or
        // gone maps to -1 and nothing is selected.
        const int row = viewRow(m_model->findRow(m_keptKey));
        m_keptKey = QVariant();
        if (row >= 0)
            m_view->setCurrentIndex(m_sort->index(row, 0));
    });

    // One recount of fills per burst: started by the handlers in updateTodayFills, restarted only
    // once it has fired.
    m_fillsTimer.setSingleShot(true);
    m_fillsTimer.setInterval(300);
    connect(&m_fillsTimer, &QTimer::timeout, this, &CacheView::updateTodayFills);

    registSignal(QStringLiteral("onStockSelected(QVariantMap)"), QString(), QStringLiteral("选中证券"));

    // bind() restarts this timer itself while the cache is missing and stops it once bound.
    m_bindTimer.setInterval(1000);
    connect(&m_bindTimer, &QTimer::timeout, this, &CacheView::bind);
    bind();
}

CacheView::~CacheView() = default;

QString CacheView::explain() const
{
    return m_def.cache;
}

VTableView* CacheView::view() const
{
    return m_view;
}

VCacheTableModel* CacheView::model() const
{
    return m_model;
}

VTableSortModel* CacheView::sortModel() const
{
    return m_sort;
}

// Until the cache exists (a component may be placed before the caches are built).
void CacheView::bind()
{
    // The cache is looked up by the name in the view definition; while it does not exist bind()
    // returns and runs again a second later.
    VCacheItem* source = vtrade::cache(m_def.cache);
    if (!source) {
        m_bindTimer.start();
        return;
    }
    m_bindTimer.stop();
    m_model->setCache(source);
    if (VContext* context = vContext())
        m_model->setDataDict(context->dataDict());
    for (const auto& dict : qAsConst(m_def.dicts))
        m_model->setDictItem(dict.first, dict.second);
    VDataset* ds = m_model->dataset();
    VCacheItem* stk = vtrade::cache(QStringLiteral("@stk"));
    // The security name column is added only if the stock cache exists, the view asks for the
    // column and the rows carry stkid to look it up by.
    if (stk && m_def.columns.contains(QLatin1String("stkname")) &&
        ds->fieldIndex(QStringLiteral("stkid")) >= 0) {
        VField name(QStringLiteral("stkname"), QStringLiteral("证券名称"), vd::dtString, 32, 10);
        name.setKind(vd::fkLookup);
        // The lookup uses binary search only when the stock cache says it supports it.
        name.setLookup(stk->dataset(), QStringLiteral("stkid"), QStringLiteral("stkid"),
                       QStringLiteral("stkname"), stk->supportBisearch());
        m_model->addLookupField(name);
    }
    VCacheItem* acct = vtrade::cache(QStringLiteral("@acct"));
    // The same rule for the account name, looked up by acctid in the account cache.
    if (acct && m_def.columns.contains(QLatin1String("acctname")) &&
        ds->fieldIndex(QStringLiteral("acctid")) >= 0) {
        VField name(QStringLiteral("acctname"), QStringLiteral("账户"), vd::dtString, 64, 14);
        name.setKind(vd::fkLookup);
        name.setLookup(acct->dataset(), QStringLiteral("acctid"), QStringLiteral("acctid"),
                       QStringLiteral("acctname"), acct->supportBisearch());
        m_model->addLookupField(name);
    }
    if (m_def.todayProfit) {
        VField today(kTodayProfit, QStringLiteral("今日盈亏"), vd::dtFloat, 0, 12);
        today.setDecimals(2);
        today.setKind(vd::fkLookup);
        m_model->addLookupField(today);
        // Computed per row by todayProfit(), listed with the three fields it reads.
        m_model->setCalcField(
            kTodayProfit, [this](const VDataset* rows, int row) { return todayProfit(rows, row); },
            {QStringLiteral("lastprice"), QStringLiteral("closeprice"), QStringLiteral("holdqty")});
        // Fills are counted now so the first values drawn already include today's trades.
        updateTodayFills();
    }
    if (m_def.quoteClose) {
        VField preclose(kPreClose, QStringLiteral("昨收盘"), vd::dtFloat, 0, 9);
        preclose.setDecimals(4);
        preclose.setKind(vd::fkLookup);
        m_model->addLookupField(preclose);
        m_model->setCalcField(
            kPreClose,
            [this](const VDataset* rows, int row) -> QVariant {
                // Rows without a market or code get no previous close; the market's first
                // character is the market code passed to fetchQuot.
                const QString market = rows->fieldValue(row, QStringLiteral("market")).toString();
                const QString code = rows->fieldValue(row, QStringLiteral("stkcode")).toString();
                if (market.isEmpty() || code.isEmpty())
                    return QVariant();
                const QString key = market + QLatin1Char('|') + code;
                // m_closes caches one close per "market|code"; 0.0 means still being fetched or
                // not found.
                const auto known = m_closes.constFind(key);
                if (known == m_closes.constEnd()) {
                    // Asked once, outside the painting that wanted it.
                    m_closes.insert(key, 0.0);
                    QTimer::singleShot(0, this, [this, key, market, code] {
                        vtrade::fetchQuot(this, market.at(0).toLatin1(), code,
                                          [this, key](bool found, const VQuotData& quot) {
                                              // The previous close is preferred; when it is zero
                                              // the previous settlement price is used, so preClose
                                              // 0 and preSettPrice 3.2 give 3.2. A quote not found
                                              // stores 0.0 and is not asked for again.
                                              const double close = quot.preClose > kPriceTolerance
                                                                       ? quot.preClose
                                                                       : quot.preSettPrice;
                                              m_closes.insert(key, found ? close : 0.0);
                                              m_model->refreshField(QStringLiteral("lastprice"));
                                          });
                    });
                    return QVariant();
                }
                // A pending or unknown close shows as an empty cell rather than 0.
                return known.value() > kPriceTolerance ? QVariant(known.value()) : QVariant();
            },
            {QStringLiteral("stkcode")});
    }
    // Columns are rebuilt in the definition's order; the lookup and calculated fields added above
    // appear only if the definition lists them.
    m_model->clearColumns();
    for (const QString& column : qAsConst(m_def.columns))
        m_model->addViewColumn(column);
    for (const auto& rule : qAsConst(m_def.colorRules))
        m_model->setColorRule(rule.first, rule.second);
    for (const auto& percent : qAsConst(m_def.percents))
        m_model->setPercentField(percent.first, percent.second, 2);
    for (const auto& caption : qAsConst(m_def.captions))
        m_model->setHeaderCaption(caption.first, caption.second);
    for (const auto& tip : qAsConst(m_def.tips))
        m_model->setHeaderToolTip(tip.first, tip.second);
    for (const QStringList& text : qAsConst(m_def.valueTexts)) {
        if (text.size() == 3)
            m_model->setValueText(text.at(0), text.at(1), text.at(2));
    }
    // In a fills view, match type "0" reads as a fill and "1" to "3" as a cancellation, greyed
    // with the disabled text colour when the option shows them.
    if (m_def.filter == vtrade::ViewDef::FillsOnly) {
        const QColor muted = m_view->palette().color(QPalette::Disabled, QPalette::Text);
        m_model->setValueText(QStringLiteral("matchtype"), QStringLiteral("0"), QStringLiteral("成交"));
        for (const char* type : {"1", "2", "3"}) {
            m_model->setValueText(QStringLiteral("matchtype"), QLatin1String(type), QStringLiteral("撤单"));
            m_model->setRowColor(QStringLiteral("matchtype"), QLatin1String(type), muted);
        }
    }
    m_model->applyStyleColors();
    // The sort model gets the table model before the view gets the sort model, and the filter is
    // applied only after that.
    m_sort->setTableModel(m_model);
    m_view->setModel(m_sort);
    m_view->setSortable(true);
    applyFilter();
    m_view->applyColumnWidths();
    // The user's column layout of this table, and the layout menu on its corner button.
    if (VContext* context = vContext()) {
        // The saved column layout is keyed by the component id.
        if (VTableMgr* tables = context->tableMgr())
            tables->installTableLayout(m_view, comId());
    }
    // A layout kept from before may lack the figures a ratio is computed from.
    for (const QStringList& companions : qAsConst(m_def.companions)) {
        // The first entry is the figure shown; each other entry is inserted at its column when
        // missing. For {"floatprofitrate", "floatprofit"}, a layout showing only the rate gets
        // floatprofit inserted at the rate's position. The index is recomputed each pass because
        // an insert shifts columns.
        for (int i = 1; i < companions.size(); ++i) {
            const int shown = m_model->colIndexByFieldName(companions.first());
            if (shown >= 0 && m_model->colIndexByFieldName(companions.at(i)) < 0)
                m_model->addViewColumn(companions.at(i), shown);
        }
    }
    // Connected here because the view has a selection model only after setModel above.
    if (m_cancel) {
        connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                &CacheView::updateCancelButton);
        // The selected order may be filled or cancelled meanwhile.
        connect(m_model, &QAbstractItemModel::dataChanged, this, &CacheView::updateCancelButton);
        connect(m_model, &VTableModel::onRowsChanged, this, &CacheView::updateCancelButton);
    }
    if (m_footer)
        updateTotals();
    if (m_asOf)
        updateAsOf();
    // The timer runs only if there is a footer or an as-of label to refresh.
    if (m_footer || m_asOf)
        m_totalsTimer.start();
}

// The rows this view hides unless its option says otherwise.
void CacheView::applyFilter()
{
    // A view without a check box behaves as if it were unchecked.
    const bool option = m_option && m_option->isChecked();
    switch (m_def.filter) {
    case vtrade::ViewDef::OpenPositions:
        if (option) {
            // Positions: checked shows closed-out rows too, unchecked hides them.
            m_sort->setRowFilter(nullptr);
            break;
        }
        m_sort->setRowFilter(
            [](const VDataset* ds, int row) {
                const int f = ds->fieldIndex(QStringLiteral("holdqty"));
                // A row passes when holdqty is absent or nonzero beyond tolerance, so a short
                // position of -100 stays visible.
                return f < 0 || std::fabs(ds->fieldValue(row, f).toDouble()) > kQtyTolerance;
            },
            {QStringLiteral("holdqty")});
        break;
    case vtrade::ViewDef::OpenOrders:
        // Orders work the other way round: unchecked shows everything, checked keeps live orders
        // only.
        if (!option) {
            m_sort->setRowFilter(nullptr);
            break;
        }
        m_sort->setRowFilter(
            [](const VDataset* ds, int row) {
                const int f = ds->fieldIndex(QStringLiteral("orderstatus"));
                return f < 0 || isLiveStatus(ds->fieldValue(row, f).toString());
            },
            {QStringLiteral("orderstatus")});
        break;
    case vtrade::ViewDef::FillsOnly:
        if (option) {
            m_sort->setRowFilter(nullptr);
            break;
        }
        m_sort->setRowFilter(
            [](const VDataset* ds, int row) {
                const int f = ds->fieldIndex(QStringLiteral("matchtype"));
                // Fills: unchecked hides cancellations, checked shows them; a table without
                // matchtype shows every row.
                return f < 0 || !isCancellation(ds->fieldValue(row, f).toString());
            },
            {QStringLiteral("matchtype")});
        break;
    case vtrade::ViewDef::AllRows:
        break;
    }
    // The current row may just have been filtered out or back in.
    if (m_cancel)
        updateCancelButton();
}

// Returns the source row behind the current view index, or -1 when nothing is current or the index
// belongs to another model.
int CacheView::currentRow() const
{
    const QModelIndex current = m_view->currentIndex();
    if (!current.isValid() || current.model() != m_sort)
        return -1;
    return m_sort->mapToSource(current).row();
}

// A source row hidden by the filter maps to an invalid index, whose row is -1.
int CacheView::viewRow(int sourceRow) const
{
    if (sourceRow < 0)
        return -1;
    return m_sort->mapFromSource(m_model->index(sourceRow, 0)).row();
}

// Copies a fixed set of fields of one source row; fields the dataset lacks are left out and a bad
// row gives an empty map. The name is read through the model's display column so a looked-up name
// comes back, the rest raw from the dataset.
QVariantMap CacheView::rowMap(int row) const
{
    QVariantMap map;
    const VDataset* ds = m_model->dataset();
    if (!ds || row < 0 || row >= ds->recordCount())
        return map;
    for (const char* name : {"stkid", "market", "stkcode", "acctid", "bsflag", "ordersno", "orderstatus",
                             "orderqty", "matchqty", "stkname"}) {
        const QString field = QLatin1String(name);
        const int f = ds->fieldIndex(field);
        if (f >= 0)
            map.insert(field, field == QLatin1String("stkname")
                                  ? m_model->data(m_model->index(row, m_model->colIndexByFieldName(field)))
                                  : ds->fieldValue(row, f));
    }
    return map;
}

void CacheView::doActivated(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // Rows without a security id emit nothing.
    QVariantMap stock = rowMap(m_sort->mapToSource(index).row());
    if (stock.value(QStringLiteral("stkid")).toString().isEmpty())
        return;
    // A holding is usually opened to be sold.
    if (m_def.cache == QLatin1String("@stkhold"))
        stock.insert(QStringLiteral("bsflag"), QStringLiteral("S"));
    emit onStockSelected(stock);
}

bool CacheView::cancelSelected()
{
    // Refused while a single or a batch cancel is still waiting for its answer.
    if (!m_def.cancellable || m_cancelRequest || !m_cancelAllRequests.isEmpty())
        return false;
    clearMessage();
    const int row = currentRow();
    const QVariantMap order = rowMap(row);
    if (row < 0 || order.isEmpty()) {
        showMessage(QStringLiteral("请先选择要撤销的委托"), true);
        return false;
    }
    const QString status = order.value(QStringLiteral("orderstatus")).toString();
    // A non-live order is named with its status text from the data dictionary when one exists,
    // else the raw status code.
    if (!isLiveStatus(status)) {
        VDataDict* dict = vContext() ? vContext()->dataDict() : nullptr;
        showMessage(QStringLiteral("委托[%1]%2,不能撤单")
                        .arg(order.value(QStringLiteral("ordersno")).toString(),
                             dict ? dict->text(QStringLiteral("1002"), status) : status),
                    true);
        return false;
    }
    // Only "S" reads as a sale; any other side reads as a buy.
    const QString side = order.value(QStringLiteral("bsflag")).toString() == QLatin1String("S")
                             ? QStringLiteral("卖出")
                             : QStringLiteral("买入");
    // Quantities are shown with no decimals, so an order quantity of 1000.0 prints as "1000".
    const QString text = QStringLiteral("撤销委托 %1?\n%2 %3 %4 %5股,已成交%6股")
                             .arg(order.value(QStringLiteral("ordersno")).toString(), side,
                                  order.value(QStringLiteral("stkcode")).toString(),
                                  order.value(QStringLiteral("stkname")).toString())
                             .arg(order.value(QStringLiteral("orderqty")).toDouble(), 0, 'f', 0)
                             .arg(order.value(QStringLiteral("matchqty")).toDouble(), 0, 'f', 0);
    if (!VMsgDlg::confirm(text, QStringLiteral("撤单确认")))
        return false;
    VContext* context = vContext();
    if (!context)
        return false;
    VDataset* request = vtrade::asyncRequest(this, QStringLiteral("600832"), QStringLiteral("撤单"));
    request->addParam(QStringLiteral("ordersno"), QStringLiteral("委托编号"), vd::dtInt64, 8);
    request->setParamValue(QStringLiteral("ordersno"), order.value(QStringLiteral("ordersno")).toLongLong());
    // The answer arrives queued, after execBiz has returned and m_cancelRequest is set.
    connect(request, &VDataset::onAfterOpen, this, &CacheView::doCancelAnswered, Qt::QueuedConnection);
    m_cancelRequest = request;
    m_cancel->setEnabled(false);
    // On a failed send the message is the request's own when it has one, the request is released,
    // and the button is recomputed from the cleared pointer.
    if (!context->execBiz(*request, false, false, vd::ctTrade)) {
        showMessage(
            request->returnMsg().isEmpty() ? QStringLiteral("撤单请求发送失败") : request->returnMsg(), true);
        request->deleteLater();
        m_cancelRequest = nullptr;
        updateCancelButton();
        return false;
    }
    // Sending is not cancelling: the outcome is reported by doCancelAnswered.
    showMessage(QStringLiteral("撤单请求已发送..."), false);
    return true;
}

// Source rows of the live orders shown, in the order shown.
QList<int> CacheView::liveRows() const
{
    // Walks the rows in view order, so rows hidden by the filter are never cancelled; empty when
    // the rows have no orderstatus field.
    QList<int> rows;
    const VDataset* ds = m_model->dataset();
    const int status = ds ? ds->fieldIndex(QStringLiteral("orderstatus")) : -1;
    if (status < 0)
        return rows;
    for (int r = 0; r < m_sort->rowCount(); ++r) {
        const int source = m_sort->sourceRow(r);
        if (source >= 0 && isLiveStatus(ds->fieldValue(source, status).toString()))
            rows << source;
    }
    return rows;
}

bool CacheView::cancelAll()
{
    if (!m_def.cancellable || m_cancelRequest || !m_cancelAllRequests.isEmpty())
        return false;
    clearMessage();
    const QList<int> rows = liveRows();
    if (rows.isEmpty()) {
        showMessage(QStringLiteral("没有可撤的委托"), true);
        return false;
    }
    if (!VMsgDlg::confirm(QStringLiteral("撤销表中全部 %1 笔可撤的委托?").arg(rows.size()),
                          QStringLiteral("全部撤单")))
        return false;
    VContext* context = vContext();
    if (!context)
        return false;
    // The counters and first error are reset for this batch only.
    m_cancelAllDone = 0;
    m_cancelAllFailed = 0;
    m_cancelAllError.clear();
    // Order numbers are read up front, so the batch is fixed by the rows shown when the user
    // confirmed.
    QList<qlonglong> numbers;
    for (int row : rows)
        numbers << rowMap(row).value(QStringLiteral("ordersno")).toLongLong();
    for (qlonglong ordersno : qAsConst(numbers)) {
        VDataset* request = vtrade::asyncRequest(this, QStringLiteral("600832"), QStringLiteral("撤单"));
        request->addParam(QStringLiteral("ordersno"), QStringLiteral("委托编号"), vd::dtInt64, 8);
        request->setParamValue(QStringLiteral("ordersno"), ordersno);
        connect(request, &VDataset::onAfterOpen, this, &CacheView::doCancelAllAnswered, Qt::QueuedConnection);
        // A request that cannot be sent counts as failed at once, and the first error text is kept
        // for the summary.
        if (!context->execBiz(*request, false, false, vd::ctTrade)) {
            ++m_cancelAllFailed;
            if (m_cancelAllError.isEmpty())
                m_cancelAllError = request->returnMsg();
            request->deleteLater();
            continue;
        }
        m_cancelAllRequests << request;
    }
    updateCancelButton();
    // With nothing sent, the summary is reported directly; sender() is then null, so only the
    // counters are used.
    if (m_cancelAllRequests.isEmpty()) {
        doCancelAllAnswered();
        return false;
    }
    showMessage(QStringLiteral("全部撤单:已发送 %1 笔...").arg(m_cancelAllRequests.size()), false);
    return true;
}

// Each answer is matched by its sender, counted as done or failed, and released; the summary is
// shown once no request of the batch remains.
void CacheView::doCancelAllAnswered()
{
    if (auto* request = qobject_cast<VDataset*>(sender())) {
        m_cancelAllRequests.removeAll(request);
        if (request->returnCode() == 0) {
            ++m_cancelAllDone;
        } else {
            ++m_cancelAllFailed;
            if (m_cancelAllError.isEmpty())
                m_cancelAllError = request->returnMsg();
        }
        request->deleteLater();
    }
    // Null entries are dropped so they cannot keep the batch from ending.
    m_cancelAllRequests.removeAll(nullptr);
    if (!m_cancelAllRequests.isEmpty())
        return;
    // With 5 sent, 4 done and 1 failed the summary reads done 4, failed 1, followed by the first
    // error text.
    if (m_cancelAllFailed == 0) {
        showMessage(QStringLiteral("全部撤单:已撤 %1 笔").arg(m_cancelAllDone), false);
    } else {
        showMessage(QStringLiteral("全部撤单:已撤 %1 笔,失败 %2 笔 %3")
                        .arg(m_cancelAllDone)
                        .arg(m_cancelAllFailed)
                        .arg(m_cancelAllError),
                    true);
    }
    updateCancelButton();
}

void CacheView::updateCancelButton()
{
    if (!m_cancel)
        return;
    // While anything is pending both buttons are off; otherwise cancel needs a current row whose
    // status is live.
    const bool busy = m_cancelRequest || !m_cancelAllRequests.isEmpty();
    const int row = currentRow();
    const VDataset* ds = m_model->dataset();
    const int status = ds ? ds->fieldIndex(QStringLiteral("orderstatus")) : -1;
    m_cancel->setEnabled(!busy && row >= 0 && status >= 0 &&
                         isLiveStatus(ds->fieldValue(row, status).toString()));
    m_cancelAll->setEnabled(!busy);
}

void CacheView::doCancelAnswered()
{
    // The pointer is cleared before reporting, so the closing updateCancelButton no longer sees
    // the view as busy.
    VDataset* request = m_cancelRequest;
    m_cancelRequest = nullptr;
    if (!request)
        return;
    const bool ok = request->returnCode() == 0;
    const QString text = ok ? QStringLiteral("撤单成功") : request->returnMsg();
    // A failure with no message shows the return code instead.
    showMessage(text.isEmpty() ? QStringLiteral("撤单失败[%1]").arg(request->returnCode()) : text, !ok);
    if (!ok)
        VMsgDlg::warning(text, QStringLiteral("撤单"));
    request->deleteLater();
    updateCancelButton();
}

void CacheView::doContextMenu(const QPoint& pos)
{
    clearMessage();
    QMenu menu(this);
    // Copy is offered only while something is selected.
    QAction* copy = menu.addAction(QStringLiteral("复制"), m_view, &VTableView::copySelection);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(m_view->selectionModel() && m_view->selectionModel()->hasSelection());
    menu.addAction(QStringLiteral("导出到CSV文件..."), this, &CacheView::exportWithDialog);
    if (m_def.cancellable) {
        menu.addSeparator();
        QAction* cancel = menu.addAction(QStringLiteral("撤单"), this, &CacheView::cancelSelected);
        cancel->setShortcut(QKeySequence::Delete);
        // The menu's cancel entries take their enabled state from the buttons, so the same rules
        // apply.
        cancel->setEnabled(m_cancel->isEnabled());
        menu.addAction(QStringLiteral("全部撤单"), this, &CacheView::cancelAll)
            ->setEnabled(m_cancelAll->isEnabled());
    }
    if (m_option || m_sort->sortColumn() >= 0)
        menu.addSeparator();
    if (m_option) {
        QAction* option = menu.addAction(m_option->text());
        option->setCheckable(true);
        option->setChecked(m_option->isChecked());
        // Ticking the menu entry ticks the check box, which runs its own toggled handler and
        // re-filters.
        connect(option, &QAction::toggled, m_option, &QCheckBox::setChecked);
    }
    if (m_sort->sortColumn() >= 0)
        menu.addAction(QStringLiteral("取消排序"), this,
                       [this] { m_view->sortByColumn(-1, Qt::AscendingOrder); });
    menu.exec(m_view->viewport()->mapToGlobal(pos));
}

void CacheView::exportWithDialog()
{
    // The default name is the last dot-separated part of the component id and a timestamp in the
    // home folder, such as "orders-yyyyMMdd-HHmmss.csv" for "trade.orders".
    const QString name = QDir::home().filePath(
        QStringLiteral("%1-%2.csv")
            .arg(m_def.comId.section(QLatin1Char('.'), -1),
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出表格"), name,
                                                      QStringLiteral("CSV 文件 (*.csv)"));
    if (!path.isEmpty())
        exportRows(path);
}

bool CacheView::exportRows(const QString& path)
{
    clearMessage();
    QString error;
    if (!m_view->exportCsv(path, &error)) {
        showMessage(QStringLiteral("导出到 %1 失败:%2").arg(QDir::toNativeSeparators(path), error), true);
        return false;
    }
    // The row count reported is the view's, so it excludes filtered-out rows.
    showMessage(
        QStringLiteral("已导出 %1 行到 %2").arg(m_sort->rowCount()).arg(QDir::toNativeSeparators(path)),
        false);
    return true;
}

void CacheView::showMessage(const QString& text, bool failed)
{
    // The raw text is kept for execComAction("message"); the label shows it escaped, so markup in
    // a server message appears literally.
    m_lastMessage = text;
    const QColor color = failed ? vtrade::errorColor() : vtrade::noticeColor();
    m_message->setStyleSheet(QStringLiteral("color: %1").arg(color.name()));
    m_message->setText(text.toHtmlEscaped());
    m_message->setToolTip(text);
    m_message->setVisible(true);
}

void CacheView::clearMessage()
{
    m_lastMessage.clear();
    m_message->clear();
    m_message->setToolTip(QString());
    // Below the table the line only takes room while it says something.
    if (!m_cancel && !m_option)
        m_message->hide();
}

void CacheView::setPricesStale(bool stale, const QDateTime& since)
{
    // The same disabled-text colour is used for greyed prices as for greyed cancellation rows.
    const QColor muted = m_view->palette().color(QPalette::Disabled, QPalette::Text);
    static_cast<QuotedSortModel*>(m_sort)->setStale(stale, muted);
    m_stale->setText(since.isValid() ? QStringLiteral("与交易服务器的连接已断开,当前价及市值、盈亏停在 %1")
                                           .arg(since.toString(QStringLiteral("HH:mm:ss")))
                                     : QStringLiteral("与交易服务器的连接已断开,当前价及市值、盈亏未更新"));
    m_stale->setVisible(stale);
}

void CacheView::updateAsOf()
{
    // Only an asset cache knows when the server last answered; any other cache shows dashes.
    auto* assets = qobject_cast<StkAssetCache*>(m_model->cache());
    const QDateTime at = assets ? assets->answeredAt() : QDateTime();
    const QString time = at.isValid() ? at.toString(QStringLiteral("HH:mm:ss")) : QStringLiteral("--:--:--");
    m_asOf->setText(
        QStringLiteral("总资产、净资产、股票资产、现金资产、基金资产、累计盈亏为服务器数据,更新于 %1;"
                       "浮动盈亏随行情、可用金额随成交实时变动")
            .arg(time));
}

// Today's fills per account, portfolio and security, from the match cache.
void CacheView::updateTodayFills()
{
    VCacheItem* matches = vtrade::cache(QStringLiteral("@match"));
    if (!matches) {
        // Retries each second until the match cache exists.
        m_fillsTimer.start(1000);
        return;
    }
    static const char* kConnected = "fillsConnected";
    // A dynamic property keeps the connections to the match cache from being made twice.
    if (!property(kConnected).toBool()) {
        setProperty(kConnected, true);
        // At most one count per interval however often fills arrive (a restart would wait forever).
        const auto soon = [this] {
            if (!m_fillsTimer.isActive())
                m_fillsTimer.start(300);
        };
        connect(matches, &VCacheItem::onCacheDataUpdated, this, soon);
        connect(matches, &VCacheItem::onRefreshCacheFinished, this, soon);
    }
    QHash<QString, Fills> fills;
    // If the cache cannot be read-locked now, the count is retried 300 ms later and the old fills
    // stay.
    if (!matches->readLock(QStringLiteral("CacheView.fills"))) {
        m_fillsTimer.start(300);
        return;
    }
    const VDataset* ds = matches->dataset();
    const int acct = ds->fieldIndex(QStringLiteral("acctid"));
    const int comb = ds->fieldIndex(QStringLiteral("combid"));
    const int stkid = ds->fieldIndex(QStringLiteral("stkid"));
    const int side = ds->fieldIndex(QStringLiteral("bsflag"));
    const int type = ds->fieldIndex(QStringLiteral("matchtype"));
    const int qty = ds->fieldIndex(QStringLiteral("matchqty"));
    const int amt = ds->fieldIndex(QStringLiteral("matchamt"));
    // Without all seven fields no fills are counted, and today's profit counts every holding from
    // the previous close.
    if (acct >= 0 && comb >= 0 && stkid >= 0 && side >= 0 && type >= 0 && qty >= 0 && amt >= 0) {
        for (int r = 0; r < ds->recordCount(); ++r) {
            const VDataset::Row& row = ds->row(r);
            // Only fills (match type "0") count; cancellations are skipped.
            if (row.at(type).toString() != QLatin1String("0"))
                continue;
            Fills& f = fills[fillKey(row.at(acct), row.at(comb), row.at(stkid))];
            if (row.at(side).toString() == QLatin1String("S")) {
                f.sellQty += row.at(qty).toDouble();
                f.sellAmt += row.at(amt).toDouble();
            } else {
                f.buyQty += row.at(qty).toDouble();
                f.buyAmt += row.at(amt).toDouble();
            }
        }
    }
    matches->unlock(QStringLiteral("CacheView.fills"));
    // The fresh totals replace the old ones whole, after the lock is released, and the profit
    // column is then recomputed.
    m_fills = std::move(fills);
    m_model->refreshField(kTodayProfit);
}

// (last - previous close) x quantity, less what today's buys paid above the previous close, plus
// what today's sales got above it: positions held overnight count from the previous close,
// today's buys from their price.
QVariant CacheView::todayProfit(const VDataset* ds, int row) const
{
    // Example: last 10.5, close 10, holding 1000, bought 200 today for 2040, sold 100 for 1030:
    // 0.5 x 1000 - (2040 - 2000) + (1030 - 1000) = 490.
    const double last = ds->fieldValue(row, QStringLiteral("lastprice")).toDouble();
    const double close = ds->fieldValue(row, QStringLiteral("closeprice")).toDouble();
    // Without both prices the profit is left empty rather than shown as a loss.
    if (close < kPriceTolerance || last < kPriceTolerance)
        return QVariant();
    const double qty = ds->fieldValue(row, QStringLiteral("holdqty")).toDouble();
    const Fills f = m_fills.value(fillKey(ds->fieldValue(row, QStringLiteral("acctid")),
                                          ds->fieldValue(row, QStringLiteral("combid")),
                                          ds->fieldValue(row, QStringLiteral("stkid"))));
    return (last - close) * qty - (f.buyAmt - close * f.buyQty) + (f.sellAmt - close * f.sellQty);
}

void CacheView::updateTotals()
{
    // Cleared first, so a change arriving during the sum marks the totals dirty again.
    m_totalsDirty = false;
    const VDataset* ds = m_model->dataset();
    if (!m_footer || !ds)
        return;
    const int acct = ds->fieldIndex(QStringLiteral("acctid"));
    QVector<int> columns;
    for (const QString& f : qAsConst(m_def.totals))
        columns.append(ds->fieldIndex(f));
    struct Sum
    {
        int rows = 0;
        QVector<double> values;
    };
    QMap<int, Sum> sums;
    for (int r = 0; r < ds->recordCount(); ++r) {
        const VDataset::Row& row = ds->row(r);
        // Rows are grouped by account number; rows without an account field all fall under 0. QMap
        // orders the lines by account.
        Sum& sum = sums[acct >= 0 && acct < row.size() ? row.at(acct).toInt() : 0];
        if (sum.values.isEmpty())
            sum.values.fill(0.0, columns.size());
        ++sum.rows;
        for (int i = 0; i < columns.size(); ++i) {
            const int c = columns.at(i);
            if (c >= 0 && c < row.size())
                sum.values[i] += row.at(c).toDouble();
        }
    }
    QStringList lines;
    for (auto it = sums.cbegin(); it != sums.cend(); ++it) {
        QString name = vtrade::accountName(it.key());
        if (name.isEmpty())
            name = QString::number(it.key());
        QString line =
            QStringLiteral("<b>%1</b>&nbsp;&nbsp;合计 %2 笔").arg(name.toHtmlEscaped()).arg(it->rows);
        for (int i = 0; i < columns.size(); ++i) {
            const int c = columns.at(i);
            // A total whose field is missing keeps its slot but is left off the line.
            if (c < 0)
                continue;
            const double v = it->values.at(i);
            // A total is coloured when a colour rule is keyed by its field with an empty value;
            // positive uses the up colour, negative the down colour, zero stays plain.
            const bool coloured = m_def.colorRules.contains(qMakePair(m_def.totals.at(i), QString()));
            QString figure = vtrade::money(v);
            if (coloured && v != 0.0)
                figure = QStringLiteral("<span style=\"color:%1\">%2</span>")
                             .arg((v > 0 ? vtrade::upColor() : vtrade::downColor()).name(), figure);
            line +=
                QStringLiteral("&nbsp;&nbsp;&nbsp;%1 %2").arg(ds->field(c).caption().toHtmlEscaped(), figure);
        }
        lines << line;
    }
    // With no rows at all the footer says there are no holdings.
    m_footer->setText(lines.isEmpty() ? QStringLiteral("无持仓") : lines.join(QStringLiteral("<br>")));
}

QVariant CacheView::execComAction(const QString& action, const QMap<QString, QVariant>* params)
{
    // Counts the rows shown, after filtering.
    if (action == QLatin1String("rows"))
        return m_sort->rowCount();
    if (action == QLatin1String("select") && params) {
        int row = -1;
        if (params->contains(QStringLiteral("field"))) {
            const VDataset* ds = m_model->dataset();
            const int f = ds ? ds->fieldIndex(params->value(QStringLiteral("field")).toString()) : -1;
            const QString wanted = params->value(QStringLiteral("value")).toString();
            // Matches by text and stops at the first hit; without a field parameter the row is
            // found by the model's key.
            for (int r = 0; f >= 0 && r < ds->recordCount() && row < 0; ++r) {
                if (ds->fieldValue(r, f).toString() == wanted)
                    row = r;
            }
        } else {
            row = m_model->findRow(params->value(QStringLiteral("key")));
        }
        const int shown = viewRow(row);
        // A row not found or hidden by the filter selects nothing and returns false.
        if (shown < 0)
            return false;
        m_view->setCurrentIndex(m_sort->index(shown, 0));
        return true;
    }
    if (action == QLatin1String("cancel"))
        return cancelSelected();
    if (action == QLatin1String("cancelAll"))
        return cancelAll();
    if (action == QLatin1String("totals")) {
        // Recomputed now rather than waiting for the timer, so the text returned is current.
        updateTotals();
        return m_footer ? m_footer->text() : QString();
    }
    if (action == QLatin1String("message"))
        return m_lastMessage;
    if (action == QLatin1String("option") && params) {
        if (!m_option)
            return false;
        // setChecked triggers the filter only when the value actually changes.
        m_option->setChecked(params->value(QStringLiteral("on")).toBool());
        return true;
    }
    if (action == QLatin1String("export") && params)
        return exportRows(params->value(QStringLiteral("path")).toString());
    if (action == QLatin1String("asOf")) {
        if (!m_asOf)
            return QString();
        updateAsOf();
        return m_asOf->text();
    }
    if (action == QLatin1String("stale"))
        return m_stale && !m_stale->isHidden();
    return QVariant();
}
