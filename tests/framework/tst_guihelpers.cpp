/*
 * Checks GUI helpers: the rich-text span combStyleText appends for a colour and five style flags,
 * the ancestor searches of getParentDialog and getTopParentWindow, and one colour constant.
 */
#include "framework/vguiconst.h"
#include "framework/vguifunc.h"
#include "widgets/vdialog.h"

#include <QtTest>

class tst_GuiHelpers : public QObject
{
    Q_OBJECT
private slots:
    void combStyleText_data();
    void combStyleText();
    void widgetLookups();
    void colours();
};

void tst_GuiHelpers::combStyleText_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<int>("flags"); // bold, italic, underline, line-through, overline
    QTest::addColumn<QString>("span");
    // An invalid QColor writes no color declaration, which leaves the style attribute empty.
    QTest::newRow("plain") << QColor() << 0 << "<span style=\"\">t</span>";
    QTest::newRow("red bold") << vc::CSC_RED << 1
                              << "<span style=\"color:#ff0000;font-weight:600;\">t</span>";
    // 31 sets all five flag bits. Each decoration is written as its own text-decoration
    // declaration, in flag order.
    QTest::newRow("all") << QColor() << 31
                         << "<span style=\"font-weight:600;font-style:italic;text-decoration:underline;"
                            "text-decoration:line-through;text-decoration:overline;\">t</span>";
}

void tst_GuiHelpers::combStyleText()
{
    QFETCH(QColor, color);
    QFETCH(int, flags);
    QFETCH(QString, span);
    // Starts non-empty, so the comparison shows that combStyleText appends to the string rather
    // than replacing it.
    QString out = QStringLiteral(">");
    vf::combStyleText(out, QStringLiteral("t"), color, flags & 1, flags & 2, flags & 4, flags & 8,
                      flags & 16);
    QCOMPARE(out, QStringLiteral(">") + span);
}

void tst_GuiHelpers::widgetLookups()
{
    VDialog dialog;
    QWidget panel(&dialog);
    QWidget edit(&panel);
    QCOMPARE(vf::getParentDialog(&edit), &dialog);
    QCOMPARE(vf::getParentDialog(&dialog), nullptr); // the search starts at the parent
    QCOMPARE(vf::getTopParentWindow(&edit), &dialog);
    // A top-level widget has no ancestor, so both searches return null for it.
    QCOMPARE(vf::getTopParentWindow(&dialog), nullptr);
    QWidget loose;
    QCOMPARE(vf::getParentDialog(&loose), nullptr);
}

void tst_GuiHelpers::colours()
{
    // Compared as the packed ARGB value QColor::rgba returns, alpha included.
    QCOMPARE(vc::CSC_GREEN.rgba(), 0xff008000u);
}

QTEST_MAIN(tst_GuiHelpers)
#include "tst_guihelpers.moc"
