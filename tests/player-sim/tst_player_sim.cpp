// The simulated player, run as the program it is: its device and line settings, its clock, its
// log, its line faults, its command input and how it ends. What it answers to each key is tested
// against the player itself in tst_player.
#include "form_state.h"
#include "frame_text.h"
#include "keys.h"
#include "pty_pair.h"
#include "receiver.h"
#include "simulator_process.h"
#include "status_frame.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace trevalo;

namespace
{

// One limit shared by the waits for processes, logs and frames. It bounds a failing run; a passing
// one goes on as soon as the awaited thing arrives.
constexpr int kWaitMs = 15000; // generous: the machine may be busy

// A frame the simulator has no reason to send by itself; asked for on stdin after a test's own
// frames, it proves that nothing else was sent in between.
const QByteArray kSentinelCommand = "raw 7E FF";
// Two bytes, 7E FF: a character that opens none of the frames expected here, then the frame
// terminator. It reads as a frame of its own, and a stray frame ahead of it shows up in its place.
const QByteArray kSentinel = QByteArray("~") + char(0xFF);

// What the console's own receiver makes of the bytes on a descriptor.
class FdSource : public ByteSource
{
public:
    // The descriptor is borrowed: nothing here closes it, so its owner must outlive the source.
    explicit FdSource(int fd) : fd_(fd) {}
    int InQueCount() override
    {
        int n = 0;
        // FIONREAD gives the number of bytes waiting to be read. A failed call becomes -1, which
        // keeps it apart from an empty queue, 0.
        return ::ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
    }
    int Read(void *buffer, int count) override
    {
        const ssize_t n = ::read(fd_, buffer, size_t(count));
        // A failed read counts as no bytes, so the caller never sees a negative length.
        return n < 0 ? 0 : int(n);
    }

private:
    int fd_;
};

// Stands in for the console's form. It counts the lines and keeps the last text set for each
// label, so a test checks the final state and not the order of the updates.
class LabelSink : public RxSink
{
public:
    void InsertLine(const std::uint8_t *, std::size_t) override { ++lines; }
    void SetStatusText(const StatusItemRow &item, std::string_view text) override
    {
        // The view need not end in a null character, so it is copied into a std::string before Qt
        // converts it.
        labels[QString::fromLatin1(item.label)] = QString::fromStdString(std::string(text));
    }
    int lines = 0;
    std::map<QString, QString> labels;
};

// waitForFinished() answers false for a process that has already ended.
bool ended(QProcess &process)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(kWaitMs);
}

// CPU time the process has used since it started, user and system together, or -1 when /proc can't
// be read or doesn't have the expected form. A caller that wants the use over a span has to take
// the difference of two calls.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold blanks) start after the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The list starts at the third field of the stat line, the process state, so indexes 11 and 12
    // are the fields 14 and 15: user and system time. Index 12 needs at least 13 entries.
    if (fields.size() < 13)
        return -1;
    // The kernel counts in clock ticks. With 100 ticks a second, 30 of user time and 20 of system
    // time give 0.5 seconds.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

} // namespace

// Each test starts the processes it needs and lets them go with its local objects. The class holds
// no fields, so tests can run alone or in any order. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class tst_PlayerSim : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void printsDeviceAndSetsTheLine();
    void clockReportsEverySecond();
    void consoleReceiverShowsThePlayer();
    void logNamesEveryByte_data();
    void logNamesEveryByte();
    void logGapIsTimeBetweenBytes();
    void logGoesToStderrByDefault();
    void faultsSendWhatTheySay_data();
    void faultsSendWhatTheySay();
    void garbageNeverEndsAFrame();
    void burstLargerThanTheLineBuffer();
    void splitWritesBytesApart();
    void splitModeSplitsAnswers();
    void sleepDelaysTheNextCommand();
    void commandErrors_data();
    void commandErrors();
    void scriptRunsAtStart();
    void scriptWithBadLineStopsAtStart();
    void stdinEndQuitsWhenTold();
    void quitGivesUpOnAConsoleThatDoesNotRead();
    void stdinEndIsIgnoredOtherwise();
    void signalsEndCleanly_data();
    void signalsEndCleanly();
    void servesGivenPort();
    void portThatGoesAwayEndsTheSimulator();
    void portThatCannotBeServed_data();
    void portThatCannotBeServed();
    void helpDescribesMapping();
    void badCommandLine_data();
    void badCommandLine();
    void logThroughALinkIsRefused();
    void linkStandsForTheLineAndOutlivesAKill();
    void linkLeavesWhatIsNotItsOwn_data();
    void linkLeavesWhatIsNotItsOwn();
    void idleDoesNotSpin();
};

void tst_PlayerSim::initTestCase()
{
    // Qt Test runs none of the tests when this slot fails, so a missing program gives one clear
    // message and not a long row of time-outs.
    QVERIFY2(QFileInfo(simulatorPath()).isExecutable(),
             qPrintable(QStringLiteral("simulator not built at ") + simulatorPath()));
}

// ---- the program -----------------------------------------------------------------------------

void tst_PlayerSim::printsDeviceAndSetsTheLine()
{
    // Checks the line from the console's end: the settings are read back through the console's
    // descriptor, then compared with what the log claims, and at last the line is shown to be
    // silent until asked.
    SimulatorProcess sim;
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY2(sim.device().startsWith(QStringLiteral("/dev/")), qPrintable(sim.device()));
    QVERIFY(::isatty(console.fd()));

    termios tio{};
    QCOMPARE(::tcgetattr(console.fd(), &tio), 0);
    QCOMPARE(::cfgetispeed(&tio), speed_t(B4800));
    QCOMPARE(::cfgetospeed(&tio), speed_t(B4800));
    // CSIZE is a mask of several bits, so the masked value is compared whole; testing for a set
    // bit would accept other sizes too.
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(tio.c_cflag & CMSPAR);    // space parity; the pseudo-terminal drops PARENB itself
    QVERIFY(!(tio.c_cflag & CSTOPB)); // one stop bit
    QVERIFY(!(tio.c_cflag & PARODD)); // space, not mark
    QVERIFY(!(tio.c_cflag & CRTSCTS));
    QVERIFY(tio.c_cflag & CREAD);
    // Raw: no echo of the console's key bytes back at it, nothing translated either way.
    QVERIFY(!(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)));
    // Status frames and key codes are binary. ISTRIP would cut 0xFF to 0x7F, IXON would swallow
    // 0x11 and 0x13, and ICRNL would turn the code 0x0D into 0x0A.
    QVERIFY(!(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | INPCK)));
    QVERIFY(!(tio.c_oflag & OPOST));

    // The device name is escaped because it becomes part of a pattern. The words
    // "(pseudo-terminal)" belong to a line the simulator made itself; servesGivenPort expects the
    // line without them.
    QVERIFY(sim.waitForLog(QRegularExpression(
                               QStringLiteral("-- player on %1 \\(pseudo-terminal\\): 4800 baud, "
                                              "8 data bits, space parity.*1 stop bit, raw")
                                   .arg(QRegularExpression::escape(sim.device()))))
                .hasMatch());
    // Nothing is sent before the console asks.
    QVERIFY(sim.command(kSentinelCommand));
    // The sentinel has to be the first frame to arrive. Anything the player had sent by itself
    // would have been read in its place.
    QCOMPARE(readableFrames(console.frames(1)), QStringList{readable(kSentinel)});
}

void tst_PlayerSim::clockReportsEverySecond()
{
    // A player second lasts 100 ms here, so the test sees several of them without waiting in real
    // time.
    SimulatorProcess sim({"--tick-ms", "100"});
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(console.write(keyBytes({47})));
    // Play answers with its mode and then the five time items, seconds last and at zero. Later
    // ticks count on from that zero.
    QCOMPARE(readableFrames(console.frames(6)),
             readableFrames(framesOf({"03 09", "07 01", "08 01", "09 00", "0A 00", "0B 00"})));
    // Within a minute only the seconds change, and they go out on every tick, one by one.
    QCOMPARE(readableFrames(console.frames(5)),
             readableFrames(framesOf({"0B 01", "0B 02", "0B 03", "0B 04", "0B 05"})));

    // Pause halts the clock; ticks that were already queued may still come before the answer.
    QVERIFY(console.write(keyBytes({46})));
    // Reads up to the answer to Pause, however many ticks come before it. The list is kept, as its
    // last tick tells where the clock stopped.
    QList<QByteArray> got = console.framesUntil(frame("03 0B"));
    QVERIFY(!got.isEmpty() && got.last() == frame("03 0B"));
    // The sleep holds back the sentinel for five tick lengths. A clock still running would put a
    // seconds frame in front of it.
    QVERIFY(sim.command("sleep 500"));
    QVERIFY(sim.command(kSentinelCommand));
    QCOMPARE(readableFrames(console.frames(1)), QStringList{readable(kSentinel)});

    // Playing on continues from where the clock stood.
    const int secondsBefore =
        QByteArray(got.size() > 1 ? got[got.size() - 2].mid(3, 2) : "05").toInt();
    // The second-last frame read holds the last second shown. With 0B 06, 0B 07, 03 0B, the two
    // characters at offset 3 are "07", which gives 7. If the pause answer came alone, the last
    // second shown was the 05 read before it.
    QVERIFY(console.write(keyBytes({46})));
    // The next second must follow with no jump and no repeat: after 7 comes 8, padded to two
    // digits as "0B 08". Playing on sends the mode and this tick, not the five times again.
    QCOMPARE(readableFrames(console.frames(2)),
             readableFrames(framesOf({"03 09", QStringLiteral("0B %1")
                                                   .arg(secondsBefore + 1, 2, 10, QChar('0'))
                                                   .toLatin1()
                                                   .constData()})));

    // Stop ends the clock for good.
    QVERIFY(console.write(keyBytes({45})));
    // As with Pause, ticks already on their way may come first, so only the last frame read is
    // compared.
    got = console.framesUntil(frame("03 0A"));
    QVERIFY(!got.isEmpty() && got.last() == frame("03 0A"));
    // Again five tick lengths of silence, with the sentinel to prove it.
    QVERIFY(sim.command("sleep 500"));
    QVERIFY(sim.command(kSentinelCommand));
    QCOMPARE(readableFrames(console.frames(1)), QStringList{readable(kSentinel)});
}

void tst_PlayerSim::consoleReceiverShowsThePlayer()
{
    // Ticks an hour apart keep the clock from adding seconds frames to the ten counted below.
    SimulatorProcess sim({"--tick-ms", "3600000", "--tray-open", "--disc-load-ms", "0"});
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(console.write(keyBytes({4, 47, 29})));
    // The state object stays the same over all calls of the receiver, so a frame that arrives in
    // pieces can be completed on a later call.
    FormState state;
    FdSource source(console.fd());
    LabelSink sink;
    // 01 01, 02 03, 02 04, then play and its five times, then the repeat mode: ten frames.
    QTRY_VERIFY_WITH_TIMEOUT((Comm1RxChar(state, source, sink), sink.lines >= 10), kWaitMs);
    // The wait above ends at ten lines or more; this makes sure there were no more than ten.
    QCOMPARE(sink.lines, 10);
    // Looking up a label that was never set yields an empty string, so a missing update fails the
    // comparison and doesn't crash the test.
    QCOMPARE(sink.labels[QStringLiteral("Tray_Status")], QStringLiteral("Close"));
    QCOMPARE(sink.labels[QStringLiteral("Disc_Type")], QStringLiteral("DVD"));
    QCOMPARE(sink.labels[QStringLiteral("Play_Mode")], QStringLiteral("Play"));
    QCOMPARE(sink.labels[QStringLiteral("Repeat_Status")], QStringLiteral("Chapter"));
    QCOMPARE(sink.labels[QStringLiteral("Title_Number")], QStringLiteral("1"));
    QCOMPARE(sink.labels[QStringLiteral("Chapter_Number")], QStringLiteral("1"));
    // The frame carries two digits, 00, and the label shows the plain number 0.
    QCOMPARE(sink.labels[QStringLiteral("Seconds_Number")], QStringLiteral("0"));
}

void tst_PlayerSim::logNamesEveryByte_data()
{
    // Rows sit at the edges of the ranges. Bytes 1 to 200 are keypad codes with their own value;
    // 201 to 251 are keys, numbered from the byte less 200, so 0xE9, which is 233, is key 33. Zero
    // and 252 to 255 belong to neither.
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("text");
    QTest::newRow("first key") << 0xC9 << "rx 0xC9 key 1 Standby";
    QTest::newRow("open/close") << 0xCC << "rx 0xCC key 4 Open/Close";
    QTest::newRow("key with a blank in its name") << 0xE9 << "rx 0xE9 key 33 Volumn +";
    QTest::newRow("puser") << 0xF6 << "rx 0xF6 key 46 Puser";
    QTest::newRow("last key") << 0xFB << "rx 0xFB key 51 nc";
    QTest::newRow("first keypad code") << 0x01 << "rx 0x01 keypad 1";
    QTest::newRow("keypad 128") << 0x80 << "rx 0x80 keypad 128";
    QTest::newRow("last keypad code") << 0xC8 << "rx 0xC8 keypad 200";
    QTest::newRow("nul") << 0x00 << "rx 0x00 not a key or keypad code";
    QTest::newRow("above the keys") << 0xFC << "rx 0xFC not a key or keypad code";
    QTest::newRow("terminator value") << 0xFF << "rx 0xFF not a key or keypad code";
}

void tst_PlayerSim::logNamesEveryByte()
{
    QFETCH(int, byte);
    QFETCH(QString, text);
    // With a tick of an hour no clock event comes between start and the byte under test.
    SimulatorProcess sim({"--tick-ms", "3600000"});
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(console.write(QByteArray(1, char(byte))));
    // The multiline option lets ^ and $ match at each log line, so the whole line is checked and
    // not a part of it. The row's text is escaped because of names such as "Volumn +", where the
    // plus would act as a repeat.
    const QRegularExpressionMatch m = sim.waitForLog(QRegularExpression(
        QStringLiteral(
            "^\\+(\\d+)\\.(\\d{3})s (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) "
            "%1  first byte$")
            .arg(QRegularExpression::escape(text)),
        QRegularExpression::MultilineOption));
    QVERIFY2(m.hasMatch(), qPrintable(sim.log()));
    // The wall clock is today's.
    const QDateTime wall =
        QDateTime::fromString(m.captured(3), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    QVERIFY(wall.isValid());
    // Ten minutes of tolerance in either direction absorb a slow start. Comparing full date-times
    // keeps the check valid when midnight passes between log and test.
    QVERIFY(qAbs(wall.secsTo(QDateTime::currentDateTime())) < 600);
}

void tst_PlayerSim::logGapIsTimeBetweenBytes()
{
    SimulatorProcess sim({"--tick-ms", "3600000"});
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    // Captures the seconds and the milliseconds since start, then steps over the date and the time
    // of day.
    const QString stamp = QStringLiteral("^\\+(\\d+)\\.(\\d{3})s \\S+ \\S+ ");
    QVERIFY(console.write(keyBytes({4})));
    const QRegularExpressionMatch first = sim.waitForLog(
        QRegularExpression(stamp + QStringLiteral("rx 0xCC key 4 Open/Close  first byte$"),
                           QRegularExpression::MultilineOption));
    QVERIFY(first.hasMatch());
    // The first byte has been taken in; whatever the load, the second comes at least this late.
    QTest::qWait(400);
    // 0x80 has its top bit set, so this also shows that such a byte reaches the player whole.
    QVERIFY(console.write(QByteArray(1, char(0x80))));
    const QRegularExpressionMatch second = sim.waitForLog(
        QRegularExpression(stamp + QStringLiteral("rx 0x80 keypad 128  gap (\\d+) ms$"),
                           QRegularExpression::MultilineOption));
    QVERIFY2(second.hasMatch(), qPrintable(sim.log()));
    // Both stamps are turned into milliseconds: "+1.234s" gives 1 * 1000 + 234 = 1234.
    const qint64 t1 = first.captured(1).toLongLong() * 1000 + first.captured(2).toLongLong();
    const qint64 t2 = second.captured(1).toLongLong() * 1000 + second.captured(2).toLongLong();
    const qint64 gap = second.captured(3).toLongLong();
    QVERIFY2(gap >= 400, qPrintable(QString::number(gap)));
    // Exact equality is right here, as the gap must agree with the stamps printed on the two
    // lines: +0.120s and +0.530s call for a gap of 410 ms. A gap taken from another clock reading
    // could be off by one.
    QCOMPARE(gap, t2 - t1);
}

void tst_PlayerSim::logGoesToStderrByDefault()
{
    // The log goes to stderr here, so the check on stdout below can show that the two streams stay
    // apart.
    SimulatorProcess sim({"--tick-ms", "3600000"}, SimulatorProcess::LogTo::Stderr);
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(console.write(keyBytes({4})));
    // The player starts with its tray closed, so the first press of key 4 opens it.
    QCOMPARE(readableFrames(console.frames(1)), readableFrames(framesOf({"01 00"})));
    QVERIFY(
        sim.waitForLog(QRegularExpression(QStringLiteral("rx 0xCC key 4 Open/Close  first byte\n")))
            .hasMatch());
    QVERIFY(sim.waitForLog(QRegularExpression(QStringLiteral("-- key 4: tray open\n"))).hasMatch());
    // The log shows a frame as the bytes sent: the characters "01 00" in hex, the terminator FF,
    // and the meaning in brackets.
    QVERIFY(sim.waitForLog(
                   QRegularExpression(QStringLiteral("tx 30 31 20 30 30 FF  \\(Tray: Open\\)\n")))
                .hasMatch());
    // stdout holds the device alone.
    QVERIFY(sim.process().readAllStandardOutput().isEmpty());
}

void tst_PlayerSim::faultsSendWhatTheySay_data()
{
    // Each row pairs a command line with the exact bytes it has to put on the line. No bytes may
    // come before them or follow them, which the test proves with the sentinel.
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("frame as typed, lower case") << QByteArray("frame 0a 2c") << frame("0a 2c");
    QTest::newRow("frame with an unknown item") << QByteArray("frame 0C 01") << frame("0C 01");
    // A raw command adds no terminator: the FF in this row is one the command asked for, and the
    // 41 after it stays an open piece of a frame.
    QTest::newRow("raw bytes, nothing added")
        << QByteArray("raw 00 0a FF 41") << QByteArray::fromHex("000AFF41");
    QTest::newRow("unknown item and values")
        << QByteArray("unknown") << frame("0C 00") + frame("03 19") + frame("02 08");
    // The length counts the characters before the terminator. The default gives five for "03 0C"
    // and nine dashes, so 14, and then FF.
    QTest::newRow("overlong, default length")
        << QByteArray("overlong") << QByteArray("03 0C") + QByteArray(9, '-') + char(0xFF);
    // 11 characters are the five of "03 0C" and six dashes; the terminator makes it 12 bytes on
    // the line.
    QTest::newRow("overlong 11") << QByteArray("overlong 11")
                                 << QByteArray("03 0C") + QByteArray(6, '-') + char(0xFF);
    // Five characters and 295 dashes make 300, far past the five characters an ordinary frame
    // holds before its terminator.
    QTest::newRow("overlong 300") << QByteArray("overlong 300")
                                  << QByteArray("03 0C") + QByteArray(295, '-') + char(0xFF);
    QTest::newRow("split, default frame") << QByteArray("split") << frame("03 13");
    // Splitting changes when the bytes are written, not which ones, so the expected bytes are
    // those of a plain frame.
    QTest::newRow("split, given frame") << QByteArray("split 30 01 00") << frame("01 00");
    QTest::newRow("burst of 3 counts the seconds")
        << QByteArray("burst 3") << frame("0B 00") + frame("0B 01") + frame("0B 02");
    // The expected bytes are built by counting: i = 59 gives "0B 59", i = 60 starts again at "0B
    // 00", and the last, i = 61, gives "0B 01".
    QTest::newRow("burst wraps at 60") << QByteArray("burst 62") << [] {
        QByteArray all;
        for (int i = 0; i < 62; ++i)
            all +=
                frame(QByteArray::number(i % 60).rightJustified(2, '0').prepend("0B ").constData());
        return all;
    }();
    QTest::newRow("burst of a given frame")
        << QByteArray("burst 2 03 09") << frame("03 09") + frame("03 09");
    QTest::newRow("status like display")
        << QByteArray("status")
        << frame("05 1B") + frame("04 19") + frame("01 01") + frame("02 04") + frame("06 22") +
               frame("06 1D") + frame("03 16") + frame("03 18") + frame("03 0A");
    // A key given as a command has the same effect as its byte from the console: the tray opens
    // and 01 00 goes out.
    QTest::newRow("key command acts like the key") << QByteArray("key 4") << frame("01 00");
    QTest::newRow("comment and blanks around")
        << QByteArray("  frame 03 09   # play") << frame("03 09");
}

void tst_PlayerSim::faultsSendWhatTheySay()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, expected);
    SimulatorProcess sim({"--tick-ms", "3600000"});
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(sim.command(command));
    // Sent right behind the command under test, so it marks the end of that command's output.
    QVERIFY(sim.command(kSentinelCommand));
    // Exactly the expected bytes and the sentinel are asked for. One byte too many from the
    // command would push the end of the sentinel out of this range and fail the comparison.
    const QByteArray got = console.read(expected.size() + kSentinel.size());
    QCOMPARE(readable(got), readable(expected + kSentinel));
    // The log repeats the command as it was typed, with leading blanks and the comment after #,
    // even where those have no effect on what is sent.
    QVERIFY(
        sim.waitForLog(QRegularExpression(QStringLiteral("-- command: ") +
                                          QRegularExpression::escape(QString::fromLatin1(command))))
            .hasMatch());
}

void tst_PlayerSim::garbageNeverEndsAFrame()
{
    QByteArray first;
    // Two separate processes with the same seed, since the sequence has to be repeatable from one
    // start to the next.
    for (int run = 0; run < 2; ++run) {
        SimulatorProcess sim({"--seed", "7"});
        SimulatorConsole console;
        QVERIFY(sim.startWithConsole(console));
        QVERIFY(sim.command("garbage 3000"));
        QVERIFY(sim.command(kSentinelCommand));
        const QByteArray got = console.read(3000 + kSentinel.size());
        // The size is checked first because the lines below index into the bytes.
        QCOMPARE(got.size(), 3000 + kSentinel.size());
        QVERIFY(got.endsWith(kSentinel));
        // An FF within the garbage would end a frame and let what follows be read as a new one.
        // Without it the whole run stays one piece up to the sentinel's terminator.
        QCOMPARE(got.left(3000).indexOf(char(0xFF)), -1);
        // Pseudo-random, not a constant fill.
        QVERIFY(got.left(3000).count(got[0]) < 100);
        // The first run's bytes are the reference, and the second run is compared with them,
        // sentinel included.
        if (run == 0)
            first = got;
        else
            QCOMPARE(got, first); // the same seed gives the same bytes
    }
    // A different seed has to give different bytes; otherwise the option would have no effect and
    // the comparison above would prove nothing.
    SimulatorProcess other({"--seed", "8"});
    SimulatorConsole console;
    QVERIFY(other.startWithConsole(console));
    QVERIFY(other.command("garbage 3000"));
    QVERIFY(console.read(3000) != first.left(3000));
}

void tst_PlayerSim::burstLargerThanTheLineBuffer()
{
    // 20,000 frames are far more than a pseudo-terminal holds: the simulator has to wait for the
    // console to read and must lose nothing.
    constexpr int kFrames = 20000;
    SimulatorProcess sim;
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(sim.command("burst 20000"));
    QVERIFY(sim.command(kSentinelCommand));
    // 20,000 frames of six bytes and the two sentinel bytes make 120,002 bytes. They get a limit
    // of a minute, longer than the usual wait.
    QByteArray bytes =
        console.read(qsizetype(kFrames) * kStatusFrameSize + kSentinel.size(), 60000);
    QList<QByteArray> frames = takeFrames(bytes);
    // Checked before the loop, which reads the list by index. A lost terminator would join two
    // frames and make the count too small.
    QCOMPARE(frames.size(), kFrames + 1);
    for (int i = 0; i < kFrames; ++i) {
        // The expected frame comes from the console's own encoder, so the two sides are held to
        // one format. The seconds wrap at 60: the last frame, i = 19999, carries 19.
        const QByteArray want =
            QByteArray::fromStdString(EncodeStatusFrame(status_item::kSeconds, i % 60));
        // The message is built only for a frame that differs, which spares the loop 20,000
        // strings.
        if (frames[i] != want)
            QFAIL(qPrintable(QStringLiteral("frame %1 is %2").arg(i).arg(readable(frames[i]))));
    }
    QCOMPARE(frames.last(), kSentinel);
    QVERIFY(sim.waitForLog(QRegularExpression(QStringLiteral("\\(burst of 20000 frames\\)")))
                .hasMatch());
}

void tst_PlayerSim::splitWritesBytesApart()
{
    SimulatorProcess sim;
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(sim.command("split 120 03 09"));
    QCOMPARE(readable(console.read(6)), readable(frame("03 09")));
    // Each byte is a write of its own, at least the delay after the one before (by the
    // simulator's clock, which is what it promises; the reader's timing depends on the load).
    QList<qint64> times;
    // One match per byte written: its stamp, its value in hex and its part number. A write of two
    // bytes at once would not fit the pattern and would be missing from the result.
    const QRegularExpression part(
        QStringLiteral("^\\+(\\d+)\\.(\\d{3})s \\S+ \\S+ tx ([0-9A-F]{2})  \\(split 120 ms apart, "
                       "part (\\d)/6\\)$"),
        QRegularExpression::MultilineOption);
    // The log is read as a whole below, so its last line must be there first.
    QVERIFY(sim.waitForLog(QRegularExpression(QStringLiteral("part 6/6"))).hasMatch());
    QRegularExpressionMatchIterator it = part.globalMatch(sim.log());
    QByteArray bytes;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        times << m.captured(1).toLongLong() * 1000 + m.captured(2).toLongLong();
        bytes += char(m.captured(3).toInt(nullptr, 16));
        // The part number has to equal the count of matches so far, which shows that parts 1 to 6
        // come in order with none left out or repeated.
        QCOMPARE(m.captured(4).toInt(), int(times.size()));
    }
    QCOMPARE(readable(bytes), readable(frame("03 09")));
    // Six bytes have five gaps between them, each checked on its own; an average would hide two
    // bytes written together.
    for (int i = 1; i < times.size(); ++i)
        QVERIFY2(times[i] - times[i - 1] >= 120,
                 qPrintable(QString::number(times[i] - times[i - 1])));
}

void tst_PlayerSim::splitModeSplitsAnswers()
{
    SimulatorProcess sim({"--tick-ms", "3600000"});
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    // Unlike split, which sends one frame, this setting stays on and applies to the answers that
    // follow, until it is set to 0.
    QVERIFY(sim.command("splitmode 30"));
    // Commands and key bytes come by different ways; let the command be taken first.
    QVERIFY(sim.waitForLog(QRegularExpression(QStringLiteral("-- command: splitmode 30\n")))
                .hasMatch());
    QVERIFY(console.write(keyBytes({4})));
    QCOMPARE(readableFrames(console.frames(1)), readableFrames(framesOf({"01 00"})));
    // The terminator goes out as the sixth part, alone, so a reader sees five characters without
    // an end for a while.
    QVERIFY(sim.waitForLog(QRegularExpression(QStringLiteral("tx FF  \\(Tray: Open, part 6/6\\)")))
                .hasMatch());
    QVERIFY(sim.command("splitmode 0"));
    // The same wait as before: the key byte could otherwise overtake the command and still get a
    // split answer.
    QVERIFY(
        sim.waitForLog(QRegularExpression(QStringLiteral("-- command: splitmode 0\n"))).hasMatch());
    QVERIFY(console.write(keyBytes({4})));
    // The second press of key 4 closes the tray, which brings three frames: the tray and two for
    // the disc.
    QCOMPARE(readableFrames(console.frames(3)),
             readableFrames(framesOf({"01 01", "02 03", "02 04"})));
    // With splitting off, all six bytes are in one log line and no part number follows the
    // meaning.
    QVERIFY(sim.waitForLog(
                   QRegularExpression(QStringLiteral("tx 30 31 20 30 31 FF  \\(Tray: Close\\)")))
                .hasMatch());

    // The same from the command line.
    SimulatorProcess fromStart({"--tick-ms", "3600000", "--split-ms", "10"});
    SimulatorConsole other;
    QVERIFY(fromStart.startWithConsole(other));
    // One key with a one-frame answer is enough here: its first byte must be logged as part 1 of
    // 6.
    QVERIFY(other.write(keyBytes({18})));
    QCOMPARE(readableFrames(other.frames(1)), readableFrames(framesOf({"03 15"})));
    QVERIFY(
        fromStart.waitForLog(QRegularExpression(QStringLiteral("\\(Play Mode: Mute, part 1/6\\)")))
            .hasMatch());
}

void tst_PlayerSim::sleepDelaysTheNextCommand()
{
    SimulatorProcess sim;
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(sim.command("raw 41 FF"));
    // Commands are carried out in the order they arrive, so the pause holds back the one after it.
    QVERIFY(sim.command("sleep 400"));
    QVERIFY(sim.command("raw 42 FF"));
    QCOMPARE(readable(console.read(4)), QStringLiteral("A<FF>B<FF>"));
    const QString log = sim.log();
    const QRegularExpression tx(QStringLiteral("^\\+(\\d+)\\.(\\d{3})s \\S+ \\S+ tx (41|42) FF"),
                                QRegularExpression::MultilineOption);
    // Matches only the two raw writes, by their first byte 41 or 42, so other log lines don't
    // disturb the count of two.
    QRegularExpressionMatchIterator it = tx.globalMatch(log);
    QList<qint64> times;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        times << m.captured(1).toLongLong() * 1000 + m.captured(2).toLongLong();
    }
    QCOMPARE(times.size(), 2);
    // The pause starts when the command is read; the first frame may leave a few milliseconds
    // after that, on the player's next turn of its loop, so the gap between the writes can fall
    // short of the pause by that much.
    QVERIFY2(times[1] - times[0] >= 350, qPrintable(log));
}

void tst_PlayerSim::commandErrors_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown command") << QByteArray("bogus") << "unknown command 'bogus'; try help";
    // The expected text holds a backslash, an x and two digits where the command held the control
    // byte. Written as it came, the sequence would set the title of a terminal showing the log and
    // clear its screen.
    QTest::newRow("unknown command with a title sequence, shown escaped")
        << QByteArray("\x1b]0;owned\x07\x1b[2J")
        << "unknown command '\\x1b]0;owned\\x07\\x1b[2J'; try help";
    QTest::newRow("key 0") << QByteArray("key 0") << "'0' is not a number from 1 to 51";
    QTest::newRow("key 52") << QByteArray("key 52") << "'52' is not a number from 1 to 51";
    QTest::newRow("key without number")
        << QByteArray("key") << "wrong number of arguments for 'key'; try help";
    QTest::newRow("key word") << QByteArray("key play") << "'play' is not a number from 1 to 51";
    QTest::newRow("garbage 0") << QByteArray("garbage 0")
                               << "'0' is not a number from 1 to 1000000";
    // The value doesn't fit into 32 bits. It has to be refused as out of range and quoted in full,
    // not cut down to some smaller number.
    QTest::newRow("garbage beyond 32 bits")
        << QByteArray("garbage 99999999999") << "'99999999999' is not a number from 1 to 1000000";
    QTest::newRow("burst too large")
        << QByteArray("burst 100001") << "'100001' is not a number from 1 to 100000";
    // The optional frame of a burst has two parts, so one extra word is neither of the two
    // accepted forms.
    QTest::newRow("burst with half a frame")
        << QByteArray("burst 3 03") << "burst takes N, or N II VV";
    QTest::newRow("frame with one item character")
        << QByteArray("frame 3 09")
        << "a frame needs two item characters and two value characters, like 03 09";
    QTest::newRow("frame missing value")
        << QByteArray("frame 03") << "wrong number of arguments for 'frame'; try help";
    QTest::newRow("raw not hex") << QByteArray("raw 4G") << "'4G' is not a byte in hex (00 to FF)";
    QTest::newRow("raw three digits")
        << QByteArray("raw 100") << "'100' is not a byte in hex (00 to FF)";
    QTest::newRow("raw nothing") << QByteArray("raw") << "raw needs at least one byte";
    // Nine is just below the accepted range, which starts at 10.
    QTest::newRow("overlong that fits a frame")
        << QByteArray("overlong 9") << "'9' is not a number from 10 to 100000";
    QTest::newRow("split 0") << QByteArray("split 0") << "'0' is not a number from 1 to 3600000";
    QTest::newRow("split with half a frame")
        << QByteArray("split 20 03") << "split takes nothing, MS, or MS II VV";
    QTest::newRow("negative sleep")
        << QByteArray("sleep -1") << "'-1' is not a number from 0 to 3600000";
    QTest::newRow("quit with argument")
        << QByteArray("quit now") << "wrong number of arguments for 'quit'; try help";
    // The line is dropped as a whole. The sentinel that follows also shows that the rest of the
    // long line isn't taken for a further command.
    QTest::newRow("overlong command line")
        << QByteArray(5000, 'x') << "command line longer than 4096 characters skipped";
}

void tst_PlayerSim::commandErrors()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, error);
    SimulatorProcess sim;
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(sim.command(command));
    // The line end after the message pins its full length, so a longer message that merely begins
    // alike doesn't pass.
    QVERIFY2(
        sim.waitForLog(QRegularExpression(QStringLiteral("-- error: ") +
                                          QRegularExpression::escape(error) + QLatin1Char('\n')))
            .hasMatch(),
        qPrintable(sim.log()));
    // Nothing went out for it, and the player goes on.
    QVERIFY(sim.command(kSentinelCommand));
    // The sentinel comes first, so the refused command sent nothing, not even the part of it that
    // could be read.
    QCOMPARE(readable(console.read(kSentinel.size())), readable(kSentinel));
    QCOMPARE(sim.process().state(), QProcess::Running);
}

void tst_PlayerSim::scriptRunsAtStart()
{
    QTemporaryDir dir;
    QFile script(dir.filePath(QStringLiteral("faults.txt")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The comment and the empty line are there to be passed over. The sleep and the key show that
    // a script takes the same commands as stdin, in order.
    script.write("# a demo\n"
                 "frame 03 09\n"
                 "\n"
                 "sleep 200\n"
                 "key 18\n"
                 "overlong 12\n");
    script.close();
    SimulatorProcess sim({"--script", script.fileName()});
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    // 25 bytes: six for the frame, six for the answer to key 18, and 13 for the overlong one,
    // which is 12 characters and its terminator.
    QCOMPARE(readable(console.read(25)),
             readable(frame("03 09") + frame("03 15") + QByteArray("03 0C-------") + char(0xFF)));
    // stdin commands come after the script's.
    QVERIFY(sim.command(kSentinelCommand));
    QCOMPARE(readable(console.read(2)), readable(kSentinel));
}

void tst_PlayerSim::scriptWithBadLineStopsAtStart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.txt"));
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The first line is good and the second is not. The player must refuse the script at start,
    // before it gives out a device.
    script.write("frame 03 09\nburst many\n");
    script.close();
    SimulatorProcess sim({"--script", path}, SimulatorProcess::LogTo::Stderr);
    QVERIFY(!sim.start());
    QVERIFY(ended(sim.process()));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    // Exit code 2 stands for an unusable command line or a file named on it;
    // portThatCannotBeServed expects 1 for a device that can't be used.
    QCOMPARE(sim.process().exitCode(), 2);
    QVERIFY(
        sim.log().contains(path + QStringLiteral(":2: 'many' is not a number from 1 to 100000")));

    SimulatorProcess missing({"--script", dir.filePath(QStringLiteral("none.txt"))},
                             SimulatorProcess::LogTo::Stderr);
    QVERIFY(!missing.start());
    QVERIFY(ended(missing.process()));
    QCOMPARE(missing.process().exitCode(), 2);
    QVERIFY(missing.log().contains(QStringLiteral("can't read the script")));
}

void tst_PlayerSim::stdinEndQuitsWhenTold()
{
    SimulatorProcess sim({"--stdin-commands"});
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(sim.command("frame 03 09"));
    // The last line needs no line end.
    QVERIFY(sim.process().write("frame 03 0A") == 11);
    // Closes stdin once what was written has gone out; the player then finds the end of input
    // right behind an unfinished line.
    sim.process().closeWriteChannel();
    QVERIFY(
        sim.waitForLog(QRegularExpression(QStringLiteral("-- end of stdin: quitting"))).hasMatch());
    // Closing the pseudo-terminal would throw away what the console has not read yet, so the
    // player waits for the console to read.
    QTest::qWait(500);
    QCOMPARE(sim.process().state(), QProcess::Running);
    // Reading both frames is what lets the player go. The second also shows that the unfinished
    // last line was carried out.
    QCOMPARE(readableFrames(console.frames(2)), readableFrames(framesOf({"03 09", "03 0A"})));
    QVERIFY(ended(sim.process()));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(sim.log().contains(QStringLiteral("-- quit\n")));
}

void tst_PlayerSim::quitGivesUpOnAConsoleThatDoesNotRead()
{
    // The counterpart to the wait in stdinEndQuitsWhenTold: with a console that stays open and
    // doesn't read, the wait must have an end of its own, within the limit of ended().
    SimulatorProcess sim;
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(sim.command("frame 03 09"));
    QVERIFY(sim.command("quit"));
    QVERIFY(sim.command("frame 03 0A")); // after quit: not run
    QVERIFY(ended(sim.process()));
    QCOMPARE(sim.process().exitCode(), 0);
    const QString log = sim.log();
    // The one frame sent before quit is six bytes long, and the log has to account for all of
    // them. Giving up still counts as a normal end, with exit code 0.
    QVERIFY2(log.contains(QStringLiteral("-- quit with 6 bytes the console did not take\n")),
             qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("-- command: frame 03 0A")));
}

void tst_PlayerSim::stdinEndIsIgnoredOtherwise()
{
    // Started without --stdin-commands, so the end of input must not end the player. That keeps it
    // usable with no input attached.
    SimulatorProcess sim({"--tick-ms", "3600000"});
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    sim.process().closeWriteChannel();
    QVERIFY(sim.waitForLog(
                   QRegularExpression(QStringLiteral("-- end of stdin; still serving the line")))
                .hasMatch());
    // The key is sent after the end of stdin has been logged, so the answer shows that the line is
    // still served from then on.
    QVERIFY(console.write(keyBytes({4})));
    QCOMPARE(readableFrames(console.frames(1)), readableFrames(framesOf({"01 00"})));
    QCOMPARE(sim.process().state(), QProcess::Running);
}

void tst_PlayerSim::signalsEndCleanly_data()
{
    QTest::addColumn<int>("signal");
    // Signals whose default action would kill the process. Each has to be caught and turned into
    // an orderly end.
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGQUIT, Ctrl+\\") << SIGQUIT;
}

void tst_PlayerSim::signalsEndCleanly()
{
    QFETCH(int, signal);
    // Playing, so that the loop has a timer running when the signal comes.
    SimulatorProcess sim({"--tick-ms", "100"});
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(console.write(keyBytes({47})));
    // Six frames answer Play; the seventh is a tick, which proves that the clock is running before
    // the signal is sent.
    QCOMPARE(console.frames(7).size(), 7);
    QCOMPARE(::kill(pid_t(sim.process().processId()), signal), 0);
    QVERIFY(ended(sim.process()));
    // QProcess reports a process killed by a signal as a crash, so a normal exit shows that the
    // signal was handled.
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(sim.log().contains(QStringLiteral("-- stopping on signal %1\n").arg(signal)));
}

void tst_PlayerSim::servesGivenPort()
{
    PtyPair pair;
    QVERIFY(pair.isOpen());
    // The slave end plays the part of a serial device that already exists. The test keeps the
    // master end and with it the console's role.
    SimulatorProcess sim({"--port", pair.slavePath(), "--tick-ms", "3600000"});
    QVERIFY(sim.start());
    // With a port given, the device the simulator names is that port and not one it made.
    QCOMPARE(sim.device(), pair.slavePath());

    termios tio{};
    // The simulator has to set up a given port just as it does its own, so the main settings are
    // checked again.
    QVERIFY(pair.slaveAttributes(&tio));
    QCOMPARE(::cfgetospeed(&tio), speed_t(B4800));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(tio.c_cflag & CMSPAR);
    QVERIFY(!(tio.c_cflag & CSTOPB));
    QVERIFY(!(tio.c_lflag & (ICANON | ECHO)));

    // Here the test's master end is the console.
    QVERIFY(pair.write(keyBytes({4})));
    QCOMPARE(readable(pair.read(std::chrono::milliseconds(kWaitMs), 6)), readable(frame("01 00")));
    QVERIFY(
        sim.waitForLog(QRegularExpression(QStringLiteral("rx 0xCC key 4 Open/Close  first byte")))
            .hasMatch());
    QVERIFY(sim.log().contains(QStringLiteral("-- player on %1: 4800 baud").arg(pair.slavePath())));

    // The device is taken for the simulator alone.
    const int second = ::open(QFile::encodeName(pair.slavePath()).constData(), O_RDWR | O_NOCTTY);
    if (second >= 0) {
        ::close(second);
        // The kernel lets a privileged process open a terminal that is held exclusively, so a
        // second open may succeed for root and is a failure for others.
        if (::geteuid() != 0)
            QFAIL("a second open of the served device succeeded");
    } else {
        QCOMPARE(errno, EBUSY);
    }
}

void tst_PlayerSim::portThatGoesAwayEndsTheSimulator()
{
    PtyPair pair;
    QVERIFY(pair.isOpen());
    // QProcess of Qt 6.4 hands the test's open descriptors to the child; the simulator would then
    // hold the master itself, and closing it here would unplug nothing.
    QCOMPARE(::fcntl(pair.masterFd(), F_SETFD, FD_CLOEXEC), 0);
    SimulatorProcess sim({"--port", pair.slavePath()});
    QVERIFY(sim.start());
    // An answered key proves that the simulator is serving the port before the port is taken away;
    // otherwise the test might only see a failed start.
    QVERIFY(pair.write(keyBytes({18})));
    QCOMPARE(readable(pair.read(std::chrono::milliseconds(kWaitMs), 6)), readable(frame("03 15")));
    // An unplugged adapter: the simulator must notice once and end, not spin on the hang-up.
    pair.closeMaster();
    QVERIFY(ended(sim.process()));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    // Losing the device is an error, so the exit code is 1, unlike the 0 of a quit or a signal.
    QCOMPARE(sim.process().exitCode(), 1);
    // The loss can be noticed as a hang-up on the descriptor or as a failed read, whichever comes
    // first, so either message will do.
    QVERIFY2(sim.log().contains(QStringLiteral("hung up")) ||
                 sim.log().contains(QStringLiteral("Input/output error")),
             qPrintable(sim.log()));
}

void tst_PlayerSim::portThatCannotBeServed_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    QTest::newRow("no such device")
        << "/dev/trevalo-no-such-port"
        << "opening /dev/trevalo-no-such-port: No such file or directory";
    // /dev/null can be opened, so this row gets past the check of the first one and reaches the
    // test for a terminal.
    QTest::newRow("not a terminal") << "/dev/null"
                                    << "/dev/null is not a terminal device";
}

void tst_PlayerSim::portThatCannotBeServed()
{
    QFETCH(QString, port);
    QFETCH(QString, message);
    SimulatorProcess sim({"--port", port}, SimulatorProcess::LogTo::Stderr);
    // A start that fails must end the process by itself and not leave it waiting on a line it
    // doesn't have.
    QVERIFY(!sim.start());
    QVERIFY(ended(sim.process()));
    QCOMPARE(sim.process().exitCode(), 1);
    QVERIFY2(sim.log().contains(message), qPrintable(sim.log()));
}

void tst_PlayerSim::helpDescribesMapping()
{
    QProcess process;
    // Run directly, as help prints its text and ends without giving out a device to wait for.
    process.start(simulatorPath(), {QStringLiteral("--help")});
    QVERIFY(ended(process));
    QCOMPARE(process.exitCode(), 0);
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY(text.startsWith(QStringLiteral("Usage: trevalo-player-sim")));
    // Samples from each part of the help: options, key numbers, commands and the log's wording. A
    // missing one is shown as the failure message.
    for (const char *needle :
         {"--port DEVICE", "--stdin-commands", "--script FILE", "--log FILE", "4  Open/Close",
          "47 Play", "46 Puser", "42 FF", "41 FB", "29 Repeat", "39 A-B", "1  Standby",
          "overlong [N]", "garbage N", "burst N", "split [MS [II VV]]", "frame II VV", "gap"})
        QVERIFY2(text.contains(QLatin1String(needle)), needle);
}

void tst_PlayerSim::badCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "unknown option '--bogus'";
    QTest::newRow("missing value") << QStringList{"--port"} << "option --port needs a value";
    // An option with an empty value differs from one with no value at all, and has a message of
    // its own.
    QTest::newRow("empty port") << QStringList{"--port="} << "option --port needs a device";
    // Numbers are tried in both spellings, as a separate word here and after an equals sign in the
    // next row.
    QTest::newRow("tick 0") << QStringList{"--tick-ms", "0"}
                            << "option --tick-ms wants a number from 1 to 3600000, not '0'";
    QTest::newRow("tick not a number")
        << QStringList{"--tick-ms=fast"}
        << "option --tick-ms wants a number from 1 to 3600000, not 'fast'";
    // The message is searched for in the error output, so the start of it is enough.
    QTest::newRow("chapter too long") << QStringList{"--chapter-seconds", "3601"}
                                      << "option --chapter-seconds wants a number from 1 to 3600";
    QTest::newRow("unknown disc") << QStringList{"--disc", "bluray"} << "option --disc wants dvd";
    QTest::newRow("flag with value")
        << QStringList{"--standby=yes"} << "option --standby takes no value";
    QTest::newRow("version with value")
        << QStringList{"--version=2"} << "option --version takes no value";
}

void tst_PlayerSim::logThroughALinkIsRefused()
{
    // A link planted at the log's name in a shared folder: refused, its target never written.
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim"));
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("another user's file") > 0);
    file.close();
    const QString log = dir.filePath(QStringLiteral("player.log"));
    // Makes the log's name a link to the victim file, so that opening the log in the usual way
    // would write into that file.
    QVERIFY(QFile::link(victim, log));
    QProcess process;
    process.start(simulatorPath(), {QStringLiteral("--log"), log});
    QVERIFY(ended(process));
    QCOMPARE(process.exitCode(), 2);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains("can't open the log " + log + ": it is a symbolic link"),
             qPrintable(err));
    QVERIFY(process.readAllStandardOutput().isEmpty()); // no device was made
    // Opened again to read what is on disk now. Even an empty file would fail, as opening the log
    // for writing could have cut it short.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("another user's file"));
}

void tst_PlayerSim::badCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QProcess process;
    process.start(simulatorPath(), args);
    QVERIFY(ended(process));
    QCOMPARE(process.exitCode(), 2);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // The output is searched, not compared whole, so other text around the message doesn't matter.
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY(process.readAllStandardOutput().isEmpty()); // no device was made
}

void tst_PlayerSim::linkStandsForTheLineAndOutlivesAKill()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("player"));
    QString first;
    {
        // The block ends this simulator's life before the second one starts, so the link left
        // behind has no player any more.
        SimulatorProcess sim({"--link", link});
        QVERIFY(sim.start());
        first = sim.device();
        QCOMPARE(QFileInfo(link).symLinkTarget(), first);
        // The player answers through its name.
        SimulatorConsole console;
        QVERIFY(console.open(link));
        // The console was opened by the link's name, so an answer shows that the name leads to the
        // line being served.
        QVERIFY(console.write(keyBytes({47})));
        QVERIFY(!console.framesUntil(frame("03 09")).isEmpty());
        // Killed, it leaves its link behind, as a crash would.
        sim.process().kill();
        // The process must be gone before the link is looked at and taken over; a player still
        // alive would keep its claim to the name.
        QVERIFY(sim.process().waitForFinished(kWaitMs));
    }
    QVERIFY(QFileInfo(link).isSymLink());
    {
        // A new player takes the stale name, and removes it when it ends.
        SimulatorProcess sim({"--link", link});
        QVERIFY(sim.start());
        // The name must now lead to the new device, not to the one the killed player had.
        QCOMPARE(QFileInfo(link).symLinkTarget(), sim.device());
        SimulatorConsole console;
        QVERIFY(console.open(link));
        // Sends SIGTERM, which the simulator handles, so it has the chance to remove its link;
        // kill() above gave it none.
        sim.process().terminate();
        QVERIFY(sim.process().waitForFinished(kWaitMs));
        QCOMPARE(sim.process().exitCode(), 0);
    }
    // Both checks are needed. exists() follows a link and is false for one that leads nowhere, so
    // alone it would miss a link left dangling.
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!QFileInfo::exists(link));
}

void tst_PlayerSim::linkLeavesWhatIsNotItsOwn_data()
{
    // A short word that tells the test what to put at the name, compared there as text.
    QTest::addColumn<QString>("there"); // what is at the name before the player starts
    QTest::addColumn<QString>("message");
    QTest::newRow("a file") << "file"
                            << "is there and is no link: nothing replaced";
    QTest::newRow("a folder") << "folder"
                              << "is there and is no link: nothing replaced";
    QTest::newRow("a link to a file") << "link to a file"
                                      << "which is no stale link of a player: nothing replaced";
    QTest::newRow("a link to a live player") << "live player"
                                             << "which is no stale link of a player: nothing replaced";
}

void tst_PlayerSim::linkLeavesWhatIsNotItsOwn()
{
    QFETCH(QString, there);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("player"));
    const QString file = dir.filePath(QStringLiteral("notes.txt"));
    QFile notes(file);
    // The content serves as a marker: if the player wrote through the link, the file would no
    // longer hold these four bytes.
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("kept") == 4);
    notes.close();
    // Made for every row but started only for the live player, where it has to hold the name while
    // the second one tries to take it.
    SimulatorProcess other({"--link", link});
    if (there == "file")
        QVERIFY(QFile::copy(file, link));
    else if (there == "folder")
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("player")));
    else if (there == "link to a file")
        QVERIFY(QFile::link(file, link));
    else
        QVERIFY(other.start());
    const QFileInfo before(link);
    // Noted before the second player runs, for comparison with the state afterwards.
    const QString targetBefore = before.symLinkTarget();
    QProcess process;
    process.start(simulatorPath(), {QStringLiteral("--link"), link});
    QVERIFY(ended(process));
    QCOMPARE(process.exitCode(), 2);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains("--link: " + link) && err.contains(message), qPrintable(err));
    QVERIFY(process.readAllStandardOutput().isEmpty()); // no device was given out
    // A new object, because a QFileInfo may keep what it learned earlier and not look at the disk
    // again.
    const QFileInfo after(link);
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(after.isDir(), before.isDir());
    QCOMPARE(after.symLinkTarget(), targetBefore);
    QVERIFY(notes.open(QIODevice::ReadOnly));
    QCOMPARE(notes.readAll(), QByteArray("kept"));
    // The running player must still own its name: the link leads to its device after the other one
    // was turned away.
    if (there == "live player")
        QCOMPARE(QFileInfo(link).symLinkTarget(), other.device());
}

// A loop that spins shows as CPU time however loaded the machine is; one that sleeps in poll()
// uses next to none. Playing (ticks), stdin closed and a backlog the console does not read are
// the states in which a wrong time-out or a descriptor left in the poll set would spin.
void tst_PlayerSim::idleDoesNotSpin()
{
    SimulatorProcess sim({"--tick-ms", "100"});
    SimulatorConsole console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(console.write(keyBytes({47})));
    // The answer to Play has been read, so the clock is running before the backlog is made.
    QCOMPARE(console.frames(6).size(), 6);
    QVERIFY(sim.command("burst 20000")); // more than the line holds; nobody reads it now
    // The burst went in by the same stream, so the player reads it before it comes to the end of
    // input. Once that end is logged, all three states hold together.
    sim.process().closeWriteChannel();
    QVERIFY(sim.waitForLog(QRegularExpression(QStringLiteral("end of stdin"))).hasMatch());
    const qint64 pid = sim.process().processId();
    // Taken after the setup, so the cost of starting and of the burst's beginning is left out of
    // the measurement.
    const double before = cpuSeconds(pid);
    // A negative value means the figures couldn't be read, and a difference made from it would be
    // worthless.
    QVERIFY(before >= 0);
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(2000);
    const double used = cpuSeconds(pid) - before;
    const double seconds = double(wall.elapsed()) / 1000.0;
    // The limit is a quarter of the time really passed, as the wait may run long. Over two seconds
    // it is 0.5 s of CPU, while a spinning loop would use up to two.
    QVERIFY2(used < 0.25 * seconds,
             qPrintable(QStringLiteral("%1 s of CPU in %2 s").arg(used).arg(seconds)));
    QCOMPARE(sim.process().state(), QProcess::Running);
}

// Runs with a core application and no window system. The moc output is included below because the
// class with Q_OBJECT is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_PlayerSim)
#include "tst_player_sim.moc"
