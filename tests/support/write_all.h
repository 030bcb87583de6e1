// Writing a whole buffer to a non-blocking descriptor (the player's end of a pseudo-terminal, the
// simulator's console end): the line may take it in pieces, and a full line is waited out rather
// than given up on. POSIX.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

// Writes all of bytes to fd, waiting for room while the line is full, until deadline. False when
// a write fails or the deadline passes first.
inline bool WriteAll(int fd, const QByteArray &bytes, QDeadlineTimer deadline)
{
    qsizetype done = 0;
    while (done < bytes.size() && !deadline.hasExpired()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    return done == bytes.size();
}
