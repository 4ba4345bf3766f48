#include "mainwindow.h"

#include "cache/vcachemgr.h"
#include "framework/vcontext.h"
#include "vdatadict.h"

#include <QHeaderView>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTime>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main-window"));
    resize(1200, 760);
    m_tabs = new QTabWidget(this);
    setCentralWidget(m_tabs);
    m_views = {
        {QStringLiteral("@stkhold"),
         {"acctid", "market", "stkcode", "holdqty", "avlqty", "costprice", "lastprice", "marketvalue",
          "floatprofit", "floatprofitrate"},
         {"账户", "市场", "证券代码", "持仓数量", "可用数量", "成本价", "当前价", "最新市值", "浮动盈亏",
          "盈亏比例"},
         nullptr},
        {QStringLiteral("@stkasset"),
         {"acctid", "totalasset", "netasset", "t1_avl", "stkasset", "floatprofit", "sumprofit"},
         {"账户", "总资产", "净资产", "可用金额", "股票资产", "浮动盈亏", "累计盈亏"},
         nullptr},
        {QStringLiteral("@order"),
         {"ordersno", "ordertime", "acctid", "market", "stkcode", "bsflag", "orderprice", "orderqty",
          "matchqty", "cancelqty", "orderstatus", "remark"},
         {"委托编号", "委托时间", "账户", "市场", "证券代码", "买卖", "委托价格", "委托数量", "成交数量",
          "撤单数量", "委托状态", "备注"},
         nullptr},
        {QStringLiteral("@match"),
         {"matchsno", "matchtime", "ordersno", "acctid", "market", "stkcode", "bsflag", "matchprice",
          "matchqty", "matchamt", "remark"},
         {"成交编号", "成交时间", "委托编号", "账户", "市场", "证券代码", "买卖", "成交价格", "成交数量",
          "成交金额", "备注"},
         nullptr},
    };
    const QStringList titles{QStringLiteral("持仓"), QStringLiteral("资产"), QStringLiteral("委托"),
                             QStringLiteral("成交")};
    for (int i = 0; i < m_views.size(); ++i) {
        View& view = m_views[i];
        view.table = new QTableWidget(0, view.fields.size(), m_tabs);
        view.table->setObjectName(QStringLiteral("view-%1").arg(view.cache.mid(1)));
        view.table->setHorizontalHeaderLabels(view.captions);
        view.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view.table->setSelectionBehavior(QAbstractItemView::SelectRows);
        view.table->verticalHeader()->hide();
        view.table->horizontalHeader()->setStretchLastSection(true);
        m_tabs->addTab(view.table, titles.at(i));
    }
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &MainWindow::refresh);
}

void MainWindow::setContext(VContext* context)
{
    m_context = context;
    if (m_context) {
        const QString title = m_context->sysName();
        setWindowTitle(title.isEmpty() ? QStringLiteral("澄川星图投资管理系统") : title);
        statusBar()->showMessage(QStringLiteral("用户 %1").arg(m_context->userId()));
        refresh();
        m_timer.start();
    } else {
        m_timer.stop();
    }
}

QObject* MainWindow::findCache(const QString& name) const
{
    if (!m_context)
        return nullptr;
    const QList<QObject*> caches = m_context->cacheObjects();
    for (QObject* cache : caches) {
        if (cache->property("name").toString() == name)
            return cache;
    }
    return nullptr;
}

QString MainWindow::dictText(const QString& item, const QString& code) const
{
    VDataDict* dict = m_context ? m_context->dataDict() : nullptr;
    const QString text = dict ? dict->text(item, code) : QString();
    return text.isEmpty() ? code : text;
}

void MainWindow::refresh()
{
    for (View& view : m_views)
        fill(view);
}

void MainWindow::fill(View& view)
{
    QObject* cache = findCache(view.cache);
    if (!cache)
        return;
    QVariantList rows;
    QMetaObject::invokeMethod(cache, "snapshot", Qt::DirectConnection, Q_RETURN_ARG(QVariantList, rows),
                              Q_ARG(QStringList, view.fields));
    view.table->setRowCount(rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        const QVariantMap row = rows.at(r).toMap();
        for (int c = 0; c < view.fields.size(); ++c) {
            const QString& field = view.fields.at(c);
            const QVariant value = row.value(field);
            QString text;
            if (field == QLatin1String("market"))
                text = dictText(QStringLiteral("4"), value.toString());
            else if (field == QLatin1String("bsflag"))
                text = dictText(QStringLiteral("1001"), value.toString());
            else if (field == QLatin1String("orderstatus"))
                text = dictText(QStringLiteral("1002"), value.toString());
            else if (field == QLatin1String("floatprofitrate"))
                text = QString::number(value.toDouble() * 100, 'f', 2) + QLatin1Char('%');
            else if (field.endsWith(QLatin1String("time")) && value.toInt() > 0)
                text =
                    QTime(value.toInt() / 10000000, value.toInt() / 100000 % 100, value.toInt() / 1000 % 100)
                        .toString(QStringLiteral("hh:mm:ss"));
            else if (value.type() == QVariant::Double)
                text = QString::number(value.toDouble(), 'f', field.endsWith(QLatin1String("qty")) ? 0 : 2);
            else
                text = value.toString();
            QTableWidgetItem* item = view.table->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                view.table->setItem(r, c, item);
            }
            if (item->text() != text)
                item->setText(text);
            if (view.fields.at(c) == QLatin1String("floatprofit"))
                item->setForeground(value.toDouble() < 0 ? Qt::darkGreen : Qt::red);
        }
    }
}
