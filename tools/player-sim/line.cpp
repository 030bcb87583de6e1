/*
 * Opens the player's end of the line, either as a new pseudo-terminal or on a serial device, and
 * gives it the line settings the console uses. Both ways of opening first close what was open,
 * then go step by step, and a step that fails records its error and closes again, so no half-open
 * line is left. A pseudo-terminal holds two descriptors, fd_ for the player and keeper_ for the
 * console's side; a device has fd_ alone. Settings and queue lengths are therefore asked of
 * keeper_ when there is one.
 */
#include "line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace playersim
{

namespace
{

// Reads errno, so it has to run right after the call that failed, and before Close(), whose own
// calls may change errno.
std::string SystemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// 4800 baud, 8 data bits, space parity (a parity bit that is always 0), 1 stop bit, no flow
// control, and nothing translated or checked on the way in or out.
bool SetConsoleLine(int fd, std::string &error)
{
    termios tio{};
    // Starts from the settings the driver has now, so that fields not touched below keep their
    // values.
    if (::tcgetattr(fd, &tio) != 0) {
        error = SystemError("reading the line settings");
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF | IXANY);
    // CSIZE is a field of several bits and must be emptied before CS8 is put in. PARODD is cleared
    // because together with CMSPAR it would mean mark parity, a bit that is always 1.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARODD | CRTSCTS);
    tio.c_cflag |= CS8 | PARENB | CREAD | CLOCAL;
#ifdef CMSPAR
    // Turns the parity that PARENB switches on into a fixed bit, 0 while PARODD is clear. On a
    // system without this flag the same settings mean even parity.
    tio.c_cflag |= CMSPAR;
#endif
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    // tcsetattr reports success when it could make any of the changes, so success here doesn't
    // prove that all were taken; DescribeSettings reads back what the driver kept.
    if (::cfsetispeed(&tio, B4800) != 0 || ::cfsetospeed(&tio, B4800) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = SystemError("setting the line");
        return false;
    }
    return true;
}

bool MakeNonBlocking(int fd, std::string &error)
{
    // The flags are read first, because F_SETFL replaces the whole set and the others would be
    // lost.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = SystemError("making the line non-blocking");
        return false;
    }
    return true;
}

} // namespace

SerialLine::~SerialLine()
{
    Close();
}

// May be called at any time, also twice or with nothing open. Setting both members to -1 keeps a
// second call from closing a number the system has since given to another file. path_ stays as it
// was.
void SerialLine::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (keeper_ >= 0)
        ::close(keeper_);
    fd_ = -1;
    keeper_ = -1;
}

bool SerialLine::OpenPseudoTerminal(std::string &error)
{
    Close();
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (fd_ < 0) {
        error = SystemError("opening a pseudo-terminal");
        return false;
    }
    // Both calls must succeed before the console's side can be opened further down.
    if (::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0) {
        error = SystemError("unlocking the pseudo-terminal");
        Close();
        return false;
    }
    const char *name = ::ptsname(fd_);
    if (name == nullptr) {
        error = SystemError("naming the pseudo-terminal");
        Close();
        return false;
    }
    // Copied at once, since ptsname returns storage of its own that a later call may overwrite.
    path_ = name;
    keeper_ = ::open(name, O_RDWR | O_NOCTTY);
    if (keeper_ < 0) {
        error = SystemError("opening " + path_);
        Close();
        return false;
    }
    // The line settings go on the console's side, while only the player's side is made
    // non-blocking.
    if (!SetConsoleLine(keeper_, error) || !MakeNonBlocking(fd_, error)) {
        Close();
        return false;
    }
    return true;
}

bool SerialLine::OpenDevice(const std::string &path, std::string &error)
{
    Close();
    path_ = path;
    // O_NONBLOCK also keeps open from waiting for a carrier signal; O_NOCTTY keeps the device from
    // becoming this program's controlling terminal.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        error = SystemError("opening " + path);
        return false;
    }
    if (!::isatty(fd_)) {
        error = path + " is not a terminal device";
        Close();
        return false;
    }
    // Like the console, take the device for this program alone: two programs on one line would
    // each see half of the bytes.
    if (::ioctl(fd_, TIOCEXCL) != 0) {
        error = SystemError("locking " + path);
        Close();
        return false;
    }
    if (!SetConsoleLine(fd_, error)) {
        Close();
        return false;
    }
    return true;
}

// -1 is also the answer when nothing is open, so a caller must not take it for an empty queue.
int SerialLine::UnsentBytes() const
{
    int count = 0;
    // What the player wrote to a pseudo-terminal waits in the input queue of the console's side.
    if (keeper_ >= 0)
        return ::ioctl(keeper_, FIONREAD, &count) == 0 ? count : -1;
    if (fd_ >= 0)
        return ::ioctl(fd_, TIOCOUTQ, &count) == 0 ? count : -1;
    return -1;
}

std::string SerialLine::DescribeSettings() const
{
    const int fd = keeper_ >= 0 ? keeper_ : fd_;
    termios tio{};
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0)
        return "line settings unknown";
    std::string text;
    const speed_t speed = ::cfgetospeed(&tio);
    // speed_t holds a code that need not equal the baud rate, so other speeds are shown as the
    // bare code.
    text += speed == B4800 ? "4800 baud" : "baud code " + std::to_string(speed);
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        text += ", 5 data bits";
        break;
    case CS6:
        text += ", 6 data bits";
        break;
    case CS7:
        text += ", 7 data bits";
        break;
    default:
        text += ", 8 data bits";
        break;
    }
    bool cmspar = false;
#ifdef CMSPAR
    cmspar = (tio.c_cflag & CMSPAR) != 0;
#endif
    // PARENB decides whether there is a parity bit at all; CMSPAR then chooses between fixed
    // (mark, space) and computed (odd, even). CMSPAR without PARENB means the request was stored
    // but the driver dropped the bit itself.
    if (tio.c_cflag & PARENB)
        text += cmspar ? (tio.c_cflag & PARODD ? ", mark parity" : ", space parity")
                       : (tio.c_cflag & PARODD ? ", odd parity" : ", even parity");
    else if (cmspar)
        text += ", space parity asked (this driver keeps no parity bit)";
    else
        text += ", no parity";
    text += tio.c_cflag & CSTOPB ? ", 2 stop bits" : ", 1 stop bit";
    // Called raw only when both line editing and echo are off.
    text += (tio.c_lflag & (ICANON | ECHO)) == 0 ? ", raw" : ", not raw";
    return text;
}

} // namespace playersim
