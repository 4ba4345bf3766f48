/*
 * Drives the password change dialog with simulated key presses and clicks. Its submit callback is
 * replaced by a lambda, so no server is contacted. Each case types into the three fields through
 * typeAll and then presses OK or Return. It then checks the dialog's error text and message bar,
 * which field has focus, whether it closed as accepted, and what the callback received. The
 * callback's bool result and reason string stand for the server's answer, so returning false with
 * a reason covers a refusal.
 */
#include "datawidgets/vinfobar.h"
#include "widgets/vpassworddialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// The password change dialog's own checks, typed as a user types; the server's answer is
// tested with the main window against a real back-end.
class tst_PasswordDialog : public QObject
{
    Q_OBJECT
private slots:
    void checkedBeforeSending_data();
    void checkedBeforeSending();
    void returnMovesOnThenSubmits();
    void refusalStaysInTheDialog();
};

namespace {

// Record of what the submit callback received. A rejected entry must leave calls at 0, and an
// accepted one must pass exactly the typed passwords.
struct Sent
{
    int calls = 0;
    QString oldPassword;
    QString newPassword;
};

// Types into the fields in the order old, new, again. An empty string types nothing and leaves
// that field blank.
void typeAll(VPasswordDialog& dialog, const QString& oldPassword, const QString& newPassword,
             const QString& again)
{
    QTest::keyClicks(dialog.oldPasswordEdit(), oldPassword);
    QTest::keyClicks(dialog.newPasswordEdit(), newPassword);
    QTest::keyClicks(dialog.againEdit(), again);
}

} // namespace

void tst_PasswordDialog::checkedBeforeSending_data()
{
    QTest::addColumn<QString>("oldPassword");
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("message");
    // Object name of the field that should hold focus after the error. Like message, it is empty
    // for the row that passes.
    QTest::addColumn<QString>("focus");

    QTest::newRow("no old password") << ""
                                     << "b2"
                                     << "b2"
                                     << "请输入原密码。"
                                     << "old-password";
    QTest::newRow("no new password") << "a1"
                                     << ""
                                     << ""
                                     << "请输入新密码。"
                                     << "new-password";
    // Both new fields are filled but differ, so focus goes to the confirmation field rather than
    // the first new one.
    QTest::newRow("typed differently") << "a1"
                                       << "b2"
                                       << "b3"
                                       << "两次输入的新密码不一致,密码未修改。"
                                       << "new-password-again";
    // New equals old, so the two new fields match and the same-as-old rule is the one that fires,
    // sending focus back to the new password.
    QTest::newRow("same as the old") << "a1"
                                     << "a1"
                                     << "a1"
                                     << "新密码不能与原密码相同。"
                                     << "new-password";
    QTest::newRow("right") << "a1"
                           << "b2"
                           << "b2"
                           << ""
                           << "";
}

void tst_PasswordDialog::checkedBeforeSending()
{
    QFETCH(QString, oldPassword);
    QFETCH(QString, newPassword);
    QFETCH(QString, again);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    VPasswordDialog dialog;
    Sent sent;
    // Records the arguments and returns true, standing for an accepting server; the reason pointer
    // is left untouched.
    dialog.setSubmit([&](const QString& o, const QString& n, QString*) {
        ++sent.calls;
        sent.oldPassword = o;
        sent.newPassword = n;
        return true;
    });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    for (QLineEdit* edit : {dialog.oldPasswordEdit(), dialog.newPasswordEdit(), dialog.againEdit()})
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
    typeAll(dialog, oldPassword, newPassword, again);
    dialog.findChild<QPushButton*>(QStringLiteral("ok-btn"))->click();
    // An empty expected message doubles as the sign that every check passed.
    QCOMPARE(dialog.errorText(), message);
    if (message.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(sent.calls, 1);
        QCOMPARE(sent.oldPassword, oldPassword);
        QCOMPARE(sent.newPassword, newPassword);
        return;
    }
    QCOMPARE(sent.calls, 0);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.messageBar()->messageType(), VInfoBar::Error);
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    // Typing again takes the message away.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x"));
    QVERIFY(dialog.errorText().isEmpty());
}

// Return goes on to the next empty field and submits from the last one (keypad Enter alike).
void tst_PasswordDialog::returnMovesOnThenSubmits()
{
    VPasswordDialog dialog;
    int calls = 0;
    // Counts each call and returns true, since calls is at least 1 after the increment.
    dialog.setSubmit([&](const QString&, const QString&, QString*) { return ++calls > 0; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QApplication::focusWidget(), dialog.oldPasswordEdit());
    QTest::keyClicks(dialog.oldPasswordEdit(), QStringLiteral("a1"));
    QTest::keyClick(dialog.oldPasswordEdit(), Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), dialog.newPasswordEdit());
    QTest::keyClicks(dialog.newPasswordEdit(), QStringLiteral("b2"));
    QTest::keyClick(dialog.newPasswordEdit(), Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), dialog.againEdit());
    QTest::keyClicks(dialog.againEdit(), QStringLiteral("b2"));
    QCOMPARE(calls, 0);
    // Keypad Enter carries KeypadModifier and must submit from the last field just as Return does.
    QTest::keyClick(dialog.againEdit(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(calls, 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
}

// The server's refusal is shown in the dialog, which stays open with the old password selected
// for another try.
void tst_PasswordDialog::refusalStaysInTheDialog()
{
    VPasswordDialog dialog;
    // Writes the reason through the pointer and returns false; the dialog must show that reason as
    // its error text.
    dialog.setSubmit([](const QString&, const QString&, QString* reason) {
        *reason = QStringLiteral("原密码错误");
        return false;
    });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    typeAll(dialog, QStringLiteral("a1"), QStringLiteral("b2"), QStringLiteral("b2"));
    QTest::keyClick(dialog.againEdit(), Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.errorText(), QStringLiteral("原密码错误"));
    QCOMPARE(QApplication::focusWidget(), dialog.oldPasswordEdit());
    // Two is the length of the typed old password a1, so all of it is selected and the next
    // keystroke replaces it.
    QCOMPARE(dialog.oldPasswordEdit()->selectedText().size(), 2);
}

// Creates the application object and runs each private slot; the moc include below supplies the
// Q_OBJECT code for the class defined in this file.
QTEST_MAIN(tst_PasswordDialog)
#include "tst_passworddialog.moc"
