// Renders the data widgets in their interesting states, and a live holdings table coloured by
// a round of revaluation, to PNG files in the folder given as the first argument.
// Run under the offscreen platform: QT_QPA_PLATFORM=offscreen gallery_datawidgets DIR
#include "caches/stkholdcache.h"
#include "data/vdatadict.h"
#include "data/vdataset.h"
#include "datawidgets/vcheckcombobox.h"
#include "datawidgets/vcombobox.h"
#include "datawidgets/vcurrency.h"
#include "datawidgets/vdisplaydelegate.h"
#include "datawidgets/vedit.h"
#include "datawidgets/vinfobar.h"
#include "datawidgets/vpanel.h"
#include "datawidgets/vstockedit.h"
#include "datawidgets/vtableview.h"
#include "galleryshots.h"
#include "quot/vquotmgr.h"
#include "skinloop.h"
#include "ui/vcachetablemodel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <vector>

using namespace gallery;

namespace {

// Pairs a security code with its display name for the fixed list that both the stock-edit
// suggestions and the holdings table draw from. Both members point at string literals, so nothing
// is owned.
struct Security
{
    // Six-digit code in Latin-1. It is matched with startsWith against typed input and copied into
    // holdings rows and quotes.
    const char* code;
    // The name is stored as UTF-8 bytes, so every reader converts it with QString::fromUtf8.
    const char* name;
};

// The array index is used as an internal id: index s becomes the stock id "S" plus s padded to
// five digits, in both NameCache and fillHoldings. It also sets prices as 4.0 + s*1.37, so
// reordering the entries changes every table picture.
const Security kSecurities[] = {
    {"600000", "浦发银行"}, {"600004", "白云机场"}, {"600009", "上海机场"}, {"600010", "包钢股份"},
    {"600011", "华能国际"}, {"600012", "皖通高速"}, {"600015", "华夏银行"}, {"600016", "民生银行"},
    {"600017", "日照港"},   {"600018", "上港集团"}, {"600019", "宝钢股份"}, {"600028", "中国石化"},
    {"600029", "南方航空"}, {"600030", "中信证券"}, {"600031", "三一重工"}, {"600036", "招商银行"},
};
// The element count comes from sizeof, which gives 16 here. Every loop over securities stops at
// this value.
constexpr int kSecurityCount = int(sizeof(kSecurities) / sizeof(kSecurities[0]));

// A window with the pop-ups it opened (separate windows), drawn where they stand on the screen.
VDataDict* dictionary()
{
    // The function-local static is built on the first call and kept for the program's life. The
    // count check fills it only while it is empty, so repeated renderEdits calls across skins add
    // no duplicate entries.
    static VDataDict dict;
    if (dict.count() == 0) {
        // Three entries go under category "4" with keys "1", "0" and "2". The market combo box
        // lists this category and selects key "1".
        dict.addItem(QStringLiteral("4"), QStringLiteral("1"), QStringLiteral("上海A股"));
        dict.addItem(QStringLiteral("4"), QStringLiteral("0"), QStringLiteral("深圳A股"));
        dict.addItem(QStringLiteral("4"), QStringLiteral("2"), QStringLiteral("北京"));
    }
    return &dict;
}

VDataset* accounts()
{
    // Returns a new dataset that the caller owns. renderEdits holds it in a QScopedPointer, so it
    // is deleted when that function returns.
    auto* ds = new VDataset;
    ds->addField(QStringLiteral("acctid"), QStringLiteral("账户编号"), vd::dtInteger, 8);
    ds->addField(QStringLiteral("acctname"), QStringLiteral("账户名称"), vd::dtString, 32);
    // Each row gives an integer id and a name, in field order. Ids 101 and 103 are the keys ticked
    // in the first check combo box.
    ds->append(VDataset::Row{101, QStringLiteral("成长一号")});
    ds->append(VDataset::Row{102, QStringLiteral("稳健二号")});
    ds->append(VDataset::Row{103, QStringLiteral("量化三号")});
    ds->append(VDataset::Row{104, QStringLiteral("红利四号")});
    return ds;
}

// --- edits, boxes, panel -------------------------------------------------------------------

void renderEdits()
{
    QWidget sheet;
    sheet.setObjectName(QStringLiteral("sheet"));
    // The style manager may be absent. Each colour therefore falls back to a fixed hex value when
    // there is no manager or the resource is not a valid colour.
    const VStyleMgr* styles = VStyleMgr::instance();
    const QColor panelColour = styles ? styles->colorRes(QStringLiteral("alternate")) : QColor();
    const QColor lineColour = styles ? styles->colorRes(QStringLiteral("grid")) : QColor();
    // The style gives required VEdits a red border and gives the widget named orderPanel a rounded
    // frame in the skin's alternate and grid colours. The setObjectName on the panel below is what
    // makes the second selector match.
    sheet.setStyleSheet(
        sheetBackground() +
        QStringLiteral("VEdit[required=\"true\"]{border:1px solid #d03030; border-radius:2px;"
                       " padding:1px 2px;}"
                       "VPanel#orderPanel{background:%1; border:1px solid %2; border-radius:4px;}")
            .arg(panelColour.isValid() ? panelColour.name() : QStringLiteral("#f3f6fa"),
                 lineColour.isValid() ? lineColour.name() : QStringLiteral("#c9d3df")));
    auto* outer = new QVBoxLayout(&sheet);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* panel = new VPanel(&sheet);
    panel->setObjectName(QStringLiteral("orderPanel"));
    outer->addWidget(panel);
    auto* form = new QFormLayout(panel);
    form->setContentsMargins(14, 14, 14, 14);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(8);

    auto* name = new VEdit(panel);
    name->setText(QStringLiteral("成长一号"));
    form->addRow(QStringLiteral("账户名称"), name);

    auto* code = new VEdit(panel);
    // The sheet's rule selects edits whose required property is true. This edit is left empty so
    // that its placeholder text shows in the picture.
    code->setRequired(true);
    code->setPlaceholderText(QStringLiteral("请输入证券代码"));
    form->addRow(QStringLiteral("证券代码(必填)"), code);

    auto* qty = new VEdit(panel);
    qty->setDataType(vd::dtInteger);
    qty->setValue(12000);
    form->addRow(QStringLiteral("委托数量"), qty);

    auto* price = new VEdit(panel);
    price->setDataType(vd::dtFloat);
    price->setDecimals(3);
    price->setValue(10.25);
    form->addRow(QStringLiteral("委托价格"), price);

    // This positive amount and the negative one below put both signs of the currency display in
    // the same picture.
    auto* amount = new VCurrency(panel);
    amount->setValue(1234567.891);
    form->addRow(QStringLiteral("委托金额"), amount);

    auto* cash = new VCurrency(panel);
    cash->setValue(-2500.5);
    form->addRow(QStringLiteral("资金差额"), cash);

    auto* market = new VComboBox(panel);
    // Fills the list from dictionary category "4" with a leading prompt entry. setCurrentKey then
    // picks the entry keyed "1" rather than the prompt.
    market->installDataItem(dictionary(), QStringLiteral("4"), QStringLiteral("--选择市场--"));
    market->setCurrentKey(QStringLiteral("1"));
    form->addRow(QStringLiteral("市场"), market);

    QScopedPointer<VDataset> accts(accounts());
    auto* acct = new VComboBox(panel);
    // Keys come from acctid and display text from acctname, in the same dataset that both check
    // combo boxes read.
    acct->installDataItem(accts.data(), QStringLiteral("acctid"), QStringLiteral("acctname"));
    form->addRow(QStringLiteral("账户"), acct);

    auto* several = new VCheckComboBox(panel);
    // Both check combo boxes share the dataset and prompt. One gets keys 101 and 103 ticked and
    // the other none, so the picture shows a partial selection and an empty one.
    several->installDataItem(accts.data(), QStringLiteral("acctid"), QStringLiteral("acctname"),
                             QStringLiteral("--全部账户--"), false);
    several->setCheckedKeys({QStringLiteral("101"), QStringLiteral("103")});
    form->addRow(QStringLiteral("多个账户"), several);

    auto* none = new VCheckComboBox(panel);
    none->installDataItem(accts.data(), QStringLiteral("acctid"), QStringLiteral("acctname"),
                          QStringLiteral("--全部账户--"), false);
    form->addRow(QStringLiteral("未选账户"), none);

    // The width is fixed at 420 and the height comes from the size hint, so the form has no spare
    // space below its rows.
    sheet.resize(420, sheet.sizeHint().height());
    sheet.show();
    // settle pumps the event loop five times so that layout and style changes are applied before
    // grab draws the sheet.
    settle();
    save(sheet.grab(), QStringLiteral("datawidgets-edits"));

    // The check combo box with its list open and two accounts ticked.
    several->showPopup();
    settle();
    // The list is shown in a separate top-level window. Its window, rather than the view, is
    // passed to withPopups, which draws it over the sheet's grab at its screen position.
    QWidget* popup = several->view()->window();
    save(withPopups(&sheet, {popup}), QStringLiteral("datawidgets-checkcombo-open"));
    // The popup is closed before the next shot so that the list does not appear in the editing
    // picture.
    several->hidePopup();

    // The same form with the amount being edited (plain number, no grouping).
    amount->setFocus();
    // sendEvent delivers the FocusIn synchronously, so the currency widget has handled it before
    // settle and the grab.
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(amount, &in);
    settle();
    save(sheet.grab(), QStringLiteral("datawidgets-currency-editing"));
}

// --- information bars ------------------------------------------------------------------------

void renderInfoBars()
{
    QWidget sheet;
    sheet.setObjectName(QStringLiteral("sheet"));
    sheet.setStyleSheet(sheetBackground());
    auto* layout = new QVBoxLayout(&sheet);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(new VInfoBar(QStringLiteral("上下移动来调整表格显示列顺序，通过勾选控制哪些列显示"),
                                   VInfoBar::Information, &sheet));
    layout->addWidget(
        new VInfoBar(QStringLiteral("正在更新证券信息，请稍后重试"), VInfoBar::Warning, &sheet));
    layout->addWidget(
        new VInfoBar(QStringLiteral("没有启用证券信息缓存，请与管理员联系"), VInfoBar::Error, &sheet));
    layout->addWidget(new VInfoBar(QStringLiteral("表格布局已保存"), VInfoBar::Success, &sheet));
    layout->addWidget(new VInfoBar(
        QStringLiteral("较长的提示会自动换行：委托已提交至交易所，成交回报将在委托列表与成交列表中实时更新，"
                       "持仓与资金随行情重新估值，请留意盈亏颜色的变化。"),
        VInfoBar::Information, &sheet));
    // The starting height is arbitrary. The real height is worked out after the first settle, once
    // the bars exist with their fonts applied.
    sheet.resize(460, 100);
    sheet.show();
    settle();
    // The sheet is as tall as its bars need at this width.
    const QList<VInfoBar*> bars = sheet.findChildren<VInfoBar*>();
    // 32 covers the top and bottom margins of 16 each, plus one spacing between each pair of bars.
    // Five bars give 32 + 10*4 = 72 before the bars' own heights are added.
    int height = 32 + layout->spacing() * (bars.size() - 1);
    for (VInfoBar* bar : bars)
        height += bar->heightForWidth(460 - 32);
    sheet.resize(460, height);
    settle();
    save(sheet.grab(), QStringLiteral("datawidgets-infobar"));
}

// --- security edit ---------------------------------------------------------------------------

void renderStockEdit()
{
    QWidget sheet;
    sheet.setObjectName(QStringLiteral("sheet"));
    sheet.setStyleSheet(sheetBackground());
    auto* form = new QFormLayout(&sheet);
    form->setContentsMargins(16, 16, 16, 16);
    auto* edit = new VStockEdit(&sheet);
    // Twelve visible rows are set. The handler below uses one fewer as its page size, which leaves
    // the last row for the extra entry.
    edit->setVisibleCount(12);
    form->addRow(QStringLiteral("证券代码"), edit);
    auto* qty = new VEdit(&sheet);
    form->addRow(QStringLiteral("委托数量"), qty);
    // Runs with the edit's current input each time the edit asks for stock data. It clears the
    // list, then re-adds each security whose code starts with the input until the page is full.
    QObject::connect(edit, &VStockEdit::onGetStockData, edit, [edit](const QString& input) {
        edit->clearStock();
        const int page = edit->visibleCount() - 1;
        int added = 0;
        for (int i = 0; i < kSecurityCount; ++i) {
            const Security& s = kSecurities[i];
            if (!QString::fromLatin1(s.code).startsWith(input))
                continue;
            // When the page is already full and another match remains, an entry with empty id and
            // code is added as the last row and the handler returns. With input "600" all 16 codes
            // match, so 11 are listed and then this entry.
            if (added == page) {
                edit->addStock(QString(), QString(), QStringLiteral("更多证券"), QStringLiteral("..."), 0, 0,
                               0, 0, 0, 0, 0, 0);
                return;
            }
            // The id is "1" followed by the code. The flag argument is 'T' only for index 3, so
            // exactly one suggestion carries it.
            edit->addStock(QStringLiteral("1%1").arg(QLatin1String(s.code)), QString::fromLatin1(s.code),
                           QString::fromUtf8(s.name), QStringLiteral("上海A股"), '1', '0', i == 3 ? 'T' : 'F',
                           0.01, 100, 1, 100, 1000000);
            ++added;
        }
    });
    sheet.resize(320, sheet.sizeHint().height());
    // A fixed screen position keeps the popup's place relative to the sheet, and so the composed
    // picture, the same on every run.
    sheet.move(40, 40);
    sheet.show();
    settle();
    edit->setFocus();
    // typeText sends one KeyPress per character, with the character as its text. The Down presses
    // then move within the suggestion list before the first picture.
    typeText(edit, QStringLiteral("600"));
    key(edit, Qt::Key_Down);
    key(edit, Qt::Key_Down);
    settle();
    save(withPopups(&sheet, {edit->popup()}), QStringLiteral("datawidgets-stockedit"));

    // Return acts on the highlighted suggestion. The second picture shows the edit afterwards,
    // grabbed without the popup.
    key(edit, Qt::Key_Return);
    settle();
    save(sheet.grab(), QStringLiteral("datawidgets-stockedit-picked"));
}

// --- live holdings table ---------------------------------------------------------------------

// Security names by internal id, as a cache that look-up fields read.
class NameCache : public VCacheItem
{
public:
    // The cache is named "@stknames" and keyed on stkid. The ids built here, "S" plus the index
    // padded to five digits (index 3 gives "S00003"), must equal those fillHoldings writes for the
    // name look-up in renderTable to find them.
    NameCache() : VCacheItem(QStringLiteral("@stknames"))
    {
        setKeyFields(QStringLiteral("stkid"));
        dataset()->addField(QStringLiteral("stkid"), QStringLiteral("证券内码"), vd::dtString, 32);
        dataset()->addField(QStringLiteral("stkname"), QStringLiteral("证券名称"), vd::dtString, 32);
        // The dataset is opened after its fields are added and before any rows are appended.
        dataset()->open();
        for (int i = 0; i < kSecurityCount; ++i)
            dataset()->append(VDataset::Row{QStringLiteral("S%1").arg(i, 5, 10, QLatin1Char('0')),
                                            QString::fromUtf8(kSecurities[i].name)});
    }
};

// Brings three members of StkHoldCache into the public section so that the functions below can
// call them on the object.
class GalleryHold : public StkHoldCache
{
public:
    using StkHoldCache::calcProfitLossRound;
    using StkHoldCache::refreshDataset;
    using StkHoldCache::updateWithDataset;
};

void fillHoldings(GalleryHold* hold)
{
    // Rows are built in the layout of the cache's refresh dataset, with each column looked up by
    // name. They are then handed over through updateWithDataset under the write lock.
    VDataset* rq = hold->refreshDataset();
    const int n = rq->fieldCount();
    // Looks up a column index by field name. Every column written below is expected to exist in
    // the refresh dataset.
    auto col = [rq](const char* name) { return rq->fieldIndex(QLatin1String(name)); };
    // Account 1 holds all 16 securities, and account 2 holds only every third one (indexes 0, 3,
    // 6, 9, 12, 15), giving 22 rows.
    for (int a = 1; a <= 2; ++a) {
        for (int s = 0; s < kSecurityCount; ++s) {
            if (a == 2 && s % 3 != 0)
                continue;
            VDataset::Row row(n);
            const QString stkid = QStringLiteral("S%1").arg(s, 5, 10, QLatin1Char('0'));
            const QString secuid = QStringLiteral("A00000%1").arg(a);
            // Column 0 holds the row key that getKey builds from the same account, stock id,
            // direction and secuid values written to the named columns below.
            row[0] = hold->getKey(100 + a, 0, stkid, QStringLiteral("B"), secuid, 0);
            row[col("acctid")] = 100 + a;
            row[col("combid")] = 0;
            row[col("market")] = QStringLiteral("1");
            row[col("stkcode")] = QString::fromLatin1(kSecurities[s].code);
            row[col("stkid")] = stkid;
            row[col("stktype")] = QStringLiteral("A");
            row[col("secuid")] = secuid;
            row[col("direction")] = QStringLiteral("B");
            // Index 6 is the one security flagged T. This matches the suspended quote for index 6
            // in renderTable, and the stop-flag delegate draws it in grey.
            row[col("stopflag")] = s == 6 ? QStringLiteral("T") : QStringLiteral("F");
            // The price rises by 1.37 per index from 4.0. The quantity cycles through multiples of
            // 100 from 500 to 4400. Every fourth security costs 6% above its price and the rest 7%
            // below, so both gains and losses show. For example, s=1 and a=1 give price 5.37, qty
            // 100*(5+10)=1500 and cost 4.9941.
            const double price = 4.0 + s * 1.37;
            const double qty = 100.0 * (5 + (a * 7 + s * 3) % 40);
            const double cost = price * (s % 4 == 0 ? 1.06 : 0.93);
            row[col("holdqty")] = qty;
            row[col("avlqty")] = qty;
            row[col("buycost")] = qty * cost;
            row[col("costprice")] = cost;
            row[col("profitcost")] = qty * cost;
            row[col("profitcostprice")] = cost;
            row[col("lastprice")] = price;
            row[col("closeprice")] = price;
            row[col("marketvalue")] = qty * price;
            row[col("floatprofit")] = qty * (price - cost);
            // The rate is a fraction: (5.37 - 4.9941) / 4.9941 ≈ 0.0753 for the row above.
            // renderTable marks this field as a percentage.
            row[col("floatprofitrate")] = (price - cost) / cost;
            row[col("schemeid")] = 0;
            rq->append(std::move(row));
        }
    }
    // updateWithDataset runs between a write lock and an unlock that use the same name.
    hold->writeLock(QStringLiteral("gallery"));
    hold->updateWithDataset(true);
    hold->unlock(QStringLiteral("gallery"));
}

void renderTable()
{
    // Both caches are locals declared before the model and view, so they are destroyed after them.
    NameCache names;
    GalleryHold hold;
    fillHoldings(&hold);

    VCacheTableModel model;
    // The name cache is registered as a look-up source before the holdings cache is set on the
    // model.
    model.addLookupCache(&names);
    model.setCache(&hold);
    // This look-up field is not a holdings column. For each row it matches stkid against the name
    // dataset's stkid and shows stkname.
    VField name(QStringLiteral("stkname"), QStringLiteral("证券名称"), vd::dtString, 32, 10);
    name.setKind(vd::fkLookup);
    name.setLookup(names.dataset(), QStringLiteral("stkid"), QStringLiteral("stkid"),
                   QStringLiteral("stkname"), true);
    model.addLookupField(name);
    // Columns are cleared and then added in the listed order at positions 0 to 10, so stkname is
    // third, between code and stop flag.
    model.clearColumns();
    int c = 0;
    for (const char* f : {"acctid", "stkcode", "stkname", "stopflag", "holdqty", "costprice", "lastprice",
                          "closeprice", "marketvalue", "floatprofit", "floatprofitrate"})
        model.addViewColumn(QLatin1String(f), c++);
    // lastprice is coloured against closeprice, while the two profit columns are given only their
    // own field name. floatprofitrate is also formatted as a percentage.
    model.setColorRule(QStringLiteral("lastprice"), QStringLiteral("closeprice"));
    model.setColorRule(QStringLiteral("floatprofit"));
    model.setColorRule(QStringLiteral("floatprofitrate"));
    model.setPercentField(QStringLiteral("floatprofitrate"));

    VTableView view;
    view.setObjectName(QStringLiteral("tvHolding"));
    view.setModel(&model);
    // The delegate's column is found by field name after the columns are set, so it lands on the
    // stop-flag column. It shows F and T as text and draws T in grey.
    auto* flag = new VDisplayDelegate(&view, model.colIndexByFieldName(QStringLiteral("stopflag")));
    flag->setValueText(QStringLiteral("F"), QStringLiteral("正常"));
    flag->setValueText(QStringLiteral("T"), QStringLiteral("停牌"));
    flag->setValueColor(QStringLiteral("T"), QColor(0x99, 0x99, 0x99));
    view.resize(1020, 500);
    view.show();
    settle();

    // One round of quotes: most securities move, some up, some down, one unchanged.
    std::vector<VQuotData> quotes(static_cast<size_t>(kSecurityCount));
    QList<VQuotData*> round;
    for (int s = 0; s < kSecurityCount; ++s) {
        VQuotData& q = quotes[size_t(s)];
        q.market = '1';
        q.code = QString::fromLatin1(kSecurities[s].code);
        // preClose equals the closeprice that fillHoldings wrote for the same index, so each move
        // is measured from the holdings' own close.
        q.preClose = 4.0 + s * 1.37;
        // The move is ((5s) mod 7 − 3) × 1.2%, ranging from −3.6% to +3.6%, with index 5 forced to
        // zero. For example, s=1 gives +2.4% and s=3 gives (1−3)×0.012 = −2.4%.
        const double move = s == 5 ? 0.0 : ((s * 5) % 7 - 3) * 0.012;
        q.lastPrice = q.preClose * (1.0 + move);
        q.bidPrice[0] = q.lastPrice - 0.01;
        q.askPrice[0] = q.lastPrice + 0.01;
        q.upLimit = q.preClose * 1.1;
        q.downLimit = q.preClose * 0.9;
        q.suspend = s == 6 ? 'T' : 'F';
        round.append(&q);
    }
    int changed = 0;
    // The counter only shows that a change has reached the model. No value above zero is used.
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model, [&changed] { ++changed; });
    // After the round is passed to the holdings cache, the loop waits until the model reports its
    // first dataChanged or five seconds pass. On a timeout the picture is still saved.
    hold.calcProfitLossRound(round);
    QElapsedTimer wait;
    wait.start();
    while (changed == 0 && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    settle();
    // Row 2 is selected so that the picture shows the selection colour alongside the coloured
    // values.
    view.selectRow(2);
    settle();
    save(view.grab(), QStringLiteral("datawidgets-table"));
}

} // namespace

int main(int argc, char** argv)
{
    // VFRAME_HOME is set to the temporary folder before QApplication exists and before forEachSkin
    // loads the framework. The folder is removed when main returns.
    QTemporaryDir home;
    qputenv("VFRAME_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    useGalleryLook(9);
    setOutputDir(argc, argv, QStringLiteral("gallery"));

    // All four renderers run once per skin and build their widgets afresh. Only dictionary's
    // static entries carry over between skins.
    const int skins = forEachSkin([](const QString& skin) {
        g_skin = skin;
        renderEdits();
        renderInfoBars();
        renderStockEdit();
        renderTable();
    });
    // Returns 0 only when at least one skin was rendered and every skin saved seven pictures:
    // three from renderEdits, one from the info bars, two from the stock edit and one from the
    // table.
    return skins > 0 && g_count == 7 * skins ? 0 : 1;
}
