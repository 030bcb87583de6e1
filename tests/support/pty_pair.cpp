/*
 * Creates a raw pseudo-terminal pair and moves bytes through its non-blocking master end. Reads
 * wait in poll() against a deadline, and draining repeats such reads until one comes back empty. A
 * second descriptor on the slave stays open for the object's lifetime, so the master sees no
 * hang-up when the program closes its port.
 */
#include "pty_pair.h"

#include "write_all.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    // On failure the members keep their defaults, so isOpen() is false and later reads and writes
    // do nothing.
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return;
    // Raw on both sides so that no byte is translated on its way in either direction.
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Child processes (a simulator, a second program holding a port) must not inherit either end:
    // closeMaster() has to unplug the device for real.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    master_ = master;
    slaveKeeper_ = slave;
    slavePath_ = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (slaveKeeper_ >= 0)
        ::close(slaveKeeper_);
}

bool PtyPair::write(const QByteArray &bytes)
{
    return master_ >= 0 && WriteAll(master_, bytes, QDeadlineTimer(QDeadlineTimer::Forever));
}

QByteArray PtyPair::read(std::chrono::milliseconds within, int atLeast)
{
    QByteArray out;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (master_ >= 0 && out.size() < atLeast) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Less than a millisecond left counts as zero and ends the wait, so poll() is not called
        // over and over with a zero time-out.
        if (left.count() <= 0)
            break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buf[4096];
        // Takes whatever is there, so the result can be longer than atLeast.
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0)
            out.append(buf, n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return out;
}

QByteArray PtyPair::drain(std::chrono::milliseconds quiet)
{
    QByteArray all;
    for (;;) {
        // Each round lasts the full quiet time. With 300 ms and bytes at 100 and 500 ms, the third
        // round is empty and the call returns after about 900 ms.
        const QByteArray part = read(quiet);
        if (part.isEmpty())
            return all;
        all += part;
    }
}

void PtyPair::closeMaster()
{
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

bool PtyPair::slaveAttributes(termios *out) const
{
    return slaveKeeper_ >= 0 && ::tcgetattr(slaveKeeper_, out) == 0;
}
