// The serial adapter's system layer for Linux and other POSIX systems.
#include "system_port.h"

#include "network_port.h"
#include "port_writer.h"
#include "posix_write.h"
#include "system_port_linux_speed.h"

#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace sysport
{

namespace
{

// The handshake bits of the control flags that the system's setting of a port decides: hardware
// flow control, and whether the modem lines are watched (CLOCAL) and dropped at the last close
// (HUPCL).
constexpr tcflag_t kHandshakeControl = CRTSCTS | CLOCAL | HUPCL;
constexpr tcflag_t kSoftwareFlow = IXON | IXOFF | IXANY;
// The local modes that make a line echo what it receives, or wait for lines and signals: they stay
// off when the settings found go back, so that no later open of the line (this program's or
// another's) echoes what queued while it was closed back to the player before it can go raw.
constexpr tcflag_t kEchoAndCanonical =
    ECHO | ECHONL | ECHOE | ECHOK | ECHOCTL | ECHOKE | ICANON | ISIG | IEXTEN;

// Where other serial programs look for a port's lock file.
constexpr char kLockDirectory[] = "/var/lock";

// ---- What a device number is -------------------------------------------------------------

enum class DeviceKind { SerialLine, PseudoTerminal, NoLine };

// Terminals that are no line to a player, by device number: the controlling terminal
// (/dev/tty), the system console, the pseudo-terminal multiplexer (/dev/ptmx, /dev/pts/ptmx), the
// virtual consoles /dev/tty0../dev/tty63 (ttyS0 is minor 64 of the same major) and the old
// BSD-style pseudo-terminal masters.
bool IsNoLine(dev_t device)
{
#if defined(__linux__)
    const unsigned ma = major(device);
    const unsigned mi = minor(device);
    return (ma == 5 && mi <= 2) || (ma == 4 && mi < 64) || ma == 2;
#else
    (void)device;
    return false;
#endif
}

// The slaves of the pseudo-terminal driver (/dev/pts/N), whose majors the kernel reserves.
bool IsPseudoTerminalSlave(dev_t device)
{
#if defined(__linux__)
    return major(device) >= 136 && major(device) <= 143;
#else
    (void)device;
    return false;
#endif
}

// The kernel's own table of character devices names the class of each: a serial line is a tty.
// Without that table (no sysfs mounted) the majors of the serial drivers decide: the UARTs behind
// ttyS, the USB adapters behind ttyUSB and ttyACM, the low-density serial ports and the old
// pseudo-terminal slaves.
DeviceKind KindOf(dev_t device)
{
    if (IsNoLine(device))
        return DeviceKind::NoLine;
    if (IsPseudoTerminalSlave(device))
        return DeviceKind::PseudoTerminal;
#if defined(__linux__)
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u", major(device), minor(device));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        // ".../tty/ttyS0": the device sits in the tty class.
        char *slash = std::strrchr(target, '/');
        if (slash == nullptr)
            return DeviceKind::NoLine;
        *slash = '\0';
        const char *parent = std::strrchr(target, '/');
        parent = parent == nullptr ? target : parent + 1;
        return std::strcmp(parent, "tty") == 0 ? DeviceKind::SerialLine : DeviceKind::NoLine;
    }
    if (::access("/sys/dev/char", F_OK) == 0)
        return DeviceKind::NoLine; // the table is there and has no such device
    const unsigned ma = major(device);
    if ((ma == 4 && minor(device) >= 64) || ma == 188 || ma == 166 || ma == 204 || ma == 3)
        return DeviceKind::SerialLine;
    return DeviceKind::NoLine;
#else
    return DeviceKind::SerialLine;
#endif
}

// Whether `device` is this process's controlling terminal, whatever name it was reached by.
bool IsControllingTerminal(dev_t device)
{
#if defined(__linux__)
    std::FILE *file = std::fopen("/proc/self/stat", "re");
    if (file == nullptr)
        return false;
    char text[1024];
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = '\0';
    // pid (command) state ppid pgrp session tty_nr ...; the command may hold spaces and ')'.
    const char *p = std::strrchr(text, ')');
    if (p == nullptr)
        return false;
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    long session = 0;
    unsigned long ttyNumber = 0;
    if (std::sscanf(p + 1, " %c %ld %ld %ld %lu", &state, &ppid, &pgrp, &session, &ttyNumber) !=
        5)
        return false;
    if (ttyNumber == 0)
        return false;
    const unsigned ttyMajor = unsigned((ttyNumber >> 8) & 0xfff);
    const unsigned ttyMinor = unsigned((ttyNumber & 0xff) | ((ttyNumber >> 12) & 0xfff00));
    return major(device) == ttyMajor && minor(device) == ttyMinor;
#else
    (void)device;
    return false;
#endif
}

std::string GroupName(gid_t gid)
{
    group entry{};
    group *found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(gid);
}

// The group whose members may open a device that refused this process: the one that owns it, when
// the device lets that group read and write and this process is not in it.
std::string GroupThatMayOpen(const struct stat &device)
{
    const mode_t both = S_IRGRP | S_IWGRP;
    if ((device.st_mode & both) != both || ::getegid() == device.st_gid)
        return {};
    gid_t groups[NGROUPS_MAX];
    const int n = ::getgroups(NGROUPS_MAX, groups);
    for (int i = 0; i < n; ++i) {
        if (groups[i] == device.st_gid)
            return {};
    }
    return GroupName(device.st_gid);
}

// ---- The lock file -----------------------------------------------------------------------

// "/var/lock/LCK..ttyS0" for the device /dev/ttyS0, "LCK..pts_3" for /dev/pts/3, as other serial
// programs name it. `device` is the kernel's own name of the device opened, whatever link led
// there.
std::string LockPath(std::string device)
{
    if (device.rfind("/dev/", 0) == 0)
        device.erase(0, 5);
    while (!device.empty() && device[0] == '/')
        device.erase(0, 1);
    for (char &c : device) {
        if (c == '/')
            c = '_';
    }
    return std::string(kLockDirectory) + "/LCK.." + device;
}

// Text from a file, or a name, as a message may quote it: printable ASCII as it is, anything
// else as \xNN, and no more than `limit` bytes of it. Markup's own characters are escaped too,
// so that no window takes the text for markup.
std::string Quoted(const std::string &text, std::size_t limit = 60)
{
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && std::strchr("\\\"<>&", c) == nullptr) {
            out += char(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    if (text.size() > limit)
        out += "...";
    return out;
}

// What a lock file says: the process that holds the port and the program it runs, where it
// names them. "  1234\n" (the old ten-digit form), "1234\nprogram\nhost\n" (this program's and
// Qt's), "      1234 minicom user\n" (minicom's).
struct LockContent {
    long pid = 0; // 0: none can be read
    std::string program;
    bool blank = true; // nothing but white space
};

LockContent ParseLock(const std::string &text)
{
    LockContent content;
    std::size_t i = text.find_first_not_of(" \t\r\n");
    content.blank = i == std::string::npos;
    if (content.blank)
        return content;
    const char *start = text.c_str() + i;
    char *end = nullptr;
    errno = 0;
    const long pid = std::strtol(start, &end, 10);
    if (end == start || errno != 0 || pid <= 0 || pid > INT_MAX ||
        (*end != '\0' && std::strchr(" \t\r\n", *end) == nullptr))
        return content;
    content.pid = pid;
    i = text.find_first_not_of(" \t\r\n", std::size_t(end - text.c_str()));
    if (i != std::string::npos)
        content.program = text.substr(i, text.find_first_of(" \t\r\n", i) - i);
    return content;
}

// What process `pid` runs, as the kernel names it (at most 15 characters), or empty when it
// can't be read.
std::string RunningProgram(long pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    std::FILE *file = std::fopen(path.c_str(), "re");
    if (file == nullptr)
        return {};
    char text[64] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    std::string name(text, n);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
        name.pop_back();
    return name;
}

// Whether process `pid` may be the `program` a lock file names: the kernel's name of it is the
// program's name cut to 15 characters, or it can't be told.
bool MayRun(long pid, const std::string &program)
{
    if (program.empty())
        return true;
    const std::string running = RunningProgram(pid);
    return running.empty() || program.compare(0, 15, running) == 0;
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Up to 256 bytes from the start of a file.
bool ReadStart(int fd, std::string *text, int *error)
{
    char buffer[256];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
        *error = errno;
        return false;
    }
    text->assign(buffer, std::size_t(n));
    return true;
}

// The process's own program name, as the lock files of Qt's programs record it and check.
std::string ProgramName()
{
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "trevalo";
    exe[n] = '\0';
    const char *slash = std::strrchr(exe, '/');
    return slash != nullptr ? slash + 1 : exe;
}

// An empty lock file is what a program leaves that was ended between creating the file and
// writing its number; one that has been empty this long is no longer being written.
constexpr std::time_t kEmptyLockSeconds = 5;

// The lock file this process holds: its name, and the very file (the name may come to be another
// program's file).
struct HeldLock {
    std::string path;
    struct stat file {
    };
};

// Puts the lock file at `lockPath`, whole or not at all: returns 0, EEXIST while another lock
// file is there, or the system's code. `draft` is this process's lock already written, unnamed
// (O_TMPFILE): linking it in makes it appear complete in one step. Without one (a file system
// that has no unnamed files) the lock is created at its name and then written.
int PutLock(int draft, const std::string &lockPath, const std::string &text, HeldLock *held)
{
    if (draft >= 0) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", draft);
        if (::linkat(AT_FDCWD, self, AT_FDCWD, lockPath.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return errno;
        held->path = lockPath;
        return ::fstat(draft, &held->file) == 0 ? 0 : errno;
    }
    const int fd =
        ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    int code = written ? 0 : (errno != 0 ? errno : EIO);
    if (written && ::fstat(fd, &held->file) != 0)
        code = errno;
    ::close(fd);
    if (code != 0) {
        ::unlink(lockPath.c_str());
        return code;
    }
    held->path = lockPath;
    return 0;
}

// Takes the lock file. Returns 0 with held->path set when this process holds it now, 0 with it
// empty when the system keeps no lock directory, else the system's code with *failure saying
// whether another program holds the port (Busy), the lock file names no holder that can be
// checked (UnreadableLock, with *detail saying what it holds and how to clear it), or the lock
// file itself could not be had (LockFile).
//
// A lock left behind (its process has ended, or it has stayed empty) is taken over only while it
// is still the very file that was judged: the file is flocked, its name is looked up again and
// must still lead to it, and it must still say the same; only then is its name removed, and the
// new lock goes in with an exclusive create, as the first one would. Two programs taking over the
// same stale lock both flock it: the second one finds the name leading to the first one's new
// file and judges that instead. A program that takes no flock (minicom) and replaces the same
// stale lock in the instant between the look-up and the removal is the one case this can't
// rule out.
int TakeLock(const std::string &lockPath, HeldLock *held, OpenFailure *failure,
             std::string *detail)
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string text =
        std::to_string(long(::getpid())) + "\n" + ProgramName() + "\n" + host + "\n";

    int draft = ::open(kLockDirectory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (draft < 0 && errno == ENOENT)
        return 0; // no lock directory: no program here keeps lock files
    if (draft >= 0 && ::write(draft, text.data(), text.size()) != ssize_t(text.size())) {
        const int code = errno != 0 ? errno : EIO;
        ::close(draft);
        *failure = OpenFailure::LockFile;
        return code;
    }
    const auto done = [&draft](int code) {
        if (draft >= 0)
            ::close(draft);
        draft = -1;
        return code;
    };
    const std::string shown = Quoted(lockPath, PATH_MAX);
    const std::string howToClear =
        "; if no program is using the port, delete that file and try again";

    for (int attempt = 0; attempt < 4; ++attempt) {
        const int put = PutLock(draft, lockPath, text, held);
        if (put == 0)
            return done(0);
        if (put != EEXIST) {
            *failure = OpenFailure::LockFile;
            return done(put);
        }

        // Somebody's lock file: judged on what it says now, through a descriptor that stays on
        // this very file.
        const int fd = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                continue; // let go of in between
            *failure = OpenFailure::LockFile;
            return done(errno);
        }
        const auto closing = [fd](int code) {
            ::close(fd);
            return code;
        };
        struct stat found {
        };
        std::string content;
        int readError = 0;
        if (::fstat(fd, &found) != 0 || !ReadStart(fd, &content, &readError)) {
            *failure = OpenFailure::LockFile;
            return done(closing(readError != 0 ? readError : errno));
        }
        const LockContent says = ParseLock(content);
        bool stale = false;
        if (says.pid > 0) {
            if (says.pid == long(::getpid())) {
                *failure = OpenFailure::Busy;
                return done(closing(EBUSY));
            }
            if (::kill(pid_t(says.pid), 0) == 0 || errno == EPERM) {
                if (!MayRun(says.pid, says.program)) {
                    // Perhaps a process of another PID namespace that shares this lock
                    // directory, perhaps a number used again: nothing here can tell which.
                    *detail = "its lock file " + shown + " says process " +
                              std::to_string(says.pid) + " (" + Quoted(says.program) +
                              ") holds it, but process " + std::to_string(says.pid) +
                              " here is " + Quoted(RunningProgram(says.pid)) +
                              " (the lock may be a process's of another container, or left "
                              "behind)" +
                              howToClear;
                    *failure = OpenFailure::UnreadableLock;
                    return done(closing(EBUSY));
                }
                *failure = OpenFailure::Busy;
                return done(closing(EBUSY));
            }
            stale = errno == ESRCH;
        } else if (says.blank) {
            // Empty: its holder may still be writing it, unless it has been empty for a while.
            stale = std::time(nullptr) - found.st_mtime >= kEmptyLockSeconds;
            if (!stale) {
                *failure = OpenFailure::Busy;
                return done(closing(EBUSY));
            }
        } else {
            *detail = "its lock file " + shown + " holds \"" + Quoted(content) +
                      "\", which names no process" + howToClear;
            *failure = OpenFailure::UnreadableLock;
            return done(closing(EBUSY));
        }
        if (!stale) {
            *failure = OpenFailure::Busy;
            return done(closing(EBUSY));
        }

        // Left behind: taken over only while it is still the file judged above.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Another program is taking it over at this instant; the port is about to be its.
            *failure = OpenFailure::Busy;
            return done(closing(EBUSY));
        }
        struct stat now {
        };
        std::string again;
        if (::lstat(lockPath.c_str(), &now) != 0 || !SameFile(now, found) ||
            !ReadStart(fd, &again, &readError) || again != content) {
            closing(0);
            continue; // replaced meanwhile: judge the new one
        }
        if (::unlink(lockPath.c_str()) != 0 && errno != ENOENT) {
            const int code = errno;
            *failure = OpenFailure::LockFile;
            return done(closing(code));
        }
        closing(0);
    }
    *failure = OpenFailure::Busy;
    return done(EBUSY);
}

// Removes the lock file if it is still the one this process made and still names it.
void ReleaseLock(HeldLock *held)
{
    if (held->path.empty())
        return;
    const int fd = ::open(held->path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat now {
        };
        std::string content;
        int error = 0;
        if (::fstat(fd, &now) == 0 && SameFile(now, held->file) &&
            ReadStart(fd, &content, &error) && ParseLock(content).pid == long(::getpid()))
            ::unlink(held->path.c_str());
        ::close(fd);
    }
    *held = HeldLock{};
}

// ---- Line settings -----------------------------------------------------------------------

// The B-constant of a rate that has one, else B0.
speed_t StandardSpeed(std::int32_t baud)
{
    switch (baud) {
    case 110:
        return B110;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

tcflag_t DataBitsFlag(TDatabits bits)
{
    switch (bits) {
    case da5:
        return CS5;
    case da6:
        return CS6;
    case da7:
        return CS7;
    case da4: // refused before it gets here
    case da8:
        return CS8;
    }
    return CS8;
}

tcflag_t ParityFlags(TParity parity)
{
    switch (parity) {
    case paNone:
        return 0;
    case paOdd:
        return PARENB | PARODD;
    case paEven:
        return PARENB;
    case paMark:
        return PARENB | CMSPAR | PARODD;
    case paSpace:
        return PARENB | CMSPAR;
    }
    return 0;
}

tcflag_t HandshakeControl(TFlowControl flow, tcflag_t found)
{
    const tcflag_t modem = found & (CLOCAL | HUPCL);
    switch (flow) {
    case fcDefault:
        return found & kHandshakeControl;
    case fcCTS:
        return modem | CRTSCTS;
    case fcNone:
    case fcSoftware:
    case fcDTR: // refused before it gets here
        return modem;
    }
    return modem;
}

// tcsetattr without glibc's own check: the caller reads back every setting itself and decides.
// One TCSETS: the driver goes from what it had to what is asked in one step.
int SetTermios(int fd, const termios &tio)
{
#if defined(__linux__) && defined(TCSETS)
    return ::ioctl(fd, TCSETS, &tio) == 0 ? 0 : errno;
#else
    return ::tcsetattr(fd, TCSANOW, &tio) == 0 ? 0 : errno;
#endif
}

int SetTermiosAnySpeed(int fd, const termios &tio, int baud)
{
    TermiosFields fields;
    fields.iflag = unsigned(tio.c_iflag);
    fields.oflag = unsigned(tio.c_oflag);
    fields.cflag = unsigned(tio.c_cflag);
    fields.lflag = unsigned(tio.c_lflag);
    fields.line = tio.c_line;
    std::memcpy(fields.cc, tio.c_cc, std::min(sizeof fields.cc, sizeof tio.c_cc));
    return SetTermios2(fd, fields, baud);
}

// The settings as the caller has them in `tio`, at `baud` bits per second, in one write.
int WriteSettings(int fd, const termios &tio, std::int32_t baud)
{
    if (StandardSpeed(baud) != B0)
        return SetTermios(fd, tio);
    return SetTermiosAnySpeed(fd, tio, baud);
}

bool SpeedKept(int fd, const termios &tio, std::int32_t baud, int *error)
{
    const speed_t standard = StandardSpeed(baud);
    if (standard != B0)
        return ::cfgetospeed(&tio) == standard && ::cfgetispeed(&tio) == standard;
    int actual = 0;
    if ((*error = ReadSpeed(fd, &actual)) != 0)
        return false;
    // The driver may round a rate it has no exact divisor for; within 2% a UART still talks.
    return std::abs(actual - baud) * 50 <= baud;
}

// `tio` with the line settings put over it. What the system can't honour at all stays as `tio`
// has it. `found` is the handshake the port had when it was opened.
termios Compose(termios tio, const LineSettings &settings, tcflag_t found)
{
    // A handshake this system has no setting for leaves the port's own.
    const TFlowControl flow = settings.flowControl == fcDTR ? fcDefault : settings.flowControl;
    tio.c_cflag &= ~tcflag_t(PARENB | PARODD | CMSPAR | kHandshakeControl);
    tio.c_cflag |= ParityFlags(settings.parity) | CREAD | HandshakeControl(flow, found);
    if (settings.databits != da4) {
        tio.c_cflag &= ~tcflag_t(CSIZE);
        tio.c_cflag |= DataBitsFlag(settings.databits);
    }
    if (settings.stopbits != sb15) {
        tio.c_cflag &= ~tcflag_t(CSTOPB);
        if (settings.stopbits == sb20)
            tio.c_cflag |= CSTOPB;
    }
    // Received bytes pass through unchanged: no parity test, no stripping, no marking, and no
    // XON/XOFF taken out of the data (the player's frames may hold 0x11 and 0x13).
    tio.c_iflag &= ~tcflag_t(kSoftwareFlow | INPCK | ISTRIP | PARMRK | IGNPAR);
    if (flow == fcSoftware)
        tio.c_iflag |= IXON | IXOFF;
    const speed_t standard = StandardSpeed(settings.baudRate);
    if (standard != B0) {
        ::cfsetispeed(&tio, standard);
        ::cfsetospeed(&tio, standard);
    }
    return tio;
}

// The found termios made raw: bytes pass both ways as they are, and a read that finds nothing
// returns at once (VMIN 1 with a non-blocking descriptor: EAGAIN, which a hang-up never gives).
termios Raw(termios tio)
{
    tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                             IXOFF | IXANY | IUCLC | IMAXBEL | INPCK | IGNPAR);
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN | ECHOE | ECHOK | ECHOCTL |
                             ECHOKE | ECHOPRT | NOFLSH | TOSTOP | XCASE);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tio;
}

// Whether the settings read back are those asked for; if not, `refused` (when given) names the
// first one the device did not keep.
int CheckKept(int fd, const termios &back, const termios &asked, const LineSettings &settings,
              bool pseudoTerminal, LineSetting *refused = nullptr)
{
    int error = 0;
    LineSetting lost = LineSetting::None;
    if (!SpeedKept(fd, back, settings.baudRate, &error))
        lost = LineSetting::Speed;
    else if ((back.c_cflag & CSIZE) != (asked.c_cflag & CSIZE))
        lost = LineSetting::DataBits;
    else if (!ParityKept(back.c_cflag, settings.parity, pseudoTerminal))
        lost = LineSetting::Parity;
    else if ((back.c_cflag & CSTOPB) != (asked.c_cflag & CSTOPB))
        lost = LineSetting::StopBits;
    else if ((back.c_cflag & CRTSCTS) != (asked.c_cflag & CRTSCTS))
        lost = LineSetting::Handshake;
    else if ((back.c_iflag & kSoftwareFlow) != (asked.c_iflag & kSoftwareFlow))
        lost = LineSetting::SoftwareFlow;
    if (error != 0)
        return error;
    if (refused != nullptr)
        *refused = lost;
    return lost == LineSetting::None ? 0 : EINVAL;
}

// ---- Output ------------------------------------------------------------------------------

class PosixOutput final : public PortOutput
{
public:
    explicit PosixOutput(int fd) : fd_(fd) {}

    long Offer(const unsigned char *bytes, long count, int *error) override
    {
        const long n = WriteNow([&] { return ::write(fd_, bytes, std::size_t(count)); }, error);
        if (n > 0)
            queueEmptySince_.reset();
        return n;
    }

    long Unsent(int *error) override
    {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) {
            *error = errno;
            return -1;
        }
        if (queued > 0) {
            queueEmptySince_.reset();
            return queued;
        }
        if (lineStatusSilent_)
            return 0;
        // The driver's queue never counts the UART's FIFO and shift register; its line status
        // tells when the transmitter is empty. A driver without one (a pseudo-terminal) can't
        // tell, and has sent what it took.
        unsigned int status = 0;
        if (::ioctl(fd_, TIOCSERGETLSR, &status) != 0) {
            if (errno == EIO || errno == ENODEV || errno == ENXIO) {
                *error = errno;
                return -1;
            }
            return 0;
        }
        if ((status & TIOCSER_TEMT) != 0) {
            queueEmptySince_.reset();
            return 0;
        }
        // Some adapters' drivers answer the line status but never report the transmitter empty
        // (QEMU's FTDI does so while every byte reaches the other end). A FIFO and shift register
        // are empty long before kTransmitterGrace once the queue is: after that the driver's
        // line status is taken for saying nothing, for as long as this port is open.
        const auto now = std::chrono::steady_clock::now();
        if (!queueEmptySince_)
            queueEmptySince_ = now;
        if (now - *queueEmptySince_ < kTransmitterGrace)
            return 1;
        lineStatusSilent_ = true;
        return 0;
    }

    bool WaitForRoom(long microseconds, int *error) override
    {
        pollfd p{fd_, POLLOUT, 0};
        const timespec limit{microseconds / 1000000, (microseconds % 1000000) * 1000};
        const int n = ::ppoll(&p, 1, &limit, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                return true;
            *error = errno;
            return false;
        }
        if (p.revents & POLLNVAL) {
            *error = EBADF;
            return false;
        }
        if (p.revents & (POLLHUP | POLLERR)) {
            *error = EIO;
            return false;
        }
        return true;
    }

    void WaitForDrain(long microseconds) override
    {
        timespec left{microseconds / 1000000, (microseconds % 1000000) * 1000};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

    void DiscardUnsent() override { ::tcflush(fd_, TCOFLUSH); }

private:
    // A 16-byte FIFO and the shift register take 17 characters: 78 ms at 2400 baud, 39 ms at the
    // player's 4800.
    static constexpr std::chrono::milliseconds kTransmitterGrace{100};

    int fd_;
    std::optional<std::chrono::steady_clock::time_point> queueEmptySince_;
    bool lineStatusSilent_ = false;
};

int DescriptorFailure(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return errno == EINTR ? 0 : errno;
    if (p.revents & POLLNVAL)
        return EBADF;
    // A hang-up (the adapter unplugged, the other end of a pseudo-terminal closed): reads and
    // writes on the line now fail with an I/O error.
    if (p.revents & (POLLHUP | POLLERR))
        return EIO;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return errno;
    return 0;
}

// Bytes one notification takes at most, so that a flood still lets the event loop come round.
constexpr std::size_t kReadChunk = 4096;
constexpr int kReadsPerNotification = 16;

} // namespace

bool ParityKept(unsigned cflag, TParity parity, bool pseudoTerminal)
{
    const tcflag_t wanted = ParityFlags(parity);
    // The pseudo-terminal driver carries no parity bit: it keeps CMSPAR and PARODD as asked and
    // always clears PARENB, so there even and odd parity can't be had while mark and space are
    // as good as kept.
    if (pseudoTerminal && (parity == paMark || parity == paSpace))
        return (cflag & (CMSPAR | PARODD)) == (wanted & (CMSPAR | PARODD));
    return (cflag & (PARENB | PARODD | CMSPAR)) == wanted;
}

struct Port::Impl {
    int fd = -1;
    bool pseudoTerminal = false;
    HeldLock lock; // its path is empty when no lock file is held
    termios found{};
    int foundAnySpeed = 0; // the found speed in bits per second when it has no B-constant
    LineSettings settings;
    std::unique_ptr<PosixOutput> output;
    std::unique_ptr<QSocketNotifier> notifier;
    PortEvents events;
    // Counts opens and closes: an event's callback may close the port under the reader's feet.
    unsigned long session = 0;

    void OnReadable()
    {
        const unsigned long mine = session;
        // The owner's handler runs inside `received` and may close the port, open another or
        // destroy this one: the notifier goes in each case, and nothing here is touched after.
        const QPointer<QSocketNotifier> reading(notifier.get());
        unsigned char buffer[kReadChunk];
        for (int round = 0; round < kReadsPerNotification; ++round) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                const auto received = events.received; // a copy: a close clears the events
                if (received)
                    received(buffer, std::size_t(n));
                if (!reading || session != mine || fd < 0)
                    return;
                if (std::size_t(n) < sizeof buffer)
                    return;
                continue;
            }
            // Another reader took the bytes, or a signal came: nothing is wrong, and the
            // notifier stays on for the next bytes.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            const int readError = n < 0 ? errno : 0;
            const int failure = DescriptorFailure(fd);
            if (failure == 0)
                return; // an error that is no loss leaves reading armed
            notifier->setEnabled(false);
            if (events.lost)
                events.lost(readError != 0 ? readError : failure);
            return;
        }
    }
};

PortPlatform HostPlatform()
{
    return PortPlatform::Linux;
}

int InvalidPortErrorCode()
{
    return EBADF;
}
int InvalidArgumentErrorCode()
{
    return EINVAL;
}
int NoSuchDeviceErrorCode()
{
    return ENOENT;
}

std::string ErrorText(int code)
{
    if (network::IsNetworkCode(code))
        return network::CodeText(code);
    return std::strerror(code);
}

int UnsupportedSetting(const LineSettings &settings)
{
    // termios has no four-bit characters, no 1.5 stop bits and no DTR/DSR handshake, and passes
    // every received byte through as it came, so none of the options can be had.
    if (settings.databits == da4 || settings.stopbits == sb15 || settings.flowControl == fcDTR ||
        settings.options != 0)
        return EINVAL;
    return 0;
}

Port::Port() : impl_(std::make_unique<Impl>()) {}

Port::~Port()
{
    Close(0);
}

bool Port::IsOpen() const
{
    if (network_)
        return true;
    return impl_->fd >= 0;
}

OpenResult Port::Open(const std::string &path, const LineSettings &settings, PortEvents events)
{
    if (network::IsNetworkName(path))
        return OpenNetwork(path, settings, std::move(events));
    Impl &p = *impl_;
    OpenResult result;
    const auto fail = [&result](int code, OpenFailure failure) {
        result.error = code;
        result.failure = failure;
        return result;
    };

    // Nothing is opened before the device number says it is a serial line: opening a memory
    // device, a watchdog or the operator's own terminal may have effects of its own. The name is
    // looked up once, into a descriptor that opens nothing (O_PATH); the device judged, the lock
    // file's name and the device opened all come from that descriptor, so that a name that
    // changes meanwhile (a link flipped over to /dev/zero) can't lead anywhere else.
    struct Looked {
        int fd = -1;
        ~Looked()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } looked;
    looked.fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    struct stat named {
    };
    if (looked.fd < 0 || ::fstat(looked.fd, &named) != 0) {
        const int code = errno;
        return fail(code, code == ENOENT || code == ENOTDIR ? OpenFailure::NoSuchDevice
                                                            : OpenFailure::Other);
    }
    if (S_ISDIR(named.st_mode))
        return fail(EISDIR, OpenFailure::NotSerialLine);
    if (!S_ISCHR(named.st_mode))
        return fail(ENOTTY, OpenFailure::NotSerialLine);
    const DeviceKind kind = KindOf(named.st_rdev);
    if (kind == DeviceKind::NoLine || IsControllingTerminal(named.st_rdev))
        return fail(ENOTTY, OpenFailure::NotSerialLine);

    // The kernel's name of the device looked up, whatever links led there: the lock file's name.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", looked.fd);
    char device[PATH_MAX];
    const ssize_t deviceLength = ::readlink(self, device, sizeof device);
    if (deviceLength <= 0 || std::size_t(deviceLength) >= sizeof device)
        return fail(deviceLength < 0 ? errno : ENAMETOOLONG, OpenFailure::Other);
    const std::string lockPath = LockPath(std::string(device, std::size_t(deviceLength)));
    HeldLock lock;
    OpenFailure lockFailure = OpenFailure::Other;
    if (const int code = TakeLock(lockPath, &lock, &lockFailure, &result.detail))
        return fail(code, lockFailure);
    const auto releaseLock = [&lock] { ReleaseLock(&lock); };

    // The device looked up, opened through its descriptor. O_NONBLOCK: a modem line without
    // carrier must not hold the open. O_NOCTTY: the device must not become this process's
    // controlling terminal.
    int fd = ::open(self, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The device keeps the look-up's descriptor number from here to the close, so that a trace of
    // the port's calls (strace; the real-driver lane judges the close by it) follows one number
    // from the open that names the device on.
    if (fd >= 0) {
        if (::dup3(fd, looked.fd, O_CLOEXEC) == looked.fd) {
            ::close(fd);
            fd = looked.fd;
            looked.fd = -1;
        } else {
            const int code = errno;
            ::close(fd);
            fd = -1;
            errno = code;
        }
    }
    if (fd < 0) {
        const int code = errno;
        releaseLock();
        switch (code) {
        case EACCES:
        case EPERM:
            result.deviceGroup = GroupThatMayOpen(named);
            return fail(code, OpenFailure::NoPermission);
        case EBUSY:
            return fail(code, OpenFailure::Busy);
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return fail(code, OpenFailure::NoSuchDevice);
        default:
            return fail(code, OpenFailure::Other);
        }
    }
    const auto giveUp = [&](int code, OpenFailure failure) {
        ::close(fd);
        releaseLock();
        return fail(code, failure);
    };
    // What was opened is the very file looked up.
    struct stat opened {
    };
    if (::fstat(fd, &opened) != 0)
        return giveUp(errno, OpenFailure::Other);
    if (!S_ISCHR(opened.st_mode) || opened.st_rdev != named.st_rdev ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return giveUp(ENOTTY, OpenFailure::NotSerialLine);
    // The lock that picocom, tio and other programs without lock files take on the line itself,
    // before anything here changes the line's state: a line one of them holds is theirs.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        return giveUp(code == EWOULDBLOCK ? EBUSY : code,
                      code == EWOULDBLOCK ? OpenFailure::Busy : OpenFailure::Other);
    }
    // Exclusive use: a further open by anyone but root fails with EBUSY until Close.
    if (::ioctl(fd, TIOCEXCL) != 0)
        return giveUp(errno, OpenFailure::Other);
    termios found{};
    if (::tcgetattr(fd, &found) != 0)
        return giveUp(errno, errno == ENOTTY ? OpenFailure::NotSerialLine : OpenFailure::Other);
    int foundAnySpeed = 0;
#if defined(__linux__) && defined(BOTHER)
    if ((found.c_cflag & CBAUD) == BOTHER && ReadSpeed(fd, &foundAnySpeed) != 0)
        foundAnySpeed = 0;
#endif

    // From the settings found to the player's line in one write, before anything else is set
    // up: a line found cooked echoes every byte the player sends back to it until then.
    const int unsupported = UnsupportedSetting(settings);
    const termios asked = Compose(Raw(found), settings, found.c_cflag & kHandshakeControl);
    const int written = WriteSettings(fd, asked, settings.baudRate);
    // What the line echoed before it went raw and has not sent yet goes no further; nothing of
    // this program's is queued yet. What the player sent stays to be read.
    if (written == 0 && (found.c_lflag & (ECHO | ECHONL)) != 0)
        ::tcflush(fd, TCOFLUSH);

    p.fd = fd;
    p.pseudoTerminal = kind == DeviceKind::PseudoTerminal;
    p.lock = lock;
    p.found = found;
    p.foundAnySpeed = foundAnySpeed;
    p.settings = settings;
    p.events = std::move(events);
    ++p.session;
    p.output = std::make_unique<PosixOutput>(fd);
    p.notifier = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Read);
    QObject::connect(p.notifier.get(), &QSocketNotifier::activated, p.notifier.get(),
                     [this] { impl_->OnReadable(); });

    if (written != 0) {
        result.settingsError = written;
        return result;
    }
    termios back{};
    if (::tcgetattr(fd, &back) != 0) {
        result.settingsError = errno;
        return result;
    }
    const int kept = CheckKept(fd, back, asked, settings, p.pseudoTerminal, &result.refused);
    result.settingsError = kept != 0 ? kept : unsupported;
    return result;
}

int Port::Apply(const LineSettings &settings)
{
    if (network_)
        return network_->Apply(settings);
    Impl &p = *impl_;
    if (p.fd < 0)
        return EBADF;
    termios before{};
    if (::tcgetattr(p.fd, &before) != 0)
        return errno;
    int beforeSpeed = 0;
    if (ReadSpeed(p.fd, &beforeSpeed) != 0)
        beforeSpeed = 0;
    const int unsupported = UnsupportedSetting(settings);
    const termios asked = Compose(before, settings, p.found.c_cflag & kHandshakeControl);
    int error = WriteSettings(p.fd, asked, settings.baudRate);
    if (error == 0) {
        termios back{};
        error = ::tcgetattr(p.fd, &back) == 0
                    ? CheckKept(p.fd, back, asked, settings, p.pseudoTerminal)
                    : errno;
    }
    if (error == 0)
        error = unsupported;
    if (error != 0) {
        // Undone, so that the line stays as it was; the refusal is what gets reported.
        if (StandardSpeed(beforeSpeed) != B0 || beforeSpeed == 0)
            SetTermios(p.fd, before);
        else
            SetTermiosAnySpeed(p.fd, before, beforeSpeed);
        return error;
    }
    p.settings = settings;
    return 0;
}

PortOutput &Port::Output()
{
    if (network_)
        return network_->Output();
    return *impl_->output;
}

int Port::Failure()
{
    if (network_)
        return network_->Failure();
    return impl_->fd >= 0 ? DescriptorFailure(impl_->fd) : EBADF;
}

void Port::Close(int drainMs)
{
    if (network_)
        return CloseNetwork(drainMs);
    Impl &p = *impl_;
    if (p.fd < 0)
        return;
    ++p.session;
    p.notifier.reset();
    // What was written leaves before the settings found are put back: a byte still in the
    // UART would otherwise go out at the restored speed. A line held by its handshake keeps it
    // no longer than the limit, and what is thrown away then can't hold up the close either (a
    // UART's close waits up to its closing_wait for a queue that is not empty).
    DrainWithin(*p.output, drainMs, CharacterMicroseconds(p.settings));
    // The settings found go back but for echo and the canonical modes (see kEchoAndCanonical).
    termios restored = p.found;
    restored.c_lflag &= ~kEchoAndCanonical;
    if (p.foundAnySpeed != 0)
        SetTermiosAnySpeed(p.fd, restored, p.foundAnySpeed);
    else
        SetTermios(p.fd, restored);
    // Nothing received now will be read: it is not left for the next program that opens the
    // line. What this program wrote the drain has sent, or dropped when the line did not move;
    // the output is not flushed again, since on a pseudo-terminal that throws away bytes that
    // have left this side but not yet reached the other side's reader (a key written just
    // before the close).
    ::tcflush(p.fd, TCIFLUSH);
    ::ioctl(p.fd, TIOCNXCL);
    p.output.reset();
    ::close(p.fd);
    p.fd = -1;
    ReleaseLock(&p.lock);
    p.events = PortEvents{};
}

} // namespace sysport
