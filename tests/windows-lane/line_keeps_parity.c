// A pseudo-terminal slave that keeps the character format a program gives it, as a serial line
// does. The Windows lane's release checks load it into their Wine processes with LD_PRELOAD.
//
// Linux's pseudo-terminal driver forces every termios written to a slave back to 8 data bits
// without parity (it clears PARENB and CSIZE), since nothing on a pseudo-terminal frames
// characters. Wine sets a COM port's format with tcsetattr and reads it back with tcgetattr, so on
// a COM port mapped onto a pseudo-terminal GetCommState reports no parity right after
// SetCommState asked for space parity, and trevalo-remote takes the port for one that refused its
// settings, as it must on a real line. Here the format bits each program writes to a slave are
// kept per device, and laid over what the kernel reports when that program reads them back, the
// way a UART's driver would report them. Nothing else is touched: the bytes are the same either
// way, and descriptors that are no pseudo-terminal slave pass straight through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

// The character format: size, parity on, odd, stick parity. A serial driver keeps all four; a
// pseudo-terminal drops the first two.
static const tcflag_t kFormat = CSIZE | PARENB | PARODD | CMSPAR;

typedef int (*SetAttr)(int, int, const struct termios *);
typedef int (*GetAttr)(int, struct termios *);
static SetAttr nextSet;
static GetAttr nextGet;

// One process holds a handful of lines at most; a device beyond these behaves as a plain slave.
enum { kLines = 32 };
static struct {
    dev_t device;
    tcflag_t format;
} lines[kLines];
static int lineCount;
static pthread_mutex_t linesLock = PTHREAD_MUTEX_INITIALIZER;

__attribute__((constructor)) static void FindTheRealCalls(void)
{
    nextSet = (SetAttr)dlsym(RTLD_NEXT, "tcsetattr");
    nextGet = (GetAttr)dlsym(RTLD_NEXT, "tcgetattr");
    if (!nextSet || !nextGet) {
        fputs("line_keeps_parity: the C library's tcsetattr/tcgetattr were not found\n", stderr);
        abort();
    }
}

// Pseudo-terminal slaves are character devices of majors 136 to 143 (/dev/pts/N).
static int IsPtySlave(int fd, dev_t *device)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    const unsigned int number = major(st.st_rdev);
    if (number < 136 || number > 143)
        return 0;
    *device = st.st_rdev;
    return 1;
}

// Whether the kernel now holds REQUEST, apart from the format bits a pseudo-terminal drops.
static int HoldsApartFromFormat(int fd, const struct termios *request)
{
    struct termios now;
    if (nextGet(fd, &now) != 0)
        return 0;
    return now.c_iflag == request->c_iflag && now.c_oflag == request->c_oflag &&
           now.c_lflag == request->c_lflag &&
           (now.c_cflag & ~kFormat) == (request->c_cflag & ~kFormat) &&
           now.c_line == request->c_line && memcmp(now.c_cc, request->c_cc, sizeof now.c_cc) == 0;
}

int tcsetattr(int fd, int when, const struct termios *termios)
{
    const int errorBefore = errno;
    int result = nextSet(fd, when, termios);
    dev_t device;
    if (!termios || !IsPtySlave(fd, &device))
        return result;
    // The C library reads the termios back after writing them, and fails with EINVAL a write
    // whose read-back differs from the request and shows no change: on a slave, any write that asks
    // for parity and changes nothing else. A line that keeps the format has taken it whole.
    if (result != 0 && errno == EINVAL &&
        (when == TCSANOW || when == TCSADRAIN || when == TCSAFLUSH) &&
        HoldsApartFromFormat(fd, termios)) {
        result = 0;
        errno = errorBefore;
    }
    if (result != 0)
        return result;
    pthread_mutex_lock(&linesLock);
    int i = 0;
    while (i < lineCount && lines[i].device != device)
        ++i;
    if (i < kLines) {
        lines[i].device = device;
        lines[i].format = termios->c_cflag & kFormat;
        if (i == lineCount)
            ++lineCount;
    }
    pthread_mutex_unlock(&linesLock);
    return result;
}

int tcgetattr(int fd, struct termios *termios)
{
    const int result = nextGet(fd, termios);
    dev_t device;
    if (result != 0 || !IsPtySlave(fd, &device))
        return result;
    pthread_mutex_lock(&linesLock);
    for (int i = 0; i < lineCount; ++i) {
        if (lines[i].device == device) {
            termios->c_cflag = (termios->c_cflag & ~kFormat) | lines[i].format;
            break;
        }
    }
    pthread_mutex_unlock(&linesLock);
    return result;
}
