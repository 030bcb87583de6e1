// What the serial adapter needs of the operating system beyond QSerialPort. Each system has its own
// implementation file (system_port_unix.cpp, system_port_win.cpp); nothing else in the program
// knows how the system names, opens or numbers the errors of its serial devices.
#pragma once

#include "tcomm.h"

#include <QSerialPort>
#include <QString>

#include <cstdint>
#include <string>

namespace sysport
{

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

// QSerialPort reports errors as the system's message text only. Returns the system error code
// whose message is `text`, or `fallback` when none is.
int ErrorCodeFromText(const QString &text, int fallback);

// Whether a code only means "not now" (EAGAIN, EINTR and the like). After a device has gone, such
// a code is a leftover of an earlier call and says nothing about what happened.
bool IsTransientErrorCode(int code);

// Whether the system's serial driver can really set these stop bits. QSerialPort accepts
// OneAndHalfStop on Linux and leaves the line at one stop bit, so asking is the only way to tell.
bool SupportsStopBits(QSerialPort::StopBits stopBits);

// Tries a device before QSerialPort gets it, so that anything that is not a serial device fails
// fast with the system's error code (QSerialPort would block on a FIFO, and gives no code), and
// reads the handshake the system has set for the port (QSerialPort replaces it at open).
class DeviceProbe
{
public:
    // `path` is a system device name as SystemPortName() gives it. Never blocks.
    explicit DeviceProbe(const std::string &path);
    ~DeviceProbe(); // releases the device if still held
    DeviceProbe(const DeviceProbe &) = delete;
    DeviceProbe &operator=(const DeviceProbe &) = delete;

    // 0 when the device is a terminal that could be opened for reading and writing; otherwise
    // the system's error code.
    int Error() const { return error_; }
    // The handshake the system has set for the port (valid when Error() is 0).
    QSerialPort::FlowControl SystemFlowControl() const { return flow_; }
    // Called right before QSerialPort opens the device. Where the system allows a second open
    // the probe keeps its handle until it is destroyed, so that the line is never left without
    // an owner in between (a last close would drop DTR); elsewhere it lets go here.
    void BeforePortOpen();

private:
    void Release();

    int error_ = 0;
    QSerialPort::FlowControl flow_ = QSerialPort::NoFlowControl;
    std::intptr_t handle_ = -1; // the system's descriptor or handle while held, else -1
};

} // namespace sysport
