// The received-data list on the real window, with a pseudo-terminal playing the player: what a
// click or a key in the list copies into Edit58, and where there is no line to copy; frames that
// arrive while another handler's box is open; frames after another program has read the line;
// the log of what the window shows, for a bench no operator watches; the status labels, drawn
// from their texts' glyphs, as QLabel draws them.
#include "form_child.h"
#include "framelist.h"
#include "player_threads.h"
#include "second_reader.h"
#include "window_on_pty.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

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

// The messages of the window's receive log while it lives; every other message goes on as before.
class ReceiveLog
{
public:
    ReceiveLog()
    {
        messages().clear();
        previous() = qInstallMessageHandler(&record);
    }
    ~ReceiveLog() { qInstallMessageHandler(previous()); }

    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }
    // The messages that start with `prefix`, in order, and the others, in order.
    static QStringList starting(const QString &prefix, bool with)
    {
        QStringList out;
        for (const QString &message : messages())
            if (message.startsWith(prefix) == with)
                out << message;
        return out;
    }

private:
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (context.category != nullptr && qstrcmp(context.category, "trevalo.receive") == 0)
            messages() << text;
        else if (previous() != nullptr)
            previous()(type, context, text);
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
    void longLineIsCopiedWhole();
    void framesDuringAnotherHandlersBoxWaitForIt_data();
    void framesDuringAnotherHandlersBoxWaitForIt();
    void everyFrameIsListedAfterASecondReader();
    void receiveLogSaysWhatTheWindowShows_data();
    void receiveLogSaysWhatTheWindowShows();
    void statusLabelsLookAsQLabelDrawsThem_data();
    void statusLabelsLookAsQLabelDrawsThem();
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

void tst_ReceiveList::longLineIsCopiedWhole()
{
    // Longer than QLineEdit keeps by default (32,767 characters): Edit58 takes every byte.
    constexpr int kBytes = 40000;
    ListOnWindow w;
    QVERIFY(w.ready());
    QByteArray bytes(kBytes - 1, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i % 255); // every value but the terminator
    bytes += char(0xFF);
    {
        // More than the line holds at once: written from a thread while the window reads.
        PlayerWriter writer(w.pty.masterFd(), bytes);
        QTRY_COMPARE_WITH_TIMEOUT(w.form->ListModel().lineCount(), 1, 30000);
        QVERIFY(writer.waitFinished(std::chrono::seconds(5)) && writer.allWritten());
    }
    QTest::mouseClick(w.list->viewport(), Qt::LeftButton, {}, w.rowPoint(0));
    QCOMPARE(w.edit->text().size(), qsizetype(kBytes) * 3);
    QCOMPARE(w.edit->text(), expectedHexLine(bytes));
    QVERIFY(w.boxes.boxes.isEmpty());

    // The operator can still type at its end.
    w.edit->setFocus();
    w.edit->end(false);
    QTest::keyClicks(w.edit, QStringLiteral("!"));
    QCOMPARE(w.edit->text().size(), qsizetype(kBytes) * 3 + 1);
}

void tst_ReceiveList::framesDuringAnotherHandlersBoxWaitForIt_data()
{
    QTest::addColumn<QString>("key2Code"); // key 2's code text; empty: the default "02"
    QTest::addColumn<bool>("tenComposed"); // combination mode with ten keys composed first
    QTest::addColumn<int>("boxKind");      // the box key 2's click brings up

    QTest::newRow("the eleventh key's warning") << "" << true << int(RecordingBoxes::WarningBox);
    QTest::newRow("the code text's plain message") << "1" << false << int(RecordingBoxes::PlainBox);
    QTest::newRow("the standard error box") << "zz" << false << int(RecordingBoxes::ErrorBox);
}

void tst_ReceiveList::framesDuringAnotherHandlersBoxWaitForIt()
{
    QFETCH(QString, key2Code);
    QFETCH(bool, tenComposed);
    QFETCH(int, boxKind);

    ListOnWindow w;
    QVERIFY(w.ready());
    TForm1 &form = *w.form;
    if (!key2Code.isEmpty())
        child<QLineEdit>(form, "Edit8")->setText(key2Code);
    if (tenComposed) {
        QTest::mouseClick(child<QRadioButton>(form, "RadioButton2"), Qt::LeftButton);
        for (int key = 1; key <= 10; ++key)
            QTest::mouseClick(keyButton(form, key), Qt::LeftButton);
    }
    QVERIFY(w.boxes.boxes.isEmpty());
    auto *playMode = child<QLabel>(form, "Play_Mode");

    // While the box is open the player sends "Play", "Stop" and half of a third frame, in two
    // pieces; the box's event loop runs until the port object holds all of it (or, were the
    // receive to run inside the box, until the list showed it).
    const QByteArray play("\x30\x33\x20\x30\x39\xFF", 6);
    const QByteArray stop("\x30\x33\x20\x30\x41\xFF", 6);
    const QByteArray half("\x30\x33\x20", 3);
    int linesWhileOpen = -1;
    QString playModeWhileOpen;
    bool arrivedWhileOpen = false;
    w.boxes.whileOpen = [&](const RecordingBoxes::Box &) {
        const auto arrived = [&](int bytes, int lines) {
            return QTest::qWaitFor([&] {
                return form.Comm1().InQueCount() >= bytes || form.ListModel().lineCount() >= lines;
            });
        };
        arrivedWhileOpen =
            w.pty.write(play) && arrived(6, 1) && w.pty.write(stop + half) && arrived(15, 2);
        QTest::qWait(50); // a delivery that was going to come has come
        linesWhileOpen = form.ListModel().lineCount();
        playModeWhileOpen = playMode->text();
    };
    QTest::mouseClick(keyButton(form, 2), Qt::LeftButton);
    w.boxes.whileOpen = nullptr;

    QCOMPARE(w.boxes.boxes.size(), 1);
    QCOMPARE(int(w.boxes.boxes[0].kind), boxKind);
    QVERIFY(arrivedWhileOpen);
    QCOMPARE(linesWhileOpen, 0);
    QCOMPARE(playModeWhileOpen, QStringLiteral("Unknown"));
    // Taken in as the click's handler returned, before anything else: in arrival order, each
    // decoded, the half frame kept for its rest.
    QCOMPARE(form.ListModel().lineCount(), 2);
    QCOMPARE(form.ListModel().lineText(0), expectedHexLine(stop));
    QCOMPARE(form.ListModel().lineText(1), expectedHexLine(play));
    QCOMPARE(playMode->text(), QStringLiteral("Stop"));
    QCOMPARE(form.FormState().RxIndex, 3);
    QCOMPARE(form.Comm1().InQueCount(), 0);

    // The rest of the third frame completes it as usual.
    QVERIFY(w.pty.write(QByteArray("\x30\x39\xFF", 3)));
    QTRY_COMPARE(form.ListModel().lineCount(), 3);
    QCOMPARE(form.ListModel().lineText(0), expectedHexLine(half + QByteArray("\x30\x39\xFF", 3)));
    QCOMPARE(playMode->text(), QStringLiteral("Play"));
    QCOMPARE(w.boxes.boxes.size(), 1);
}

void tst_ReceiveList::everyFrameIsListedAfterASecondReader()
{
    // Another program reads the same line for three seconds (a getty, ModemManager, a stray
    // cat) and takes bytes away from the window; once it has gone, every frame is listed again.
    ListOnWindow w;
    QVERIFY(w.ready());
    SecondReader other(w.pty.slavePath());
    QVERIFY(other.isOpen());
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; clock.elapsed() < 3000; ++n) {
        QVERIFY(w.pty.write(Frame(n)));
        QTest::qWait(5);
    }
    other.stop();
    QVERIFY2(other.taken() > 0, "the other reader took nothing: the test proves nothing");
    QTest::qWait(200);
    // A frame the two readers split leaves its start with the window; a clean start follows.
    w.form->ListModel().clear();
    QVERIFY(w.pty.write(QByteArray("\xFF")));
    QTest::qWait(200);
    w.form->ListModel().clear();

    QVERIFY(w.receive(20));
    for (int n = 1; n <= 20; ++n)
        QCOMPARE(w.form->ListModel().lineText(20 - n), expectedHexLine(Frame(n)));
    QVERIFY(w.form->Comm1().Enabled());
    QVERIFY(w.boxes.boxes.isEmpty()); // no loss was reported
}

void tst_ReceiveList::receiveLogSaysWhatTheWindowShows_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("logged");

    QTest::newRow("asked for") << "trevalo.receive.debug=true" << true;
    QTest::newRow("not asked for: silent, as in every overnight run") << "" << false;
}

void tst_ReceiveList::receiveLogSaysWhatTheWindowShows()
{
    QFETCH(QString, rules);
    QFETCH(bool, logged);
    QLoggingCategory::setFilterRules(rules);
    const ReceiveLog log;
    ListOnWindow w;
    QVERIFY(w.ready());
    auto *tray = child<QLabel>(*w.form, "Tray_Status");
    auto *disc = child<QLabel>(*w.form, "Disc_Type");

    // Tray open, a DVD, and the tray open again, which changes no label.
    QVERIFY(w.pty.write(QByteArray("01 00\xFF"
                                   "02 04\xFF"
                                   "01 00\xFF")));
    QTRY_COMPARE(w.form->ListModel().lineCount(), 3);
    QCOMPARE(tray->text(), QStringLiteral("Open"));
    QCOMPARE(disc->text(), QStringLiteral("DVD"));
    QLoggingCategory::setFilterRules(QString());

    if (!logged) {
        QCOMPARE(ReceiveLog::messages(), QStringList());
        return;
    }
    // The lines as the list shows them, oldest first, and each label's new text once, as shown.
    const QStringList listed = {QStringLiteral("listed") + w.form->ListModel().lineText(2),
                                QStringLiteral("listed") + w.form->ListModel().lineText(1),
                                QStringLiteral("listed") + w.form->ListModel().lineText(0)};
    QCOMPARE(listed.first(), QStringLiteral("listed 30 31 20 30 30 FF"));
    QCOMPARE(ReceiveLog::starting(QStringLiteral("listed "), true), listed);
    QCOMPARE(
        ReceiveLog::starting(QStringLiteral("listed "), false),
        QStringList({QStringLiteral("Tray_Status \"Open\""), QStringLiteral("Disc_Type \"DVD\"")}));
}

void tst_ReceiveList::statusLabelsLookAsQLabelDrawsThem_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("change"); // after the text is shown: "font", "palette" or none

    QTest::newRow("seconds, two digits") << QByteArray("0B 59\xFF") << "Seconds_Number"
                                         << "59"
                                         << "";
    QTest::newRow("title, one digit") << QByteArray("07 05\xFF") << "Title_Number"
                                      << "5"
                                      << "";
    QTest::newRow("hours, negative") << QByteArray("09  5\xFF") << "Hours_Number"
                                     << "-155"
                                     << "";
    QTest::newRow("the longest play mode") << QByteArray("03 08\xFF") << "Play_Mode"
                                           << "Function Not available"
                                           << "";
    QTest::newRow("a star") << QByteArray("03 0D\xFF") << "Play_Mode"
                            << "Fast Forward *2"
                            << "";
    QTest::newRow("a hyphen") << QByteArray("06 21\xFF") << "Repeat_Status"
                              << "A-B On"
                              << "";
    QTest::newRow("a text shown, then the label's font changes")
        << QByteArray("01 00\xFF") << "Tray_Status"
        << "Open"
        << "font";
    QTest::newRow("a text shown, then the label's colours change")
        << QByteArray("0A 42\xFF") << "Minutes_Number"
        << "42"
        << "palette";
}

void tst_ReceiveList::statusLabelsLookAsQLabelDrawsThem()
{
    // Each status text is laid out once and drawn from its glyphs: the label must come out as a
    // QLabel of its own draws the same text, also once its look has changed.
    QFETCH(QByteArray, frame);
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(QString, change);
    WindowOnPty w;
    QVERIFY(w.ready());
    auto *shown = child<QLabel>(*w.form, label.toLatin1().constData());
    QVERIFY(w.pty.write(frame));
    QTRY_COMPARE(shown->text(), text);
    if (change == QLatin1String("font")) {
        QFont font = shown->font();
        font.setPixelSize(font.pixelSize() + 3);
        shown->setFont(font);
    } else if (change == QLatin1String("palette")) {
        QPalette palette = shown->palette();
        palette.setColor(QPalette::WindowText, Qt::darkRed);
        shown->setPalette(palette);
    }
    QTest::qWait(50); // the paced repaint

    QLabel own(text);
    own.setFont(shown->font());
    own.setPalette(shown->palette());
    own.setAlignment(shown->alignment());
    own.resize(shown->size());
    const QImage drawn = shown->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage expected = own.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(drawn.size(), expected.size());
    QVERIFY(drawn == expected);
}

QTEST_MAIN(tst_ReceiveList)
#include "tst_receivelist.moc"
