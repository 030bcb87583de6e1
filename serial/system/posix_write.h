// A write that must not block, on a POSIX descriptor: the line's and the network port's alike.
#pragma once

#include <cerrno>
#include <sys/types.h>

namespace sysport
{

// Runs `write` (a call that returns what write(2) returns) again while a signal interrupts it.
// How many bytes the system took, 0 when it has no room now, or -1 with errno in *error.
template <class Write> long WriteNow(Write write, int *error)
{
    for (;;) {
        const ssize_t n = write();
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

} // namespace sysport
