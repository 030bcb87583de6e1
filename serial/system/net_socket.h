// The system's TCP sockets as a network port needs them: a bounded connect, sends and receives
// that never block, and a bounded wait. One implementation per system (net_socket_posix.cpp,
// net_socket_win.cpp); error codes are the system's (errno, WSA codes), whose texts the system
// layer's ErrorText gives, or a network port's own (network_port.h).
#pragma once

#include "port_types.h"

#include <cstdint>
#include <string>

namespace sysport::net
{

using Handle = std::intptr_t;
constexpr Handle kNoSocket = -1;

struct Connected {
    Handle socket = kNoSocket;
    int error = 0; // the system's code, or kUnknownHost, when socket is kNoSocket
};

// Resolves `host` (as long as the resolver takes) and connects to each of its addresses in turn
// until one answers, all within `timeoutMs` after the resolver's answer. The socket is returned
// non-blocking, with Nagle's delay off so that a key byte leaves at once.
Connected Connect(const std::string &host, const std::string &port, int timeoutMs);

// Sends without waiting: how many bytes the system took (0 when it has no room), or -1 with the
// system's code in *error.
long Send(Handle socket, const unsigned char *bytes, long count, int *error);

// Receives without waiting: how many bytes came (> 0); 0 when the peer closed the connection;
// -1 with *error 0 when nothing is there yet, or with the system's code when the connection
// failed.
long Receive(Handle socket, unsigned char *bytes, long count, int *error);

// Waits up to `microseconds` until the socket can be read (or has closed or failed), or, with
// `forWriting`, has room to send. Returns false with the system's code in *error when the wait
// itself failed.
bool Wait(Handle socket, bool forWriting, long microseconds, int *error);

void Close(Handle socket);

// Whether a send or receive failed with `code` because the peer had closed or reset the
// connection.
bool ClosedByPeer(int code);

} // namespace sysport::net
