// The serial adapter's system layer for Linux and other POSIX systems.
#include "system_port.h"

#include "system_port_linux_speed.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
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
// (HUPCL). QSerialPort sets CLOCAL and clears CRTSCTS at open.
constexpr tcflag_t kHandshakeControl = CRTSCTS | CLOCAL | HUPCL;
constexpr tcflag_t kSoftwareFlow = IXON | IXOFF | IXANY;
constexpr int kModemOutputs = TIOCM_DTR | TIOCM_RTS;

// Terminals that are no line to a player, by device number: the controlling terminal
// (/dev/tty), the system console, the pseudo-terminal multiplexer (/dev/ptmx, /dev/pts/ptmx), the
// virtual consoles /dev/tty0../dev/tty63 (ttyS0 is minor 64 of the same major) and the old
// BSD-style pseudo-terminal masters.
bool IsNoLine(dev_t device)
{
#if defined(__linux__)
    const unsigned ma = major(device);
    const unsigned mi = minor(device);
    if (ma == 5 && mi <= 2)
        return true;
    if (ma == 4 && mi < 64)
        return true;
    if (ma == 2)
        return true;
    return false;
#else
    (void)device;
    return false;
#endif
}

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

tcflag_t HandshakeControl(TFlowControl flow, const SystemHandshake &found)
{
    const tcflag_t modem = tcflag_t(found.control) & (CLOCAL | HUPCL);
    switch (flow) {
    case fcDefault:
        return tcflag_t(found.control) & kHandshakeControl;
    case fcCTS:
        return modem | CRTSCTS;
    case fcNone:
    case fcSoftware:
    case fcDTR: // refused before it gets here
        return modem;
    }
    return modem;
}

// Whether the driver kept the parity asked for. For mark and space parity a driver tells whether
// it honours the sticky bit by keeping CMSPAR (one without it clears the flag); a pseudo-terminal
// keeps CMSPAR and drops PARENB, as it carries no parity bit at all, and so stays usable for the
// player's space parity while it refuses even and odd parity.
bool ParityKept(tcflag_t cflag, TParity parity)
{
    const tcflag_t wanted = ParityFlags(parity);
    if (parity == paMark || parity == paSpace)
        return (cflag & (CMSPAR | PARODD)) == (wanted & (CMSPAR | PARODD));
    return (cflag & (PARENB | PARODD)) == (wanted & (PARENB | PARODD));
}

// tcsetattr without glibc's own check: on Linux it reads the termios back and fails with EINVAL
// when PARENB or the character size did not stick, although the rest of the change was made. The
// caller reads back every setting itself and decides.
int SetTermios(int fd, const termios &tio)
{
#if defined(__linux__) && defined(TCSETS)
    return ::ioctl(fd, TCSETS, &tio);
#else
    return ::tcsetattr(fd, TCSANOW, &tio);
#endif
}

bool SpeedKept(int fd, const termios &tio, std::int32_t baud, int *error)
{
    const speed_t standard = StandardSpeed(baud);
    if (standard != B0)
        return ::cfgetospeed(&tio) == standard;
    int actual = 0;
    if ((*error = ReadSpeed(fd, &actual)) != 0)
        return false;
    // The driver may round a rate it has no exact divisor for; within 2% a UART still talks.
    return std::abs(actual - baud) * 50 <= baud;
}

// Writes what the system can take of `settings` over `tio` and reads it back. What it can't
// honour at all stays as the port has it, and is reported once the rest is in force.
int ApplyAndCheck(int fd, termios tio, const LineSettings &settings, const SystemHandshake &found)
{
    const int unsupported = UnsupportedSetting(settings);
    const bool setSize = settings.databits != da4;
    const bool setStop = settings.stopbits != sb15;
    // A handshake this system has no setting for leaves the port's own.
    const TFlowControl flow = settings.flowControl == fcDTR ? fcDefault : settings.flowControl;

    tio.c_cflag &= ~tcflag_t(PARENB | PARODD | CMSPAR | kHandshakeControl);
    tio.c_cflag |= ParityFlags(settings.parity) | CREAD | HandshakeControl(flow, found);
    if (setSize) {
        tio.c_cflag &= ~tcflag_t(CSIZE);
        tio.c_cflag |= DataBitsFlag(settings.databits);
    }
    if (setStop) {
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
    if (standard != B0 &&
        (::cfsetispeed(&tio, standard) != 0 || ::cfsetospeed(&tio, standard) != 0))
        return errno;
    if (SetTermios(fd, tio) != 0)
        return errno;
    if (flow == fcDefault && found.modemLinesKnown) {
        // The DTR and RTS lines as the system had them (a terminal's open raises both).
        int lines = 0;
        if (::ioctl(fd, TIOCMGET, &lines) != 0)
            return errno;
        const int raise = int(found.modemLines) & kModemOutputs & ~lines;
        const int drop = ~int(found.modemLines) & kModemOutputs & lines;
        if (raise != 0 && ::ioctl(fd, TIOCMBIS, &raise) != 0)
            return errno;
        if (drop != 0 && ::ioctl(fd, TIOCMBIC, &drop) != 0)
            return errno;
    }
    if (standard == B0) {
        if (const int error = SetAnySpeed(fd, settings.baudRate))
            return error;
    }

    // Setting the termios succeeds when any part of the change was made: what the driver could
    // not do it leaves as it was, and only reading back tells.
    termios back{};
    if (::tcgetattr(fd, &back) != 0)
        return errno;
    int error = 0;
    const bool kept = SpeedKept(fd, back, settings.baudRate, &error) &&
                      (back.c_cflag & CSIZE) == (tio.c_cflag & CSIZE) &&
                      ParityKept(back.c_cflag, settings.parity) &&
                      (back.c_cflag & CSTOPB) == (tio.c_cflag & CSTOPB) &&
                      (back.c_cflag & CRTSCTS) == (tio.c_cflag & CRTSCTS) &&
                      (back.c_iflag & kSoftwareFlow) == (tio.c_iflag & kSoftwareFlow);
    if (error != 0)
        return error;
    if (!kept)
        return EINVAL;
    return unsupported;
}

} // namespace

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
int DeviceBusyErrorCode()
{
    return EBUSY;
}
int NoSuchDeviceErrorCode()
{
    return ENOENT;
}
int IoErrorCode()
{
    return EIO;
}

std::string ErrorText(int code)
{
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

int ApplyLineSettings(Handle handle, const LineSettings &settings, const SystemHandshake &found,
                      RefusedChange refusedChange)
{
    const int fd = int(handle);
    termios before{};
    if (::tcgetattr(fd, &before) != 0)
        return errno;
    const int error = ApplyAndCheck(fd, before, settings, found);
    if (error != 0 && refusedChange == RefusedChange::Undo)
        SetTermios(fd, before); // best effort: the refusal is what gets reported
    return error;
}

int PortFailure(Handle handle)
{
    const int fd = int(handle);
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

namespace
{

class PosixOutput final : public PortOutput
{
public:
    explicit PosixOutput(int fd) : fd_(fd) {}

    long Offer(const unsigned char *bytes, long count, int *error) override
    {
        for (;;) {
            const ssize_t n = ::write(fd_, bytes, std::size_t(count));
            if (n >= 0)
                return long(n);
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            *error = errno;
            return -1;
        }
    }

    long Unsent(int *error) override
    {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) {
            *error = errno;
            return -1;
        }
        return queued;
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
    int fd_;
};

} // namespace

std::unique_ptr<PortOutput> MakePortOutput(Handle handle)
{
    return std::make_unique<PosixOutput>(int(handle));
}

DeviceProbe::DeviceProbe(const std::string &path)
{
    // Refused by its device number before it is even opened: opening the operator's terminal or
    // the console must have no effect at all.
    struct stat before {
    };
    if (::stat(path.c_str(), &before) == 0 && S_ISCHR(before.st_mode) && IsNoLine(before.st_rdev)) {
        error_ = ENOTTY;
        return;
    }
    // O_NONBLOCK: neither a FIFO without a writer nor a modem line without carrier may hold us.
    // O_NOCTTY: the device must not become this process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    handle_ = fd;
    // The name may have changed its device between the two looks.
    struct stat opened {
    };
    if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || IsNoLine(opened.st_rdev)) {
        error_ = ENOTTY;
        Release();
        return;
    }
    termios tio{};
    if (!::isatty(fd)) {
        error_ = errno != 0 ? errno : ENOTTY;
        Release();
        return;
    }
    if (::tcgetattr(fd, &tio) != 0) {
        error_ = errno;
        Release();
        return;
    }
    handshake_.control = std::uint32_t(tio.c_cflag & kHandshakeControl);
    // A pseudo-terminal has no modem lines; a UART and most USB adapters have.
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) == 0) {
        handshake_.modemLines = std::uint32_t(lines & kModemOutputs);
        handshake_.modemLinesKnown = true;
    }
}

DeviceProbe::~DeviceProbe()
{
    Release();
}

void DeviceProbe::BeforePortOpen()
{
    // A terminal may be opened twice; keep ours until QSerialPort holds the line.
}

void DeviceProbe::Release()
{
    if (handle_ >= 0) {
        ::close(int(handle_));
        handle_ = -1;
    }
}

} // namespace sysport
