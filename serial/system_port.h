// What the serial adapter needs of the operating system beyond QSerialPort. Each system has its own
// implementation file (system_port_unix.cpp, system_port_win.cpp); nothing else in the program
// knows how the system names, opens, configures, writes or numbers the errors of its serial
// devices. QSerialPort opens and closes the port (lock, exclusive use, raw mode, the settings put
// back at close) and delivers what arrives; everything that must keep the system's own error code
// or leave the system's handshake alone goes through here, on the descriptor QSerialPort holds.
#pragma once

#include "tcomm.h"

#include <cstdint>
#include <memory>
#include <string>

namespace sysport
{

// The system's descriptor or handle of an open port (QSerialPort::handle()).
using Handle = std::intptr_t;

// The system this program was built for; SystemPortName() maps names for it.
PortPlatform HostPlatform();

// The system's error code for an operation on a port that is not open (EBADF,
// ERROR_INVALID_HANDLE).
int InvalidPortErrorCode();
// The system's error code for an argument it refuses (EINVAL, ERROR_INVALID_PARAMETER).
int InvalidArgumentErrorCode();
// The system's error code for a device that another program holds (EBUSY, ERROR_ACCESS_DENIED).
int DeviceBusyErrorCode();
// The system's error code for a device that does not exist (ENOENT, ERROR_FILE_NOT_FOUND).
int NoSuchDeviceErrorCode();
// The system's error code for a failed transfer (EIO, ERROR_GEN_FAILURE).
int IoErrorCode();

// The system's own text for one of its error codes.
std::string ErrorText(int code);

// The complete line settings as TComm holds them.
struct LineSettings {
    std::int32_t baudRate = 4800; // bits per second
    TParity parity = paSpace;
    TDatabits databits = da8;
    TStopbits stopbits = sb10;
    TFlowControl flowControl = fcDefault;
    TCommOptions options = 0;
};

// The one place that decides which settings this system can't honour at all (four data bits, a
// DTR/DSR handshake, any of the options; on Linux 1.5 stop bits). Returns 0 when it can honour
// them all, else the system's code for a refused argument. Open and every setter ask it.
int UnsupportedSetting(const LineSettings &settings);

// The handshake the system has set for a port, read before the open, in the system's own terms:
// on POSIX the CRTSCTS, CLOCAL and HUPCL bits of the termios and the DTR/RTS lines where the
// driver has them; on Windows the flow-control fields of the DCB.
struct SystemHandshake {
    std::uint32_t control = 0;
    std::uint32_t modemLines = 0;
    bool modemLinesKnown = false;
};

// What becomes of a change the device refuses: at open the port keeps what it could take; a
// setter's change is undone, so the line stays as it was.
enum class RefusedChange { Keep, Undo };

// Writes the complete line settings to the open port and reads them back. The handshake is
// `found` for fcDefault (what the system had before the open) and the named one otherwise;
// software flow control is in force only for fcSoftware, so that received XON/XOFF bytes reach
// the program and the driver never sends any of its own. A setting the system can't honour
// (UnsupportedSetting) stays as the port has it while the rest is written. Returns 0, or the
// system's code of the call that failed (taken right after it), or the code for a refused
// argument when the device kept another value than the one asked for or a setting can't be had.
int ApplyLineSettings(Handle handle, const LineSettings &settings, const SystemHandshake &found,
                      RefusedChange refusedChange);

// Why an open port stopped working: 0 while it is alive (a notification that found nothing to
// read is no failure), else the system's code: a hang-up, an I/O error, or a failing query of the
// port's settings on the open descriptor.
int PortFailure(Handle handle);

// The output side of an open port, as a write needs it. One implementation per system, and a
// recording one in the tests.
class PortOutput
{
public:
    virtual ~PortOutput() = default;
    // Hands bytes to the driver without waiting: returns how many it took (0 when it has no
    // room), or -1 with the system's code in *error.
    virtual long Offer(const unsigned char *bytes, long count, int *error) = 0;
    // Bytes the driver has taken and not sent yet (0 where the device has no transmit queue,
    // as a pseudo-terminal), or -1 with the system's code in *error.
    virtual long Unsent(int *error) = 0;
    // Waits up to `microseconds` for room in the driver. Returns false with the system's code in
    // *error when the port failed or hung up meanwhile; true otherwise, room or not.
    virtual bool WaitForRoom(long microseconds, int *error) = 0;
    // Waits `microseconds` for the driver to send some of what it holds.
    virtual void WaitForDrain(long microseconds) = 0;
    // Throws away what the driver has taken and not sent; what has gone out is not touched.
    virtual void DiscardUnsent() = 0;
};

// The output side of the open port `handle`; it does not own the handle.
std::unique_ptr<PortOutput> MakePortOutput(Handle handle);

// Tries a device before QSerialPort gets it, so that anything that is not a serial line fails fast
// with the system's error code (QSerialPort would block on a FIFO, configure the operator's own
// terminal, and gives no code), and reads the handshake the system has set for the port.
class DeviceProbe
{
public:
    // `path` is a system device name as SystemPortName() gives it. Never blocks, and never
    // changes a setting of the device.
    explicit DeviceProbe(const std::string &path);
    ~DeviceProbe(); // releases the device if still held
    DeviceProbe(const DeviceProbe &) = delete;
    DeviceProbe &operator=(const DeviceProbe &) = delete;

    // 0 when the device is a serial line (or a pseudo-terminal's slave) that could be opened for
    // reading and writing; otherwise the system's error code.
    int Error() const { return error_; }
    // The handshake the system has set for the port (valid when Error() is 0).
    const SystemHandshake &Handshake() const { return handshake_; }
    // Called right before QSerialPort opens the device. Where the system allows a second open
    // the probe keeps its handle until it is destroyed, so that the line is never left without
    // an owner in between (a last close would drop DTR); elsewhere it lets go here.
    void BeforePortOpen();

private:
    void Release();

    int error_ = 0;
    SystemHandshake handshake_;
    Handle handle_ = -1; // while held, else -1
};

} // namespace sysport
