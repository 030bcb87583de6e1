// The received-data list on the real window, with a pseudo-terminal playing the player: what a
// click or a key in the list copies into Edit58, and where there is no line to copy.
#include "form_child.h"
#include "framelist.h"
#include "window_on_pty.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

namespace
{

// Status frames that differ in their last data byte, so every line of the list is its own.
QByteArray Frame(int n)
{
    return QByteArray("\x30\x31\x20\x30") + char(0x30 + n % 10) + char(0xFF);
}

struct ListOnWindow : WindowOnPty {
    FrameListView *list = nullptr;
    QLineEdit *edit = nullptr;

    ListOnWindow()
    {
        if (!form)
            return;
        child<QTabWidget>(*form, "PageControl1")->setCurrentIndex(3); // "KeyPad "
        list = child<FrameListView>(*form, "ListBox1");
        edit = child<QLineEdit>(*form, "Edit58");
    }

    // Sends frames 1 to count from the player and waits until the list shows them all.
    bool receive(int count)
    {
        QByteArray bytes;
        for (int n = 1; n <= count; ++n)
            bytes += Frame(n);
        const int before = form->ListModel().lineCount();
        return pty.write(bytes) &&
               QTest::qWaitFor([&] { return form->ListModel().lineCount() == before + count; });
    }

    // The middle of a row of the list, in the viewport's coordinates (the list is not scrolled).
    QPoint rowPoint(int row) const
    {
        return QPoint(20, row * list->lineHeight() + list->lineHeight() / 2);
    }
};

} // namespace

class tst_ReceiveList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void clickCopiesOnlyFromALine_data();
    void clickCopiesOnlyFromALine();
    void clickHandlerWithNothingSelectedRaisesTheListError();
};

void tst_ReceiveList::clickCopiesOnlyFromALine_data()
{
    QTest::addColumn<int>("frames");      // frames listed before, newest (frame `frames`) on top
    QTest::addColumn<int>("selectFirst"); // row clicked first, -1 for none
    QTest::addColumn<QString>("typed");   // then typed over Edit58 by the operator
    QTest::addColumn<QString>("action");  // "click ROW" or "key End"
    QTest::addColumn<int>("copiedFrame"); // frame whose line Edit58 then shows; 0: the typed text
    QTest::addColumn<int>("selectedAfter");

    QTest::newRow("fresh start: a click in the empty list") << 0 << -1 << ""
                                                            << "click 0" << 0 << -1;
    QTest::newRow("empty list keeps what was typed") << 0 << -1 << "abc"
                                                     << "click 3" << 0 << -1;
    QTest::newRow("the top line is the newest frame") << 3 << -1 << ""
                                                      << "click 0" << 3 << 0;
    QTest::newRow("the bottom line is the oldest frame") << 3 << -1 << ""
                                                         << "click 2" << 1 << 2;
    QTest::newRow("a line copies over what was typed") << 3 << 0 << "abc"
                                                       << "click 1" << 2 << 1;
    QTest::newRow("the selected line again copies it again") << 3 << 1 << "abc"
                                                             << "click 1" << 2 << 1;
    QTest::newRow("blank area with a line selected keeps what was typed") << 2 << 1 << "typed"
                                                                          << "click 6" << 0 << 1;
    QTest::newRow("blank area with none selected") << 2 << -1 << "typed"
                                                   << "click 6" << 0 << -1;
    QTest::newRow("End selects and copies the bottom line") << 2 << -1 << "x"
                                                            << "key End" << 1 << 1;
}

void tst_ReceiveList::clickCopiesOnlyFromALine()
{
    QFETCH(int, frames);
    QFETCH(int, selectFirst);
    QFETCH(QString, typed);
    QFETCH(QString, action);
    QFETCH(int, copiedFrame);
    QFETCH(int, selectedAfter);

    ListOnWindow w;
    QVERIFY(w.ready());
    QVERIFY(w.receive(frames));
    if (selectFirst >= 0)
        QTest::mouseClick(w.list->viewport(), Qt::LeftButton, {}, w.rowPoint(selectFirst));
    w.edit->setFocus();
    w.edit->selectAll();
    QTest::keyClicks(w.edit, typed);
    QCOMPARE(w.edit->text(), typed);

    const QString arg = action.section(QLatin1Char(' '), 1);
    if (action.startsWith(QLatin1String("click"))) {
        QTest::mouseClick(w.list->viewport(), Qt::LeftButton, {}, w.rowPoint(arg.toInt()));
    } else {
        w.list->setFocus();
        QTest::keyClick(w.list, Qt::Key_End);
    }

    QCOMPARE(w.edit->text(), copiedFrame > 0 ? expectedHexLine(Frame(copiedFrame)) : typed);
    QCOMPARE(w.list->selectedRow(), selectedAfter);
    QVERIFY(w.boxes.boxes.isEmpty()); // no "List index out of bounds" for a click on no line
}

void tst_ReceiveList::clickHandlerWithNothingSelectedRaisesTheListError()
{
    // Should the click handler ever run with no line selected, the list's own error is shown and
    // Edit58 keeps its text.
    ListOnWindow w;
    QVERIFY(w.ready());
    QVERIFY(w.receive(2));
    w.edit->setText(QStringLiteral("kept"));
    QTest::mouseClick(w.list->viewport(), Qt::LeftButton, {}, w.rowPoint(0));
    w.list->clearSelection();
    QCOMPARE(w.list->selectedRow(), -1);
    w.edit->setText(QStringLiteral("kept"));

    QMetaObject::invokeMethod(w.list, &FrameListView::lineClicked); // as the list raises it
    QCOMPARE(w.boxes.boxes.size(), 1);
    QCOMPARE(w.boxes.boxes[0].kind, RecordingBoxes::ErrorBox);
    QCOMPARE(w.boxes.boxes[0].text, QStringLiteral("List index out of bounds (-1)"));
    QCOMPARE(w.edit->text(), QStringLiteral("kept"));
}

QTEST_MAIN(tst_ReceiveList)
#include "tst_receivelist.moc"
