#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "caches/stkassetcache.h"
#include "clientfixture.h"
#include "components/icomponent.h"
#include "components/vcomconfig.h"
#include "components/vcommgr.h"
#include "framework/vframework.h"
#include "ui/ioptionpanel.h"
#include "ui/vcommonoption.h"
#include "ui/vstylemgr.h"
#include "ui/vtablemgr.h"
#include "vdataset.h"
#include "vquotmgr.h"
#include "vstockedit.h"
#include "vtablemodel.h"
#include "vtableview.h"
#include "widgets/vmsgdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

// The trade module as a host uses it: loaded by the component manager from the delivered
// configuration, its components live against a real server, orders placed by typing into the form.
class tst_TradeModule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void componentsFromConfiguration_data();
    void componentsFromConfiguration();
    void orderTypedInAppearsInOrders();
    void rejectedOrderShowsServerMessage();
    void cancelLiveOrderOnly();
    void holdingDoubleClickGoesToEntry();
    void holdingsShowRatiosWithTheirBasis();
    void ratioKeepsItsBasisInAnOldLayout();
    void closedPositionsHiddenByDefault();
    void fillsToldFromCancellations();
    void ordersFilteredAndCancelledTogether();
    void assetSaysWhenServerFiguresAre();
    void futuresTables();

private:
    // Places an order through the server's business function; answers its number (0: refused).
    qlonglong placeOrder(int acctid, const QString& code, const QString& side, double price, int qty);
    static QString text(IComponent* view, int sourceRow, const QString& field);
    IComponent* create(const QString& comId);
    static int findRow(IComponent* view, const QString& field, const QVariant& value);
    static QVariant cell(IComponent* view, int row, const QString& field);
    void typeStock(IComponent* entry, const QString& code);

    QTemporaryDir m_home;
    std::unique_ptr<ClientFixture> m_fixture;
    VContext* m_context = nullptr;
    QList<IComponent*> m_created;
    QStringList m_boxes;
};

void tst_TradeModule::initTestCase()
{
    m_fixture.reset(new ClientFixture);
    QVERIFY(m_fixture->startServer(2000));
    qputenv("VFRAME_HOME", m_home.path().toUtf8());
    m_context = LoadFrameWork();
    QVERIFY(m_context);
    QVERIFY(m_context->setCustomServer(QStringLiteral("127.0.0.1"), m_fixture->port()));
    vf::initFramework(nullptr, &m_fixture->form);
    QCOMPARE(m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()), 0);
    QVERIFY(RunFrameWork());
    VCacheMgr* caches = m_context->cacheMgr();
    for (const char* name :
         {"@stk", "@acct", "@stkhold", "@stkasset", "@order", "@match", "@fthold", "@ftasset"})
        QTRY_VERIFY_WITH_TIMEOUT(caches->find(QLatin1String(name)) &&
                                     caches->find(QLatin1String(name))->cacheState() == cacheNormal,
                                 30000);
    VMsgDlg::setHook([this](const VMsgDlg::Request& r) {
        m_boxes << r.text;
        return true;
    });
}

void tst_TradeModule::cleanupTestCase()
{
    for (IComponent* c : qAsConst(m_created))
        m_context->freeComponent(c);
    m_created.clear();
    VMsgDlg::clearHook();
    UnloadFrameWork();
    m_fixture.reset();
}

void tst_TradeModule::cleanup()
{
    m_boxes.clear();
}

IComponent* tst_TradeModule::create(const QString& comId)
{
    IComponent* c = m_context->createComponent(nullptr, comId, comId + QStringLiteral("-test"), nullptr);
    if (c) {
        m_created << c;
        c->resize(900, 420);
        c->show();
    }
    return c;
}

int tst_TradeModule::findRow(IComponent* view, const QString& field, const QVariant& value)
{
    auto* table = view->findChild<VTableView*>(QStringLiteral("table"));
    VTableModel* model = table ? table->tableModel() : nullptr;
    if (!model || !model->dataset())
        return -1;
    const int f = model->dataset()->fieldIndex(field);
    for (int r = 0; f >= 0 && r < model->rowCount(); ++r) {
        if (model->dataset()->fieldValue(r, f).toString() == value.toString())
            return r;
    }
    return -1;
}

QVariant tst_TradeModule::cell(IComponent* view, int row, const QString& field)
{
    VTableModel* model = view->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    return model->dataset()->fieldValue(row, field);
}

void tst_TradeModule::typeStock(IComponent* entry, const QString& code)
{
    auto* edit = entry->findChild<VStockEdit*>(QStringLiteral("stock"));
    QVERIFY(edit);
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, code);
    QTRY_VERIFY(edit->stockCount() > 0);
    QCOMPARE(edit->stockAt(0).code, code);
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE(edit->stockCode(), code);
}

void tst_TradeModule::componentsFromConfiguration_data()
{
    QTest::addColumn<QString>("comId");
    QTest::addColumn<bool>("hasRows");
    QTest::newRow("holdings") << "trade.hold" << true;
    QTest::newRow("assets") << "trade.asset" << true;
    QTest::newRow("orders") << "trade.order" << true;
    QTest::newRow("matches") << "trade.match" << true;
    QTest::newRow("futures holdings") << "trade.fthold" << true;
    QTest::newRow("futures assets") << "trade.ftasset" << true;
    QTest::newRow("tasks") << "trade.task" << false;
    QTest::newRow("order entry") << "trade.entry" << false;
    QTest::newRow("quote") << "trade.quote" << false;
}

// Each configured component is created through the component manager from its row, by the
// module library the row names; tables fill from their caches with names beside the codes.
void tst_TradeModule::componentsFromConfiguration()
{
    QFETCH(QString, comId);
    QFETCH(bool, hasRows);
    const VComConfig* cfg = m_context->comMgr()->find(comId);
    QVERIFY2(cfg, qPrintable(comId));
    QCOMPARE(cfg->libName(), QStringLiteral("vtrade"));
    QVERIFY(cfg->authId() > 0);
    IComponent* c = create(comId);
    QVERIFY(c);
    QCOMPARE(c->comId(), comId);
    QCOMPARE(c->authId(), cfg->authId());
    if (hasRows) {
        QTRY_VERIFY(c->execComAction(QStringLiteral("rows"), nullptr).toInt() > 0);
        auto* table = c->findChild<VTableView*>(QStringLiteral("table"));
        VTableModel* model = table->tableModel();
        const int name = model->colIndexByFieldName(QStringLiteral("stkname"));
        if (name >= 0)
            QTRY_VERIFY(!model->data(model->index(0, name)).toString().isEmpty());
        const int acct = model->colIndexByFieldName(QStringLiteral("acctname"));
        QVERIFY(acct >= 0);
        QTRY_VERIFY(model->data(model->index(0, acct)).toString().contains(QStringLiteral("账户")));
    }
    // Components that take a security show it.
    if (c->slotMap().contains(QStringLiteral("doSelectStock(QVariantMap)"))) {
        VCacheItem* stk = m_context->cacheMgr()->find(QStringLiteral("@stk"));
        const QVariant stkid = stk->slookup(QStringLiteral("stkcode"), {QStringLiteral("600036")},
                                            QStringLiteral("stkid"), false);
        const QVariantMap stock{{QStringLiteral("stkid"), stkid},
                                {QStringLiteral("market"), QStringLiteral("1")},
                                {QStringLiteral("stkcode"), QStringLiteral("600036")},
                                {QStringLiteral("stkname"), QStringLiteral("招商银行")}};
        QVERIFY(QMetaObject::invokeMethod(c, "doSelectStock", Q_ARG(QVariantMap, stock)));
        if (comId == QLatin1String("trade.quote"))
            QTRY_VERIFY(c->execComAction(QStringLiteral("last"), nullptr).toString().toDouble() > 0);
        else
            QTRY_COMPARE(c->findChild<VStockEdit*>(QStringLiteral("stock"))->stockCode(),
                         QStringLiteral("600036"));
    }
    const QString shots = qEnvironmentVariable("VTRADE_SHOTS");
    if (!shots.isEmpty()) {
        QTest::qWait(200);
        QDir().mkpath(shots);
        QVERIFY(c->grab().save(QDir(shots).filePath(comId + QStringLiteral(".png"))));
    }
}

void tst_TradeModule::orderTypedInAppearsInOrders()
{
    IComponent* entry = create(QStringLiteral("trade.entry"));
    IComponent* orders = create(QStringLiteral("trade.order"));
    QVERIFY(entry && orders);
    auto* account = entry->findChild<QComboBox*>(QStringLiteral("account"));
    QTRY_VERIFY(account->count() > 0);
    account->setCurrentIndex(account->findData(1));

    typeStock(entry, QStringLiteral("600036"));
    VQuotData quot;
    QVERIFY(m_context->getQuot('1', QStringLiteral("600036"), &quot));
    auto* price = entry->findChild<QDoubleSpinBox*>(QStringLiteral("price"));
    // The last price to start with, stepped by the price unit, bounded by the day's limits.
    QTRY_COMPARE(price->value(), quot.lastPrice);
    QCOMPARE(price->singleStep(), 0.01);
    QCOMPARE(price->maximum(), quot.upLimit);
    QCOMPARE(price->minimum(), quot.downLimit);
    price->setValue(quot.upLimit + 1);
    QCOMPARE(price->value(), quot.upLimit);
    auto* qty = entry->findChild<QSpinBox*>(QStringLiteral("qty"));
    QCOMPARE(qty->singleStep(), 100);
    // The quantity is next, selected: typing replaces it.
    QCOMPARE(entry->focusWidget(), qty);
    QTest::keyClicks(qty, QStringLiteral("300"));
    QCOMPARE(qty->value(), 300);

    QTest::mouseClick(entry->findChild<QPushButton*>(QStringLiteral("place")), Qt::LeftButton);
    // Asked first, with what is about to be sent.
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes.first().contains(QStringLiteral("买入 600036")));
    QVERIFY(m_boxes.first().contains(QStringLiteral("300")));
    auto* message = entry->findChild<QLabel*>(QStringLiteral("message"));
    QTRY_VERIFY_WITH_TIMEOUT(message->text().startsWith(QStringLiteral("委托成功")), 10000);
    const QString ordersno = message->text().section(QLatin1Char(' '), -1);
    QVERIFY(ordersno.toLongLong() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(findRow(orders, QStringLiteral("ordersno"), ordersno) >= 0, 10000);
    const int row = findRow(orders, QStringLiteral("ordersno"), ordersno);
    QCOMPARE(cell(orders, row, QStringLiteral("orderqty")).toDouble(), 300.0);
    QCOMPARE(cell(orders, row, QStringLiteral("bsflag")).toString(), QStringLiteral("B"));
}

void tst_TradeModule::rejectedOrderShowsServerMessage()
{
    IComponent* entry = create(QStringLiteral("trade.entry"));
    auto* account = entry->findChild<QComboBox*>(QStringLiteral("account"));
    QTRY_VERIFY(account->count() > 0);
    account->setCurrentIndex(account->findData(1));
    typeStock(entry, QStringLiteral("600519"));
    QTRY_VERIFY(entry->findChild<QDoubleSpinBox*>(QStringLiteral("price"))->value() > 0);
    // Far beyond the account's cash.
    entry->findChild<QSpinBox*>(QStringLiteral("qty"))->setValue(900000);
    m_boxes.clear();
    QVERIFY(entry->execComAction(QStringLiteral("place"), nullptr).toBool());
    auto* message = entry->findChild<QLabel*>(QStringLiteral("message"));
    QTRY_COMPARE_WITH_TIMEOUT(message->text(), QStringLiteral("可用资金不足"), 10000);
    QCOMPARE(m_boxes.last(), QStringLiteral("可用资金不足"));
    QVERIFY(entry->findChild<QPushButton*>(QStringLiteral("place"))->isEnabled());

    // The module's option page turns the question off: only the answer is shown then.
    QList<IOptionPanel*> panels = VCommonOption::systemPanels();
    IOptionPanel* trade = nullptr;
    for (IOptionPanel* p : qAsConst(panels)) {
        if (p->panelTitle() == QStringLiteral("交易"))
            trade = p;
    }
    QVERIFY(trade);
    trade->loadOption();
    auto* confirm = trade->findChild<QCheckBox*>(QStringLiteral("confirmOrders"));
    QVERIFY(confirm->isChecked());
    confirm->setChecked(false);
    QVERIFY(trade->saveOption());
    m_boxes.clear();
    QVERIFY(entry->execComAction(QStringLiteral("place"), nullptr).toBool());
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes, QStringList{QStringLiteral("可用资金不足")}, 10000);
    confirm->setChecked(true);
    QVERIFY(trade->saveOption());
    qDeleteAll(panels);

    // Declined at the question: nothing is sent.
    VMsgDlg::setHook([this](const VMsgDlg::Request& r) {
        m_boxes << r.text;
        return false;
    });
    QVERIFY(!entry->execComAction(QStringLiteral("place"), nullptr).toBool());
    QVERIFY(!entry->execComAction(QStringLiteral("busy"), nullptr).toBool());
    VMsgDlg::setHook([this](const VMsgDlg::Request& r) {
        m_boxes << r.text;
        return true;
    });
}

void tst_TradeModule::cancelLiveOrderOnly()
{
    IComponent* entry = create(QStringLiteral("trade.entry"));
    IComponent* orders = create(QStringLiteral("trade.order"));
    auto* account = entry->findChild<QComboBox*>(QStringLiteral("account"));
    QTRY_VERIFY(account->count() > 0);
    account->setCurrentIndex(account->findData(1));
    typeStock(entry, QStringLiteral("000001"));
    // At the limit-down price the order waits in the book.
    auto* price = entry->findChild<QDoubleSpinBox*>(QStringLiteral("price"));
    QTRY_VERIFY(price->minimum() > 0);
    price->setValue(price->minimum());
    entry->findChild<QSpinBox*>(QStringLiteral("qty"))->setValue(200);
    QVERIFY(entry->execComAction(QStringLiteral("place"), nullptr).toBool());
    auto* message = entry->findChild<QLabel*>(QStringLiteral("message"));
    QTRY_VERIFY_WITH_TIMEOUT(message->text().startsWith(QStringLiteral("委托成功")), 10000);
    const QString ordersno = message->text().section(QLatin1Char(' '), -1);
    QTRY_VERIFY_WITH_TIMEOUT(findRow(orders, QStringLiteral("ordersno"), ordersno) >= 0, 10000);

    m_boxes.clear();
    const QMap<QString, QVariant> key{{QStringLiteral("field"), QStringLiteral("ordersno")},
                                      {QStringLiteral("value"), ordersno}};
    QVERIFY(orders->execComAction(QStringLiteral("select"), &key).toBool());
    QVERIFY(orders->findChild<QPushButton*>(QStringLiteral("cancel"))->isEnabled());
    QVERIFY(orders->execComAction(QStringLiteral("cancel"), nullptr).toBool());
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes.first().contains(ordersno));
    QTRY_COMPARE_WITH_TIMEOUT(orders->execComAction(QStringLiteral("message"), nullptr).toString(),
                              QStringLiteral("撤单成功"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        cell(orders, findRow(orders, QStringLiteral("ordersno"), ordersno), QStringLiteral("orderstatus"))
            .toString(),
        QStringLiteral("6"), 10000);

    // A cancelled order is not sent again: the user is told why, nothing is asked.
    m_boxes.clear();
    QVERIFY(orders->execComAction(QStringLiteral("select"), &key).toBool());
    QVERIFY(!orders->findChild<QPushButton*>(QStringLiteral("cancel"))->isEnabled());
    QVERIFY(!orders->execComAction(QStringLiteral("cancel"), nullptr).toBool());
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(orders->execComAction(QStringLiteral("message"), nullptr)
                .toString()
                .contains(QStringLiteral("已撤")));
}

// The configured link: a holding double-clicked fills order entry for a sale of it.
void tst_TradeModule::holdingDoubleClickGoesToEntry()
{
    IComponent* hold = create(QStringLiteral("trade.hold"));
    IComponent* entry = create(QStringLiteral("trade.entry"));
    QVERIFY(m_context->comMgr()->connectComponents(hold, entry) >= 1);
    QTRY_VERIFY(hold->execComAction(QStringLiteral("rows"), nullptr).toInt() > 0);
    auto* account = entry->findChild<QComboBox*>(QStringLiteral("account"));
    QTRY_VERIFY(account->count() > 0);
    const int row = findRow(hold, QStringLiteral("stkcode"), QStringLiteral("600036"));
    QVERIFY(row >= 0);
    auto* table = hold->findChild<VTableView*>(QStringLiteral("table"));
    table->scrollTo(table->model()->index(row, 1));
    const QRect rect = table->visualRect(table->model()->index(row, 1));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    auto* edit = entry->findChild<VStockEdit*>(QStringLiteral("stock"));
    QTRY_COMPARE(edit->stockCode(), QStringLiteral("600036"));
    QVERIFY(entry->findChild<QRadioButton*>(QStringLiteral("sell"))->isChecked());
    QCOMPARE(account->currentData().toInt(), cell(hold, row, QStringLiteral("acctid")).toInt());
    QVERIFY(
        entry->findChild<QLabel*>(QStringLiteral("available"))->text().startsWith(QStringLiteral("可卖")));

    // The totals under the table: one line per account.
    const QString totals = hold->execComAction(QStringLiteral("totals"), nullptr).toString();
    QVERIFY(totals.contains(QStringLiteral("合计")));
}

qlonglong tst_TradeModule::placeOrder(int acctid, const QString& code, const QString& side, double price,
                                      int qty)
{
    VCacheItem* stk = m_context->cacheMgr()->find(QStringLiteral("@stk"));
    const QString stkid =
        stk->slookup(QStringLiteral("stkcode"), {code}, QStringLiteral("stkid"), false).toString();
    const QString market =
        stk->slookup(QStringLiteral("stkcode"), {code}, QStringLiteral("market"), false).toString();
    VDataset ds;
    ds.setBusiness(true);
    ds.setLbm(QStringLiteral("600831"));
    const QList<QPair<QString, QVariant>> params{
        {QStringLiteral("acctid"), acctid},       {QStringLiteral("stkid"), stkid},
        {QStringLiteral("market"), market},       {QStringLiteral("stkcode"), code},
        {QStringLiteral("bsflag"), side},         {QStringLiteral("orderprice"), price},
        {QStringLiteral("orderqty"), double(qty)}};
    for (const auto& p : params) {
        ds.addParam(p.first, p.first, p.second.type() == QVariant::Double ? vd::dtFloat : vd::dtString, 32);
        ds.setParamValue(p.first, p.second);
    }
    if (!m_context->execBiz(ds, false, false, vd::ctTrade) || ds.returnCode() != 0 || ds.recordCount() == 0)
        return 0;
    return ds.fieldValue(0, ds.fieldIndex(QStringLiteral("ordersno"))).toLongLong();
}

// The skin's colour of a kind of message, as the module draws it (its own when the skin has none).
static QString messageColor(const QString& kind, const QColor& fallback)
{
    const QColor c = VStyleMgr::instance() ? VStyleMgr::instance()->colorRes(kind) : QColor();
    return (c.isValid() ? c : fallback).name();
}

QString tst_TradeModule::text(IComponent* view, int sourceRow, const QString& field)
{
    VTableModel* model = view->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    return model->data(model->index(sourceRow, model->colIndexByFieldName(field))).toString();
}

// Ratios read as percentages, with the figures they are computed from beside them: a row may show
// a floating gain and a negative ratio (different bases), never without both bases on screen.
// Today's profit counts overnight holdings from the previous close and today's buys from their
// price.
void tst_TradeModule::holdingsShowRatiosWithTheirBasis()
{
    IComponent* hold = create(QStringLiteral("trade.hold"));
    QTRY_VERIFY(hold->execComAction(QStringLiteral("rows"), nullptr).toInt() > 0);
    VTableModel* model = hold->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    const QStringList shown = model->viewColumns();
    const int rate = shown.indexOf(QStringLiteral("floatprofitrate"));
    QVERIFY(rate > 0);
    // The ratio's numerator and denominator stand right before it.
    QCOMPARE(shown.mid(rate - 2, 3), QStringList({QStringLiteral("lastsurplus"), QStringLiteral("profitcost"),
                                                  QStringLiteral("floatprofitrate")}));
    QVERIFY(shown.contains(QStringLiteral("floatprofit")) && shown.contains(QStringLiteral("todayprofit")));
    auto tip = [model](const QString& field) {
        return model->headerData(model->colIndexByFieldName(field), Qt::Horizontal, Qt::ToolTipRole)
            .toString();
    };
    QVERIFY(tip(QStringLiteral("floatprofitrate")).contains(QStringLiteral("实时盈亏 ÷ 盈亏成本")));
    QVERIFY(tip(QStringLiteral("floatprofit")).contains(QStringLiteral("买入成本")));
    QVERIFY(tip(QStringLiteral("todayprofit")).contains(QStringLiteral("昨收盘")));

    const VDataset* ds = model->dataset();
    for (int r = 0; r < ds->recordCount(); ++r) {
        const QString ratio = text(hold, r, QStringLiteral("floatprofitrate"));
        QVERIFY2(ratio.endsWith(QLatin1Char('%')), qPrintable(ratio));
        const double surplus = ds->fieldValue(r, QStringLiteral("lastsurplus")).toDouble();
        const double cost = ds->fieldValue(r, QStringLiteral("profitcost")).toDouble();
        QCOMPARE(ratio, QStringLiteral("%1%").arg(
                            QLocale(QLocale::English)
                                .toString(std::abs(surplus / cost * 100) < 0.005 ? 0.0 : surplus / cost * 100,
                                          'f', 2)));
    }

    // 000002 was bought today (1000 at the price of its fill); 600519 was held overnight.
    VCacheItem* matches = m_context->cacheMgr()->find(QStringLiteral("@match"));
    double fillPrice = 0;
    for (const QVariant& m : matches->snapshot({})) {
        const QVariantMap fill = m.toMap();
        if (fill.value(QStringLiteral("stkcode")).toString() == QLatin1String("000002") &&
            fill.value(QStringLiteral("matchtype")).toString() == QLatin1String("0"))
            fillPrice = fill.value(QStringLiteral("matchprice")).toDouble();
    }
    QVERIFY(fillPrice > 0);
    const int bought = findRow(hold, QStringLiteral("stkcode"), QStringLiteral("000002"));
    const int held = findRow(hold, QStringLiteral("stkcode"), QStringLiteral("600519"));
    QVERIFY(bought >= 0 && held >= 0);
    const int today = model->colIndexByFieldName(QStringLiteral("todayprofit"));
    const auto todayOf = [&](int row) {
        return model->data(model->index(row, today), Qt::EditRole).toDouble();
    };
    QTRY_VERIFY(qAbs(todayOf(bought) -
                     (cell(hold, bought, QStringLiteral("lastprice")).toDouble() - fillPrice) * 1000) <
                0.001);
    QVERIFY(qAbs(todayOf(held) - (cell(hold, held, QStringLiteral("lastprice")).toDouble() -
                                  cell(hold, held, QStringLiteral("closeprice")).toDouble()) *
                                     cell(hold, held, QStringLiteral("holdqty")).toDouble()) < 0.001);
}

// A column layout saved before the basis columns existed still shows them beside the ratio.
void tst_TradeModule::ratioKeepsItsBasisInAnOldLayout()
{
    VTableMgr* tables = m_context->tableMgr();
    const QString key = VTableMgr::layoutKey(QStringLiteral("trade.hold"), QStringLiteral("table"));
    QVERIFY(tables->saveLayoutText(
        key, VTableMgr::scalePrefix(0) +
                 QStringLiteral("stkcode=80;holdqty=80;floatprofit=90;floatprofitrate=80")));
    IComponent* hold = create(QStringLiteral("trade.hold"));
    QTRY_VERIFY(hold->execComAction(QStringLiteral("rows"), nullptr).toInt() > 0);
    VTableModel* model = hold->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    QCOMPARE(model->viewColumns(), QStringList({"stkcode", "holdqty", "floatprofit", "lastsurplus",
                                                "profitcost", "floatprofitrate"}));
    QVERIFY(tables->saveLayoutText(key, QString()));
}

// A position sold out stays in the cache (quantity 0) but not on screen unless asked for; the
// totals under the table do not change with the option.
void tst_TradeModule::closedPositionsHiddenByDefault()
{
    IComponent* hold = create(QStringLiteral("trade.hold"));
    QTRY_VERIFY(hold->execComAction(QStringLiteral("rows"), nullptr).toInt() > 0);
    const int row = findRow(hold, QStringLiteral("stkcode"), QStringLiteral("113050"));
    QVERIFY(row >= 0);
    const int before = hold->execComAction(QStringLiteral("rows"), nullptr).toInt();
    // The server's push of the sold-out position: its quantities replaced by 0.
    QMap<QString, QVariant> push{{QStringLiteral("DataClass"), QStringLiteral("@stkhold")},
                                 {QStringLiteral("Source"), 7},
                                 {QStringLiteral("updateflag"), 1},
                                 {QStringLiteral("holdqtychg"), 0.0},
                                 {QStringLiteral("avlqtychg"), 0.0},
                                 {QStringLiteral("costchg"), 0.0}};
    for (const char* f : {"acctid", "combid", "stkid", "direction", "secuid", "market", "schemeid"})
        push.insert(QLatin1String(f), cell(hold, row, QLatin1String(f)));
    push.insert(QStringLiteral("DataKey"), cell(hold, row, QStringLiteral("key")));
    QVERIFY(m_context->cacheMgr()->find(QStringLiteral("@stkhold"))->updateCache(&push));
    QTRY_COMPARE(cell(hold, findRow(hold, QStringLiteral("stkcode"), QStringLiteral("113050")),
                      QStringLiteral("holdqty"))
                     .toDouble(),
                 0.0);
    QTRY_COMPARE(hold->execComAction(QStringLiteral("rows"), nullptr).toInt(), before - 1);
    const QString totals = hold->execComAction(QStringLiteral("totals"), nullptr).toString();
    const QMap<QString, QVariant> on{{QStringLiteral("on"), true}};
    QVERIFY(hold->execComAction(QStringLiteral("option"), &on).toBool());
    QCOMPARE(hold->execComAction(QStringLiteral("rows"), nullptr).toInt(), before);
    QCOMPARE(hold->execComAction(QStringLiteral("totals"), nullptr).toString(), totals);
}

// Cancellations are told from fills by their type and colour, and are left out until asked for.
void tst_TradeModule::fillsToldFromCancellations()
{
    IComponent* matches = create(QStringLiteral("trade.match"));
    VCacheItem* cache = m_context->cacheMgr()->find(QStringLiteral("@match"));
    int fills = 0;
    int all = 0;
    for (const QVariant& m : cache->snapshot({})) {
        ++all;
        fills += m.toMap().value(QStringLiteral("matchtype")).toString() == QLatin1String("0") ? 1 : 0;
    }
    QVERIFY(fills > 0 && all > fills);
    QTRY_COMPARE(matches->execComAction(QStringLiteral("rows"), nullptr).toInt(), fills);
    const QMap<QString, QVariant> on{{QStringLiteral("on"), true}};
    QVERIFY(matches->execComAction(QStringLiteral("option"), &on).toBool());
    QCOMPARE(matches->execComAction(QStringLiteral("rows"), nullptr).toInt(), all);

    VTableModel* model = matches->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    const int type = model->colIndexByFieldName(QStringLiteral("matchtype"));
    QVERIFY(type >= 0);
    QCOMPARE(model->headerData(type, Qt::Horizontal).toString(), QStringLiteral("类型"));
    const int cancelled = findRow(matches, QStringLiteral("matchtype"), QStringLiteral("2"));
    const int filled = findRow(matches, QStringLiteral("matchtype"), QStringLiteral("0"));
    QVERIFY(cancelled >= 0 && filled >= 0);
    QCOMPARE(text(matches, cancelled, QStringLiteral("matchtype")), QStringLiteral("撤单"));
    QCOMPARE(text(matches, filled, QStringLiteral("matchtype")), QStringLiteral("成交"));
    const QVariant muted = model->data(
        model->index(cancelled, model->colIndexByFieldName(QStringLiteral("matchqty"))), Qt::ForegroundRole);
    QVERIFY(muted.value<QColor>().isValid());
    QVERIFY(!model
                 ->data(model->index(filled, model->colIndexByFieldName(QStringLiteral("matchqty"))),
                        Qt::ForegroundRole)
                 .isValid());
}

// Orders: only the live ones when asked; Delete cancels the selected one after the usual question;
// 全部撤单 asks once for all; answers in the notice colour, refusals in the error colour, and a
// message goes with the next action.
void tst_TradeModule::ordersFilteredAndCancelledTogether()
{
    IComponent* orders = create(QStringLiteral("trade.order"));
    VQuotData quot;
    QVERIFY(m_context->getQuot('0', QStringLiteral("000001"), &quot));
    const qlonglong first = placeOrder(1, QStringLiteral("000001"), QStringLiteral("B"), quot.downLimit, 100);
    const qlonglong second =
        placeOrder(1, QStringLiteral("000001"), QStringLiteral("B"), quot.downLimit, 200);
    QVERIFY(first > 0 && second > 0);
    QTRY_VERIFY_WITH_TIMEOUT(findRow(orders, QStringLiteral("ordersno"), second) >= 0, 10000);
    const QMap<QString, QVariant> on{{QStringLiteral("on"), true}};
    QVERIFY(orders->execComAction(QStringLiteral("option"), &on).toBool());
    auto* table = orders->findChild<VTableView*>(QStringLiteral("table"));
    QAbstractItemModel* shown = table->model();
    const int status = table->tableModel()->colIndexByFieldName(QStringLiteral("orderstatus"));
    const int live = shown->rowCount();
    QVERIFY(live >= 2);
    for (int r = 0; r < shown->rowCount(); ++r)
        QVERIFY(QStringList({"未报", "正报", "已报", "部成"})
                    .contains(shown->index(r, status).data().toString()));

    // Delete on the selected order: one question naming it, then the answer in the notice colour.
    const QMap<QString, QVariant> key{{QStringLiteral("field"), QStringLiteral("ordersno")},
                                      {QStringLiteral("value"), first}};
    QVERIFY(orders->execComAction(QStringLiteral("select"), &key).toBool());
    orders->activateWindow();
    table->setFocus();
    m_boxes.clear();
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes.first().contains(QString::number(first)));
    QTRY_COMPARE_WITH_TIMEOUT(orders->execComAction(QStringLiteral("message"), nullptr).toString(),
                              QStringLiteral("撤单成功"), 10000);
    auto* message = orders->findChild<QLabel*>(QStringLiteral("message"));
    QVERIFY(message->styleSheet().contains(messageColor(QStringLiteral("notice"), QColor(0x4a, 0x55, 0x60))));
    QTRY_COMPARE(shown->rowCount(), live - 1);
    // Its row left the view, and no other order was selected in its place.
    QVERIFY(!table->currentIndex().isValid());
    QVERIFY(!orders->findChild<QPushButton*>(QStringLiteral("cancel"))->isEnabled());

    // All the others at once, after one question.
    m_boxes.clear();
    QVERIFY(orders->execComAction(QStringLiteral("cancelAll"), nullptr).toBool());
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes.first().contains(QString::number(live - 1)));
    QTRY_COMPARE_WITH_TIMEOUT(orders->execComAction(QStringLiteral("message"), nullptr).toString(),
                              QStringLiteral("全部撤单:已撤 %1 笔").arg(live - 1), 10000);
    QTRY_COMPARE(shown->rowCount(), 0);

    // Nothing left: said in the error colour, and gone with the next action.
    m_boxes.clear();
    QVERIFY(!orders->execComAction(QStringLiteral("cancelAll"), nullptr).toBool());
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(message->text(), QStringLiteral("没有可撤的委托"));
    QVERIFY(message->styleSheet().contains(messageColor(QStringLiteral("error"), QColor(0xc6, 0x28, 0x28))));
    const QMap<QString, QVariant> off{{QStringLiteral("on"), false}};
    QVERIFY(orders->execComAction(QStringLiteral("option"), &off).toBool());
    QVERIFY(message->text().isEmpty());

    // The rows shown, written as the table shows them.
    const QString path = m_home.filePath(QStringLiteral("orders.csv"));
    const QMap<QString, QVariant> to{{QStringLiteral("path"), path}};
    QVERIFY(orders->execComAction(QStringLiteral("export"), &to).toBool());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), shown->rowCount() + 1);
    QVERIFY(lines.first().contains(QStringLiteral("委托编号")));
}

// The asset figures only the server computes say when the server computed them.
void tst_TradeModule::assetSaysWhenServerFiguresAre()
{
    IComponent* asset = create(QStringLiteral("trade.asset"));
    auto* cache = qobject_cast<StkAssetCache*>(m_context->cacheMgr()->find(QStringLiteral("@stkasset")));
    QVERIFY(cache);
    QTRY_VERIFY(cache->answeredAt().isValid());
    const QDateTime before = cache->answeredAt();
    QVERIFY(asset->execComAction(QStringLiteral("asOf"), nullptr)
                .toString()
                .contains(QStringLiteral("更新于 %1").arg(before.toString(QStringLiteral("HH:mm:ss")))));
    QVERIFY(cache->refreshCache(nullptr));
    QTRY_VERIFY_WITH_TIMEOUT(cache->answeredAt() > before, 10000);
    QVERIFY(
        asset->execComAction(QStringLiteral("asOf"), nullptr)
            .toString()
            .contains(
                QStringLiteral("更新于 %1").arg(cache->answeredAt().toString(QStringLiteral("HH:mm:ss")))));
    VTableModel* model = asset->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    QVERIFY(model
                ->headerData(model->colIndexByFieldName(QStringLiteral("totalasset")), Qt::Horizontal,
                             Qt::ToolTipRole)
                .toString()
                .contains(QStringLiteral("服务器")));
}

// Futures: contracts captioned as such, sides as 多/空, the last price coloured against the
// previous close of the quote, ratios and the risk degree as percentages.
void tst_TradeModule::futuresTables()
{
    IComponent* hold = create(QStringLiteral("trade.fthold"));
    IComponent* asset = create(QStringLiteral("trade.ftasset"));
    QTRY_VERIFY(hold->execComAction(QStringLiteral("rows"), nullptr).toInt() > 0);
    QTRY_VERIFY(asset->execComAction(QStringLiteral("rows"), nullptr).toInt() > 0);
    VTableModel* model = hold->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    QCOMPARE(
        model->headerData(model->colIndexByFieldName(QStringLiteral("stkcode")), Qt::Horizontal).toString(),
        QStringLiteral("合约"));
    const int last = model->colIndexByFieldName(QStringLiteral("lastprice"));
    int coloured = 0;
    for (int r = 0; r < model->rowCount(); ++r) {
        QVERIFY(QStringList({"多", "空"}).contains(text(hold, r, QStringLiteral("direction"))));
        QVERIFY(text(hold, r, QStringLiteral("floatprofitrate")).endsWith(QLatin1Char('%')));
        VQuotData quot;
        QVERIFY(m_context->getQuot(cell(hold, r, QStringLiteral("market")).toString().at(0).toLatin1(),
                                   cell(hold, r, QStringLiteral("stkcode")).toString(), &quot));
        const double price = cell(hold, r, QStringLiteral("lastprice")).toDouble();
        const double close = quot.preClose > 0 ? quot.preClose : quot.preSettPrice;
        if (qAbs(price - close) < 0.00001 || close <= 0)
            continue;
        ++coloured;
        QTRY_COMPARE(model->data(model->index(r, last), Qt::ForegroundRole).value<QColor>(),
                     price > close ? model->upColor() : model->downColor());
    }
    QVERIFY(coloured > 0);
    VTableModel* assets = asset->findChild<VTableView*>(QStringLiteral("table"))->tableModel();
    const int risk = assets->colIndexByFieldName(QStringLiteral("riskdegree"));
    QCOMPARE(assets->headerData(risk, Qt::Horizontal).toString(), QStringLiteral("风险度"));
    QVERIFY(assets->data(assets->index(0, risk)).toString().endsWith(QLatin1Char('%')));
}

QTEST_MAIN(tst_TradeModule)
#include "tst_trademodule.moc"
