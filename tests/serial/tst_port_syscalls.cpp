// What TComm asks of the system, call by call, on a pseudo-terminal: which devices it opens, how
// many termios writes an open and a close make, and whether a close drains before it restores.
// This executable defines open(), ioctl(), tcsetattr(), tcdrain() and write() itself, so that
// every such call of the program and of the libraries it loads passes through a recorder first.
#include "lock_path.h"
#include "pty_pair.h"
#include "tcomm.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// One recorded call on the watched device.
struct Call {
    enum Kind { TermiosWrite, BlockingTermiosWrite, Drain, OutputQueue, LineStatus, Flush, Exclusive,
                NotExclusive, ModemLines, DataWrite, Other };
    Kind kind = Other;
    termios settings{}; // for the termios writes
};

struct Recorder {
    std::mutex lock;
    std::atomic<bool> recording{false};
    dev_t watched = 0;
    std::vector<Call> calls;
    std::vector<std::string> opened; // every path opened for reading or writing while recording
    std::vector<dev_t> openedDevices; // the device of every descriptor those opens gave
};

Recorder &recorder()
{
    static Recorder *r = new Recorder; // never destroyed: calls may come during exit
    return *r;
}

thread_local bool inRecorder = false;

bool IsWatched(int fd)
{
    Recorder &r = recorder();
    if (!r.recording.load() || inRecorder)
        return false;
    inRecorder = true;
    struct stat st {
    };
    const bool watched = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == r.watched;
    inRecorder = false;
    return watched;
}

void Record(int fd, Call::Kind kind, const void *settings = nullptr, std::size_t size = 0)
{
    if (!IsWatched(fd))
        return;
    Call call;
    call.kind = kind;
    if (settings != nullptr)
        std::memcpy(&call.settings, settings, std::min(size, sizeof call.settings));
    Recorder &r = recorder();
    const std::lock_guard<std::mutex> guard(r.lock);
    r.calls.push_back(call);
}

// An open that gave `fd`. A look-up with O_PATH opens nothing: no driver sees it.
void RecordOpen(const char *path, int flags, int fd)
{
    Recorder &r = recorder();
    if (!r.recording.load() || inRecorder || path == nullptr || (flags & O_PATH) != 0)
        return;
    inRecorder = true;
    struct stat st {
    };
    const bool device = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
    inRecorder = false;
    const std::lock_guard<std::mutex> guard(r.lock);
    r.opened.emplace_back(path);
    if (device)
        r.openedDevices.push_back(st.st_rdev);
}

template <typename F> F Next(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The kernel's termios as TCSETS takes it: the fields before the speeds, which glibc's
// struct termios starts with too.
constexpr std::size_t kKernelTermiosSize = offsetof(termios, c_cc) + 19;
// termios2's requests, whose struct can't be declared beside <termios.h>: the same fields plus
// the two speeds.
constexpr unsigned long kTermios2Size = kKernelTermiosSize + 2 * sizeof(unsigned);
constexpr unsigned long kSetTermios2 = _IOC(_IOC_WRITE, 'T', 0x2B, kTermios2Size);
constexpr unsigned long kSetTermios2Wait = _IOC(_IOC_WRITE, 'T', 0x2C, kTermios2Size);
constexpr unsigned long kSetTermios2Flush = _IOC(_IOC_WRITE, 'T', 0x2D, kTermios2Size);

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    static const auto next = Next<int (*)(const char *, int, ...)>("open");
    const int fd = next(path, flags, mode);
    RecordOpen(path, flags, fd);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    static const auto next = Next<int (*)(const char *, int, ...)>("open64");
    const int fd = next(path, flags, mode);
    RecordOpen(path, flags, fd);
    return fd;
}

int openat(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    static const auto next = Next<int (*)(int, const char *, int, ...)>("openat");
    const int fd = next(dirfd, path, flags, mode);
    RecordOpen(path, flags, fd);
    return fd;
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    static const auto next = Next<int (*)(int, const char *, int, ...)>("openat64");
    const int fd = next(dirfd, path, flags, mode);
    RecordOpen(path, flags, fd);
    return fd;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    switch (request) {
    case TCSETS:
        Record(fd, Call::TermiosWrite, argument, kKernelTermiosSize);
        break;
    case TCSETSW:
    case TCSETSF:
        Record(fd, Call::BlockingTermiosWrite, argument, kKernelTermiosSize);
        break;
    case kSetTermios2:
        Record(fd, Call::TermiosWrite, argument, kKernelTermiosSize);
        break;
    case kSetTermios2Wait:
    case kSetTermios2Flush:
        Record(fd, Call::BlockingTermiosWrite, argument, kKernelTermiosSize);
        break;
    case TCSBRK:
        Record(fd, Call::Drain);
        break;
    case TIOCOUTQ:
        Record(fd, Call::OutputQueue);
        break;
    case TIOCSERGETLSR:
        Record(fd, Call::LineStatus);
        break;
    case TCFLSH:
        Record(fd, Call::Flush);
        break;
    case TIOCEXCL:
        Record(fd, Call::Exclusive);
        break;
    case TIOCNXCL:
        Record(fd, Call::NotExclusive);
        break;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
        Record(fd, Call::ModemLines);
        break;
    default:
        break;
    }
    static const auto next = Next<int (*)(int, unsigned long, ...)>("ioctl");
    return next(fd, request, argument);
}

int tcsetattr(int fd, int action, const struct termios *settings)
{
    Record(fd, action == TCSANOW ? Call::TermiosWrite : Call::BlockingTermiosWrite, settings,
           sizeof *settings);
    static const auto next = Next<int (*)(int, int, const struct termios *)>("tcsetattr");
    return next(fd, action, settings);
}

int tcdrain(int fd)
{
    Record(fd, Call::Drain);
    static const auto next = Next<int (*)(int)>("tcdrain");
    return next(fd);
}

int tcflush(int fd, int queue)
{
    Record(fd, Call::Flush);
    static const auto next = Next<int (*)(int, int)>("tcflush");
    return next(fd, queue);
}

ssize_t write(int fd, const void *buffer, size_t count)
{
    Record(fd, Call::DataWrite);
    static const auto next = Next<ssize_t (*)(int, const void *, size_t)>("write");
    return next(fd, buffer, count);
}

} // extern "C"

namespace
{

// Records the calls on `device` while it lives.
class Recording
{
public:
    explicit Recording(const QString &device)
    {
        struct stat st {
        };
        if (::stat(device.toLocal8Bit().constData(), &st) == 0)
            recorder().watched = st.st_rdev;
        Clear();
        recorder().recording.store(true);
    }
    ~Recording() { recorder().recording.store(false); }

    void Clear()
    {
        Recorder &r = recorder();
        const std::lock_guard<std::mutex> guard(r.lock);
        r.calls.clear();
        r.opened.clear();
        r.openedDevices.clear();
    }
    std::vector<Call> Calls()
    {
        Recorder &r = recorder();
        const std::lock_guard<std::mutex> guard(r.lock);
        return r.calls;
    }
    std::vector<std::string> Opened()
    {
        Recorder &r = recorder();
        const std::lock_guard<std::mutex> guard(r.lock);
        return r.opened;
    }
    std::vector<dev_t> OpenedDevices()
    {
        Recorder &r = recorder();
        const std::lock_guard<std::mutex> guard(r.lock);
        return r.openedDevices;
    }
};

std::vector<Call> Only(const std::vector<Call> &calls, std::initializer_list<Call::Kind> kinds)
{
    std::vector<Call> out;
    for (const Call &call : calls) {
        for (Call::Kind kind : kinds) {
            if (call.kind == kind)
                out.push_back(call);
        }
    }
    return out;
}

QString Describe(const std::vector<Call> &calls)
{
    static const char *names[] = {"TCSETS", "TCSETSW/F", "drain", "TIOCOUTQ", "TIOCSERGETLSR",
                                  "flush", "TIOCEXCL", "TIOCNXCL", "modem lines", "write",
                                  "other"};
    QStringList out;
    for (const Call &call : calls)
        out << QLatin1String(names[call.kind]);
    return out.join(QLatin1Char(' '));
}

bool SameSettings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, 19) == 0;
}

} // namespace

class tst_PortSyscalls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openGoesToThePlayerLineInOneWrite_data();
    void openGoesToThePlayerLineInOneWrite();
    void closeDrainsThenRestoresInOneWrite();
    void writeAsksTheTransmitter();
    void noSerialLineIsOpened_data();
    void noSerialLineIsOpened();
    void swappedNameNeverOpensANonLine();
};

void tst_PortSyscalls::openGoesToThePlayerLineInOneWrite_data()
{
    QTest::addColumn<int>("foundSpeed");
    QTest::addColumn<int>("foundCflag"); // besides the speed and CREAD
    QTest::addColumn<int>("foundIflag");

    QTest::newRow("a new line: 9600 8N1, XON") << int(B9600) << int(CS8) << int(IXON | ICRNL);
    // As a line is found that the player's own tools left set up.
    QTest::newRow("already 4800 8 space 1") << int(B4800) << int(CS8 | PARENB | CMSPAR) << 0;
    QTest::newRow("RTS/CTS, modem lines ignored, hang-up on close")
        << int(B9600) << int(CS7 | PARENB | CRTSCTS | CLOCAL | HUPCL) << int(IXON);
}

void tst_PortSyscalls::openGoesToThePlayerLineInOneWrite()
{
    QFETCH(int, foundSpeed);
    QFETCH(int, foundCflag);
    QFETCH(int, foundIflag);

    PtyPair pty;
    QVERIFY(pty.isOpen());
    termios found{};
    QVERIFY(pty.slaveAttributes(&found));
    found.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL | HUPCL);
    found.c_cflag |= tcflag_t(foundCflag) | CREAD;
    found.c_iflag = tcflag_t(foundIflag);
    ::cfsetispeed(&found, speed_t(foundSpeed));
    ::cfsetospeed(&found, speed_t(foundSpeed));
    QCOMPARE(::tcsetattr(pty.masterFd(), TCSANOW, &found), 0);
    QVERIFY(pty.slaveAttributes(&found));

    TComm comm;
    comm.SetDeviceName(pty.slavePath());
    std::vector<Call> calls;
    {
        Recording recording(pty.slavePath());
        try {
            comm.Open();
        } catch (const ECommError &) {
            // A pseudo-terminal may refuse what the player's line needs; the writes are what
            // this test counts.
        }
        calls = recording.Calls();
    }
    QVERIFY(comm.Enabled());

    // One write from the settings found to the player's: no speed, size or parity in between.
    const std::vector<Call> writes = Only(calls, {Call::TermiosWrite, Call::BlockingTermiosWrite});
    QVERIFY2(writes.size() == 1, qPrintable(Describe(calls)));
    const termios &set = writes.front().settings;
    QCOMPARE(set.c_cflag & CBAUD, tcflag_t(B4800));
    QCOMPARE(set.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(set.c_cflag & (PARENB | CMSPAR | PARODD), tcflag_t(PARENB | CMSPAR));
    QCOMPARE(set.c_cflag & CSTOPB, tcflag_t(0));
    // The handshake as found, and the modem lines untouched.
    const tcflag_t handshake = CRTSCTS | CLOCAL | HUPCL;
    QCOMPARE(set.c_cflag & handshake, found.c_cflag & handshake);
    QCOMPARE(Only(calls, {Call::ModemLines}).size(), std::size_t(0));
    // Exclusive use is taken before the line is touched.
    QVERIFY2(!calls.empty() && calls.front().kind == Call::Exclusive, qPrintable(Describe(calls)));
}

void tst_PortSyscalls::closeDrainsThenRestoresInOneWrite()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    termios found{};
    QVERIFY(pty.slaveAttributes(&found));
    TComm comm;
    comm.SetDeviceName(pty.slavePath());
    comm.Open();
    QVERIFY(comm.Enabled());
    QCOMPARE(comm.Write("\xF7", 1), 1);

    std::vector<Call> calls;
    QElapsedTimer clock;
    clock.start();
    {
        Recording recording(pty.slavePath());
        comm.Close();
        calls = recording.Calls();
    }
    QVERIFY(clock.elapsed() < 900);
    QCOMPARE(pty.read(5s, 1), QByteArray("\xF7"));

    // The driver is asked whether everything has left, the transmitter included, before the
    // settings found go back in one write that waits for nothing; then exclusive use ends.
    const std::vector<Call> order = Only(calls, {Call::TermiosWrite, Call::BlockingTermiosWrite,
                                                 Call::LineStatus, Call::OutputQueue,
                                                 Call::NotExclusive, Call::Drain});
    const QString described = Describe(order);
    const std::vector<Call> writes = Only(calls, {Call::TermiosWrite, Call::BlockingTermiosWrite});
    QVERIFY2(writes.size() == 1, qPrintable(described));
    QVERIFY2(writes.front().kind == Call::TermiosWrite, qPrintable(described));
    // As found, but with echo and the canonical modes left off.
    termios expected = found;
    expected.c_lflag &= ~tcflag_t(ECHO | ECHONL | ECHOE | ECHOK | ECHOCTL | ECHOKE | ICANON | ISIG |
                                  IEXTEN);
    QVERIFY(SameSettings(writes.front().settings, expected));
    QVERIFY2(Only(calls, {Call::Drain}).empty(), qPrintable(described)); // never tcdrain's wait
    std::size_t restore = 0;
    while (order[restore].kind != Call::TermiosWrite)
        ++restore;
    QVERIFY2(restore >= 1 && order[restore - 1].kind == Call::LineStatus, qPrintable(described));
    QVERIFY2(restore + 1 < order.size() && order[restore + 1].kind == Call::NotExclusive,
             qPrintable(described));
}

void tst_PortSyscalls::writeAsksTheTransmitter()
{
    // "Sent" means the driver's queue is empty and, where the driver can tell, its transmitter:
    // a UART's queue never counts its FIFO and shift register.
    PtyPair pty;
    QVERIFY(pty.isOpen());
    TComm comm;
    comm.SetDeviceName(pty.slavePath());
    comm.Open();
    QVERIFY(comm.Enabled());
    std::vector<Call> calls;
    {
        Recording recording(pty.slavePath());
        QCOMPARE(comm.Write("\xC9", 1), 1);
        calls = recording.Calls();
    }
    const std::vector<Call> order =
        Only(calls, {Call::DataWrite, Call::OutputQueue, Call::LineStatus});
    QVERIFY2(order.size() >= 3 && order[0].kind == Call::DataWrite &&
                 order.back().kind == Call::LineStatus,
             qPrintable(Describe(order)));
    QCOMPARE(pty.read(5s, 1), QByteArray("\xC9"));
}

void tst_PortSyscalls::noSerialLineIsOpened_data()
{
    QTest::addColumn<QString>("name");

    // Opening a device may have effects of its own (a watchdog arms at its open): what is no
    // serial line is told by its device number and never opened. Harmless ones stand in here.
    QTest::newRow("zero") << QStringLiteral("/dev/zero");
    QTest::newRow("urandom") << QStringLiteral("/dev/urandom");
    QTest::newRow("full") << QStringLiteral("/dev/full");
    QTest::newRow("null by its short name") << QStringLiteral("null");
    QTest::newRow("the controlling terminal's alias") << QStringLiteral("/dev/tty");
    QTest::newRow("the pseudo-terminal multiplexer") << QStringLiteral("ptmx");
}

void tst_PortSyscalls::noSerialLineIsOpened()
{
    QFETCH(QString, name);

    const std::string path = name.startsWith(QLatin1Char('/'))
                                 ? name.toStdString()
                                 : "/dev/" + name.toStdString();
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0)
        QSKIP("the device is not on this machine");
    TComm comm;
    comm.SetDeviceName(name);
    std::vector<std::string> opened;
    std::vector<dev_t> devices;
    {
        Recording recording(QString::fromStdString(path));
        comm.Open();
        opened = recording.Opened();
        devices = recording.OpenedDevices();
    }
    QVERIFY(!comm.Enabled());
    QCOMPARE(comm.LastOpenError(), ENOTTY);
    QCOMPARE(comm.LastOpenFailure(), OpenFailure::NotSerialLine);
    for (const std::string &each : opened)
        QVERIFY2(each != path, qPrintable(QStringLiteral("%1 was opened").arg(name)));
    for (const dev_t each : devices)
        QVERIFY2(each != st.st_rdev, qPrintable(QStringLiteral("%1 was opened").arg(name)));
}

void tst_PortSyscalls::swappedNameNeverOpensANonLine()
{
    // A name flipped between the player's line and /dev/zero while the port opens, as a link in
    // a folder another user can write may be: /dev/zero is never opened to be read or written,
    // and the lock file taken is always the line's own.
    PtyPair pty;
    QVERIFY(pty.isOpen());
    struct stat zero {
    };
    QCOMPARE(::stat("/dev/zero", &zero), 0);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string link = dir.path().toStdString() + "/port";
    const std::string slave = pty.slavePath().toStdString();
    QCOMPARE(::symlink(slave.c_str(), link.c_str()), 0);
    const QString lockPath = LockPathOf(pty.slavePath());
    const QString zeroLock = QStringLiteral("/var/lock/LCK..zero");

    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        const std::string next = link + ".next";
        for (bool toZero = true; !stop.load(); toZero = !toZero) {
            ::unlink(next.c_str());
            if (::symlink(toZero ? "/dev/zero" : slave.c_str(), next.c_str()) == 0)
                ::rename(next.c_str(), link.c_str());
        }
    });
    const auto joined = qScopeGuard([&] {
        stop.store(true);
        flipper.join();
    });

    int opened = 0;
    int refused = 0;
    std::vector<dev_t> devices;
    {
        Recording recording(QStringLiteral("/dev/zero"));
        for (int i = 0; i < 300; ++i) {
            TComm comm;
            comm.SetDeviceName(QString::fromStdString(link));
            try {
                comm.Open();
            } catch (const ECommError &) {
            }
            if (comm.Enabled()) {
                ++opened;
                QFile lock(lockPath);
                QVERIFY(lock.open(QIODevice::ReadOnly));
                QCOMPARE(lock.readLine().trimmed(), QByteArray::number(qint64(::getpid())));
                comm.Close();
            } else {
                QCOMPARE(comm.LastOpenFailure(), OpenFailure::NotSerialLine);
                ++refused;
            }
            QVERIFY(!QFile::exists(zeroLock));
        }
        devices = recording.OpenedDevices();
    }
    for (const dev_t each : devices)
        QVERIFY2(each != zero.st_rdev, "/dev/zero was opened");
    // Both sides of the flip were met.
    QVERIFY2(opened > 0 && refused > 0,
             qPrintable(QStringLiteral("%1 opened, %2 refused").arg(opened).arg(refused)));
}

QTEST_GUILESS_MAIN(tst_PortSyscalls)
#include "tst_port_syscalls.moc"
