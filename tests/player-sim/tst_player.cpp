// The simulated player's answers, driven in the test's own process: each row parses the command
// line as the program does, hands the player the console's bytes as the program's line does, and
// compares every status it reports, encoded as it goes out on the line. Line, log, commands and
// signals are the program's and are tested in tst_player_sim.
#include "frame_text.h"
#include "keys.h"
#include "options.h"
#include "player.h"
#include "status_frame.h"

#include <QTest>

#include <optional>

#include <string>
#include <vector>

using namespace playersim;

namespace
{

// Long after every key of a row: the disc has been read, and no row's clock has ticked yet.
constexpr Millis kAfterTheKeys = 60000;

// Builds the argument vector a real main gets and hands it to ParseOptions. The strings live in
// storage only until this returns, so nothing left in options or error may point into argv.
bool parse(const QStringList &args, Options &options, std::string &error)
{
    std::vector<std::string> storage{"trevalo-player-sim"};
    for (const QString &arg : args)
        storage.push_back(arg.toStdString());
    // The pointers are taken only once storage is complete: a later push_back could move the
    // strings and leave the earlier pointers dangling.
    std::vector<char *> argv;
    for (std::string &arg : storage)
        argv.push_back(arg.data());
    // C promises main a null after the last argument. It is not counted: the count passed on is
    // that of storage.
    argv.push_back(nullptr);
    return ParseOptions(int(storage.size()), argv.data(), options, error);
}

// The frames the player sends for these bytes, all arriving at once at time 0, and for what
// comes due until kAfterTheKeys.
QList<QByteArray> reportFrames(const std::vector<StatusReport> &reports)
{
    QList<QByteArray> frames;
    for (const StatusReport &report : reports)
        frames << QByteArray::fromStdString(trevalo::EncodeStatusFrame(report.item, report.value));
    return frames;
}

// Presses every byte's key at the same moment and appends the reports to out without clearing it,
// so a caller can gather several steps in one list.
void press(Player &player, const QByteArray &bytes, Millis now, std::vector<StatusReport> &out)
{
    for (const char byte : bytes) {
        // The cast matters where char is signed: 0xF7 would otherwise arrive as a negative number.
        // A byte for which KeyOfByte gives 0 never reaches the player.
        if (const int key = trevalo::KeyOfByte(static_cast<std::uint8_t>(byte)))
            player.PressKey(key, now, out);
    }
}

// Each call makes its own player, so no row inherits a tray, mode or mute from the row before. All
// keys are pressed before the single Advance, so a key that follows open/close meets a disc still
// being read.
QList<QByteArray> answers(const Options &options, const QByteArray &bytes)
{
    Player player(options.player);
    std::vector<StatusReport> reports;
    press(player, bytes, 0, reports);
    player.Advance(kAfterTheKeys, reports);
    return reportFrames(reports);
}

// Options for the tests that drive a Player themselves. QVERIFY can't be used here, since on
// failure it returns without a value; bad arguments therefore end the whole program through
// qFatal.
PlayerSettings settings(const QStringList &args)
{
    Options options;
    std::string error;
    if (!parse(args, options, error))
        qFatal("bad arguments: %s", error.c_str());
    return options.player;
}

} // namespace

// keyAnswers runs once for each row of keyAnswers_data and checks bursts of keys. The other two
// tests are about time, so they move the clock themselves through NextDeadline and Advance.
class tst_Player : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keyAnswers_data();
    void keyAnswers();
    void clockCarriesChangedUnits();
    void endOfTitleStops();
};

// A row holds the command line, the numbers of the keys pressed and the expected frames as item
// and value. The time and chapter values are written with their decimal digits: chapter 9 is "08
// 09" and chapter 10 is "08 10".
void tst_Player::keyAnswers_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    // The clock would add frames of its own after a tick; these rows are about the keys.
    const QStringList still{QStringLiteral("--tick-ms"), QStringLiteral("3600000")};
    // What play sends from stop: the mode first, and at the end chapter 1 and the hours, minutes
    // and seconds, all at zero. Rows that start with key 47 expect these six before their own
    // frames.
    const QStringList play{"03 09", "07 01", "08 01", "09 00", "0A 00", "0B 00"};
    const auto withPlay = [&play](QStringList more) { return play + more; };

    QTest::newRow("open/close opens the tray") << still << keyBytes({4}) << QStringList{"01 00"};
    // The second press gives three frames: tray closed, disc being read, and what was found. The
    // rows below change only the last, "02 04" here, "02 02" without a disc and "02 2C" for a jpg
    // disc.
    QTest::newRow("open/close again closes and reads the disc")
        << still << keyBytes({4, 4}) << QStringList{"01 00", "01 01", "02 03", "02 04"};
    QTest::newRow("closing onto an empty tray")
        << still + QStringList{"--disc", "none"} << keyBytes({4, 4})
        << QStringList{"01 00", "01 01", "02 03", "02 02"};
    QTest::newRow("closing onto a jpg disc")
        << still + QStringList{"--disc", "jpg"} << keyBytes({4, 4})
        << QStringList{"01 00", "01 01", "02 03", "02 2C"};
    QTest::newRow("tray open at start, closing")
        << still + QStringList{"--tray-open"} << keyBytes({4})
        << QStringList{"01 01", "02 03", "02 04"};
    QTest::newRow("standby powers off") << still << keyBytes({1}) << QStringList{"05 1C", "04 1A"};
    QTest::newRow("standby again powers on and reports")
        << still << keyBytes({1, 1})
        << QStringList{"05 1C", "04 1A", "05 1B", "04 19", "01 01", "02 04", "06 1D", "03 0A"};
    // The last key powers the player on and proves the others were dropped rather than kept for
    // later: the list holds only the power-on report, with no tray or mute frame.
    QTest::newRow("in standby only standby answers")
        << still + QStringList{"--standby"} << keyBytes({47, 4, 18, 32, 1})
        << QStringList{"05 1B", "04 19", "01 01", "02 04", "06 1D", "03 0A"};
    QTest::newRow("play reports mode and time") << still << keyBytes({47}) << play;
    QTest::newRow("play while playing confirms")
        << still << keyBytes({47, 47}) << withPlay({"03 09"});
    QTest::newRow("play with the tray open is not available")
        << still + QStringList{"--tray-open"} << keyBytes({47}) << QStringList{"03 08"};
    // The load time of 3600000 ms lies far beyond the 60000 ms the row is advanced to, so the
    // reading never ends and no "02 04" follows.
    QTest::newRow("play while the disc is read is not available")
        << still + QStringList{"--tray-open", "--disc-load-ms", "3600000"} << keyBytes({4, 47})
        << QStringList{"01 01", "02 03", "03 08"};
    QTest::newRow("play without a disc is not available")
        << still + QStringList{"--disc", "none"} << keyBytes({47}) << QStringList{"03 08"};
    QTest::newRow("pause toggles")
        << still << keyBytes({47, 46, 46}) << withPlay({"03 0B", "03 09"});
    QTest::newRow("pause when stopped is not available")
        << still << keyBytes({46}) << QStringList{"03 08"};
    QTest::newRow("stop") << still << keyBytes({47, 45}) << withPlay({"03 0A"});
    // Next had moved the player to chapter 2 at 0:05:00. The full play list after the stop shows
    // that the position was dropped, not resumed.
    QTest::newRow("play after stop starts from zero again")
        << still << keyBytes({47, 44, 45, 47})
        << withPlay({"08 02", "0A 05", "0B 00", "03 0A"}) + play;
    QTest::newRow("fast forward steps and returns to play")
        << still << keyBytes({47, 42, 42, 42, 42})
        << withPlay({"03 0D", "03 0E", "03 0F", "03 09"});
    QTest::newRow("rewind steps and returns to play")
        << still << keyBytes({47, 41, 41, 41, 41})
        << withPlay({"03 10", "03 11", "03 12", "03 09"});
    // The rewind begins at its own first step, "03 10", whatever step fast forward had reached.
    QTest::newRow("rewind after fast forward starts at x2")
        << still << keyBytes({47, 42, 42, 41}) << withPlay({"03 0D", "03 0E", "03 10"});
    QTest::newRow("fast forward from pause")
        << still << keyBytes({47, 46, 42}) << withPlay({"03 0B", "03 0D"});
    QTest::newRow("pause while scanning")
        << still << keyBytes({47, 42, 46}) << withPlay({"03 0D", "03 0B"});
    QTest::newRow("fast forward when stopped is not available")
        << still << keyBytes({42}) << QStringList{"03 08"};
    QTest::newRow("rewind when stopped is not available")
        << still << keyBytes({41}) << QStringList{"03 08"};
    QTest::newRow("mute toggles") << still << keyBytes({18, 18}) << QStringList{"03 15", "03 16"};
    QTest::newRow("zoom toggles") << still << keyBytes({36, 36}) << QStringList{"03 17", "03 18"};
    QTest::newRow("repeat cycles")
        << still << keyBytes({29, 29, 29, 29}) << QStringList{"06 1E", "06 1F", "06 20", "06 1D"};
    QTest::newRow("a-b toggles") << still << keyBytes({39, 39}) << QStringList{"06 21", "06 22"};
    QTest::newRow("menu") << still << keyBytes({23}) << QStringList{"03 23"};
    QTest::newRow("title key") << still << keyBytes({21}) << QStringList{"03 23"};
    QTest::newRow("enter in the menu plays")
        << still << keyBytes({23, 25}) << QStringList{"03 23"} + play;
    // The mute key after it shows that the player still answers, so the missing frame belongs to
    // enter alone.
    QTest::newRow("enter outside the menu has no answer")
        << still << keyBytes({25, 18}) << QStringList{"03 15"};
    QTest::newRow("menu without a disc is not available")
        << still + QStringList{"--disc", "none"} << keyBytes({23}) << QStringList{"03 08"};
    // Chapters last 5 minutes unless an option says otherwise, so chapter 2 starts at 0:05:00. The
    // hours have not changed and are left out, while the seconds are sent although they were
    // already 00.
    QTest::newRow("next chapter") << still << keyBytes({47, 44})
                                  << withPlay({"08 02", "0A 05", "0B 00"});
    // With chapters of 3600 seconds, chapter 2 starts at 1:00:00. Now the minutes stay at 00 and
    // are left out, and the hours are sent.
    QTest::newRow("next carries into the hours")
        << still + QStringList{"--chapter-seconds", "3600"} << keyBytes({47, 44})
        << withPlay({"08 02", "09 01", "0B 00"});
    QTest::newRow("prev chapter") << still << keyBytes({47, 44, 44, 43})
                                  << withPlay({"08 02", "0A 05", "0B 00", "08 03", "0A 10", "0B 00",
                                               "08 02", "0A 05", "0B 00"});
    // The player is still at 0:00:00 in chapter 1, so neither chapter nor minutes change and only
    // the seconds come.
    QTest::newRow("prev in the first chapter stays")
        << still << keyBytes({47, 43}) << withPlay({"0B 00"});
    // Twenty presses of next: nineteen go from chapter 2 to chapter 20 and the last is refused.
    // Chapter 13 starts after 12 times 5 minutes, at 1:00:00, so there alone hours and minutes are
    // both sent.
    QTest::newRow("next in the last chapter is not available")
        << still << keyBytes({47, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44,
                              44, 44, 44, 44, 44, 44, 44, 44, 44, 44})
        << withPlay({"08 02", "0A 05", "0B 00", "08 03", "0A 10", "0B 00", "08 04", "0A 15",
                     "0B 00", "08 05", "0A 20", "0B 00", "08 06", "0A 25", "0B 00", "08 07",
                     "0A 30", "0B 00", "08 08", "0A 35", "0B 00", "08 09", "0A 40", "0B 00",
                     "08 10", "0A 45", "0B 00", "08 11", "0A 50", "0B 00", "08 12", "0A 55",
                     "0B 00", "08 13", "09 01", "0A 00", "0B 00", "08 14", "0A 05", "0B 00",
                     "08 15", "0A 10", "0B 00", "08 16", "0A 15", "0B 00", "08 17", "0A 20",
                     "0B 00", "08 18", "0A 25", "0B 00", "08 19", "0A 30", "0B 00", "08 20",
                     "0A 35", "0B 00", "03 08"});
    QTest::newRow("next when stopped is not available")
        << still << keyBytes({44}) << QStringList{"03 08"};
    // Opening the tray sends only "01 00", with no "03 0A" for the stop; the refused play after it
    // shows that the tray is open.
    QTest::newRow("opening the tray stops play")
        << still << keyBytes({47, 4, 47}) << withPlay({"01 00", "03 08"});
    QTest::newRow("display reports everything")
        << still << keyBytes({32}) << QStringList{"05 1B", "04 19", "01 01", "02 04", "06 22",
                                                  "06 1D", "03 16", "03 18", "03 0A"};
    // Mute is on here, so the report has "03 15" where the row above has "03 16". The chapter and
    // time frames follow the mode.
    QTest::newRow("display while playing adds the time")
        << still << keyBytes({47, 18, 32})
        << withPlay({"03 15", "05 1B", "04 19", "01 01", "02 04", "06 22", "06 1D", "03 15",
                     "03 18", "03 09", "07 01", "08 01", "09 00", "0A 00", "0B 00"});
    QTest::newRow("display in standby")
        << still + QStringList{"--standby"} << keyBytes({32, 1}) // display is ignored in standby
        << QStringList{"05 1B", "04 19", "01 01", "02 04", "06 1D", "03 0A"};
    // Keys without a status and keypad codes get no answer: the first answer is the tray's.
    QByteArray silent = keyBytes({2, 3, 5, 6, 9, 13, 17, 27, 48, 51});
    silent += QByteArray::fromHex("01 80 C8 00 FC FF");
    silent += keyBytes({4});
    QTest::newRow("silent keys and keypad codes") << still << silent << QStringList{"01 00"};
}

void tst_Player::keyAnswers()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    Options options;
    std::string error;
    // Without this check a mistyped option in a row would show up as wrong frames instead of the
    // parser's own message.
    QVERIFY2(parse(args, options, error), error.c_str());
    // Every frame, in order, and nothing more.
    QCOMPARE(readableFrames(answers(options, bytes)), readableFrames(framesOf(expected)));
}

void tst_Player::clockCarriesChangedUnits()
{
    // Chapters of one minute. Play, jump to chapter 2 (0:01:00), rewind x2: the first tick goes
    // back over the minute and the chapter, and sends all three.
    Player player(settings({"--tick-ms", "500", "--chapter-seconds", "60"}));
    std::vector<StatusReport> reports;
    press(player, keyBytes({47, 44, 41}), 0, reports);
    // The tick is counted from the keys at time 0, so the first one is due at exactly 500.
    QCOMPARE(player.NextDeadline(), std::optional<Millis>(500));
    player.Advance(500, reports);
    // The list still holds the frames of the three keys; the tick adds the last three. It goes
    // back 2 seconds from 0:01:00 to 0:00:58, and the hours, unchanged, are not sent.
    QCOMPARE(readableFrames(reportFrames(reports)),
             readableFrames(framesOf({"03 09", "07 01", "08 01", "09 00", "0A 00", "0B 00", "08 02",
                                      "0A 01", "0B 00", "03 10", "08 01", "0A 00", "0B 58"})));
    // Cleared so that the next comparison sees the second tick alone: from 58 to 56 seconds, with
    // minute and chapter unchanged.
    reports.clear();
    player.Advance(1000, reports);
    QCOMPARE(readableFrames(reportFrames(reports)), readableFrames(framesOf({"0B 56"})));
}

void tst_Player::endOfTitleStops()
{
    // A title of 20 one-second chapters, scanned at x8: it ends within a few ticks, and then the
    // clock stays still.
    Player player(settings({"--tick-ms", "50", "--chapter-seconds", "1"}));
    std::vector<StatusReport> reports;
    press(player, keyBytes({47, 42, 42, 42}), 0, reports);
    Millis now = 0;
    // Steps from deadline to deadline until the player has none left. The limit ends the loop if
    // the clock keeps running, but only while each deadline is later than the last: one that stood
    // still would loop forever.
    while (player.NextDeadline() && now < 60000) {
        now = *player.NextDeadline();
        player.Advance(now, reports);
    }
    const QList<QByteArray> got = reportFrames(reports);
    // The emptiness check must come first, because last() may not be called on an empty list.
    QVERIFY2(!got.isEmpty() && got.last() == frame("03 0A"),
             qPrintable(readableFrames(got).join(QLatin1Char('|'))));
    // Shows that the third press took effect, so the end was reached at the fastest step.
    QVERIFY(got.contains(frame("03 0F")));
    QVERIFY(now < 60000);
    reports.clear();
    // 300 ms is six ticks of 50 ms, enough for a clock still running to report something.
    player.Advance(now + 300, reports);
    QVERIFY(reports.empty());
    QVERIFY(!player.NextDeadline());
}

// No application object is made: the tests pass the time in by hand and need no event loop.
QTEST_APPLESS_MAIN(tst_Player)
#include "tst_player.moc"
