/*
 * Sets and reads a terminal's speed as a plain number through termios2, returning 0 or an errno
 * code; on systems other than Linux both calls answer EINVAL.
 */
#include "system_port_linux_speed.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace sysport
{

#if defined(__linux__)

int SetTermios2(int fd, const TermiosFields &fields, int baud)
{
    struct termios2 tio {
    };
    tio.c_iflag = tcflag_t(fields.iflag);
    tio.c_oflag = tcflag_t(fields.oflag);
    tio.c_cflag = tcflag_t(fields.cflag);
    tio.c_lflag = tcflag_t(fields.lflag);
    tio.c_line = cc_t(fields.line);
    // The two arrays may differ in length, so the shorter one bounds the copy.
    std::memcpy(tio.c_cc, fields.cc, std::min(sizeof tio.c_cc, sizeof fields.cc));
    // Old speed bits left beside BOTHER would form another speed code; with BOTHER alone the
    // kernel reads the numeric fields, such as 14400.
    tio.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ospeed = speed_t(baud);
    tio.c_ispeed = speed_t(baud);
    if (::ioctl(fd, TCSETS2, &tio) != 0)
        return errno;
    return 0;
}

int ReadSpeed(int fd, int *baud)
{
    struct termios2 tio {
    };
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return errno;
    *baud = int(tio.c_ospeed);
    return 0;
}

#else

int SetTermios2(int, const TermiosFields &, int)
{
    return EINVAL;
}

int ReadSpeed(int, int *)
{
    return EINVAL;
}

#endif

} // namespace sysport
