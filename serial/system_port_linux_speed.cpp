#include "system_port_linux_speed.h"

#include <cerrno>

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace sysport
{

#if defined(__linux__)

int SetAnySpeed(int fd, int baud)
{
    struct termios2 tio {
    };
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return errno;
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

int SetAnySpeed(int, int)
{
    return EINVAL;
}

int ReadSpeed(int, int *)
{
    return EINVAL;
}

#endif

} // namespace sysport
