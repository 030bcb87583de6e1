// A player that stops reading: the line fills up and stays full. Every write then gives up after
// the write time-out, quietly, and the window works as before once the player reads again.
#include "form_child.h"
#include "framelist.h"
#include "jammer.h"
#include "keys.h"
#include "mainwindow.h"
#include "player_threads.h"
#include "pty_pair.h"
#include "recording_boxes.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

using namespace std::chrono_literals;

namespace
{

// Reads and drops what the player has been sent until the line has been quiet for a while.
void drain(PtyPair &pty)
{
    while (!pty.read(300ms).isEmpty()) {
    }
}

enum class Action { KeyPress, KeypadCode, Replay };

constexpr int kReplayKeys = 10;

} // namespace

class tst_StalledPlayer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writesGiveUpQuietly_data();
    void writesGiveUpQuietly();
};

void tst_StalledPlayer::writesGiveUpQuietly_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("pause");
    QTest::addColumn<int>("boundMs");
    // One write time-out is 1000 ms; the bounds leave room for a loaded machine.
    QTest::addRow("key press in immediate mode") << int(Action::KeyPress) << false << 3000;
    QTest::addRow("keypad code") << int(Action::KeypadCode) << false << 3000;
    QTest::addRow("replay of ten keys, 0mSec") << int(Action::Replay) << false << 20000;
    QTest::addRow("replay of ten keys, 50mSec") << int(Action::Replay) << true << 20000;
}

void tst_StalledPlayer::writesGiveUpQuietly()
{
    QFETCH(int, action);
    QFETCH(bool, pause);
    QFETCH(int, boundMs);

    PtyPair pty;
    QVERIFY(pty.isOpen());
    const JamDescriptor jam(pty.slavePath()); // before the window holds the port
    QVERIFY(jam.isOpen());

    RecordingBoxes boxes;
    TForm1 form(pty.slavePath());
    form.show();
    QVERIFY(form.Comm1().Enabled());

    QByteArray replayBytes;
    if (Action(action) == Action::Replay) {
        child<QRadioButton>(form, "RadioButton2")->setChecked(true); // combination mode
        for (int key = 1; key <= kReplayKeys; ++key) {
            keyButton(form, key)->click();
            replayBytes.append(char(trevalo::KeyByteOf(key)));
        }
        child<QAbstractButton>(form, "Button7")->click(); // "Copy" into slot 1
        QCOMPARE(form.FormState().SlotCounts[0], kReplayKeys);
        child<QRadioButton>(form, pause ? "RadioButton3" : "RadioButton4")->setChecked(true);
    }
    QVERIFY(boxes.boxes.isEmpty());

    QAbstractButton *button = nullptr;
    switch (Action(action)) {
    case Action::KeyPress:
        button = child<QAbstractButton>(form, "SpeedButton4");
        break;
    case Action::KeypadCode:
        button = child<QAbstractButton>(form, "Button12");
        break;
    case Action::Replay:
        button = child<QAbstractButton>(form, "Button1"); // "Command 1"
        break;
    }
    QVERIFY(button->isEnabled());

    {
        Jammer jammer(jam.fd());
        QTRY_VERIFY_WITH_TIMEOUT(jammer.full(), 10000);
        QElapsedTimer timer;
        timer.start();
        button->click();
        const qint64 elapsed = timer.elapsed();
        qInfo("returned after %lld ms", elapsed);
        // The first write at least met the full line and waited for it.
        QVERIFY2(elapsed >= 500, "the line was not full");
        QVERIFY2(elapsed < boundMs, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        QVERIFY(boxes.boxes.isEmpty());
        QVERIFY(form.Comm1().Enabled());
    }

    // The player reads again: what it gets now is exactly what the window sends now.
    drain(pty);
    if (Action(action) == Action::Replay) {
        button->click();
        QCOMPARE(pty.read(5s, kReplayKeys), replayBytes);
        child<QRadioButton>(form, "RadioButton1")->setChecked(true); // immediate mode
    }
    QTest::mouseClick(child<QAbstractButton>(form, "SpeedButton47"), Qt::LeftButton);
    QCOMPARE(pty.read(2s, 1), QByteArray(1, char(0xF7)));
    QVERIFY(pty.read(200ms).isEmpty());

    QVERIFY(pty.write(QByteArray("03 09\xFF", 6)));
    QTRY_COMPARE(form.ListModel().lineCount(), 1);
    QCOMPARE(form.ListModel().lineText(0), QStringLiteral(" 30 33 20 30 39 FF"));
    QCOMPARE(child<QLabel>(form, "Play_Mode")->text(), QStringLiteral("Play"));
    QVERIFY(boxes.boxes.isEmpty());
}

QTEST_MAIN(tst_StalledPlayer)
#include "tst_stalledplayer.moc"
