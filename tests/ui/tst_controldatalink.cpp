/*
 * Checks that vf::setControlDataLink fills combo boxes from a cache named at run time, and that it
 * refuses bad requests without touching the control. initTestCase builds the framework home and a
 * cache manager that uses the account cache. It then feeds that manager two pushed update messages
 * and waits until both rows are loaded. Each test looks the cache up by name through the manager.
 * cleanupTestCase frees the manager before deleting the home.
 */
#include "cache/vcacheitem.h"
#include "cache/vcachemgr.h"
#include "caches/acctcache.h"
#include "datawidgets/vcheckcombobox.h"
#include "datawidgets/vcombobox.h"
#include "ui/vcontroldatalink.h"
#include "uifixture.h"

#include <QLineEdit>
#include <QTest>

namespace {

// A pushed change message in readable form: '~' ends the key, ';' separates items, '=' names.
QString msg(QString text)
{
    text.replace(QLatin1Char('~'), QChar(0x04));
    text.replace(QLatin1Char(';'), QChar(0x03));
    text.replace(QLatin1Char('='), QChar(0x02));
    return text;
}

// Renders every entry as "data:text", so a whole box compares in one QCOMPARE. An empty box gives
// an empty list.
QStringList items(const QComboBox& box)
{
    QStringList out;
    for (int i = 0; i < box.count(); ++i)
        out << box.itemData(i).toString() + QLatin1Char(':') + box.itemText(i);
    return out;
}

} // namespace

class tst_ControlDataLink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void fillsComboBoxes();
    void refusals_data();
    void refusals();

private:
    FrameworkHome* m_home = nullptr;
};

void tst_ControlDataLink::initTestCase()
{
    m_home = new FrameworkHome;
    VCacheMgr* mgr = VCacheMgr::createCacheMgr();
    mgr->setUsingAcctCache(true);
    QVERIFY(mgr->updateCache(msg("800513:U:acctid=7~acctname=七号账户;accttype=0")));
    QVERIFY(mgr->updateCache(msg("800513:U:acctid=3~acctname=三号账户;accttype=1")));
    // The updates may land after updateCache returns, so the row count is polled rather than
    // checked once.
    QTRY_COMPARE(mgr->acctCache()->rowCount(), 2);
}

void tst_ControlDataLink::cleanupTestCase()
{
    VCacheMgr::freeCacheMgr();
    delete m_home;
}

void tst_ControlDataLink::fillsComboBoxes()
{
    const QString name = VCacheMgr::instance()->acctCache()->name();
    // Empty fields: the cache's look-up key and value.
    VComboBox combo;
    QVERIFY(vf::setControlDataLink(&combo, name, QString(), QString()));
    // Entries come out ordered by key, so 3 comes before 7 although the message for 7 arrived
    // first.
    QCOMPARE(items(combo), QStringList({"3:三号账户", "7:七号账户"}));

    VCheckComboBox check;
    QVERIFY(vf::setControlDataLink(&check, name, QStringLiteral("acctid"), QStringLiteral("accttype")));
    // With accttype as the value field, key 3 shows "1" and key 7 shows "0". Linking ticks
    // nothing.
    QCOMPARE(items(check), QStringList({"3:1", "7:0"}));
    QVERIFY(check.checkedKeys().isEmpty());
}

void tst_ControlDataLink::refusals_data()
{
    QTest::addColumn<QString>("cache");
    QTest::addColumn<QString>("keyField");
    QTest::addColumn<bool>("lineEdit");
    QTest::newRow("unknown cache") << "@nocache"
                                   << "" << false;
    QTest::newRow("unknown field") << ""
                                   << "nofield" << false;
    QTest::newRow("line edit") << ""
                               << "" << true;
}

// Nothing is filled and the control keeps what it showed.
void tst_ControlDataLink::refusals()
{
    QFETCH(QString, cache);
    QFETCH(QString, keyField);
    QFETCH(bool, lineEdit);
    // An empty cache column stands for the account cache, whose name is read here from the
    // manager.
    if (cache.isEmpty())
        cache = VCacheMgr::instance()->acctCache()->name();
    QLineEdit edit(QStringLiteral("x"));
    VComboBox combo;
    combo.addItem(QStringLiteral("原有"), 1);
    // Only one of the two widgets is linked in each row. Both are checked afterwards, so a refusal
    // must leave either one untouched.
    QWidget* control = lineEdit ? static_cast<QWidget*>(&edit) : &combo;
    QVERIFY(!vf::setControlDataLink(control, cache, keyField, QString()));
    QCOMPARE(items(combo), QStringList({"1:原有"}));
    QCOMPARE(edit.text(), QStringLiteral("x"));
    // A null control is refused with the same arguments.
    QVERIFY(!vf::setControlDataLink(nullptr, cache, keyField, QString()));
}

QTEST_MAIN(tst_ControlDataLink)
#include "tst_controldatalink.moc"
