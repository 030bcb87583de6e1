// trevalo-remote's runner on a scripted line and a clock the test moves: what an expectation
// decides and when, the order and timing of what is sent, passes and their totals, and how a run
// that is cut short ends. No terminal, no player: a run of minutes takes milliseconds.
#include "fake_line.h"
#include "keys.h"
#include "runner.h"
#include "script.h"
#include "status_frame.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <functional>
#include <map>

using namespace remote;
namespace item = trevalo::status_item;
namespace value = trevalo::status_value;

namespace
{

// The frame as the line delivers it, so a player speaks in field and code numbers while the runner
// still has bytes to decode. FrameOf(12, 0), for example, is the frame that the verdicts print as
// "30 43 20 30 30 FF".
std::string FrameOf(int field, int code)
{
    return trevalo::EncodeStatusFrame(field, code);
}

// How the made-up player behaves, by name.
using Player = std::function<void(FakeLine &)>;

// Looked up with at(), so a row that names a player not in the map throws instead of quietly
// running against a silent one. The map is built at the first call and then shared; that is fine
// because its functions keep no state, only the line they are given.
const std::map<QString, Player> &Players()
{
    static const std::map<QString, Player> players = {
        {"silent", [](FakeLine &) {}},
        // Play answers Play 80 ms later, Stop answers Stop 50 ms later; the rest goes unanswered.
        {"plays",
         [](FakeLine &line) {
             // The delay counts from the moment the byte goes out, not from the start of the run:
             // a Stop sent at 80 ms is answered at 130 ms. The handler keeps a reference to the
             // line, so the line has to outlive it.
             line.onByte = [&line](std::uint8_t byte) {
                 if (byte == trevalo::KeyByteOf(47))
                     line.ReceiveAt(80, FrameOf(item::kPlayMode, value::kPlay));
                 if (byte == trevalo::KeyByteOf(45))
                     line.ReceiveAt(50, FrameOf(item::kPlayMode, value::kStop));
             };
         }},
        // Already playing before the run starts.
        {"playing before",
         [](FakeLine &line) { line.Receive(FrameOf(item::kPlayMode, value::kPlay)); }},
        // The clock: Seconds every second from 1 s on, counting up.
        {"clock runs",
         [](FakeLine &line) {
             // These frames are laid out on the clock before the run starts and come whatever is
             // sent. The text first differs from an earlier one at 2 s, when "1" gives way to "2".
             for (int s = 1; s <= 20; ++s)
                 line.ReceiveAt(1000 * s, FrameOf(item::kSeconds, s % 60));
         }},
        // Seconds set once to 5 before the run, then again to 5 at 1 s: no change.
        {"clock stopped",
         [](FakeLine &line) {
             // Receive delivers at once, ReceiveAt later. The first frame therefore counts as what
             // the field read before the step, the second as a frame that came during it.
             line.Receive(FrameOf(item::kSeconds, 5));
             line.ReceiveAt(1000, FrameOf(item::kSeconds, 5));
         }},
        // Play_Mode reads Play before the run, and Play answers Play again 80 ms later.
        {"playing, plays",
         [](FakeLine &line) {
             line.Receive(FrameOf(item::kPlayMode, value::kPlay));
             line.onByte = [&line](std::uint8_t byte) {
                 if (byte == trevalo::KeyByteOf(47))
                     line.ReceiveAt(80, FrameOf(item::kPlayMode, value::kPlay));
             };
         }},
        // A frame the console shows nowhere at 300 ms, then Disc_Type "DVD" at 600 ms.
        {"unknown then disc",
         [](FakeLine &line) {
             // Field 12 is no field a script line here can name, yet its frame must still satisfy
             // "expect frame". The second frame is there to show what a narrower expectation waits
             // for.
             line.ReceiveAt(300, FrameOf(12, 0));
             line.ReceiveAt(600, FrameOf(item::kDiscType, value::kDvd));
         }},
    };
    return players;
}

// A run of `script` against a player, to its end or until `limitMs` have passed.
struct Run {
    // The order of the members matters: the line is built on the clock, and the runner, declared
    // last, is destroyed first, while the line, the clock and the list its print callback writes
    // to still exist.
    FakeClock clock;
    FakeLine line{clock};
    std::vector<Script> scripts;
    QStringList printed;
    // Below zero until the runner reports its exit code; Ended() rests on that, so a code the
    // runner gives must be 0 or more.
    int status = -1;
    // Once set, the print callback answers false, which is how the runner learns that nobody reads
    // its output any more. The text is still added to printed, so the line that met the closed
    // output can be seen there.
    bool outputGone = false;
    std::unique_ptr<Runner> runner;

    // Parses the text and builds the runner, but starts nothing, so a test can still set up a
    // player, timers or the reconnect time. On a parse error it returns false and leaves runner
    // null; callers wrap it in QVERIFY, which leaves the test before the null pointer is used.
    // With the default pause of 0, keys take no time on the clock.
    bool Prepare(const QString &text, RunPlan plan = {}, int pauseMs = 0)
    {
        // This name is the "s.txt" in front of the line number in the verdicts, as in "s.txt:2".
        Script script{"s.txt", {}};
        ScriptError error;
        if (!ParseScript(text.toStdString(), script.steps, error)) {
            qWarning("line %d: %s", error.line, error.reason.c_str());
            return false;
        }
        scripts.push_back(std::move(script));
        // The callback holds this, as the one in Start() does, so a Run must stay where it is once
        // prepared.
        runner = std::make_unique<Runner>(line, clock, scripts, pauseMs, plan,
                                          [this](const std::string &text) {
                                              printed << QString::fromStdString(text);
                                              return !outputGone;
                                          });
        return true;
    }
    void Start()
    {
        runner->Start([this](int code) { status = code; });
    }
    bool Ended() const { return status >= 0; }
    // Moves the clock until the run has ended, and no further: NowMs() read afterwards is the
    // moment of the end, which the test of forMs relies on. The limit of 24 hours of made-up time
    // keeps a run that never ends from hanging the test; such a run shows up as a status still at
    // -1.
    void Go(std::int64_t limitMs = 24LL * 3600 * 1000)
    {
        clock.Advance(limitMs, [this] { return Ended(); });
    }
};

} // namespace

// Tests of the runner that each build their own clock, line and runner, so none depends on what
// another left behind. Most go the same way: Prepare, then the player and any timers, then Start
// and Go, then a look at what was printed, sent and tallied. Qt Test pairs a slot with the one of
// the same name ending in _data and runs it once per row, so renaming one without the other parts
// them.
class tst_Runner : public QObject
{
    Q_OBJECT

private slots:
    void expectations_data();
    void expectations();
    void keysGoOutInOrderWithThePauseBetween();
    void waitLetsItsTimePassAndFramesStillCount();
    void repeatRunsThePassesAndSumsThemUp();
    void forStartsNoPassAfterItsTime();
    void stopOnFailureEndsAtTheFirstFailure();
    void stopAfterPassEndsWithTheWholePass();
    void repeatedTrayCycle_data();
    void repeatedTrayCycle();
    void cutShort_data();
    void cutShort();
    void aByteNotTakenFailsTheRunAndTheRestGoesOn();
    void aLineThatComesBackGoesOnWithANewPass();
    void aLineBackForgetsTheFields();
    void aLineNotBackEndsTheRun();
    void fieldsAreTheRunsOwnFromItsFrames();
};

// Each row is a player, a script, the whole output and the exit status. The output is compared
// line for line, so a change in a verdict's wording has to be made here too. The rows run from
// "is" through "becomes" and "changes" to "frame", with the cases that tell these verbs apart side
// by side.
void tst_Runner::expectations_data()
{
    QTest::addColumn<QString>("player");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("printed");
    QTest::addColumn<int>("status");

    // The time in the verdict counts from the start of the expectation. Sending Play takes no time
    // without a pause, so the step starts at 0 and the answer at 80 ms gives 0.080 s.
    QTest::newRow("is: a frame sets it in time")
        << "plays"
        << "press Play\nexpect Play_Mode is \"Play\" within 3 s"
        << QStringList{"PASS s.txt:2: expect Play_Mode is \"Play\" within 3 s (after 0.080 s)",
                       "1 passed, 0 failed"}
        << 0;
    // "is" looks at the field as soon as the step starts and needs no new frame, so the verdict
    // has no time in it.
    QTest::newRow("is: the field reads it already")
        << "playing before"
        << "expect Play_Mode is \"Play\" within 3 s"
        << QStringList{"PASS s.txt:1: expect Play_Mode is \"Play\" within 3 s (reads it already)",
                       "1 passed, 0 failed"}
        << 0;
    // A field that no frame has set reads "Unknown". The time in the failure is written as the
    // script has it, "1.5 s" here and "200 ms" in a later row, not as a measured time.
    QTest::newRow("is: no answer within the time")
        << "silent"
        << "press Play\nexpect Play_Mode is \"Play\" within 1.5 s"
        << QStringList{"FAIL s.txt:2: expect Play_Mode is \"Play\" within 1.5 s: Play_Mode reads "
                       "\"Unknown\" after 1.5 s",
                       "0 passed, 1 failed"}
        << 1;
    // The Stop frame at 50 ms does not decide the step: a wrong text is no failure until the time
    // is up, since the right one may still follow. The verdict then gives what the field reads at
    // the deadline.
    QTest::newRow("is: another text in time is no pass")
        << "plays"
        << "press Stop\nexpect Play_Mode is \"Play\" within 1 s"
        << QStringList{"FAIL s.txt:2: expect Play_Mode is \"Play\" within 1 s: Play_Mode reads "
                       "\"Stop\" after 1 s",
                       "0 passed, 1 failed"}
        << 1;
    QTest::newRow("becomes: a frame after the step starts sets it")
        << "plays"
        << "press Play\nexpect Play_Mode becomes \"Play\" within 3 s"
        << QStringList{"PASS s.txt:2: expect Play_Mode becomes \"Play\" within 3 s (after "
                       "0.080 s)",
                       "1 passed, 0 failed"}
        << 0;
    // The same player passes the "is" row above. The words in brackets tell this failure from one
    // where the field never had the text.
    QTest::newRow("becomes: reading it from before is no pass")
        << "playing before"
        << "expect Play_Mode becomes \"Play\" within 2 s"
        << QStringList{"FAIL s.txt:1: expect Play_Mode becomes \"Play\" within 2 s: no frame set "
                       "Play_Mode to \"Play\" in 2 s (it read so before)",
                       "0 passed, 1 failed"}
        << 1;
    // A frame that sets the text the field already has counts for "becomes": what matters is a
    // frame since the step began, not a difference in the text.
    QTest::newRow("becomes: read before, and a frame sets it again")
        << "playing, plays"
        << "press Play\nexpect Play_Mode becomes \"Play\" within 3 s"
        << QStringList{"PASS s.txt:2: expect Play_Mode becomes \"Play\" within 3 s (after "
                       "0.080 s)",
                       "1 passed, 0 failed"}
        << 0;
    QTest::newRow("becomes: another text in time is no pass")
        << "plays"
        << "press Stop\nexpect Play_Mode becomes \"Play\" within 1 s"
        << QStringList{"FAIL s.txt:2: expect Play_Mode becomes \"Play\" within 1 s: Play_Mode "
                       "reads \"Stop\" after 1 s",
                       "0 passed, 1 failed"}
        << 1;
    // Nothing had set the field before the step, so the frame at 1 s only gives the text to
    // compare with, "1", and the one at 2 s is the change. With a limit under 2 s this would fail.
    QTest::newRow("changes: the first frame is where it starts from")
        << "clock runs"
        << "expect Seconds_Number changes within 3 s"
        << QStringList{"PASS s.txt:1: expect Seconds_Number changes within 3 s (\"1\" to \"2\" "
                       "after 2.000 s)",
                       "1 passed, 0 failed"}
        << 0;
    // Here the starting text is known before the step, "5", and the frame at 1 s sets it to "5"
    // again. For "changes" a frame alone is not enough, unlike for "becomes".
    QTest::newRow("changes: from the text it read before the step")
        << "clock stopped"
        << "expect Seconds_Number changes within 2 s"
        << QStringList{"FAIL s.txt:1: expect Seconds_Number changes within 2 s: Seconds_Number "
                       "still reads \"5\" after 2 s",
                       "0 passed, 1 failed"}
        << 1;
    // Worded differently from "still reads", so that a silent line can be told from a field that
    // stands still.
    QTest::newRow("changes: no frame at all")
        << "silent"
        << "expect Seconds_Number changes within 500 ms"
        << QStringList{"FAIL s.txt:1: expect Seconds_Number changes within 500 ms: no frame set "
                       "Seconds_Number in 500 ms",
                       "0 passed, 1 failed"}
        << 1;
    QTest::newRow("frame: any frame, one the console shows nowhere included")
        << "unknown then disc"
        << "expect frame within 1 s"
        << QStringList{"PASS s.txt:1: expect frame within 1 s (\"30 43 20 30 30 FF\" after "
                       "0.300 s)",
                       "1 passed, 0 failed"}
        << 0;
    // The frame at 300 ms passes by without deciding anything, and the one at 600 ms holds the
    // step.
    QTest::newRow("frame FIELD: only a frame that sets it")
        << "unknown then disc"
        << "expect frame Disc_Type within 1 s"
        << QStringList{"PASS s.txt:1: expect frame Disc_Type within 1 s (\"30 32 20 30 34 FF\" "
                       "after 0.600 s)",
                       "1 passed, 0 failed"}
        << 0;
    // The first step takes the frame at 300 ms, and the second starts right then. Until its
    // deadline at 1300 ms only the Disc_Type frame arrives, so it fails: a frame used by one step
    // does not serve the next.
    QTest::newRow("frame HEX: that frame and no other")
        << "unknown then disc"
        << "expect frame \"30 43 20 30 30 FF\" within 1 s\n"
           "expect frame \"30 43 20 30 30 FF\" within 1 s"
        << QStringList{"PASS s.txt:1: expect frame \"30 43 20 30 30 FF\" within 1 s (\"30 43 20 30 "
                       "30 FF\" after 0.300 s)",
                       "FAIL s.txt:2: expect frame \"30 43 20 30 30 FF\" within 1 s: no such "
                       "frame in 1 s",
                       "1 passed, 1 failed"}
        << 1;
    QTest::newRow("the expectations one after another, each from its own start")
        << "plays"
        << "press Play\nexpect Play_Mode is \"Play\" within 3 s\npress Stop\n"
           "expect Play_Mode is \"Stop\" within 3 s\n"
           "expect Play_Mode is \"Play\" within 200 ms"
        << QStringList{"PASS s.txt:2: expect Play_Mode is \"Play\" within 3 s (after 0.080 s)",
                       "PASS s.txt:4: expect Play_Mode is \"Stop\" within 3 s (after 0.050 s)",
                       "FAIL s.txt:5: expect Play_Mode is \"Play\" within 200 ms: Play_Mode reads "
                       "\"Stop\" after 200 ms",
                       "2 passed, 1 failed"}
        << 1;
}

void tst_Runner::expectations()
{
    QFETCH(QString, player);
    QFETCH(QString, script);
    QFETCH(QStringList, printed);
    QFETCH(int, status);
    Run run;
    QVERIFY(run.Prepare(script));
    // The player comes after Prepare and before Start. The runner already exists, so frames
    // delivered here set its fields, yet no step has begun: this is what "before the run" means in
    // the rows above.
    Players().at(player)(run.line);
    run.Start();
    run.Go();
    QVERIFY(run.Ended());
    QCOMPARE(run.printed, printed);
    QCOMPARE(run.status, status);
}

// Five bytes with 250 ms between them, checked by value, by time and by the description that goes
// with them. No player is needed, as nothing in the script waits for an answer.
void tst_Runner::keysGoOutInOrderWithThePauseBetween()
{
    Run run;
    QVERIFY(run.Prepare("press Play Stop 1\nkeypad 12\npress Open/Close", {}, 250));
    run.Start();
    run.Go();
    QCOMPARE(run.status, 0);
    // The numbers given to KeyByteOf are key numbers, not what is printed on the key: the key
    // named 1 is number 6. "keypad 12" is a single byte, not the keys 1 and 2 in turn.
    const std::vector<std::uint8_t> bytes = {trevalo::KeyByteOf(47), trevalo::KeyByteOf(45),
                                             trevalo::KeyByteOf(6), trevalo::KeypadByte(12),
                                             trevalo::KeyByteOf(4)};
    QCOMPARE(run.line.sent, bytes);
    // The pause follows every byte, the keypad's included.
    const std::vector<std::int64_t> at = {0, 250, 500, 750, 1000};
    QCOMPARE(run.line.sentAtMs, at);
    QCOMPARE(run.line.sentWhat.front(), std::string("key:47 Play"));
    QCOMPARE(run.line.sentWhat[3], std::string("keypad 12"));
    // A script without expectations still prints its count, and having nothing to check is no
    // failure: the status is 0.
    QCOMPARE(run.printed, QStringList{"0 passed, 0 failed"});
}

void tst_Runner::waitLetsItsTimePassAndFramesStillCount()
{
    Run run;
    // The frame comes during the wait; the expectation after it finds the field set.
    QVERIFY(run.Prepare("press Play\nwait 2 s\nexpect Play_Mode is \"Play\" within 10 ms\n"
                        "press Stop"));
    Players().at("plays")(run.line);
    run.Start();
    run.Go();
    QCOMPARE(run.status, 0);
    QCOMPARE(run.printed.front(), QString("PASS s.txt:3: expect Play_Mode is \"Play\" within 10 ms "
                                          "(reads it already)"));
    // Play is answered at 80 ms, the wait runs on to 2000 ms, and the expectation there takes no
    // time, so Stop goes out at 2000 ms exactly. Had the runner dropped frames during a wait, the
    // 10 ms would run out and Stop would go at 2010.
    QCOMPARE(run.line.sentAtMs, (std::vector<std::int64_t>{0, 2000}));
}

// A pass takes 230 ms: 80 for Play's answer, 50 for Stop's and 100 for the expectation that never
// holds. The times in the output follow from that, with failures at 230, 460 and 690 ms.
void tst_Runner::repeatRunsThePassesAndSumsThemUp()
{
    Run run;
    RunPlan plan;
    plan.repeat = 3;
    QVERIFY(run.Prepare("press Play\nexpect Play_Mode is \"Play\" within 1 s\npress Stop\n"
                        "expect Play_Mode is \"Stop\" within 1 s\n"
                        "expect Seconds_Number changes within 100 ms",
                        plan));
    Players().at("plays")(run.line);
    run.Start();
    run.Go();
    QCOMPARE(run.status, 1);
    QCOMPARE(run.line.sent.size(), std::size_t(6));
    // A failure line per failure with its pass and time, a line per pass, then the totals.
    const QString failLine = "FAIL s.txt:5: expect Seconds_Number changes within 100 ms: no frame "
                             "set Seconds_Number in 100 ms";
    // A wall time in the runner's own format, counted from the start of a fresh FakeClock. This
    // works because a FakeClock starts at the same wall time whenever it is made.
    const auto at = [&](std::int64_t ms) {
        return QString::fromStdString(
            FormatTime(FakeClock().Wall() + std::chrono::milliseconds(ms), 3));
    };
    // In a repeated run an expectation that holds prints no line, and a failure gets its pass and
    // time in front. Frames come at 80, 130, 310, 360, 540 and 590 ms, so the longest gap is 180
    // ms; it occurs twice, from 130 and from 360, and the earlier one is reported.
    const QStringList expected = {
        "pass 1 " + at(230) + " " + failLine,
        "pass 1: 2 passed, 1 failed",
        "pass 2 " + at(460) + " " + failLine,
        "pass 2: 2 passed, 1 failed",
        "pass 3 " + at(690) + " " + failLine,
        "pass 3: 2 passed, 1 failed",
        "totals: 3 passes in 0.690 s",
        "  s.txt:2: expect Play_Mode is \"Play\" within 1 s: held 3, failed 0",
        "  s.txt:4: expect Play_Mode is \"Stop\" within 1 s: held 3, failed 0",
        "  s.txt:5: expect Seconds_Number changes within 100 ms: held 0, failed 3",
        "  first failure " + at(230) + ", last failure " + at(690),
        "  longest time without a frame: 0.180 s from " + at(130),
        "6 passed, 3 failed",
    };
    QCOMPARE(run.printed, expected);
    QCOMPARE(run.runner->Passes(), 3LL);
    QCOMPARE(run.runner->Passed(), 6LL);
    QCOMPARE(run.runner->Failed(), 3LL);
    const LineTally &tally = run.runner->Tallies().back();
    QCOMPARE(tally.failed, 3LL);
    QCOMPARE(tally.firstFailure, failLine.toStdString());
}

void tst_Runner::forStartsNoPassAfterItsTime()
{
    // A pass takes 400 ms; within 1 s, passes start at 0, 400 and 800 ms, and the third ends
    // past the time.
    Run run;
    RunPlan plan;
    // With a time and no number of passes, the time alone decides whether another pass starts. It
    // is looked at between passes, never inside one: at 800 ms there is time left, at 1200 there
    // is not.
    plan.forMs = 1000;
    QVERIFY(run.Prepare("wait 400 ms", plan));
    run.Start();
    run.Go();
    QCOMPARE(run.status, 0);
    QCOMPARE(run.runner->Passes(), 3LL);
    // The end of the third pass, 200 ms past the limit. Running over is no failure, so the status
    // stays 0.
    QCOMPARE(run.clock.NowMs(), 1200);
    QVERIFY(run.printed.contains("totals: 3 passes in 1.200 s"));
}

void tst_Runner::stopAfterPassEndsWithTheWholePass()
{
    // Asked to stop in the middle of pass 2 of 10: pass 2 runs to its end, pass 3 never starts,
    // and a run whose every line held in every pass it ran has done what it was asked.
    Run run;
    RunPlan plan;
    plan.repeat = 10;
    QVERIFY(run.Prepare("press Play\nexpect Play_Mode becomes \"Play\" within 1 s\nwait 500 ms\n"
                        "press Stop\nexpect Play_Mode becomes \"Stop\" within 1 s",
                        plan));
    Players().at("plays")(run.line);
    // Pass 1 ends at 630 ms: 80 for Play, 500 of waiting, 50 for Stop. So 700 ms falls while pass
    // 2 waits for its Play, due at 710, and the request must not cut that expectation off.
    run.clock.At(700, [&] { run.runner->StopAfterPass(); });
    run.Start();
    run.Go();
    QCOMPARE(run.status, 0);
    QCOMPARE(run.runner->Passes(), 2LL);
    QCOMPARE(run.runner->Passed(), 4LL);
    // This sets StopAfterPass apart from Stop, which leaves expectations unchecked and the status
    // at 1.
    QCOMPARE(run.runner->NotChecked(), 0LL);
    QCOMPARE(run.line.sent.size(), std::size_t(4));
    QCOMPARE(run.printed.back(), QString("4 passed, 0 failed"));
}

// With no player the first line fails after 100 ms. The run ends right there and not at the end of
// the pass: Play, the very next step, is never sent, and the closing count is still printed.
void tst_Runner::stopOnFailureEndsAtTheFirstFailure()
{
    Run run;
    RunPlan plan;
    plan.repeat = 5;
    plan.stopOnFailure = true;
    QVERIFY(run.Prepare("expect frame within 100 ms\npress Play", plan));
    run.Start();
    run.Go();
    QCOMPARE(run.status, 1);
    QCOMPARE(run.runner->Passes(), 1LL);
    QVERIFY(run.line.sent.empty());
    QVERIFY(run.printed.contains("stopped at the first failure"));
    QCOMPARE(run.printed.back(), QString("0 passed, 1 failed"));
}

// The fifth pass makes the count: pass 1 starts with Disc_Type at "Unknown", so there "is" has to
// wait for the disc as well, and only passes 2 to 5 fail.
void tst_Runner::repeatedTrayCycle_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<long long>("failed");
    // From the second pass on the field still reads "DVD" from the pass before when the disc
    // step starts, so "is" holds at once and Play goes out while the disc is being read.
    QTest::newRow("is holds on the pass before's text") << "is" << 4LL;
    QTest::newRow("becomes waits for this pass's frame") << "becomes" << 0LL;
}

void tst_Runner::repeatedTrayCycle()
{
    QFETCH(QString, verb);
    QFETCH(long long, failed);
    // A player that reads the disc for 500 ms after the tray closes, and answers Play with
    // "Function Not available" meanwhile; the close and the disc's "Read" come in two deliveries,
    // as on a slow line.
    Run run;
    RunPlan plan;
    plan.repeat = 5;
    QVERIFY(run.Prepare("press Open/Close\nexpect Tray_Status is \"Open\" within 3 s\n"
                        "press Open/Close\nexpect Tray_Status is \"Close\" within 3 s\n"
                        "expect Disc_Type " +
                            verb +
                            " \"DVD\" within 10 s\n"
                            "press Play\nexpect Play_Mode is \"Play\" within 3 s\n"
                            "press Stop\nexpect Play_Mode is \"Stop\" within 3 s",
                        plan));
    // One key both opens and closes the tray, so the player has to remember which comes next.
    bool open = false;
    std::int64_t readyAtMs = 0;
    run.line.onByte = [&](std::uint8_t byte) {
        FakeLine &line = run.line;
        if (byte == trevalo::KeyByteOf(4)) {
            open = !open;
            if (open) {
                line.ReceiveAt(20, FrameOf(item::kTray, value::kTrayOpen));
                return;
            }
            // The same 500 ms as the "DVD" frame below. In pass 1 the tray is told to close at 20
            // ms, so the disc is ready, and says so, at 520 ms.
            readyAtMs = run.clock.NowMs() + 500;
            line.ReceiveAt(20, FrameOf(item::kTray, value::kTrayClose));
            line.ReceiveAt(30, FrameOf(item::kDiscType, value::kDiscRead));
            line.ReceiveAt(500, FrameOf(item::kDiscType, value::kDvd));
        } else if (byte == trevalo::KeyByteOf(47)) {
            // Decided when the key arrives, not when the answer goes out 40 ms later. The
            // comparison has to let the equal time through: a script that waits for "DVD" sends
            // Play in the very millisecond the disc becomes ready.
            const bool ready = !open && run.clock.NowMs() >= readyAtMs;
            line.ReceiveAt(40, FrameOf(item::kPlayMode, ready ? value::kPlay : value::kNotAvailable));
        } else if (byte == trevalo::KeyByteOf(45)) {
            line.ReceiveAt(40, FrameOf(item::kPlayMode, value::kStop));
        }
    };
    run.Start();
    run.Go();
    QCOMPARE(run.runner->Passes(), 5LL);
    QCOMPARE(run.runner->Failed(), failed);
    QCOMPARE(run.status, failed > 0 ? 1 : 0);
    if (failed > 0)
        QVERIFY2(run.printed.contains(QRegularExpression(
                     "^pass 2 \\S+ FAIL s.txt:7: expect Play_Mode is \"Play\" within 3 s: "
                     "Play_Mode reads \"Function Not available\" after 3 s$")),
                 qPrintable(run.printed.join('\n')));
}

// For "stop" the reason is what the test itself hands to Stop; for the other two the runner has to
// come up with these words on its own.
void tst_Runner::cutShort_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");
    QTest::newRow("interrupted") << "stop"
                                 << "not checked: interrupted";
    QTest::newRow("the line lost") << "lose"
                                   << "not checked: the port was lost";
    QTest::newRow("the output closed") << "output"
                                       << "not checked: the output was closed";
}

void tst_Runner::cutShort()
{
    QFETCH(QString, how);
    QFETCH(QString, reason);
    Run run;
    // Cut short at 1.5 s: line 2 has held, line 4 is under way, lines 5 and 6 not reached.
    QVERIFY(run.Prepare("press Play\nexpect Play_Mode is \"Play\" within 1 s\nwait 1 s\n"
                        "expect Seconds_Number changes within 5 s\n"
                        "expect frame within 1 s\npress Stop\nexpect frame within 1 s"));
    Players().at("plays")(run.line);
    if (how == "stop") {
        run.clock.At(1500, [&] { run.runner->Stop(reason.toStdString()); });
    } else if (how == "lose") {
        run.clock.At(1500, [&] { run.line.Lose("the port went away"); });
    } else {
        // The output goes with the first verdict printed after 1.5 s: line 4's at its deadline.
        run.clock.At(1500, [&] { run.outputGone = true; });
        run.clock.At(1600, [&] { run.line.Receive(FrameOf(item::kSeconds, 1)); });
        run.clock.At(1700, [&] { run.line.Receive(FrameOf(item::kSeconds, 2)); });
    }
    run.Start();
    run.Go();
    QCOMPARE(run.status, 1);
    const QString where = how == "output" ? "s.txt:5" : "s.txt:4";
    const std::vector<LineTally> &tallies = run.runner->Tallies();
    QCOMPARE(tallies.size(), std::size_t(4));
    QCOMPARE(tallies[0].held, 1LL);
    // What the cut left is not checked: neither held nor failed.
    for (std::size_t i = how == "output" ? 2 : 1; i < tallies.size(); ++i) {
        QCOMPARE(tallies[i].failed, 0LL);
        QCOMPARE(tallies[i].held, 0LL);
        QCOMPARE(tallies[i].notChecked, 1LL);
        QCOMPARE(QString::fromStdString(tallies[i].notCheckedReason), reason);
    }
    QCOMPARE(run.runner->Failed(), 0LL);
    // A line lost for good counts as an outage too, although it never came back.
    QCOMPARE(run.runner->Outages().size(), std::size_t(how == "lose" ? 1 : 0));
    // Nothing after the cut: Stop is not sent, and no timer is left behind.
    QCOMPARE(run.line.sent.size(), std::size_t(1));
    QCOMPARE(run.clock.Armed(), std::size_t(0));
    if (how != "output") {
        QCOMPARE(run.printed.at(1),
                 "SKIP " + where + ": expect Seconds_Number changes within 5 s: " + reason);
        QCOMPARE(run.printed.back(), how == "lose"
                                         ? QString("1 passed, 0 failed, 3 not checked, 1 outage")
                                         : QString("1 passed, 0 failed, 3 not checked"));
    }
}

void tst_Runner::aLineThatComesBackGoesOnWithANewPass()
{
    // Pass 2 starts at 1080 ms; the line goes at 1100, while its expectation waits, and is back
    // at 3100: pass 2's rest is not checked, and passes 3 and 4 run as if nothing had happened.
    Run run;
    RunPlan plan;
    plan.repeat = 4;
    QVERIFY(run.Prepare("press Play\nexpect Play_Mode becomes \"Play\" within 1 s\nwait 1 s", plan));
    Players().at("plays")(run.line);
    // The time the runner names in its "waiting up to 30 s" message. The line itself says when it
    // is gone and when it is back, which the two timers below play.
    run.runner->SetReconnectMs(30000);
    run.clock.At(1100, [&] { run.line.GoAway("the port went away"); });
    run.clock.At(3100, [&] { run.line.ComeBack(); });
    run.Start();
    run.Go();
    QCOMPARE(run.status, 1); // something was lost
    QCOMPARE(run.runner->Passes(), 4LL);
    QCOMPARE(run.runner->Passed(), 3LL);
    QCOMPARE(run.runner->Failed(), 0LL);
    // The cut expectation is neither held nor failed, so the 4 passes give 3 held and 1 not
    // checked. The status is 1 all the same.
    QCOMPARE(run.runner->NotChecked(), 1LL);
    const auto at = [&](std::int64_t ms) {
        return QString::fromStdString(
            FormatTime(FakeClock().Wall() + std::chrono::milliseconds(ms), 3));
    };
    QVERIFY2(run.printed.contains("port lost " + at(1100) +
                                  ": the port went away; waiting up to 30 s for it"),
             qPrintable(run.printed.join('\n')));
    QVERIFY(run.printed.contains("port back " + at(3100) + " after 2.000 s"));
    // The cut pass's own line counts what it left, as the totals do.
    QVERIFY2(run.printed.contains("pass 2: 0 passed, 0 failed, 1 not checked"),
             qPrintable(run.printed.join('\n')));
    QVERIFY(run.printed.contains("pass 3: 1 passed, 0 failed"));
    QVERIFY(run.printed.contains("  port lost 1 time, 2.000 s in all, the longest 2.000 s from " +
                                 at(1100)));
    QCOMPARE(run.printed.back(), QString("3 passed, 0 failed, 1 not checked, 1 outage"));
    QCOMPARE(run.runner->Outages().size(), std::size_t(1));
    // An outage that ended has its end filled in; the test of a line that does not come back looks
    // for the opposite.
    QVERIFY(run.runner->Outages()[0].to.has_value());
    // Nothing was sent while the line was away: pass 3's Play goes at 3100.
    QCOMPARE(run.line.sentAtMs, (std::vector<std::int64_t>{0, 1080, 3100, 4180}));
}

// Pass 1 holds at once on the Play from before the run and is cut in its wait at 700 ms. Pass 2
// starts at 1000 ms and gets no frame, so it fails at 1500 ms; if the old text had been kept, it
// would have held.
void tst_Runner::aLineBackForgetsTheFields()
{
    // Frames were missed while the line was away: what the player said before counts no more.
    Run run;
    RunPlan plan;
    plan.repeat = 2;
    QVERIFY(run.Prepare("expect Play_Mode is \"Play\" within 500 ms\nwait 1 s", plan));
    Players().at("playing before")(run.line);
    run.clock.At(700, [&] { run.line.GoAway("gone"); });
    run.clock.At(1000, [&] { run.line.ComeBack(); });
    run.Start();
    run.Go();
    QCOMPARE(run.runner->Passed(), 1LL);
    QCOMPARE(run.runner->Failed(), 1LL);
    QCOMPARE(run.runner->Tallies()[0].firstDetail,
             std::string("Play_Mode reads \"Unknown\" after 500 ms"));
}

// GoAway followed by Lose is one outage, not two: the second call settles the first. Lose comes at
// 1100 + 5000 = 6100 ms, to agree with the reconnect time given to the runner.
void tst_Runner::aLineNotBackEndsTheRun()
{
    Run run;
    RunPlan plan;
    plan.repeat = 5;
    QVERIFY(run.Prepare("press Play\nexpect Play_Mode becomes \"Play\" within 1 s\nwait 1 s", plan));
    Players().at("plays")(run.line);
    run.runner->SetReconnectMs(5000);
    run.clock.At(1100, [&] { run.line.GoAway("the port went away"); });
    run.clock.At(6100, [&] { run.line.Lose("the port went away; not back within 5 s"); });
    run.Start();
    run.Go();
    QCOMPARE(run.status, 1);
    // The pass that was cut counts as a pass; the three that were still to come do not, nor are
    // their expectations counted as not checked.
    QCOMPARE(run.runner->Passes(), 2LL);
    QCOMPARE(run.runner->Outages().size(), std::size_t(1));
    QVERIFY(!run.runner->Outages()[0].to.has_value());
    QVERIFY(run.printed.contains("port not back after 5 s: the run ends"));
    QCOMPARE(run.printed.back(), QString("1 passed, 0 failed, 1 not checked, 1 outage"));
    QCOMPARE(run.clock.Armed(), std::size_t(0));
}

void tst_Runner::aByteNotTakenFailsTheRunAndTheRestGoesOn()
{
    Run run;
    QVERIFY(run.Prepare("press Stop Play\nexpect Play_Mode is \"Play\" within 1 s"));
    Players().at("plays")(run.line);
    // The refused byte is Stop, the first of the two keys. Play after it still goes out and is
    // answered, so the expectation holds and only the status tells of the loss.
    run.line.RefuseNext(1);
    run.Start();
    run.Go();
    // Every expectation held, and still the run failed: it did not send what it was asked to.
    QCOMPARE(run.printed.back(), QString("1 passed, 0 failed"));
    QCOMPARE(run.status, 1);
    QCOMPARE(run.line.sent, (std::vector<std::uint8_t>{trevalo::KeyByteOf(47)}));
}

// Built without Run, as two runners have to share one line and one clock. The first sees a Play
// frame, so its expectation of "Unknown" fails after 1 s with status 1.
void tst_Runner::fieldsAreTheRunsOwnFromItsFrames()
{
    // Two runs in turn on one line: the second starts from "Unknown", whatever the first saw.
    FakeClock clock;
    FakeLine line(clock);
    std::vector<Script> scripts{{"s.txt", {}}};
    ScriptError error;
    QVERIFY(ParseScript("expect Play_Mode is \"Unknown\" within 1 s", scripts[0].steps, error));
    QStringList printed;
    auto print = [&](const std::string &text) {
        printed << QString::fromStdString(text);
        return true;
    };
    {
        // The inner block ends the first runner's life before the second is made.
        Runner first(line, clock, scripts, 0, {}, print);
        line.Receive(FrameOf(item::kPlayMode, value::kPlay));
        int status = -1;
        first.Start([&](int code) { status = code; });
        clock.Advance(2000, [&] { return status >= 0; });
        QCOMPARE(status, 1);
    }
    // The runner has to take its handler off the line when it is destroyed; otherwise the next
    // frame would be handed to an object that is gone.
    QVERIFY(!line.OnFrame);
    Runner second(line, clock, scripts, 0, {}, print);
    int status = -1;
    second.Start([&](int code) { status = code; });
    clock.Advance(2000, [&] { return status >= 0; });
    QCOMPARE(status, 0);
    // The first run printed two lines, its FAIL and its count, so entry 2 is the second run's
    // verdict.
    QCOMPARE(printed.at(2), QString("PASS s.txt:1: expect Play_Mode is \"Unknown\" within 1 s "
                                    "(reads it already)"));
}

// Runs without an application object, and so without an event loop: time moves only through the
// clock's Advance. A test that used a real Qt timer would wait in vain here.
QTEST_APPLESS_MAIN(tst_Runner)
#include "tst_runner.moc"
