// trevalo-remote end to end: the built program against the simulated player on a
// pseudo-terminal. Every command, the byte log, a failing expectation, bad input that sends
// nothing (checked in the player's own log), the port lost or the run interrupted half-way, and
// the example script from the repository.
#include "fake_line.h"
#include "hex.h"
#include "jammer.h"
#include "pty_pair.h"
#include "recorder.h"
#include "remote_process.h"
#include "second_reader.h"
#include "simulator_process.h"
#include "status_frame.h"
#include "tcomm.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{

constexpr int kWaitMs = 30000; // generous: the machine may be busy and the build sanitized

// The bytes the player received, in order, as two hex digits each.
QStringList ReceivedBytes(SimulatorProcess &player)
{
    // arg() writes lower-case hex, so the text is raised to upper case to match the literals in
    // the tests. The width of 2 with a '0' fill keeps a small value two digits long: 0xCC gives
    // "CC", and 1 gives "01".
    QStringList bytes;
    for (const SimulatorProcess::Received &r : player.received())
        bytes << QStringLiteral("%1").arg(r.byte, 2, 16, QLatin1Char('0')).toUpper();
    return bytes;
}

// The player dies at once, as a pulled cable or a crashed rig would leave it.
void KillPlayer(SimulatorProcess &player)
{
    // kill() sends SIGKILL, so the simulator gets no chance to close the line in an orderly way.
    // The wait makes sure it is gone before the test looks at how trevalo-remote takes it.
    player.process().kill();
    player.process().waitForFinished(kWaitMs);
}

// The player ends on SIGTERM, its --link removed before its line closes.
void EndPlayer(SimulatorProcess &player)
{
    player.process().terminate();
    player.process().waitForFinished(kWaitMs);
}

// Returns the full path, or an empty string when the file couldn't be opened or written. The QFile
// closes when the function returns, so the contents are on disk before the caller starts a program
// that reads them.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return path;
}

// A pass a second or so long that holds against the simulator: long runs of it are nights.
constexpr char kLoopScript[] = "press Display\n"
                               "expect Power_Status is \"Power On\" within 5 s\n"
                               "wait 300 ms\n";

// The child's stdout (and stderr too, if asked) on the pseudo-terminal SLAVE: the bench's
// terminal, whose master side is what it shows.
void ShowOnTerminal(Remote &remote, const QByteArray &slave, bool stderrToo)
{
    remote.setChildModifier([slave, stderrToo] {
        const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
        if (fd < 0)
            return;
        ::dup2(fd, STDOUT_FILENO);
        if (stderrToo)
            ::dup2(fd, STDERR_FILENO);
        if (fd != STDOUT_FILENO && fd != STDERR_FILENO)
            ::close(fd);
    });
}

// Counts of a JUnit report: tests, failures, and the failure messages.
struct JUnit {
    int tests = -1;
    int failures = -1;
    int errors = -1;
    QStringList messages;
    QStringList skipped;
};
JUnit readJUnit(const QString &path)
{
    JUnit report;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return report;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("testsuites")) {
            report.tests = xml.attributes().value("tests").toInt();
            report.failures = xml.attributes().value("failures").toInt();
            report.errors = xml.attributes().value("errors").toInt();
        } else if (xml.name() == QLatin1String("failure")) {
            report.messages << xml.attributes().value("message").toString();
        } else if (xml.name() == QLatin1String("skipped")) {
            report.skipped << xml.attributes().value("message").toString();
        }
    }
    return xml.hasError() ? JUnit() : report;
}

// Times on the console and in JSON Lines have three decimals and a numeric offset from UTC. A "Z"
// in place of the offset doesn't match. The byte log uses six decimals and has its own pattern in
// logRecordsEveryByteWithItsTime.
const QRegularExpression kIsoTime(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));

} // namespace

class tst_Remote : public QObject
{
    Q_OBJECT

private slots:
    void keysListsTheTable();
    void pressSendsTheKeysInOrder_data();
    void pressSendsTheKeysInOrder();
    void pressPausesAfterEachByte();
    void pressReportsAByteThePortDidNotTake();
    void keypadSendsTheConsolesByte_data();
    void keypadSendsTheConsolesByte();
    void logRecordsEveryByteWithItsTime();
    void badInputSendsNothing_data();
    void badInputSendsNothing();
    void watchPrintsEachFrameAndEndsOnASignal_data();
    void watchPrintsEachFrameAndEndsOnASignal();
    void watchEndsWhenThePortIsLost();
    void runGoesOnWhenThePlayerComesBack();
    void runEndsWhenThePlayerIsNotBackInTime();
    void waitPortWaitsForThePlayer();
    void aStopRequestEndsTheWaitForThePort_data();
    void aStopRequestEndsTheWaitForThePort();
    void watchListsEveryFrameAfterASecondReader();
    void refusedPortNamesTheCause_data();
    void refusedPortNamesTheCause();
    void exampleScriptPasses();
    void exampleRepeatedPassesEveryPass();
    void failingExpectation();
    void runEndsWhenCutShort_data();
    void runEndsWhenCutShort();
    void repeatedRunGoesOnAfterAFailure();
    void nightReportInABrowser();
    void aBadNightInABrowser();
    void anOutageIsABandInABrowser();
    void severalNightsOnOnePageInABrowser();
    void recordingReadableWhileItGrowsAndEndsOnCtrlC();
    void stopOnFailureEndsTheRunThere();
    void runStatusLineOnlyOnATerminal_data();
    void runStatusLineOnlyOnATerminal();
    void runStatusLineMakesWayForEveryLine_data();
    void runStatusLineMakesWayForEveryLine();
    void reportRefusesWhatItCantRead_data();
    void reportRefusesWhatItCantRead();
    void reportOfAYearLongRecordingStaysSmall();
    void textFromOutsideIsShownEscaped_data();
    void textFromOutsideIsShownEscaped();
    void plantedLinksAreNeverWrittenThrough_data();
    void plantedLinksAreNeverWrittenThrough();
    void replayGivesTheRecordedVerdicts();
    void replayRefusesAKeyOutOfTurn();
    void replayOfACutRecording();
    void replayRefusesWhatIsNoRecording_data();
    void replayRefusesWhatIsNoRecording();
};

void tst_Remote::keysListsTheTable()
{
    Remote remote({QStringLiteral("keys")});
    QVERIFY(remote.run());
    QCOMPARE(remote.status(), 0);
    const QStringList lines = remote.outLines();
    QCOMPARE(lines.size(), 52); // a heading and 51 keys
    QVERIFY2(lines.contains(QStringLiteral("key:47  0xF7  Play")), qPrintable(remote.out()));
    QVERIFY(lines.contains(QStringLiteral("key:6   0xCE  1")));
    QVERIFY(lines.contains(QStringLiteral("key:27  0xE3  NC  (shared name: write key:27)")));
}

void tst_Remote::pressSendsTheKeysInOrder_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("bytes");
    QTest::newRow("one key by name") << QStringList{"Open/Close"} << QStringList{"CC"};
    QTest::newRow("name in any case, number, digit names")
        << QStringList{"PLAY", "key:46", "1", "0"} << QStringList{"F7", "F6", "CE", "DC"};
    QTest::newRow("a shared name by number, a name with a blank")
        << QStringList{"key:27", "Volumn -"} << QStringList{"E3", "ED"};
}

void tst_Remote::pressSendsTheKeysInOrder()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, bytes);
    SimulatorProcess player;
    QVERIFY(player.start());
    Remote remote(QStringList{"--port", player.device(), "press"} + keys);
    QVERIFY(remote.run());
    QCOMPARE(remote.status(), 0);
    QVERIFY(player.waitForReceived(bytes.size()));
    QTest::qWait(200); // nothing more may follow
    QCOMPARE(ReceivedBytes(player), bytes);
    const QStringList lines = remote.outLines();
    QCOMPARE(lines.size(), bytes.size());
    for (int i = 0; i < bytes.size(); ++i)
        QVERIFY2(lines[i].startsWith("sent 0x" + bytes[i] + " key:"), qPrintable(lines[i]));
}

void tst_Remote::pressPausesAfterEachByte()
{
    SimulatorProcess player;
    QVERIFY(player.start());
    Remote remote({"--port", player.device(), "press", "Mute", "Mute", "Mute", "--pause", "200"});
    QElapsedTimer clock;
    clock.start();
    QVERIFY(remote.run());
    QCOMPARE(remote.status(), 0);
    QVERIFY(clock.elapsed() >= 600); // the pause follows the last byte too
    QVERIFY(player.waitForReceived(3));
    static const QRegularExpression gapPattern(QStringLiteral("rx 0xDA .* gap (\\d+) ms"));
    QList<int> gaps;
    auto it = gapPattern.globalMatch(player.log());
    while (it.hasNext())
        gaps << it.next().captured(1).toInt();
    QCOMPARE(gaps.size(), 2);
    for (int gap : gaps)
        QVERIFY2(gap >= 190 && gap < 1000, qPrintable(QString::number(gap)));
}

void tst_Remote::pressReportsAByteThePortDidNotTake()
{
    // A player that has stopped reading, its way held full (handshake held, player not reading):
    // each write gives up after its time-out and drops its byte, and the run says so.
    PtyPair player;
    QVERIFY(player.isOpen());
    const JamDescriptor jam(player.slavePath()); // before trevalo-remote holds the port
    QVERIFY(jam.isOpen());
    {
        Jammer jammer(jam.fd());
        QTRY_VERIFY_WITH_TIMEOUT(jammer.full(), 10000);
        Remote remote({"--port", player.slavePath(), "press", "Mute", "Play", "Stop"});
        QVERIFY(remote.start());
        QVERIFY(remote.finish());
        QCOMPARE(remote.status(), 1);
        QCOMPARE(remote.err().count("did not take the byte within 1000 ms; it was dropped"), 3);
        QCOMPARE(remote.outLines(), QStringList());
    }
    // The bytes never go out later, when the line moves again: only the filler comes out.
    const QByteArray backlog = player.drain();
    QVERIFY(!backlog.isEmpty());
    QCOMPARE(backlog.count(char(0xDA)) + backlog.count(char(0xF7)) + backlog.count(char(0xF5)), 0);
}

void tst_Remote::keypadSendsTheConsolesByte_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("byte");
    QTest::addColumn<bool>("clamped");
    QTest::newRow("128") << "128"
                         << "80" << false;
    QTest::newRow("1") << "1"
                       << "01" << false;
    QTest::newRow("hex $C8") << "$C8"
                             << "C8" << false;
    QTest::newRow("300 is sent as 200") << "300"
                                        << "C8" << true;
    QTest::newRow("0 is sent as 1") << "0"
                                    << "01" << true;
}

void tst_Remote::keypadSendsTheConsolesByte()
{
    QFETCH(QString, number);
    QFETCH(QString, byte);
    QFETCH(bool, clamped);
    SimulatorProcess player;
    QVERIFY(player.start());
    Remote remote({"--port", player.device(), "keypad", number});
    QVERIFY(remote.run());
    QCOMPARE(remote.status(), 0);
    QVERIFY(player.waitForReceived(1));
    QTest::qWait(100);
    QCOMPARE(ReceivedBytes(player), QStringList{byte});
    QCOMPARE(remote.err().contains("is outside 1 to 200"), clamped);
}

void tst_Remote::logRecordsEveryByteWithItsTime()
{
    SimulatorProcess player;
    QVERIFY(player.start());
    QTemporaryDir dir;
    const QString logPath = dir.filePath("bytes.log");
    // The pause keeps the port open while the player answers.
    Remote remote({"--port", player.device(), "--log", logPath, "press", "Open/Close", "Open/Close",
                   "--pause", "400"});
    QVERIFY(remote.run());
    QCOMPARE(remote.status(), 0);
    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    static const QRegularExpression byteLine(QStringLiteral(
        "^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}[+-]\\d\\d:\\d\\d) (tx|rx)"
        "((?: [0-9A-F]{2})+)(?:  # (.*))?$"));
    QStringList sent, received;
    QString previousTime;
    for (const QString &line : lines) {
        if (line.startsWith('#'))
            continue; // a note
        const auto m = byteLine.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        QVERIFY2(m.captured(1) >= previousTime, "times run forward");
        previousTime = m.captured(1);
        (m.captured(2) == "tx" ? sent : received) << m.captured(3);
    }
    QCOMPARE(sent, (QStringList{" CC", " CC"}));
    // Tray open, then tray closed and the disc being read: every byte the player sent.
    QVERIFY2(received.join("").startsWith(" 30 31 20 30 30 FF 30 31 20 30 31 FF 30 32 20 30 33 FF"),
             qPrintable(received.join('|')));
    QVERIFY(lines.first().startsWith("# "));
}

void tst_Remote::badInputSendsNothing_data()
{
    // "@" is replaced by the player's device, "%" by a file in a temporary directory.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("script"); // written to %script when not empty
    QTest::addColumn<bool>("holdPort");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown key")
        << QStringList{"--port", "@", "press", "Play", "Pause"} << QByteArray() << false
        << "trevalo-remote: unknown key \"Pause\" (trevalo-remote keys lists the names)";
    QTest::newRow("bare key number")
        << QStringList{"--port", "@", "press", "47"} << QByteArray() << false
        << "trevalo-remote: unknown key \"47\": a key number is written key:47; the digit keys "
           "are named 0 to 9";
    QTest::newRow("bad keypad number")
        << QStringList{"--port", "@", "keypad", "twelve"} << QByteArray() << false
        << "trevalo-remote: bad keypad number \"twelve\": give 1 to 200 (decimal, or hexadecimal "
           "after $ or 0x)";
    QTest::newRow("missing port")
        << QStringList{"--port", "/dev/trevalo-no-such-port", "press", "Play"} << QByteArray()
        << false
        << "trevalo-remote: can't open the port /dev/trevalo-no-such-port: No such file or "
           "directory (trevalo-remote ports lists the lines here)";
    QTest::newRow("busy port") << QStringList{"--port", "@", "press", "Play"} << QByteArray()
                               << true << "(is another program using it?)";
    QTest::newRow("not a serial line")
        << QStringList{"--port", "/dev/null", "press", "Play"} << QByteArray() << false
        << "trevalo-remote: can't use the port /dev/null: it is not a serial line";
    QTest::newRow("a plain file") << QStringList{"--port", "%script", "watch"}
                                  << QByteArray("press Play\n") << false
                                  << "it is not a serial line";
    QTest::newRow("unreadable script")
        << QStringList{"--port", "@", "run", "%missing.txt"} << QByteArray() << false
        << "trevalo-remote: can't read the script %missing.txt: No such file or directory";
    QTest::newRow("script with a bad line")
        << QStringList{"--port", "@", "run", "%script"}
        << QByteArray("press Open/Close   # fine\nwait 1 s\nexpect Play_Mode is \"Paused\" "
                      "within 3 s\npress Stop\n")
        << false << "%script:3: Play_Mode never reads \"Paused\"";
    QTest::newRow("bad line in the second script")
        << QStringList{"--port", "@", "run", "%script", "%other.txt"}
        << QByteArray("press Open/Close\n") << false << "%other.txt:2: unknown step \"bogus\"";
    QTest::newRow("log can't be written")
        << QStringList{"--port", "@", "--log", "/nonexistent-dir/remote.log", "press", "Play"}
        << QByteArray() << false << "trevalo-remote: can't write the log /nonexistent-dir";
    QTest::newRow("JUnit report can't be written")
        << QStringList{"--port", "@", "run", "%script", "--junit", "/nonexistent-dir/j.xml"}
        << QByteArray("press Play\n") << false
        << "trevalo-remote: can't write the JUnit report /nonexistent-dir/j.xml";
    QTest::newRow("the JUnit report is the script")
        << QStringList{"--port", "@", "run", "%script", "--junit", "%script"}
        << QByteArray("press Play\n") << false
        << "trevalo-remote: the JUnit report %script is the script: it would be overwritten";
    QTest::newRow("the recording is the script by another name")
        << QStringList{"--port", "@", "run", "%script", "--record", "%../" + QString("%dir") + "/script"}
        << QByteArray("press Play\n") << false << "is the script %script: it would be overwritten";
    QTest::newRow("the recording and the JUnit report one file")
        << QStringList{"--port", "@", "run", "%script", "--junit", "%night.out", "--record",
                       "%night.out"}
        << QByteArray("press Play\n") << false
        << "trevalo-remote: the JUnit report %night.out is the recording as well";
    QTest::newRow("the log is the recording")
        << QStringList{"--port", "@", "--log", "%night.out", "run", "%script", "--record",
                       "%night.out"}
        << QByteArray("press Play\n") << false << "the recording %night.out is the log as well";
    QTest::newRow("report: the page is the recording")
        << QStringList{"report", "%night.jsonl", "--html", "%night.jsonl"} << QByteArray() << false
        << "trevalo-remote: the page %night.jsonl is the recording: it would be overwritten";
    QTest::newRow("bad pause") << QStringList{"--port", "@", "press", "Play", "--pause", "-1"}
                               << QByteArray() << false
                               << "trevalo-remote: --pause: bad number of milliseconds";
}

void tst_Remote::badInputSendsNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, script);
    QFETCH(bool, holdPort);
    QFETCH(QString, message);
    SimulatorProcess player;
    QVERIFY(player.start());
    QTemporaryDir dir;
    if (!script.isEmpty())
        QVERIFY(!writeFile(dir, "script", script).isEmpty());
    QVERIFY(!writeFile(dir, "other.txt", "press Play\nbogus\n").isEmpty());
    for (QString &arg : args) {
        if (arg == "@")
            arg = player.device();
        arg.replace("%dir", QFileInfo(dir.path()).fileName());
        arg.replace('%', dir.path() + '/');
    }
    message.replace('%', dir.path() + '/');

    TComm holder; // another program's hold on the port
    if (holdPort) {
        holder.SetDeviceName(player.device());
        holder.Open();
        QVERIFY(holder.Enabled());
    }
    Remote remote(args);
    QVERIFY(remote.run());
    QCOMPARE(remote.status(), 2);
    const QString err = remote.err();
    QVERIFY2(err.contains(message), qPrintable(err));
    QCOMPARE(err.count('\n'), 1); // one line
    QTest::qWait(300);
    QVERIFY2(ReceivedBytes(player).isEmpty(), qPrintable(player.log()));
}

void tst_Remote::watchPrintsEachFrameAndEndsOnASignal_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("signal");
    QTest::newRow("text, Ctrl+C") << false << int(SIGINT);
    QTest::newRow("JSON Lines, SIGTERM") << true << int(SIGTERM);
    QTest::newRow("text, Ctrl+\\ (SIGQUIT)") << false << int(SIGQUIT);
    QTest::newRow("text, the terminal closing (SIGHUP)") << false << int(SIGHUP);
}

void tst_Remote::watchPrintsEachFrameAndEndsOnASignal()
{
    QFETCH(bool, json);
    QFETCH(int, signal);
    SimulatorProcess player;
    QVERIFY(player.start());
    QStringList args{"--port", player.device(), "watch"};
    if (json)
        args << "--json";
    Remote watch(args);
    QVERIFY(watch.start());
    QVERIFY(watch.waitForErr("watching"));
    QVERIFY(player.command("key 4"));          // tray open: 01 00
    QVERIFY(player.command("frame 0C 00"));    // an item the console shows nowhere
    QVERIFY(player.command("split 30 0B 59")); // seconds 59, one byte at a time
    QVERIFY2(watch.waitForLines(3), qPrintable(watch.out() + watch.err()));

    const QStringList lines = watch.outLines();
    const QStringList hex{" 30 31 20 30 30 FF", " 30 43 20 30 30 FF", " 30 42 20 35 39 FF"};
    const QStringList labels{"Tray_Status", "", "Seconds_Number"};
    const QStringList texts{"Open", "", "59"};
    for (int i = 0; i < 3; ++i) {
        if (json) {
            QJsonParseError error;
            const QJsonObject o = QJsonDocument::fromJson(lines[i].toUtf8(), &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(lines[i]));
            QVERIFY2(kIsoTime.match(o.value("time").toString()).hasMatch(), qPrintable(lines[i]));
            QCOMPARE(o.value("hex").toString(), hex[i]);
            if (labels[i].isEmpty()) {
                QVERIFY(o.value("label").isNull());
                QVERIFY(o.value("text").isNull());
            } else {
                QCOMPARE(o.value("label").toString(), labels[i]);
                QCOMPARE(o.value("text").toString(), texts[i]);
            }
        } else {
            const QString time = lines[i].section(' ', 0, 0);
            QVERIFY2(kIsoTime.match(time).hasMatch(), qPrintable(lines[i]));
            const QString rest = lines[i].mid(time.size());
            QCOMPARE(rest, " " + hex[i] + "  " +
                               (labels[i].isEmpty() ? QStringLiteral("(no field)")
                                                    : labels[i] + " \"" + texts[i] + "\""));
        }
    }

    watch.signal(signal);
    QVERIFY(watch.finish(5000));
    QCOMPARE(watch.status(), 0);
    // The port is free again, and its lock file gone rather than left to be taken over.
    QString lockName = player.device().mid(5);
    lockName.replace('/', '_');
    QVERIFY(!QFile::exists("/var/lock/LCK.." + lockName));
    TComm next;
    next.SetDeviceName(player.device());
    next.Open();
    QVERIFY(next.Enabled());
    QVERIFY(ReceivedBytes(player).isEmpty()); // watching sends nothing
}

void tst_Remote::watchEndsWhenThePortIsLost()
{
    auto player = std::make_unique<SimulatorProcess>();
    QVERIFY(player->start());
    Remote watch({"--port", player->device(), "watch"});
    QVERIFY(watch.start());
    QVERIFY(watch.waitForErr("watching"));
    KillPlayer(*player);
    QVERIFY(watch.finish(10000));
    QCOMPARE(watch.status(), 1);
    QVERIFY2(watch.err().contains("was lost"), qPrintable(watch.err()));
}

void tst_Remote::runGoesOnWhenThePlayerComesBack()
{
    // The player under a stable name, as /dev/serial/by-id gives an adapter: killed in the middle
    // of the run and started again under the same name, the run waits for it and goes on.
    QTemporaryDir dir;
    const QString link = dir.filePath("player");
    auto player = std::make_unique<SimulatorProcess>(QStringList{"--link", link});
    QVERIFY(player->start());
    const QString script = writeFile(dir, "loop.txt", kLoopScript);
    const QString recording = dir.filePath("loop.jsonl");
    const QString junit = dir.filePath("loop.xml");
    Remote remote({"--port", link, "run", script, "--repeat", "100000", "--reconnect", "30s",
                   "--record", recording, "--junit", junit});
    QVERIFY(remote.start());
    const QRegularExpression passLine("^pass \\d+: 1 passed, 0 failed$");
    QVERIFY2(remote.waitForOut(passLine, 2), qPrintable(remote.out() + remote.err()));
    // Ended as a pulled adapter ends, whose by-id name udev removes: its link goes first. (A
    // SIGKILL leaves the link to a pseudo-terminal number the system hands out again, maybe to
    // another test's line, which the reconnecting run would then open.)
    EndPlayer(*player);
    QVERIFY2(remote.waitForOut(QRegularExpression("^port lost \\S+: .*; waiting up to 30 s for it$")),
             qPrintable(remote.out() + remote.err()));
    QTest::qWait(1000);
    player = std::make_unique<SimulatorProcess>(QStringList{"--link", link});
    QVERIFY(player->start());
    QVERIFY2(remote.waitForOut(QRegularExpression("^port back \\S+ after \\d+\\.\\d{3} s$")),
             qPrintable(remote.out() + remote.err()));
    const int before = remote.outLines().filter(passLine).size();
    QVERIFY(remote.waitForOut(passLine, before + 3));
    remote.signal(SIGINT); // the first: the run ends after its pass
    QVERIFY(remote.finish(10000));
    QCOMPARE(remote.status(), 1); // the port was lost once
    const QStringList lines = remote.outLines();
    QVERIFY2(lines.filter(QRegularExpression(" FAIL ")).isEmpty(), qPrintable(lines.join('\n')));
    QVERIFY2(QRegularExpression("^\\d+ passed, 0 failed(, 1 not checked)?, 1 outage$")
                 .match(lines.last())
                 .hasMatch(),
             qPrintable(lines.join('\n')));
    QVERIFY(lines.filter(QRegularExpression("^  port lost 1 time, ")).size() == 1);
    // The player's own test cases hold; the outage is the port's error.
    const JUnit report = readJUnit(junit);
    QCOMPARE(report.tests, 2);
    QCOMPARE(report.failures, 0);
    QCOMPARE(report.errors, 1);
    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = file.readAll().trimmed().split('\n');
    int lost = 0, back = 0;
    for (const QByteArray &record : records) {
        const QJsonObject object = QJsonDocument::fromJson(record).object();
        lost += object.contains("lost") ? 1 : 0;
        back += object.contains("back") && object.value("back").toInt() >= 1000 ? 1 : 0;
    }
    QCOMPARE(lost, 1);
    QCOMPARE(back, 1);
    QCOMPARE(QJsonDocument::fromJson(records.last()).object().value("end").toString(),
             QStringLiteral("interrupted"));
}

void tst_Remote::runEndsWhenThePlayerIsNotBackInTime()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("player");
    SimulatorProcess player({"--link", link});
    QVERIFY(player.start());
    const QString script = writeFile(dir, "loop.txt", "press Display\nwait 300 ms\n");
    const QString recording = dir.filePath("loop.jsonl");
    Remote remote({"--port", link, "run", script, "--repeat", "100000", "--reconnect", "1s",
                   "--record", recording});
    QVERIFY(remote.start());
    QVERIFY(remote.waitForOut(QRegularExpression("^pass 2: ")));
    EndPlayer(player);
    QVERIFY(remote.finish(15000));
    QCOMPARE(remote.status(), 1);
    const QStringList lines = remote.outLines();
    QVERIFY2(lines.contains("port not back after 1 s: the run ends"), qPrintable(lines.join('\n')));
    QVERIFY(remote.err().contains("not back within 1 s"));
    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = file.readAll().trimmed().split('\n');
    QCOMPARE(QJsonDocument::fromJson(records.last()).object().value("end").toString(),
             QStringLiteral("lost"));
}

void tst_Remote::waitPortWaitsForThePlayer()
{
    // The port's name is not there yet when the command starts.
    QTemporaryDir dir;
    const QString link = dir.filePath("player");
    Remote remote({"--port", link, "--wait-port", "20s", "press", "Play"});
    QVERIFY(remote.start());
    QTest::qWait(1000);
    SimulatorProcess player({"--link", link});
    QVERIFY(player.start());
    QVERIFY(remote.finish());
    QVERIFY2(remote.status() == 0, qPrintable(remote.err()));
    QVERIFY(player.waitForReceived(1));
    QCOMPARE(ReceivedBytes(player), QStringList{"F7"});
    // Without it, or past it, a missing port is bad input as before.
    Remote quick({"--port", dir.filePath("nothing"), "--wait-port", "1s", "press", "Play"});
    QElapsedTimer clock;
    clock.start();
    QVERIFY(quick.run());
    QCOMPARE(quick.status(), 2);
    QVERIFY(clock.elapsed() >= 900);
    QVERIFY(quick.err().contains("No such file or directory"));
}

// Whether the process has a handler of its own for `number`, as /proc tells it.
bool Catches(qint64 pid, int number)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (number - 1)) & 1u;
    }
    return false;
}

void tst_Remote::aStopRequestEndsTheWaitForThePort_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("status"); // as the command gives when it is interrupted later on
    QTest::newRow("Ctrl+C, run") << int(SIGINT) << QStringList{"run", "%script"} << 1;
    QTest::newRow("SIGTERM, run") << int(SIGTERM) << QStringList{"run", "%script"} << 1;
    QTest::newRow("Ctrl+C, press") << int(SIGINT) << QStringList{"press", "Play"} << 1;
    QTest::newRow("Ctrl+C, watch") << int(SIGINT) << QStringList{"watch"} << 0;
}

void tst_Remote::aStopRequestEndsTheWaitForThePort()
{
    QFETCH(int, signalNumber);
    QFETCH(QStringList, command);
    QFETCH(int, status);
    QTemporaryDir dir;
    const QString script = writeFile(dir, "one.txt", "press Play\n");
    command.replaceInStrings("%script", script);
    const QString missing = dir.filePath("not-plugged-in");
    Remote remote(QStringList{"--port", missing, "--wait-port", "60s"} + command);
    QVERIFY(remote.start());
    // Once its handlers are in, the signal is a stop request and no longer the end of the process.
    QTRY_VERIFY_WITH_TIMEOUT(Catches(remote.pid(), signalNumber), kWaitMs);
    QTest::qWait(300); // into the wait: a try or two have failed
    QVERIFY(remote.running());
    QElapsedTimer clock;
    clock.start();
    remote.signal(signalNumber);
    QVERIFY2(remote.finish(kWaitMs), qPrintable(remote.err()));
    // At once, not when the wait is over; a couple of seconds for a busy machine.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(remote.status(), status);
    QCOMPARE(remote.err(), QStringLiteral("trevalo-remote: can't open the port %1: No such file or "
                                          "directory (trevalo-remote ports lists the lines here); "
                                          "interrupted while waiting for it\n")
                               .arg(missing));
    QCOMPARE(remote.out(), QString());
}

void tst_Remote::watchListsEveryFrameAfterASecondReader()
{
    // Another program reads the same line for a while (a getty, a stray cat) and takes bytes
    // away; once it has gone, watch lists every frame again.
    PtyPair pty;
    QVERIFY(pty.isOpen());
    Remote watch({"--port", pty.slavePath(), "watch"});
    QVERIFY(watch.start());
    QVERIFY(watch.waitForErr("watching"));

    SecondReader other(pty.slavePath());
    QVERIFY(other.isOpen());
    const QByteArray tray("\x30\x31\x20\x30\x30\xFF", 6);
    QDeadlineTimer readerTime(1500);
    while (!readerTime.hasExpired()) {
        QVERIFY(pty.write(tray));
        QTest::qWait(5);
    }
    other.stop();
    QVERIFY2(other.taken() > 0, "the other reader took nothing: the test proves nothing");
    QTest::qWait(300);
    const int before = watch.outLines().size();

    QStringList expected;
    for (int second = 10; second < 30; ++second) {
        const QByteArray digits = QByteArray::number(second);
        QVERIFY(pty.write(QByteArray("\x30\x42\x20") + digits + '\xFF'));
        expected << QStringLiteral("  30 42 20 %1 %2 FF  Seconds_Number \"%3\"")
                        .arg(int(digits[0]), 2, 16)
                        .arg(int(digits[1]), 2, 16)
                        .arg(second);
        QTest::qWait(10);
    }
    QVERIFY2(watch.waitForLines(before + 20, 10000), qPrintable(watch.out() + watch.err()));
    const QStringList lines = watch.outLines().mid(before);
    QCOMPARE(lines.size(), 20);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(lines[i].mid(lines[i].indexOf(' ')), expected[i]);
    watch.signal(SIGTERM);
    QVERIFY(watch.finish(5000));
    QCOMPARE(watch.status(), 0);
}

void tst_Remote::refusedPortNamesTheCause_data()
{
    QTest::addColumn<bool>("asControllingTerminal");
    QTest::addColumn<QString>("message");

    // trevalo-remote --port $(tty) press Play, typed in the terminal itself.
    QTest::newRow("the operator's own terminal")
        << true << "trevalo-remote: can't use the port @: it is not a serial line";
    // A user who is not in dialout, on a line that Debian gives to that group.
    QTest::newRow("a user outside the device's group")
        << false
        << "trevalo-remote: can't open the port @: Permission denied (members of the group "
           "dialout may use it, and this user is not one: add the user to dialout and log in "
           "again)";
}

void tst_Remote::refusedPortNamesTheCause()
{
    QFETCH(bool, asControllingTerminal);
    QFETCH(QString, message);

    PtyPair pty;
    QVERIFY(pty.isOpen());
    const QByteArray slave = pty.slavePath().toLocal8Bit();
    Remote press({"--port", pty.slavePath(), "press", "Play"});
    if (asControllingTerminal) {
        press.setChildModifier([slave] {
            ::setsid();
            const int fd = ::open(slave.constData(), O_RDWR);
            if (fd >= 0)
                ::ioctl(fd, TIOCSCTTY, 0);
        });
    } else {
        const struct group *dialout = ::getgrnam("dialout");
        if (::geteuid() != 0 || dialout == nullptr)
            QSKIP("needs root and a group dialout");
        QCOMPARE(::chown(slave.constData(), 0, dialout->gr_gid), 0);
        QCOMPARE(::chmod(slave.constData(), 0660), 0);
        press.setChildModifier([] {
            const gid_t nobody = 65534;
            ::setgroups(0, nullptr);
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(99);
        });
    }
    QVERIFY(press.run());
    QCOMPARE(press.status(), 2);
    message.replace('@', pty.slavePath());
    QCOMPARE(press.err().trimmed(), message);
    QCOMPARE(pty.read(std::chrono::milliseconds(300)), QByteArray()); // no 0xF7 anywhere
}

void tst_Remote::exampleScriptPasses()
{
    SimulatorProcess player;
    QVERIFY(player.start());
    QTemporaryDir dir;
    const QString junit = dir.filePath("report.xml");
    Remote remote({"--port", player.device(), "run", examplePath(), "--junit", junit});
    QVERIFY(remote.run());
    QVERIFY2(remote.status() == 0, qPrintable(remote.out() + remote.err()));
    const QStringList lines = remote.outLines();
    QCOMPARE(lines.size(), 8);
    for (int i = 0; i < 7; ++i)
        QVERIFY2(lines[i].startsWith("PASS " + examplePath() + ":"), qPrintable(lines[i]));
    QCOMPARE(lines.last(), QStringLiteral("7 passed, 0 failed"));
    const JUnit report = readJUnit(junit);
    QCOMPARE(report.tests, 8);
    QCOMPARE(report.failures, 0);
    // The keys the script pressed, and nothing else.
    QCOMPARE(ReceivedBytes(player), (QStringList{"CC", "CC", "F7", "F6", "F5"}));
}

void tst_Remote::exampleRepeatedPassesEveryPass()
{
    // Frames a byte at a time, as a slow line gives them: the disc's "Read" comes after the
    // tray's "Close" has been taken, so a step that took the field as it read from the pass
    // before would send Play while the disc is still being read.
    SimulatorProcess player({"--split-ms", "2"});
    QVERIFY(player.start());
    Remote remote({"--port", player.device(), "run", examplePath(), "--repeat", "4"});
    QVERIFY(remote.run(4 * kWaitMs));
    QVERIFY2(remote.status() == 0, qPrintable(remote.out() + remote.err()));
    const QStringList lines = remote.outLines();
    for (int pass = 1; pass <= 4; ++pass)
        QVERIFY2(lines.contains(QStringLiteral("pass %1: 7 passed, 0 failed").arg(pass)),
                 qPrintable(remote.out()));
    QCOMPARE(lines.last(), QStringLiteral("28 passed, 0 failed"));
}

void tst_Remote::failingExpectation()
{
    SimulatorProcess player;
    QVERIFY(player.start());
    QTemporaryDir dir;
    const QString script = writeFile(dir, "fail.txt",
                                     "press Play\n"
                                     "expect Play_Mode is \"Pause\" within 1 s\n"
                                     "expect Play_Mode is \"Play\" within 3 s\n"
                                     "expect frame \"30 31 20 30 30 FF\" within 500 ms\n");
    const QString junit = dir.filePath("report.xml");
    Remote remote({"--port", player.device(), "run", script, "--junit", junit});
    QVERIFY(remote.run());
    QCOMPARE(remote.status(), 1);
    const QStringList lines = remote.outLines();
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], "FAIL " + script +
                           ":2: expect Play_Mode is \"Pause\" within 1 s: Play_Mode reads "
                           "\"Play\" after 1 s");
    QVERIFY2(lines[1].startsWith("PASS " + script + ":3: "), qPrintable(lines[1]));
    QCOMPARE(lines[2], "FAIL " + script +
                           ":4: expect frame \"30 31 20 30 30 FF\" within 500 ms: no such frame "
                           "in 500 ms");
    QCOMPARE(lines[3], QStringLiteral("1 passed, 2 failed"));
    const JUnit report = readJUnit(junit);
    QCOMPARE(report.tests, 4);
    QCOMPARE(report.failures, 2);
    QCOMPARE(report.messages.first(), QStringLiteral("Play_Mode reads \"Play\" after 1 s"));
}

void tst_Remote::runEndsWhenCutShort_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("repeated");
    QTest::newRow("the player goes away") << "lose" << false;
    QTest::newRow("Ctrl+C") << "interrupt" << false;
    // In a repeated run the first request waits for the pass's end; the second does not.
    QTest::newRow("Ctrl+C twice, repeated") << "interrupt twice" << true;
}

void tst_Remote::runEndsWhenCutShort()
{
    QFETCH(QString, how);
    QFETCH(bool, repeated);
    auto player = std::make_unique<SimulatorProcess>();
    QVERIFY(player->start());
    QTemporaryDir dir;
    const QString script = writeFile(dir, "long.txt",
                                     "press Display\n"
                                     "expect Power_Status is \"Power On\" within 5 s\n"
                                     "expect Play_Mode is \"Rewind *8\" within 60 s\n"
                                     "press Stop\n"
                                     "expect Tray_Status is \"Open\" within 1 s\n");
    const QString junit = dir.filePath("report.xml");
    const QString recording = dir.filePath("long.jsonl");
    QStringList args{"--port", player->device(), "run", script, "--junit", junit, "--record",
                     recording};
    if (repeated)
        args << "--repeat" << "5";
    Remote remote(args);
    QVERIFY(remote.start());
    // The first expectation has held; the second is waiting.
    if (repeated) {
        QVERIFY(player->waitForReceived(1));
        QTest::qWait(500);
    }
    else
        QVERIFY(remote.waitForLines(1));
    QElapsedTimer clock;
    clock.start();
    if (how == "lose") {
        KillPlayer(*player);
    } else {
        remote.signal(SIGINT);
        if (how == "interrupt twice") {
            QVERIFY(remote.waitForErr("once more to end now"));
            remote.signal(SIGINT);
        }
    }
    QVERIFY(remote.finish(10000));
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(remote.status(), 1);
    const QString reason = how == "lose" ? "not checked: the port was lost" : "not checked: interrupted";
    const QStringList lines = remote.outLines();
    const QString prefix = repeated ? "^pass 1 \\S+ " : "^";
    for (const char *skipped : {":3: expect Play_Mode is \"Rewind *8\" within 60 s: ",
                                   ":5: expect Tray_Status is \"Open\" within 1 s: "})
        QVERIFY2(lines.filter(QRegularExpression(prefix + "SKIP " +
                                                 QRegularExpression::escape(script + skipped + reason) +
                                                 "$"))
                         .size() == 1,
                 qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), how == "lose" ? QStringLiteral("1 passed, 0 failed, 2 not checked, 1 outage")
                                         : QStringLiteral("1 passed, 0 failed, 2 not checked"));
    // Not checked is no failure of the player: skipped, and a loss is the port's error.
    const JUnit report = readJUnit(junit);
    QCOMPARE(report.tests, 4);
    QCOMPARE(report.failures, 0);
    QCOMPARE(report.errors, how == "lose" ? 1 : 0);
    QCOMPARE(report.skipped, (QStringList{reason, reason}));
    // The recording's end says how the run ended; a not-checked line has no result in it.
    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray records = file.readAll();
    const QJsonObject end = QJsonDocument::fromJson(records.trimmed().split('\n').last()).object();
    QCOMPARE(end.value("end").toString(), how == "lose" ? QString("lost") : QString("interrupted"));
    QVERIFY(!records.contains("\"result\":\"FAIL\""));
    if (how != "lose")
        QCOMPARE(ReceivedBytes(*player), QStringList{"E8"}); // the Stop after it was never sent
}

namespace
{

// A pass presses Play, lets 1.5 s go by and checks that it still plays, then stops and stays
// quiet for 1.2 s. The test pauses the player in the second pass's wait: only the second pass's
// line 4 can fail.
const QByteArray kNightScript = "press Play\n"
                                "expect Play_Mode is \"Play\" within 2 s\n"
                                "wait 1500 ms\n"
                                "expect Play_Mode is \"Play\" within 200 ms\n"
                                "press Stop\n"
                                "expect Play_Mode is \"Stop\" within 2 s\n"
                                "wait 1200 ms\n";

// Runs kNightScript three times against the player, pausing it (the simulator's own Pause key)
// once the first pass is done. Fills `recording` and returns the run's output lines.
QStringList RunTheNight(const QTemporaryDir &dir, QString &recording, QString &junit, int &status)
{
    // The player lives only as long as this function. Callers work with the files and lines it
    // leaves behind. An empty list means that a step failed, and then the status keeps the
    // caller's -1.
    SimulatorProcess player;
    if (!player.start())
        return {};
    const QString script = writeFile(dir, "night.txt", kNightScript);
    recording = dir.filePath("night.jsonl");
    junit = dir.filePath("night.xml");
    Remote remote({"--port", player.device(), "run", script, "--repeat", "3", "--record", recording,
                   "--junit", junit});
    // The pause must land in the second pass's 1.5 s wait, which starts once the run has seen the
    // player's answer to that pass's Play: 750 ms after the player took the Play is in the middle
    // of it, however late a loaded machine lets the run read the answer (sent at once, the pause
    // could reach the run together with the answer and fail the expectation before the wait).
    if (!remote.start() || !remote.waitForLines(1) || !player.waitForReceived(3))
        return {};
    // The third byte is the second pass's Play: the first pass sent Play and Stop before it.
    QTest::qWait(750);
    // Given to the simulator directly, not sent over the line. It is therefore missing from the
    // run's own sent bytes, of which the recording holds 6.
    player.command("key 46");
    if (!remote.finish())
        return {};
    status = remote.status();
    return remote.outLines();
}

// A run's output without its times: the verdicts, pass by pass and line by line, and the totals.
QStringList Verdicts(const QStringList &lines)
{
    static const QRegularExpression failure(QStringLiteral("^(pass \\d+) \\S+ (FAIL .*)$"));
    QStringList verdicts;
    for (const QString &line : lines) {
        if (const QRegularExpressionMatch m = failure.match(line); m.hasMatch())
            verdicts << m.captured(1) + " " + m.captured(2);
        else if (!line.startsWith("totals: ") && !line.startsWith("  first failure ") &&
                 !line.startsWith("  longest time without a frame"))
            verdicts << line;
    }
    return verdicts;
}

// A recording's frames, each with its time since the byte sent before it (since the start
// before the first).
struct RecordedFrame {
    QString bytes;
    qint64 sinceKey;
};
QList<RecordedFrame> FramesOf(const QString &path)
{
    QFile file(path);
    QList<RecordedFrame> frames;
    if (!file.open(QIODevice::ReadOnly))
        return frames;
    qint64 key = 0;
    for (const QByteArray &record : file.readAll().split('\n')) {
        const QJsonObject line = QJsonDocument::fromJson(record).object();
        const qint64 t = line.value("t").toInteger();
        if (line.contains("tx"))
            key = t;
        else if (line.contains("f"))
            frames.push_back({line.value("f").toString(), t - key});
    }
    return frames;
}

// The simulator run to its end on a command line of its own, its stderr apart.
struct Finished {
    int status = -1;
    QStringList err;
};
Finished RunSimulator(const QStringList &args)
{
    QProcess process;
    process.start(simulatorPath(), args);
    Finished finished;
    if (!process.waitForFinished(kWaitMs))
        return finished;
    finished.status = process.exitCode();
    finished.err =
        QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    return finished;
}

QString ChromiumPath()
{
    // The package has one name or the other depending on the distribution. The first one found in
    // PATH is used.
    for (const char *name : {"chromium", "chromium-browser"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

// Chromium headless, as sandbox-free as a container needs, with no network of its own.
QStringList ChromiumArgs(const QTemporaryDir &profile)
{
    // The profile directory belongs to the caller and has to exist until the browser has ended. A
    // profile for each start keeps two of them from getting in each other's way.
    return {"--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--user-data-dir=" + profile.path()};
}

// An hour on `port` with `failures` failures evenly spread, recorded through the recorder: three
// in four on bad.txt:3 (as "Pause" twice for each "Stop"), one in four on bad.txt:5.
QString RecordABadHour(const QTemporaryDir &dir, const QString &name, const std::string &port,
                       int failures)
{
    const QString path = dir.filePath(name);
    FakeClock clock;
    remote::Recorder recorder(clock);
    std::string error;
    if (!recorder.Open(path.toStdString(), error))
        return {};
    recorder.Header("1.0.0", port, {"bad.txt"});
    const std::string where[] = {"bad.txt:3", "bad.txt:5"};
    recorder.Line(where[0], "expect Play_Mode is \"Play\" within 3 s");
    recorder.Line(where[1], "expect Play_Mode is \"Stop\" within 3 s");
    const std::int64_t step = 3600 * 1000 / failures;
    for (int i = 0; i < failures; ++i) {
        recorder.Pass(i + 1);
        recorder.Sent(0xF7, "key:47 Play");
        clock.Advance(step / 2);
        const int mode = i % 2 ? trevalo::status_value::kStop : trevalo::status_value::kPause;
        recorder.Received(remote::Frame{
            clock.Wall(),
            trevalo::HexLine(trevalo::EncodeStatusFrame(trevalo::status_item::kPlayMode, mode)),
            nullptr,
            {}});
        clock.Advance(step - step / 2);
        const int failing = i % 4 == 3 ? 1 : 0;
        const std::string seen = failing ? "Play_Mode reads \"Play\" after 3 s"
                                 : i % 2 ? "Play_Mode reads \"Stop\" after 3 s"
                                         : "Play_Mode reads \"Pause\" after 3 s";
        recorder.Result(where[failing], i + 1, false, seen, clock.Wall());
        recorder.Result(where[1 - failing], i + 1, true, "after 0.100 s", clock.Wall());
    }
    recorder.End("done", 1, failures);
    return recorder.Failed() ? QString() : path;
}

// The page as Chromium has it once its script has drawn it and listed every failure.
QString PageInABrowser(const QString &chromium, const QString &page)
{
    QTemporaryDir profile;
    QProcess browser;
    browser.start(chromium, ChromiumArgs(profile)
                                << "--window-size=1200,900"
                                << "--virtual-time-budget=10000"
                                << "--dump-dom" << QUrl::fromLocalFile(page).toString());
    if (!browser.waitForFinished(120000))
        return {};
    return QString::fromUtf8(browser.readAllStandardOutput());
}

// The part of `dom` from `start` to the first `end` after it.
QString Between(const QString &dom, const QString &start, const QString &end)
{
    const qsizetype from = dom.indexOf(start);
    if (from < 0)
        return {};
    const qsizetype to = dom.indexOf(end, from);
    return dom.mid(from, to < 0 ? -1 : to - from);
}

} // namespace

void tst_Remote::repeatedRunGoesOnAfterAFailure()
{
    QTemporaryDir dir;
    QString recording, junit;
    int status = -1;
    const QStringList lines = RunTheNight(dir, recording, junit, status);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(status, 1);
    const QString script = dir.filePath("night.txt");
    // Only the failure and the passes print, then the totals.
    QCOMPARE(lines[0], QStringLiteral("pass 1: 3 passed, 0 failed"));
    const QRegularExpression failure(
        "^pass 2 \\S+ FAIL " + QRegularExpression::escape(script) +
        ":4: expect Play_Mode is \"Play\" within 200 ms: Play_Mode reads \"Pause\" after 200 ms$");
    QVERIFY2(failure.match(lines[1]).hasMatch(), qPrintable(lines.join('\n')));
    QCOMPARE(lines[2], QStringLiteral("pass 2: 2 passed, 1 failed"));
    QCOMPARE(lines[3], QStringLiteral("pass 3: 3 passed, 0 failed"));
    QVERIFY(lines[4].startsWith("totals: 3 passes in "));
    QCOMPARE(lines[6],
             "  " + script + ":4: expect Play_Mode is \"Play\" within 200 ms: held 2, failed 1");
    QVERIFY(lines[8].startsWith("  first failure "));
    QVERIFY2(lines[9].startsWith("  longest time without a frame: 1."), qPrintable(lines[9]));
    QCOMPARE(lines.last(), QStringLiteral("8 passed, 1 failed"));
    const JUnit report = readJUnit(junit);
    QCOMPARE(report.tests, 4);
    QCOMPARE(report.failures, 1);
    QCOMPARE(report.messages, QStringList{"Play_Mode reads \"Pause\" after 200 ms"});

    // The recording: a header that names its format, then whole lines, ending with the end.
    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = file.readAll().split('\n');
    QVERIFY(records.last().isEmpty());
    const QJsonObject header = QJsonDocument::fromJson(records.first()).object();
    QCOMPARE(header.value("recording").toString(), QStringLiteral("trevalo-remote"));
    QCOMPARE(header.value("format").toInt(), 1);
    int sent = 0, frames = 0, failed = 0;
    for (const QByteArray &record : records.mid(1, records.size() - 2)) {
        const QJsonObject line = QJsonDocument::fromJson(record).object();
        QVERIFY2(line.contains("t"), record.constData());
        sent += line.contains("tx") ? 1 : 0;
        frames += line.contains("f") ? 1 : 0;
        failed += line.value("result").toString() == "FAIL" ? 1 : 0;
    }
    QCOMPARE(sent, 6);
    QVERIFY(frames > 6);
    QCOMPARE(failed, 1);
    QCOMPARE(QJsonDocument::fromJson(records[records.size() - 2]).object().value("end").toString(),
             QStringLiteral("done"));
}

void tst_Remote::nightReportInABrowser()
{
    const QString chromium = ChromiumPath();
    if (chromium.isEmpty())
        QSKIP("chromium is not installed (scripts/install-deps --test installs it)");
    QTemporaryDir dir;
    QString recording, junit;
    int status = -1;
    const QStringList lines = RunTheNight(dir, recording, junit, status);
    QVERIFY(lines.size() > 2);
    const QString failureLine = lines[1]; // "pass 2 <time> FAIL ..."
    const QString failedAt = failureLine.section(' ', 2, 2);

    const QString page = dir.filePath("night.html");
    Remote report({"report", recording, "--html", page, "--silence", "1 s"});
    QVERIFY(report.run());
    QVERIFY2(report.status() == 0, qPrintable(report.err()));

    QTemporaryDir profile;
    QProcess browser;
    browser.start(chromium, ChromiumArgs(profile)
                                << "--virtual-time-budget=5000"
                                << "--dump-dom" << QUrl::fromLocalFile(page).toString());
    QVERIFY(browser.waitForFinished(120000));
    const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
    // The page's script ran to its end, and drew a red mark for the one failure.
    QVERIFY2(dom.contains("data-ready=\"yes\""), qPrintable(dom.left(2000)));
    QCOMPARE(dom.count("class=\"fail-mark\""), 1);
    QVERIFY(dom.contains("id=\"passes\">3<"));
    QVERIFY(dom.contains("id=\"totals\">8 held, <span class=\"bad\">1 failed</span>"));
    QVERIFY(!dom.contains("id=\"ended-early\""));
    // The failure at the time the run printed it, with the step and what the field read.
    const QRegularExpression row(
        "<tr class=\"failure\" data-t=\"(\\d+)\"><td>([^<]+)</td><td>[^<]+</td><td "
        "class=\"n\">2</td>"
        "<td>[^<]+night.txt:4</td><td>expect Play_Mode is \"Play\" within 200 ms</td>"
        "<td>Play_Mode reads \"Pause\" after 200 ms</td></tr>");
    const QRegularExpressionMatch match = row.match(dom);
    QVERIFY2(match.hasMatch(), qPrintable(dom.mid(dom.indexOf("id=\"failures\""), 1500)));
    QCOMPARE(match.captured(2), failedAt);
    // Pass 2 starts after pass 1's 2.7 s of waits; its check comes 1.5 s into it.
    const qint64 t = match.captured(1).toLongLong();
    QVERIFY2(t > 4000 && t < 12000, qPrintable(match.captured(1)));
    const QRegularExpression mark("class=\"fail-mark\"[^>]*data-t=\"" + match.captured(1) + "\"");
    QVERIFY2(mark.match(dom).hasMatch(), "the red mark is not at the failure's time");
    // Each pass ends quiet for 1.2 s, the player stopped: three silences of at least 1 s.
    QVERIFY2(dom.count("class=\"silence\"") >= 3,
             qPrintable(dom.mid(dom.indexOf("id=\"silences\""), 800)));

    // The picture the README shows.
    const QString shot = QString::fromLocal8Bit(qgetenv("TREVALO_REPORT_SCREENSHOT"));
    if (!shot.isEmpty()) {
        QTemporaryDir profile2;
        QProcess camera;
        camera.start(chromium, ChromiumArgs(profile2) << "--window-size=1200,1000"
                                                      << "--virtual-time-budget=5000"
                                                      << "--screenshot=" + shot
                                                      << QUrl::fromLocalFile(page).toString());
        QVERIFY(camera.waitForFinished(120000));
        QVERIFY(QFile::exists(shot));
    }
}

// A port lost 1.5 s in and back 1.23 s later, in a 5 s recording: one grey band at its time.
void tst_Remote::anOutageIsABandInABrowser()
{
    const QString chromium = ChromiumPath();
    if (chromium.isEmpty())
        QSKIP("chromium is not installed (scripts/install-deps --test installs it)");
    QTemporaryDir dir;
    const QString recording = dir.filePath("lost.jsonl");
    QFile file(recording);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        "{\"recording\":\"trevalo-remote\",\"format\":1,\"version\":\"0.9.0\",\"t\":0,"
        "\"w\":\"2026-12-31T19:00:00.000Z\",\"port\":\"/dev/ttyUSB0\",\"scripts\":[\"a.txt\"]}\n"
        "{\"t\":12,\"w\":\"2026-12-31T19:00:00.012Z\",\"pass\":1}\n"
        "{\"t\":1500,\"w\":\"2026-12-31T19:00:01.500Z\",\"lost\":\"read <b>gone</b>\"}\n"
        "{\"t\":2730,\"w\":\"2026-12-31T19:00:02.730Z\",\"back\":1230}\n"
        "{\"t\":5000,\"w\":\"2026-12-31T19:00:05.000Z\",\"end\":\"done\",\"status\":0,"
        "\"passes\":1}\n");
    file.close();
    const QString page = dir.filePath("lost.html");
    Remote report({"report", recording, "--html", page});
    QVERIFY(report.run());
    QVERIFY2(report.status() == 0, qPrintable(report.err()));
    const QString dom = PageInABrowser(chromium, page);
    QVERIFY2(dom.contains("data-ready=\"yes\""), qPrintable(dom.left(2000)));
    QCOMPARE(dom.count("class=\"outage-band\""), 1);
    QVERIFY2(dom.contains(
                 "<div class=\"outage-band\" data-from=\"1500\" data-length=\"1230\" "
                 "title=\"port lost at 0:00:01.5 for 0:00:01.2: read &lt;b&gt;gone&lt;/b&gt;\""),
             qPrintable(dom.mid(dom.indexOf("outage-band") - 200, 600)));
    QVERIFY(dom.contains("<td id=\"outages\" data-count=\"1\" data-total=\"1230\">1, 0:00:01.2 in "
                         "all</td>"));
}

void tst_Remote::aBadNightInABrowser()
{
    const QString chromium = ChromiumPath();
    if (chromium.isEmpty())
        QSKIP("chromium is not installed (scripts/install-deps --test installs it)");
    QTemporaryDir dir;
    const QString recording = RecordABadHour(dir, "bad.jsonl", "/dev/ttyUSB0", 400);
    QVERIFY(!recording.isEmpty());
    const QString page = dir.filePath("bad.html");
    Remote report({"report", recording, "--html", page});
    QVERIFY(report.run());
    QVERIFY2(report.status() == 0, qPrintable(report.err()));
    const QString dom = PageInABrowser(chromium, page);
    QVERIFY2(dom.contains("data-ready=\"yes\""), qPrintable(dom.left(2000)));

    // 400 failures in an hour, one every 9 s: no marks, but a strip of two rows, one a failing
    // line, that counted every failure, under the lanes.
    const QString plot = Between(dom, "<div id=\"plot\"", ">");
    QVERIFY2(plot.contains("data-failures=\"strip\""), qPrintable(plot));
    QVERIFY2(plot.contains("data-strip-counted=\"400\""), qPrintable(plot));
    QCOMPARE(dom.count("class=\"fail-mark\""), 0);
    const QString names = Between(dom, "<div id=\"names\"", "<div id=\"plot\"");
    QCOMPARE(names.count("class=\"strip-name\""), 2);
    QVERIFY(names.indexOf("Seconds_Number") < names.indexOf("data-where=\"bad.txt:3\""));
    QVERIFY(names.indexOf("data-where=\"bad.txt:3\"") < names.indexOf("data-where=\"bad.txt:5\""));

    // The table: a group a script line, in the script's order, each with its count, its first
    // and last failure and the texts seen, most often first; under it, every failure of its line.
    const QString first =
        Between(dom, "<tbody class=\"failure-group\" data-group=\"0\"", "</tbody>");
    const QString second =
        Between(dom, "<tbody class=\"failure-group\" data-group=\"1\"", "</tbody>");
    QVERIFY2(first.contains("data-where=\"bad.txt:3\" data-count=\"300\" data-texts=\"2\""),
             qPrintable(first.left(600)));
    QVERIFY2(second.contains("data-where=\"bad.txt:5\" data-count=\"100\" data-texts=\"1\""),
             qPrintable(second.left(600)));
    QCOMPARE(first.count("<tr class=\"failure\""), 300);
    QCOMPARE(second.count("<tr class=\"failure\""), 100);
    QCOMPARE(dom.count("<tr class=\"failure\""), 400);
    QVERIFY2(first.contains("<li><span class=\"n\">200 ×</span> Play_Mode reads \"Pause\" after "
                            "3 s</li><li><span class=\"n\">100 ×</span> Play_Mode reads \"Stop\" "
                            "after 3 s</li>"),
             qPrintable(first.left(1200)));
    // One every 9 s: the Pause line's first at 9 s and last at 59:51, the other's at 36 s and
    // at the hour.
    QVERIFY2(first.contains("(run time 0:00:09.0), last ") &&
                 first.contains("(run time 0:59:51.0)"),
             qPrintable(first.left(1200)));
    QVERIFY2(second.contains("(run time 0:00:36.0), last ") &&
                 second.contains("(run time 1:00:00.0)"),
             qPrintable(second.left(1200)));
    // The rows in time order, each as the page of a sparse night lists it.
    const QRegularExpression row("<tr class=\"failure\" data-t=\"(\\d+)\"><td>[^<]+</td><td>"
                                 "([^<]+)</td><td class=\"n\">(\\d+)</td><td>bad.txt:5</td>");
    qint64 last = -1;
    int rows = 0;
    for (auto it = row.globalMatch(second); it.hasNext(); ++rows) {
        const QRegularExpressionMatch m = it.next();
        QVERIFY(m.captured(1).toLongLong() > last);
        last = m.captured(1).toLongLong();
        QCOMPARE(m.captured(3).toInt() % 4, 0); // passes 4, 8, ...
    }
    QCOMPARE(rows, 100);
    QCOMPARE(last, qint64(3600 * 1000));
}

void tst_Remote::severalNightsOnOnePageInABrowser()
{
    const QString chromium = ChromiumPath();
    if (chromium.isEmpty())
        QSKIP("chromium is not installed (scripts/install-deps --test installs it)");
    QTemporaryDir dir;
    // Two parts of one player's night and another player's night.
    const QString a1 = RecordABadHour(dir, "a-1.jsonl", "/dev/ttyUSB0", 4);
    const QString a2 = RecordABadHour(dir, "a-2.jsonl", "/dev/ttyUSB0", 400);
    const QString b = RecordABadHour(dir, "b.jsonl", "/dev/ttyUSB1", 8);
    QVERIFY(!a1.isEmpty() && !a2.isEmpty() && !b.isEmpty());
    const QString page = dir.filePath("lab.html");
    Remote report({"report", a1, a2, b, "--html", page});
    QVERIFY(report.run());
    QVERIFY2(report.status() == 0, qPrintable(report.err()));
    const QString dom = PageInABrowser(chromium, page);
    QVERIFY2(dom.contains("data-ready=\"yes\""), qPrintable(dom.left(2000)));

    // The summary by port, then all of them.
    const QString overall = Between(dom, "<table id=\"overall\"", "</table>");
    QVERIFY2(overall.contains("<tr><td>/dev/ttyUSB0</td><td class=\"n\">2</td>"),
             qPrintable(overall));
    QVERIFY(overall.contains("<td>2:00:00.0</td><td class=\"n\">404</td><td class=\"n\">404"
                             "</td><td class=\"n bad\">404</td>"));
    QVERIFY(overall.contains("<tr><td>/dev/ttyUSB1</td><td class=\"n\">1</td>"));
    QVERIFY2(overall.contains("<tr><th>All</th><td class=\"n\">3</td>"), qPrintable(overall));
    QVERIFY(overall.contains("<td>3:00:00.0</td><td class=\"n\">412</td><td class=\"n\">412"
                             "</td><td class=\"n bad\">412</td>"));
    // Each recording drawn in its own part of the page: a few failures marked one by one, many
    // counted in a strip, each listed in its own table.
    QCOMPARE(dom.count("<section class=\"recording\""), 3);
    QVERIFY(Between(dom, "<div id=\"plot-1\"", ">").contains("data-failures=\"marks\""));
    QVERIFY(Between(dom, "<div id=\"plot-2\"", ">").contains("data-failures=\"strip\""));
    QVERIFY(Between(dom, "<div id=\"plot-3\"", ">").contains("data-failures=\"marks\""));
    QCOMPARE(dom.count("class=\"fail-mark\""), 4 + 8);
    for (const auto &[table, count] :
         {std::pair{"failures-1", 4}, std::pair{"failures-2", 400}, std::pair{"failures-3", 8}})
        QCOMPARE(Between(dom, QStringLiteral("<table id=\"%1\"").arg(table), "</table>")
                     .count("<tr class=\"failure\""),
                 count);
    QVERIFY(dom.contains("<td id=\"passes-2\">400</td>"));
    QVERIFY(!dom.contains("id=\"passes\""));
}

void tst_Remote::runStatusLineOnlyOnATerminal_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::newRow("stdout a terminal: one line rewritten in place") << true;
    QTest::newRow("stdout a pipe: the plain lines only") << false;
}

void tst_Remote::runStatusLineOnlyOnATerminal()
{
    QFETCH(bool, terminal);
    SimulatorProcess player;
    QVERIFY(player.start());
    QTemporaryDir dir;
    const QString script = writeFile(dir, "loop.txt", kLoopScript);
    // The pseudo-terminal stands for the bench's terminal; its master side is what it shows.
    PtyPair screen;
    QVERIFY(screen.isOpen());
    const QByteArray slave = screen.slavePath().toLocal8Bit();
    Remote remote({"--port", player.device(), "run", script, "--for", "2s"});
    if (terminal)
        ShowOnTerminal(remote, slave, false);
    QVERIFY(remote.start());
    QByteArray shown;
    QDeadlineTimer deadline(kWaitMs);
    while (!remote.finish(50) && !deadline.hasExpired())
        shown += screen.read(std::chrono::milliseconds(50));
    QVERIFY(remote.finish());
    shown += screen.drain();
    QCOMPARE(remote.status(), 0);
    const QByteArray out = terminal ? shown : remote.out().toUtf8();
    QVERIFY2(out.contains(" passed, 0 failed"), out.constData());
    if (!terminal) {
        QVERIFY(shown.isEmpty());
        QVERIFY2(!out.contains('\r') && !out.contains('\x1b') && !out.contains("elapsed"),
                 out.constData());
        return;
    }
    // Drawn more than once, at the line's start, each time erasing what was left of the last.
    const QRegularExpression status(
        "\r(pass \\d+: \\d+ held, 0 failed; 0:0[0-2] elapsed, 0:0[0-2] left; last frame "
        "\\d+\\.\\d s ago)\x1b\\[K");
    QVERIFY2(QString::fromUtf8(out).count(status) >= 2, out.toPercentEncoding(" :;,.").constData());
    QVERIFY(QString::fromUtf8(out).contains(QRegularExpression("[1-9]\\d* held")));
    // Taken away before the totals: after the last erase only printed lines are left.
    const qsizetype lastErase = out.lastIndexOf("\r\x1b[K");
    QVERIFY(lastErase >= 0);
    const QByteArray after = out.mid(lastErase + 4);
    QVERIFY2(!after.contains("elapsed") && !after.contains('\r') && after.contains(" passed, "),
             out.right(400).toPercentEncoding(" :;,.").constData());
    // Without its drawings and erasures the output is the plain lines, none holding a piece of
    // the status line.
    QString plain = QString::fromUtf8(out);
    plain.remove(status).remove(QStringLiteral("\r\x1b[K"));
    QVERIFY2(!plain.contains('\r') && !plain.contains('\x1b') && !plain.contains("elapsed") &&
                 plain.endsWith('\n'),
             plain.toUtf8().toPercentEncoding(" :;,.").constData());
}

// The rows a terminal keeps of `shown`: "\r" goes back to the row's start, ESC [ K erases from the
// cursor to the row's end, "\n" ends the row (the terminal's own "\r\n" too), and anything else is
// written over what the row held at the cursor. The last, unfinished row comes last.
QStringList TerminalRows(const QByteArray &shown)
{
    QStringList rows;
    QByteArray row;
    qsizetype column = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char c = shown[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            rows << QString::fromUtf8(row);
            row.clear();
            column = 0;
        } else if (shown.mid(i, 3) == "\x1b[K") {
            row.truncate(column);
            i += 2;
        } else {
            if (column < row.size())
                row[column] = c;
            else
                row += c;
            ++column;
        }
    }
    return rows << QString::fromUtf8(row);
}

void tst_Remote::runStatusLineMakesWayForEveryLine_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("errorLine"); // the start of the line printed on stderr
    QTest::addColumn<QString>("outLine");   // a line on stdout that comes with it, if any
    QTest::newRow("the port lost: the runner's line on stderr")
        << QStringList() << "trevalo-remote: " << QString();
    QTest::newRow("not back within --reconnect: a line on stdout, then the runner's on stderr")
        << QStringList{"--reconnect", "1s"} << "trevalo-remote: "
        << "port not back after 1 s";
}

void tst_Remote::runStatusLineMakesWayForEveryLine()
{
    QFETCH(QStringList, options);
    QFETCH(QString, errorLine);
    QFETCH(QString, outLine);
    QTemporaryDir dir;
    const QString link = dir.filePath("player");
    SimulatorProcess player({"--link", link});
    QVERIFY(player.start());
    const QString script = writeFile(dir, "loop.txt", kLoopScript);
    // The bench's terminal, where both stdout and stderr go.
    PtyPair screen;
    QVERIFY(screen.isOpen());
    const QByteArray slave = screen.slavePath().toLocal8Bit();
    Remote remote(QStringList{"--port", link, "run", script, "--for", "60s"} + options);
    ShowOnTerminal(remote, slave, true);
    QVERIFY(remote.start());
    QByteArray shown;
    QDeadlineTimer drawn(kWaitMs);
    while (shown.count("elapsed") < 2 && !drawn.hasExpired())
        shown += screen.read(std::chrono::milliseconds(50));
    QVERIFY2(shown.count("elapsed") >= 2, shown.toPercentEncoding(" :;,.").constData());
    EndPlayer(player);
    QDeadlineTimer deadline(kWaitMs);
    while (!remote.finish(50) && !deadline.hasExpired())
        shown += screen.read(std::chrono::milliseconds(50));
    QVERIFY(remote.finish());
    shown += screen.drain();
    QCOMPARE(remote.status(), 1);
    // Every row the terminal keeps is a printed line alone: none holds a piece of the status line
    // or starts in the middle of it, and the status line is gone at the end.
    const QStringList rows = TerminalRows(shown);
    const QString all = rows.join('\n');
    QVERIFY2(rows.filter("elapsed").isEmpty(), qPrintable(all));
    QVERIFY2(!rows.filter(errorLine).isEmpty(), qPrintable(all));
    for (const QString &row : rows.filter(errorLine))
        QVERIFY2(row.startsWith(errorLine), qPrintable(all));
    if (!outLine.isEmpty())
        QVERIFY2(
            !rows.filter(QRegularExpression("^" + QRegularExpression::escape(outLine))).isEmpty(),
            qPrintable(all));
    QVERIFY2(rows.filter(QRegularExpression("^\\d+ passed, \\d+ failed")).size() == 1,
             qPrintable(all));
    QCOMPARE(rows.last(), QString());
}

void tst_Remote::recordingReadableWhileItGrowsAndEndsOnCtrlC()
{
    SimulatorProcess player;
    QVERIFY(player.start());
    QTemporaryDir dir;
    const QString script = writeFile(dir, "loop.txt", kLoopScript);
    const QString recording = dir.filePath("loop.jsonl");
    const QString junit = dir.filePath("loop.xml");
    Remote remote({"--port", player.device(), "run", script, "--for", "10m", "--record", recording,
                   "--junit", junit});
    QVERIFY(remote.start());
    QVERIFY(remote.waitForLines(3)); // three passes done
    // What the recorder has flushed (once a second) is a recording already: the page says that
    // it ends early.
    QTest::qWait(1500);
    // The JUnit file is whole while the run goes, as of the last pass done.
    {
        QFile xml(junit);
        QVERIFY(xml.open(QIODevice::ReadOnly));
        const QByteArray text = xml.readAll();
        QVERIFY2(readJUnit(junit).tests == 2, text.constData());
        const QRegularExpressionMatch passes =
            QRegularExpression("<property name=\"passes\" value=\"(\\d+)\"/>")
                .match(QString::fromUtf8(text));
        QVERIFY2(passes.hasMatch() && passes.captured(1).toInt() >= 3, text.constData());
    }
    const QString copy = dir.filePath("so-far.jsonl");
    QVERIFY(QFile::copy(recording, copy));
    QVERIFY(QFileInfo(copy).size() > 0);
    const QString page = dir.filePath("so-far.html");
    Remote report({"report", copy, "--html", page});
    QVERIFY(report.run());
    QVERIFY2(report.status() == 0, qPrintable(report.err()));
    QVERIFY(report.err().contains("ends early"));
    QFile html(page);
    QVERIFY(html.open(QIODevice::ReadOnly));
    const QByteArray text = html.readAll();
    QVERIFY(text.contains("id=\"ended-early\""));
    QVERIFY(!text.contains("id=\"passes\">0<"));

    // The first Ctrl+C ends the run after the pass under way: whole passes only, each of whose
    // lines held, so the run did what it was asked.
    remote.signal(SIGINT);
    QVERIFY(remote.finish(10000));
    QVERIFY2(remote.status() == 0, qPrintable(remote.out() + remote.err()));
    QVERIFY(remote.err().contains("interrupted: ending after pass "));
    const QStringList lines = remote.outLines();
    QVERIFY2(lines.last().endsWith(" passed, 0 failed"), qPrintable(lines.join('\n')));
    QVERIFY(lines.filter(QRegularExpression("^totals: \\d+ passes in ")).size() == 1);
    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = file.readAll().trimmed().split('\n');
    const QJsonObject end = QJsonDocument::fromJson(records.last()).object();
    QCOMPARE(end.value("end").toString(), QStringLiteral("interrupted"));
    QVERIFY(end.value("passes").toInt() >= 3);
    const JUnit results = readJUnit(junit);
    QCOMPARE(results.tests, 2);
    QCOMPARE(results.failures, 0);
    QCOMPARE(results.errors, 0);
    QVERIFY(results.skipped.isEmpty());
}

void tst_Remote::stopOnFailureEndsTheRunThere()
{
    SimulatorProcess player;
    QVERIFY(player.start());
    QTemporaryDir dir;
    const QString script = writeFile(dir, "stop.txt",
                                     "expect Play_Mode is \"Pause\" within 300 ms\n"
                                     "press Play\n"
                                     "expect Play_Mode is \"Play\" within 2 s\n");
    const QString junit = dir.filePath("stop.xml");
    Remote remote({"--port", player.device(), "run", script, "--repeat", "5", "--stop-on-failure",
                   "--junit", junit});
    QVERIFY(remote.run());
    QCOMPARE(remote.status(), 1);
    const QStringList lines = remote.outLines();
    QVERIFY2(lines.size() > 2, qPrintable(lines.join('\n')));
    QVERIFY(lines[0].contains(" FAIL " + script + ":1: "));
    QCOMPARE(lines[1], QStringLiteral("stopped at the first failure"));
    QCOMPARE(lines[2], QStringLiteral("totals: 1 pass in ") + lines[2].mid(18));
    QCOMPARE(lines.last(), QStringLiteral("0 passed, 1 failed"));
    // Nothing after the failure was sent; the line never reached is skipped, not failed.
    QVERIFY(player.received().isEmpty());
    const JUnit results = readJUnit(junit);
    QCOMPARE(results.tests, 3);
    QCOMPARE(results.failures, 1);
    QFile file(junit);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("<skipped message=\"never reached\"/>"));
}

void tst_Remote::reportRefusesWhatItCantRead_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    // `reason` follows the file's name: ": why" for the file, ":N: why" for its line N.
    QTest::newRow("empty") << QByteArray() << ": the file is empty";
    QTest::newRow("foreign") << QByteArray("<html>\n") << ": not a trevalo-remote recording";
    QTest::newRow("JSON of someone else")
        << QByteArray("{\"name\":\"x\"}\n") << ": not a trevalo-remote recording";
    QTest::newRow("a newer format")
        << QByteArray("{\"recording\":\"trevalo-remote\",\"format\":2,\"t\":0}\n")
        << ": a recording of format 2; this version reads format 1";
    QTest::newRow("header cut short") << QByteArray("{\"recording\":\"trev")
                                      << ": not a trevalo-remote recording (no whole line)";
    QTest::newRow("broken in the middle")
        << QByteArray("{\"recording\":\"trevalo-remote\",\"format\":1,\"t\":0}\n"
                      "{\"t\":5,\"f\":\"30\n{\"t\":6}\n")
        << ":2: this line of the recording is broken";
    // Times no run reaches: once std::bad_alloc (exit 134), or 214 MB and a 33 MB page.
    QTest::newRow("a frame 3 million years in")
        << QByteArray("{\"recording\":\"trevalo-remote\",\"format\":1,\"t\":0}\n"
                      "{\"t\":99999999999999999,\"f\":\"3031203030FF\"}\n")
        << ":2: the time 99999999999999999 ms is more than a year after the start";
    QTest::newRow("a frame 31 years in")
        << QByteArray("{\"recording\":\"trevalo-remote\",\"format\":1,\"t\":0}\n"
                      "{\"t\":1000000000000,\"f\":\"3031203030FF\"}\n")
        << ":2: the time 1000000000000 ms is more than a year after the start";
    QTest::newRow("a clock line 31 years in")
        << QByteArray("{\"recording\":\"trevalo-remote\",\"format\":1,\"t\":0}\n"
                      "{\"t\":1000,\"w\":\"x\"}\n{\"t\":1000000000000,\"w\":\"y\"}\n")
        << ":3: the time 1000000000000 ms is more than a year after the start";
}

void tst_Remote::reportRefusesWhatItCantRead()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString recording = writeFile(dir, "in.jsonl", text);
    const QString page = dir.filePath("out.html");
    Remote report({"report", recording, "--html", page});
    QVERIFY(report.run());
    QCOMPARE(report.status(), 2);
    // One line that names the file and what is wrong with it.
    QVERIFY2(report.err().startsWith("trevalo-remote: " + recording + reason),
             qPrintable(report.err()));
    QCOMPARE(report.err().count('\n'), 1);
    QVERIFY(report.err().endsWith('\n'));
    QVERIFY(report.out().isEmpty());
    // No page, not even half of one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"in.jsonl"});
}

void tst_Remote::reportOfAYearLongRecordingStaysSmall()
{
    // Two frames a year apart, the latest time a recording may hold: the page is sized by the
    // two frames, not by the 525,000 minutes between them.
    QTemporaryDir dir;
    const QString recording = writeFile(dir, "year.jsonl",
                                        "{\"recording\":\"trevalo-remote\",\"format\":1,\"t\":0}\n"
                                        "{\"t\":50,\"f\":\"3031203030FF\"}\n"
                                        "{\"t\":31622400000,\"f\":\"3031203031FF\"}\n");
    const QString page = dir.filePath("year.html");
    Remote report({"report", recording, "--html", page});
    QVERIFY(report.run());
    QVERIFY2(report.status() == 0, qPrintable(report.err()));
    QVERIFY2(QFileInfo(page).size() < 64 * 1024,
             qPrintable(QString::number(QFileInfo(page).size())));
    QFile file(page);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\"fpm\":[0,1,527040,1]"));
}

void tst_Remote::textFromOutsideIsShownEscaped_data()
{
    // "@" is replaced by the player's device, "%" by the temporary directory.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("script"); // written to %script when not empty
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err"); // what stderr holds
    QTest::addColumn<QString>("out"); // what stdout holds
    QTest::addColumn<QString>("log"); // what %log holds
    const QString title = QStringLiteral("\x1b]0;owned\x07\x1b[2J");
    const QString shown = QStringLiteral("\\x1b]0;owned\\x07\\x1b[2J");
    QTest::newRow("port name that sets the title and clears the screen")
        << QStringList{"--port", title, "--log", "%log", "press", "Play"} << QByteArray() << 2
        << "trevalo-remote: can't open the port " + shown << QString() << "press on " + shown;
    QTest::newRow("script line with an escape sequence, in its refusal")
        << QStringList{"--port", "@", "--log", "%log", "run", "%script"}
        << QByteArray("expect Play_Mode is \"\x1b[2J\" within 100 ms\n") << 2
        << "%script:1: Play_Mode never reads \"\\x1b[2J\"" << QString() << QString();
    QTest::newRow("script name with an escape sequence")
        << QStringList{"--port", "@", "run", "%" + title} << QByteArray() << 2
        << "trevalo-remote: can't read the script %" + shown << QString() << QString();
}

void tst_Remote::textFromOutsideIsShownEscaped()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, script);
    QFETCH(int, status);
    QFETCH(QString, err);
    QFETCH(QString, out);
    QFETCH(QString, log);
    SimulatorProcess player;
    QVERIFY(player.start());
    QTemporaryDir dir;
    if (!script.isEmpty())
        QVERIFY(!writeFile(dir, "script", script).isEmpty());
    auto fill = [&](QString &text) {
        text.replace('%', dir.path() + '/');
        text.replace('@', player.device());
    };
    for (QString &arg : args)
        fill(arg);
    fill(err);
    fill(out);
    fill(log);
    Remote remote(args);
    QVERIFY(remote.run());
    QCOMPARE(remote.status(), status);
    QFile file(dir.filePath("log"));
    const QString logText =
        file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    const QString errText = remote.err();
    const QString outText = remote.out();
    QVERIFY2(errText.contains(err), qPrintable(errText));
    QVERIFY2(outText.contains(out), qPrintable(outText));
    QVERIFY2(logText.contains(log), qPrintable(logText));
    // Not one control character reached the terminal or the log but the line ends.
    for (const QString &text : {errText, outText, logText}) {
        for (const QChar c : text)
            QVERIFY2(c == '\n' || (c.unicode() >= 0x20 && c.unicode() != 0x7f), qPrintable(text));
    }
}

void tst_Remote::plantedLinksAreNeverWrittenThrough_data()
{
    // "@" is replaced by the player's device, "%" by the temporary directory. `planted` is a
    // link to another user's file ("victim"), put where the tool writes.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("planted");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("written"); // then a plain file of its own, not the link
    QTest::newRow("report, a link at the page's temporary name")
        << QStringList{"report", "%rec.jsonl", "--html", "%page.html"} << "page.html.part" << 0
        << QString() << "page.html";
    QTest::newRow("report, a link at the page's name")
        << QStringList{"report", "%rec.jsonl", "--html", "%page.html"} << "page.html" << 0
        << QString() << "page.html";
    QTest::newRow("run, a link at the JUnit report's name")
        << QStringList{"--port", "@", "run", "%script", "--junit", "%j.xml"} << "j.xml" << 0
        << QString() << "j.xml";
    QTest::newRow("run, a link at the JUnit report's temporary name")
        << QStringList{"--port", "@", "run", "%script", "--junit", "%j.xml"} << "j.xml.part" << 0
        << QString() << "j.xml";
    QTest::newRow("run, a link at the recording's name")
        << QStringList{"--port", "@", "run", "%script", "--record", "%r.jsonl"} << "r.jsonl" << 0
        << QString() << "r.jsonl";
    QTest::newRow("a link at the byte log's name: refused, nothing sent")
        << QStringList{"--port", "@", "--log", "%bytes.log", "press", "Play"} << "bytes.log" << 2
        << "trevalo-remote: can't write the log %bytes.log: it is a symbolic link" << QString();
}

void tst_Remote::plantedLinksAreNeverWrittenThrough()
{
    QFETCH(QStringList, args);
    QFETCH(QString, planted);
    QFETCH(int, status);
    QFETCH(QString, err);
    QFETCH(QString, written);
    SimulatorProcess player;
    QVERIFY(player.start());
    QTemporaryDir dir;
    QVERIFY(!writeFile(dir, "script", "press Open/Close\nexpect frame within 5 s\n").isEmpty());
    QVERIFY(!writeFile(dir, "rec.jsonl",
                       "{\"recording\":\"trevalo-remote\",\"format\":1,\"t\":0}\n"
                       "{\"t\":50,\"f\":\"3031203030FF\"}\n")
                 .isEmpty());
    const QString victim = writeFile(dir, "victim", "another user's file");
    QVERIFY(QFile::link(victim, dir.filePath(planted)));
    for (QString &arg : args) {
        if (arg == "@")
            arg = player.device();
        arg.replace("%dir", QFileInfo(dir.path()).fileName());
        arg.replace('%', dir.path() + '/');
    }
    err.replace('%', dir.path() + '/');
    Remote remote(args);
    QVERIFY(remote.run());
    QVERIFY2(remote.status() == status, qPrintable(remote.err()));
    QVERIFY2(remote.err().contains(err), qPrintable(remote.err()));
    QFile file(victim);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("another user's file"));
    if (!written.isEmpty()) {
        const QFileInfo info(dir.filePath(written));
        QVERIFY(info.isFile() && !info.isSymLink());
        QVERIFY(info.size() > 0);
    }
    if (status == 2) {
        QTest::qWait(300);
        QVERIFY2(ReceivedBytes(player).isEmpty(), qPrintable(player.log()));
    }
}

// The night recorded against the simulator, then played back: the same script against the replay
// gives the same verdicts, pass by pass, the recorded failure included, and the player's frames
// come in the same order at about their recorded gaps.
void tst_Remote::replayGivesTheRecordedVerdicts()
{
    QTemporaryDir dir;
    QString recording, junit;
    int status = -1;
    const QStringList recorded = RunTheNight(dir, recording, junit, status);
    QVERIFY(!recorded.isEmpty());
    QCOMPARE(status, 1);

    SimulatorProcess replay({"--replay", recording});
    QVERIFY(replay.start());
    const QString again = dir.filePath("again.jsonl");
    Remote remote({"--port", replay.device(), "run", dir.filePath("night.txt"), "--repeat", "3",
                   "--record", again});
    QVERIFY(remote.run());
    QCOMPARE(remote.status(), status);
    const QStringList replayed = remote.outLines();
    QCOMPARE(Verdicts(replayed), Verdicts(recorded));
    QCOMPARE(replayed.last(), QStringLiteral("8 passed, 1 failed"));
    QVERIFY2(
        replay.waitForLog(QRegularExpression("replay: played to the end \\(6 keys, ")).hasMatch(),
        qPrintable(replay.log()));

    const QList<RecordedFrame> before = FramesOf(recording), after = FramesOf(again);
    QStringList bytesBefore, bytesAfter;
    qint64 spread = 0, sum = 0;
    for (qsizetype i = 0; i < std::min(before.size(), after.size()); ++i) {
        const qint64 d = after[i].sinceKey - before[i].sinceKey;
        spread = std::max(spread, d < 0 ? -d : d);
        sum += d;
    }
    for (const RecordedFrame &f : before)
        bytesBefore << f.bytes;
    for (const RecordedFrame &f : after)
        bytesAfter << f.bytes;
    QCOMPARE(bytesAfter, bytesBefore);
    qInfo("round trip: %lld frames, replayed minus recorded time since the key before: mean %+.1f "
          "ms, largest %lld ms",
          static_cast<long long>(before.size()),
          before.isEmpty() ? 0.0 : double(sum) / before.size(), static_cast<long long>(spread));
}

// The replay expects Play first; a script that presses Stop gets no answer and fails there, and
// the simulator says which key came, which was expected and where, on stderr and in its log.
void tst_Remote::replayRefusesAKeyOutOfTurn()
{
    QTemporaryDir dir;
    QString recording, junit;
    int status = -1;
    QVERIFY(!RunTheNight(dir, recording, junit, status).isEmpty());
    const QString log = dir.filePath("replay.log");
    QProcess replay;
    replay.start(simulatorPath(), {"--replay", recording, "--log", log});
    QVERIFY(replay.waitForReadyRead(kWaitMs));
    const QString device = QString::fromUtf8(replay.readLine()).trimmed();
    const QString script = writeFile(dir, "stop-first.txt",
                                     "press Stop\nexpect Play_Mode is \"Stop\" within 500 ms\n");
    Remote remote({"--port", device, "run", script});
    QVERIFY(remote.run());
    QCOMPARE(remote.status(), 1);
    QVERIFY2(remote.outLines().contains("0 passed, 1 failed"), qPrintable(remote.out()));
    replay.terminate();
    QVERIFY(replay.waitForFinished(kWaitMs));
    const QString err = QString::fromUtf8(replay.readAllStandardError());
    const QRegularExpression refused(
        "^trevalo-player-sim: replay: 0xF5 key 45 Stop came; the recording's next key is 0xF7 "
        "key:47 Play at " +
            QRegularExpression::escape(recording) + ":\\d+: no answer$",
        QRegularExpression::MultilineOption);
    QVERIFY2(refused.match(err).hasMatch(), qPrintable(err));
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(file.readAll()).contains("-- replay: 0xF5 key 45 Stop came; "));
}

// A night cut in the middle of a line, the way a crash leaves it: the replay plays up to the last
// whole line, and a run of the first pass against it gives that pass's verdicts.
void tst_Remote::replayOfACutRecording()
{
    QTemporaryDir dir;
    QString recording, junit;
    int status = -1;
    const QStringList recorded = RunTheNight(dir, recording, junit, status);
    QVERIFY(!recorded.isEmpty());
    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    file.close();
    // Half-way into the line after the second pass's start.
    const qsizetype pass2 = text.indexOf(",\"pass\":2}\n");
    QVERIFY(pass2 > 0);
    const qsizetype next = text.indexOf('\n', pass2) + 1;
    const qsizetype cut = next + (text.indexOf('\n', next) - next) / 2;
    const QString cutPath = writeFile(dir, "cut.jsonl", text.left(cut));
    QVERIFY(!cutPath.isEmpty());

    SimulatorProcess replay({"--replay", cutPath});
    QVERIFY(replay.start());
    Remote remote({"--port", replay.device(), "run", dir.filePath("night.txt"), "--repeat", "1"});
    QVERIFY(remote.run());
    QCOMPARE(remote.status(), 0);
    QCOMPARE(recorded.first(), QStringLiteral("pass 1: 3 passed, 0 failed"));
    QCOMPARE(remote.outLines().last(), QStringLiteral("3 passed, 0 failed"));
    QVERIFY(
        replay.waitForLog(QRegularExpression("replay: played to the end \\(2 keys, ")).hasMatch());
    QVERIFY2(
        replay.log().contains("-- " + cutPath +
                              " ends in the middle of a line: replayed up to its last whole line"),
        qPrintable(replay.log()));
}

void tst_Remote::replayRefusesWhatIsNoRecording_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a script")
        << QByteArray("press Play\n")
        << "not a trevalo-remote recording (its first line is no JSON object)";
    QTest::newRow("a later format")
        << QByteArray("{\"recording\":\"trevalo-remote\",\"format\":2,\"t\":0}\n")
        << "a recording of format 2; this version reads format 1";
    QTest::newRow("no key") << QByteArray(
                                   "{\"recording\":\"trevalo-remote\",\"format\":1,\"t\":0}\n"
                                   "{\"t\":5,\"f\":\"3033203041FF\"}\n")
                            << "a recording with no key sent: nothing to replay";
}

// One line on stderr, exit status 2, and no device served.
void tst_Remote::replayRefusesWhatIsNoRecording()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "not.jsonl", text);
    const Finished finished = RunSimulator({"--replay", path});
    QCOMPARE(finished.status, 2);
    QCOMPARE(finished.err, QStringList{"trevalo-player-sim: " + path + ": " + reason});
}

QTEST_GUILESS_MAIN(tst_Remote)
#include "tst_remote.moc"
