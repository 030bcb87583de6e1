// A line behind a device server, as one more kind of port under the serial port object:
// "rfc2217://HOST:PORT" speaks telnet with RFC 2217's COM-PORT-OPTION and sets the line;
// "socket://HOST:PORT" is a raw TCP connection whose line settings are the server's. The system
// layer's Port hands such names here; the sockets are in net_socket_*.cpp, the telnet protocol in
// telnet_rfc2217.cpp.
#pragma once

#include "system_port.h"

#include <memory>
#include <string>

namespace sysport::network
{

// This kind's own error codes, clear of the system's (errno and Windows codes both stay far
// below; 0x20000000 is the bit Windows leaves to applications). ErrorText() gives their texts.
enum : int {
    kCodeBase = 0x20217000,
    kUnknownHost = kCodeBase + 1,
    kBadName,
    kClosed,
    kNoTelnet,
    kNoComPort,
    kNoAcknowledgement,
    kBaudRefused,
    kDataSizeRefused,
    kStopSizeRefused,
    kUnsupportedSetting,
    kServerBusy,
    kParityRefused = kCodeBase + 0x20, // plus the TParity asked for
    kCodeEnd = kParityRefused + 5
};

// How long a connection and the line's negotiation may take. The resolver's own time comes
// before the first.
constexpr int kConnectMs = 2000;
constexpr int kNegotiationMs = 10000;
// A raw connection has no negotiation to show that the server serves the line: a server that
// turns it away (ser2net while another client holds the line) says so and closes at once, and
// this long is waited for that.
constexpr int kRawSettleMs = 100;

// Whether `name` names a network port (by its scheme, any letter case of it).
bool IsNetworkName(const std::string &name);
bool IsNetworkCode(int code);
// The text of one of this kind's codes; empty for any other.
std::string CodeText(int code);

// One connection, with the same contracts as sysport::Port, except that Open waits for the
// connection (kConnectMs) and the negotiation (kNegotiationMs). What the server acknowledges, or
// on a raw connection the socket taking the bytes, counts as the line having them.
class Port final
{
public:
    Port();
    ~Port();
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    OpenResult Open(const std::string &name, const LineSettings &settings, PortEvents events);
    bool IsOpen() const;
    int Apply(const LineSettings &settings);
    PortOutput &Output();
    int Failure();
    void Close(int drainMs);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace sysport::network
