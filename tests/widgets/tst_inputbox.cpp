/*
 * Tests the static VInputBox entry points for text, integer, decimal, date, choice and password
 * input by driving the modal box from a polling timer that acts on its named child widgets
 * "input", "ok-btn" and "cancel-btn". Each test queues its steps with drive before it makes the
 * blocking call, because that call returns only after a step has ended the box. Other tests check
 * refusal of empty input, cancelling, submitting with Return, the hook that answers without a box,
 * and refusal from a non-GUI thread. init switches VMsgDlg's non-interactive mode off, and cleanup
 * clears both hooks and switches it back on, so no hook carries over into the next test.
 */
#include "widgets/vfocusswitchhelper.h"
#include "widgets/vinputbox.h"
#include "widgets/vmsgdlg.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>

namespace {

// Runs each step on the input box in turn, once its modal loop is running.
void drive(const QList<std::function<void(VInputBox*)>>& steps)
{
    // Owned by the application: a last step that ends the box leaves no later tick to free it.
    auto* poll = new QTimer(qApp);
    // Every 10 ms. The timeouts are delivered inside the modal loop of the box, so the steps run
    // while the static call is still blocked.
    poll->setInterval(10);
    // The step index is shared through a shared_ptr because the lambda is copied into the
    // connection. Each tick runs exactly one step, so every step sees the results of the one
    // before it after events have been processed.
    auto next = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, steps, next]() {
        // A tick before the box is shown, or while some other kind of modal widget is active, does
        // nothing and uses up no step.
        auto* box = qobject_cast<VInputBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // With two steps, the first tick runs step 0 and sets next to 1. The second tick runs step
        // 1 and sets next to 2, which reaches the size, so the timer stops.
        steps.at((*next)++)(box);
        if (*next >= steps.size()) {
            poll->stop();
            // deleteLater rather than delete, because this code runs inside the timer's own
            // timeout handler.
            poll->deleteLater();
        }
    });
    poll->start();
}

QWidget* input(VInputBox* box)
{
    // The editor is found by its object name whatever its class, so callers cast it to the widget
    // they expect, such as QDateEdit or QComboBox.
    return box->findChild<QWidget*>(QStringLiteral("input"));
}

void typeInto(QWidget* w, const QString& text)
{
    w->setFocus();
    // Ctrl+A selects the current content so that the typed text replaces it instead of being
    // appended. For example, the starting text "旧名" ends up as "abc".
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w, text);
}

void ok(VInputBox* box)
{
    // Its signature matches a drive step, so it can be listed directly as the last step.
    box->findChild<QPushButton*>(QStringLiteral("ok-btn"))->click();
}

} // namespace

class tst_InputBox : public QObject
{
    Q_OBJECT

private slots:
    void init() { VMsgDlg::setNonInteractive(false); }
    void cleanup()
    {
        VMsgDlg::clearHook();
        VInputBox::clearHook();
        VMsgDlg::setNonInteractive(true);
    }
    void eachType();
    void emptyInputRefused();
    void emptyInputAllowed();
    void cancelKeepsValue();
    void returnSubmits_data();
    void returnSubmits();
    void hookAnswers();
    void otherThreadsAreRefused();
};

void tst_InputBox::eachType()
{
    // Text, typed.
    QString text = QStringLiteral("旧名");
    QString hintShown;
    drive({[&](VInputBox* box) {
               // The hint label is read before anything is typed, to check that the label argument
               // of input is what the box shows.
               hintShown = box->findChild<QLabel*>(QStringLiteral("input-label"))->text();
               typeInto(input(box), QStringLiteral("abc"));
           },
           ok});
    QVERIFY(VInputBox::input(nullptr, QStringLiteral("新建分组"), QStringLiteral("名称:"), text, 10));
    QCOMPARE(text, QStringLiteral("abc"));
    QCOMPARE(hintShown, QStringLiteral("名称:"));

    // Integer, typed within its bounds.
    int n = 5;
    // Typing "250" replaces the starting value 5 and lies inside the bounds 0 to 1000.
    drive({[](VInputBox* box) { typeInto(input(box), QStringLiteral("250")); }, ok});
    QVERIFY(VInputBox::inputInt(nullptr, QStringLiteral("数量"), n, 0, 1000, 100));
    QCOMPARE(n, 250);

    // Decimal with two places.
    double price = 0;
    drive({[](VInputBox* box) { typeInto(input(box), QStringLiteral("1.25")); }, ok});
    QVERIFY(VInputBox::inputFloat(nullptr, QStringLiteral("价格"), QString(), price, 0, 100, 2, 0.01));
    QCOMPARE(price, 1.25);

    // Date as yyyymmdd, shown from the value given, bounded.
    int date = 20240115;
    QDate shown;
    QDate maximum;
    drive({[&](VInputBox* box) {
               auto* edit = qobject_cast<QDateEdit*>(input(box));
               shown = edit->date();
               maximum = edit->maximumDate();
               edit->setDate(QDate(2024, 1, 31));
           },
           ok});
    QVERIFY(VInputBox::inputDate(nullptr, QStringLiteral("日期"), date, 20240101, 20241231));
    QCOMPARE(shown, QDate(2024, 1, 15));
    QCOMPARE(maximum, QDate(2024, 12, 31));
    // Dates travel as year*10000 + month*100 + day, so 20240131 is 31 January 2024. The bound
    // 20241231 must show up as the edit's maximum date, 2024-12-31.
    QCOMPARE(date, 2024 * 10000 + 1 * 100 + 31);

    // A choice from a map, in key order, preselected by value.
    QVariant market = QStringLiteral("2");
    QStringList items;
    QString preselected;
    drive({[&](VInputBox* box) {
               auto* combo = qobject_cast<QComboBox*>(input(box));
               for (int i = 0; i < combo->count(); ++i)
                   items << combo->itemText(i);
               preselected = combo->currentText();
               combo->setCurrentIndex(0);
           },
           ok});
    const QMap<QString, QVariant> markets{{QStringLiteral("深圳A股"), QStringLiteral("2")},
                                          {QStringLiteral("上海A股"), QStringLiteral("1")}};
    QVERIFY(VInputBox::select(nullptr, QStringLiteral("市场"), markets, market));
    // QMap keeps its keys sorted, so the combo's items must follow the key order and not the order
    // of the initializer list. Index 0 is the first key in that order, and its value "1" is
    // expected back.
    QCOMPARE(items, markets.keys());
    // The starting value "2" selects the key that maps to it.
    QCOMPARE(preselected, QStringLiteral("深圳A股"));
    QCOMPARE(market, QVariant(QStringLiteral("1")));
}

void tst_InputBox::emptyInputRefused()
{
    QStringList refusals;
    VMsgDlg::setHook([&](const VMsgDlg::Request& r) {
        refusals << r.text;
        return true;
    });
    bool stillOpen = false;
    // The first ok is sent on empty text and is refused. The hook answers that refusal without a
    // modal box, so the second step still finds the box open, types "x", and the third step's ok
    // is accepted.
    drive({ok,
           [&](VInputBox* box) {
               stillOpen = box->isVisible();
               typeInto(input(box), QStringLiteral("x"));
           },
           ok});
    QString text;
    QVERIFY(VInputBox::input(nullptr, QStringLiteral("备注"), text));
    QCOMPARE(refusals, QStringList{QStringLiteral("输入数据不能为空,请输入")});
    QVERIFY(stillOpen);
    QCOMPARE(text, QStringLiteral("x"));

    // The same for a choice with nothing chosen.
    refusals.clear();
    QVariant value;
    // An empty map leaves nothing to choose, so the first ok is refused exactly once. The cancel
    // that follows makes select return false.
    drive({ok, [](VInputBox* box) { box->findChild<QPushButton*>(QStringLiteral("cancel-btn"))->click(); }});
    QVERIFY(!VInputBox::select(nullptr, QStringLiteral("市场"), QMap<QString, QVariant>{}, value));
    QCOMPARE(refusals.size(), 1);
}

void tst_InputBox::emptyInputAllowed()
{
    QString text = QStringLiteral("原有");
    // typeInto with an empty string only selects the existing text. The Backspace in the next step
    // deletes that selection, and ok is then accepted because of the trailing true passed to input
    // below.
    drive({[](VInputBox* box) { typeInto(input(box), QString()); },
           [](VInputBox* box) {
               QTest::keyClick(input(box), Qt::Key_Backspace);
               ok(box);
           }});
    QVERIFY(VInputBox::input(nullptr, QStringLiteral("备注"), QString(), text, 0, true));
    QVERIFY(text.isEmpty());
}

void tst_InputBox::cancelKeepsValue()
{
    int n = 7;
    drive({[](VInputBox* box) {
        typeInto(input(box), QStringLiteral("9"));
        box->findChild<QPushButton*>(QStringLiteral("cancel-btn"))->click();
    }});
    // The typed 9 is thrown away: cancelling leaves n at its starting value.
    QVERIFY(!VInputBox::inputInt(nullptr, QStringLiteral("数量"), n, 0, 10));
    QCOMPARE(n, 7);

    // Escape or the title-bar button reject as well.
    drive({[](VInputBox* box) { QTest::keyClick(box, Qt::Key_Escape); }});
    QVERIFY(!VInputBox::inputInt(nullptr, QStringLiteral("数量"), n, 0, 10));
    QCOMPARE(n, 7);
}

void tst_InputBox::returnSubmits_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("returnInsteadTab");
    QTest::addColumn<int>("key");

    QTest::newRow("password, Return") << "password" << false << int(Qt::Key_Return);
    QTest::newRow("password, keypad Enter") << "password" << false << int(Qt::Key_Enter);
    // The value is the box's last field: Return set to move on like Tab submits from it.
    QTest::newRow("password, Return as Tab") << "password" << true << int(Qt::Key_Return);
    QTest::newRow("number, Return") << "number" << false << int(Qt::Key_Return);
}

// A value typed and ended with Return is taken, as if OK had been clicked.
void tst_InputBox::returnSubmits()
{
    QFETCH(QString, kind);
    QFETCH(bool, returnInsteadTab);
    QFETCH(int, key);
    const QString typed =
        kind == QLatin1String("password") ? QStringLiteral("Abc#123") : QStringLiteral("250");
    drive({[&](VInputBox* box) {
        // The focus-switch options are set before typing. When returnInsteadTab is true, Return is
        // meant to move focus like Tab, yet from the last field the test still expects the value
        // to be submitted.
        box->iFSHelper()->setOptions(VFocusSwitchOptions{returnInsteadTab, false});
        typeInto(input(box), typed);
        // Keypad Enter is sent with KeypadModifier, as it arrives from a real keypad.
        QTest::keyClick(input(box), Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    }});
    if (kind == QLatin1String("password")) {
        QString password;
        QVERIFY(VInputBox::inputPassword(nullptr, QStringLiteral("修改密码"), QStringLiteral("请输入原密码:"),
                                         password));
        QCOMPARE(password, typed);
    } else {
        int n = 0;
        QVERIFY(VInputBox::inputInt(nullptr, QStringLiteral("数量"), n, 0, 1000));
        QCOMPARE(n, 250);
    }
}

void tst_InputBox::hookAnswers()
{
    // The hook gets the type, the title and a pointer for the answer. Returning false makes the
    // entry point return false and leave its value untouched, as the second call below shows. No
    // box opens in that case, since no drive steps are queued.
    VInputBox::setHook([](VInputBox::InputType type, const QString& title, QVariant* value) {
        if (type != VInputBox::InputFloat || title != QStringLiteral("价格"))
            return false;
        *value = 9.5;
        return true;
    });
    double price = 1;
    QVERIFY(VInputBox::inputFloat(nullptr, QStringLiteral("价格"), price, 0, 100));
    QCOMPARE(price, 9.5);
    QString text = QStringLiteral("不变");
    QVERIFY(!VInputBox::input(nullptr, QStringLiteral("备注"), text));
    QCOMPARE(text, QStringLiteral("不变"));
}

void tst_InputBox::otherThreadsAreRefused()
{
    QString text = QStringLiteral("不变");
    bool answer = true;
    // Called from a worker thread, input must return false without writing text or opening a modal
    // widget. The 5-second wait keeps a hang from blocking the run.
    QThread* worker =
        QThread::create([&]() { answer = VInputBox::input(nullptr, QStringLiteral("备注"), text); });
    worker->start();
    QVERIFY(worker->wait(5000));
    delete worker;
    QVERIFY(!answer);
    QCOMPARE(text, QStringLiteral("不变"));
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(tst_InputBox)
#include "tst_inputbox.moc"
