// The whole console against the simulated player: the real window, shown, talks over a
// pseudo-terminal to trevalo-player-sim running as its own process. What the player answers must
// show up in the list and the status labels, and what the window sends must reach the player with
// the pacing the operator chose, as the player's own log records it.
#include "form_child.h"
#include "frame_text.h"
#include "keys.h"
#include "mainwindow.h"
#include "recording_boxes.h"
#include "screenshot.h"
#include "simulator_process.h"
#include "status_table.h"

#include "framelist.h"

#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace
{

// Generous: several builds may share the machine's two cores, and the sanitizers slow us down.
constexpr int kWaitMs = 20000;
// The replay's pause after each byte when "50mSec" is chosen.
constexpr int kPauseMs = 50;

// A name that no system has as a serial device: the window must never fall back on this
// machine's own /dev/ttyS0.
const QString kMissingPort = QStringLiteral("Com9999");

namespace key = trevalo::key;

QLabel *label(QWidget &form, const char *name)
{
    return child<QLabel>(form, QLatin1String(name));
}

QStringList labelTexts(QWidget &form)
{
    QStringList texts;
    for (const trevalo::StatusItemRow &item : trevalo::kStatusItems)
        texts << label(form, item.label)->text();
    return texts;
}

using Received = SimulatorProcess::Received;

// trevalo-player-sim as a separate process on a fresh pseudo-terminal that takes commands on stdin
// for as long as the test runs.
class SimulatedPlayer : public SimulatorProcess
{
public:
    explicit SimulatedPlayer(QStringList args = {})
        : SimulatorProcess(args << QStringLiteral("--stdin-commands"))
    {
    }
    bool command(const QString &line) { return SimulatorProcess::command(line.toLatin1()); }
};

// The window with message boxes that record instead of blocking (created before the window, so
// that even its start-up warning is recorded).
struct Console {
    explicit Console(const QString &device) : form(device)
    {
        form.show();
        form.activateWindow();
    }
    RecordingBoxes boxes;
    TForm1 form;
};

QString boxTexts(const RecordingBoxes &boxes)
{
    QStringList texts;
    for (const RecordingBoxes::Box &box : boxes.boxes)
        texts << box.text;
    return texts.join(QStringLiteral(" | "));
}

qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

} // namespace

class tst_EndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void openCloseShowsTheTrayAndTheDisc_data();
    void openCloseShowsTheTrayAndTheDisc();
    void playRunsTheClockAndPauseHoldsIt();
    void commandSlotReplayPacing_data();
    void commandSlotReplayPacing();
    void lineFaultsAreListedAndDecodedWithoutHarm_data();
    void lineFaultsAreListedAndDecodedWithoutHarm();
    void keypadCodeReachesThePlayer_data();
    void keypadCodeReachesThePlayer();
    void pastingThePlayersDeviceOnTheSettingsPage();

    void screenshot();
};

void tst_EndToEnd::initTestCase()
{
    QVERIFY2(QFile::exists(simulatorPath()), qPrintable(simulatorPath()));
}

void tst_EndToEnd::openCloseShowsTheTrayAndTheDisc_data()
{
    QTest::addColumn<QString>("disc");
    QTest::addColumn<QString>("discText");
    QTest::addColumn<QString>("discLine");
    QTest::newRow("DVD") << "dvd"
                         << "DVD" << frameLine("02 04");
    QTest::newRow("VCD") << "vcd"
                         << "VCD" << frameLine("02 05");
    QTest::newRow("MP3") << "mp3"
                         << "MP3" << frameLine("02 06");
    QTest::newRow("CDDA") << "cdda"
                          << "CDDA" << frameLine("02 07");
    QTest::newRow("JPG (value 2C)") << "jpg"
                                    << "JPG" << frameLine("02 2C");
    QTest::newRow("no disc") << "none"
                             << "No Disc" << frameLine("02 02");
}

void tst_EndToEnd::openCloseShowsTheTrayAndTheDisc()
{
    QFETCH(QString, disc);
    QFETCH(QString, discText);
    QFETCH(QString, discLine);
    SimulatedPlayer player(
        {QStringLiteral("--disc"), disc, QStringLiteral("--disc-load-ms"), QStringLiteral("200")});
    QVERIFY(player.start());
    Console console(player.device());
    TForm1 &form = console.form;
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY2(console.boxes.boxes.isEmpty(), qPrintable(boxTexts(console.boxes)));
    QVERIFY(form.Comm1().Enabled());

    QTest::mouseClick(keyButton(form, key::kOpenClose), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(label(form, "Tray_Status")->text(), QStringLiteral("Open"), kWaitMs);
    QCOMPARE(listLines(form), QStringList{QStringLiteral(" 30 31 20 30 30 FF")});

    QTest::mouseClick(keyButton(form, key::kOpenClose), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(label(form, "Disc_Type")->text(), discText, kWaitMs);
    QCOMPARE(label(form, "Tray_Status")->text(), QStringLiteral("Close"));
    // Newest on top: the disc, "Read" while it loaded, the closed tray, the open tray.
    const QStringList expected = {discLine, frameLine("02 03"), frameLine("01 01"),
                                  frameLine("01 00")};
    QCOMPARE(listLines(form), expected);
    // Nothing else changed: the player said nothing about the other items.
    const QStringList labels = labelTexts(form);
    for (int i = 2; i < labels.size(); ++i)
        QCOMPARE(labels[i], QStringLiteral("Unknown"));

    const QList<Received> received = player.received();
    QCOMPARE(received.size(), 2);
    for (const Received &r : received) {
        QCOMPARE(r.byte, 0xCC);
        QCOMPARE(r.description, QStringLiteral("key 4 Open/Close"));
    }
    QCOMPARE(form.FormState().RxIndex, 0);
    QVERIFY(form.FormState().RxLine.empty());
    QVERIFY2(console.boxes.boxes.isEmpty(), qPrintable(boxTexts(console.boxes)));
}

void tst_EndToEnd::playRunsTheClockAndPauseHoldsIt()
{
    // One tick is one second of play; a short tick keeps the test quick.
    SimulatedPlayer player({QStringLiteral("--tick-ms"), QStringLiteral("100")});
    QVERIFY(player.start());
    Console console(player.device());
    TForm1 &form = console.form;
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.Comm1().Enabled());

    QTest::mouseClick(keyButton(form, key::kPlay), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(label(form, "Play_Mode")->text(), QStringLiteral("Play"), kWaitMs);
    // Playing from the stop reports the whole position once, the seconds last; the frames may
    // come in over several reads.
    QTRY_VERIFY_WITH_TIMEOUT(label(form, "Seconds_Number")->text() != QStringLiteral("Unknown"),
                             kWaitMs);
    QCOMPARE(label(form, "Title_Number")->text(), QStringLiteral("1"));
    QCOMPARE(label(form, "Chapter_Number")->text(), QStringLiteral("1"));
    QCOMPARE(label(form, "Hours_Number")->text(), QStringLiteral("0"));
    QCOMPARE(label(form, "Minutes_Number")->text(), QStringLiteral("0"));

    // The seconds count up, one frame per tick, without leading zeros.
    QList<int> seen;
    QVERIFY(QTest::qWaitFor(
        [&] {
            bool ok = false;
            const int s = label(form, "Seconds_Number")->text().toInt(&ok);
            if (ok && (seen.isEmpty() || seen.last() != s))
                seen << s;
            return ok && s >= 5;
        },
        kWaitMs));
    QVERIFY2(std::is_sorted(seen.begin(), seen.end()), qPrintable(QString::number(seen.size())));
    // The newest line is the frame the label shows.
    const QString seconds = label(form, "Seconds_Number")->text();
    QCOMPARE(form.ListModel().lineText(0),
             frameLine(QStringLiteral("0B %1")
                           .arg(seconds.toInt(), 2, 10, QLatin1Char('0'))
                           .toLatin1()
                           .constData()));

    // Pause holds the clock: once "Pause" shows, every tick sent before it has been shown, and
    // no more come.
    QTest::mouseClick(keyButton(form, key::kPause), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(label(form, "Play_Mode")->text(), QStringLiteral("Pause"), kWaitMs);
    QCOMPARE(form.ListModel().lineText(0), frameLine("03 0B"));
    const QString held = label(form, "Seconds_Number")->text();
    const int lines = form.ListModel().lineCount();
    QTest::qWait(1000); // ten ticks of the player's clock
    QCOMPARE(label(form, "Seconds_Number")->text(), held);
    QCOMPARE(form.ListModel().lineCount(), lines);

    // Every line in the list is one frame the player sent, and the play went on from there.
    QTest::mouseClick(keyButton(form, key::kPause), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(label(form, "Play_Mode")->text(), QStringLiteral("Play"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(label(form, "Seconds_Number")->text().toInt() > held.toInt(), kWaitMs);
    const QByteArray sent = keyBytes({key::kPlay, key::kPause, key::kPause});
    const QList<Received> received = player.received();
    QCOMPARE(received.size(), sent.size());
    for (int i = 0; i < received.size(); ++i)
        QCOMPARE(received[i].byte, int(uchar(sent[i])));
    QVERIFY2(console.boxes.boxes.isEmpty(), qPrintable(boxTexts(console.boxes)));
}

void tst_EndToEnd::commandSlotReplayPacing_data()
{
    QTest::addColumn<QString>("pauseButton");
    QTest::addColumn<bool>("paced");
    QTest::newRow("50mSec: a pause after each byte") << "RadioButton3" << true;
    QTest::newRow("0mSec: back to back") << "RadioButton4" << false;
}

void tst_EndToEnd::commandSlotReplayPacing()
{
    QFETCH(QString, pauseButton);
    QFETCH(bool, paced);
    SimulatedPlayer player({QStringLiteral("--disc-load-ms"), QStringLiteral("200")});
    QVERIFY(player.start());
    Console console(player.device());
    TForm1 &form = console.form;
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.Comm1().Enabled());

    // Ten keys, the most a slot holds: open the tray, Play (nothing to play with the tray open),
    // seven digit keys the player ignores, and close the tray again.
    const QList<int> keys = {key::kOpenClose, key::kPlay, 6, 7, 8, 9, 10, 11, 12, key::kOpenClose};
    QTest::mouseClick(child<QRadioButton>(form, "RadioButton2"), Qt::LeftButton);
    QTRY_VERIFY(child<QPushButton>(form, "Button7")->isEnabled());
    QString composed;
    for (int key : keys) {
        QTest::mouseClick(keyButton(form, key), Qt::LeftButton);
        composed +=
            QLatin1Char(' ') +
            child<QLineEdit>(form, QStringLiteral("Edit%1").arg(trevalo::CodeEditNumber(key)))
                ->text();
    }
    QCOMPARE(child<QLineEdit>(form, "Edit6")->text(), composed);
    QTest::mouseClick(child<QPushButton>(form, "Button7"), Qt::LeftButton); // Copy to slot 1
    QCOMPARE(child<QLineEdit>(form, "Edit1")->text(), composed);
    QCOMPARE(form.FormState().SlotCounts[0], int(keys.size()));

    QTest::mouseClick(child<QRadioButton>(form, pauseButton), Qt::LeftButton);
    QVERIFY(child<QRadioButton>(form, pauseButton)->isChecked());
    // Composing in combination mode sends nothing.
    QTest::qWait(200);
    QVERIFY2(player.received().isEmpty(), qPrintable(player.log()));

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(child<QPushButton>(form, "Button1"), Qt::LeftButton); // Command 1
    const qint64 replayMs = clock.elapsed();

    QVERIFY2(player.waitForReceived(int(keys.size())), qPrintable(player.log()));
    const QList<Received> received = player.received();
    const QByteArray expected = keyBytes(keys);
    QCOMPARE(received.size(), expected.size());
    for (int i = 0; i < received.size(); ++i)
        QCOMPARE(received[i].byte, int(uchar(expected[i])));
    QList<qint64> gaps;
    for (int i = 1; i < received.size(); ++i)
        gaps << received[i].ms - received[i - 1].ms;
    const qint64 span = received.last().ms - received.first().ms;
    const QString figures =
        QStringLiteral("replay %1 ms, span %2 ms, gaps %3").arg(replayMs).arg(span).arg([&gaps] {
            QStringList g;
            for (qint64 v : gaps)
                g << QString::number(v);
            return g.join(QLatin1Char(' '));
        }());
    qInfo("%s", qPrintable(figures));
    const qint64 pausedTotal = qint64(keys.size() - 1) * kPauseMs;
    if (paced) {
        // The window held the click for a pause after every byte, the last one included.
        QVERIFY2(replayMs >= qint64(keys.size()) * kPauseMs, qPrintable(figures));
        // The player times a byte when it reads it; one late read shortens the gap after it,
        // so judge the gaps together rather than one by one.
        QVERIFY2(median(gaps) >= kPauseMs, qPrintable(figures));
        QVERIFY2(span >= pausedTotal - kPauseMs, qPrintable(figures));
    } else {
        QVERIFY2(median(gaps) < kPauseMs, qPrintable(figures));
        QVERIFY2(span < pausedTotal / 2, qPrintable(figures));
    }

    // The player's answers came in while the replay held the window; they are shown after it,
    // in the order they were sent.
    QTRY_COMPARE_WITH_TIMEOUT(label(form, "Disc_Type")->text(), QStringLiteral("DVD"), kWaitMs);
    QCOMPARE(label(form, "Tray_Status")->text(), QStringLiteral("Close"));
    QCOMPARE(label(form, "Play_Mode")->text(), QStringLiteral("Function Not available"));
    const QStringList lines = {frameLine("02 04"), frameLine("02 03"), frameLine("01 01"),
                               frameLine("03 08"), frameLine("01 00")};
    QCOMPARE(listLines(form), lines);
    // The slot is still there for the next replay.
    QCOMPARE(child<QLineEdit>(form, "Edit1")->text(), composed);
    QVERIFY2(console.boxes.boxes.isEmpty(), qPrintable(boxTexts(console.boxes)));
}

void tst_EndToEnd::lineFaultsAreListedAndDecodedWithoutHarm_data()
{
    QTest::addColumn<QStringList>("commands");
    // Newest first; each a regular expression for one line, so that random bytes can be matched.
    QTest::addColumn<QStringList>("lines");
    // "Label=Text" for every label the faults change; none other may change. An empty list with
    // labelsKnown false: random bytes decide.
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<bool>("labelsKnown");

    const auto exact = [](const QString &line) { return QRegularExpression::escape(line); };
    const auto exactFrame = [&exact](const char *frame) { return exact(frameLine(frame)); };
    const auto overlong = [&exact](int length) {
        return exact(expectedHexLine("03 0C" + QByteArray(length - 5, '-') + char(0xFF)));
    };
    // Garbage never holds 0xFF, so it runs into the frame after it: a line of `count` groups
    // other than FF, then that frame. (The length goes in a look-ahead: a counted repeat of a
    // group would make the compiled pattern too large.)
    const auto garbage = [&exactFrame](int count, const char *frame) {
        return QStringLiteral("(?=.{%1}\\z)( (?!FF)[0-9A-F]{2})+").arg((count + 6) * 3) +
               exactFrame(frame);
    };

    QTest::newRow("overlong frame of 14 bytes, decoded from its start")
        << QStringList{"overlong"} << QStringList{overlong(14)} << QStringList{"Play_Mode=Step"}
        << true;
    QTest::newRow("overlong frame of 5000 bytes")
        << QStringList{"overlong 5000"} << QStringList{overlong(5000)}
        << QStringList{"Play_Mode=Step"} << true;
    QTest::newRow("frame split one byte per write")
        << QStringList{"split 20"} << QStringList{exactFrame("03 13")}
        << QStringList{"Play_Mode=Slow Forward"} << true;
    QTest::newRow("frame split with 150 ms between bytes")
        << QStringList{"split 150 0B 17"} << QStringList{exactFrame("0B 17")}
        << QStringList{"Seconds_Number=17"} << true;
    QTest::newRow("unknown item and values change nothing")
        << QStringList{"unknown"}
        << QStringList{exactFrame("02 08"), exactFrame("03 19"), exactFrame("0C 00")}
        << QStringList{} << true;
    QTest::newRow("7 garbage bytes swallow the frame after them")
        << QStringList{"garbage 7", "frame 03 09"} << QStringList{garbage(7, "03 09")}
        << QStringList{} << false;
    QTest::newRow("3000 garbage bytes then a frame")
        << QStringList{"garbage 3000", "frame 03 09"} << QStringList{garbage(3000, "03 09")}
        << QStringList{} << false;

    QStringList seconds;
    for (int i = 59; i >= 0; --i)
        seconds << exact(frameLine(
            QStringLiteral("0B %1").arg(i, 2, 10, QLatin1Char('0')).toLatin1().constData()));
    QTest::newRow("burst of 60 frames in one write")
        << QStringList{"burst 60"} << seconds << QStringList{"Seconds_Number=59"} << true;
    QStringList many;
    for (int i = 4999; i >= 0; --i)
        many << exact(frameLine(
            QStringLiteral("0B %1").arg(i % 60, 2, 10, QLatin1Char('0')).toLatin1().constData()));
    QTest::newRow("burst of 5000 frames in one write")
        << QStringList{"burst 5000"} << many << QStringList{"Seconds_Number=19"} << true;
    QTest::newRow("burst of a given frame")
        << QStringList{"burst 100 01 00"} << QStringList(100, exactFrame("01 00"))
        << QStringList{"Tray_Status=Open"} << true;
    QTest::newRow("all of them in a row")
        << QStringList{"overlong 20", "split 10", "unknown", "garbage 11", "frame 0B 42", "burst 3"}
        << QStringList{exactFrame("0B 02"),  exactFrame("0B 01"), exactFrame("0B 00"),
                       garbage(11, "0B 42"), exactFrame("02 08"), exactFrame("03 19"),
                       exactFrame("0C 00"),  exactFrame("03 13"), overlong(20)}
        << QStringList{} << false;
}

void tst_EndToEnd::lineFaultsAreListedAndDecodedWithoutHarm()
{
    QFETCH(QStringList, commands);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, changes);
    QFETCH(bool, labelsKnown);
    SimulatedPlayer player;
    QVERIFY(player.start());
    Console console(player.device());
    TForm1 &form = console.form;
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.Comm1().Enabled());

    // Known texts first, so that a frame the console should ignore shows if it changes them.
    QVERIFY(player.command(QStringLiteral("frame 03 0A")));
    QVERIFY(player.command(QStringLiteral("frame 02 04")));
    QTRY_COMPARE_WITH_TIMEOUT(label(form, "Disc_Type")->text(), QStringLiteral("DVD"), kWaitMs);
    QCOMPARE(label(form, "Play_Mode")->text(), QStringLiteral("Stop"));
    QCOMPARE(form.ListModel().lineCount(), 2);
    const QStringList before = labelTexts(form);

    for (const QString &command : commands)
        QVERIFY(player.command(command));
    // Then a key through the window, answered by the player: the window still takes clicks, and
    // the first sound frame after the faults is decoded.
    QTRY_COMPARE_WITH_TIMEOUT(form.ListModel().lineCount(), 2 + int(lines.size()), kWaitMs);
    QTest::mouseClick(keyButton(form, key::kRepeat), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(label(form, "Repeat_Status")->text(), QStringLiteral("Chapter"),
                              kWaitMs);

    // Exactly one line per terminator sent: the faults' lines, between the two set-up frames and
    // the answer to the key.
    const QStringList shown = listLines(form);
    QCOMPARE(shown.size(), 2 + int(lines.size()) + 1);
    QCOMPARE(shown.first(), frameLine("06 1E"));
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpression pattern(QStringLiteral("\\A") + lines[i] + QStringLiteral("\\z"));
        QVERIFY2(pattern.isValid(), qPrintable(pattern.errorString()));
        QVERIFY2(pattern.match(shown[i + 1]).hasMatch(),
                 qPrintable(QStringLiteral("line %1: %2").arg(i + 1).arg(shown[i + 1].left(200))));
    }
    QCOMPARE(shown[shown.size() - 2], frameLine("02 04"));
    QCOMPARE(shown.last(), frameLine("03 0A"));

    const QStringList after = labelTexts(form);
    if (labelsKnown) {
        QStringList expected = before;
        for (const QString &change : changes) {
            const QString name = change.section(QLatin1Char('='), 0, 0);
            const auto *begin = std::begin(trevalo::kStatusItems);
            const auto *found = std::find_if(begin, std::end(trevalo::kStatusItems),
                                             [&name](const trevalo::StatusItemRow &item) {
                                                 return name == QLatin1String(item.label);
                                             });
            QVERIFY2(found != std::end(trevalo::kStatusItems), qPrintable(name));
            expected[int(trevalo::StatusIndex(*found))] = change.section(QLatin1Char('='), 1);
        }
        // the answer to the Repeat key
        expected[int(trevalo::StatusIndex(
            *trevalo::FindStatusItem(trevalo::status_item::kRepeat)))] = QStringLiteral("Chapter");
        QCOMPARE(after, expected);
    }
    QCOMPARE(form.FormState().RxIndex, 0);
    QVERIFY(form.FormState().RxLine.empty());
    QVERIFY2(console.boxes.boxes.isEmpty(), qPrintable(boxTexts(console.boxes)));
    QCOMPARE(player.received().size(), 1);
}

void tst_EndToEnd::keypadCodeReachesThePlayer_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("fieldAfter");
    QTest::newRow("128") << "128" << 128 << "128";
    QTest::newRow("200, the highest") << "200" << 200 << "200";
    QTest::newRow("1, the lowest") << "1" << 1 << "1";
    QTest::newRow("300 is brought down to 200") << "300" << 200 << "200";
    QTest::newRow("0 is brought up to 1") << "0" << 1 << "1";
    QTest::newRow("an empty field sends 1") << "" << 1 << "1";
    QTest::newRow("hexadecimal $1F") << "$1F" << 31 << "$1F";
}

void tst_EndToEnd::keypadCodeReachesThePlayer()
{
    QFETCH(QString, typed);
    QFETCH(int, code);
    QFETCH(QString, fieldAfter);
    SimulatedPlayer player;
    QVERIFY(player.start());
    Console console(player.device());
    TForm1 &form = console.form;
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QVERIFY(form.Comm1().Enabled());

    child<QTabWidget>(form, "PageControl1")->setCurrentIndex(3); // "KeyPad "
    auto *field = child<QSpinBox>(form, "CSpinEdit1");
    field->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(field->hasFocus());
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, typed);
    QCOMPARE(field->text(), typed);
    QTest::mouseClick(child<QPushButton>(form, "Button12"), Qt::LeftButton); // Send KeyPad

    QVERIFY2(player.waitForReceived(1), qPrintable(player.log()));
    const QList<Received> received = player.received();
    QCOMPARE(received.size(), 1);
    QCOMPARE(received[0].byte, code);
    QCOMPARE(received[0].description, QStringLiteral("keypad %1").arg(code));
    QCOMPARE(field->text(), fieldAfter);
    // A keypad code gets no answer.
    QTest::qWait(200);
    QCOMPARE(form.ListModel().lineCount(), 0);
    QVERIFY2(console.boxes.boxes.isEmpty(), qPrintable(boxTexts(console.boxes)));
}

void tst_EndToEnd::pastingThePlayersDeviceOnTheSettingsPage()
{
    SimulatedPlayer player;
    QVERIFY(player.start());
    Console console(kMissingPort);
    TForm1 &form = console.form;
    QCOMPARE(console.boxes.boxes.size(), 1); // the start-up warning for the missing port
    QVERIFY(!form.Comm1().Enabled());
    QVERIFY(QTest::qWaitForWindowActive(&form));

    child<QTabWidget>(form, "PageControl1")->setCurrentIndex(2); // "設定"
    QLineEdit *edit = child<QComboBox>(form, "Device")->lineEdit();
    QGuiApplication::clipboard()->setText(player.device());
    edit->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(edit->hasFocus());
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), player.device());
    QVERIFY2(form.Comm1().Enabled(), qPrintable(boxTexts(console.boxes)));
    QCOMPARE(form.Comm1().DeviceName(), player.device());
    QCOMPARE(console.boxes.boxes.size(), 1); // no second warning

    QTest::mouseClick(keyButton(form, key::kOpenClose), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(label(form, "Tray_Status")->text(), QStringLiteral("Open"), kWaitMs);
    QCOMPARE(listLines(form), QStringList{frameLine("01 00")});
}

// Not a check: tools/screenshot-sim.sh runs this under Xvfb to photograph the console talking to
// the simulated player for the docs.
void tst_EndToEnd::screenshot()
{
    const QString path = qEnvironmentVariable("TREVALO_SIM_SCREENSHOT");
    if (path.isEmpty())
        QSKIP("TREVALO_SIM_SCREENSHOT names no file to write");
    SimulatedPlayer player({QStringLiteral("--tick-ms"), QStringLiteral("250")});
    QVERIFY(player.start());
    Console console(player.device());
    TForm1 &form = console.form;
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.Comm1().Enabled());
    auto *pages = child<QTabWidget>(form, "PageControl1");
    pages->setCurrentIndex(2);
    child<QComboBox>(form, "Device")->setEditText(player.device());

    const auto press = [&form](int number) {
        QTest::mouseClick(keyButton(form, number), Qt::LeftButton);
    };
    press(key::kOpenClose);
    QTRY_COMPARE_WITH_TIMEOUT(label(form, "Tray_Status")->text(), QStringLiteral("Open"), kWaitMs);
    press(key::kOpenClose);
    QTRY_COMPARE_WITH_TIMEOUT(label(form, "Disc_Type")->text(), QStringLiteral("DVD"), kWaitMs);
    press(key::kPlay);
    QTRY_VERIFY_WITH_TIMEOUT(label(form, "Seconds_Number")->text().toInt() >= 8, kWaitMs);
    press(key::kRepeat);
    press(key::kDisplay);
    QTRY_VERIFY_WITH_TIMEOUT(label(form, "Power_Status")->text() == QStringLiteral("Power On"),
                             kWaitMs);
    // A couple of ticks more, so that the list's top shows the clock above the full report.
    const int shown = label(form, "Seconds_Number")->text().toInt();
    QTRY_VERIFY_WITH_TIMEOUT(label(form, "Seconds_Number")->text().toInt() >= shown + 2, kWaitMs);
    pages->setCurrentIndex(3); // "KeyPad ": the list of received frames
    QVERIFY(SaveScreenshot(form, path));
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_end_to_end.moc"
