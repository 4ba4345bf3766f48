#include "cacheview.h"

#include "cache/vcacheitem.h"
#include "framework/vcontext.h"
#include "tradedata.h"
#include "ui/vcachetablemodel.h"
#include "ui/vtablemgr.h"
#include "vdatadict.h"
#include "vdataset.h"
#include "vtableview.h"
#include "widgets/vmsgdlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// Order states that can still be cancelled: not sent, sending, sent, partly filled.
bool isLiveStatus(const QString& status)
{
    return status == QLatin1String("0") || status == QLatin1String("1") || status == QLatin1String("2") ||
           status == QLatin1String("7");
}

} // namespace

CacheView::CacheView(QWidget* parent, const QString& comId, const QString& instanceName,
                     const vtrade::ViewDef& def)
    : IComponent(parent, comId, instanceName), m_def(def)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    if (m_def.cancellable) {
        auto* bar = new QHBoxLayout;
        bar->setContentsMargins(4, 2, 4, 0);
        m_cancel = new QPushButton(QStringLiteral("撤单"), this);
        m_cancel->setObjectName(QStringLiteral("cancel"));
        m_cancel->setToolTip(QStringLiteral("撤销选中的委托 (Delete)"));
        m_cancel->setEnabled(false);
        connect(m_cancel, &QPushButton::clicked, this, &CacheView::cancelSelected);
        bar->addWidget(m_cancel);
        m_message = new QLabel(this);
        m_message->setObjectName(QStringLiteral("message"));
        bar->addWidget(m_message, 1);
        layout->addLayout(bar);
        auto* shortcut = new QShortcut(QKeySequence::Delete, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &CacheView::cancelSelected);
    }
    m_view = new VTableView(this);
    m_view->setObjectName(QStringLiteral("table"));
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->verticalHeader()->hide();
    layout->addWidget(m_view, 1);
    if (!m_def.totals.isEmpty()) {
        m_footer = new QLabel(this);
        m_footer->setObjectName(QStringLiteral("totals"));
        m_footer->setTextFormat(Qt::RichText);
        m_footer->setContentsMargins(6, 2, 6, 2);
        layout->addWidget(m_footer);
    }
    m_model = new VCacheTableModel(this);
    connect(m_view, &QAbstractItemView::doubleClicked, this, &CacheView::doActivated);
    connect(m_view, &QAbstractItemView::activated, this, &CacheView::doActivated);

    // Totals are summed at most once a second, however often the rows change.
    m_totalsTimer.setInterval(1000);
    connect(&m_totalsTimer, &QTimer::timeout, this, [this] {
        if (m_totalsDirty)
            updateTotals();
    });
    auto markDirty = [this] { m_totalsDirty = true; };
    connect(m_model, &QAbstractItemModel::dataChanged, this, markDirty);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, markDirty);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, markDirty);
    connect(m_model, &QAbstractItemModel::modelReset, this, markDirty);
    if (m_def.followNewRows) {
        connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
            QScrollBar* bar = m_view->verticalScrollBar();
            if (bar->value() >= bar->maximum())
                QTimer::singleShot(0, m_view, &QAbstractItemView::scrollToBottom);
        });
    }

    registSignal(QStringLiteral("onStockSelected(QVariantMap)"), QString(), QStringLiteral("选中证券"));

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

// Until the cache exists (a component may be placed before the caches are built).
void CacheView::bind()
{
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
    if (stk && m_def.columns.contains(QLatin1String("stkname")) &&
        ds->fieldIndex(QStringLiteral("stkid")) >= 0) {
        VField name(QStringLiteral("stkname"), QStringLiteral("证券名称"), vd::dtString, 32, 10);
        name.setKind(vd::fkLookup);
        name.setLookup(stk->dataset(), QStringLiteral("stkid"), QStringLiteral("stkid"),
                       QStringLiteral("stkname"), stk->supportBisearch());
        m_model->addLookupField(name);
    }
    VCacheItem* acct = vtrade::cache(QStringLiteral("@acct"));
    if (acct && m_def.columns.contains(QLatin1String("acctname")) &&
        ds->fieldIndex(QStringLiteral("acctid")) >= 0) {
        VField name(QStringLiteral("acctname"), QStringLiteral("账户"), vd::dtString, 64, 14);
        name.setKind(vd::fkLookup);
        name.setLookup(acct->dataset(), QStringLiteral("acctid"), QStringLiteral("acctid"),
                       QStringLiteral("acctname"), acct->supportBisearch());
        m_model->addLookupField(name);
    }
    m_model->clearColumns();
    for (const QString& column : qAsConst(m_def.columns))
        m_model->addViewColumn(column);
    for (const auto& rule : qAsConst(m_def.colorRules))
        m_model->setColorRule(rule.first, rule.second);
    m_model->applyStyleColors();
    m_view->setModel(m_model);
    m_view->applyColumnWidths();
    // The user's column layout of this table, and the layout menu on its corner button.
    if (VContext* context = vContext()) {
        if (VTableMgr* tables = context->tableMgr())
            tables->installTableLayout(m_view, comId());
    }
    if (m_cancel) {
        connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                &CacheView::updateCancelButton);
        // The selected order may be filled or cancelled meanwhile.
        connect(m_model, &QAbstractItemModel::dataChanged, this, &CacheView::updateCancelButton);
    }
    if (m_footer) {
        updateTotals();
        m_totalsTimer.start();
    }
}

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
    QVariantMap stock = rowMap(index.row());
    if (stock.value(QStringLiteral("stkid")).toString().isEmpty())
        return;
    // A holding is usually opened to be sold.
    if (m_def.cache == QLatin1String("@stkhold"))
        stock.insert(QStringLiteral("bsflag"), QStringLiteral("S"));
    emit onStockSelected(stock);
}

bool CacheView::cancelSelected()
{
    if (!m_def.cancellable || m_cancelRequest)
        return false;
    const QModelIndex current = m_view->currentIndex();
    const QVariantMap order = rowMap(current.row());
    if (!current.isValid() || order.isEmpty()) {
        showMessage(QStringLiteral("请先选择要撤销的委托"), true);
        return false;
    }
    const QString status = order.value(QStringLiteral("orderstatus")).toString();
    if (!isLiveStatus(status)) {
        VDataDict* dict = vContext() ? vContext()->dataDict() : nullptr;
        showMessage(QStringLiteral("委托[%1]%2,不能撤单")
                        .arg(order.value(QStringLiteral("ordersno")).toString(),
                             dict ? dict->text(QStringLiteral("1002"), status) : status),
                    true);
        return false;
    }
    const QString side = order.value(QStringLiteral("bsflag")).toString() == QLatin1String("S")
                             ? QStringLiteral("卖出")
                             : QStringLiteral("买入");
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
    connect(request, &VDataset::onAfterOpen, this, &CacheView::doCancelAnswered, Qt::QueuedConnection);
    m_cancelRequest = request;
    m_cancel->setEnabled(false);
    if (!context->execBiz(*request, false, false, vd::ctTrade)) {
        showMessage(
            request->returnMsg().isEmpty() ? QStringLiteral("撤单请求发送失败") : request->returnMsg(), true);
        request->deleteLater();
        m_cancelRequest = nullptr;
        updateCancelButton();
        return false;
    }
    showMessage(QStringLiteral("撤单请求已发送..."), false);
    return true;
}

void CacheView::updateCancelButton()
{
    const QModelIndex current = m_view->currentIndex();
    const VDataset* ds = m_model->dataset();
    const int status = ds ? ds->fieldIndex(QStringLiteral("orderstatus")) : -1;
    m_cancel->setEnabled(!m_cancelRequest && current.isValid() && status >= 0 &&
                         isLiveStatus(ds->fieldValue(current.row(), status).toString()));
}

void CacheView::doCancelAnswered()
{
    VDataset* request = m_cancelRequest;
    m_cancelRequest = nullptr;
    if (!request)
        return;
    const bool ok = request->returnCode() == 0;
    const QString text = ok ? QStringLiteral("撤单成功") : request->returnMsg();
    showMessage(text.isEmpty() ? QStringLiteral("撤单失败[%1]").arg(request->returnCode()) : text, !ok);
    if (!ok)
        VMsgDlg::warning(text, QStringLiteral("撤单"));
    request->deleteLater();
    updateCancelButton();
}

void CacheView::showMessage(const QString& text, bool failed)
{
    m_lastMessage = text;
    QLabel* label = m_message ? m_message : m_footer;
    if (!label)
        return;
    label->setStyleSheet(failed ? QStringLiteral("color: %1").arg(vtrade::downColor().name()) : QString());
    label->setText(text.toHtmlEscaped());
}

void CacheView::updateTotals()
{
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
            if (c < 0)
                continue;
            const double v = it->values.at(i);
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
    m_footer->setText(lines.isEmpty() ? QStringLiteral("无持仓") : lines.join(QStringLiteral("<br>")));
}

QVariant CacheView::execComAction(const QString& action, const QMap<QString, QVariant>* params)
{
    if (action == QLatin1String("rows"))
        return m_model->rowCount();
    if (action == QLatin1String("select") && params) {
        int row = -1;
        if (params->contains(QStringLiteral("field"))) {
            const VDataset* ds = m_model->dataset();
            const int f = ds ? ds->fieldIndex(params->value(QStringLiteral("field")).toString()) : -1;
            const QString wanted = params->value(QStringLiteral("value")).toString();
            for (int r = 0; f >= 0 && r < ds->recordCount() && row < 0; ++r) {
                if (ds->fieldValue(r, f).toString() == wanted)
                    row = r;
            }
        } else {
            row = m_model->findRow(params->value(QStringLiteral("key")));
        }
        if (row < 0)
            return false;
        m_view->setCurrentIndex(m_model->index(row, 0));
        return true;
    }
    if (action == QLatin1String("cancel"))
        return cancelSelected();
    if (action == QLatin1String("totals")) {
        updateTotals();
        return m_footer ? m_footer->text() : QString();
    }
    if (action == QLatin1String("message"))
        return m_lastMessage;
    return QVariant();
}
