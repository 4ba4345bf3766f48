/*
 * Tests the stock-code edit's popup list. Each keystroke emits onGetStockData with the whole text
 * so far, and the Answerer fills the list from a fixed table of six securities. The tests then
 * drive keys and mouse clicks to check navigation, picking, Escape and Enter handling, the "more"
 * entry, late answers, selectStock and the filter properties. init shows a window holding only the
 * edit and focuses the edit, and cleanup deletes the window together with the edit.
 */
#include "datawidgets/vstockedit.h"

#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// id is the market digit followed by the code, and market is that same digit as a char.
struct Security
{
    const char* id;
    const char* code;
    const char* name;
    char market;
};

// Five Shanghai codes start with "600" and one Shenzhen code starts with "000". So "600" and "60"
// match five rows, "60001" matches two, "0000" matches one and "7" matches none.
const Security kSecurities[] = {
    {"1600000", "600000", "浦发银行", '1'}, {"1600004", "600004", "白云机场", '1'},
    {"1600009", "600009", "上海机场", '1'}, {"1600010", "600010", "包钢股份", '1'},
    {"1600011", "600011", "华能国际", '1'}, {"0000001", "000001", "平安银行", '0'},
};

// Answers each typed text as a search helper does: matching codes, one page at most, then the
// "more" entry.
class Answerer : public QObject
{
public:
    // The connection ends with the Answerer, which each test keeps on its own stack.
    explicit Answerer(VStockEdit* edit) : m_edit(edit)
    {
        connect(edit, &VStockEdit::onGetStockData, this, &Answerer::answer);
    }
    void answer(const QString& input)
    {
        // Every request is recorded, even one left unanswered, so lateAnswerOpensTheList can
        // replay the last one.
        inputs << input;
        if (!answerNow)
            return;
        fill(input);
    }
    void fill(const QString& input)
    {
        // The list is cleared first, so each answer replaces the rows of the previous one.
        m_edit->clearStock();
        // One visible row is kept for the "more" entry. With setVisibleCount(4) the page is 3, so
        // "60" gives three securities plus the "more" row, four in all. With the default count,
        // all five "600" matches fit without a "more" row.
        const int page = m_edit->visibleCount() - 1;
        int added = 0;
        for (const Security& s : kSecurities) {
            if (!QString::fromLatin1(s.code).startsWith(input))
                continue;
            if (added == page) {
                // Empty id and code mark this row; stockAt(3).isMore() in moreEntryAsksForMore is
                // true for it.
                m_edit->addStock(QString(), QString(), QStringLiteral("更多证券"), QStringLiteral("..."), 0,
                                 0, 0, 0, 0, 0, 0, 0);
                // Stops at the page limit, so further matches are never added.
                return;
            }
            m_edit->addStock(QString::fromLatin1(s.id), QString::fromLatin1(s.code),
                             QString::fromUtf8(s.name),
                             s.market == '1' ? QStringLiteral("上海A股") : QStringLiteral("深圳A股"),
                             s.market, '0', '0', 0.01, 100, 1, 100, 1000000);
            ++added;
        }
    }
    QStringList inputs;
    // Set to false to hold answers back and deliver them later through fill().
    bool answerNow = true;

private:
    VStockEdit* m_edit;
};

} // namespace

class tst_StockEdit : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void typeMoveAndPick();
    void escapeClosesThenPassesOn();
    void moreEntryAsksForMore();
    void lateAnswerOpensTheList();
    void selectStockAndProperties();

private:
    QWidget* m_window = nullptr;
    VStockEdit* m_edit = nullptr;
};

void tst_StockEdit::init()
{
    m_window = new QWidget;
    auto* layout = new QVBoxLayout(m_window);
    m_edit = new VStockEdit(m_window);
    layout->addWidget(m_edit);
    m_window->resize(240, 60);
    m_window->show();
    // Waiting for exposure makes popup visibility checks meaningful.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_edit->setFocus();
}

void tst_StockEdit::cleanup()
{
    delete m_window;
    m_window = nullptr;
}

void tst_StockEdit::typeMoveAndPick()
{
    Answerer answerer(m_edit);
    QSignalSpy chosen(m_edit, &VStockEdit::onStockChanged);
    QTest::keyClicks(m_edit, QStringLiteral("600"));
    // One request per keystroke, each with the whole text typed so far.
    QCOMPARE(answerer.inputs, QStringList({"6", "60", "600"}));
    QVERIFY(m_edit->isPopupVisible());
    QCOMPARE(m_edit->popupList()->topLevelItemCount(), 5);
    QCOMPARE(m_edit->popupList()->topLevelItem(1)->text(1), QStringLiteral("白云机场"));
    // The first row is current as soon as the list opens.
    QCOMPARE(m_edit->currentRow(), 0);

    // Down and Up move within the list and stop at its ends.
    QTest::keyClick(m_edit, Qt::Key_Down);
    QTest::keyClick(m_edit, Qt::Key_Down);
    QCOMPARE(m_edit->currentRow(), 2);
    QTest::keyClick(m_edit, Qt::Key_Up);
    QCOMPARE(m_edit->currentRow(), 1);
    // PageDown from row 1 jumps to the last of the five rows, and the next Down stays there.
    // PageUp goes back to row 0.
    QTest::keyClick(m_edit, Qt::Key_PageDown);
    QCOMPARE(m_edit->currentRow(), 4);
    QTest::keyClick(m_edit, Qt::Key_Down);
    QCOMPARE(m_edit->currentRow(), 4);
    QTest::keyClick(m_edit, Qt::Key_PageUp);
    QCOMPARE(m_edit->currentRow(), 0);
    // Leaves row 1 (600004) current for Enter to pick.
    QTest::keyClick(m_edit, Qt::Key_Down);

    // Enter picks: the code goes into the edit without a new search.
    QTest::keyClick(m_edit, Qt::Key_Return);
    QVERIFY(!m_edit->isPopupVisible());
    QCOMPARE(m_edit->text(), QStringLiteral("600004"));
    QCOMPARE(m_edit->stockId(), QStringLiteral("1600004"));
    QCOMPARE(m_edit->stockName(), QStringLiteral("白云机场"));
    QCOMPARE(m_edit->market(), '1');
    QCOMPARE(m_edit->currentStock().buyUnit, 100);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("1600004"));
    // Still three requests: writing the picked code into the edit does not trigger another search.
    QCOMPARE(answerer.inputs.size(), 3);

    // Typing again drops the choice; a text without matches shows no list.
    QTest::keyClick(m_edit, Qt::Key_Backspace);
    QVERIFY(m_edit->stockId().isEmpty());
    QCOMPARE(chosen.count(), 2);
    QVERIFY(m_edit->isPopupVisible());
    m_edit->clear();
    QTest::keyClicks(m_edit, QStringLiteral("7"));
    // fill() adds nothing for "7", and an empty answer does not show the list.
    QVERIFY(!m_edit->isPopupVisible());

    // A click on a row picks it as well.
    m_edit->clear();
    QTest::keyClicks(m_edit, QStringLiteral("0000"));
    QVERIFY(m_edit->isPopupVisible());
    QTreeWidget* list = m_edit->popupList();
    const QRect row = list->visualItemRect(list->topLevelItem(0));
    // Clicks the centre of the first row's rectangle in the list's viewport.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(m_edit->stockId(), QStringLiteral("0000001"));
    QVERIFY(!m_edit->isPopupVisible());
}

void tst_StockEdit::escapeClosesThenPassesOn()
{
    Answerer answerer(m_edit);
    QTest::keyClicks(m_edit, QStringLiteral("6"));
    QVERIFY(m_edit->isPopupVisible());
    // sendEvent is used instead of keyClick so the event's accepted flag can be read afterwards.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(m_edit, &esc);
    QVERIFY(esc.isAccepted());
    QVERIFY(!m_edit->isPopupVisible());
    // Closing with Escape picks nothing, and the typed text stays.
    QCOMPARE(m_edit->text(), QStringLiteral("6"));
    QVERIFY(m_edit->stockId().isEmpty());
    // With the list closed Escape is the dialog's (not consumed); Down opens the list again.
    QKeyEvent esc2(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(m_edit, &esc2);
    QVERIFY(!esc2.isAccepted());
    QTest::keyClick(m_edit, Qt::Key_Down);
    // Down opens the list again without a new keystroke in the text.
    QVERIFY(m_edit->isPopupVisible());
    // Enter with the list closed passes on as well (focus switching, default buttons).
    m_edit->hidePopup();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(m_edit, &enter);
    QVERIFY(!enter.isAccepted());
    QVERIFY(m_edit->stockId().isEmpty());
}

void tst_StockEdit::moreEntryAsksForMore()
{
    Answerer answerer(m_edit);
    m_edit->setVisibleCount(4); // pages of three
    // Zero is rejected, and the count stays 4, as the next line shows.
    m_edit->setVisibleCount(0); // ignored
    QCOMPARE(m_edit->visibleCount(), 4);
    QSignalSpy more(m_edit, &VStockEdit::onGetMoreStock);
    QSignalSpy chosen(m_edit, &VStockEdit::onStockChanged);
    QTest::keyClicks(m_edit, QStringLiteral("60"));
    QCOMPARE(m_edit->stockCount(), 4);
    QVERIFY(m_edit->stockAt(3).isMore());
    QCOMPARE(m_edit->popupList()->topLevelItem(3)->text(1), QStringLiteral("更多证券"));
    // Three Downs from row 0 reach the "more" entry at row 3.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(m_edit, Qt::Key_Down);
    // Key_Enter is handled like Return. On the "more" entry it asks for more with the current text
    // instead of choosing a stock, then closes the list and leaves the text as typed.
    QTest::keyClick(m_edit, Qt::Key_Enter);
    QCOMPARE(more.count(), 1);
    QCOMPARE(more.at(0).at(0).toString(), QStringLiteral("60"));
    QCOMPARE(chosen.count(), 0);
    QVERIFY(!m_edit->isPopupVisible());
    QCOMPARE(m_edit->text(), QStringLiteral("60"));
}

void tst_StockEdit::lateAnswerOpensTheList()
{
    Answerer answerer(m_edit);
    answerer.answerNow = false;
    // "60001" would match 600010 and 600011, but no answer arrives yet, so no list shows.
    QTest::keyClicks(m_edit, QStringLiteral("60001"));
    QVERIFY(!m_edit->isPopupVisible());
    // The delayed answer for the last request opens the list; QTRY polls because the opening may
    // not be immediate.
    answerer.fill(answerer.inputs.last());
    QTRY_VERIFY(m_edit->isPopupVisible());
    QCOMPARE(m_edit->popupList()->topLevelItemCount(), 2);
    // Closed by the user: a later answer does not reopen it.
    QTest::keyClick(m_edit, Qt::Key_Escape);
    answerer.fill(QStringLiteral("60001"));
    // Two event-loop passes give any pending opening a chance to run before the list is checked to
    // be still closed.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(!m_edit->isPopupVisible());
}

void tst_StockEdit::selectStockAndProperties()
{
    Answerer answerer(m_edit);
    // The list is filled without typing, so selectStock has rows to search.
    answerer.fill(QStringLiteral("6"));
    // selectStock matches the id ("1600011"), not the code. It writes the code into the edit and
    // returns false when no row matches.
    QVERIFY(!m_edit->selectStock(QStringLiteral("nosuch")));
    QVERIFY(m_edit->selectStock(QStringLiteral("1600011")));
    QCOMPARE(m_edit->text(), QStringLiteral("600011"));
    QCOMPARE(m_edit->stockName(), QStringLiteral("华能国际"));

    m_edit->setFilterEnableMarkets(QStringLiteral("01"));
    m_edit->setFilterEnableStockType(QStringLiteral("0"));
    m_edit->setFilterDisableStockType(QStringLiteral("Z"));
    m_edit->addMoreCondition(QStringLiteral("stopflag"), QStringLiteral("0"));
    // A condition with an empty key is not stored, so moreCondition holds only "stopflag".
    m_edit->addMoreCondition(QString(), QStringLiteral("x"));
    // The filter is also readable as a Qt property by its name.
    QCOMPARE(m_edit->property("filterEnableMarkets").toString(), QStringLiteral("01"));
    QCOMPARE(m_edit->filterDisableStockType(), QStringLiteral("Z"));
    QCOMPARE(m_edit->moreCondition(), (QMap<QString, QString>{{"stopflag", "0"}}));
}

QTEST_MAIN(tst_StockEdit)
#include "tst_stockedit.moc"
