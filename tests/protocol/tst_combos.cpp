// The combination buffer, the five command slots and their paced replay, without any widget.
#include "keys.h"
#include "recording_sender.h"

#include <QByteArray>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>

using namespace trevalo;

namespace
{

// Gives QCOMPARE a QString on both sides. The bytes are decoded as UTF-8, and an empty std::string
// compares equal to QString(), which the tests of a cleared buffer rely on.
QString Q(const std::string &text)
{
    return QString::fromStdString(text);
}

// The parameter is a reference to an array of exactly kComboCapacity values, so std::begin and
// std::end know its length; a plain pointer would not compile here. The result is a copy of all
// positions, used or not, so comparisons also see what lies behind the count.
QList<int> Row(const std::int32_t (&row)[kComboCapacity])
{
    return QList<int>(std::begin(row), std::end(row));
}

// The buffer, the slots and their display texts, as the window holds them.
struct Bench {
    FormState state;
    std::string combo;                 // Edit6
    std::string slotTexts[kSlotCount]; // Edit1 to Edit5

    // A key press in combination mode.
    void Press(const char *code, RecordingSender &io) { PressKey(state, code, false, combo, io); }
    // k is the one-based slot number, while slotTexts and the arrays in FormState are zero-based:
    // Copy(2) fills index 1. The index k - 1 is formed here before CopyToSlot sees the number, so
    // k must lie in 1 to kSlotCount.
    void Copy(int k) { CopyToSlot(state, k, combo, slotTexts[k - 1]); }
};

// Spelled as UTF-8 bytes, so the result does not depend on the encoding the compiler assumes for
// the source. The literal must stay split before "10": a hex escape takes in every hex digit that
// follows, so "\x8E" and "10" in one literal would be read as a single, too large escape.
const char kComboFullUtf8[] = "\xE8\xBC\xB8\xE5\x85\xA5\xE7\x9A\x84\xE7\xB5\x84\xE5\x90\x88\xE9\x8D"
                              "\xB5\xE5\xB7\xB2\xE8\xB6\x85\xE9\x81\x8E"
                              "10\xE5\x80\x8B"; // 輸入的組合鍵已超過10個

} // namespace

class tst_Combos : public QObject
{
    Q_OBJECT

private slots:
    void openCloseThenPlay();
    void copyThenReplay();
    void replayPause_data();
    void replayPause();
    void eleventhKeyIsRefused();
    void eleventhKeyStillConverted();
    void clearTakesKeysAgainAndKeepsSlots();
    void laterCopyReplacesSlotWhole();
    void clearThenCopyEmptiesSlot();
    void slotsBeforeAnyCopy_data();
    void slotsBeforeAnyCopy();
    void refusedWriteEndsReplay_data();
    void refusedWriteEndsReplay();
    void immediatePressLeavesBuffer();
    void slotNumbersOutsideOneToFive_data();
    void slotNumbersOutsideOneToFive();
    void slotCountBeyondCapacity_data();
    void slotCountBeyondCapacity();
    void sleepLastsAtLeastTheTime();
    void sleepWithNothingToWait();
};

void tst_Combos::openCloseThenPlay()
{
    Bench bench;
    RecordingSender io;
    bench.Press("04", io);
    bench.Press("47", io);

    QCOMPARE(Q(bench.combo), QStringLiteral(" 04 47"));
    QCOMPARE(bench.state.ComboCount, 2);
    QCOMPARE(Row(bench.state.ComboCodes), (QList<int>{204, 247, 0, 0, 0, 0, 0, 0, 0, 0}));
    QVERIFY(io.events.empty());
}

void tst_Combos::copyThenReplay()
{
    Bench bench;
    RecordingSender io;
    bench.Press("04", io);
    bench.Press("47", io);
    bench.Copy(2);

    QCOMPARE(Q(bench.slotTexts[1]), QStringLiteral(" 04 47"));
    QCOMPARE(bench.state.SlotCounts[1], 2);
    QCOMPARE(Row(bench.state.SlotCodes[1]), Row(bench.state.ComboCodes));
    // The buffer stays as it was.
    QCOMPARE(Q(bench.combo), QStringLiteral(" 04 47"));
    QCOMPARE(bench.state.ComboCount, 2);

    ReplaySlot(bench.state, 2, io);
    QCOMPARE(Bytes(io.written), QByteArray("\xCC\xF7"));
    // The pause choice is read after each byte, the last one included.
    QCOMPARE(Events(io), (QStringList{"write CC", "ask", "write F7", "ask"}));

    // A replay changes nothing, so the slot can be sent again.
    ReplaySlot(bench.state, 2, io);
    QCOMPARE(Bytes(io.written), QByteArray("\xCC\xF7\xCC\xF7"));
    QCOMPARE(bench.state.SlotCounts[1], 2);
    QCOMPARE(Row(bench.state.SlotCodes[1]), (QList<int>{204, 247, 0, 0, 0, 0, 0, 0, 0, 0}));
    QCOMPARE(bench.state.ComboCount, 2);
}

void tst_Combos::replayPause_data()
{
    // Answers of PauseSelected() in turn, and the calls the replay of 0xCC 0xF7 0xF5 makes.
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("0mSec: no pause")
        << QList<bool>{false, false, false}
        << QStringList{"write CC", "ask", "write F7", "ask", "write F5", "ask"};
    QTest::newRow("50mSec: a pause after every byte, the last included")
        << QList<bool>{true, true, true}
        << QStringList{"write CC", "ask",      "pause", "write F7", "ask",
                       "pause",    "write F5", "ask",   "pause"};
    QTest::newRow("switched to 0mSec after the first byte")
        << QList<bool>{true, false, false}
        << QStringList{"write CC", "ask", "pause", "write F7", "ask", "write F5", "ask"};
    QTest::newRow("switched to 50mSec after the first byte")
        << QList<bool>{false, true, true}
        << QStringList{"write CC", "ask", "write F7", "ask", "pause", "write F5", "ask", "pause"};
    QTest::newRow("switched back and forth")
        << QList<bool>{true, false, true}
        << QStringList{"write CC", "ask", "pause", "write F7", "ask", "write F5", "ask", "pause"};
}

void tst_Combos::replayPause()
{
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, events);

    Bench bench;
    RecordingSender keys;
    bench.Press("04", keys);
    bench.Press("47", keys);
    bench.Press("45", keys);
    bench.Copy(3);

    RecordingSender io;
    io.pauseAnswer = [answers](int asked) { return asked < answers.size() && answers[asked]; };
    ReplaySlot(bench.state, 3, io);
    QCOMPARE(Events(io), events);
}

void tst_Combos::eleventhKeyIsRefused()
{
    QCOMPARE(QByteArray(kComboFullText), QByteArray(kComboFullUtf8));

    Bench bench;
    RecordingSender io;
    const char *const codes[] = {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10"};
    for (const char *code : codes)
        bench.Press(code, io);
    QVERIFY(io.events.empty());
    QCOMPARE(bench.state.ComboCount, 10);
    const QString fullText = QStringLiteral(" 01 02 03 04 05 06 07 08 09 10");
    QCOMPARE(Q(bench.combo), fullText);
    const QList<int> fullCodes{201, 202, 203, 204, 205, 206, 207, 208, 209, 210};
    QCOMPARE(Row(bench.state.ComboCodes), fullCodes);

    bench.Press("11", io);
    QCOMPARE(Events(io),
             QStringList{QStringLiteral("warning ") + QString::fromUtf8(kComboFullUtf8)});
    QCOMPARE(bench.state.ComboCount, 10);
    QCOMPARE(Q(bench.combo), fullText);
    QCOMPARE(Row(bench.state.ComboCodes), fullCodes);

    // The same again, by the buffer's own entry.
    RecordingSender again;
    AppendKey(bench.state, 212, "12", bench.combo, again);
    QCOMPARE(again.warnings.size(), std::size_t(1));
    QCOMPARE(bench.state.ComboCount, 10);
    QCOMPARE(Q(bench.combo), fullText);
}

void tst_Combos::eleventhKeyStillConverted()
{
    // The conversion comes before the buffer is looked at, so a bad code text in a full buffer is
    // a conversion error, not the buffer-full warning.
    Bench bench;
    RecordingSender io;
    for (int i = 0; i < kComboCapacity; ++i)
        bench.Press("04", io);
    QVERIFY_THROWS_EXCEPTION(ConvertError, bench.Press("ZZ", io));
    QVERIFY(io.events.empty());
    QCOMPARE(bench.state.ComboCount, 10);
}

void tst_Combos::clearTakesKeysAgainAndKeepsSlots()
{
    Bench bench;
    RecordingSender io;
    for (int i = 0; i < kComboCapacity; ++i)
        bench.Press("09", io);
    bench.Copy(5);

    ClearCombination(bench.state, bench.combo);
    QCOMPARE(bench.state.ComboCount, 0);
    QCOMPARE(Row(bench.state.ComboCodes), QList<int>(kComboCapacity, 0));
    QCOMPARE(Q(bench.combo), QString());
    // The slots are not the buffer's.
    QCOMPARE(bench.state.SlotCounts[4], 10);
    QCOMPARE(Row(bench.state.SlotCodes[4]), QList<int>(kComboCapacity, 209));
    QCOMPARE(Q(bench.slotTexts[4]), QStringLiteral(" 09 09 09 09 09 09 09 09 09 09"));

    bench.Press("47", io);
    QVERIFY(io.events.empty());
    QCOMPARE(bench.state.ComboCount, 1);
    QCOMPARE(bench.state.ComboCodes[0], 247);
    QCOMPARE(Q(bench.combo), QStringLiteral(" 47"));
}

void tst_Combos::laterCopyReplacesSlotWhole()
{
    Bench bench;
    RecordingSender keys;
    bench.Press("04", keys);
    bench.Press("47", keys);
    bench.Copy(1);
    bench.Press("45", keys);
    bench.Press("01", keys);
    bench.Copy(2);

    QCOMPARE(Q(bench.slotTexts[0]), QStringLiteral(" 04 47"));
    QCOMPARE(bench.state.SlotCounts[0], 2);
    QCOMPARE(Q(bench.slotTexts[1]), QStringLiteral(" 04 47 45 01"));
    QCOMPARE(bench.state.SlotCounts[1], 4);

    // A shorter sequence copied over slot 2 replaces it whole, slot 1 stays.
    ClearCombination(bench.state, bench.combo);
    bench.Press("33", keys);
    bench.Copy(2);
    QCOMPARE(Q(bench.slotTexts[1]), QStringLiteral(" 33"));
    QCOMPARE(bench.state.SlotCounts[1], 1);
    // All ten positions are copied, whatever the count: the rest are the buffer's zeros.
    QCOMPARE(Row(bench.state.SlotCodes[1]), (QList<int>{233, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    QCOMPARE(Q(bench.slotTexts[0]), QStringLiteral(" 04 47"));
    QCOMPARE(bench.state.SlotCounts[0], 2);

    RecordingSender io;
    ReplaySlot(bench.state, 1, io);
    ReplaySlot(bench.state, 2, io);
    QCOMPARE(Bytes(io.written), QByteArray("\xCC\xF7\xE9"));
    QVERIFY(keys.events.empty());
}

void tst_Combos::clearThenCopyEmptiesSlot()
{
    Bench bench;
    RecordingSender keys;
    bench.Press("04", keys);
    bench.Copy(4);
    ClearCombination(bench.state, bench.combo);
    bench.Copy(4);

    QCOMPARE(Q(bench.slotTexts[3]), QString());
    QCOMPARE(bench.state.SlotCounts[3], 0);

    RecordingSender io;
    io.pauseAnswer = [](int) { return true; };
    ReplaySlot(bench.state, 4, io);
    QVERIFY(io.events.empty()); // nothing written, no pause
}

void tst_Combos::slotsBeforeAnyCopy_data()
{
    QTest::addColumn<int>("slot");
    for (int k = 1; k <= kSlotCount; ++k)
        QTest::addRow("Command %d", k) << k;
}

void tst_Combos::slotsBeforeAnyCopy()
{
    QFETCH(int, slot);

    Bench bench;
    RecordingSender io;
    io.pauseAnswer = [](int) { return true; };
    ReplaySlot(bench.state, slot, io);
    QVERIFY(io.events.empty());
    QCOMPARE(io.pauses, 0);
}

void tst_Combos::refusedWriteEndsReplay_data()
{
    QTest::addColumn<bool>("pause");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("0mSec") << false
                           << QStringList{"write CC", "ask", "write F7", "ask", "refused F5"};
    QTest::newRow("50mSec: no pause after the refused byte")
        << true
        << QStringList{"write CC", "ask", "pause", "write F7", "ask", "pause", "refused F5"};
}

void tst_Combos::refusedWriteEndsReplay()
{
    QFETCH(bool, pause);
    QFETCH(QStringList, events);

    Bench bench;
    RecordingSender keys;
    bench.Press("04", keys);
    bench.Press("47", keys);
    bench.Press("45", keys);
    bench.Press("01", keys);
    bench.Copy(1);

    RecordingSender io;
    io.pauseAnswer = [pause](int) { return pause; };
    io.refuseWriteNumber = 3;
    QVERIFY_THROWS_EXCEPTION(WriteRefused, ReplaySlot(bench.state, 1, io));
    QCOMPARE(Bytes(io.written), QByteArray("\xCC\xF7"));
    QCOMPARE(Events(io), events);

    // The slot is unchanged and goes out whole once the port takes it.
    QCOMPARE(bench.state.SlotCounts[0], 4);
    RecordingSender later;
    ReplaySlot(bench.state, 1, later);
    QCOMPARE(Bytes(later.written), QByteArray("\xCC\xF7\xF5\xC9"));
}

void tst_Combos::immediatePressLeavesBuffer()
{
    Bench bench;
    RecordingSender io;
    bench.Press("04", io);
    bench.Copy(1);
    PressKey(bench.state, "47", true, bench.combo, io);

    QCOMPARE(Bytes(io.written), QByteArray("\xF7"));
    QCOMPARE(bench.state.ComboCount, 1);
    QCOMPARE(Q(bench.combo), QStringLiteral(" 04"));
    QCOMPARE(bench.state.SlotCounts[0], 1);

    // Back in combination mode the buffer goes on where it was.
    bench.Press("45", io);
    QCOMPARE(Q(bench.combo), QStringLiteral(" 04 45"));
    QCOMPARE(bench.state.ComboCount, 2);
}

void tst_Combos::slotNumbersOutsideOneToFive_data()
{
    QTest::addColumn<int>("slot");
    QTest::newRow("zero") << 0;
    QTest::newRow("six") << 6;
    QTest::newRow("negative") << -1;
    QTest::newRow("largest int") << INT_MAX;
}

void tst_Combos::slotNumbersOutsideOneToFive()
{
    QFETCH(int, slot);

    Bench bench;
    RecordingSender io;
    bench.Press("04", io);
    for (int k = 1; k <= kSlotCount; ++k)
        bench.Copy(k);
    const FormState before = bench.state;

    std::string text = "untouched";
    CopyToSlot(bench.state, slot, bench.combo, text);
    QCOMPARE(Q(text), QStringLiteral("untouched"));
    for (int k = 0; k < kSlotCount; ++k) {
        QCOMPARE(bench.state.SlotCounts[k], before.SlotCounts[k]);
        QCOMPARE(Row(bench.state.SlotCodes[k]), Row(before.SlotCodes[k]));
    }
    ReplaySlot(bench.state, slot, io);
    QVERIFY(io.events.empty());
}

void tst_Combos::slotCountBeyondCapacity_data()
{
    // A count the buffer can't produce must still not read past the slot's ten values.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("bytes");
    QTest::newRow("eleven") << 11 << 10;
    QTest::newRow("largest int") << INT_MAX << 10;
    QTest::newRow("negative") << -1 << 0;
    QTest::newRow("smallest int") << INT_MIN << 0;
}

void tst_Combos::slotCountBeyondCapacity()
{
    QFETCH(int, count);
    QFETCH(int, bytes);

    FormState state;
    for (int i = 0; i < kComboCapacity; ++i)
        state.SlotCodes[kSlotCount - 1][i] = 201 + i;
    state.SlotCounts[kSlotCount - 1] = count;
    RecordingSender io;
    ReplaySlot(state, kSlotCount, io);
    QCOMPARE(int(io.written.size()), bytes);
    if (bytes > 0)
        QCOMPARE(Bytes(io.written), QByteArray("\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xD1\xD2"));
}

void tst_Combos::sleepLastsAtLeastTheTime()
{
    // A lower bound only: the pause must not end early. How long it overshoots on a loaded
    // machine is none of this test's business.
    const auto start = std::chrono::steady_clock::now();
    SleepMilliseconds(50);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    QVERIFY2(elapsed >= std::chrono::milliseconds(50),
             QByteArray::number(
                 qint64(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count())) +
                 " us");
}

void tst_Combos::sleepWithNothingToWait()
{
    // Returns at once rather than hanging (the test's time-out would catch a hang).
    SleepMilliseconds(0);
    SleepMilliseconds(-5);
}

QTEST_GUILESS_MAIN(tst_Combos)
#include "tst_combos.moc"
