// A network port's sockets on POSIX systems.
#include "net_socket.h"

#include "network_port.h"
#include "posix_write.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sysport::net
{

namespace
{

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

// One address: a connect that gives up at `deadline`. Returns the socket, or kNoSocket with the
// system's code in *error.
Handle ConnectOne(const addrinfo &address, Clock::time_point deadline, int *error)
{
    // Non-blocking from the start, so connect() returns at once and poll() below can bound the
    // wait. The socket stays so, and Receive relies on that to return when nothing has come.
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address.ai_protocol);
    if (fd < 0) {
        *error = errno;
        return kNoSocket;
    }
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) {
        *error = errno;
        ::close(fd);
        return kNoSocket;
    }
    pollfd p{fd, POLLOUT, 0};
    int n = 0;
    // A signal restarts the wait with the time still left, so interruptions don't stretch the
    // deadline.
    do {
        n = ::poll(&p, 1, MillisecondsLeft(deadline));
    } while (n < 0 && errno == EINTR);
    // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for connected, or a
    // code such as ECONNREFUSED.
    int failure = 0;
    socklen_t size = sizeof failure;
    if (n == 0)
        failure = ETIMEDOUT;
    else if (n < 0)
        failure = errno;
    else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0)
        failure = errno;
    if (failure != 0) {
        *error = failure;
        ::close(fd);
        return kNoSocket;
    }
    // Without Nagle's delay a few bytes go out at once. The result is ignored, as the connection
    // works without the option too.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

} // namespace

Connected Connect(const std::string &host, const std::string &port, int timeoutMs)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0 || found == nullptr)
        return {kNoSocket, resolved == EAI_SYSTEM ? errno : network::kUnknownHost};
    // The clock starts after the name lookup and is shared by all addresses: with 3000 ms, a first
    // address refused after 200 ms leaves 2800 for the rest.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Connected result;
    for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
        result.socket = ConnectOne(*a, deadline, &result.error);
        if (result.socket != kNoSocket || MillisecondsLeft(deadline) == 0)
            break;
    }
    ::freeaddrinfo(found);
    // An address that failed earlier may have left its code here.
    if (result.socket != kNoSocket)
        result.error = 0;
    return result;
}

// MSG_NOSIGNAL turns a write to a closed connection into EPIPE, which ClosedByPeer knows, instead
// of a SIGPIPE that would by default end the process.
long Send(Handle socket, const unsigned char *bytes, long count, int *error)
{
    return WriteNow([&] { return ::send(int(socket), bytes, std::size_t(count), MSG_NOSIGNAL); },
                    error);
}

// Returns the bytes read, or 0 once the server has closed its side. With -1, an *error of 0 means
// only that nothing is waiting.
long Receive(Handle socket, unsigned char *bytes, long count, int *error)
{
    for (;;) {
        const ssize_t n = ::recv(int(socket), bytes, std::size_t(count), 0);
        if (n >= 0)
            return long(n);
        if (errno == EINTR)
            continue;
        *error = (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : errno;
        return -1;
    }
}

bool Wait(Handle socket, bool forWriting, long microseconds, int *error)
{
    pollfd p{int(socket), short(forWriting ? POLLOUT : POLLIN), 0};
    // Rounded up, so that 1 microsecond waits 1 ms instead of turning the caller's loop into a
    // busy one; 1500 becomes 2.
    const int ms = int((microseconds + 999) / 1000);
    if (::poll(&p, 1, ms) < 0 && errno != EINTR) {
        *error = errno;
        return false;
    }
    // Also true after a timeout or a signal, so callers must try the socket to learn whether it is
    // ready.
    return true;
}

void Close(Handle socket)
{
    if (socket != kNoSocket)
        ::close(int(socket));
}

bool ClosedByPeer(int code)
{
    return code == EPIPE || code == ECONNRESET;
}

} // namespace sysport::net
