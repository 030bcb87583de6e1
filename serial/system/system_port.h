// What the serial port object needs of the operating system: a port opened, configured, read,
// written, drained and closed with the system's own calls, on Qt's event notifiers. Each system
// has its own implementation file (system_port_unix.cpp, system_port_win.cpp); nothing else in the
// program knows how the system names, opens, configures, reads, writes or numbers the errors of
// its serial devices. This layer knows nothing of the port object above it: what both need is in
// port_types.h.
#pragma once

#include "port_types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sysport
{

namespace network
{
class Port;
}

// The system this program was built for; SystemPortName() maps names for it.
PortPlatform HostPlatform();

// The system's error code for an operation on a port that is not open (EBADF,
// ERROR_INVALID_HANDLE).
int InvalidPortErrorCode();
// The system's error code for an argument it refuses (EINVAL, ERROR_INVALID_PARAMETER).
int InvalidArgumentErrorCode();
// The system's error code for a device that does not exist (ENOENT, ERROR_FILE_NOT_FOUND).
int NoSuchDeviceErrorCode();

// The system's own text for one of its error codes.
std::string ErrorText(int code);

// The one place that decides which settings this system can't honour at all (four data bits, a
// DTR/DSR handshake, any of the options; on Linux 1.5 stop bits). Returns 0 when it can honour
// them all, else the system's code for a refused argument. Open and every setter ask it.
int UnsupportedSetting(const LineSettings &settings);

// The output side of an open port, as a write and a close need it. One implementation per system,
// and a recording one in the tests.
class PortOutput
{
public:
    virtual ~PortOutput() = default;
    // Hands bytes to the driver without waiting: returns how many it took (0 when it has no
    // room), or -1 with the system's code in *error.
    virtual long Offer(const unsigned char *bytes, long count, int *error) = 0;
    // Bytes the driver has taken and not sent yet, or -1 with the system's code in *error. Where
    // the driver can tell whether its transmitter has finished (a UART's line status), a queue
    // that is empty while the last character is still being shifted out counts as 1. 0 where the
    // device has no transmit queue (a pseudo-terminal) and can't tell.
    virtual long Unsent(int *error) = 0;
    // Waits up to `microseconds` for room in the driver. Returns false with the system's code in
    // *error when the port failed or hung up meanwhile; true otherwise, room or not.
    virtual bool WaitForRoom(long microseconds, int *error) = 0;
    // Waits `microseconds` for the driver to send some of what it holds.
    virtual void WaitForDrain(long microseconds) = 0;
    // Throws away what the driver has taken and not sent; what has gone out is not touched.
    virtual void DiscardUnsent() = 0;
};

// What an open port tells its owner. Both run on the thread that opened the port, from its event
// loop (never from inside Open, Apply, Output or Close), and may close the port.
struct PortEvents {
    // Bytes taken from the driver, in arrival order; count > 0.
    std::function<void(const unsigned char *bytes, std::size_t count)> received;
    // The open device has failed: a hang-up, an I/O error, or a failing query of its settings.
    // `code` is the system's code of the call that found it. Reading has stopped; the port stays
    // open until Close. Called at most once per open.
    std::function<void(int code)> lost;
};

// The result of Port::Open.
struct OpenResult {
    // 0, or the system's code of the call that failed; the port is closed then.
    int error = 0;
    OpenFailure failure = OpenFailure::None;
    // For NoPermission: the group that owns the device node when its members may open it and
    // this process is not one of them; else empty.
    std::string deviceGroup;
    // For an open port: 0, or the code for a refused argument when the device kept other line
    // settings than those asked for or a setting can't be had (the port stays open with what it
    // took), or the system's code of the call that failed to set them.
    int settingsError = 0;
};

// One serial port, open or closed. Not copyable; one per owner.
//
// Open, in this order, with nothing written to the device until it is this program's alone:
//  - decides from the device number (and the system's device tables) before any open whether the
//    name is a serial line: anything else, and the terminals that are no line to a player (the
//    process's own controlling terminal, the console, the virtual consoles, the pseudo-terminal
//    multiplexer), is refused unopened;
//  - takes the port's lock file that other serial programs honour, taking over one left by a
//    process that no longer exists;
//  - opens the device without waiting and without making it a controlling terminal, and takes it
//    for exclusive use;
//  - goes from the settings found to `settings` in one write: raw, with the handshake (hardware
//    flow control, whether the modem lines are watched and dropped at the last close) as found
//    for fcDefault, and the modem output lines (DTR, RTS) not touched;
//  - reads the settings back; a pseudo-terminal, recognised by its driver, carries no parity bit
//    and counts as keeping the parity asked for.
// Close drains, bounded, restores the settings found exactly, gives up exclusive use, closes and
// removes the lock file.
class Port
{
public:
    Port();
    ~Port(); // closes an open port as Close(0) would
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    // Opens `path`, a system device name as SystemPortName() gives it; the port must be closed.
    // Never blocks, except for a network name (network_port.h), whose connection and negotiation
    // are waited for, bounded. Receiving starts when the event loop runs; `events` are called
    // from it.
    OpenResult Open(const std::string &path, const LineSettings &settings, PortEvents events);
    bool IsOpen() const;

    // Writes the complete line settings to the open port and reads them back. A change the device
    // refuses is undone, so the line stays as it was. The handshake is the one found at open for
    // fcDefault and the named one otherwise; software flow control is in force only for
    // fcSoftware, so that received XON/XOFF bytes reach the program. Returns 0, or the system's
    // code of the call that failed, or the code for a refused argument when the device kept
    // another value or a setting can't be had (UnsupportedSetting: it stays as the port has it
    // while the rest is written).
    int Apply(const LineSettings &settings);

    // The output side of the open port; valid until Close.
    PortOutput &Output();

    // Why the open port stopped working: 0 while it is alive (a read that found nothing is no
    // failure), else the system's code: a hang-up, an I/O error, or a failing query of the port's
    // settings.
    int Failure();

    // Lets what was written leave the driver for at most `drainMs` (the transmitter too, where the
    // driver can tell), throws away what is still held after that, puts back the settings found
    // at open exactly, gives up exclusive use, closes the device and removes the lock file. Never
    // waits longer than `drainMs` plus the driver's own time for an empty queue; nothing is
    // received after it. Does nothing when closed.
    void Close(int drainMs);

    struct Impl;

private:
    // A name of a line behind a device server (network_port.h) opens one of those instead of a
    // device; it is held here while open.
    OpenResult OpenNetwork(const std::string &name, const LineSettings &settings,
                           PortEvents events);
    void CloseNetwork(int drainMs);

    std::unique_ptr<Impl> impl_;
    std::unique_ptr<network::Port> network_;
};

} // namespace sysport
