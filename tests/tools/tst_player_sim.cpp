// The simulated player, run as the program it is: its device and line settings, its answers to
// key bytes, its clock, its log, its line faults, its command input and how it ends. Also the
// frame encoding it shares with everyone else.
#include "form_state.h"
#include "keys.h"
#include "pty_pair.h"
#include "receiver.h"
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

constexpr int kWaitMs = 15000; // generous: the machine may be busy

// The fallback asks QCoreApplication for the test's own directory, so the application object must
// exist before the first call; a static initializer would be too early. cleanPath() folds the
// "/.." away, which keeps the path in failure messages readable.
QString simulatorPath()
{
    const QString root = qEnvironmentVariable("TREVALO_TEST_BINARY_DIR");
    const QString base =
        root.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..") : root;
    return QDir::cleanPath(base + QStringLiteral("/tools/player-sim/trevalo-player-sim"));
}

// A frame as written in the tables: "03 09" is the five characters and the terminator.
QByteArray frame(const char *text)
{
    // frame("03 09") gives the six bytes 30 33 20 30 39 FF. The text is copied into the result, so
    // a caller may pass characters that live no longer than the call, as framesOf() does with its
    // toLatin1() temporary.
    return QByteArray(text) + char(0xFF);
}

// Bytes made readable for failure messages: printable characters as they are, others as <XX>.
QString readable(const QByteArray &bytes)
{
    QString text;
    for (char c : bytes) {
        // Where char is signed, 0xFF would be -1 and be formatted as a long negative number; as
        // unsigned it comes out as 255 and is shown as <FF>. toUpper() applies to the escaped form
        // alone, so printable characters keep their case and "0a 2c" stays distinct from "0A 2C".
        const auto u = static_cast<unsigned char>(c);
        text += (u >= 0x20 && u < 0x7F)
                    ? QString(QChar(u))
                    : QStringLiteral("<%1>").arg(u, 2, 16, QChar('0')).toUpper();
    }
    return text;
}

// Tests compare these string lists rather than the raw frames, so that a failed QCOMPARE names the
// first index that differs and shows both texts with the terminator visible.
QStringList readableFrames(const QList<QByteArray> &frames)
{
    QStringList list;
    for (const QByteArray &f : frames)
        list << readable(f);
    return list;
}

QList<QByteArray> framesOf(const QStringList &texts)
{
    QList<QByteArray> frames;
    for (const QString &t : texts)
        frames << frame(t.toLatin1().constData());
    return frames;
}

// Cuts bytes into frames at each terminator (kept); an unfinished tail stays in bytes.
QList<QByteArray> takeFrames(QByteArray &bytes)
{
    QList<QByteArray> frames;
    qsizetype end;
    // A value of FF inside a frame is the two characters 'F' 'F', not the byte 0xFF, so the first
    // 0xFF found does end the frame. With "03 09<FF>0B" in bytes, one frame is returned and "0B"
    // stays for a later call.
    while ((end = bytes.indexOf(char(0xFF))) >= 0) {
        frames << bytes.left(end + 1);
        bytes.remove(0, end + 1);
    }
    return frames;
}

// The console's side of the line, opened with plain POSIX calls and left with the settings the
// simulator gave it.
class ConsoleEnd
{
public:
    // The object owns its descriptor, whether opened or adopted, and so is handed around by
    // reference. Tests declare the Simulator first and this second; the line is therefore closed
    // before ~Simulator() tells the program to stop.
    ~ConsoleEnd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // O_NOCTTY keeps the device from becoming the test's controlling terminal. O_NONBLOCK lets
    // write() and the read loops keep their deadlines, because a full or empty line then answers
    // EAGAIN instead of blocking. No line settings are changed here, so
    // printsDeviceAndSetsTheLine() sees exactly what the simulator set.
    bool open(const QString &path)
    {
        // Close-on-exec: a simulator started later must not inherit this end and keep it open.
        fd_ =
            ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return fd_ >= 0;
    }
    void adopt(int fd) { fd_ = fd; }
    int fd() const { return fd_; }

    // Returns true only when every byte was taken. The line may accept part of the buffer, so done
    // marks how far it got and the next round goes on from there. An empty buffer succeeds at
    // once; a deadline that passes with bytes left gives false.
    bool write(const QByteArray &bytes)
    {
        qsizetype done = 0;
        QDeadlineTimer deadline(kWaitMs);
        while (done < bytes.size() && !deadline.hasExpired()) {
            const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            // EAGAIN means the line is full and EINTR that a signal cut the call short. Neither
            // loses data, so both fall through to the wait below; any other error will not go away
            // by waiting.
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            // Waiting at most 50 ms at a time brings the loop back to its deadline check even when
            // the line never gets room.
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
        return done == bytes.size();
    }

    // Reads until `count` bytes have come or the time is up. Keeps the event loop going so that
    // the simulator's process output is taken in meanwhile.
    QByteArray read(qsizetype count, int withinMs = kWaitMs)
    {
        // Bytes left in pending_ by an earlier read() or frames() count first, so a request they
        // can satisfy returns without touching the descriptor.
        QDeadlineTimer deadline(withinMs);
        while (pending_.size() < count && !deadline.hasExpired()) {
            pollfd p{fd_, POLLIN, 0};
            // The short wait bounds each round to about 20 ms, so events are processed regularly
            // while the line is silent. A read that brings nothing, whether from an error or a
            // hang-up, is not reported: the loop runs on until the time is up and the caller sees
            // a short result.
            if (::poll(&p, 1, 20) > 0) {
                char buf[4096];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0)
                    pending_.append(buf, n);
            }
            QCoreApplication::processEvents();
        }
        // After a time-out this is shorter than count, so callers compare the content or the size.
        // Only what is returned leaves pending_: read(6) with ten bytes waiting hands out six and
        // keeps four for the next call.
        const QByteArray out = pending_.left(count);
        pending_.remove(0, out.size());
        return out;
    }

    // Reads until `count` whole frames have come or the time is up.
    QList<QByteArray> frames(int count, int withinMs = kWaitMs)
    {
        // The count is an upper limit as well as a target. Frames beyond it stay in pending_ and
        // come first in the next call, which is what makes the sentinel check work: an unexpected
        // extra frame turns up where the sentinel should be.
        QDeadlineTimer deadline(withinMs);
        QList<QByteArray> out;
        for (;;) {
            while (out.size() < count) {
                // An unfinished frame is left in pending_ until its terminator arrives, so a frame
                // that the line delivers in pieces still comes out whole.
                const qsizetype end = pending_.indexOf(char(0xFF));
                if (end < 0)
                    break;
                out << pending_.left(end + 1);
                pending_.remove(0, end + 1);
            }
            // The deadline is looked at after the cutting, so bytes that arrived in the last round
            // are still turned into frames. It also means that frames already waiting are returned
            // even when no time is left.
            if (out.size() >= count || deadline.hasExpired())
                return out;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buf[4096];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0)
                    pending_.append(buf, n);
            }
            QCoreApplication::processEvents();
        }
    }

    // Reads frames until one equals `wanted`; returns every frame up to and including it.
    QList<QByteArray> framesUntil(const QByteArray &wanted, int withinMs = kWaitMs)
    {
        // On a time-out the result holds whatever frames did come, without the wanted one. Callers
        // therefore check that the list is not empty and that its last frame is the wanted one.
        QDeadlineTimer deadline(withinMs);
        QList<QByteArray> out;
        while (!deadline.hasExpired()) {
            // Frames are taken one at a time so that nothing after the wanted frame is consumed.
            // Passing the remaining time keeps the sum of the inner waits within the outer
            // deadline.
            const QList<QByteArray> one = frames(1, int(deadline.remainingTime()));
            out << one;
            if (!one.isEmpty() && one.first() == wanted)
                break;
        }
        return out;
    }

private:
    int fd_ = -1;
    // Bytes taken from the descriptor but not yet handed out, shared by read(), frames() and
    // framesUntil(). Code that reads the descriptor directly, as FdSource does, doesn't see them,
    // so the two ways must not be mixed on data that is still wanted.
    QByteArray pending_;
};

// One run of the simulator. The log goes to a file unless told otherwise, so that a test that
// reads the line never waits on a full stderr pipe.
class Simulator
{
public:
    // Only prepares the run; the program starts in start(). The log option is appended after the
    // test's own arguments. With logToFile false, log() collects stderr instead, which suits the
    // tests of start-up errors, where the message is expected on stderr.
    explicit Simulator(QStringList args = {}, bool logToFile = true)
    {
        if (logToFile) {
            logPath_ = dir_.filePath(QStringLiteral("sim.log"));
            args << QStringLiteral("--log") << logPath_;
        }
        process_.setProgram(simulatorPath());
        process_.setArguments(args);
    }
    ~Simulator()
    {
        // A test can leave at any failed check, so the program is ended here and not in the tests.
        // terminate() sends SIGTERM, the way out that signalsEndCleanly() checks, and kill() is
        // the fallback. Doing this in the body means that the program is gone before the members
        // go, the temporary directory with its log among them.
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(kWaitMs))
                process_.kill();
            // Needed after kill(), which returns before the process has ended. When terminate()
            // was enough, this call returns at once.
            process_.waitForFinished(kWaitMs);
        }
    }

    // Starts the program and takes the device from the first line of its output.
    bool start()
    {
        process_.start();
        if (!process_.waitForStarted(kWaitMs))
            return false;
        // The line may arrive in pieces, so the loop waits for a whole one rather than for any
        // output. It also stops when the process is no longer running: a program that rejects its
        // arguments makes start() fail promptly instead of using up the full wait.
        QDeadlineTimer deadline(kWaitMs);
        while (!process_.canReadLine() && !deadline.hasExpired() &&
               process_.state() == QProcess::Running)
            process_.waitForReadyRead(50);
        // Decided by the output and not by the process state, since a program may print its line
        // and end before the loop looks again.
        if (!process_.canReadLine())
            return false;
        // Takes the first line off stdout, which is why logGoesToStderrByDefault() can expect
        // stdout to be empty afterwards. trimmed() removes the line end, and a blank line counts
        // as a failed start.
        device_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
        return !device_.isEmpty();
    }

    // Starts the program and opens its device as the console would.
    bool startWithConsole(ConsoleEnd &console) { return start() && console.open(device_); }

    // The line is passed without its line end, which is added here and accounts for the extra byte
    // in the comparison. True means that the bytes went into the program's stdin, not that the
    // command has run; a test that depends on that waits for the command's entry in the log.
    bool command(const QByteArray &line)
    {
        return process_.write(line + '\n') == line.size() + 1 &&
               process_.waitForBytesWritten(kWaitMs);
    }

    QString log()
    {
        // An empty path marks the stderr mode. Reading from QProcess removes the data from its
        // buffer, so each portion is added to stderr_ and every call can return the log from its
        // beginning.
        if (logPath_.isEmpty()) {
            stderr_ += process_.readAllStandardError();
            return QString::fromUtf8(stderr_);
        }
        // The file is opened afresh on each call, so the text grows as the program writes. A file
        // that can't be opened yet gives an empty string, and waitForLog() simply tries again.
        QFile file(logPath_);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The first log line that matches, waiting for it; an empty match when none came in time.
    QRegularExpressionMatch waitForLog(const QRegularExpression &pattern, int withinMs = kWaitMs)
    {
        // Every attempt searches the whole log from its start, so an entry written before the call
        // also satisfies it. To wait for a later event the pattern has to tell it from earlier
        // ones, as "first byte" and "gap" do for received bytes.
        QDeadlineTimer deadline(withinMs);
        for (;;) {
            // Matching comes before the deadline check, so at least one attempt is made whatever
            // the time allowed. The text may end in the middle of a line; patterns that end with a
            // line end, or with text that closes the entry, avoid accepting half of one.
            const QRegularExpressionMatch m = pattern.match(log());
            if (m.hasMatch() || deadline.hasExpired())
                return m;
            // qWait() runs the event loop, which lets QProcess take in stderr for the next call of
            // log().
            QTest::qWait(20);
        }
    }

    QProcess &process() { return process_; }
    QString device() const { return device_; }

private:
    QTemporaryDir dir_;
    // Empty when the log goes to stderr; log() uses that to choose its source.
    QString logPath_;
    QProcess process_;
    QString device_;
    QByteArray stderr_;
};

// A frame the simulator has no reason to send by itself; asked for on stdin after a test's own
// frames, it proves that nothing else was sent in between.
const QByteArray kSentinelCommand = "raw 7E FF";
// 0x7E is '~', so these are the two bytes that the command above asks for, and the two constants
// must change together. At two bytes the sentinel is shorter than a status frame of six and can't
// be mistaken for one.
const QByteArray kSentinel = QByteArray("~") + char(0xFF);

// Turns key numbers into the bytes that a console sends for them: key 4 becomes 0xCC, the byte
// that logGapIsTimeBetweenBytes() then looks for in the log. Several numbers make one buffer, so
// the keys reach the player in a single write, close together and in order.
QByteArray keys(std::initializer_list<int> numbers)
{
    QByteArray bytes;
    for (int n : numbers)
        bytes += char(KeyByte(n + kKeyValueOffset));
    return bytes;
}

// What the console's own receiver makes of the bytes on a descriptor.
class FdSource : public ByteSource
{
public:
    // Borrows the descriptor; the ConsoleEnd it came from still closes it and has to outlive this
    // object.
    explicit FdSource(int fd) : fd_(fd) {}
    int InQueCount() override
    {
        // FIONREAD reports how many bytes are waiting without taking them. A failed call is passed
        // on as -1, which keeps it apart from an empty line.
        int n = 0;
        return ::ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
    }
    int Read(void *buffer, int count) override
    {
        // The descriptor is non-blocking, so an empty line makes read() fail with EAGAIN; that and
        // any other failure are reported as zero bytes.
        const ssize_t n = ::read(fd_, buffer, size_t(count));
        return n < 0 ? 0 : int(n);
    }

private:
    int fd_;
};

// Records what the receiver would show. labels holds the latest text for each label that was set,
// keyed by the label's number, so a label set twice keeps its second text and one that was never
// set has no entry.
class LabelSink : public RxSink
{
public:
    void InsertLine(std::string_view) override { ++lines; }
    void SetStatusText(StatusLabel label, std::string_view text) override
    {
        // A string_view doesn't own its characters, so the text is copied before the call returns.
        labels[int(label)] = QString::fromStdString(std::string(text));
    }
    int lines = 0;
    std::map<int, QString> labels;
};

// waitForFinished() answers false for a process that has already ended.
bool ended(QProcess &process)
{
    // Call this before looking at the exit code or status, which mean nothing while the program
    // runs. A program that could not be started is also "not running" and so gives true;
    // initTestCase() has already ruled out a missing binary.
    return process.state() == QProcess::NotRunning || process.waitForFinished(kWaitMs);
}

// Reads the user and system time that Linux keeps for a process and returns their sum in seconds,
// or -1 when the process has no entry or the entry is too short.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold blanks) start after the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The highest index used below is 12, so thirteen fields are needed.
    if (fields.size() < 13)
        return -1;
    // The list starts at the third field of the entry, the process state, so indexes 11 and 12 are
    // fields 14 and 15, utime and stime. Both count clock ticks: at 100 ticks a second, 30 and 20
    // make 0.5 s.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

} // namespace

// Qt Test runs initTestCase() first and then the slots in the order of their declaration, calling
// each _data slot to fill the rows of the test it is named after. Tests that need the program
// start their own, so no player state passes from one test or row to the next.
class tst_PlayerSim : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    // The shared frame encoding.
    void encodeStatusFrame_data();
    void encodeStatusFrame();
    void encodeStatusFrameRejects_data();
    void encodeStatusFrameRejects();
    void encodedFramesDecodeOnTheConsole_data();
    void encodedFramesDecodeOnTheConsole();
    void statusItemNames();

    // The program.
    void printsDeviceAndSetsTheLine();
    void keyAnswers_data();
    void keyAnswers();
    void clockReportsEverySecond();
    void clockCarriesChangedUnits();
    void endOfTitleStops();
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
    void idleDoesNotSpin();
};

void tst_PlayerSim::initTestCase()
{
    // A failure in initTestCase() keeps the other tests from running, so a binary that was not
    // built gives one clear message instead of a failure in each test that starts it.
    QVERIFY2(QFileInfo(simulatorPath()).isExecutable(),
             qPrintable(QStringLiteral("simulator not built at ") + simulatorPath()));
}

// ---- frame encoding --------------------------------------------------------------------------

void tst_PlayerSim::encodeStatusFrame_data()
{
    // The item number is written in hex throughout, but the value depends on the item: words such
    // as Play are codes written in hex, while title, chapter and the time are numbers written in
    // decimal. Minutes show both at once: item 10 becomes "0A" and value 10 becomes "10".
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("expected");
    namespace i = status_item;
    namespace v = status_value;
    QTest::newRow("tray open") << i::kTray << v::kTrayOpen << frame("01 00");
    QTest::newRow("tray close") << i::kTray << v::kTrayClose << frame("01 01");
    QTest::newRow("play") << i::kPlayMode << v::kPlay << frame("03 09");
    QTest::newRow("root menu, hex value") << i::kPlayMode << v::kRootMenu << frame("03 23");
    QTest::newRow("jpg, upper-case hex") << i::kDiscType << v::kJpg << frame("02 2C");
    QTest::newRow("power on") << i::kPower << v::kPowerOn << frame("05 1B");
    // The value appears as two 'F' characters. The byte 0xFF occurs just once in the frame, as its
    // terminator.
    QTest::newRow("value ff") << i::kPcb << 0xFF << frame("04 FF");
    QTest::newRow("title 7, decimal") << i::kTitle << 7 << frame("07 07");
    QTest::newRow("minutes 10, item in hex, value decimal") << i::kMinutes << 10 << frame("0A 10");
    QTest::newRow("seconds 59") << i::kSeconds << 59 << frame("0B 59");
    QTest::newRow("hours 0") << i::kHours << 0 << frame("09 00");
    QTest::newRow("chapter 99") << i::kChapter << 99 << frame("08 99");
    // An item without a name is still encoded, with its value in hex like that of a word.
    QTest::newRow("unknown item 12, hex value") << 12 << 0x2C << frame("0C 2C");
    QTest::newRow("item 0") << 0 << 0 << frame("00 00");
    // 255 is the largest item that two hex digits can hold; encodeStatusFrameRejects_data() has
    // 256 on the other side of the limit.
    QTest::newRow("item 255") << 255 << 0xAB << frame("FF AB");
}

void tst_PlayerSim::encodeStatusFrame()
{
    QFETCH(int, item);
    QFETCH(int, value);
    QFETCH(QByteArray, expected);
    const std::string bytes = EncodeStatusFrame(item, value);
    // Compared in readable form, because the last byte is not printable.
    QCOMPARE(readable(QByteArray::fromStdString(bytes)), readable(expected));
    // The comparison above settles the content. These two checks tie the shared constants to it: a
    // frame is six bytes long, and its filler is the blank at index 2, between item and value.
    QCOMPARE(int(bytes.size()), kStatusFrameSize);
    QCOMPARE(bytes[2], kStatusFiller);
}

void tst_PlayerSim::encodeStatusFrameRejects_data()
{
    // Both fields have exactly two characters. That allows 0 to 255 for items and word values, but
    // only 0 to 99 for the decimal numbers, so 100 seconds is refused although it would fit in a
    // byte. Negative values are refused for either kind.
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("value");
    QTest::newRow("negative item") << -1 << 0;
    QTest::newRow("item 256") << 256 << 0;
    QTest::newRow("word value 256") << int(status_item::kPlayMode) << 256;
    QTest::newRow("negative word value") << int(status_item::kTray) << -1;
    QTest::newRow("seconds 100") << int(status_item::kSeconds) << 100;
    QTest::newRow("title -1") << int(status_item::kTitle) << -1;
    // 0xFF is 255, which would do for a word value but is above 99 for minutes.
    QTest::newRow("hex-sized number 0xFF") << int(status_item::kMinutes) << 0xFF;
}

void tst_PlayerSim::encodeStatusFrameRejects()
{
    QFETCH(int, item);
    QFETCH(int, value);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, EncodeStatusFrame(item, value));
}

void tst_PlayerSim::encodedFramesDecodeOnTheConsole_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("label");
    QTest::addColumn<QString>("text");
    namespace i = status_item;
    namespace v = status_value;
    // Converts a row to the column types. The label goes in as an int, which is also the form in
    // which LabelSink keys its map.
    const auto row = [](const char *name, int item, int value, StatusLabel label,
                        const char *text) {
        QTest::newRow(name) << item << value << int(label) << QString::fromUtf8(text);
    };
    row("tray open", i::kTray, v::kTrayOpen, StatusLabel::Tray_Status, "Open");
    row("tray close", i::kTray, v::kTrayClose, StatusLabel::Tray_Status, "Close");
    row("no disc", i::kDiscType, v::kNoDisc, StatusLabel::Disc_Type, "No Disc");
    row("disc read", i::kDiscType, v::kDiscRead, StatusLabel::Disc_Type, "Read");
    row("dvd", i::kDiscType, v::kDvd, StatusLabel::Disc_Type, "DVD");
    row("vcd", i::kDiscType, v::kVcd, StatusLabel::Disc_Type, "VCD");
    row("mp3", i::kDiscType, v::kMp3, StatusLabel::Disc_Type, "MP3");
    row("cdda", i::kDiscType, v::kCdda, StatusLabel::Disc_Type, "CDDA");
    row("jpg", i::kDiscType, v::kJpg, StatusLabel::Disc_Type, "JPG");
    row("not available", i::kPlayMode, v::kNotAvailable, StatusLabel::Play_Mode,
        "Function Not available");
    row("play", i::kPlayMode, v::kPlay, StatusLabel::Play_Mode, "Play");
    row("stop", i::kPlayMode, v::kStop, StatusLabel::Play_Mode, "Stop");
    row("pause", i::kPlayMode, v::kPause, StatusLabel::Play_Mode, "Pause");
    row("step", i::kPlayMode, v::kStep, StatusLabel::Play_Mode, "Step");
    row("forward 2", i::kPlayMode, v::kForward2, StatusLabel::Play_Mode, "Fast Forward *2");
    row("forward 4", i::kPlayMode, v::kForward4, StatusLabel::Play_Mode, "Fast Forward *4");
    row("forward 8", i::kPlayMode, v::kForward8, StatusLabel::Play_Mode, "Fast Forward *8");
    row("rewind 2", i::kPlayMode, v::kRewind2, StatusLabel::Play_Mode, "Rewind *2");
    row("rewind 4", i::kPlayMode, v::kRewind4, StatusLabel::Play_Mode, "Rewind *4");
    row("rewind 8", i::kPlayMode, v::kRewind8, StatusLabel::Play_Mode, "Rewind *8");
    row("slow forward", i::kPlayMode, v::kSlowForward, StatusLabel::Play_Mode, "Slow Forward");
    row("slow backward", i::kPlayMode, v::kSlowBackward, StatusLabel::Play_Mode, "Slow Backward");
    row("mute", i::kPlayMode, v::kMute, StatusLabel::Play_Mode, "Mute");
    row("unmute", i::kPlayMode, v::kUnMute, StatusLabel::Play_Mode, "UnMute");
    row("zoom on", i::kPlayMode, v::kZoomOn, StatusLabel::Play_Mode, "Zoom On");
    row("zoom off", i::kPlayMode, v::kZoomOff, StatusLabel::Play_Mode, "Zoom Off");
    row("root menu", i::kPlayMode, v::kRootMenu, StatusLabel::Play_Mode, "Root Menu");
    row("pcb on", i::kPcb, v::kPcbOn, StatusLabel::PCB_Status, "PCB On");
    row("pcb off", i::kPcb, v::kPcbOff, StatusLabel::PCB_Status, "PCB Off");
    row("power on", i::kPower, v::kPowerOn, StatusLabel::Power_Status, "Power On");
    row("power off", i::kPower, v::kPowerOff, StatusLabel::Power_Status, "Power Off");
    row("repeat off", i::kRepeat, v::kRepeatOff, StatusLabel::Repeat_Status, "Off");
    row("repeat chapter", i::kRepeat, v::kRepeatChapter, StatusLabel::Repeat_Status, "Chapter");
    row("repeat title", i::kRepeat, v::kRepeatTitle, StatusLabel::Repeat_Status, "Title");
    row("repeat disc", i::kRepeat, v::kRepeatDisc, StatusLabel::Repeat_Status, "Disc");
    row("a-b on", i::kRepeat, v::kAbOn, StatusLabel::Repeat_Status, "A-B On");
    row("a-b off", i::kRepeat, v::kAbOff, StatusLabel::Repeat_Status, "A-B Off");
    // Numbers are shown without a leading zero: the frame for title 7 carries "07" and the label
    // reads "7", and zero seconds reads "0" rather than being empty.
    row("title 7", i::kTitle, 7, StatusLabel::Title_Number, "7");
    row("chapter 12", i::kChapter, 12, StatusLabel::Chapter_Number, "12");
    row("hours 1", i::kHours, 1, StatusLabel::Hours_Number, "1");
    row("minutes 10", i::kMinutes, 10, StatusLabel::Minutes_Number, "10");
    row("seconds 59", i::kSeconds, 59, StatusLabel::Seconds_Number, "59");
    row("seconds 0", i::kSeconds, 0, StatusLabel::Seconds_Number, "0");
}

// The named values must be the codes the console's decoder knows, or the simulator would report
// states the console shows differently.
void tst_PlayerSim::encodedFramesDecodeOnTheConsole()
{
    QFETCH(int, item);
    QFETCH(int, value);
    QFETCH(int, label);
    QFETCH(QString, text);
    // The frame goes out through the shared encoder and back through the console's decoder, with
    // no simulator process between them.
    const std::string bytes = EncodeStatusFrame(item, value);
    FormState state;
    // Copies the whole frame, terminator included, to where the decoder expects a received one.
    // The cast keeps 0xFF from turning into a negative number on the way.
    for (std::size_t k = 0; k < bytes.size(); ++k)
        state.RxFrame[k] = static_cast<unsigned char>(bytes[k]);
    LabelSink sink;
    DecodeStatusFrame(state, sink);
    QCOMPARE(state.StatusItem, item);
    // One frame must set exactly one label. The check also guards the two below, since QCOMPARE
    // leaves the test when it fails and begin() is then never used on an empty map.
    QCOMPARE(int(sink.labels.size()), 1);
    QCOMPARE(sink.labels.begin()->first, label);
    QCOMPARE(sink.labels.begin()->second, text);
}

void tst_PlayerSim::statusItemNames()
{
    QCOMPARE(QString(StatusItemName(status_item::kTray)), QStringLiteral("Tray"));
    QCOMPARE(QString(StatusItemName(status_item::kPlayMode)), QStringLiteral("Play Mode"));
    QCOMPARE(QString(StatusItemName(status_item::kSeconds)), QStringLiteral("Seconds"));
    // The items in use run from 1 to 11, so 0 and 12 are the nearest numbers without a name.
    // Callers have to expect a null pointer for these.
    QVERIFY(StatusItemName(0) == nullptr);
    QVERIFY(StatusItemName(12) == nullptr);
}

// ---- the program -----------------------------------------------------------------------------

void tst_PlayerSim::printsDeviceAndSetsTheLine()
{
    Simulator sim;
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY2(sim.device().startsWith(QStringLiteral("/dev/")), qPrintable(sim.device()));
    QVERIFY(::isatty(console.fd()));

    // The settings belong to the terminal device and not to the descriptor that set them, so the
    // console's descriptor shows what the simulator chose.
    termios tio{};
    QCOMPARE(::tcgetattr(console.fd(), &tio), 0);
    QCOMPARE(::cfgetispeed(&tio), speed_t(B4800));
    QCOMPARE(::cfgetospeed(&tio), speed_t(B4800));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(tio.c_cflag & CMSPAR);    // space parity; the pseudo-terminal drops PARENB itself
    QVERIFY(!(tio.c_cflag & CSTOPB)); // one stop bit
    QVERIFY(!(tio.c_cflag & PARODD)); // space, not mark
    QVERIFY(!(tio.c_cflag & CRTSCTS));
    QVERIFY(tio.c_cflag & CREAD);
    // Raw: no echo of the console's key bytes back at it, nothing translated either way.
    QVERIFY(!(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)));
    // Any of these input flags would change or swallow bytes: ICRNL would turn 0x0D into 0x0A,
    // ISTRIP would cut the top bit off each key byte, and IXON would take 0x11 and 0x13 for flow
    // control although both are keypad codes.
    QVERIFY(!(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | INPCK)));
    QVERIFY(!(tio.c_oflag & OPOST));

    // The device path is escaped because it becomes part of a regular expression, where characters
    // such as a dot have a meaning of their own.
    QVERIFY(sim.waitForLog(QRegularExpression(
                               QStringLiteral("-- player on %1 \\(pseudo-terminal\\): 4800 baud, "
                                              "8 data bits, space parity.*1 stop bit, raw")
                                   .arg(QRegularExpression::escape(sim.device()))))
                .hasMatch());
    // Nothing is sent before the console asks.
    QVERIFY(sim.command(kSentinelCommand));
    QCOMPARE(readableFrames(console.frames(1)), QStringList{readable(kSentinel)});
}

void tst_PlayerSim::keyAnswers_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("keyBytes");
    QTest::addColumn<QStringList>("expected");
    // The clock would add frames of its own after a second; these rows are about the keys.
    const QStringList still{QStringLiteral("--tick-ms"), QStringLiteral("3600000")};
    // The full answer to Play from the start: the mode, title 1, chapter 1 and the time 0:00:00 in
    // three frames. withPlay() puts these six in front of what a row expects from the keys after
    // Play.
    const QStringList play{"03 09", "07 01", "08 01", "09 00", "0A 00", "0B 00"};
    const auto withPlay = [&play](QStringList more) { return play + more; };

    QTest::newRow("open/close opens the tray") << still << keys({4}) << QStringList{"01 00"};
    // The second press closes the tray, and the disc report then takes two steps: 02 03 while it
    // is read and 02 04 once it is known to be a DVD. The rows with --disc change only that last
    // frame.
    QTest::newRow("open/close again closes and reads the disc")
        << still << keys({4, 4}) << QStringList{"01 00", "01 01", "02 03", "02 04"};
    QTest::newRow("closing onto an empty tray")
        << still + QStringList{"--disc", "none"} << keys({4, 4})
        << QStringList{"01 00", "01 01", "02 03", "02 02"};
    QTest::newRow("closing onto a jpg disc") << still + QStringList{"--disc", "jpg"} << keys({4, 4})
                                             << QStringList{"01 00", "01 01", "02 03", "02 2C"};
    QTest::newRow("tray open at start, closing") << still + QStringList{"--tray-open"} << keys({4})
                                                 << QStringList{"01 01", "02 03", "02 04"};
    QTest::newRow("standby powers off") << still << keys({1}) << QStringList{"05 1C", "04 1A"};
    // Coming out of standby reports power, PCB, tray, disc, repeat and play mode. That is shorter
    // than the answer to the display key, which adds A-B, mute and zoom.
    QTest::newRow("standby again powers on and reports")
        << still << keys({1, 1})
        << QStringList{"05 1C", "04 1A", "05 1B", "04 19", "01 01", "02 04", "06 1D", "03 0A"};
    // The first four keys must go unanswered; all six frames belong to the final Standby key. Had
    // any of the others been answered, its frame would come first and shift the list.
    QTest::newRow("in standby only standby answers")
        << still + QStringList{"--standby"} << keys({47, 4, 18, 32, 1})
        << QStringList{"05 1B", "04 19", "01 01", "02 04", "06 1D", "03 0A"};
    QTest::newRow("play reports mode and time") << still << keys({47}) << play;
    QTest::newRow("play while playing confirms") << still << keys({47, 47}) << withPlay({"03 09"});
    QTest::newRow("play with the tray open is not available")
        << still + QStringList{"--tray-open"} << keys({47}) << QStringList{"03 08"};
    // A loading time of an hour holds the disc in its reading state for the whole test, so Play
    // arrives before the disc is known, however slow the machine is.
    QTest::newRow("play while the disc is read is not available")
        << still + QStringList{"--tray-open", "--disc-load-ms", "3600000"} << keys({4, 47})
        << QStringList{"01 01", "02 03", "03 08"};
    QTest::newRow("play without a disc is not available")
        << still + QStringList{"--disc", "none"} << keys({47}) << QStringList{"03 08"};
    QTest::newRow("pause toggles") << still << keys({47, 46, 46}) << withPlay({"03 0B", "03 09"});
    QTest::newRow("pause when stopped is not available")
        << still << keys({46}) << QStringList{"03 08"};
    QTest::newRow("stop") << still << keys({47, 45}) << withPlay({"03 0A"});
    // Next moves to chapter 2 at 0:05:00 before the stop. The second Play must then report chapter
    // 1 and 0:00:00 again, which shows that Stop gives up the position where Pause would keep it.
    QTest::newRow("play after stop starts from zero again")
        << still << keys({47, 44, 45, 47}) << withPlay({"08 02", "0A 05", "0B 00", "03 0A"}) + play;
    // The key steps through x2, x4 and x8 (0D, 0E, 0F), and a fourth press goes back to normal
    // play (09). Rewind does the same with 10, 11 and 12.
    QTest::newRow("fast forward steps and returns to play")
        << still << keys({47, 42, 42, 42, 42}) << withPlay({"03 0D", "03 0E", "03 0F", "03 09"});
    QTest::newRow("rewind steps and returns to play")
        << still << keys({47, 41, 41, 41, 41}) << withPlay({"03 10", "03 11", "03 12", "03 09"});
    // Changing direction doesn't carry the speed over: from forward x4, the rewind key starts at
    // x2 (10) and not at x4 (11).
    QTest::newRow("rewind after fast forward starts at x2")
        << still << keys({47, 42, 42, 41}) << withPlay({"03 0D", "03 0E", "03 10"});
    QTest::newRow("fast forward from pause")
        << still << keys({47, 46, 42}) << withPlay({"03 0B", "03 0D"});
    QTest::newRow("pause while scanning")
        << still << keys({47, 42, 46}) << withPlay({"03 0D", "03 0B"});
    QTest::newRow("fast forward when stopped is not available")
        << still << keys({42}) << QStringList{"03 08"};
    QTest::newRow("rewind when stopped is not available")
        << still << keys({41}) << QStringList{"03 08"};
    QTest::newRow("mute toggles") << still << keys({18, 18}) << QStringList{"03 15", "03 16"};
    QTest::newRow("zoom toggles") << still << keys({36, 36}) << QStringList{"03 17", "03 18"};
    // Starting from off, the key goes through chapter, title and disc (1E, 1F, 20) and back to off
    // (1D).
    QTest::newRow("repeat cycles")
        << still << keys({29, 29, 29, 29}) << QStringList{"06 1E", "06 1F", "06 20", "06 1D"};
    QTest::newRow("a-b toggles") << still << keys({39, 39}) << QStringList{"06 21", "06 22"};
    QTest::newRow("menu") << still << keys({23}) << QStringList{"03 23"};
    QTest::newRow("title key") << still << keys({21}) << QStringList{"03 23"};
    QTest::newRow("enter in the menu plays")
        << still << keys({23, 25}) << QStringList{"03 23"} + play;
    // A missing answer can't be waited for, so Mute follows: its 03 15 being the first frame shows
    // that Enter sent nothing.
    QTest::newRow("enter outside the menu has no answer")
        << still << keys({25, 18}) << QStringList{"03 15"};
    QTest::newRow("menu without a disc is not available")
        << still + QStringList{"--disc", "none"} << keys({23}) << QStringList{"03 08"};
    // Chapters last 300 seconds by default, so chapter 2 starts at 0:05:00. The hours did not
    // change and are left out.
    QTest::newRow("next chapter") << still << keys({47, 44})
                                  << withPlay({"08 02", "0A 05", "0B 00"});
    // With chapters of an hour, chapter 2 starts at 1:00:00. The hours changed and are sent, the
    // unchanged minutes are left out, and the seconds are sent although they are still zero.
    QTest::newRow("next carries into the hours")
        << still + QStringList{"--chapter-seconds", "3600"} << keys({47, 44})
        << withPlay({"08 02", "09 01", "0B 00"});
    // Two steps forward reach chapter 3 at 0:10:00, and Prev goes back to the start of chapter 2
    // at 0:05:00.
    QTest::newRow("prev chapter") << still << keys({47, 44, 44, 43})
                                  << withPlay({"08 02", "0A 05", "0B 00", "08 03", "0A 10", "0B 00",
                                               "08 02", "0A 05", "0B 00"});
    // There is no chapter before the first, so Prev stays in chapter 1 and sends just the seconds.
    QTest::newRow("prev in the first chapter stays")
        << still << keys({47, 43}) << withPlay({"0B 00"});
    // Twenty presses of Next: nineteen go from chapter 1 to chapter 20, and the last has nowhere
    // to go and gets 03 08. Chapter n starts at (n - 1) * 5 minutes, so chapter 13 is at 60
    // minutes, where the hours appear (09 01) and the minutes return to 00. Chapter 20 is at 95
    // minutes, or 1:35:00.
    QTest::newRow("next in the last chapter is not available")
        << still << keys({47, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44,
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
        << still << keys({44}) << QStringList{"03 08"};
    // Opening the tray sends 01 00 alone, with no separate frame for the stop. That play has ended
    // shows in the next key: Play gets 03 08 and not the 03 09 that it would get while playing.
    QTest::newRow("opening the tray stops play")
        << still << keys({47, 4, 47}) << withPlay({"01 00", "03 08"});
    QTest::newRow("display reports everything")
        << still << keys({32}) << QStringList{"05 1B", "04 19", "01 01", "02 04", "06 22",
                                              "06 1D", "03 16", "03 18", "03 0A"};
    // Mute, zoom and the play mode all use item 03 and share one label on the console. The mode is
    // sent after the other two, so that it is what the label ends up showing.
    QTest::newRow("display while playing adds the time")
        << still << keys({47, 18, 32})
        << withPlay({"03 15", "05 1B", "04 19", "01 01", "02 04", "06 22", "06 1D", "03 15",
                     "03 18", "03 09", "07 01", "08 01", "09 00", "0A 00", "0B 00"});
    QTest::newRow("display in standby")
        << still + QStringList{"--standby"} << keys({32, 1}) // display is ignored in standby
        << QStringList{"05 1B", "04 19", "01 01", "02 04", "06 1D", "03 0A"};
    // Keys without a status and keypad codes get no answer: the first answer is the tray's.
    QByteArray silent = keys({2, 3, 5, 6, 9, 13, 17, 27, 48, 51});
    // The limits of each range: 01, 80 and C8 are keypad codes, while 00, FC and FF are neither
    // keypad codes nor keys. Open/Close at the end gives the test a frame to wait for.
    silent += QByteArray::fromHex("01 80 C8 00 FC FF");
    silent += keys({4});
    QTest::newRow("silent keys and keypad codes") << still << silent << QStringList{"01 00"};
}

void tst_PlayerSim::keyAnswers()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, keyBytes);
    QFETCH(QStringList, expected);
    Simulator sim(args);
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(console.write(keyBytes));
    // Takes at most the expected number of frames. A surplus one isn't seen here but in the
    // sentinel check below, which would receive it in the sentinel's place.
    const QList<QByteArray> got = console.frames(int(expected.size()));
    QCOMPARE(readableFrames(got), readableFrames(framesOf(expected)));
    // And nothing more: the next frame is the one asked for now.
    QVERIFY(sim.command(kSentinelCommand));
    QCOMPARE(readableFrames(console.frames(1)), QStringList{readable(kSentinel)});
}

void tst_PlayerSim::clockReportsEverySecond()
{
    // One second of playing time passes every 100 ms, so the test sees several ticks without
    // waiting that many real seconds.
    Simulator sim({"--tick-ms", "100"});
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(console.write(keys({47})));
    QCOMPARE(readableFrames(console.frames(6)),
             readableFrames(framesOf({"03 09", "07 01", "08 01", "09 00", "0A 00", "0B 00"})));
    // Within a minute only the seconds change, and they go out on every tick, one by one.
    QCOMPARE(readableFrames(console.frames(5)),
             readableFrames(framesOf({"0B 01", "0B 02", "0B 03", "0B 04", "0B 05"})));

    // Pause halts the clock; ticks that were already queued may still come before the answer.
    QVERIFY(console.write(keys({46})));
    // Ticks may have been sent before the pause took effect, and how many is a matter of timing.
    // They are collected along with the pause frame and used below to tell where the clock stood.
    QList<QByteArray> got = console.framesUntil(frame("03 0B"));
    QVERIFY(!got.isEmpty() && got.last() == frame("03 0B"));
    // The pause in the command input covers about five ticks. A clock that still ran would put its
    // 0B frames on the line ahead of the sentinel.
    QVERIFY(sim.command("sleep 500"));
    QVERIFY(sim.command(kSentinelCommand));
    QCOMPARE(readableFrames(console.frames(1)), QStringList{readable(kSentinel)});

    // Playing on continues from where the clock stood.
    const int secondsBefore =
        QByteArray(got.size() > 1 ? got[got.size() - 2].mid(3, 2) : "05").toInt();
    // The frame before the pause answer, if there is one, is the last tick, and its characters 3
    // and 4 are the seconds; otherwise the last tick seen was the 05 above. After "0B 07" and the
    // pause, the first tick on playing again must be "0B 08".
    QVERIFY(console.write(keys({46})));
    QCOMPARE(readableFrames(console.frames(2)),
             readableFrames(framesOf({"03 09", QStringLiteral("0B %1")
                                                   .arg(secondsBefore + 1, 2, 10, QChar('0'))
                                                   .toLatin1()
                                                   .constData()})));

    // Stop ends the clock for good.
    QVERIFY(console.write(keys({45})));
    got = console.framesUntil(frame("03 0A"));
    QVERIFY(!got.isEmpty() && got.last() == frame("03 0A"));
    QVERIFY(sim.command("sleep 500"));
    QVERIFY(sim.command(kSentinelCommand));
    QCOMPARE(readableFrames(console.frames(1)), QStringList{readable(kSentinel)});
}

void tst_PlayerSim::clockCarriesChangedUnits()
{
    // Chapters of one minute. Play, jump to chapter 2 (0:01:00), rewind x2: the first tick goes
    // back over the minute and the chapter, and sends all three.
    Simulator sim({"--tick-ms", "500", "--chapter-seconds", "60"});
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    // All three keys go out in one write, and the tick of 500 ms leaves time to handle them before
    // the clock first moves. A tick in between would add frames to the list below.
    QVERIFY(console.write(keys({47, 44, 41})));
    // Thirteen frames: six for Play, three for Next, one for Rewind and three for the first tick.
    // That tick takes two seconds off 0:01:00 and gives 0:00:58 in chapter 1.
    QCOMPARE(readableFrames(console.frames(13)),
             readableFrames(framesOf({"03 09", "07 01", "08 01", "09 00", "0A 00", "0B 00", "08 02",
                                      "0A 01", "0B 00", "03 10", "08 01", "0A 00", "0B 58"})));
    // From 58 to 56 the minute and the chapter stay the same, so the seconds go out alone.
    QCOMPARE(readableFrames(console.frames(1)), readableFrames(framesOf({"0B 56"})));
}

void tst_PlayerSim::endOfTitleStops()
{
    // A title of 20 one-second chapters, scanned at x8: it ends within a few ticks.
    Simulator sim({"--tick-ms", "50", "--chapter-seconds", "1"});
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    // Play and three presses of fast forward reach x8. Each tick then moves eight seconds, so from
    // zero a title of twenty seconds is over at the third tick, after 8 and 16.
    QVERIFY(console.write(keys({47, 42, 42, 42})));
    const QList<QByteArray> got = console.framesUntil(frame("03 0A"));
    QVERIFY2(!got.isEmpty() && got.last() == frame("03 0A"),
             qPrintable(readableFrames(got).join(QLatin1Char('|'))));
    // Shows that x8 was reached before the title ended. Otherwise the stop could have come from
    // slower play, and the jump past the end would not have been tested.
    QVERIFY(got.contains(frame("03 0F")));
    // Six ticks' worth of time, in which a clock that was still running after the end would send
    // something.
    QVERIFY(sim.command("sleep 300"));
    QVERIFY(sim.command(kSentinelCommand));
    QCOMPARE(readableFrames(console.frames(1)), QStringList{readable(kSentinel)});
}

void tst_PlayerSim::consoleReceiverShowsThePlayer()
{
    // With no loading time the disc is known as soon as the tray has closed, so the Play key right
    // behind it in the same write is accepted. The hour-long tick keeps the number of frames
    // fixed.
    Simulator sim({"--tick-ms", "3600000", "--tray-open", "--disc-load-ms", "0"});
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(console.write(keys({4, 47, 29})));
    FormState state;
    // From here on the receiver takes bytes straight from the descriptor. Nothing may have been
    // read through console before, since bytes held in its pending_ would be missing here.
    FdSource source(console.fd());
    LabelSink sink;
    // 01 01, 02 03, 02 04, then play and its five times, then the repeat mode: ten frames.
    QTRY_VERIFY_WITH_TIMEOUT((Comm1RxChar(state, source, sink), sink.lines >= 10), kWaitMs);
    // The wait above ends at ten or more, so the exact count is checked separately.
    QCOMPARE(sink.lines, 10);
    QCOMPARE(sink.labels[int(StatusLabel::Tray_Status)], QStringLiteral("Close"));
    QCOMPARE(sink.labels[int(StatusLabel::Disc_Type)], QStringLiteral("DVD"));
    QCOMPARE(sink.labels[int(StatusLabel::Play_Mode)], QStringLiteral("Play"));
    QCOMPARE(sink.labels[int(StatusLabel::Repeat_Status)], QStringLiteral("Chapter"));
    QCOMPARE(sink.labels[int(StatusLabel::Title_Number)], QStringLiteral("1"));
    QCOMPARE(sink.labels[int(StatusLabel::Chapter_Number)], QStringLiteral("1"));
    QCOMPARE(sink.labels[int(StatusLabel::Seconds_Number)], QStringLiteral("0"));
}

void tst_PlayerSim::logNamesEveryByte_data()
{
    // The byte's value decides its kind: 0x01 to 0xC8 are keypad codes 1 to 200, and 0xC9 to 0xFB
    // are keys 1 to 51, the key number being the value less 200. 0xE9 is 233 and thus key 33. The
    // names have to match the program's spelling exactly, "Volumn +" and "Puser" included.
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
    Simulator sim({"--tick-ms", "3600000"});
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(console.write(QByteArray(1, char(byte))));
    // Groups 1 and 2 are the player's own clock in seconds and milliseconds, and group 3 is the
    // wall clock. MultilineOption makes ^ and $ match at each line, so one entry can be checked as
    // a whole in a log that also holds others.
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
    // Ten minutes of tolerance leave room for a slow machine and still catch a wrong date or a
    // time in another zone.
    QVERIFY(qAbs(wall.secsTo(QDateTime::currentDateTime())) < 600);
}

void tst_PlayerSim::logGapIsTimeBetweenBytes()
{
    Simulator sim({"--tick-ms", "3600000"});
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    const QString stamp = QStringLiteral("^\\+(\\d+)\\.(\\d{3})s \\S+ \\S+ ");
    QVERIFY(console.write(keys({4})));
    // The wait below must start after the player has logged the first byte. If it started at the
    // write, a delay in taking in the first byte could shorten the gap to less than 400 ms.
    const QRegularExpressionMatch first = sim.waitForLog(
        QRegularExpression(stamp + QStringLiteral("rx 0xCC key 4 Open/Close  first byte$"),
                           QRegularExpression::MultilineOption));
    QVERIFY(first.hasMatch());
    // The first byte has been taken in; whatever the load, the second comes at least this late.
    QTest::qWait(400);
    QVERIFY(console.write(QByteArray(1, char(0x80))));
    const QRegularExpressionMatch second = sim.waitForLog(
        QRegularExpression(stamp + QStringLiteral("rx 0x80 keypad 128  gap (\\d+) ms$"),
                           QRegularExpression::MultilineOption));
    QVERIFY2(second.hasMatch(), qPrintable(sim.log()));
    // Puts the two parts of the stamp together in milliseconds: "+1.250s" becomes 1250. The
    // fraction has three digits, so ".005" is 5 ms.
    const qint64 t1 = first.captured(1).toLongLong() * 1000 + first.captured(2).toLongLong();
    const qint64 t2 = second.captured(1).toLongLong() * 1000 + second.captured(2).toLongLong();
    const qint64 gap = second.captured(3).toLongLong();
    QVERIFY2(gap >= 400, qPrintable(QString::number(gap)));
    // An exact match is required, so the gap and the stamps must come from the same readings of
    // the same clock; rounding them separately could make them differ by one.
    QCOMPARE(gap, t2 - t1);
}

void tst_PlayerSim::logGoesToStderrByDefault()
{
    Simulator sim({"--tick-ms", "3600000"}, false);
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(console.write(keys({4})));
    QCOMPARE(readableFrames(console.frames(1)), readableFrames(framesOf({"01 00"})));
    QVERIFY(
        sim.waitForLog(QRegularExpression(QStringLiteral("rx 0xCC key 4 Open/Close  first byte\n")))
            .hasMatch());
    QVERIFY(sim.waitForLog(QRegularExpression(QStringLiteral("-- key 4: tray open\n"))).hasMatch());
    // The log shows a sent frame as hex bytes with its meaning behind them: 30 31 20 30 30 are the
    // characters "01 00", and FF is the terminator.
    QVERIFY(sim.waitForLog(
                   QRegularExpression(QStringLiteral("tx 30 31 20 30 30 FF  \\(Tray: Open\\)\n")))
                .hasMatch());
    // stdout holds the device alone.
    QVERIFY(sim.process().readAllStandardOutput().isEmpty());
}

void tst_PlayerSim::faultsSendWhatTheySay_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("expected");
    // The characters go out as typed; turned into upper case, this would no longer be the frame
    // that was asked for.
    QTest::newRow("frame as typed, lower case") << QByteArray("frame 0a 2c") << frame("0a 2c");
    QTest::newRow("frame with an unknown item") << QByteArray("frame 0C 01") << frame("0C 01");
    QTest::newRow("raw bytes, nothing added")
        << QByteArray("raw 00 0a FF 41") << QByteArray::fromHex("000AFF41");
    // Three kinds of unknown: an item that has no name, then a play mode and a disc type that have
    // no meaning.
    QTest::newRow("unknown item and values")
        << QByteArray("unknown") << frame("0C 00") + frame("03 19") + frame("02 08");
    // Five characters of a frame, nine dashes and the terminator. The length counts what comes
    // before the terminator, so the default is 14, and "overlong 11" below needs 5 + 6.
    QTest::newRow("overlong, default length")
        << QByteArray("overlong") << QByteArray("03 0C") + QByteArray(9, '-') + char(0xFF);
    QTest::newRow("overlong 11") << QByteArray("overlong 11")
                                 << QByteArray("03 0C") + QByteArray(6, '-') + char(0xFF);
    QTest::newRow("overlong 300") << QByteArray("overlong 300")
                                  << QByteArray("03 0C") + QByteArray(295, '-') + char(0xFF);
    QTest::newRow("split, default frame") << QByteArray("split") << frame("03 13");
    QTest::newRow("split, given frame") << QByteArray("split 30 01 00") << frame("01 00");
    QTest::newRow("burst of 3 counts the seconds")
        << QByteArray("burst 3") << frame("0B 00") + frame("0B 01") + frame("0B 02");
    // The 61st and 62nd frames carry 00 and 01 again, because the seconds wrap at 60 and the field
    // has two digits. The function is called on the spot to build the 62 expected frames.
    QTest::newRow("burst wraps at 60") << QByteArray("burst 62") << [] {
        QByteArray all;
        for (int i = 0; i < 62; ++i)
            all +=
                frame(QByteArray::number(i % 60).rightJustified(2, '0').prepend("0B ").constData());
        return all;
    }();
    // A frame that is given is repeated unchanged; the counting applies only to the default frame.
    QTest::newRow("burst of a given frame")
        << QByteArray("burst 2 03 09") << frame("03 09") + frame("03 09");
    QTest::newRow("status like display")
        << QByteArray("status")
        << frame("05 1B") + frame("04 19") + frame("01 01") + frame("02 04") + frame("06 22") +
               frame("06 1D") + frame("03 16") + frame("03 18") + frame("03 0A");
    QTest::newRow("key command acts like the key") << QByteArray("key 4") << frame("01 00");
    QTest::newRow("comment and blanks around")
        << QByteArray("  frame 03 09   # play") << frame("03 09");
}

void tst_PlayerSim::faultsSendWhatTheySay()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, expected);
    Simulator sim({"--tick-ms", "3600000"});
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(sim.command(command));
    QVERIFY(sim.command(kSentinelCommand));
    // Asks for exactly the expected bytes and the sentinel. One byte too many or too few in the
    // answer shifts the sentinel and fails the comparison.
    const QByteArray got = console.read(expected.size() + kSentinel.size());
    QCOMPARE(readable(got), readable(expected + kSentinel));
    // The log has to repeat the command line as it was typed, comment and surrounding blanks
    // included, so that a log shows which fault caused the bytes after it.
    QVERIFY(
        sim.waitForLog(QRegularExpression(QStringLiteral("-- command: ") +
                                          QRegularExpression::escape(QString::fromLatin1(command))))
            .hasMatch());
}

void tst_PlayerSim::garbageNeverEndsAFrame()
{
    QByteArray first;
    // Two runs with the same seed must agree byte for byte, which makes a fault found with garbage
    // repeatable. The first run's bytes are kept outside the loop for the comparison.
    for (int run = 0; run < 2; ++run) {
        Simulator sim({"--seed", "7"});
        ConsoleEnd console;
        QVERIFY(sim.startWithConsole(console));
        QVERIFY(sim.command("garbage 3000"));
        QVERIFY(sim.command(kSentinelCommand));
        const QByteArray got = console.read(3000 + kSentinel.size());
        QCOMPARE(got.size(), 3000 + kSentinel.size());
        QVERIFY(got.endsWith(kSentinel));
        // Garbage without 0xFF can't end a frame, so a receiver takes all of it as one long
        // unfinished frame, up to the sentinel's terminator.
        QCOMPARE(got.left(3000).indexOf(char(0xFF)), -1);
        // Pseudo-random, not a constant fill.
        QVERIFY(got.left(3000).count(got[0]) < 100);
        if (run == 0)
            first = got;
        else
            QCOMPARE(got, first); // the same seed gives the same bytes
    }
    Simulator other({"--seed", "8"});
    ConsoleEnd console;
    QVERIFY(other.startWithConsole(console));
    QVERIFY(other.command("garbage 3000"));
    QVERIFY(console.read(3000) != first.left(3000));
}

void tst_PlayerSim::burstLargerThanTheLineBuffer()
{
    // 20,000 frames are far more than a pseudo-terminal holds: the simulator has to wait for the
    // console to read and must lose nothing.
    constexpr int kFrames = 20000;
    Simulator sim;
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(sim.command("burst 20000"));
    QVERIFY(sim.command(kSentinelCommand));
    // 20,000 frames of six bytes and the two bytes of the sentinel make 120,002 bytes, which get a
    // limit of 60 s instead of the usual wait.
    QByteArray bytes =
        console.read(qsizetype(kFrames) * kStatusFrameSize + kSentinel.size(), 60000);
    // The sentinel ends with the same terminator and is cut out as a frame too, hence one more
    // than kFrames below.
    QList<QByteArray> frames = takeFrames(bytes);
    QCOMPARE(frames.size(), kFrames + 1);
    // Checking each frame's content as well as their number shows a lost, doubled or mixed-up
    // piece at the place where it happened; the total alone could hide one of each.
    for (int i = 0; i < kFrames; ++i) {
        const QByteArray want =
            QByteArray::fromStdString(EncodeStatusFrame(status_item::kSeconds, i % 60));
        if (frames[i] != want)
            QFAIL(qPrintable(QStringLiteral("frame %1 is %2").arg(i).arg(readable(frames[i]))));
    }
    QCOMPARE(frames.last(), kSentinel);
    // The whole burst has a summary in the log instead of being judged by 20,000 entries.
    QVERIFY(sim.waitForLog(QRegularExpression(QStringLiteral("\\(burst of 20000 frames\\)")))
                .hasMatch());
}

void tst_PlayerSim::splitWritesBytesApart()
{
    Simulator sim;
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(sim.command("split 120 03 09"));
    QCOMPARE(readable(console.read(6)), readable(frame("03 09")));
    // Each byte is a write of its own, at least the delay after the one before (by the
    // simulator's clock, which is what it promises; the reader's timing depends on the load).
    QList<qint64> times;
    const QRegularExpression part(
        QStringLiteral("^\\+(\\d+)\\.(\\d{3})s \\S+ \\S+ tx ([0-9A-F]{2})  \\(split 120 ms apart, "
                       "part (\\d)/6\\)$"),
        QRegularExpression::MultilineOption);
    // The bytes may reach the console before their log entry can be read. Waiting for the last
    // part makes sure that all six entries are there when the log is searched.
    QVERIFY(sim.waitForLog(QRegularExpression(QStringLiteral("part 6/6"))).hasMatch());
    QRegularExpressionMatchIterator it = part.globalMatch(sim.log());
    QByteArray bytes;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        times << m.captured(1).toLongLong() * 1000 + m.captured(2).toLongLong();
        bytes += char(m.captured(3).toInt(nullptr, 16));
        // times has just grown by one, so its size is the number this part must have: the parts
        // are logged in order from 1, with none missing.
        QCOMPARE(m.captured(4).toInt(), int(times.size()));
    }
    // Also guards the loop below: if no entry had matched the pattern, bytes would be empty and
    // the test would fail here instead of passing with no gaps to check.
    QCOMPARE(readable(bytes), readable(frame("03 09")));
    for (int i = 1; i < times.size(); ++i)
        QVERIFY2(times[i] - times[i - 1] >= 120,
                 qPrintable(QString::number(times[i] - times[i - 1])));
}

void tst_PlayerSim::splitModeSplitsAnswers()
{
    Simulator sim({"--tick-ms", "3600000"});
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(sim.command("splitmode 30"));
    // Commands and key bytes come by different ways; let the command be taken first.
    QVERIFY(sim.waitForLog(QRegularExpression(QStringLiteral("-- command: splitmode 30\n")))
                .hasMatch());
    QVERIFY(console.write(keys({4})));
    QCOMPARE(readableFrames(console.frames(1)), readableFrames(framesOf({"01 00"})));
    // Only the terminator is left for the sixth write. Each part is logged with the meaning of the
    // whole frame and its position in it.
    QVERIFY(sim.waitForLog(QRegularExpression(QStringLiteral("tx FF  \\(Tray: Open, part 6/6\\)")))
                .hasMatch());
    // Zero turns the mode off again. The log is waited for here as well, so that the next key
    // meets the new setting.
    QVERIFY(sim.command("splitmode 0"));
    QVERIFY(
        sim.waitForLog(QRegularExpression(QStringLiteral("-- command: splitmode 0\n"))).hasMatch());
    QVERIFY(console.write(keys({4})));
    QCOMPARE(readableFrames(console.frames(3)),
             readableFrames(framesOf({"01 01", "02 03", "02 04"})));
    // All six bytes in one entry and no part number: the answer went out in a single write.
    QVERIFY(sim.waitForLog(
                   QRegularExpression(QStringLiteral("tx 30 31 20 30 31 FF  \\(Tray: Close\\)")))
                .hasMatch());

    // The same from the command line.
    Simulator fromStart({"--tick-ms", "3600000", "--split-ms", "10"});
    ConsoleEnd other;
    QVERIFY(fromStart.startWithConsole(other));
    QVERIFY(other.write(keys({18})));
    QCOMPARE(readableFrames(other.frames(1)), readableFrames(framesOf({"03 15"})));
    QVERIFY(
        fromStart.waitForLog(QRegularExpression(QStringLiteral("\\(Play Mode: Mute, part 1/6\\)")))
            .hasMatch());
}

void tst_PlayerSim::sleepDelaysTheNextCommand()
{
    Simulator sim;
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(sim.command("raw 41 FF"));
    QVERIFY(sim.command("sleep 400"));
    QVERIFY(sim.command("raw 42 FF"));
    QCOMPARE(readable(console.read(4)), QStringLiteral("A<FF>B<FF>"));
    const QString log = sim.log();
    const QRegularExpression tx(QStringLiteral("^\\+(\\d+)\\.(\\d{3})s \\S+ \\S+ tx (41|42) FF"),
                                QRegularExpression::MultilineOption);
    QRegularExpressionMatchIterator it = tx.globalMatch(log);
    QList<qint64> times;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        times << m.captured(1).toLongLong() * 1000 + m.captured(2).toLongLong();
    }
    // Both writes must be found before their times are compared by index.
    QCOMPARE(times.size(), 2);
    // The pause starts when the command is read; the first frame may leave a few milliseconds
    // after that, on the player's next turn of its loop, so the gap between the writes can fall
    // short of the pause by that much.
    QVERIFY2(times[1] - times[0] >= 350, qPrintable(log));
}

void tst_PlayerSim::commandErrors_data()
{
    // The rows take each limit from just outside it, such as key 0 and key 52 for 1 to 51, and
    // expect the full message with the range that applies.
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown command") << QByteArray("bogus") << "unknown command 'bogus'; try help";
    QTest::newRow("key 0") << QByteArray("key 0") << "'0' is not a number from 1 to 51";
    QTest::newRow("key 52") << QByteArray("key 52") << "'52' is not a number from 1 to 51";
    QTest::newRow("key without number")
        << QByteArray("key") << "wrong number of arguments for 'key'; try help";
    QTest::newRow("key word") << QByteArray("key play") << "'play' is not a number from 1 to 51";
    QTest::newRow("garbage 0") << QByteArray("garbage 0")
                               << "'0' is not a number from 1 to 1000000";
    // The number is larger than 32 bits can hold, whose limit is 4,294,967,295. It has to be
    // refused for its size and not be cut down to some smaller number first.
    QTest::newRow("garbage beyond 32 bits")
        << QByteArray("garbage 99999999999") << "'99999999999' is not a number from 1 to 1000000";
    QTest::newRow("burst too large")
        << QByteArray("burst 100001") << "'100001' is not a number from 1 to 100000";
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
    QTest::newRow("overlong that fits a frame")
        << QByteArray("overlong 9") << "'9' is not a number from 10 to 100000";
    QTest::newRow("split 0") << QByteArray("split 0") << "'0' is not a number from 1 to 3600000";
    QTest::newRow("split with half a frame")
        << QByteArray("split 20 03") << "split takes nothing, MS, or MS II VV";
    QTest::newRow("negative sleep")
        << QByteArray("sleep -1") << "'-1' is not a number from 0 to 3600000";
    QTest::newRow("quit with argument")
        << QByteArray("quit now") << "wrong number of arguments for 'quit'; try help";
    // 5000 characters exceed the limit of 4096 for one line. The sentinel command that the test
    // sends next must still be read as a line of its own.
    QTest::newRow("overlong command line")
        << QByteArray(5000, 'x') << "command line longer than 4096 characters skipped";
}

void tst_PlayerSim::commandErrors()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, error);
    Simulator sim;
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(sim.command(command));
    QVERIFY2(
        sim.waitForLog(QRegularExpression(QStringLiteral("-- error: ") +
                                          QRegularExpression::escape(error) + QLatin1Char('\n')))
            .hasMatch(),
        qPrintable(sim.log()));
    // Nothing went out for it, and the player goes on.
    QVERIFY(sim.command(kSentinelCommand));
    QCOMPARE(readable(console.read(kSentinel.size())), readable(kSentinel));
    QCOMPARE(sim.process().state(), QProcess::Running);
}

void tst_PlayerSim::scriptRunsAtStart()
{
    QTemporaryDir dir;
    QFile script(dir.filePath(QStringLiteral("faults.txt")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Covers what a script may hold besides faults: a comment, an empty line, a pause and a key.
    // The comment and the empty line must send nothing.
    script.write("# a demo\n"
                 "frame 03 09\n"
                 "\n"
                 "sleep 200\n"
                 "key 18\n"
                 "overlong 12\n");
    // Flushes the text to disk before the program opens the file.
    script.close();
    Simulator sim({"--script", script.fileName()});
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    // 25 bytes: two frames of six, then the overlong one with 5 + 7 characters and its terminator,
    // which makes 13.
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
    script.write("frame 03 09\nburst many\n");
    script.close();
    Simulator sim({"--script", path}, false);
    QVERIFY(!sim.start());
    QVERIFY(ended(sim.process()));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    // Code 2 stands for wrong input, as in badCommandLine(), while a port that can't be served or
    // that goes away gives 1. The error names the script and the line, counted from 1.
    QCOMPARE(sim.process().exitCode(), 2);
    QVERIFY(
        sim.log().contains(path + QStringLiteral(":2: 'many' is not a number from 1 to 100000")));

    Simulator missing({"--script", dir.filePath(QStringLiteral("none.txt"))}, false);
    QVERIFY(!missing.start());
    QVERIFY(ended(missing.process()));
    QCOMPARE(missing.process().exitCode(), 2);
    QVERIFY(missing.log().contains(QStringLiteral("can't read the script")));
}

void tst_PlayerSim::stdinEndQuitsWhenTold()
{
    Simulator sim({"--stdin-commands"});
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(sim.command("frame 03 09"));
    // The last line needs no line end.
    QVERIFY(sim.process().write("frame 03 0A") == 11);
    // Ends the program's stdin once the bytes written so far have gone out, so the command without
    // a line end is still delivered.
    sim.process().closeWriteChannel();
    QVERIFY(
        sim.waitForLog(QRegularExpression(QStringLiteral("-- end of stdin: quitting"))).hasMatch());
    // Closing the pseudo-terminal would throw away what the console has not read yet, so the
    // player waits for the console to read.
    QTest::qWait(500);
    // Both frames are unread at this point, so the program must still be waiting. It may end once
    // the next line has taken them.
    QCOMPARE(sim.process().state(), QProcess::Running);
    QCOMPARE(readableFrames(console.frames(2)), readableFrames(framesOf({"03 09", "03 0A"})));
    QVERIFY(ended(sim.process()));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(sim.log().contains(QStringLiteral("-- quit\n")));
}

void tst_PlayerSim::quitGivesUpOnAConsoleThatDoesNotRead()
{
    Simulator sim;
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(sim.command("frame 03 09"));
    QVERIFY(sim.command("quit"));
    QVERIFY(sim.command("frame 03 0A")); // after quit: not run
    // The console holds the line open and reads nothing, so the end must come from the program's
    // own limit on that wait, which has to be shorter than kWaitMs.
    QVERIFY(ended(sim.process()));
    QCOMPARE(sim.process().exitCode(), 0);
    const QString log = sim.log();
    // Six bytes are the one frame sent before quit.
    QVERIFY2(log.contains(QStringLiteral("-- quit with 6 bytes the console did not take\n")),
             qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("-- command: frame 03 0A")));
}

void tst_PlayerSim::stdinEndIsIgnoredOtherwise()
{
    Simulator sim({"--tick-ms", "3600000"});
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    sim.process().closeWriteChannel();
    QVERIFY(sim.waitForLog(
                   QRegularExpression(QStringLiteral("-- end of stdin; still serving the line")))
                .hasMatch());
    // With stdin at its end, the key must still be answered over the line and the program must
    // keep running.
    QVERIFY(console.write(keys({4})));
    QCOMPARE(readableFrames(console.frames(1)), readableFrames(framesOf({"01 00"})));
    QCOMPARE(sim.process().state(), QProcess::Running);
}

void tst_PlayerSim::signalsEndCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void tst_PlayerSim::signalsEndCleanly()
{
    QFETCH(int, signal);
    // Playing, so that the loop has a timer running when the signal comes.
    Simulator sim({"--tick-ms", "100"});
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(console.write(keys({47})));
    // Six frames answer Play, so the seventh is a tick and shows that the clock was running before
    // the signal is sent.
    QCOMPARE(console.frames(7).size(), 7);
    QCOMPARE(::kill(pid_t(sim.process().processId()), signal), 0);
    QVERIFY(ended(sim.process()));
    // NormalExit means that the program caught the signal and returned by itself; a process killed
    // by the signal would be reported as CrashExit.
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(sim.log().contains(QStringLiteral("-- stopping on signal %1\n").arg(signal)));
}

void tst_PlayerSim::servesGivenPort()
{
    // The roles differ from the other tests: the test makes the pseudo-terminal and keeps the
    // master end as the console, while the simulator opens the slave as it would a serial port.
    PtyPair pair;
    QVERIFY(pair.isOpen());
    Simulator sim({"--port", pair.slavePath(), "--tick-ms", "3600000"});
    QVERIFY(sim.start());
    // A given port is announced on stdout in the same way as a device of the simulator's own.
    QCOMPARE(sim.device(), pair.slavePath());

    termios tio{};
    QVERIFY(pair.slaveAttributes(&tio));
    QCOMPARE(::cfgetospeed(&tio), speed_t(B4800));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(tio.c_cflag & CMSPAR);
    QVERIFY(!(tio.c_cflag & CSTOPB));
    QVERIFY(!(tio.c_lflag & (ICANON | ECHO)));

    // Here the test's master end is the console.
    QVERIFY(pair.write(keys({4})));
    QCOMPARE(readable(pair.read(std::chrono::milliseconds(kWaitMs), 6)), readable(frame("01 00")));
    QVERIFY(
        sim.waitForLog(QRegularExpression(QStringLiteral("rx 0xCC key 4 Open/Close  first byte")))
            .hasMatch());
    QVERIFY(sim.log().contains(QStringLiteral("-- player on %1: 4800 baud").arg(pair.slavePath())));

    // The device is taken for the simulator alone.
    const int second = ::open(QFile::encodeName(pair.slavePath()).constData(), O_RDWR | O_NOCTTY);
    // A terminal set to exclusive use refuses further opens with EBUSY but still lets a privileged
    // process in. Under root a successful open therefore proves nothing and is let pass.
    if (second >= 0) {
        ::close(second);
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
    Simulator sim({"--port", pair.slavePath()});
    QVERIFY(sim.start());
    // One key and its answer first, so that the port is known to be in service when it goes away;
    // otherwise the test might only see a failed start.
    QVERIFY(pair.write(keys({18})));
    QCOMPARE(readable(pair.read(std::chrono::milliseconds(kWaitMs), 6)), readable(frame("03 15")));
    // An unplugged adapter: the simulator must notice once and end, not spin on the hang-up.
    pair.closeMaster();
    QVERIFY(ended(sim.process()));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 1);
    // A hang-up can be noticed in two ways, as an event from poll() or as a read or write that
    // fails with EIO, whose text is "Input/output error". Which comes first depends on timing, so
    // either message will do.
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
    QTest::newRow("not a terminal") << "/dev/null"
                                    << "/dev/null is not a terminal device";
}

void tst_PlayerSim::portThatCannotBeServed()
{
    QFETCH(QString, port);
    QFETCH(QString, message);
    // The log stays on stderr, where log() finds the reason for the failed start.
    Simulator sim({"--port", port}, false);
    QVERIFY(!sim.start());
    QVERIFY(ended(sim.process()));
    // Code 1, unlike the 2 for a bad command line: the arguments were well formed, but the device
    // could not be used.
    QCOMPARE(sim.process().exitCode(), 1);
    QVERIFY2(sim.log().contains(message), qPrintable(sim.log()));
}

void tst_PlayerSim::helpDescribesMapping()
{
    QProcess process;
    process.start(simulatorPath(), {QStringLiteral("--help")});
    QVERIFY(ended(process));
    QCOMPARE(process.exitCode(), 0);
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY(text.startsWith(QStringLiteral("Usage: trevalo-player-sim")));
    // Samples from each part of the help: options, the key table with its numbers, and commands.
    // On a failure the missing text itself is the message.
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
    QTest::newRow("empty port") << QStringList{"--port="} << "option --port needs a device";
    QTest::newRow("tick 0") << QStringList{"--tick-ms", "0"}
                            << "option --tick-ms wants a number from 1 to 3600000, not '0'";
    // Uses the form with "=", where the row above passes the value as a separate argument; both
    // must lead to the same message.
    QTest::newRow("tick not a number")
        << QStringList{"--tick-ms=fast"}
        << "option --tick-ms wants a number from 1 to 3600000, not 'fast'";
    QTest::newRow("chapter too long") << QStringList{"--chapter-seconds", "3601"}
                                      << "option --chapter-seconds wants a number from 1 to 3600";
    QTest::newRow("unknown disc") << QStringList{"--disc", "bluray"} << "option --disc wants dvd";
    QTest::newRow("flag with value")
        << QStringList{"--standby=yes"} << "option --standby takes no value";
    QTest::newRow("version with value")
        << QStringList{"--version=2"} << "option --version takes no value";
}

void tst_PlayerSim::badCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // The program is started directly because a bad command line gives no device line to wait for.
    // The arguments also stay exactly as the row has them: with a log option added behind it,
    // "--port" would no longer be an option without a value.
    QProcess process;
    process.start(simulatorPath(), args);
    QVERIFY(ended(process));
    QCOMPARE(process.exitCode(), 2);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY(process.readAllStandardOutput().isEmpty()); // no device was made
}

// A loop that spins shows as CPU time however loaded the machine is; one that sleeps in poll()
// uses next to none. Playing (ticks), stdin closed and a backlog the console does not read are
// the states in which a wrong time-out or a descriptor left in the poll set would spin.
void tst_PlayerSim::idleDoesNotSpin()
{
    Simulator sim({"--tick-ms", "100"});
    ConsoleEnd console;
    QVERIFY(sim.startWithConsole(console));
    QVERIFY(console.write(keys({47})));
    // All of Play's answer has been read, so the clock is known to be running before the backlog
    // builds up.
    QCOMPARE(console.frames(6).size(), 6);
    QVERIFY(sim.command("burst 20000")); // more than the line holds; nobody reads it now
    sim.process().closeWriteChannel();
    // The burst was sent before stdin was closed, so once this entry appears the program has read
    // both and the states to be measured are in place.
    QVERIFY(sim.waitForLog(QRegularExpression(QStringLiteral("end of stdin"))).hasMatch());
    const qint64 pid = sim.process().processId();
    const double before = cpuSeconds(pid);
    QVERIFY(before >= 0);
    // The time is measured and not taken as 2 s, since qWait() can last longer on a loaded
    // machine.
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(2000);
    const double used = cpuSeconds(pid) - before;
    const double seconds = double(wall.elapsed()) / 1000.0;
    // Over two seconds the limit is 0.5 s of CPU time. A loop that spins would use close to the
    // full two seconds when it has a core to itself.
    QVERIFY2(used < 0.25 * seconds,
             qPrintable(QStringLiteral("%1 s of CPU in %2 s").arg(used).arg(seconds)));
    // If the program had ended, cpuSeconds() could have returned -1 and used would be negative,
    // which is below the limit. This check rules that out.
    QCOMPARE(sim.process().state(), QProcess::Running);
}

// Creates a QCoreApplication without a GUI, so the test needs no display; simulatorPath(),
// QProcess and the event loop depend on that object. The include below brings in the code that moc
// generates, because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_PlayerSim)
#include "tst_player_sim.moc"
