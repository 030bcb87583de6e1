// trevalo-player-sim as a process of its own, for tests that need what only the program has: its
// pseudo-terminal, its command input, its log, its signals. SimulatorProcess starts it and talks to
// it; SimulatorConsole is the console's end of its line when the test plays the console itself.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Generous: several builds may share the machine's two cores, and the sanitizers slow us down.
constexpr int kSimulatorWaitMs = 20000;

// The build tree's top: TREVALO_TEST_BINARY_DIR when CTest runs the test, else the parent of the
// test's own directory.
QString testBinaryDir();
// The built simulator in that tree.
QString simulatorPath();

// The console's side of the simulator's line, opened with plain POSIX calls and left with the
// settings the simulator gave it.
class SimulatorConsole
{
public:
    SimulatorConsole() = default;
    ~SimulatorConsole();
    SimulatorConsole(const SimulatorConsole &) = delete;
    SimulatorConsole &operator=(const SimulatorConsole &) = delete;

    // Opens the device non-blocking and close-on-exec.
    bool open(const QString &path);
    // Takes over an open descriptor; closes it at the end.
    void adopt(int fd) { fd_ = fd; }
    int fd() const { return fd_; }

    // Writes all of bytes within the wait time.
    bool write(const QByteArray &bytes);
    // Reads until `count` bytes have come or the time is up. Keeps the event loop going so that
    // the simulator's process output is taken in meanwhile.
    QByteArray read(qsizetype count, int withinMs = kSimulatorWaitMs);
    // Reads until `count` whole frames have come or the time is up.
    QList<QByteArray> frames(int count, int withinMs = kSimulatorWaitMs);
    // Reads frames until one equals `wanted`; returns every frame up to and including it.
    QList<QByteArray> framesUntil(const QByteArray &wanted, int withinMs = kSimulatorWaitMs);

private:
    void readAvailable();

    int fd_ = -1;
    QByteArray pending_;
};

// One run of the simulator on a fresh pseudo-terminal (or the --port given in args). The log goes
// to a file unless told otherwise, so that a test that reads the line never waits on a full
// stderr pipe; the program's own messages on stderr then go to the test's stderr.
class SimulatorProcess
{
public:
    enum class LogTo { File, Stderr };

    explicit SimulatorProcess(QStringList args = {}, LogTo logTo = LogTo::File);
    // Ends the program (terminate, then kill) if it still runs.
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // Starts the program and takes the device from the first line of its output.
    bool start();
    // Starts the program and opens its device as the console would.
    bool startWithConsole(SimulatorConsole &console) { return start() && console.open(device_); }
    QString device() const { return device_; }

    // Sends one command line to its stdin.
    bool command(const QByteArray &line);

    // The whole log so far.
    QString log();
    // The first log line that matches, waiting for it; an empty match when none came in time.
    QRegularExpressionMatch waitForLog(const QRegularExpression &pattern,
                                       int withinMs = kSimulatorWaitMs);

    // One byte the player received, as its log tells it.
    struct Received {
        qint64 ms; // the player's monotonic clock
        int byte;
        QString description; // "key 4 Open/Close", "keypad 128", ...
    };
    // Every byte the player has received so far, in order.
    QList<Received> received();
    bool waitForReceived(int count);

    QProcess &process() { return process_; }

private:
    QTemporaryDir dir_;
    QString logPath_;
    QProcess process_;
    QString device_;
    QByteArray stderr_;
};
