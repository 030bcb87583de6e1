/*
 * Runs the player simulator as a child process and talks to it over a terminal line and its
 * standard streams. The console side collects line bytes in one pending buffer, from which raw
 * reads and frame reads both take. The process side learns the device path from the first line of
 * output, sends commands to standard input and finds received keys by parsing the log. Waits are
 * bounded by deadlines, and the console's waits also run the Qt event loop.
 */
#include "simulator_process.h"

#include "write_all.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

QString testBinaryDir()
{
    const QString root = qEnvironmentVariable("TREVALO_TEST_BINARY_DIR");
    // Without the variable, a test in /b/tests yields /b, as cleanPath() resolves the "/.." in the
    // text.
    return QDir::cleanPath(
        root.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..") : root);
}

QString simulatorPath()
{
    return QDir::cleanPath(testBinaryDir() +
                           QStringLiteral("/tools/player-sim/trevalo-player-sim"));
}

// ---------------------------------------------------------------------------------------------
// SimulatorConsole

SimulatorConsole::~SimulatorConsole()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool SimulatorConsole::open(const QString &path)
{
    // Close-on-exec: a simulator started later must not inherit this end and keep it open.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return fd_ >= 0;
}

bool SimulatorConsole::write(const QByteArray &bytes)
{
    return WriteAll(fd_, bytes, QDeadlineTimer(kSimulatorWaitMs));
}

void SimulatorConsole::readAvailable()
{
    pollfd p{fd_, POLLIN, 0};
    // The short time-out lets callers recheck their deadline and keeps the event loop below
    // turning while the line is silent.
    if (::poll(&p, 1, 20) > 0) {
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0)
            pending_.append(buf, n);
    }
    QCoreApplication::processEvents();
}

QByteArray SimulatorConsole::read(qsizetype count, int withinMs)
{
    QDeadlineTimer deadline(withinMs);
    while (pending_.size() < count && !deadline.hasExpired())
        readAvailable();
    // On a time-out this hands over the shorter rest. Bytes beyond count stay for the next read()
    // or frames() call.
    const QByteArray out = pending_.left(count);
    pending_.remove(0, out.size());
    return out;
}

QList<QByteArray> SimulatorConsole::frames(int count, int withinMs)
{
    QDeadlineTimer deadline(withinMs);
    QList<QByteArray> out;
    for (;;) {
        while (out.size() < count) {
            const qsizetype end = pending_.indexOf(char(0xFF));
            if (end < 0)
                break;
            out << pending_.left(end + 1);
            pending_.remove(0, end + 1);
        }
        // Tested after cutting, so frames already pending are returned even with a time of 0. An
        // unfinished frame stays in pending_: 15 bytes of six-byte frames give two frames and
        // leave three bytes.
        if (out.size() >= count || deadline.hasExpired())
            return out;
        readAvailable();
    }
}

QList<QByteArray> SimulatorConsole::framesUntil(const QByteArray &wanted, int withinMs)
{
    QDeadlineTimer deadline(withinMs);
    QList<QByteArray> out;
    while (!deadline.hasExpired()) {
        // Taken one at a time, so that frames behind the wanted one stay pending for the next
        // call. After a time-out the list holds the other frames seen.
        const QList<QByteArray> one = frames(1, int(deadline.remainingTime()));
        out << one;
        if (!one.isEmpty() && one.first() == wanted)
            break;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// SimulatorProcess

SimulatorProcess::SimulatorProcess(QStringList args, LogTo logTo)
{
    if (logTo == LogTo::File) {
        logPath_ = dir_.filePath(QStringLiteral("sim.log"));
        args << QStringLiteral("--log") << logPath_;
        // Standard error then goes to the test's own, which is why log() reads the file in this
        // mode.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    process_.setProgram(simulatorPath());
    process_.setArguments(args);
}

SimulatorProcess::~SimulatorProcess()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(kSimulatorWaitMs))
        process_.kill();
    // Collects the process after a kill; if terminate() was enough, this returns at once.
    process_.waitForFinished(kSimulatorWaitMs);
}

bool SimulatorProcess::start()
{
    process_.start();
    if (!process_.waitForStarted(kSimulatorWaitMs))
        return false;
    QDeadlineTimer deadline(kSimulatorWaitMs);
    while (!process_.canReadLine() && !deadline.hasExpired() &&
           process_.state() == QProcess::Running)
        process_.waitForReadyRead(50);
    // Asked again rather than trusting the loop's end, since a process that has already exited may
    // still have left its line.
    if (!process_.canReadLine())
        return false;
    device_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    return device_.startsWith(QLatin1String("/dev/"));
}

bool SimulatorProcess::command(const QByteArray &line)
{
    // True means the line and its newline left for the pipe, not that the simulator has acted on
    // them.
    return process_.write(line + '\n') == line.size() + 1 &&
           process_.waitForBytesWritten(kSimulatorWaitMs);
}

QString SimulatorProcess::log()
{
    if (logPath_.isEmpty()) {
        // Reading empties the channel, so the text is accumulated and every call can return the
        // log from the start. Decoding the whole also keeps a character split between two reads
        // intact.
        stderr_ += process_.readAllStandardError();
        return QString::fromUtf8(stderr_);
    }
    QFile file(logPath_);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QRegularExpressionMatch SimulatorProcess::waitForLog(const QRegularExpression &pattern,
                                                     int withinMs)
{
    QDeadlineTimer deadline(withinMs);
    for (;;) {
        // Searches the whole log, so a line written before the call matches too. The log is
        // checked at least once, even with a time of 0.
        const QRegularExpressionMatch m = pattern.match(log());
        if (m.hasMatch() || deadline.hasExpired())
            return m;
        QTest::qWait(20);
    }
}

QList<SimulatorProcess::Received> SimulatorProcess::received()
{
    // A line "+12.345s a b rx 0xC9 text  gap 30 ms" gives 12345 ms, key byte 201 and "text".
    // Requiring the ending keeps out a line that is still being written.
    static const QRegularExpression rx(
        QStringLiteral(
            R"(^\+(\d+)\.(\d{3})s \S+ \S+ rx 0x([0-9A-F]{2}) (.*?)  (?:gap \d+ ms|first byte)$)"),
        QRegularExpression::MultilineOption);
    QList<Received> out;
    auto it = rx.globalMatch(log());
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append({m.captured(1).toLongLong() * 1000 + m.captured(2).toLongLong(),
                    m.captured(3).toInt(nullptr, 16), m.captured(4)});
    }
    return out;
}

bool SimulatorProcess::waitForReceived(int count)
{
    // The count covers everything since the simulator started, so a test waiting for further keys
    // must add those already received.
    return QTest::qWaitFor([this, count] { return received().size() >= count; }, kSimulatorWaitMs);
}
