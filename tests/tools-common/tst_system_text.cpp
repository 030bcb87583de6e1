// Windows' words for its error numbers as the tools print them: one line, no closing full stop,
// the number after it, and a stand-in where the system has no words.
#include "system_text.h"

#include <QTest>

#include <windows.h>

class tst_SystemText : public QObject
{
    Q_OBJECT
private slots:
    void oneLineWithTheNumber_data();
    void oneLineWithTheNumber();
};

void tst_SystemText::oneLineWithTheNumber_data()
{
    QTest::addColumn<qulonglong>("code");
    QTest::addColumn<QString>("ending"); // what the text ends in
    QTest::addColumn<bool>("ownWords");  // whether the system has words for it
    QTest::newRow("no such file") << qulonglong(ERROR_FILE_NOT_FOUND) << "(error 2)" << true;
    QTest::newRow("access denied") << qulonglong(ERROR_ACCESS_DENIED) << "(error 5)" << true;
    QTest::newRow("a number the system has no words for")
        << qulonglong(0x2ffffff0u) << "system error (error 805306352)" << false;
}

void tst_SystemText::oneLineWithTheNumber()
{
    QFETCH(qulonglong, code);
    QFETCH(QString, ending);
    QFETCH(bool, ownWords);
    const QString text = QString::fromStdString(tooltext::WindowsErrorText(ulong(code)));
    QVERIFY2(text.endsWith(ending), qPrintable(text));
    QVERIFY2(!text.contains('\r') && !text.contains('\n'), qPrintable(text));
    const QString words = text.chopped(ending.size());
    if (ownWords) {
        // The words, then one blank before the number; no full stop or line break left over.
        QVERIFY2(words.size() > 1 && words.endsWith(' ') && !words.chopped(1).endsWith('.') &&
                     !words.chopped(1).endsWith(' '),
                 qPrintable(text));
        QVERIFY2(!words.startsWith("system error"), qPrintable(text));
    } else {
        QCOMPARE(words, QString());
    }
}

QTEST_GUILESS_MAIN(tst_SystemText)
#include "tst_system_text.moc"
