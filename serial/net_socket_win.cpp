// A network port's sockets on Windows (Winsock 2).
#include "net_socket.h"

#include "network_port.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <chrono>

namespace sysport::net
{

namespace
{

using Clock = std::chrono::steady_clock;

// Winsock wants one start per process before any call; it is never stopped, as the process's
// exit does that.
bool Started()
{
    // Runs on the first call only; later calls get the same answer, even if the start failed.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Never negative, and in the unit Interval takes. A long has 32 bits on Windows, which limits the
// span to about 2147 seconds.
long MicrosecondsLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : long(left);
}

// Splits the time because tv_usec holds only the part below a second: 1500000 becomes 1 s and
// 500000 microseconds.
timeval Interval(long microseconds)
{
    timeval t{};
    t.tv_sec = microseconds / 1000000;
    t.tv_usec = microseconds % 1000000;
    return t;
}

// One address: a connect that gives up at `deadline`. select() rather than WSAPoll: WSAPoll does
// not report a refused connect on older systems.
Handle ConnectOne(const addrinfo &address, Clock::time_point deadline, int *error)
{
    const SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        *error = ::WSAGetLastError();
        return kNoSocket;
    }
    // Lets connect() return at once, so that select() can bound the wait; later sends and receives
    // rely on it too.
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    // WSAEWOULDBLOCK is the normal answer here: the attempt is under way. Other codes end this
    // address.
    if (::connect(s, address.ai_addr, int(address.ai_addrlen)) != 0 &&
        ::WSAGetLastError() != WSAEWOULDBLOCK) {
        *error = ::WSAGetLastError();
        ::closesocket(s);
        return kNoSocket;
    }
    // Winsock reports a connect that succeeded in the write set and one that failed in the except
    // set, so both are watched. select() ignores its first argument on Windows.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval wait = Interval(MicrosecondsLeft(deadline));
    const int n = ::select(0, nullptr, &writable, &failed, &wait);
    // SO_ERROR gives the reason when there is one. If it reads 0 though the socket is in the
    // failed set, WSAECONNREFUSED stands in, so that a failed attempt is not returned as a
    // connection.
    int failure = 0;
    int size = sizeof failure;
    if (n == 0)
        failure = WSAETIMEDOUT;
    else if (n < 0)
        failure = ::WSAGetLastError();
    else if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&failure), &size) != 0)
        failure = ::WSAGetLastError();
    else if (failure == 0 && FD_ISSET(s, &failed))
        failure = WSAECONNREFUSED;
    if (failure != 0) {
        *error = failure;
        ::closesocket(s);
        return kNoSocket;
    }
    // Small writes go out without waiting to be gathered into larger packets; a failure here does
    // not end the connection.
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    return Handle(s);
}

} // namespace

Connected Connect(const std::string &host, const std::string &port, int timeoutMs)
{
    if (!Started())
        return {kNoSocket, ::WSAGetLastError()};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    // getaddrinfo() returns Winsock codes directly. Those that mean no address was found, and an
    // empty result, become kUnknownHost; others pass through unchanged.
    if (resolved != 0 || found == nullptr)
        return {kNoSocket, resolved == WSAHOST_NOT_FOUND || resolved == WSANO_DATA ||
                                   resolved == WSATRY_AGAIN || resolved == 0
                               ? network::kUnknownHost
                               : resolved};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Connected result;
    // The addresses are tried in the resolver's order against one deadline. Once it has passed the
    // rest are skipped, and the last failure is the one reported.
    for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
        result.socket = ConnectOne(*a, deadline, &result.error);
        if (result.socket != kNoSocket || MicrosecondsLeft(deadline) == 0)
            break;
    }
    ::freeaddrinfo(found);
    if (result.socket != kNoSocket)
        result.error = 0;
    return result;
}

// A full send buffer is no failure: it returns 0, so SendQueued keeps the piece and tries again
// later from the same position.
long Send(Handle socket, const unsigned char *bytes, long count, int *error)
{
    const int n = ::send(SOCKET(socket), reinterpret_cast<const char *>(bytes), int(count), 0);
    if (n >= 0)
        return n;
    const int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK)
        return 0;
    *error = code;
    return -1;
}

// 0 means the server closed its side, which Pump records as kClosed. Nothing waiting is -1 with
// *error set to 0.
long Receive(Handle socket, unsigned char *bytes, long count, int *error)
{
    const int n = ::recv(SOCKET(socket), reinterpret_cast<char *>(bytes), int(count), 0);
    if (n >= 0)
        return n;
    const int code = ::WSAGetLastError();
    *error = code == WSAEWOULDBLOCK ? 0 : code;
    return -1;
}

bool Wait(Handle socket, bool forWriting, long microseconds, int *error)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(SOCKET(socket), &set);
    timeval wait = Interval(microseconds);
    // n is 0 on a timeout, which counts as success below: the caller finds out by sending or
    // receiving.
    const int n = forWriting ? ::select(0, nullptr, &set, nullptr, &wait)
                             : ::select(0, &set, nullptr, nullptr, &wait);
    if (n < 0) {
        *error = ::WSAGetLastError();
        return false;
    }
    return true;
}

void Close(Handle socket)
{
    // Closing a handle that was never opened does nothing, so Shut can run on a port that is not
    // open.
    if (socket != kNoSocket)
        ::closesocket(SOCKET(socket));
}

// These codes come from a send or receive on a connection that has ended; EarlyEnd reports them
// all as kClosed.
bool ClosedByPeer(int code)
{
    return code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAESHUTDOWN;
}

} // namespace sysport::net
