// The serial adapter's system layer for Linux and other POSIX systems.
#include "system_port.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace sysport
{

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

int ErrorCodeFromText(const QString &text, int fallback)
{
    // Qt builds its texts with strerror() (its own few translations use the same English words).
    // Linux numbers its errors below 140.
    for (int code = 1; code < 140; ++code) {
        if (text == QString::fromLocal8Bit(std::strerror(code)))
            return code;
    }
    return fallback;
}

bool IsTransientErrorCode(int code)
{
    return code == EAGAIN || code == EWOULDBLOCK || code == EINTR;
}

bool SupportsStopBits(QSerialPort::StopBits stopBits)
{
    // termios knows one or two stop bits only.
    return stopBits == QSerialPort::OneStop || stopBits == QSerialPort::TwoStop;
}

DeviceProbe::DeviceProbe(const std::string &path)
{
    // O_NONBLOCK: neither a FIFO without a writer nor a modem line without carrier may hold us.
    // O_NOCTTY: the device must not become this process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    handle_ = fd;
    termios tio{};
    if (!::isatty(fd) || ::tcgetattr(fd, &tio) != 0) {
        error_ = errno != 0 ? errno : ENOTTY;
        Release();
        return;
    }
    if (tio.c_cflag & CRTSCTS)
        flow_ = QSerialPort::HardwareControl;
    else if (tio.c_iflag & (IXON | IXOFF))
        flow_ = QSerialPort::SoftwareControl;
    else
        flow_ = QSerialPort::NoFlowControl;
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
