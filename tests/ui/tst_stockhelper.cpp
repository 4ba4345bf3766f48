/*
 * Exercises the security search helper against a logged-in client of a locally started back-end
 * that holds at least 3000 securities. initTestCase starts the server, loads the framework, logs
 * in and waits for the stock cache to settle. init installs a message-box hook that collects each
 * box's text in m_boxes, so tests can assert which warnings appeared. master() rebuilds the
 * expected data from a cache snapshot, and page() runs one search for eleven rows; the keystroke
 * rows compare the two. The remaining tests drive the stock edit, the finder dialog and
 * server-side changes through the same cache.
 */
#include "../caches/stockviews.h"
#include "app/vframecore.h"
#include "cache/vcachemgr.h"
#include "caches/stockcache.h"
#include "clientfixture.h"
#include "data/vdatadict.h"
#include "datawidgets/vstockedit.h"
#include "ui/stockfinder.h"
#include "ui/vstockhelper.h"
#include "widgets/vmsgdlg.h"
#include "wire/wiremessage.h"

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>

// The security search against a logged-in client of a real back-end: suggestions per keystroke
// checked against a scan of the whole master, the edit's list and keys, the finder, and the
// master's sorted lists following the server's changes.
class tst_StockHelper : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void keystroke_data();
    void keystroke();
    void editOffersPageAndPicks();
    void busyCacheIsReported();
    void finderSearchesAndAccepts();
    void moreEntryOpensFinder();
    void listsFollowServerChanges();

private:
    // One security as the expectations see it. spelling is the upper-cased text that letter input
    // is matched against.
    struct Security
    {
        QString stkid, market, code, name, type, spelling;
    };
    static QVector<Security> master();
    static QVector<VStockInfo> page(const QString& input, const VStockHelper::Filter& filter = {});
    static StockCache* stock() { return vContext()->cacheMgr()->stockCache(); }

    ClientFixture* m_fixture = nullptr;
    QStringList m_boxes;
};

void tst_StockHelper::initTestCase()
{
    m_fixture = new ClientFixture;
    QVERIFY(m_fixture->startServer(3000));
    QVERIFY(m_fixture->loadFramework(m_fixture->port()));
    QCOMPARE(m_fixture->login(QStringLiteral("1001"), ClientFixture::demoPassword()), 0);
    QVERIFY(vf::runFramework());
    // The cache must be in its normal state and hold the full master before any search runs.
    // Otherwise scans and searches could see different rows. The wait allows up to 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(stock() && stock()->cacheState() == cacheNormal && stock()->rowCount() >= 3000,
                             30000);
    QVERIFY(vContext()->stkHelper());
}

void tst_StockHelper::cleanupTestCase()
{
    delete m_fixture;
}

void tst_StockHelper::init()
{
    m_boxes.clear();
    // Every box raised during a test is recorded here; cleanup removes the hook again.
    VMsgDlg::setHook([this](const VMsgDlg::Request& r) {
        m_boxes << r.text;
        return true;
    });
}

void tst_StockHelper::cleanup()
{
    VMsgDlg::clearHook();
}

QVector<tst_StockHelper::Security> tst_StockHelper::master()
{
    QVector<Security> all;
    const QVariantList rows = stock()->snapshot({});
    for (const QVariant& v : rows) {
        const QVariantMap r = v.toMap();
        Security s{
            r.value(QStringLiteral("stkid")).toString(),   r.value(QStringLiteral("market")).toString(),
            r.value(QStringLiteral("stkcode")).toString(), r.value(QStringLiteral("stkname")).toString(),
            r.value(QStringLiteral("stktype")).toString(), QString()};
        // spelling is the stored spellid when it is not blank. Otherwise a name made only of
        // letters is used as it is, and any other name is turned into its index by
        // VPYT::getStrPYIndex. Upper-casing makes "pa" and "PA" equal.
        const QString spell = r.value(QStringLiteral("spellid")).toString().trimmed();
        const QString name = s.name.trimmed();
        s.spelling =
            (spell.isEmpty() ? (VPYT::isLetter(name) ? name : VPYT::getStrPYIndex(name)) : spell).toUpper();
        all << s;
    }
    return all;
}

QVector<VStockInfo> tst_StockHelper::page(const QString& input, const VStockHelper::Filter& filter)
{
    QVector<VStockInfo> result;
    // Eleven is the page size. A status other than SearchDone is only logged, so the comparisons
    // still run against whatever came back.
    const VStockHelper::SearchStatus status = VStockHelper::search(stock(), input, filter, 11, &result);
    if (status != VStockHelper::SearchDone)
        qWarning("search status %d", int(status));
    return result;
}

// An empty markets, types or disabled string means no restriction. Otherwise each one lists the
// single-character market or type codes it enables or excludes.
void tst_StockHelper::keystroke_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("markets");
    QTest::addColumn<QString>("types");
    QTest::addColumn<QString>("disabled");
    QTest::addColumn<bool>("full"); // the page is known to fill

    QTest::newRow("code prefix") << "600"
                                 << ""
                                 << ""
                                 << "" << true;
    QTest::newRow("initials in lower case") << "pa"
                                            << ""
                                            << ""
                                            << "" << false;
    QTest::newRow("one letter") << "z"
                                << ""
                                << ""
                                << "" << true;
    QTest::newRow("one digit, Shanghai only") << "0"
                                              << "1"
                                              << ""
                                              << "" << false;
    QTest::newRow("other market never offered") << "600"
                                                << "0"
                                                << ""
                                                << "" << false;
    QTest::newRow("funds only") << "5"
                                << ""
                                << "E"
                                << "" << false;
    QTest::newRow("stocks left out") << "1"
                                     << ""
                                     << ""
                                     << "A" << false;
    QTest::newRow("miss") << "999999"
                          << ""
                          << ""
                          << "" << false;
    // Taken literally: as patterns these would match every code.
    QTest::newRow("star") << "6*"
                          << ""
                          << ""
                          << "" << false;
    QTest::newRow("dot") << "."
                         << ""
                         << ""
                         << "" << false;
    QTest::newRow("bracket") << "["
                             << ""
                             << ""
                             << "" << false;
    QTest::newRow("parenthesis") << "("
                                 << ""
                                 << ""
                                 << "" << false;
    QTest::newRow("backslash") << "60\\"
                               << ""
                               << ""
                               << "" << false;
}

void tst_StockHelper::keystroke()
{
    QFETCH(QString, input);
    QFETCH(QString, markets);
    QFETCH(QString, types);
    QFETCH(QString, disabled);
    QFETCH(bool, full);
    VStockHelper::Filter filter;
    filter.enableMarkets = markets;
    filter.enableTypes = types;
    filter.disableTypes = disabled;

    // What a scan of the whole master offers, in the order of the searched list.
    const bool bySpelling = VPYT::firstIsLetter(input);
    const QString key = input.toUpper();
    QVector<Security> matching;
    for (const Security& s : master()) {
        const QString& text = bySpelling ? s.spelling : s.code.toUpper();
        // A security matches when its text starts with the key and it passes all three filters. An
        // empty filter string lets everything through.
        if (text.startsWith(key) && (markets.isEmpty() || markets.contains(s.market)) &&
            (types.isEmpty() || types.contains(s.type)) && (disabled.isEmpty() || !disabled.contains(s.type)))
            matching << s;
    }
    // Sorted by the same text the search uses, so the first eleven are the ones a search should
    // return.
    std::sort(matching.begin(), matching.end(), [bySpelling](const Security& a, const Security& b) {
        return bySpelling ? a.spelling < b.spelling : a.code.toUpper() < b.code.toUpper();
    });

    const QVector<VStockInfo> offered = page(input, filter);
    // With 30 matches, expected is 11 and the page holds 12 entries, the last being the "more"
    // entry. With 4 matches, it holds exactly 4 and no "more" entry.
    const int expected = std::min(11, int(matching.size()));
    if (full)
        QCOMPARE(expected, 11);
    QCOMPARE(offered.size(), expected == 11 ? 12 : expected);
    if (expected == 11) {
        QVERIFY(offered.last().isMore());
        QCOMPARE(offered.last().name, QStringLiteral("更多证券"));
        QCOMPARE(offered.last().marketCaption, QStringLiteral("..."));
    }
    // Offered entries are looked up by id rather than by position, because equal texts may come
    // back in any order.
    QHash<QString, Security> byId;
    for (const Security& s : qAsConst(matching))
        byId.insert(s.stkid, s);
    VDataDict* dict = vContext()->dataDict();
    for (int i = 0; i < expected; ++i) {
        const VStockInfo& info = offered.at(i);
        QVERIFY2(byId.contains(info.stkId), qPrintable(info.code));
        const Security& s = byId.value(info.stkId);
        QCOMPARE(info.code, s.code);
        QCOMPARE(info.name, s.name);
        QCOMPARE(QString(QChar(info.market)), s.market);
        // The caption must be the text the data dictionary gives for this market.
        QCOMPARE(info.marketCaption, dict->text(QStringLiteral("4"), s.market));
        // The first of the run: nothing that sorts before the offered ones is left out.
        const QString& mine = bySpelling ? s.spelling : s.code.toUpper();
        const Security& boundary = matching.at(expected - 1);
        // Every offered text must sort no later than the last expected match. Together with the
        // count and the id check, this means the page is the start of the sorted run and nothing
        // before it was skipped.
        QVERIFY(mine <= (bySpelling ? boundary.spelling : boundary.code.toUpper()));
    }
}

void tst_StockHelper::editOffersPageAndPicks()
{
    VStockHelper* helper = vContext()->stkHelper();
    // A null edit is refused.
    QVERIFY(!helper->connectStockEdit(nullptr));
    VStockEdit edit;
    QVERIFY(helper->connectStockEdit(&edit));
    QVERIFY(helper->connectStockEdit(&edit)); // twice: still one search per keystroke
    // The edit shows twelve rows: a full page of eleven plus the "more" entry.
    QCOMPARE(edit.visibleCount(), 12);
    edit.show();
    edit.setFocus();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));

    QTest::keyClicks(&edit, QStringLiteral("600"));
    QVERIFY(edit.isPopupVisible());
    QCOMPARE(edit.stockCount(), 12);
    QVERIFY(edit.stockAt(11).isMore());
    QCOMPARE(edit.popupList()->topLevelItemCount(), 12);
    // The popup opens below the edit: its top is no higher than the edit's bottom edge in screen
    // coordinates.
    QVERIFY(edit.popup()->geometry().top() >= edit.mapToGlobal(QPoint(0, edit.height())).y());
    const VStockInfo second = edit.stockAt(1);
    // Down moves from the first row to the second. Return picks it, closes the popup and puts the
    // code into the text.
    QTest::keyClick(&edit, Qt::Key_Down);
    QTest::keyClick(&edit, Qt::Key_Return);
    QVERIFY(!edit.isPopupVisible());
    QCOMPARE(edit.stockId(), second.stkId);
    QCOMPARE(edit.text(), second.code);

    edit.clear();
    QTest::keyClicks(&edit, QStringLiteral("zs"));
    QVERIFY(edit.isPopupVisible());
    // Escape closes the popup without picking anything, so no id is set.
    QTest::keyClick(&edit, Qt::Key_Escape);
    QVERIFY(!edit.isPopupVisible());
    QVERIFY(edit.stockId().isEmpty());
    // Pattern characters appended to "zs" match nothing. The list empties, the popup stays closed
    // and no box is raised.
    QTest::keyClicks(&edit, QStringLiteral("(["));
    QCOMPARE(edit.stockCount(), 0);
    QVERIFY(!edit.isPopupVisible());
    QVERIFY(m_boxes.isEmpty());
}

void tst_StockHelper::busyCacheIsReported()
{
    VStockEdit edit;
    QVERIFY(vContext()->stkHelper()->connectStockEdit(&edit));
    // The update thread merging a refresh holds the write lock for long.
    stock()->writeLock(QStringLiteral("test"));
    QTest::keyClicks(&edit, QStringLiteral("6"));
    stock()->unlock(QStringLiteral("test"));
    QCOMPARE(m_boxes, QStringList{QStringLiteral("正在更新证券信息，请稍后重试")});
    QCOMPARE(edit.stockCount(), 0);
    // After the unlock, the next keystroke makes the input "60", which fills the page again.
    QTest::keyClicks(&edit, QStringLiteral("0"));
    QCOMPARE(edit.stockCount(), 12);

    QVector<VStockInfo> none;
    // A null cache is reported as SearchNoCache rather than as an empty SearchDone.
    QCOMPARE(VStockHelper::search(nullptr, QStringLiteral("600"), {}, 11, &none),
             VStockHelper::SearchNoCache);
}

void tst_StockHelper::finderSearchesAndAccepts()
{
    StockFinder finder;
    // The finder searches in the background, so its completion is awaited on this signal.
    // Meanwhile isSearching is true and Find is disabled.
    QSignalSpy finished(&finder, &StockFinder::onSearchFinished);
    auto* find = finder.findChild<QPushButton*>(QStringLiteral("btnFind"));
    auto* ok = finder.findChild<QPushButton*>(QStringLiteral("btnOk"));
    auto* table = finder.findChild<QTableView*>(QStringLiteral("tvResult"));
    auto* count = finder.findChild<QLabel*>(QStringLiteral("lbCount"));
    QVERIFY(find && ok && table && count);

    // With no condition filled in, Find only warns and starts no search.
    find->click();
    QCOMPARE(m_boxes, QStringList{QStringLiteral("请选择查找条件")});
    QCOMPARE(finished.count(), 0);

    // A name condition: every security whose name contains the text, with its captions.
    finder.findChild<QLineEdit*>(QStringLiteral("etStkName"))->setText(QStringLiteral("银行"));
    find->click();
    QVERIFY(finder.isSearching());
    QVERIFY(!find->isEnabled());
    QVERIFY(finished.wait(10000));
    int banks = 0;
    // The expected count comes from the whole master. The finder must return every security with
    // that text in its name, not just one page.
    for (const Security& s : master())
        banks += s.name.contains(QStringLiteral("银行")) ? 1 : 0;
    QVERIFY(banks > 0);
    QCOMPARE(finder.resultCount(), banks);
    QCOMPARE(count->text(), QStringLiteral("找到:%1").arg(banks));
    QVERIFY(find->isEnabled() && ok->isEnabled());
    const QAbstractItemModel* model = table->model();
    // Rows show captions, never raw codes: column 3 holds one of four market captions and column 5
    // the suspension status.
    QCOMPARE(model->headerData(5, Qt::Horizontal).toString(), QStringLiteral("停牌标志"));
    for (int r = 0; r < model->rowCount(); ++r) {
        QVERIFY(model->index(r, 2).data().toString().contains(QStringLiteral("银行")));
        QVERIFY(QStringList({"深圳", "上海", "深圳B股", "上海B股"})
                    .contains(model->index(r, 3).data().toString()));
        QVERIFY(QStringList({"正常", "停牌"}).contains(model->index(r, 5).data().toString()));
    }

    // Initials typed in the edit are searched in the spellings; the type choice narrows.
    auto* type = finder.findChild<QComboBox*>(QStringLiteral("cbStkType"));
    QCOMPARE(type->itemText(0), QStringLiteral("--选择类型--"));
    type->setCurrentIndex(type->findData(QStringLiteral("A")));
    finder.findChild<QLineEdit*>(QStringLiteral("etStkName"))->clear();
    // setInput starts a search by itself, with no click on Find. The type choice "A" makes column
    // 4 read the same caption for every row.
    finder.setInput(QStringLiteral("zsyh"));
    QVERIFY(finished.wait(10000));
    QVERIFY(finder.resultCount() >= 1);
    int zsyh = -1;
    for (int r = 0; r < finder.resultCount(); ++r) {
        if (finder.resultAt(r).code == QLatin1String("600036"))
            zsyh = r;
        QCOMPARE(model->index(r, 4).data().toString(), QStringLiteral("股票"));
    }
    QVERIFY(zsyh >= 0);

    table->clearSelection();
    // OK with no row selected warns and leaves the stock id empty.
    ok->click();
    QCOMPARE(m_boxes.last(), QStringLiteral("请选择证券代码"));
    QVERIFY(finder.stkId().isEmpty());
    table->selectRow(zsyh);
    ok->click();
    // With a row selected, OK accepts the dialog, and the chosen stock's id is the one in that
    // row.
    QCOMPARE(finder.result(), int(QDialog::Accepted));
    QCOMPARE(finder.selectedStock().code, QStringLiteral("600036"));
    QCOMPARE(finder.stkId(), finder.resultAt(zsyh).stkId);
}

void tst_StockHelper::moreEntryOpensFinder()
{
    VStockEdit edit;
    QVERIFY(vContext()->stkHelper()->connectStockEdit(&edit));
    edit.show();
    edit.setFocus();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    // "6005" gives a full page, so row 11 is the "more" entry.
    QTest::keyClicks(&edit, QStringLiteral("6005"));
    QCOMPARE(edit.stockCount(), 12);

    // The finder runs modally: it is answered from inside its own event loop.
    bool sawFinder = false;
    // The timer polls every 20 ms until the modal finder is active and its search has finished. It
    // then selects 600519 and presses OK, stopping itself first so it acts only once.
    QTimer driver;
    connect(&driver, &QTimer::timeout, this, [&] {
        auto* finder = qobject_cast<StockFinder*>(QApplication::activeModalWidget());
        if (!finder || finder->isSearching())
            return;
        sawFinder = true;
        driver.stop();
        for (int r = 0; r < finder->resultCount(); ++r) {
            if (finder->resultAt(r).code == QLatin1String("600519"))
                finder->findChild<QTableView*>(QStringLiteral("tvResult"))->selectRow(r);
        }
        finder->findChild<QPushButton*>(QStringLiteral("btnOk"))->click();
    });
    driver.start(20);
    edit.setCurrentRow(11);
    // Return on the "more" entry opens the finder modally and returns only after it closes. By
    // then the edit holds the picked security's code and name.
    QTest::keyClick(&edit, Qt::Key_Return);
    QVERIFY(sawFinder);
    QCOMPARE(edit.stockCode(), QStringLiteral("600519"));
    QCOMPARE(edit.stockName(), QStringLiteral("贵州茅台"));
    QVERIFY(m_boxes.isEmpty());
}

void tst_StockHelper::listsFollowServerChanges()
{
    StockCache* cache = stock();
    auto codesOf = [](const QVector<VStockInfo>& infos) {
        QStringList codes;
        for (const VStockInfo& i : infos)
            codes << i.code;
        return codes;
    };

    // Administered changes reach the client as an incremental refresh.
    QString error;
    // The first upsert adds a security in market 1, the second renames 600000, and then 600036 is
    // deleted.
    QVERIFY2(m_fixture->server().upsertSecurity({{QStringLiteral("market"), QStringLiteral("1")},
                                                 {QStringLiteral("stkcode"), QStringLiteral("609901")},
                                                 {QStringLiteral("stkname"), QStringLiteral("测试新股")},
                                                 {QStringLiteral("closeprice"), 25.0}},
                                                &error),
             qPrintable(error));
    QVERIFY(m_fixture->server().upsertSecurity({{QStringLiteral("market"), QStringLiteral("1")},
                                                {QStringLiteral("stkcode"), QStringLiteral("600000")},
                                                {QStringLiteral("stkname"), QStringLiteral("其他名称")}},
                                               &error));
    QVERIFY(m_fixture->server().deleteSecurity(QStringLiteral("1"), QStringLiteral("600036"), &error));
    // The changes arrive through the client's refresh, so the cache is polled until the new code
    // is present, the deleted one is gone and the cache is back in its normal state.
    QTRY_VERIFY_WITH_TIMEOUT(
        !cache->stkCodeToStkId(QStringLiteral("1"), QStringLiteral("609901")).isEmpty() &&
            cache->stkCodeToStkId(QStringLiteral("1"), QStringLiteral("600036")).isEmpty() &&
            cache->cacheState() == cacheNormal,
        20000);
    // The renamed security is searched by the initials of its new name. The sorted lists may
    // follow the cache later, hence the retry.
    QTRY_VERIFY(codesOf(page(QStringLiteral("QTMC"))).contains(QStringLiteral("600000")));
    VERIFY_STOCK_VIEWS(cache);
    QCOMPARE(codesOf(page(QStringLiteral("609901"))), QStringList{QStringLiteral("609901")});
    QVERIFY(codesOf(page(QStringLiteral("csxg"))).contains(QStringLiteral("609901")));
    QVERIFY(!codesOf(page(QStringLiteral("600036"))).contains(QStringLiteral("600036")));
    // The old name's initials no longer reach 600000.
    QVERIFY(!codesOf(page(QStringLiteral("PFYH"))).contains(QStringLiteral("600000")));

    // Pushed rows: a new security and a changed code of a known one.
    const QString newId = cache->stkCodeToStkId(QStringLiteral("1"), QStringLiteral("609901"));
    // push builds a row message for the "@stk" cache, keyed by stkid with action 'U', copies the
    // fields into it and sends it on the messages channel. The server must return a positive
    // count.
    auto push = [&](const QVariantMap& fields) {
        QVariantMap row{{QStringLiteral("DataClass"), QStringLiteral("@stk")},
                        {QStringLiteral("DataKey"), fields.value(QStringLiteral("stkid"))},
                        {QStringLiteral("Source"), 1},
                        {QStringLiteral("Action"), int('U')}};
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            row.insert(it.key(), it.value());
        const QVariantMap payload{{QStringLiteral("kind"), QStringLiteral("row")},
                                  {QStringLiteral("cache"), QStringLiteral("@stk")},
                                  {QStringLiteral("row"), row}};
        QVERIFY(m_fixture->server().push(vwire::channelMessages(), payload) > 0);
    };
    push({{QStringLiteral("stkid"), QStringLiteral("000000X1")},
          {QStringLiteral("market"), QStringLiteral("0")},
          {QStringLiteral("stkcode"), QStringLiteral("000999")},
          {QStringLiteral("stkname"), QStringLiteral("推送新股")},
          {QStringLiteral("stktype"), QStringLiteral("A")}});
    // Only the stkid and the code are sent for the known security. Its code changes while its name
    // stays, so "CSXG" still finds it under 609902 and 609901 finds nothing.
    push({{QStringLiteral("stkid"), newId}, {QStringLiteral("stkcode"), QStringLiteral("609902")}});
    QTRY_VERIFY_WITH_TIMEOUT(
        !cache->stkCodeToStkId(QStringLiteral("0"), QStringLiteral("000999")).isEmpty() &&
            !cache->stkCodeToStkId(QStringLiteral("1"), QStringLiteral("609902")).isEmpty(),
        20000);
    VERIFY_STOCK_VIEWS(cache);
    QCOMPARE(codesOf(page(QStringLiteral("000999"))), QStringList{QStringLiteral("000999")});
    QVERIFY(codesOf(page(QStringLiteral("TSXG"))).contains(QStringLiteral("000999")));
    QCOMPARE(codesOf(page(QStringLiteral("609902"))), QStringList{QStringLiteral("609902")});
    QVERIFY(codesOf(page(QStringLiteral("609901"))).isEmpty());
    QVERIFY(codesOf(page(QStringLiteral("CSXG"))).contains(QStringLiteral("609902")));
}

QTEST_MAIN(tst_StockHelper)
#include "tst_stockhelper.moc"
